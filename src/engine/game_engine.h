// GameEngine holds every club of one game and all of its rules. It takes a request record and returns
// a reply record; it knows no socket, terminal or window. Every request and every night hook runs under
// the engine's one (non-reentrant) lock; any thread may call `handle`.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/random.h"
#include "base/thread_annotations.h"
#include "engine/club.h"
#include "store/store.h"
#include "world/map_view.h"
#include "world/world.h"

namespace bw {

// The refusal of a rule; its text, already in the player's language, becomes the reply's "error".
class GameError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A request parameter of the wrong kind ("Niepoprawne parametry żądania.").
class ParamError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Seconds since the epoch, as a floating-point number.
using Clock = std::function<double()>;
double system_clock_seconds();

// The clubs in order of creation or loading, found by player_id.
class ClubMap {
  public:
    Club* find(const std::string& player_id);
    const Club* find(const std::string& player_id) const;
    // REQUIRES: no club with this player_id yet.
    Club& add(Club club);
    bool erase(const std::string& player_id);
    size_t size() const { return clubs_.size(); }
    std::vector<std::unique_ptr<Club>>::iterator begin() { return clubs_.begin(); }
    std::vector<std::unique_ptr<Club>>::iterator end() { return clubs_.end(); }
    std::vector<std::unique_ptr<Club>>::const_iterator begin() const { return clubs_.begin(); }
    std::vector<std::unique_ptr<Club>>::const_iterator end() const { return clubs_.end(); }

  private:
    std::vector<std::unique_ptr<Club>> clubs_;
    std::unordered_map<std::string, size_t> index_;
};

// The engine's lock. Whoever holds it through lock() may change any club or the map, so its release
// counts as a change and makes every cached "state" reply stale. A holder that only reads takes
// `reading()` instead and leaves the cached replies alone.
//
// A re-entrant lock (chosen when the engine is built) lets the thread that holds it through lock()
// take it again: the tutorial's engine plays a whole night inside one request through the night
// hooks, which lock again. `reading()` is never re-entrant. The server's engines use the plain lock,
// which costs one well-predicted test more than a bare mutex.
class EngineMutex {
  public:
    explicit EngineMutex(bool reentrant = false) : reentrant_(reentrant) {}
    void lock() {
        if (reentrant_ && owner_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
            ++depth_;
            return;
        }
        mutex_.lock();
        if (reentrant_) {
            owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
            depth_ = 1;
        }
    }
    bool try_lock() {
        if (reentrant_ && owner_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
            ++depth_;
            return true;
        }
        if (!mutex_.try_lock()) return false;
        if (reentrant_) {
            owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
            depth_ = 1;
        }
        return true;
    }
    void unlock() {
        changes_.fetch_add(1, std::memory_order_acq_rel);
        if (reentrant_) {
            if (--depth_ > 0) return;
            owner_.store(std::thread::id(), std::memory_order_relaxed);
        }
        mutex_.unlock();
    }
    // The same lock for a holder that changes nothing.
    std::mutex& reading() { return mutex_; }
    // How many holders that may have changed something have let go so far. Stable while the lock is held.
    uint64_t changes() const { return changes_.load(std::memory_order_acquire); }
    bool reentrant() const { return reentrant_; }

  private:
    std::mutex mutex_;
    std::atomic<uint64_t> changes_{0};
    const bool reentrant_;
    // The re-entrant lock's holder and how many times it holds it (written only by the holder).
    std::atomic<std::thread::id> owner_{};
    int depth_ = 0;
};

struct EngineOptions {
    std::optional<std::string> save_path;  // absent: nothing is saved
    std::optional<std::string> seed;       // absent: unseeded generators
    Clock clock;                           // absent: the system clock
    // The map: absent = the map file's (none when there is no file); a null pointer = no map.
    std::optional<std::shared_ptr<World>> world;
    // A re-entrant engine lock (see EngineMutex): for an engine whose actions run the night hooks.
    bool reentrant_lock = false;
};

// Who acts, as the server knows it. It travels beside the request and never inside it, so nothing a
// client writes into its JSON can pass for it. The local demo and the tutorial act as the club their
// own request names (`Caller::of_request`).
struct Caller {
    std::string player_id;                // the acting club; empty before the player has one
    std::string name;                     // the player's name that others see; empty: the club's name
    std::string target_id;                // the club an attack aims at, found by the server
    Json owners = Json::object();         // club id -> its owner's name, for replies that show owners
    std::optional<double> next_night_at;  // the next night's start, for "set_open"

