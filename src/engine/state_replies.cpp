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
    std::shared_ptr<const std::string> text;
    {
        MutexLock lock(state_cache_mutex_);
        auto it = state_cache_.find(caller.player_id);
        if (it == state_cache_.end() || !_state_fresh(it->second, langs, now)) return std::nullopt;
        text = it->second.text;
    }
    return *text;
}

std::string GameEngine::state_text(const Json& request, const Caller& caller) {
    if (std::optional<std::string> cached = cached_state(request, caller)) return std::move(*cached);
    CallerScope scope_of_caller(caller);
    Json work = request;
    work["action"] = "state";
    const auto langs = _state_langs(work);
    std::optional<Using> scope;
    if (const Json* lang = named_language(work)) scope.emplace(*lang);
    Json reply;
    StateToKeep keep;
    {
        std::lock_guard<std::mutex> guard(mutex_.reading());
        // Read before the reply is made: content or a catalogue changing meanwhile leaves the entry older.
        const uint64_t texts = texts_version();
        std::shared_ptr<const void> content = config::current();
        {
            engine_detail::FlagScope as_text(state_as_text_, true);
            reply = run_action(*this, &GameEngine::cmd_state, work, false);
        }
        const Json* ok = member(reply, "ok");
        const Club* club = ok && *ok == true ? clubs_.find(caller.player_id) : nullptr;
        if (club) {
            const double now = clock_();
            keep = {
                caller.player_id,
                CachedState{{}, langs.first, club->lang, state_expiry(*club, now), std::move(content), texts},
                now, _state_stamp(caller.player_id), true};
        }
    }
    // The snapshot's parts are text: it is written out after the lock is let go.
    if (!keep.keep) return dump_compact(reply);  // refusals are never kept
    return _write_state(reply, std::move(keep));
}

uint64_t GameEngine::_state_stamp(const std::string& player_id) {
    const size_t bucket = std::hash<std::string>{}(player_id) % state_ends_.size();
    MutexLock lock(state_cache_mutex_);
    return state_ends_[bucket];
}

void GameEngine::_keep_state(const std::string& player_id, CachedState entry, double now, uint64_t stamp) {
    const size_t bucket = std::hash<std::string>{}(player_id) % state_ends_.size();
    const double second = std::floor(now);
    std::unordered_map<std::string, CachedState> older;  // let go of after the lock
    MutexLock lock(state_cache_mutex_);
    // Ended since the reply was made: a newer one stands (or none until the next is made).
    if (state_ends_[bucket] != stamp) return;
    // Entries made in an earlier second can never be used again; a reply made before another thread
    // kept one of a later second is too old to keep.
    if (second < state_cache_second_) return;
    if (state_cache_second_ != second) {
        older.swap(state_cache_);
        state_cache_second_ = second;
    }
    std::swap(state_cache_[player_id], entry);
}

GameEngine::StateToKeep GameEngine::_state_to_keep(const std::string& player_id, const Json& request,
                                                   std::shared_ptr<const void> content, uint64_t texts,
                                                   double before) {
    StateToKeep keep;
    const Club* club = clubs_.find(player_id);
    if (!club) return keep;
    const double now = clock_();
    const auto langs = _state_langs(request);
    keep.player_id = club->player_id;
    keep.entry =
        CachedState{{}, langs.first, club->lang, state_expiry(*club, now), std::move(content), texts};
    keep.made = now;
    keep.stamp = _state_stamp(club->player_id);
    // A reply that spans the turn of a second may show dealers where they no longer are.
    keep.keep = std::floor(now) == std::floor(before);
    return keep;
}

std::string GameEngine::_write_state(const Json& reply, StateToKeep what) {
    std::string text = dump_compact(reply);
    if (what.keep) {
        what.entry.text = std::make_shared<const std::string>(text);
        _keep_state(what.player_id, std::move(what.entry), what.made, what.stamp);
    }
    return text;
}

void GameEngine::_forget_kept_state(const std::string& player_id) {
    const size_t bucket = std::hash<std::string>{}(player_id) % state_ends_.size();
    decltype(state_cache_)::node_type older;  // let go of after the lock
    MutexLock lock(state_cache_mutex_);
    ++state_ends_[bucket];
    older = state_cache_.extract(player_id);
}

void GameEngine::forget_kept_states() {
    MutexLock lock(state_cache_mutex_);
    for (uint64_t& count : state_ends_)
        ++count;
    state_cache_.clear();
}

}  // namespace bw
