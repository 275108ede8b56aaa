// The kept "state" replies: a player's next "state" is served as the text kept since the last change
// when nothing it shows can have moved. A reply shows its own club, the content, the map and the clock:
// marking a club changed (_touch) ends that club's reply, a change of the map's objects ends them all,
// the content and the language are part of the key, and the clock ends them at the next second.
#include "engine/dispatch.h"
#include "engine/game_engine.h"

#include <chrono>
#include <cmath>
#include <filesystem>

#include "base/i18n.h"
#include "base/log.h"
#include "content/config.h"

namespace bw {

using engine_detail::CallerScope;
using engine_detail::named_language;
using engine_detail::run_action;

// ---- cached state replies ----

namespace {

// The time from which a state reply of `club` made at `now` is too old: the next whole second of the
// clock (walking dealers, the fixtures, the date), the next delivery, the end of the cleaning.
double state_expiry(const Club& club, double now) {
    double expires = std::floor(now) + 1.0;
    if (club.deliveries.is_array()) {
        for (const Json& d : club.deliveries)
            expires = std::min(expires, d.value("at", 0.0));
    }
    if (club.cleaning.is_object()) expires = std::min(expires, club.cleaning.value("end", 0.0));
    return expires;
}

}  // namespace

std::pair<std::string, std::optional<std::string>> GameEngine::_state_langs(const Json& request) const {
    std::string text_lang = current();
    std::optional<std::string> club_lang;
    if (const Json* lang = named_language(request)) {
        const std::string& code = lang->get_ref<const std::string&>();
        text_lang = clean(code);
        for (const auto& l : LANGUAGES) {
            if (code == l.code) club_lang = code;  // as _club() sets it
        }
    }
    return {text_lang, club_lang};
}

bool GameEngine::_state_fresh(const CachedState& entry,
                              const std::pair<std::string, std::optional<std::string>>& langs,
                              double now) const {
    return now < entry.expires && entry.text_lang == langs.first &&
           (!langs.second || *langs.second == entry.club_lang) && entry.texts == texts_version() &&
           entry.config == config::current();
}

std::optional<std::string> GameEngine::cached_state(const Json& request, const Caller& caller) {
    if (!request.is_object() || caller.player_id.empty()) return std::nullopt;
    const auto langs = _state_langs(request);
    const double now = clock_();
    MutexLock lock(state_cache_mutex_);
    auto it = state_cache_.find(caller.player_id);
    if (it == state_cache_.end() || !_state_fresh(it->second, langs, now)) return std::nullopt;
    return it->second.text;
}

std::string GameEngine::state_text(const Json& request, const Caller& caller) {
    if (std::optional<std::string> cached = cached_state(request, caller)) return std::move(*cached);
    CallerScope scope_of_caller(caller);
    Json work = request;
    work["action"] = "state";
    const auto langs = _state_langs(work);
    std::optional<Using> scope;
    if (const Json* lang = named_language(work)) scope.emplace(*lang);
    std::lock_guard<std::mutex> guard(mutex_.reading());
    // Read before the reply is made: content or a catalogue changing meanwhile leaves the entry older.
    const uint64_t texts = texts_version();
    std::shared_ptr<const void> content = config::current();
    const Json reply = run_action(*this, &GameEngine::cmd_state, work, false);
    std::string text = dump_compact(reply);
    const Json* ok = reply.contains("ok") ? &reply["ok"] : nullptr;
    if (!ok || *ok != true) return text;  // refusals are never kept
    const std::string& id = caller.player_id;
    const Club* club = clubs_.find(id);
    if (!club) return text;
    const double now = clock_();
    _keep_state(
        id, CachedState{text, langs.first, club->lang, state_expiry(*club, now), std::move(content), texts},
        now);
    return text;
}

void GameEngine::_keep_state(const std::string& player_id, CachedState entry, double now) {
    MutexLock lock(state_cache_mutex_);
    // Entries made in an earlier second can never be used again.
    const double second = std::floor(now);
    if (state_cache_second_ != second) {
        state_cache_.clear();
        state_cache_second_ = second;
    }
    state_cache_[player_id] = std::move(entry);
}

std::optional<std::string> GameEngine::_keep_action_reply(Json& reply, const Json& request,
                                                          std::shared_ptr<const void> content, uint64_t texts,
                                                          double before) {
    // A refusal, or a save that failed and put everything back, leaves no state to keep.
    const Json* ok = member(reply, "ok");
    if (!ok || *ok != true) return std::nullopt;
    const Club* club = clubs_.find(state_reply_of_);
    const double now = clock_();
    // A reply that spans the turn of a second may show dealers where they no longer are.
    if (!club || std::floor(now) != std::floor(before)) return std::nullopt;
    // The reply is {"ok": true, the snapshot's members..., "message"}: "state" is the same without the
    // message, which is always last.
    std::optional<Json> message;
    const auto& members = reply.get_ref<const Json::object_t&>();
    if (!members.empty() && members.back().first == "message") {
        message = std::move(reply["message"]);
        reply.erase("message");
    } else if (reply.contains("message")) {
        return std::nullopt;
    }
    std::string text = dump_compact(reply);
    if (message) reply["message"] = std::move(*message);
    const auto langs = _state_langs(request);
    _keep_state(
        state_reply_of_,
        CachedState{text, langs.first, club->lang, state_expiry(*club, now), std::move(content), texts}, now);
    return text;
}

void GameEngine::_forget_kept_state(const std::string& player_id) {
    MutexLock lock(state_cache_mutex_);
    state_cache_.erase(player_id);
}

void GameEngine::forget_kept_states() {
    MutexLock lock(state_cache_mutex_);
    state_cache_.clear();
}

}  // namespace bw
