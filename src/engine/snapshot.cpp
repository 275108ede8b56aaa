// The state snapshot of a club and the notes and records it carries.
#include <algorithm>
#include <bit>
#include <cmath>
#include <unordered_set>

#include "base/i18n.h"
#include "base/text_out.h"
#include "content/config.h"
#include "content/rules.h"
#include "engine/club_record.h"
#include "engine/content_texts.h"
#include "engine/dispatch.h"
#include "engine/game_engine.h"
#include "engine/rule_helpers.h"

namespace bw {

using engine_detail::CLUB_FIELDS;
using engine_detail::field_json;
using engine_detail::shows;

namespace {

double round1(double x) {
    return std::nearbyint(x * 10.0) / 10.0;
}

int64_t round_even(double x) {
    return static_cast<int64_t>(std::nearbyint(x));
}

// The hours left at `now` of the club's cleaning before opening (a record).
double cleaning_hours(const Club& club, double now) {
    return std::max(0.0, (club.cleaning.value("end", 0.0) - now) / 3600.0);
}

// The wage after a raise of pct percent: at least 1 NC more, nothing for pct <= 0.
int64_t raised_wage(int64_t wage, double pct) {
    if (pct <= 0) return wage;
    return std::max(wage + 1, round_even(static_cast<double>(wage) * (1.0 + pct / 100.0)));
}

}  // namespace

namespace {

// Fields of a club's record that none of the kept snapshot parts reads: a change of these alone (a
// price, the stock, the money, the news, the night's report...) keeps the parts. ("offer_escort" is
// read: the escorts who do not work leave the power and the staff counts of the premises.)
bool unread_by_kept_parts(const std::string& key) {
    static const std::unordered_set<std::string> keys{
        "inventory",      "prices",       "money",       "escort_price",  "deliveries",
        "notifications",  "unread",       "last_report", "bribed_today",  "attacks_today",
        "attacked_today", "sell_drugs",   "heat",        "reputation",    "service_payouts",
        "night",          "open_tonight", "candidates",  "next_staff_id", "dealer_deals",
        "default_dealer"};
    return keys.contains(key);
}

constexpr size_t HASH_SEED = 0x9e3779b97f4a7c15ULL;

// Adds a record member (the hashes of its key and value) to a hash of members.
void hash_member(size_t& h, size_t key_hash, size_t value_hash) {
    h ^= key_hash + HASH_SEED + (h << 6) + (h >> 2);
    h ^= value_hash + HASH_SEED + (h << 6) + (h >> 2);
}

size_t kept_parts_hash(const Json& dict) {
    size_t h = HASH_SEED;
    for (auto it = dict.begin(); it != dict.end(); ++it) {
        if (unread_by_kept_parts(it.key())) continue;
        hash_member(h, std::hash<std::string>{}(it.key()), std::hash<Json>{}(it.value()));
    }
    return h;
}

// Kept parts of at most this many clubs; beyond it they start again (a server's active players
// stay far below, a night step of every club passes through).
constexpr size_t KEPT_PIECES_MAX = 4096;
// Record texts of at most this many clubs (each holds the club's record and its text, some 20 KB).
constexpr size_t RECORD_TEXTS_MAX = 2048;

}  // namespace

GameEngine::MadeFrom GameEngine::_made_from(size_t club_hash) const {
    return MadeFrom{club_hash, config::current(), texts_version(), current(), world_ ? world_->version() : 0};
}

GameEngine::KeptPieces& GameEngine::_kept_pieces(Club& club, const Json& dict) {
    return _kept_pieces_for(club, kept_parts_hash(dict));
}

GameEngine::KeptPieces& GameEngine::_kept_pieces_for(Club& club, size_t hash) {
    MadeFrom now = _made_from(hash);
    auto found = kept_pieces_.find(club.player_id);
    if (found != kept_pieces_.end()) {
        if (found->second.from == now) return found->second;
    } else if (kept_pieces_.size() >= KEPT_PIECES_MAX) {
        kept_pieces_.clear();
    }
    auto cfg = config::current();
    const auto& b = cfg->balance;
    auto texts = ContentTexts::current();
    KeptPieces k;
    k.from = std::move(now);
    k.upgrade_status = Json::object();
    for (const auto& key : club.upgrades) {
        auto info = cfg->upgrades.find(key);
        if (info == cfg->upgrades.end()) continue;
        int64_t level = club.upgrade_levels.value(key, int64_t{1});
        k.upgrade_status[key] = texts->upgrade_status(key, level);
    }
    k.rent = _rent(club);
    if (_mapped(club)) {
        k.location_text = world_->where(club.location);
        k.shop = _supplier(club, "shop");
    }
    k.power = _power(club);
    k.space = _space_info(club);
    k.space_notes = _space_notes(club);
    k.rescue_in = Json::object();
    for (auto it = cfg->services.begin(); it != cfg->services.end(); ++it) {
        if (!it.value().value("rescue", false)) continue;
        int64_t every = it.value().value("rescue_every_nights", int64_t{30});
        int64_t left = 0;
        if (club.service_rescues.contains(it.key())) {
            int64_t since = club.day - club.service_rescues[it.key()].get<int64_t>();
            left = std::max<int64_t>(0, every - since);
        }
        k.rescue_in[it.key()] = left;
    }
    if (club.strike.is_object()) {
        Json s = club.strike;
        int64_t nights = s.value("nights", int64_t{0});
        s["nights_left"] = std::max<int64_t>(0, b.STRIKE_QUIT_NIGHTS - nights);
        double demand = s.value("demand_pct", 0.0);
        int64_t raise = 0, half = 0;
        for (const StaffMember* m : club.strikers()) {
            raise += raised_wage(m->wage, demand) - m->wage;
            half += raised_wage(m->wage, demand / 2.0) - m->wage;
        }
        s["raise_cost"] = raise;
        s["negotiate_cost"] = half;
        k.strike = std::move(s);
    }
    return kept_pieces_.insert_or_assign(club.player_id, std::move(k)).first->second;
}

Json GameEngine::_state_reply(Club& club, std::optional<std::string> message) {
    const Caller* caller = engine_detail::running_caller;
    Json reply = _snapshot(club, state_as_text_ && caller && caller->player_id == club.player_id);
    if (message) reply["message"] = std::move(*message);
    state_reply_of_ = club.player_id;
    return reply;
}

namespace {

// The staff's and candidates' health stays the club's secret: what their records shown lose.
void hide_health(Json& members, bool candidates) {
    for (auto& m : members) {
        m.erase("hiv");
        if (candidates) {
            m.erase("hiv_result");
            m.erase("hiv_result_day");
        }
    }
}

// The record as the snapshot shows it.
Json snapshot_record(const Club& club) {
    Json c = club.to_dict();
    hide_health(c["staff"], false);
    hide_health(c["candidates"], true);
    return c;
}

}  // namespace

Json GameEngine::_snapshot(Club& club, bool text) {
    if (text) return _snapshot_text(club);
    auto texts = ContentTexts::current();
    Json c = snapshot_record(club);
    const KeptPieces& kept = _kept_pieces(club, c);

    c["upgrade_status"] = kept.upgrade_status;
    c["has_map"] = has_map();
    c["rent"] = kept.rent;
    c["deliveries"] = _deliveries_shown(club);
    if (_mapped(club)) {
        c["location_text"] = kept.location_text;
        c["suppliers"] = Json{{"shop", kept.shop}, {"dealer", _supplier(club, "dealer")}};
        c["map_notes"] = _map_notes(club);
    }
    c["power"] = kept.power;
    c["power_notes"] = _power_notes(club, clock_());
    c["service_effects"] = texts->service_effects();
    c["space"] = kept.space;
    c["space_notes"] = kept.space_notes;
    c["service_price"] = texts->service_price();
    c["service_notes"] = _service_notes(club);
    c["service_rescue_in"] = kept.rescue_in;
    if (club.strike.is_object()) c["strike"] = kept.strike;
    Json out = Json::object();
    out["club"] = std::move(c);
    return out;
}

Json GameEngine::_deliveries_shown(const Club& club) const {
    const double now = clock_();
    Json deliveries = Json::array();
    for (const auto& d : club.deliveries) {
        Json e = d;
        e["name"] = _product_name(d.value("product", std::string()));
        double left = std::ceil((d.value("at", 0.0) - now) / 60.0);
        e["minutes_left"] = static_cast<int64_t>(std::max(0.0, left));
        deliveries.push_back(std::move(e));
    }
    return deliveries;
}

namespace {

// A field as the snapshot shows it (snapshot_record, field by field).
template <class T>
Json shown_field(const char*, const T& value) {
    return field_json(value);
}
Json shown_field(const char* key, const std::vector<StaffMember>& members) {
    Json out = field_json(members);
    hide_health(out, std::string_view(key) == "candidates");
    return out;
}

}  // namespace

void GameEngine::_write_record_part(RecordText& rec, size_t i, const Club& club) {
    const auto& [key, value] = rec.record.get_ref<const Json::object_t&>().begin()[i];
    RecordText::Part& part = rec.parts[i];
    part.text.clear();
    TextOut out(part.text, 64);
    write_json_string(out, key);
    out.put(':');
    part.hole = key == "deliveries" || (key == "strike" && club.strike.is_object());
    if (!part.hole) write_compact(out, value);
    part.read = !unread_by_kept_parts(key);
    part.noted = part.read || key == "heat";
    if (part.noted) {
        part.key_hash = std::hash<std::string>{}(key);
        part.value_hash = std::hash<Json>{}(value);
    }
}

GameEngine::RecordText& GameEngine::_record_text(Club& club) {
    auto found = record_texts_.find(club.player_id);
    if (found == record_texts_.end()) {
        if (record_texts_.size() >= RECORD_TEXTS_MAX) record_texts_.clear();
        found = record_texts_.emplace(club.player_id, RecordText{}).first;
    }
    RecordText& rec = found->second;
    bool changed = false;
    if (rec.parts.size() != CLUB_FIELDS) {
        rec.record = snapshot_record(club);
        rec.parts.assign(CLUB_FIELDS, {});
        for (size_t i = 0; i < CLUB_FIELDS; ++i)
            _write_record_part(rec, i, club);
        changed = true;
    } else {
        // Only the fields whose shown value moved are made and written again.
        auto& members = rec.record.get_ref<Json::object_t&>();
        size_t i = 0;
#define CLUB_FIELD(type, name, initial, read)                      \
    if (!shows(club.name, members.begin()[i].second)) {            \
        members.begin()[i].second = shown_field(#name, club.name); \
        _write_record_part(rec, i, club);                          \
        changed = true;                                            \
    }                                                              \
    ++i;
#include "engine/club_fields.def"
#undef CLUB_FIELD
    }
    if (!changed) return rec;
    // The hash of the fields the kept parts read, as kept_parts_hash makes it, and that of the
    // fields the power notes read.
    rec.size = 2;
    size_t h = HASH_SEED, noted = HASH_SEED;
    for (size_t i = 0; i < rec.parts.size(); ++i) {
        const RecordText::Part& part = rec.parts[i];
        rec.size += part.text.size() + 1;
        if (part.hole && rec.record.get_ref<const Json::object_t&>().begin()[i].first == "deliveries")
            rec.deliveries = i;
        if (part.read) hash_member(h, part.key_hash, part.value_hash);
        if (part.noted) hash_member(noted, part.key_hash, part.value_hash);
    }
    rec.hash = h;
    rec.noted = noted;
    return rec;
}

Json GameEngine::_snapshot_text(Club& club) {
    auto texts = ContentTexts::current();
    RecordText& rec = _record_text(club);
    KeptPieces& pieces = _kept_pieces_for(club, rec.hash);
    if (!pieces.text) {
        // The parts as raw_json text (the small figures, written as cheaply either way, stay as they are).
        auto t = std::make_shared<KeptPieces>();
        auto raw = [](const Json& part) { return part.is_null() ? part : raw_json(dump_compact(part)); };
        t->rent = pieces.rent;
        t->location_text = pieces.location_text;
        t->upgrade_status = raw(pieces.upgrade_status);
        t->shop = raw(pieces.shop);
        t->power = raw(pieces.power);
        t->space = raw(pieces.space);
        t->space_notes = raw(pieces.space_notes);
        t->rescue_in = raw(pieces.rescue_in);
        t->strike = raw(pieces.strike);
        pieces.text = std::move(t);
    }
    const KeptPieces& kept = *pieces.text;
    // The members in the order _snapshot gives them: the record's own (the deliveries and the strike
    // in their places), then the parts.
    std::string text;
    {
        TextOut out(text, rec.size + 4096);
        // The record's members, with the two values they leave out (the deliveries, a strike).
        out.put('{');
        for (size_t i = 0; i < rec.parts.size(); ++i) {
            const RecordText::Part& part = rec.parts[i];
            if (i > 0) out.put(',');
            out.put(part.text);
            if (part.hole) write_compact(out, i == rec.deliveries ? _deliveries_shown(club) : kept.strike);
        }
        auto member = [&](const char* key, const Json& value) {
            out.put(',');
            write_json_string(out, key);
            out.put(':');
            write_compact(out, value);
        };
        member("upgrade_status", kept.upgrade_status);
        member("has_map", has_map());
        member("rent", kept.rent);
        if (_mapped(club)) {
            member("location_text", kept.location_text);
            out.put(",\"suppliers\":{\"shop\":");
            write_compact(out, kept.shop);
            out.put(",\"dealer\":");
            write_compact(out, _supplier(club, "dealer"));
            out.put('}');
            member("map_notes", _map_notes(club));
        }
        member("power", kept.power);
        member("power_notes", _kept_power_notes(club, rec));
        member("service_effects", texts->service_effects_raw());
        member("space", kept.space);
        member("space_notes", kept.space_notes);
        member("service_price", texts->service_price_raw());
        member("service_notes", _service_notes(club));
        member("service_rescue_in", kept.rescue_in);
        out.put('}');
    }
    return Json{{"club", raw_json(text)}};
}

double GameEngine::_dp_regen_pct(const Club& club) const {
    double sum = 0.0;
    for (const Json& u : _upgrades(club))
        sum += u.value("dp_regen_pct", 0.0);
    return config::current()->balance.DP_REGEN_PCT * (1.0 + sum / 100.0);
}

Json GameEngine::_power(Club& club) {
    const auto& b = config::current()->balance;
    double gdp = 0.0;
    int64_t max_gdp = 0;
    for (const StaffMember* m : club.working("prostytutka")) {
        gdp += m->dp;
        max_gdp += m->max_dp;
    }
    return Json{{"guard_gpp", _gpp(club, "ochrona")},
                {"fight_gpp", _guard_gpp(club)},
                {"cleaner_gpp", _gpp(club, "sprzatajacy")},
                {"escort_gdp", round_even(gdp)},
                {"escort_max_gdp", max_gdp},
                {"dp_regen_pct", round_even(_dp_regen_pct(club))},
                {"owner_pp", b.OWNER_PP},
                {"owner_dp", round_even(club.owner_dp)},
                {"owner_max_dp", b.OWNER_DP}};
}

const Json& GameEngine::_kept_power_notes(Club& club, RecordText& rec) {
    const double now = clock_();
    MadeFrom from = _made_from(rec.noted);
    std::string clock = club.cleaning.is_object() ? format_value(Arg(cleaning_hours(club, now)), ".1f") : "";
    if (rec.power_notes.is_null() || !(rec.notes_from == from) || rec.notes_clock != clock) {
        rec.power_notes = raw_json(dump_compact(_power_notes(club, now)));
        rec.notes_from = std::move(from);
        rec.notes_clock = std::move(clock);
    }
    return rec.power_notes;
}

Json GameEngine::_power_notes(Club& club, double now) {
    const auto& b = config::current()->balance;
    Json notes = Json::array();
    double gpp = _guard_gpp(club);
    std::string suffix;
    if (engine_detail::fans_protect(*this, club)) {
        suffix = tr(" (z kibicami z protekcji: +{0})", b.PROTECTION_PP);
    } else if (_owner_alone(club, "ochrona")) {
        suffix = tr(" (tylko ty, bo nikt inny tego nie robi)");
    }
    std::string guard;
    if (gpp > 0) {
        int64_t minutes = std::max<int64_t>(1, round_even(std::min(b.FIGHT_MAX_MINUTES, b.FIGHT_WORK / gpp)));
        guard = tr("Ochrona: gPP {0}{1}. Typową awanturę opanuje w ok. {2} min.", round_even(gpp), suffix,
                   minutes);
    } else {
        guard =
            tr("Ochrona: gPP 0. Awantury nikt nie przerwie, potrwa nawet {0:g} min.", b.FIGHT_MAX_MINUTES);
    }
    if (gpp <= static_cast<double>(b.FIGHT_POLICE_GPP)) {
        guard +=
            tr(" Przy gPP do {0} do każdej awantury przyjeżdża policja (zainteresowanie policji +{1:g}).",
               b.FIGHT_POLICE_GPP, b.FIGHT_POLICE_HEAT);
        double chance = _fight_raid_chance(club.heat);
        if (chance > 0) {
            guard +=
                tr(" Przy obecnym zainteresowaniu ({0:.0f}) szansa, że przy okazji przeszuka klub: {1:.0f}%.",
                   club.heat, chance * 100.0);
        }
    }
    notes.push_back(guard);
    double cleaners = _gpp(club, "sprzatajacy");
    if (cleaners > 0) {
        std::string alone =
            _owner_alone(club, "sprzatajacy") ? tr(" (tylko ty, bo nikt inny tego nie robi)") : "";
        notes.push_back(
            tr("Sprzątający: gPP {0}{1}. Brud spada w nocy o ok. {2}.", round_even(cleaners), alone,
               plural(round_even(cleaners * b.CLEAN_PER_PP), N_("punkt"), N_("punkty"), N_("punktów"))));
    } else {
        notes.push_back(tr("Sprzątający: gPP 0. W nocy nikt nie sprząta."));
    }
    if (club.cleaning.is_object()) {
        double rate = cleaners * b.PREP_CLEAN_PER_PP;
        double hours = cleaning_hours(club, now);
        if (rate > 0) {
            notes.push_back(
                tr("Sprzątanie przed otwarciem: brud spada o {0:g} na godzinę, do nocy zostało {1:.1f} godz.",
                   round1(rate), hours));
        } else {
            notes.push_back(
                tr("Sprzątanie przed otwarciem czeka na sprzątających: bez nich brud nie spada."));
        }
    }
    auto escorts = club.staff_of("prostytutka");
    if (!escorts.empty()) {
        double gdp = 0.0;
        const auto [lo, hi] = _dp_per_client(club);
        int64_t top = 0, clients = 0;
        std::vector<std::string> exhausted;
        for (const StaffMember* m : club.working("prostytutka")) {
            gdp += m->dp;
            top += m->max_dp;
            if (m->dp > 0 && hi > 0) clients += static_cast<int64_t>(std::ceil(m->dp / ((lo + hi) / 2.0)));
            if (m->dp <= 0) exhausted.push_back(m->name + " (" + format_value(Arg(m->dp), ".0f") + " DP)");
        }
        double regen = _dp_regen_pct(club);
        notes.push_back(
            tr("Prostytutki: gDP {0:.0f} z {1}, wystarczy na ok. {2} (klient zużywa {3:g}-{4:g} DP). Po nocy "
               "pracy odzyskują {5:.0f}% DP, po wolnej nocy {6:.0f}%.",
               gdp, top, plural(clients, N_("klienta"), N_("klientów"), N_("klientów")), round1(lo),
               round1(hi), std::min(100.0, regen), std::min(100.0, regen * b.DP_REST_MULT)));
        if (!exhausted.empty()) {
            std::string list;
            for (const auto& e : exhausted)
                list += (list.empty() ? "" : ", ") + e;
            notes.push_back(tr(
                "Wyczerpane (0 DP albo mniej), nie obsługują klientów, dopóki nie odzyskają DP: {0}.", list));
        }
        if (b.OWNER_DP != 0) {
            if (club.owner_dp > 0) {
                notes.push_back(
                    tr("Ty: DP {0:.0f} z {1}. Obsługujesz klientów usług towarzyskich, gdy prostytutkom "
                       "zabraknie DP.",
                       club.owner_dp, b.OWNER_DP));
            } else {
                notes.push_back(
                    tr("Ty: DP {0:.0f} z {1}. Jesteś wyczerpany i nie obsłużysz klientów, dopóki nie "
                       "odzyskasz DP.",
                       club.owner_dp, b.OWNER_DP));
            }
        }
    }
    return notes;
}

}  // namespace bw
