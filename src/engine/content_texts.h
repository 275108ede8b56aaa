// Texts of the state snapshot that depend only on the content in force and the language (service
// effects and prices, style effects, zone effects for a size, upgrade status records). Formatting them
// is most of what a snapshot costs, so they are made once for each content, language and catalogue and
// then copied. A change of the content (config::apply) or of a catalogue or the content word table
// (texts_version) makes a fresh set on the next use; nothing made for an older one is ever returned.
// Safe to use from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "base/json.h"
#include "base/thread_annotations.h"
#include "content/config.h"

namespace bw {

class ContentTexts {
  public:
    // The texts for the content in force and the calling thread's current language.
    static std::shared_ptr<ContentTexts> current();

    // Service key -> service_effects_text, and -> service_price_text, in the content's order.
    const Json& service_effects() const { return service_effects_; }
    const Json& service_price() const { return service_price_; }
    // The same two as raw_json text, for a snapshot written out as text.
    const Json& service_effects_raw() const { return service_effects_raw_; }
    const Json& service_price_raw() const { return service_price_raw_; }
    // Style key -> style_effects_text at full condition, in the content's order.
    const Json& styles() const { return styles_; }
    // Zone key -> zone_effects_text per m² (without a size).
    const Json& zone_about() const { return zone_about_; }

    // zone_effects_text of the zone `key` for `m2` square metres. REQUIRES: `key` is a zone.
    std::string zone_effects(const std::string& key, int64_t m2);
    // The snapshot's record of an upgrade at `level`: upgrade_status with its texts in the language,
    // "effects" (the SP-scaled figures) and "effects_text". REQUIRES: `key` is an upgrade.
    Json upgrade_status(const std::string& key, int64_t level);

    ContentTexts(std::shared_ptr<const Config> config, std::string lang, uint64_t version);

  private:
    std::shared_ptr<const Config> config_;
    std::string lang_;
    uint64_t version_;
    Json service_effects_ = Json::object();
    Json service_price_ = Json::object();
    Json service_effects_raw_, service_price_raw_;
    Json styles_ = Json::object();
    Json zone_about_ = Json::object();

    Mutex mutex_;  // the two memos are filled as sizes and levels come up
    std::map<std::pair<std::string, int64_t>, std::string> zone_effects_ BW_GUARDED_BY(mutex_);
    std::map<std::pair<std::string, int64_t>, Json> upgrades_ BW_GUARDED_BY(mutex_);
};

}  // namespace bw