    // The caller of a local game: the club the request's "player_id" names, and nothing else.
    static Caller of_request(const Json& request);
};

// What is true about an action, said once beside its handler in the action table; the engine, the
// account layer and the kept-reply path read these instead of comparing names.
enum ActionFlag : unsigned {
    READ_ONLY = 1u << 0,       // changes nothing: the reading lock, no save, kept replies stay good
    KEPT_REPLY = 1u << 1,      // the reply may be served from the kept copy (state_text)
    NO_CLUB = 1u << 2,         // runs for a player without a club; the caller names none
    FOUNDS_CLUB = 1u << 3,     // makes the player's club: the server ties it to the account
    SHOWS_OWNERS = 1u << 4,    // the reply names other clubs' owners (Caller::owners)
    TARGETS_PLAYER = 1u << 5,  // aims at the club of the player "target" names (Caller::target_id)
    NEXT_NIGHT = 1u << 6,      // needs the next night's start (Caller::next_night_at)
    LOCAL_NIGHT = 1u << 7,     // plays a night at once: refused where the server's clock runs the nights
    SERVICE = 1u << 8,         // answered by the server's service from its accounts, not by the engine
};

class GameEngine;
namespace engine_detail {
bool fans_protect(GameEngine& engine, Club& club);
void record_rescue(GameEngine& engine, Club& club, const std::string& key, std::string text, Json& events,
                   bool notify);
}  // namespace engine_detail

// The rules engine. Players reach it through `handle` only; the server, the night cycle and the bots
// use the lock, the clubs and the few named questions and hooks of the public part. The rule helpers
// (underscored) belong to the rule files and to the tests that check one rule at a time.
class GameEngine {
  public:
    // The flags of an action (ActionFlag), or nothing for an action nobody knows.
    static std::optional<unsigned> action_flags(const std::string& action);

    explicit GameEngine(EngineOptions options = {});
    virtual ~GameEngine();
    GameEngine(const GameEngine&) = delete;
    GameEngine& operator=(const GameEngine&) = delete;

    // The only entry for players: takes the lock, runs the action as `caller`, saves, replies.
    Json handle(const Json& request, const Caller& caller);
    // The same; when the action ends by showing the caller's club, `state_text` receives the reply
    // less its "message" as compact JSON text (kept as the caller's next "state" when it can be), and
    // the record returned holds only "ok" and "message"; else `state_text` is cleared.
    Json handle(const Json& request, const Caller& caller, std::string* state_text);
    // What is left of such a reply once the action ran: its text, to be written by write_later(),
    // on any thread, without the engine's lock.
    class LaterText;
    // The same as the one above, but when there is a text to write, it is left in `later` (`state_text`
    // stays empty until write_later). For a caller that runs actions on a thread of its own and
    // writes their texts on its callers' threads.
    Json handle(const Json& request, const Caller& caller, std::string* state_text, LaterText* later);
    // The text left in `later` (the reply less its message, kept as the next "state" when it can
    // be); empty when nothing was left. Needs no lock.
    std::string write_later(LaterText& later);
    // A local game's entry (the demo, the tutorial, tests): handle(request, Caller::of_request(request)).
    Json handle(const Json& request);

    // The reply to "state" for the caller's club, as the compact JSON text of handle(request)'s reply:
    // taken from the cache when the same club was shown in the same language since the last change and
    // less than a second ago (and before its next delivery or the end of its cleaning), else made
    // afresh under the lock and kept.
    std::string state_text(const Json& request, const Caller& caller);
    // The cached text of state_text(request, caller), without taking the engine's lock; nullopt when
    // there is none still good.
    std::optional<std::string> cached_state(const Json& request, const Caller& caller);

