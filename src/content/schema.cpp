/*
 * Describes the game's editable content as data: one list of Field records for each kind of item,
 * giving every field's key, label, type, default, range and help text. F builds the records,
 * CATEGORIES ties each item list to a category key, and the two find functions look up a category
 * or a field by key. balance.def is expanded twice, once into the BALANCE list and once into
 * Balance::from_json, so both cover the same keys. The tables are filled at start-up in the order
 * they are written, so an option list must stand above the field list that copies it, and static
 * initializers elsewhere must not read them.
 */
#include "content/schema.h"

#include <utility>

#include "base/i18n.h"

namespace bw {

// Returns a string literal, so the pointer stays valid for the whole run and must not be freed.
const char* kind_name(Kind kind) {
    // There is no default case, which lets a compiler warn when a new Kind is added without a name
    // here.
    switch (kind) {
        case Kind::Str:
            return "str";
        case Kind::Text:
            return "text";
        case Kind::Int:
            return "int";
        case Kind::Float:
            return "float";
        case Kind::Bool:
            return "bool";
        case Kind::Upgrade:
            return "upgrade";
        case Kind::Choice:
            return "choice";
    }
    // Reached only by a value outside the cases above, such as a cast integer; it is then treated
    // as plain text.
    return "text";
}

// Builds one table row. The parameters are positional and the trailing ones may be left out, as in
// the short rows below; their default values belong to the declaration, and C++ does not allow
// repeating them here. Nothing is checked: a default outside min..max is stored as it is.
Field F(std::string key, std::string label, Kind type, Json default_value, std::optional<Json> min,
        std::optional<Json> max, std::string help, std::vector<Option> options, std::string group) {
    Field f;
    f.key = std::move(key);
    f.label = std::move(label);
    f.type = type;
    f.default_value = std::move(default_value);
    // An empty optional means the field has no bound. In the item tables every Int and Float field
    // has both bounds and the other kinds have none. Float fields often have integer literals as
    // bounds or defaults (0, 1), so `type` tells the field's kind, not the form of these values.
    f.min = std::move(min);
    f.max = std::move(max);
    f.help = std::move(help);
    // The field owns its copy of the options: a caller passing a named list such as
    // ZONE_ROLE_OPTIONS copies it into the parameter, and only that copy is moved.
    f.options = std::move(options);
    f.group = std::move(group);
    return f;
}

// Linear search in which the first match wins, so a repeated key would hide the later field. The
// result points into `fields`: it must not outlive that vector, and a temporary vector must not be
// passed if the result is kept.
const Field* find_field(const std::vector<Field>& fields, std::string_view key) {
    for (const Field& f : fields) {
        if (f.key == key) return &f;
    }
    return nullptr;
}

namespace {

using K = Kind;
// Fills the min and max positions in rows that have no range but still need to reach the help
// argument.
constexpr std::nullopt_t none = std::nullopt;

// These shared texts are plain pointers to literals, so they are ready before any of the tables
// that use them is built.
const char* const NAME_EN_HELP = "Nazwa po angielsku; pusta oznacza, że gracze zobaczą nazwę polską.";
const char* const DESC_EN_HELP = "Opis po angielsku; pusty oznacza, że gracze zobaczą opis polski.";
const char* const CAP_HELP = "Powyżej tej reputacji conocny bonus przestaje działać.";

}  // namespace

// Product category labels appear only in the editor, so they are not marked for translation.
const std::vector<Option> PRODUCT_CATEGORIES = {
    {"alkohol", "Alkohol"},
    {"narkotyki", "Narkotyki"},
    {"inne", "Inne"},
};

// The values are also used outside this list: "lokal" is the default of an upgrade's `group`, and
// ATTACK_FIELDS passes "atak" and "obrona" as the group of its two SP fields. Renaming a value
// means changing those places too. The table keeps the Polish labels, because text translated at
// start-up would stay in one language.
const std::vector<Option> UPGRADE_GROUPS = {
    {"lokal", N_("Ulepszenia")},
    {"atak", N_("Atak")},
    {"obrona", N_("Obrona")},
};

// The empty key is the default of a zone's `staff_role` and means that nobody works there. The
// other keys are the same five as in REQUIRED_ROLES, so a new role has to be added to both. A role
// that no zone names has no limit on its working staff.
const std::vector<Option> ZONE_ROLE_OPTIONS = {
    {"", N_("żadne")},          {"barman", N_("Barman")},           {"prostytutka", N_("Prostytutka")},
    {"ochrona", N_("Ochrona")}, {"sprzatajacy", N_("Sprzątający")}, {"prawnik", N_("Prawnik")},
};

// clang-format off
const std::vector<Field> PRODUCT_FIELDS = {
    F("name", "Nazwa", K::Str, "Nowy towar", none, none, "Nazwa widoczna dla graczy."),
    F("category", "Kategoria", K::Choice, "inne", none, none,
      "Kategoria towaru. Wszystkie towary z kategorii „narkotyki” wyłącza naraz opcja klubu, która wyłącza "
      "sprzedaż narkotyków; popyt na alkohol i na narkotyki zmienia się zgodnie z procentami wystroju.",
      PRODUCT_CATEGORIES),
    F("name_en", "Nazwa po angielsku", K::Text, "", none, none, NAME_EN_HELP),
    F("cost", "Cena hurtowa (NC)", K::Int, 5, 1, 100000, "Cena za sztukę, którą klub płaci w hurtowni."),
    F("price", "Cena rynkowa (NC)", K::Int, 15, 1, 1000000,
      "Cena rynkowa: domyślna cena sprzedaży, przy której popyt jest normalny."),
    F("demand", "Popyt (0-1)", K::Float, 0.2, 0, 1, "Szansa, że gość zechce kupić towar po cenie rynkowej."),
    F("per_guest", "Sztuk na gościa", K::Float, 1.0, 0.1, 20, "Ile sztuk średnio kupuje zainteresowany gość."),
    F("heat", "Policja za sztukę", K::Float, 0.0, 0, 10,
      "Zainteresowanie policji dodawane za każdą sprzedaną sztukę."),
    F("legal", "Legalny", K::Bool, true, none, none,
      "Odznaczone: towar sprzedaje się po cichu każdemu gościowi, nie tylko obsłużonym przy barze, "
      "a przy nalocie policja go konfiskuje."),
    F("cold", "Wymaga lodówek", K::Bool, false, none, none,
      "Towar wymaga lodówek: bez ulepszenia z chłodzeniem popyt na niego spada o 40%."),
    F("escort_demand_boost", "Mnożnik popytu przy usługach towarzyskich", K::Float, 1.0, 0, 10,
      "Mnożnik popytu, gdy klub ma pracujące prostytutki (2 oznacza dwa razy większy popyt)."),
};

// Effect defaults are neutral (0, or 1 for the multiplier) and the reputation cap starts at its
// highest value, so a new upgrade changes nothing until it is edited. `start_sp` has a minimum of
// 0.1, not 0, because strength is the ratio of total SP to it: with 10 at the start and 10 more
// from level 2, the ratio is 20 / 10 = 2. Only the fields listed in SP_SCALED grow with that
// ratio, so a new effect meant to grow must be added there as well.
const std::vector<Field> UPGRADE_FIELDS = {
    F("name", "Nazwa", K::Str, "Nowe ulepszenie"),
    F("name_en", "Nazwa po angielsku", K::Text, "", none, none, NAME_EN_HELP),
    F("group", "Zakładka w grze", K::Choice, "lokal", none, none,
      "Zakładka, na której gracz widzi ulepszenie: zwykłe ulepszenia, narzędzia ataku albo obrona.",
      UPGRADE_GROUPS),
    F("cost", "Koszt (NC)", K::Int, 5000, 0, 10000000),
    F("start_sp", "Startowe SP (poziom 1)", K::Float, 10, 0.1, 100000,
      "SP zaraz po zakupie (poziom 1); kolejne poziomy dodają SP. Efekty rosną proporcjonalnie do stosunku "
      "SP do startowych SP. SP rozstrzygają też pojedynki SP."),
    F("desc", "Opis dla gracza", K::Text, "", none, none, "Krótki opis: co daje ulepszenie."),
    F("desc_en", "Opis po angielsku", K::Text, "", none, none, DESC_EN_HELP),
    F("guests_pct", "Goście (+%)", K::Float, 0, -90, 500,
      "O ile procent więcej (albo mniej) gości przychodzi co noc."),
    F("reputation_per_night", "Reputacja na noc", K::Float, 0, -10, 10, "Zmiana reputacji po każdej nocy."),
    F("reputation_cap", "Limit reputacji", K::Float, 100, 0, 100, CAP_HELP),
    F("cold_storage", "Chłodzenie napojów", K::Bool, false, none, none,
      "Towary wymagające lodówek mają pełny popyt."),
    F("escort_capacity_mult", "Mnożnik usług towarzyskich", K::Float, 1, 1, 10,
      "Jedna prostytutka obsługuje tyle razy więcej klientów: klient zużywa tyle razy mniej DP."),
    F("dp_regen_pct", "Regeneracja DP prostytutek (+%)", K::Float, 0, 0, 1000,
      "O ile procent szybciej prostytutki odzyskują DP po każdej nocy (50: o połowę szybciej). "
      "Kilka takich ulepszeń sumuje się."),
    F("raid_warning_chance", "Ostrzeżenie przed nalotem (0-1)", K::Float, 0, 0, 1,
      "Szansa, że nalot niczego nie znajdzie."),
    F("raid_hidden_share", "Ukryty towar przy nalocie (0-1)", K::Float, 0, 0, 1,
      "Część nielegalnego towaru, którą policja przeoczy przy nalocie."),
    F("dirt_gain_pct", "Przyrost brudu (%)", K::Float, 0, -100, 500,
      "Zmiana przyrostu brudu w procentach (-20: brud przybywa o 20% wolniej)."),
    F("defense", "Obrona przed atakami", K::Int, 0, 0, 100,
      "Punkty obrony; 100 punktów daje największe osłabienie ataków."),
    F("contact_page", "Strona kontaktowa (klub osiągalny z całej Polski)", K::Bool, false, none, none,
      "Na mapie klub jest osiągalny dla rywali z każdego miasta. Bez strony kontaktowej atakować go mogą "
      "tylko kluby w zasięgu rywali."),
};

// An empty SP field means it is not set. With both set, SP alone decide: 21 against 20 succeeds,
// 20 against 20 fails, and a target without the item counts as 0. With only `attacker_upgrade`
// set, the attacker must own the item but `success_chance` still decides. The `{}` in those two
// rows is an empty option list, needed to reach the group argument. Mind the signs:
// `target_reputation` is a change and is zero or negative, while `fail_attacker_reputation` and
// the target's other losses are positive amounts.
const std::vector<Field> ATTACK_FIELDS = {
    F("name", "Nazwa", K::Str, "Nowy atak"),
    F("name_en", "Nazwa po angielsku", K::Text, "", none, none, NAME_EN_HELP),
    F("cost", "Koszt (NC)", K::Int, 1000, 0, 10000000, "Ile płaci atakujący."),
    F("desc", "Opis dla gracza", K::Text, ""),
    F("desc_en", "Opis po angielsku", K::Text, "", none, none, DESC_EN_HELP),
    F("success_chance", "Szansa powodzenia (0-1)", K::Float, 0.5, 0, 1,
      "Szansa powodzenia przed uwzględnieniem obrony celu. Nie ma znaczenia, gdy rozstrzygają SP "
      "(ustawione są oba pola SP)."),
    F("attacker_upgrade", "SP ataku z (rzecz atakującego)", K::Upgrade, "", none, none,
      "Przedmiot atakującego (ulepszenie z zakładki Atak), którego SP są siłą ataku. Bez tego przedmiotu "
      "gracz nie może przeprowadzić tego ataku.",
      {}, "atak"),
    F("defense_upgrade", "SP obrony z (rzecz atakowanego)", K::Upgrade, "", none, none,
      "Przedmiot atakowanego (ulepszenie z zakładki Obrona), którego SP są siłą obrony. Gdy ustawione są "
      "oba pola SP, atak udaje się tylko wtedy, gdy SP ataku są wyższe niż SP obrony (cel bez tego "
      "przedmiotu ma 0 SP); remis wygrywa obrona.",
      {}, "obrona"),
    F("attacker_heat", "Policja u atakującego", K::Float, 0, 0, 100,
      "Zainteresowanie policji dodawane atakującemu."),
    F("fail_attacker_reputation", "Utrata reputacji przy wpadce", K::Float, 3, 0, 100,
      "Reputacja, którą atakujący traci, gdy atak się nie uda."),
    F("target_reputation", "Reputacja celu", K::Float, 0, -100, 0,
      "Zmiana reputacji celu (-8: cel traci 8 punktów)."),
    F("target_heat", "Policja u celu", K::Float, 0, 0, 100, "Zainteresowanie policji dodawane celowi."),
    F("target_dirt", "Brud u celu", K::Float, 0, 0, 100),
    F("target_decor", "Zniszczenie wystroju celu (punkty stanu)", K::Float, 0, 0, 100,
      "Punkty stanu wystroju, które traci cel (100 to nowy wystrój). Cel bez stylu nic nie traci."),
    F("target_money_pct", "Straty celu (% gotówki)", K::Float, 0, 0, 100,
      "Procent gotówki celu, który przepada. Klub z długiem nic nie traci."),
    F("target_stock_pct", "Utrata towaru celu (%)", K::Float, 0, 0, 100,
      "Procent każdego towaru celu, który przepada."),
    F("target_staff_poach", "Podkupieni pracownicy", K::Int, 0, 0, 10,
      "Liczba pracowników celu, którzy odchodzą."),
};

// Every role carries `capacity`, but it has meaning only for the barman; the default 0 leaves it
// blank for the others.
const std::vector<Field> STAFF_ROLE_FIELDS = {
    F("name", "Nazwa stanowiska", K::Str, ""),
    F("name_en", "Nazwa po angielsku", K::Text, "", none, none, NAME_EN_HELP),
    F("wage", "Bazowa dniówka (NC)", K::Int, 200, 0, 100000),
    F("desc", "Opis dla gracza", K::Text, ""),
    F("desc_en", "Opis po angielsku", K::Text, "", none, none, DESC_EN_HELP),
    F("capacity", "Obsługiwani goście (tylko barman)", K::Int, 0, 0, 10000,
      "Ilu gości jeden barman obsługuje w ciągu nocy (odczytywane tylko dla stanowiska „barman”)."),
};

// `cost` covers the whole period, not one night: 300 with a period of 30 comes to 10 NC a night,
// paid in advance. Zero lifts the restriction in two fields: `daily_limit` 0 means unlimited
// refunds and `rescue_every_nights` 0 means a rescue every time. With 80% cover and a limit of
// 500, a loss of 1000 would give 800 but pays 500. The three cover keys are repeated in
// COVER_FIELDS and must be renamed together with it.
const std::vector<Field> SERVICE_FIELDS = {
    F("name", "Nazwa", K::Str, "Nowa usługa", none, none, "Nazwa widoczna dla graczy."),
    F("name_en", "Nazwa po angielsku", K::Text, "", none, none, NAME_EN_HELP),
    F("desc", "Opis dla gracza", K::Text, "", none, none,
      "Krótki opis; liczby (zwroty, limit) gra dopisuje sama."),
    F("desc_en", "Opis po angielsku", K::Text, "", none, none, DESC_EN_HELP),
    F("cost", "Opłata (NC)", K::Int, 300, 0, 10000000,
      "Opłata z góry za tyle nocy, ile wynosi okres opłaty: pierwsza przy zakupie, kolejna rano po ostatniej "
      "opłaconej nocy (noce, w które klub był zamknięty, też się liczą). Klub, którego nie stać wtedy "
      "na opłatę, traci usługę."),
    F("period_nights", "Okres opłaty (noce)", K::Int, 1, 1, 365,
      "Ile nocy obejmuje jedna opłata (1: co noc, 30: raz w miesiącu). Rezygnacja niczego nie zwraca, "
      "ale do końca opłaconego okresu usługę można bezpłatnie wznowić."),
    F("damage_cover_pct", "Ubezpieczenie: zwrot zniszczeń (%)", K::Float, 0, 0, 100,
      "Ubezpieczenie: jaki procent zniszczeń w klubie zostaje zwrócony (awantury, kibice konkurencji)."),
    F("attack_cover_pct", "Ubezpieczenie: zwrot gotówki straconej w atakach rywali (%)", K::Float, 0, 0, 100,
      "Ubezpieczenie: jaki procent gotówki straconej w atakach rywali zostaje zwrócony (ataki, które "
      "zabierają procent gotówki)."),
    F("fine_cover_pct", "Ubezpieczenie: zwrot kar (%)", K::Float, 0, 0, 100,
      "Ubezpieczenie: jaki procent kar zostaje zwrócony (naloty policji, kontrole, przeszukania przy "
      "awanturach, mandaty sanepidu)."),
    F("daily_limit", "Ubezpieczenie: limit zwrotów na dobę (NC, 0 = bez limitu)", K::Int, 0, 0, 10000000,
      "Najwięcej, ile ubezpieczyciel zwraca od jednego ranka do następnego (0: bez limitu)."),
    F("rescue", "Ratuje klub przed końcem gry", K::Bool, false, none, none,
      "Usługa ratuje klub przed końcem gry: przy bankructwie spłaca długi do 0 NC, a przy zamknięciu "
      "przez prokuraturę klub pozostaje otwarty."),
    F("rescue_every_nights", "Ratunek najwyżej raz na (noce)", K::Int, 30, 0, 10000,
      "Po ratunku następny jest możliwy najwcześniej po tylu nocach (0: za każdym razem)."),
};

// `m2_per_worker` is a divisor, hence its minimum of 1. Guest space is summed over the zones
// before the fraction is dropped: two zones of 25 m² at 0.5 hold 12.5 + 12.5 = 25 guests, not 24.
// The dirt limit applies to the sum as well: 300 m² at -40 gives -120, which counts as -90. The
// maximum of `start_m2` bounds one zone only; the total against the starting premises is a
// separate condition that a single field's range cannot express.
const std::vector<Field> ZONE_FIELDS = {
    F("name", "Nazwa", K::Str, "Nowa strefa", none, none, "Nazwa widoczna dla graczy."),
    F("name_en", "Nazwa po angielsku", K::Text, "", none, none, NAME_EN_HELP),
    F("desc", "Opis dla gracza", K::Text, "", none, none, "Krótki opis; liczby gra dopisuje sama."),
    F("desc_en", "Opis po angielsku", K::Text, "", none, none, DESC_EN_HELP),
    F("start_m2", "Metraż na start (m²)", K::Int, 0, 0, 100000,
      "Metraż tej strefy w nowym klubie. Suma stref nie może przekroczyć metrażu lokalu na start "
      "(Balans: „Lokal: metraż na start”)."),
    F("guests_per_m2", "Goście na 1 m²", K::Float, 0, 0, 10,
      "Ilu gości mieści każdy metr kwadratowy. Klub wpuszcza najwyżej tylu gości, ilu mieszczą wszystkie "
      "strefy razem (i na ilu pozwala ochrona)."),
    F("staff_role", "Stanowisko pracujące w strefie", K::Choice, "", none, none,
      "Stanowisko, które pracuje w tej strefie. Gdy stanowisko ma strefę, pracuje tylko tylu jego "
      "pracowników, ilu strefa mieści, od najlepszych; pozostali dostają pensję, ale nie mają miejsca.",
      ZONE_ROLE_OPTIONS),
    F("m2_per_worker", "Metraż na pracownika (m²)", K::Float, 10, 1, 10000,
      "Ile metrów kwadratowych potrzebuje jeden pracownik tego stanowiska (10: strefa 50 m² mieści "
      "5 osób)."),
    F("guests_pct_per_100m2", "Goście (+% na każde 100 m²)", K::Float, 0, -100, 1000,
      "O ile procent więcej gości przychodzi na każde 100 m² strefy (20: strefa 50 m² daje 10% więcej)."),
    F("dirt_pct_per_100m2", "Przyrost brudu (% na każde 100 m²)", K::Float, 0, -100, 1000,
      "Zmiana przyrostu brudu w procentach na każde 100 m² (-40: strefa 25 m² spowalnia przyrost brudu "
      "o 10%). Wszystkie strefy razem dają najwyżej -90%."),
};

// The percentage fields stop at -90, so one style leaves at least a tenth of the normal figure.
// Those fields and `reputation_per_night` are listed in STYLE_SCALED and weaken as the decor
// wears; `cost` and `reputation_cap` do not. A new effect that should fade must be added to that
// list too.
const std::vector<Field> STYLE_FIELDS = {
    F("name", "Nazwa", K::Str, "Nowy styl", none, none, "Nazwa stylu wystroju."),
    F("name_en", "Nazwa po angielsku", K::Text, "", none, none, NAME_EN_HELP),
    F("desc", "Opis dla gracza", K::Text, "", none, none, "Krótki opis wyglądu; liczby gra dopisuje sama."),
    F("desc_en", "Opis po angielsku", K::Text, "", none, none, DESC_EN_HELP),
    F("cost", "Koszt urządzenia (NC)", K::Int, 10000, 0, 10000000,
      "Koszt urządzenia klubu w tym stylu (nowy wystrój ma stan 100%). Odnowienie kosztuje część tej kwoty "
      "(Balans: „Wystrój: odnowienie do 100% - koszt”)."),
    F("guests_pct", "Goście (+%)", K::Float, 0, -90, 500),
    F("reputation_per_night", "Reputacja na noc", K::Float, 0, -10, 10),
    F("reputation_cap", "Limit reputacji", K::Float, 100, 0, 100, CAP_HELP),
    F("alcohol_demand_pct", "Popyt na alkohol (+%)", K::Float, 0, -90, 500),
    F("drugs_demand_pct", "Popyt na narkotyki (+%)", K::Float, 0, -90, 500),
    F("escort_demand_pct", "Popyt na usługi towarzyskie (+%)", K::Float, 0, -90, 500),
    F("heat_pct", "Zainteresowanie policji ze sprzedaży i usług (%)", K::Float, 0, -90, 500,
      "Zmiana w procentach zainteresowania policji ze sprzedaży i usług (-20: dyskretny styl przyciąga "
      "o 20% mniej uwagi policji)."),
    F("dirt_gain_pct", "Przyrost brudu (%)", K::Float, 0, -90, 500),
};

// Describes the levels above the first, since level 1 is the upgrade itself with its `start_sp`.
// Each `sp` is an addition: a start of 10 followed by levels of 10 and 15 makes 35 at level 3, a
// strength of 3.5. It may be 0, unlike `start_sp`, because nothing is divided by it. This list has
// no row in CATEGORIES, so find_category does not lead to it.
const std::vector<Field> LEVEL_FIELDS = {
    F("cost", "Koszt poziomu (NC)", K::Int, 1000, 0, 10000000,
      "Ile gracz płaci za przejście z poprzedniego poziomu na ten."),
    F("sp", "SP poziomu (dochodzi)", K::Float, 10, 0, 100000,
      "SP dodawane na tym poziomie; razem to startowe SP plus SP wszystkich poziomów do tego włącznie."),
    F("desc", "Opis poziomu", K::Text, "", none, none, "Co gracz dostaje na tym poziomie."),
    F("desc_en", "Opis poziomu po angielsku", K::Text, "", none, none, DESC_EN_HELP),
};

// Each row holds the address of its field list, not a copy, so the lists must live as long as this
// table. The row order is the order in which code walking the table meets the categories.
const std::vector<Category> CATEGORIES = {
    {"products",    "Towary",        "towar",      true,  false, &PRODUCT_FIELDS},
    {"upgrades",    "Ulepszenia",    "ulepszenie", true,  false, &UPGRADE_FIELDS},
    {"attacks",     "Ataki",         "atak",       true,  false, &ATTACK_FIELDS},
    {"staff_roles", "Personel",      "stanowisko", false, false, &STAFF_ROLE_FIELDS},
    {"services",    "Usługi",        "usługa",     true,  true,  &SERVICE_FIELDS},
    {"zones",       "Strefy lokalu", "strefa",     true,  true,  &ZONE_FIELDS},
    {"styles",      "Wystrój",       "styl",       true,  true,  &STYLE_FIELDS},
};
// clang-format on

const Category* find_category(std::string_view key) {
    // The keys are compared exactly, including case. The result points into CATEGORIES and stays
    // valid for the rest of the run.
    for (const Category& c : CATEGORIES) {
        if (c.key == key) return &c;
    }
    // The balance settings and upgrade levels are not categories, so asking for them ends here
    // too; callers must check for null before using the result.
    return nullptr;
}

// These are keys, written without Polish letters ("sprzatajacy", while its label is
// "Sprzątający"). PP_ROLES and DP_ROLES name some of them, and the spelling must match exactly in
// all of these lists.
const std::vector<std::string> REQUIRED_ROLES = {"ochrona", "barman", "prostytutka", "sprzatajacy",
                                                 "prawnik"};

// Each X line of balance.def becomes one F call, in the order of that file. `#KEY` turns the
// identifier into the JSON key, so the key always equals the name of the Balance member. X is
// undefined afterwards so that from_json can give it another meaning. balance.def must not have an
// include guard: the second inclusion would then be empty and from_json would copy nothing.
const std::vector<Field> BALANCE = {
#define X(KEY, KIND, LABEL, DEF, MIN, MAX, HELP) F(#KEY, LABEL, Kind::KIND, DEF, MIN, MAX, HELP),
#include "content/balance.def"
#undef X
};

// Turns the balance JSON into typed members, so that code can read a plain field instead of
// looking up a key. `balance` must already hold a value for every key: this expansion uses neither
// DEF nor MIN and MAX, so defaults and ranges have to be applied beforehand.
Balance Balance::from_json(const Json& balance) {
    Balance b;
// The same list now yields one assignment per setting. KIND selects the C++ type through
// BalanceValue, so changing a setting's kind in balance.def changes both its description in
// BALANCE and the conversion here.
#define X(KEY, KIND, LABEL, DEF, MIN, MAX, HELP) b.KEY = balance.at(#KEY).get<BalanceValue<Kind::KIND>>();
#include "content/balance.def"
#undef X
    return b;
}

}  // namespace bw
