#include "engine/content_texts.h"

#include <vector>

#include "base/i18n.h"
#include "content/rules.h"

namespace bw {

namespace {

// Sizes and levels come from club records; a memo stops growing at this many entries and the rest is
// formatted each time.
constexpr size_t MEMO_LIMIT = 4096;

const char* const EFFECT_KEYS[] = {"guests_pct",
                                   "reputation_per_night",
                                   "escort_capacity_mult",
                                   "raid_warning_chance",
                                   "raid_hidden_share",
                                   "dirt_gain_pct",
                                   "defense",
                                   "dp_regen_pct",
                                   "cold_storage"};

}  // namespace

ContentTexts::ContentTexts(std::shared_ptr<const Config> config, std::string lang, uint64_t version)
    : config_(std::move(config)), lang_(std::move(lang)), version_(version) {
    Using scope(lang_);
    for (auto it = config_->services.begin(); it != config_->services.end(); ++it) {
        service_effects_[it.key()] = service_effects_text(it.value());
        service_price_[it.key()] = service_price_text(it.value());
    }
    for (auto it = config_->styles.begin(); it != config_->styles.end(); ++it)
        styles_[it.key()] = style_effects_text(it.value(), 100.0);
    for (auto it = config_->zones.begin(); it != config_->zones.end(); ++it)
        zone_about_[it.key()] = zone_effects_text(it.value(), std::nullopt);
    service_effects_raw_ = raw_json(dump_compact(service_effects_));
    service_price_raw_ = raw_json(dump_compact(service_price_));
}

std::shared_ptr<ContentTexts> ContentTexts::current() {
    // The version is read before anything is made, so texts made while a catalogue changes carry the
    // older version and are never matched again.
    const uint64_t version = texts_version();
    std::shared_ptr<const Config> config = config::current();
    std::string lang = bw::current();
    static std::mutex mutex;
    static std::vector<std::shared_ptr<ContentTexts>> sets;  // one per language at most
    std::lock_guard lock(mutex);
    for (const auto& set : sets) {
        if (set->config_ == config && set->version_ == version && set->lang_ == lang) return set;
    }
    std::erase_if(sets, [&](const auto& set) {
        return set->config_ != config || set->version_ != version || set->lang_ == lang;
    });
    sets.push_back(std::make_shared<ContentTexts>(config, lang, version));
    return sets.back();
}

std::string ContentTexts::zone_effects(const std::string& key, int64_t m2) {
    MutexLock lock(mutex_);
    auto found = zone_effects_.find({key, m2});
    if (found != zone_effects_.end()) return found->second;
    Using scope(lang_);
    std::string text = zone_effects_text(config_->zones.at(key), static_cast<double>(m2));
    if (zone_effects_.size() < MEMO_LIMIT) zone_effects_.emplace(std::make_pair(key, m2), text);
    return text;
}

Json ContentTexts::upgrade_status(const std::string& key, int64_t level) {
    MutexLock lock(mutex_);
    auto found = upgrades_.find({key, level});
    if (found != upgrades_.end()) return found->second;
    Using scope(lang_);
    const Json& info = config_->upgrades.at(key);
    Json s = bw::upgrade_status(info, level);
    s["level_desc"] = word(s.value("level_desc", std::string()));
    if (s["next"].is_object()) s["next"]["desc"] = word(s["next"].value("desc", std::string()));
    Json eff = effective_upgrade(info, level);
    Json effects = Json::object();
    for (const char* k : EFFECT_KEYS)
        effects[k] = eff.contains(k) ? eff[k] : Json(0);
    s["effects"] = std::move(effects);
    s["effects_text"] = effects_text(eff);
    if (upgrades_.size() < MEMO_LIMIT) upgrades_.emplace(std::make_pair(key, level), s);
    return s;
}

}  // namespace bw