    // For the account layer, the night cycle and the bots: the lock and the clubs behind it. Holding
    // lock() counts as a change (see EngineMutex); read_lock() is for holders that change nothing.
    EngineMutex& lock() { return mutex_; }
    std::mutex& read_lock() { return mutex_.reading(); }
    ClubMap& clubs() { return clubs_; }
    // Saves everything. REQUIRES: the lock is held.
    void persist();
    // persist() for the night cycle's steps: a failed save is logged and left for the next save.
    void _persist_night();
    // Removes a club (account deletion); the next save drops its row. REQUIRES: the lock is held.
    bool remove_club(const std::string& player_id);
    // The database the engine saves to, or nullptr.
    std::shared_ptr<Store> store() const { return store_; }
    // Clubs changed since the last save (cleared by persist).
    const std::unordered_set<std::string>& dirty() const { return dirty_; }
    // Ends every kept "state" reply: after a change of the map's objects, and for a caller that changed
    // clubs through clubs() instead of an action. (The kept snapshot parts need no ending: they know
    // the fields they read and the map's version.) REQUIRES: the lock is held.
    void forget_kept_states();

    // ---- questions the server and the bots ask about clubs (the lock held) ----
    // The club's defence against attacks: working guards, fans' protection and upgrades' defence.
    int64_t defense_of(Club& club) { return _defense(club); }
    // The display name of the club's city, or null off the map.
    Json city_of(const Club& club) const { return _city_name(club); }
    // Why `target` cannot be attacked by `attacker` today (a new club, one with enough trouble for the
    // day, one too far away without a contact page), in the current language; nullopt when it can.
    std::optional<std::string> attack_refusal(const Club& attacker, const Club& target) const;

    double now() const { return clock_(); }
    Random& rng() { return rng_; }
    // The map of this engine, or null for a game without one. Use under the lock.
    World* world() { return world_.get(); }

    bool has_map() const { return world_ != nullptr; }

    // ---- the frame of every action, for the rule files and the action runner (the lock held) ----
    // The type of an action's handler in the action table.
    using Handler = Json (GameEngine::*)(const Json& request);
    // The caller of the action now running on this thread (a local one when a rule runs outside
    // `handle`, as tests do): the only source of who acts and of what the server found out for it.
    static const Caller& _caller(const Json& request);
    // Marks a club as changed since the last save, so the database writer looks only at those.
    // _club() and _notify() mark their club; a rule that changes another club marks it too, before
    // changing it: during an action the first mark keeps the club as it was, for `_undo`.
    // The mark also ends the club's kept "state" reply: nothing else that reply shows changes
    // without the club being marked, but for the map's objects (_forget_kept_states).
    void _touch(const Club& club) {
        if (undo_.active) undo_.clubs.try_emplace(club.player_id, club);
        dirty_.insert(club.player_id);
        _forget_kept_state(club.player_id);
        _note_dealer_ties(club);
    }
    // Adds the club to those a night's dealer arrests look at when it has a chosen dealer or a deal.
    void _note_dealer_ties(const Club& club) {
        if (!club.default_dealer.empty() || (club.dealer_deals.is_object() && !club.dealer_deals.empty()))
            dealer_ties_.insert(club.player_id);
    }
    // Called by a rule before it changes the player market (for `_undo`).
    void _market_changing() {
        market_changed_ = true;
        if (undo_.active && !undo_.market) undo_.market.emplace(market_, next_offer_);
    }
    // An action's changes are kept apart from here on, so that `_undo` can put the game back as it
    // was: the clubs it marks, the clubs it adds, the market and the random generator.
    // REQUIRES: the lock is held.
    void _begin_undo();
    // The action succeeded: forget what it changed.
    void _end_undo();
    // The action failed (its save or an unexpected fault): everything it changed goes back.
    void _undo();
    // One effect of an attack, told to each side in its own language (attacks.cpp).
    struct AttackEffect;

