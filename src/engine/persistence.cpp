// The clubs, where they are loaded from and saved to, and how an action's changes are undone when
// its save fails.
#include "engine/game_engine.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <vector>

#include "base/i18n.h"
#include "base/log.h"
#include "base/parallel.h"
#include "base/text_out.h"
#include "content/config.h"
#include "engine/club_record.h"
#include "store/canonical.h"

namespace bw {

namespace fs = std::filesystem;

// ---- ClubMap ----

Club* ClubMap::find(const std::string& player_id) {
    auto it = index_.find(player_id);
    return it == index_.end() ? nullptr : clubs_[it->second].get();
}

const Club* ClubMap::find(const std::string& player_id) const {
    auto it = index_.find(player_id);
    return it == index_.end() ? nullptr : clubs_[it->second].get();
}

Club& ClubMap::add(Club club) {
    std::string id = club.player_id;
    clubs_.push_back(std::make_unique<Club>(std::move(club)));
    index_[id] = clubs_.size() - 1;
    return *clubs_.back();
}

bool ClubMap::erase(const std::string& player_id) {
    auto it = index_.find(player_id);
    if (it == index_.end()) return false;
    clubs_.erase(clubs_.begin() + static_cast<long>(it->second));
    index_.clear();
    for (size_t i = 0; i < clubs_.size(); ++i)
        index_[clubs_[i]->player_id] = i;
    return true;
}

// ---- construction and saving ----

double system_clock_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

GameEngine::GameEngine(EngineOptions options)
    : mutex_(options.reentrant_lock),
      rng_(options.seed ? Random(*options.seed) : Random()),
      dealer_rng_(options.seed ? Random("dealers-" + *options.seed) : Random()),
      clock_(options.clock ? options.clock : Clock(system_clock_seconds)),
      save_path_(options.save_path) {
    if (options.world)
        world_ = *options.world;
    else
        world_ = std::shared_ptr<World>(default_world());
    load();
}

GameEngine::~GameEngine() = default;

// The dealers saved beside a save file; nothing when there is no such file or it cannot be used, so
// a damaged file costs only the dealers' positions, never the game.
std::optional<Json> GameEngine::_read_dealers_file() const {
    if (!world_ || !save_path_) return std::nullopt;
    fs::path path = fs::path(*save_path_).parent_path() / "dealers.json";
    std::error_code ec;
    if (!fs::exists(path, ec)) return std::nullopt;
    try {
        Json data = parse_json(read_text(path));
        if (data.is_object()) return data;
    } catch (const std::exception&) {
    }
    log::warning("Plik dilerów %s jest uszkodzony: dilerzy zaczynają od nowa.", path.string());
    return std::nullopt;
}

// With a map: the night's date follows the engine's clock, the dealers come back or are made.
void GameEngine::_start_map(const std::optional<Json>& dealers) {
    if (!world_) return;
    world_->today = [this] { return night_date(now()); };
    _load_dealers(dealers);
}

void GameEngine::load() {
    if (!save_path_) {
        _start_map(std::nullopt);
        return;
    }
    if (is_db(*save_path_)) {
        store_ = Store::open(*save_path_);
        for (auto& [id, data] : store_->load("clubs")) {
            std::optional<Club> club;
            try {
                club = Club::from_dict(data);
            } catch (const std::exception& e) {
                // One damaged club stops the start with its row named; nothing has been written.
                throw StoreError(store_->path().string() + ": tabela clubs, wiersz " + id + ": " + e.what());
            }
            if (!clubs_.find(club->player_id)) _note_dealer_ties(clubs_.add(std::move(*club)));
        }
        std::optional<Json> dealers;
        for (auto& [id, data] : store_->load("state")) {
            if (id == "market") _load_market(data);
            if (id == "dealers") dealers = data;
        }
        _start_map(dealers);
        return;
    }
    _start_map(_read_dealers_file());
    std::error_code ec;
    if (!fs::exists(*save_path_, ec)) return;
    Json data = parse_json(read_text(*save_path_));
    if (!data.is_object()) throw RecordError(*save_path_ + ": zapis gry musi być obiektem JSON");
    for (auto it = data.begin(); it != data.end(); ++it) {
        Club club = Club::from_dict(it.value());
        if (clubs_.find(club.player_id)) continue;
        _note_dealer_ties(clubs_.add(std::move(club)));
    }
}

void GameEngine::save_file() {
    Json data = Json::object();
    for (const auto& club : clubs_)
        data[club->player_id] = club->to_dict();
    fs::path path(*save_path_);
    if (dealers_changed_ && world_) {
        atomic_write(path.parent_path() / "dealers.json", dump_compact(_dealers_state()));
        dealers_changed_ = false;
    }
    atomic_write(path, dump_compact(data));
}

namespace {

// A save of this many changed clubs or more (a night step) makes their records on every core; fewer
// take the texts kept per club.
constexpr size_t PARALLEL_SAVE = 256;

// The saved records of `clubs`, in order. A night step saves every club: from 256 on, the records are
// made on every core (the clubs are only read, under the engine's lock held by the caller).
std::vector<Json> records_of(const std::vector<const Club*>& clubs) {
    std::vector<Json> records(clubs.size());
    for_each_index(clubs.size(), PARALLEL_SAVE, [&](size_t i) { records[i] = clubs[i]->to_dict(); });
    return records;
}

}  // namespace

namespace {

// Save texts of at most this many clubs are kept; beyond, they all start again.
constexpr size_t SAVE_TEXTS_MAX = 1024;

// The names of a club's fields, and their order in a save's text: sorted, as the canonical text
// sorts an object's keys.
const std::array<const char*, engine_detail::CLUB_FIELDS>& field_names() {
    static const std::array<const char*, engine_detail::CLUB_FIELDS> names = {
#define CLUB_FIELD(type, name, initial, read) #name,
#include "engine/club_fields.def"
#undef CLUB_FIELD
    };
    return names;
}
const std::array<size_t, engine_detail::CLUB_FIELDS>& sorted_fields() {
    static const auto order = [] {
        std::array<size_t, engine_detail::CLUB_FIELDS> o;
        for (size_t i = 0; i < o.size(); ++i)
            o[i] = i;
        std::sort(o.begin(), o.end(),
                  [](size_t a, size_t b) { return std::string(field_names()[a]) < field_names()[b]; });
        return o;
    }();
    return order;
}

}  // namespace

std::string GameEngine::_save_text(const Club& club) {
    using engine_detail::field_json;
    using engine_detail::shows;
    auto found = save_texts_.find(club.player_id);
    if (found == save_texts_.end()) {
        if (save_texts_.size() >= SAVE_TEXTS_MAX) save_texts_.clear();
        found = save_texts_.emplace(club.player_id, SaveText{}).first;
    }
    SaveText& kept = found->second;
    const auto& names = field_names();
    // One member's text: its key and its canonical value.
    auto write_part = [&](size_t i) {
        std::string& part = kept.parts[i];
        part.clear();
        {
            TextOut out(part, 32);
            write_json_string(out, names[i]);
            out.put(": ");
        }
        part += canonical_text(kept.values[i]);
    };
    if (kept.values.size() != engine_detail::CLUB_FIELDS) {
        kept.values.clear();
#define CLUB_FIELD(type, name, initial, read) kept.values.push_back(field_json(club.name));
#include "engine/club_fields.def"
#undef CLUB_FIELD
        kept.parts.assign(engine_detail::CLUB_FIELDS, {});
        for (size_t i = 0; i < engine_detail::CLUB_FIELDS; ++i)
            write_part(i);
    } else {
        // Only the fields that moved are made and written again.
        size_t i = 0;
#define CLUB_FIELD(type, name, initial, read)   \
    if (!shows(club.name, kept.values[i])) {    \
        kept.values[i] = field_json(club.name); \
        write_part(i);                          \
    }                                           \
    ++i;
#include "engine/club_fields.def"
#undef CLUB_FIELD
    }
    // canonical_text(club.to_dict()): the members in key order.
    size_t size = 2;
    for (const std::string& part : kept.parts)
        size += part.size() + 2;
    std::string text;
    text.reserve(size);
    text += '{';
    bool first = true;
    for (size_t i : sorted_fields()) {
        if (!first) text += ", ";
        first = false;
        text += kept.parts[i];
    }
    text += '}';
    return text;
}

void GameEngine::persist() {
    if (store_) {
        // Only the clubs an action touched are serialised; a removal needs the whole table so the
        // store can drop the row.
        Tables full, partial;
        RowTexts texts;
        if (!removed_.empty()) {
            Rows& all = full["clubs"];
            for (const auto& club : clubs_)
                all[club->player_id] = club->to_dict();
        } else {
            std::vector<const Club*> clubs;
            clubs.reserve(dirty_.size());
            for (const auto& id : dirty_) {
                if (const Club* club = clubs_.find(id)) clubs.push_back(club);
            }
            if (clubs.size() < PARALLEL_SAVE) {
                auto& changed = texts["clubs"];
                for (const Club* club : clubs)
                    changed.emplace(club->player_id, _save_text(*club));
            } else {
                std::vector<Json> records = records_of(clubs);
                Rows& changed = partial["clubs"];
                for (size_t i = 0; i < clubs.size(); ++i)
                    changed.emplace(clubs[i]->player_id, std::move(records[i]));
            }
        }
        if (market_changed_) partial["state"]["market"] = _market_state();
        if (dealers_changed_ && world_) partial["state"]["dealers"] = _dealers_state();
        store_->sync(full, partial, texts);
        market_changed_ = false;
        dealers_changed_ = false;
    } else if (save_path_) {
        save_file();
    }
    // The file is rewritten whole; the database writer takes only dirty_ and removed_.
    dirty_.clear();
    removed_.clear();
}

void GameEngine::_begin_undo() {
    undo_.active = true;
    undo_.clubs_before = clubs_.size();
    undo_.rng.emplace(rng_);
}

void GameEngine::_end_undo() {
    undo_.active = false;
    undo_.clubs.clear();
    undo_.market.reset();
    undo_.rng.reset();
}

void GameEngine::_undo() {
    // Clubs are only ever added at the end during an action.
    while (clubs_.size() > undo_.clubs_before) {
        std::string id = (*(clubs_.end() - 1))->player_id;
        clubs_.erase(id);
        dirty_.erase(id);
    }
    for (auto& [id, before] : undo_.clubs) {
        if (Club* club = clubs_.find(id)) *club = std::move(before);
    }
    if (undo_.market) {
        std::tie(market_, next_offer_) = std::move(*undo_.market);
        market_changed_ = true;
    }
    if (undo_.rng) rng_ = *undo_.rng;
    _end_undo();
}

bool GameEngine::remove_club(const std::string& player_id) {
    if (!clubs_.erase(player_id)) return false;
    dirty_.erase(player_id);
    kept_pieces_.erase(player_id);
    record_texts_.erase(player_id);
    save_texts_.erase(player_id);
    dealer_ties_.erase(player_id);
    _forget_kept_state(player_id);
    removed_.insert(player_id);
    return true;
}

}  // namespace bw
