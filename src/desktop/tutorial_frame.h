// TutorialFrame: the tutorial's window, a game window over a tutorial engine in the same process. It
// walks the player through the pages in dialogs, shows the current task in a bar under the header,
// puts the focus on the control a task needs and waits for the task (stock bought, all candidates
// hired, a night survived, or "Wznów samouczek", Ctrl+Enter). The night is accelerated: every few
// seconds half an hour passes and a line joins the night log on the Pulpit.
#pragma once

#include <wx/button.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/main_frame.h"
#include "desktop/tutorial.h"

namespace bw::desktop {

class TutorialFrame : public MainFrame {
  public:
    // `main` comes back when this window closes; `then` runs after it (or nothing).
    TutorialFrame(MainFrame* main, std::function<void()> then);
    ~TutorialFrame() override;

    // Creates the tutorial club, fills the pages and shows the first step (posted after Show).
    void start();

    std::optional<Json> call(const std::string& action, const Json& params = Json::object(),
                             bool notify = true) override;
    void on_open_night() override;
    bool new_game(bool first = false) override;
    std::optional<std::string> map_disabled() const override;

  protected:
    void on_new_game() override;
    void on_tutorial() override;
    void on_close(wxCloseEvent& event) override;

  private:
    TutorialFrame(MainFrame* main, std::function<void()> then,
                  std::shared_ptr<tutorial::TutorialEngine> engine);
    void build_bar();
    void build_tutorial_menu();
    void next_step();
    void post_next_step();
    void set_task(const std::string& task);
    void highlight(std::optional<int> page);
    void say(const std::string& text);
    void focus_control(const std::string& name);
    void resume();
    void skip();
    void finish(bool done);
    void night_step();
    void end_night(bool fast);
    void update_night_log();

    class NightTimer : public wxTimer {
      public:
        explicit NightTimer(TutorialFrame& frame) : frame_(frame) {}
        void Notify() override { frame_.night_step(); }

      private:
        TutorialFrame& frame_;
    };

    std::shared_ptr<tutorial::TutorialEngine> engine_;
    wxWeakRef<MainFrame> main_;
    std::function<void()> then_;
    std::vector<tutorial::Step> steps_;
    int index_ = -1;
    std::optional<int> waiting_;
    std::optional<int> reminded_;
    bool ended_ = false;
    bool done_ = false;
    bool closed_ = false;
    // The highlighted page: its notebook position and normal title.
    std::optional<std::pair<int, wxString>> highlighted_;
    size_t shown_lines_ = 0;
    NightTimer night_timer_;
    wxStaticText* task_ = nullptr;
    wxPanel* bar_ = nullptr;
    wxButton* resume_ = nullptr;
    wxButton* skip_ = nullptr;
};

}  // namespace bw::desktop