    // ---- online night hooks (online_night.cpp) ----
    // The server's night cycle plays every club's night through these at fixed hours. Each takes the
    // lock for its whole run and saves once at its end; the texts of a club are in its owner's
    // language. `label` is the planned time as the caller shows it ("22:05"), logged unchanged.
    // `mark`, when given, is the planned time stamp of the slice or control: a club whose night
    // already holds it is not played again, so a call repeated after a failure, or after a crash
    // between this save and the caller's, changes nothing twice.
    void cycle_begin(const std::string& label);
    void cycle_tick(double share, const std::string& label, std::optional<double> mark = std::nullopt);
    // The player_id of the controlled club, or nullopt when none qualified (then nothing is saved).
    std::optional<std::string> cycle_control(bool high, const std::string& label,
                                             const std::set<std::string>& exclude,
                                             std::optional<double> mark = std::nullopt);
    void cycle_end(const std::string& label);

  protected:
    // Friends of the rules: helpers of several rule files that need a rule area's answer.
    friend bool engine_detail::fans_protect(GameEngine& engine, Club& club);
    friend void engine_detail::record_rescue(GameEngine& engine, Club& club, const std::string& key,
                                             std::string text, Json& events, bool notify);

    // ---- the frame (engine core): the acting club, its news, the changes an action made ----
    // The club of the acting caller, prepared for use (upkeep applied). Throws GameError.
    Club& _club(const Json& request, bool allow_game_over = false);
    // {"club": the state snapshot}. With `as_text`, the parts kept for the club and those made once
    // for the content are raw_json text: the snapshot is only good for dump_compact.
    Json _snapshot(Club& club, bool as_text = false);
    // The reply of an action that ends by showing its club: the snapshot, then "message" when given.
    // It is what "state" would answer now, so the caller's next "state" is kept from it (handle).
    // REQUIRES: `club` is the caller's and the action changes nothing after.
    Json _state_reply(Club& club, std::optional<std::string> message);
    // Appends news for the owner (last 30 kept) and counts it unread.
    void _notify(Club& club, const std::string& text);
    // Brings an old club up to the content in force.
    void _normalize(Club& club);
    // Display name of a product in the current language ("uslugi" is escort services).
    std::string _product_name(const std::string& key) const;

    // ---- night: begin, segments, finish ----
    Json _night_begin(Club& club);
    Json _night_segment(Club& club, Json& night, double share);
    // The steps of a segment, in order; a NightSlice carries what one step leaves the next.
    struct NightSlice;
    void _slice_guests(Club& club, Json& night, NightSlice& slice);
    void _slice_sales(Club& club, Json& night, NightSlice& slice);
    void _slice_fights(Club& club, Json& night, NightSlice& slice);
    void _fight_police(Club& club, Json& night, NightSlice& slice, int64_t gpp_shown, std::string& text);
    void _slice_wear(Club& club, Json& night, NightSlice& slice);
    Json _slice_totals(Club& club, Json& night, NightSlice& slice);
    Json _night_finish(Club& club, Json& night, bool random_police);
    Json _night_closed(Club& club, const Json& log);
    void _next_day(Club& club, Json& events);
    Json _simulate_night(Club& club, const Json& pre_events);
    // Random rounding: the whole part plus one with the probability of the fraction (one draw always).
    int64_t _round(double x);
    static double _price_factor(double base_price, double price);
    static bool weekend(int64_t day);

    // The cleaning before opening brought up to `now`.
    void _apply_cleaning(Club& club, double now) { _clean_before_opening(club, now); }
    // Appends {"time": label, "text": text} to the club's running night log.
    void _night_log(Club& club, const std::string& label, const std::string& text);
    // Calls `fn` for every club (a copy of the list), each inside its owner's language.
    void _each(const std::function<void(Club&)>& fn);

