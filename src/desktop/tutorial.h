// The tutorial's game and its script: `TutorialEngine` plays the club "Newbie" in memory (a fixed
// seed, no map, no saving, three fixed candidates, an accelerated night played through the night
// hooks), and `steps` is the walk through the main window's pages that the tutorial window runs.
// Nothing here touches a window, so it is tested without a display.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "engine/game_engine.h"

namespace bw::desktop::tutorial {

inline constexpr const char* CLUB_NAME = "Newbie";
inline constexpr const char* SEED = "2026";
inline constexpr int NIGHT_START = 22;
inline constexpr int NIGHT_HOURS = 8;
inline constexpr int NIGHT_STEPS = 16;
inline constexpr int LOG_SECONDS = 5;
inline constexpr int64_t SKILL = 5;

struct Candidate {
    const char* role;
    const char* name;
};
// The three candidates, in this order.
inline constexpr Candidate CANDIDATES[] = {
    {"prostytutka", "Roksana \"Wisienka\""},
    {"barman", "Zbyszek \"Szklanka\""},
    {"ochrona", "Mariusz \"Szafa\""},
};

// The main window's pages, by their index in the page registry.
enum PageIndex {
    PULPIT = 0,
    MAGAZYN = 1,
    PERSONEL = 2,
    ULEPSZENIA = 3,
    ATAK = 4,
    OBRONA = 5,
    POLICJA = 6,
    MAPA = 7,
    DZIENNIK = 8,
    USLUGI = 9,
    LOKAL = 10,
};

// The controls a step can put the focus on, by the names the main window knows them under.
inline constexpr const char* FOCUS_NAMES[] = {"stock_list", "cand_list", "staff_list", "main_control"};

// One step of the walk; every field is optional (empty, none or false).
struct Step {
    std::string say;         // the dialog's text
    std::optional<int> tab;  // the page to highlight and show
    std::string focus;       // the control that gets the focus
    std::string task;        // shown in the bar and added to the dialog
    std::string until;       // "resume", "stock", "staff" or "night"
    std::string opened;      // the dialog text when the club opens in a "night" step
    bool power = false;      // the dialog also shows the staff statistics lines
};

// The steps in the current language, with the content and balance in force; `finish` is the text
// of the last dialog (see `finish_text`).
std::vector<Step> steps(const std::string& finish);
// The last dialog's text: the first login goes on to found a club, a tutorial from the Help menu
// goes back to the game.
std::string finish_text(bool continuation);
// Whether a "stock" or "staff" task is done in the club snapshot; the window reports the others.
bool step_done(const Step& step, const Json& club);
// The clock of a night step: 0 is "22:00", 1 "22:30", 16 "06:00".
std::string night_label(int step);

// The tutorial's game: a rules engine with the seed SEED, no map, no saving and a re-entrant lock.
class TutorialEngine : public GameEngine {
  public:
    TutorialEngine();

    // Creates the tutorial club (police interest 0, the three CANDIDATES) and returns its player id.
    std::string new_club();
    // Begins an accelerated night at step 0.
    void start_night();
    // One step of the running night; true when the night has just ended (its report exists).
    bool night_tick();
    // A whole night at once.
    void play_night();
    // The running night's step, or -1 when no night runs.
    int night_step() const { return step_; }

  protected:
    // Plays a whole night at once (from inside the request, hence the re-entrant lock) and replies
    // with the club's last report and snapshot, also for a club whose game is over.
    Json cmd_open_night(const Json& request) override;

  private:
    int step_ = -1;
};

}  // namespace bw::desktop::tutorial
