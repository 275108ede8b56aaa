// The tutorial's game and its walk through the pages.
#include "desktop/tutorial.h"

#include <cmath>
#include <cstdio>
#include <mutex>

#include "base/i18n.h"
#include "content/config.h"
#include "content/rules.h"

namespace bw::desktop::tutorial {

namespace {

// Halves to even, as the texts of the rules round.
int64_t rounded(double x) {
    return static_cast<int64_t>(std::nearbyint(x));
}

// The same blank-separated grouping as zl, but without the unit, since the sentence using it
// supplies "NC": 12500 becomes "12 500".
std::string spaced(int64_t n) {
    std::string text = format_template("{0:,}", {Arg(n)});
    for (char& c : text)
        if (c == ',') c = ' ';
    return text;
}

// For steps whose `until` is "resume": no change in the club can complete them, so the task has to
// tell the player how to go on.
std::string with_resume(const std::string& task) {
    return task + " " + tr("Żeby iść dalej, naciśnij „Wznów samouczek” (Ctrl+Enter).");
}

std::string paragraphs(const std::string& first, const std::string& second) {
    return first + "\n\n" + second;
}

// `role` is a std::string, so the comparison is by content even if the list holds plain character
// pointers.
bool has_role(const std::string& role, const auto& roles) {
    for (const auto& r : roles)
        if (r == role) return true;
    return false;
}

}  // namespace

std::string finish_text(bool continuation) {
    return continuation
               ? tr("To koniec samouczka. Teraz założysz swój prawdziwy klub: wybierzesz jego nazwę i "
                    "miasto.")
               : tr("To koniec samouczka. Wracasz do swojej gry.");
}

std::string night_label(int step) {
    // Multiplying before dividing keeps the integer arithmetic exact. Step 5 gives 5 * 8 * 60 / 16
    // = 150 minutes, and (22 + 2) % 24 wraps past midnight to "00:30".
    int minutes = step * NIGHT_HOURS * 60 / NIGHT_STEPS;
    char text[8];
    std::snprintf(text, sizeof text, "%02d:%02d", (NIGHT_START + minutes / 60) % 24, minutes % 60);
    return text;
}

std::vector<Step> steps(const std::string& finish) {
    // The configuration is kept in a local for the whole function because `b` refers into it.
    auto cfg = config::current();
    const Balance& b = cfg->balance;
    // Both stay 0 when the content has no such service or its fields are not numbers. The
    // insurance text then shows zeros instead of the whole tutorial failing on a type error.
    int64_t cover_cost = 0;
    int64_t cover_nights = 0;
    if (cfg->services.contains("dupochron") && cfg->services["dupochron"].is_object()) {
        const Json& s = cfg->services["dupochron"];
        if (s.contains("cost") && s["cost"].is_number()) cover_cost = rounded(s["cost"].get<double>());
        if (s.contains("period_nights") && s["period_nights"].is_number())
            cover_nights = rounded(s["period_nights"].get<double>());
    }
    // Polish has three plural forms, as in 1 atak, 3 ataki, 5 ataków, so the phrase is built here
    // and goes whole into the {0] of the last attack text.
    const std::string attacks = plural(b.ATTACKS_PER_DAY, N_("atak"), N_("ataki"), N_("ataków"));
    std::vector<Step> list;
    // Adds a step with an empty `until`, so the walk moves on by itself once the dialog has been
    // closed.
    auto say = [&](std::string text, std::optional<int> tab = std::nullopt) {
        Step s;
        s.say = std::move(text);
        s.tab = tab;
        list.push_back(std::move(s));
    };
    // Adds a step that holds the walk until its task is done. The returned pointer lets the caller
    // set further fields, but it is good only until the next step is added, because push_back may
    // move the whole vector.
    auto wait = [&](std::optional<int> tab, std::string text, std::string task, std::string until) {
        Step s;
        s.say = std::move(text);
        s.tab = tab;
        s.task = std::move(task);
        s.until = std::move(until);
        list.push_back(std::move(s));
        return &list.back();
    };

    say(tr("Witaj, nowicjuszu. Pewnie nie wiesz jeszcze, co i jak. Wszystko ci wytłumaczę."));
    wait(PULPIT,
         tr("To, co zaraz zobaczysz, to pulpit klubu. Ten ekran pozwala zarządzać kluczowymi ustawieniami, "
            "podglądać ogólne statystyki itd."),
         with_resume(tr("Rozejrzyj się po pulpicie.")), "resume");
    say(
        tr("Myślisz, że to już wszystko? Nic bardziej mylnego. To dopiero jeden z pierwszych ekranów, przez "
           "jakie będziesz musiał przechodzić."));
    wait(
        MAGAZYN,
        tr("Widzisz to? To jest twoje centrum dowodzenia, jeśli chodzi o ceny i towary. Tutaj zarówno kupisz "
           "różne towary dla twojego klubu, jak i dostosujesz ceny towarów i usług dostępnych dla klientów."),
        with_resume(tr("Rozejrzyj się po magazynie.")), "resume");
    say(tr("To jest twoje centrum dowodzenia, jeśli chodzi o pracowników i statystyki. Tutaj między innymi "
           "zatrudnisz, zwolnisz oraz dostosujesz dniówki pracowników, jak i zobaczysz ich statystyki."),
        PERSONEL);
    wait(PERSONEL,
         paragraphs(
             tr("Mówiłem coś o statystykach? Oczywiście, że tak. Zajmijmy się nimi, bo są bardzo ważne."),
             tr("Zacznijmy od PP (punktów mocy, ang. power points). Ta statystyka jest podzielona na dwie "
                "grupy: PP dla sprzątających oraz PP dla ochrony. Dla sprzątających PP wpływa na "
                "szybkość sprzątania. Im większe PP, tym szybciej klub zostanie posprzątany. Jest jeszcze "
                "drugie PP, dla ochroniarzy. Podczas awantury im wyższe PP ochrony, tym szybciej zażegnają "
                "oni wszelkie awantury w klubie.")),
         with_resume(tr("Rozejrzyj się po personelu.")), "resume");
    say(tr("Teraz DP, czyli punkty wytrzymałości. Mają je prostytutki: {0} maksymalnych DP za każdą gwiazdkę "
           "umiejętności. Każdy klient zabiera od {1} do {2} DP. Gdy dziewczynie zostanie mniej niż {3}% DP, "
           "jest zmęczona i obsługuje gorzej, a ty tracisz reputację. Przy zerze jest wyczerpana i do rana "
           "nikogo nie obsłuży. Po nocy pracy odzyskuje połowę DP, a po wolnej nocy więcej. Pokój socjalny i "
           "gabinet odnowy to przyspieszają.",
           b.DP_PER_SKILL, b.DP_PER_CLIENT_MIN, b.DP_PER_CLIENT_MAX, rounded(b.DP_TIRED_PCT)),
        PERSONEL);
    say(paragraphs(
            tr("A te „g” przed PP i DP? To suma dla całej grupy. gPP ochrony to PP wszystkich "
               "ochroniarzy razem, gPP sprzątających tak samo, a gDP to DP wszystkich prostytutek razem. "
               "Strajkujący się nie liczą. gPP i gDP widzisz na Pulpicie i tutaj, w Personelu."),
            tr("Jak wszystkim dziewczynom skończą się DP, klientów obsługujesz ty. Masz całe {0} DP. "
               "Uwierz mi, nie chcesz do tego dopuścić.",
               b.OWNER_DP)),
        PERSONEL);
    say(tr("Mapa. Cholernie ważna część. Tutaj ustawisz domyślny sklep i dilera, a także nawiążesz kontakt z "
           "kibicami i umowę o protekcję. Uwaga: w takiej umowie co prawda kibice twojego klubu cię chronią, "
           "ale "
           "możesz mieć rozpierdol od innych. Nie mów, że nie ostrzegałem."),
        MAPA);
    say(tr("O kurwa, to jest ta instytucja, która robi najwięcej problemów, a zwłaszcza gdy wchodzisz w "
           "narkotyki. Dorwą się do klubu, to jak nie masz dupochronu, to w większości przypadków masz "
           "przejebane."),
        POLICJA);
    say(tr("A skoro o dupochronie mowa: to nie jest przenośnia. Zakładka Usługi, a w niej Dupochron, czyli "
           "ubezpieczenie. Płacisz z góry {0} NC za {1} nocy. W zamian oddaje ci część zniszczeń, strat po "
           "atakach i kar, a raz na jakiś czas ratuje klub przed bankructwem albo zamknięciem przez "
           "prokuraturę. Drogie jak cholera, ale tańsze niż zaczynanie od zera.",
           spaced(cover_cost), cover_nights),
        USLUGI);
    say(tr("Ulepszenia. Kupujesz raz, działają co noc: strona WWW i lepsze audio ściągają gości, "
           "klimatyzacja "
           "zmniejsza brud, pokoje VIP odciążają dziewczyny, skrytka chowa towar przed policją. Niektóre "
           "ulepszenia mają poziomy. Enter na kupionym podnosi poziom i dokłada SP, a im więcej SP, tym "
           "mocniej "
           "działa."),
        ULEPSZENIA);
    say(tr("Lokal (Ctrl+L). Metraż decyduje, ilu gości wejdzie i ilu barmanów i prostytutek ma gdzie "
           "pracować. "
           "Dzielisz go na strefy: parkiet, bar, pokoje na zapleczu, toalety i VIP. Do tego wystrój: daje "
           "premie, ale goście i awantury go niszczą. Obskurna nora traci reputację, więc co jakiś czas zrób "
           "remont."),
        LOKAL);
    say(tr("Atak. Tutaj kupujesz narzędzia do brudnej roboty na konkurencji, na przykład botnet. Samo "
           "atakowanie "
           "pokażę ci na koniec."),
        ATAK);
    // The reduction is a fraction and is scaled here, so 0.6 would be shown as 60%. The tiredness
    // limit in the DP text is already a percentage and is only rounded.
    say(tr("Obrona. Myślisz, że tylko ty jesteś cwany? Konkurencja też będzie chciała cię wydymać. "
           "Monitoring, "
           "zamki antywłamaniowe i ochrona DDoS obniżają szansę, że im się uda. Każdy ochroniarz dokłada {0} "
           "punktów obrony. Ale uwaga: obrona zmniejsza szansę ataku najwyżej o {1}%, więc w pełni "
           "bezpieczny "
           "nie będziesz nigdy.",
           b.DEFENSE_PER_GUARD, rounded(b.MAX_DEFENSE_REDUCTION * 100.0)),
        OBRONA);
    say(tr("Dziennik. Tu ląduje wszystko, co się dzieje: zakupy, zatrudnienia, wyniki nocy i inne "
           "komunikaty, "
           "najnowsze na górze. Wiadomości, na przykład o tym, że ktoś ci narobił syfu w klubie, masz pod "
           "F3."),
        DZIENNIK);
    say(tr("Dobra. Przeszliśmy przez zakładki. Koniec pierdolenia. Część praktyczna."));
    // step_done completes this task as soon as one product has a quantity above 0, so the text
    // does not mention the resume command. The focus is set through the returned pointer at once,
    // before another step can move it.
    wait(MAGAZYN, tr("No dalej. Wyposaż się."),
         tr("Kup towar: zaznacz go na liście, wpisz ilość i naciśnij „Kup zaznaczony towar”."), "stock")
        ->focus = "stock_list";
    // The spoken text is empty, so the dialog consists of the task alone. The task is complete
    // when no candidate is left and the team has at least one member.
    wait(PERSONEL, "",
         tr("Zatrudnij wszystkich kandydatów: prostytutkę, barmana i ochroniarza (umiejętności 5 na 5). "
            "Zaznacz "
            "kandydata na liście i naciśnij Enter."),
         "staff")
        ->focus = "cand_list";
    // Comes after the hiring step because it explains the figures in the team list, which needs
    // people in it.
    Step* power = wait(PERSONEL, "",
                       with_resume(tr("Na liście „Twój zespół” w kolumnie PP / DP są statystyki "
                                      "twoich ludzi.")),
                       "resume");
    power->focus = "staff_list";
    // Makes the window add the club's "power_notes" lines to the dialog, between the spoken text
    // and the task.
    power->power = true;
    // step_done does not recognise "night", so this step ends through the window's own night
    // handling. From here on `power` must not be used, since adding this step may have moved the
    // vector.
    Step* night =
        wait(PULPIT, "", tr("Otwórz klub na noc: naciśnij przycisk „Otwórz klub na noc” (F5)."), "night");
    night->focus = "main_control";
    // Held back until the player opens the club, when the window shows it ahead of its note on the
    // accelerated night.
    night->opened =
        tr("Nie ekscytuj się tak. To jest jedna jedyna noc otwarta w taki sposób. Normalnie noc "
           "zaczyna się o 22 czasu polskiego i kończy się o 6.");
    say(tr("Obiecałem atakowanie, to masz. Prędzej czy później zechcesz komuś dopierdolić. W prawdziwej grze "
           "wchodzisz na Mapę, wybierasz klub konkurencji i naciskasz Enter albo „Atakuj”. Wybierasz metodę: "
           "czarny PR, donos na policję, szczury, nasłana rozróba, włamanie do magazynu, podkupienie "
           "pracownika "
           "albo DDoS. Każda kosztuje i ma swoją szansę, a obrona celu tę szansę obniża. Niektóre ataki, jak "
           "DDoS, rozstrzyga SP: twój botnet kontra jego ochrona DDoS."),
        ATAK);
    say(tr("Udany atak: rywal dostaje po dupie i nie wie od kogo. Nieudany: tracisz reputację, a on poznaje "
           "twoją "
           "nazwę gracza. Na dobę masz {0}. Nowy klub jest chroniony przed atakami do {1}. dnia gry "
           "włącznie, "
           "więc ty też masz chwilę spokoju. Wykorzystaj ją.",
           attacks, b.NEWBIE_PROTECTION_DAYS),
        ATAK);
    // The last step has no page, so the window removes the highlight before showing it.
    say(finish);
    return list;
}

bool step_done(const Step& step, const Json& club) {
    // A snapshot that is not an object, such as one not loaded yet, completes nothing.
    if (!club.is_object()) return false;
    if (step.until == "stock") {
        // The conditional produces a temporary Json, a copy of the inventory or a null value, and
        // binding it to the reference keeps it alive until the end of the block.
        const Json& stock = club.contains("inventory") ? club["inventory"] : Json();
        if (!stock.is_object()) return false;
        for (auto it = stock.begin(); it != stock.end(); ++it)
            if (it->is_number() && it->get<double>() > 0) return true;
        return false;
    }
    if (step.until == "staff") {
        // A missing or malformed list counts as empty.
        auto size_of = [&](const char* key) {
            return club.contains(key) && club[key].is_array() ? club[key].size() : 0;
        };
        // The second condition matters because a snapshot without either list would otherwise pass
        // as finished. With two of the three hired, one candidate remains and the task stays open.
        return size_of("candidates") == 0 && size_of("staff") > 0;
    }
    return false;
}

// ---- the engine ----

namespace {

EngineOptions tutorial_options() {
    EngineOptions options;
    options.seed = SEED;
    options.world = std::shared_ptr<World>();  // no map
    options.reentrant_lock = true;
    return options;
}

}  // namespace

TutorialEngine::TutorialEngine() : GameEngine(tutorial_options()) {}

// The club is made by the ordinary "new_game" request and then adjusted in place, so it starts
// with whatever that request sets up. A failure at either stage is thrown as GameError, which the
// window catches in start().
std::string TutorialEngine::new_club() {
    Json reply = handle(Json{{"action", "new_game"}, {"lang", current()}, {"name", CLUB_NAME}});
    // Points into `reply`, so `reply` must stay unchanged while `club` is in use.
    const Json* club = reply.contains("club") && reply["club"].is_object() ? &reply["club"] : nullptr;
    if (!club || !club->contains("player_id") || !(*club)["player_id"].is_string())
        throw GameError(reply.value("error", std::string("new_game")));
    std::string id = (*club)["player_id"].get<std::string>();

    // Taken once the request is over, and held to the end because the club is changed directly
    // from here on, outside any request.
    std::lock_guard<EngineMutex> guard(lock());
    Club* found = clubs().find(id);
    if (!found) throw GameError("new_game");
    auto cfg = config::current();
    const Balance& b = cfg->balance;
    found->heat = 0.0;
    // Drops the candidates the request may have created, so that only the fixed ones are on offer.
    found->candidates.clear();
    for (const Candidate& c : CANDIDATES) {
        StaffMember m;
        // Uses up the club's own counter, so people added later from it get different ids.
        m.id = found->next_staff_id++;
        m.role = c.role;
        m.name = c.name;
        m.skill = SKILL;
        double base = 0.0;
        if (cfg->staff_roles.contains(c.role) && cfg->staff_roles[c.role].is_object())
            base = cfg->staff_roles[c.role].value("wage", 0.0);
        // With skill 5 the factor is 0.7 + 0.75 = 1.45, and the cast drops the fraction: a base of
        // 150 gives 217. A role missing from the content has base 0 and therefore wage 0.
        m.wage = static_cast<int64_t>(base * (0.7 + 0.15 * static_cast<double>(SKILL)));
        m.morale = b.MORALE_START;
        // Which statistic a person gets depends on the role lists of the rules. A role in neither
        // list keeps the defaults of StaffMember.
        if (has_role(m.role, PP_ROLES)) m.pp = b.PP_PER_SKILL * SKILL;
        if (has_role(m.role, DP_ROLES)) {
            m.max_dp = b.DP_PER_SKILL * SKILL;
            // Starts fully rested, with the current value equal to the maximum.
            m.dp = static_cast<double>(m.max_dp);
        }
        found->candidates.push_back(std::move(m));
    }
    return id;
}

// Setting the step to 0 is what marks the night as running for night_tick and night_step.
void TutorialEngine::start_night() {
    step_ = 0;
    cycle_begin(night_label(0));
}

bool TutorialEngine::night_tick() {
    // Without a running night this returns false, the same as for a night still going on. A loop
    // that waits for true must therefore start a night first, as play_night does, or check
    // night_step.
    if (step_ < 0) return false;
    ++step_;
    // Each tick passes a sixteenth of the night, so the sixteen ticks add up to exactly one whole
    // night.
    cycle_tick(1.0 / NIGHT_STEPS, night_label(step_));
    if (step_ < NIGHT_STEPS) return false;
    // The sixteenth tick both advances and closes the night, at "06:00". The step goes back to -1
    // only after that, which lets a new night begin.
    cycle_end(night_label(NIGHT_STEPS));
    step_ = -1;
    return true;
}

void TutorialEngine::play_night() {
    start_night();
    while (!night_tick()) {
    }
}

Json TutorialEngine::cmd_open_night(const Json& request) {
    Club& club = _club(request, true);
    // Covers a night that the window's timer is playing as well, so a request cannot start a
    // second one on top of it.
    if (!club.night.is_null()) throw GameError(tr("Noc już trwa."));
    if (!club.game_over) play_night();
    Json reply = {{"report", club.last_report}};
    reply["club"] = _snapshot(club)["club"];
    return reply;
}

}  // namespace bw::desktop::tutorial