    // ---- operations of rule areas that later work fills in; each does today what the rule does for
    // a club without that feature ----
    // Upgrades and services.
    std::vector<Json> _upgrades(const Club& club) const;  // effective upgrades
    int64_t _insured(Club& club, const std::string& kind, int64_t loss, Json* night, Json* events);
    int64_t _rescue_bankruptcy(Club& club, Json* night, Json& events);
    int64_t _renew_services(Club& club, Json& events);
    double _sp(const Club& club, const std::string& key) const;  // 0 when not owned or gone
    std::string _upgrade_name(const std::string& key) const;
    std::string _upgrade_tab(const std::string& key) const;  // label of the upgrade's group tab
    std::string _service_name(const std::string& key) const;
    // Premises and style.
    Json _style(const Club& club) const;  // effective style record, or null
    std::string _style_name(const Club& club) const;
    // The style's name, "surowe wnętrze" for no style.
    std::string _style_name(const std::string& key) const;
    double _zone_pct(const Club& club, const char* field) const;  // zones' per-100 m² percent sum
    std::optional<int64_t> _space_capacity(const Club& club) const;
    void _normalize_space(Club& club);
    // Staff.
    void _generate_candidates(Club& club);
    void _night_morale(Club& club, Json& events);
    void _strike_morning(Club& club, Json& events);
    void _normalize_strike(Club& club);
    std::string _names(const std::vector<StaffMember*>& members) const;
    double _fair_wage(const StaffMember& member) const;     // the role's wage x (0.7 + 0.15 x skill)
    static int64_t _raised(int64_t wage, double pct);       // at least 1 NC more; unchanged for pct <= 0
    StaffMember& _member(Club& club, const Json& request);  // by "staff_id", or GameError
    std::vector<StaffMember*> _strikers(Club& club);        // non-empty, or GameError
    // Raises the strikers by pct, ends their strike; returns how much the daily wages grew.
    int64_t _end_strike(Club& club, const std::vector<StaffMember*>& strikers, double pct);
    // Power, attacks and protection.
    double _gpp(Club& club, const std::string& role);
    double _guard_gpp(Club& club);
    bool _owner_alone(Club& club, const std::string& role);
    // Working guards, fans' protection and the upgrades' defence, as a whole number.
    int64_t _defense(Club& club);
    // Owns an upgrade with a contact page: reachable by attacks from any distance.
    bool _contact(const Club& club) const;
    std::string _stadium_label(const std::string& stadium) const;
    // "kibice klubu ..." of another stadium of the same city.
    std::string _rival_label(const std::string& stadium) const;
    Json _rival_fans(Club& club, Json& night);  // {"damage", "heat"}
    // Police.
    double _fight_raid_chance(double heat) const;
    Json _raid(Club& club, const std::vector<StaffMember*>& escorts, const std::vector<StaffMember*>& lawyers,
               Json& events);  // {"fine"}
    Json _police_check(Club& club, Json& events);
    int64_t _sanepid_check(Club& club, Json& events);
    // Escorts.
    Json _escort_clients(Club& club, Json& night, int64_t wanted);  // {"served", "tired"}
    // (lo, hi): the DP one client uses, in ascending order, divided by the best capacity multiplier.
    std::pair<double, double> _dp_per_client(const Club& club) const;
    void _regen_dp(Club& club, const std::vector<StaffMember*>& worked, bool owner_worked);
    // Map.
    bool _mapped(const Club& club) const;
    // The display name of the club's city, or null off the map.
    Json _city_name(const Club& club) const;
    int64_t _rent(const Club& club) const;
    // The stadium whose fans protect the club, or null; a protection that no longer points to a
    // stadium on the map is cleared on the way.
    const Json* _protection(Club& club);
    // What the protection costs a night: PROTECTION_COST while the fans protect the club, else 0.
    int64_t _protection_cost(Club& club);
    Json _apply_deliveries(Club& club, bool all);  // texts of arrived deliveries
    void _dealers_night();
    void _load_dealers(const std::optional<Json>& saved);
    std::string _dealer_id();
    Json _dealers_state() const;  // {"next_id", "dealers"}, as saved
    // The world with its dealers where their walks put them now.
    World& _walked();
    // What a kept part was made from: a hash of the club's fields it reads, the content, the texts'
    // version, the language and the map's objects (_made_from: those of now).
    struct MadeFrom {
        size_t club = 0;
        std::shared_ptr<const void> config;
        uint64_t texts = 0;
        std::string lang;
        uint64_t world = 0;
        bool operator==(const MadeFrom&) const = default;
    };
    MadeFrom _made_from(size_t club_hash) const;
    // The parts of a club's snapshot that follow only from the club's own fields (but those none of
    // them reads: see snapshot.cpp), the content, the language and the map's objects; kept per club and
    // made again when any of these changed. `dict` is the club's record as the snapshot shows it.
    struct KeptPieces {
        MadeFrom from;  // `club`: a hash of the fields the parts read
        Json upgrade_status, rent, location_text, shop, power, space, space_notes, rescue_in, strike;
        // The same parts as raw_json text, made the first time a snapshot is written out as text.
        std::shared_ptr<const KeptPieces> text;
    };
    KeptPieces& _kept_pieces(Club& club, const Json& dict);
    // The same for the hash of the fields the parts read (kept_parts_hash of the club's record).
    KeptPieces& _kept_pieces_for(Club& club, size_t hash);
    // The club's own record as a text snapshot shows it, and written out: while the club would show
    // the same record, field for field and byte for byte, the text serves again.
    // Each field's member is written apart, so that a change of some fields writes only those.
    struct RecordText {
        struct Part {
            std::string text;    // "key": and the value, less the value of a hole
            bool hole = false;   // the value comes with the snapshot ("deliveries", a "strike")
            bool read = false;   // one of the fields the kept parts read
            bool noted = false;  // one of the fields the power notes read (those and the heat)
            size_t key_hash = 0, value_hash = 0;
        };
        Json record;
        std::vector<Part> parts;  // one for each member of `record`, in its order
        size_t deliveries = 0;    // the part of the deliveries
        size_t size = 0;          // of the parts written out together
        size_t hash = 0;          // kept_parts_hash of the record
        size_t noted = 0;         // a hash of the fields the power notes read
        // The power notes as raw_json text (null: none yet), what they were made from (`noted`) and
        // the clock as they show it (the hours left of a cleaning before opening).
        Json power_notes;
        MadeFrom notes_from;
        std::string notes_clock;
    };
    RecordText& _record_text(Club& club);
    // Writes the part of the record's member `i` (and its hash) from the record.
    static void _write_record_part(RecordText& rec, size_t i, const Club& club);
    // The snapshot written out as text: {"club": raw_json of the club's record and parts}.
    Json _snapshot_text(Club& club);
    // The club's deliveries as the snapshot shows them (product names, minutes left).
    Json _deliveries_shown(const Club& club) const;
    // The club's row text as the store writes it now (from the members kept, those that moved
    // written again).
    std::string _save_text(const Club& club);
    // Drops every club's kept parts and record text; the next snapshot of each makes them afresh.
    void _forget_kept_parts() {
        kept_pieces_.clear();
        record_texts_.clear();
    }
    void _forget_kept_state(const std::string& player_id);
    // What the map views need to know of a club; `username` from the server's owners list.
    ClubPlace _place(const Club& club, const std::string& username = {}) const;
    Json _map_notes(Club& club);
    // Home matches beside the club tonight: the events of the night and the extra guests' percentage.
    double _match_pct(Club& club, Json& events);
    void _clean_before_opening(Club& club, double now);
    // Snapshot parts owned by the rule areas (snapshot.cpp).
    Json _power(Club& club);
    // The notes on the club's power as they are at `now`.
    Json _power_notes(Club& club, double now);
    // The same, kept with the club's record text while nothing they follow from changed.
    const Json& _kept_power_notes(Club& club, RecordText& rec);
    Json _space_info(Club& club);
    Json _space_notes(Club& club);
    Json _service_notes(Club& club);
    double _dp_regen_pct(const Club& club) const;
    int64_t _renovation_cost(const Club& club) const;
    std::string _zone_name(const std::string& key) const;

    // ---- stock and market ----
    // The supplier of `kind` ("shop" or "dealer") for a club on the map, as a `suppliers` record (id,
    // title, distance, minutes, discount, default), or null when none is in reach. Without a map nobody
    // asks: buy_stock puts the goods in the storeroom at once.
    Json _supplier(const Club& club, const std::string& kind);
    // Drops offers of clubs that are gone and returns expired ones to their sellers with news.
    void _expire_market();
    // The market rows as `club` sees them; `owners` maps player_id to user name.
    Json _market_view(const Club& club, const Json& owners) const;
    // {"next_id", "offers"}: what the database keeps in the "state" row "market".
    Json _market_state() const;
    // Replaces the market by a saved one (no next_id: 1, no offers: empty; broken offers dropped).
    void _load_market(const Json& state);

    // ---- actions: one handler each, registered in the table of game_engine.cpp ----
    Json cmd_new_game(const Json& request);
    Json cmd_state(const Json& request);
    Json cmd_mark_read(const Json& request);
    // The local game's night: a whole night at once (a tutorial plays it through the night hooks).
    virtual Json cmd_open_night(const Json& request);
    Json cmd_set_open(const Json& request);
    // Staff.
    Json cmd_hire(const Json& request);
    Json cmd_fire(const Json& request);
    Json cmd_set_option(const Json& request);
    Json cmd_raise_wage(const Json& request);
    Json cmd_strike_accept(const Json& request);
    Json cmd_strike_negotiate(const Json& request);
    // Stock and the player market.
    Json cmd_buy_stock(const Json& request);
    Json cmd_set_price(const Json& request);
    Json cmd_market(const Json& request);
    Json cmd_market_sell(const Json& request);
    Json cmd_market_buy(const Json& request);
    Json cmd_market_cancel(const Json& request);
    // Upgrades and services.
    Json cmd_buy_upgrade(const Json& request);
    Json cmd_upgrade_level(const Json& request);
    Json cmd_service(const Json& request);
    // Premises and style.
    Json cmd_space(const Json& request);
    Json cmd_style(const Json& request);
    // Attacks, police and escorts.
    Json cmd_attack(const Json& request);
    // The steps of an attack: the target and the checks, the outcome, the effects on the target.
    Club& _attack_target(Club& club, const Json& request, const Json& method);
    bool _attack_succeeds(Club& club, Club& target, const Json& method, std::string& duel_text);
    std::vector<AttackEffect> _attack_effects(Club& target, const Json& method, int64_t& refund);
    Json cmd_bribe(const Json& request);
    Json cmd_test_escorts(const Json& request);
    // The map.
    Json cmd_map_cities(const Json& request);
    Json cmd_set_city(const Json& request);
    Json cmd_map(const Json& request);
    Json cmd_map_act(const Json& request);

    // The action table: name -> handler and flags.
    struct ActionInfo {
        Handler handler;  // null: answered by the server's service (SERVICE)
        unsigned flags;
    };
    static const std::unordered_map<std::string, ActionInfo>& actions();

  private:
    void load();
    void save_file();
    std::optional<Json> _read_dealers_file() const;
    void _start_map(const std::optional<Json>& dealers);

    // A state reply kept for its club.
    struct CachedState {
        std::shared_ptr<const std::string> text;  // the whole reply (copied after the cache's lock)
        std::string text_lang;                    // the language of its texts
        std::string club_lang;                    // the club's language when it was made
        double expires = 0;                       // clock time from which it is too old
        std::shared_ptr<const void> config;       // the content it was made with
        uint64_t texts = 0;                       // texts_version() when it was made
    };
    // Keeps `entry` as the club's "state" reply made at `now`, unless the club's kept reply has been
    // ended since `stamp` was read (a reply written out after the lock was let go is then too old).
    void _keep_state(const std::string& player_id, CachedState entry, double now, uint64_t stamp);
    // What ends of a club's kept reply have happened so far; read under the engine's lock.
    uint64_t _state_stamp(const std::string& player_id);
    // A reply to keep as a club's "state", as known under the engine's lock: its text is written
    // after the lock is let go (_write_state).
    struct StateToKeep {
        std::string player_id;
        CachedState entry;  // all but the text
        double made = 0;
        uint64_t stamp = 0;
        bool keep = false;  // false: the text is only sent (the reply spans the turn of a second)
    };
    // After an action whose reply came from _state_reply (content, texts and clock as read before
    // the action began). REQUIRES: the lock is held.
    StateToKeep _state_to_keep(const std::string& player_id, const Json& request,
                               std::shared_ptr<const void> content, uint64_t texts, double before);
    // Writes `reply` out and keeps it as `what` says; the text. Needs no lock.
    std::string _write_state(const Json& reply, StateToKeep what);

  public:
    class LaterText {
      private:
        friend class GameEngine;
        Json reply;
        StateToKeep keep;
        bool due = false;
    };

  private:
    // The effective text language and the club language after `request`, as the cache keys them.
    std::pair<std::string, std::optional<std::string>> _state_langs(const Json& request) const;
    bool _state_fresh(const CachedState& entry,
                      const std::pair<std::string, std::optional<std::string>>& langs, double now) const;

    // What the running action changed, as it was before (see _begin_undo).
    struct Undo {
        bool active = false;
        size_t clubs_before = 0;
        std::unordered_map<std::string, Club> clubs;
        std::optional<std::pair<Json, int64_t>> market;  // market_ and next_offer_
        std::optional<Random> rng;
    };
    Undo undo_;

    EngineMutex mutex_;
    Mutex state_cache_mutex_;  // after the engine's lock when both are held
    std::unordered_map<std::string, CachedState> state_cache_ BW_GUARDED_BY(state_cache_mutex_);
    // Every entry of state_cache_ was made within this second.
    double state_cache_second_ BW_GUARDED_BY(state_cache_mutex_) = -1.0;
    // Counts of ended kept replies, by a hash of the club (a shared count only costs a reply not kept).
    std::array<uint64_t, 64> state_ends_ BW_GUARDED_BY(state_cache_mutex_){};
    std::unordered_map<std::string, KeptPieces> kept_pieces_;
    std::unordered_map<std::string, RecordText> record_texts_;
    // A club's row text as the store writes it (canonical_text of its record), kept member by member
    // so that a save writes again only the members that moved.
    struct SaveText {
        std::vector<Json> values;        // each field's record value, in the fields' order
        std::vector<std::string> parts;  // "key": canonical value, the same order
    };
    std::unordered_map<std::string, SaveText> save_texts_;
    // The club whose snapshot the running action's reply is (_state_reply); empty for other actions.
    std::string state_reply_of_;
    // The running action's caller takes its club's snapshot as text (_state_reply, "state").
    bool state_as_text_ = false;
    ClubMap clubs_;
    Random rng_;
    Random dealer_rng_;
    Clock clock_;
    std::optional<std::string> save_path_;
    Json market_ = Json::array();
    int64_t next_offer_ = 1;
    bool market_changed_ = true;  // since the last save: the market's row is written only then
    std::shared_ptr<World> world_;
    double walked_at_ = -1.0;  // when the dealers were last walked
    int64_t next_dealer_ = 1;
    bool dealers_changed_ = false;
    std::unordered_set<std::string> dirty_;
    // Clubs that may have a chosen dealer or a deal (a superset: loaded, marked changed or set on the
    // map with one), so the arrests after a night need not look at every club.
    std::unordered_set<std::string> dealer_ties_;
    std::unordered_set<std::string> removed_;
    std::shared_ptr<Store> store_;  // when the save path names a database
};

// Request parameter helpers: the value converted to the kind, or ParamError.
int64_t param_int(const Json& request, const char* key, std::optional<int64_t> fallback = std::nullopt);
double param_number(const Json& request, const char* key, std::optional<double> fallback = std::nullopt);
std::string param_text(const Json& request, const char* key,
                       std::optional<std::string> fallback = std::nullopt);
bool param_bool(const Json& request, const char* key, std::optional<bool> fallback = std::nullopt);

}  // namespace bw
