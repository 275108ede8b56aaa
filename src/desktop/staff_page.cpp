// The "Personel" page: the team, strikes, raises, firing and hiring.
#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>

#include "base/i18n.h"
#include "content/config.h"
#include "content/rules.h"
#include "desktop/club_texts.h"
#include "desktop/pages.h"
#include "desktop/texts.h"
#include "desktop/widgets.h"

namespace bw::desktop {

namespace {

// Both lists share the first five columns. The caller supplies the last one, and the test result
// column is added for the team alone.
std::vector<Column> member_columns(const std::string& last, int last_width, bool hiv) {
    std::vector<Column> columns{{tr("Stanowisko"), 120},    {tr("Imię"), 190},
                                {tr("Umiejętności"), 100},  {tr("PP / DP"), 150},
                                {tr("Dniówka"), 100, true}, {last, last_width}};
    if (hiv) columns.push_back({tr("Badanie HIV"), 150});
    return columns;
}

// Shows the team and the candidates and sends the player's decisions through the frame. refresh
// copies the club's state into the controls and remembers the id behind each row; the button
// handlers turn a selected row back into a member through those ids. The controls are children of
// panel_, so wxWidgets destroys them and the pointers here own nothing.
class StaffPage : public Page {
  public:
    StaffPage(MainFrame& frame, wxWindow* parent) : frame_(frame) {
        panel_ = page_panel(parent);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        // The label carries the price of the test, so refresh writes it again in case the
        // configuration has changed.
        hiv_ = new wxButton(panel_, wxID_ANY, wx(hiv_label()));
        hiv_->SetToolTip(
            wx(tr("Badanie wszystkich zatrudnionych prostytutek. Bez niego o zakażeniu dowiesz się "
                  "dopiero ze skargi klienta. Zdrowa osoba może się zarazić w pracy, więc ujemny wynik "
                  "z czasem traci ważność.")));
        sizer->Add(hiv_);
        info_ = label(panel_, "");
        sizer->Add(info_, 0, wxTOP, 6);

        strike_box_ = new wxBoxSizer(wxVERTICAL);
        strike_label_ = label(panel_, tr("Strajk w klubie:"), true);
        strike_box_->Add(strike_label_, 0, wxTOP, 6);
        strike_ = readonly_text(panel_, 80);
        name_control(strike_, tr("Strajk w klubie:"));
        strike_box_->Add(strike_, 0, wxEXPAND | wxTOP, 4);
        auto* strike_row = new wxBoxSizer(wxHORIZONTAL);
        accept_ = new wxButton(panel_, wxID_ANY, wx(tr("&Spełnij żądania strajkujących")));
        negotiate_ = new wxButton(panel_, wxID_ANY, wx(tr("&Negocjuj ze strajkującymi")));
        strike_row->Add(accept_);
        strike_row->Add(negotiate_, 0, wxLEFT, 10);
        strike_box_->Add(strike_row, 0, wxTOP, 4);
        sizer->Add(strike_box_, 0, wxEXPAND);
        // Hidden until refresh finds a strike; this has to agree with the initial false of
        // strike_shown_.
        sizer->Show(strike_box_, false);

        std::string staff_label = tr("Twój zespół:");
        sizer->Add(label(panel_, staff_label, true), 0, wxTOP, 8);
        staff_ = make_list(panel_, member_columns(tr("Zadowolenie"), 190, true));
        name_control(staff_, staff_label);
        frame_.set_named("staff_list", staff_);
        sizer->Add(staff_, 1, wxEXPAND | wxTOP, 4);
        auto* staff_row = new wxBoxSizer(wxHORIZONTAL);
        auto* fire = new wxButton(panel_, wxID_ANY, wx(tr("&Zwolnij zaznaczonego (Delete)")));
        raise_ = new wxButton(panel_, wxID_ANY, wx(raise_label()));
        raise_->SetToolTip(
            wx(tr("Wyższa dniówka na stałe i od razu większe zadowolenie. Zadowolenie spada po każdej "
                  "przepracowanej nocy, szybciej przy przeciążeniu i niskiej pensji. Poniżej progu "
                  "pracownik może zacząć strajk.")));
        staff_row->Add(fire);
        staff_row->Add(raise_, 0, wxLEFT, 10);
        sizer->Add(staff_row, 0, wxTOP, 4);

        std::string candidates_label = tr("Kandydaci na dziś (zatrudnienie = zaliczka w wysokości dniówki):");
        sizer->Add(label(panel_, candidates_label, true), 0, wxTOP, 8);
        candidates_ = make_list(panel_, member_columns(tr("Opis"), 360, false));
        name_control(candidates_, candidates_label);
        frame_.set_named("cand_list", candidates_);
        sizer->Add(candidates_, 1, wxEXPAND | wxTOP, 4);
        auto* hire = new wxButton(panel_, wxID_ANY, wx(tr("Za&trudnij zaznaczonego (Enter)")));
        sizer->Add(hire, 0, wxTOP, 4);
        // The inner sizer is kept, not the margin around it, because refresh shows and hides
        // strike_box_ through the sizer that directly contains it.
        sizer_ = sizer;
        auto* margin = new wxBoxSizer(wxVERTICAL);
        margin->Add(sizer, 1, wxEXPAND | wxALL, 10);
        panel_->SetSizer(margin);

        hiv_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_hiv_test(); });
        accept_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_accept(); });
        negotiate_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_negotiate(); });
        fire->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_fire(); });
        raise_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_raise(); });
        hire->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_hire(); });
        // Activation covers both Enter and a double click on a row.
        candidates_->Bind(wxEVT_DATAVIEW_ITEM_ACTIVATED, [this](wxDataViewEvent&) { on_hire(); });
        // Delete fires on the staff list only; every other key keeps its meaning.
        panel_->Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
            // The panel sees the key before the focused control does. Returning without Skip
            // consumes Delete, while every other key is passed on.
            if (e.GetKeyCode() == WXK_DELETE && focus_in(staff_)) {
                on_fire();
                return;
            }
            e.Skip();
        });
    }

    wxWindow* window() override { return panel_; }

    // Writes only what differs from what is already shown and counts the changes. An unchanged
    // club thus causes no relabelling and no layout, and a focused control is not disturbed
    // without need.
    void refresh(const Json& club) override {
        const Balance& b = config::current()->balance;
        bool over = flag_of(club, "game_over");
        // Taken from the same `club` as the rows filled below, so that row n of a list belongs to
        // entry n of its ids.
        staff_ids_ = member_ids(part_of(club, "staff"));
        candidate_ids_ = member_ids(part_of(club, "candidates"));
        int writes = fill_list(staff_, staff_rows(club));
        writes += fill_list(candidates_, candidate_rows(club));
        writes += set(info_, staff_info_text(club));
        writes += set(hiv_, hiv_label());
        writes += set(raise_, raise_label());
        const Json& strike = part_of(club, "strike");
        // The strike controls are updated only while the club has a strike object; otherwise they
        // keep their old texts and are hidden.
        bool shown = strike.is_object();
        if (shown) {
            std::string text = strike_text(club, config::current()->staff_roles, b.STRIKE_NEGOTIATE_CHANCE);
            // Compared first because rewriting the text would disturb someone reading it with the
            // caret.
            if (utf8(strike_->GetValue()) != text) {
                set_text_keep_caret(strike_, text);
                ++writes;
            }
            writes += set(accept_, tr("&Spełnij żądania strajkujących (pensje +{0} dziennie)",
                                      zl(num_of(strike, "raise_cost"))));
            // After a failed attempt the button stays visible but disabled, with its label giving
            // the reason. Accepting the demands remains possible until the game is over.
            bool negotiated = flag_of(strike, "negotiated");
            // The chance is a fraction shown as a whole percentage: 0.4 would read 40%.
            writes += set(negotiate_, negotiated ? tr("Negocjacje się nie udały")
                                                 : tr("&Negocjuj ze strajkującymi (szansa {0:.0f}%)",
                                                      b.STRIKE_NEGOTIATE_CHANCE * 100));
            accept_->Enable(!over);
            negotiate_->Enable(!negotiated && !over);
        }
        // Runs only when the strike starts or ends, not on each refresh.
        if (shown != strike_shown_) {
            // Asked before hiding, because hiding a focused control can already move the focus
            // elsewhere.
            bool focus_inside = focus_in(strike_) || focus_in(accept_) || focus_in(negotiate_);
            sizer_->Show(strike_box_, shown);
            panel_->Layout();
            strike_shown_ = shown;
            // Without this a keyboard user whose control has just vanished would be left with no
            // useful focus.
            if (!shown && focus_inside) staff_->SetFocus();
        }
        // Labels that grew or shrank need the page laid out again.
        if (writes) panel_->Layout();
        // The frame gets the number of changed controls, list writes included; 0 means the page
        // already matched the club.
        frame_.add_refresh_writes(writes);
    }

  private:
    // Climbs from the focused window through its parents, since a composite control such as a data
    // view list may give the focus to an inner child. When no window of the program has the focus,
    // the answer is false.
    static bool focus_in(wxWindow* w) {
        for (wxWindow* f = wxWindow::FindFocus(); f; f = f->GetParent())
            if (f == w) return true;
        return false;
    }

    // Returns 1 for a change and 0 for none, so that refresh can add the results up.
    static int set(wxWindow* w, const std::string& text) {
        wxString value = wx(text);
        if (w->GetLabel() == value) return 0;
        w->SetLabel(value);
        return 1;
    }

    static std::string hiv_label() {
        return tr("Zbadaj &prostytutki na HIV ({0})",
                  zl(static_cast<double>(config::current()->balance.HIV_TEST_COST)));
    }

    // The g format drops needless zeros, so a raise of 10.0 reads +10%.
    static std::string raise_label() {
        return tr("D&aj podwyżkę zaznaczonemu (+{0:g}%)", config::current()->balance.RAISE_PCT);
    }

    // Finds the member by the id remembered for the row, not by position in the current club, so a
    // list that has changed since the last refresh cannot yield a different person. Returns null
    // for a bad row or a member who is gone. The pointer leads into the frame's club and must not
    // be kept once that club may be replaced.
    const Json* member(const std::vector<std::string>& ids, const char* key, int row) const {
        const Json& list = part_of(frame_.club(), key);
        if (!list.is_array() || row < 0 || row >= static_cast<int>(ids.size())) return nullptr;
        for (const Json& m : list) {
            const Json& id = part_of(m, "id");
            // Ids are remembered as strings; a numeric id 12 is compared as "12".
            if ((id.is_string() ? id.get<std::string>() : id.dump()) == ids[static_cast<size_t>(row)])
                return &m;
        }
        return nullptr;
    }

    // Copies the id in its original JSON type, so a number goes back in the request as a number,
    // not as the string used for comparison.
    static Json id_value(const Json& m) { return part_of(m, "id"); }

    // Anything but Yes, including closing the box, counts as a refusal. `default_no` puts the
    // initial focus on No, so a stray Enter does not confirm.
    bool ask(const std::string& text, const std::string& title, bool default_no) {
        long style = wxYES_NO | wxICON_QUESTION | (default_no ? wxNO_DEFAULT : 0);
        return message_box(wx(text), wx(title), style, &frame_) == wxYES;
    }

    // Hiring is sent at once without a question, unlike firing and raises.
    void on_hire() {
        std::optional<int> row = frame_.selected(candidates_, N_("kandydata"));
        if (!row) return;
        if (const Json* m = member(candidate_ids_, "candidates", *row))
            frame_.call("hire", {{"candidate_id", id_value(*m)}});
    }

    void on_fire() {
        std::optional<int> row = frame_.selected(staff_, N_("pracownika"));
        if (!row) return;
        const Json* m = member(staff_ids_, "staff", *row);
        if (!m) return;
        // Only for a striker does the question gain a sentence on what the firing costs in the
        // others' satisfaction.
        std::string striker =
            flag_of(*m, "on_strike")
                ? tr(" Ta osoba strajkuje: zwolnienie oburzy resztę personelu (zadowolenie -{0:g}).",
                     config::current()->balance.MORALE_FIRE_STRIKER)
                : "";
        // Copied before the question: a modal box keeps processing events, so the club may be
        // replaced meanwhile and `m` would no longer be valid.
        Json id = id_value(*m);
        // The severance shown is one daily wage. No is the default here because a firing cannot be
        // taken back from this page.
        if (ask(tr("Zwolnić: {0} ({1})? Odprawa: {2}.{3}", text_of(*m, "name"),
                   role_name(text_of(*m, "role")), zl(num_of(*m, "wage")), striker),
                tr("Zwolnienie"), true))
            frame_.call("fire", {{"staff_id", id}});
    }

    void on_raise() {
        std::optional<int> row = frame_.selected(staff_, N_("pracownika"));
        if (!row) return;
        const Json* m = member(staff_ids_, "staff", *row);
        if (!m) return;
        const Balance& b = config::current()->balance;
        // Copied before the dialog for the same reason as in on_fire.
        Json id = id_value(*m);
        if (ask(tr("Dać podwyżkę: {0}? Dniówka ({1}) wzrośnie na stałe o {2:g}%, a zadowolenie o {3:g}.",
                   text_of(*m, "name"), zl(num_of(*m, "wage")), b.RAISE_PCT, b.MORALE_RAISE),
                tr("Podwyżka"), false))
            frame_.call("raise_wage", {{"staff_id", id}});
    }

    void on_accept() {
        // Read afresh from the frame, as the strike may have ended since the button was drawn. The
        // question's text is built before the box opens, so `strike` is not used after it.
        const Json& strike = part_of(frame_.club(), "strike");
        if (!strike.is_object()) return;
        if (!ask(tr("Spełnić żądania strajkujących? Dostaną podwyżkę o {0:g}%, a pensje wzrosną o {1} "
                    "dziennie.",
                    num_of(strike, "demand_pct"), zl(num_of(strike, "raise_cost"))),
                 tr("Strajk"), false))
            return;
        // The strike controls may disappear once the demands are met, so the focus goes to the
        // team list.
        if (frame_.call("strike_accept")) staff_->SetFocus();
    }

    // Asks for no confirmation. The focus leaves the button in either outcome: to the team list
    // after success, or to the remaining option after a failure, since refresh disables a
    // negotiation already tried.
    void on_negotiate() {
        std::optional<Json> reply = frame_.call("strike_negotiate");
        if (!reply) return;
        if (flag_of(*reply, "success")) {
            staff_->SetFocus();
        } else if (accept_->IsShown()) {
            accept_->SetFocus();
        }
    }

    void on_hiv_test() {
        std::optional<Json> reply = frame_.call("test_escorts", Json::object(), false);
        if (!reply) return;
        std::string text = text_of(*reply, "message");
        // Puts each result on its own line: "A: x; B: y" becomes two lines. Two characters are
        // replaced by one, so at + 1 is the first character after the new line break.
        for (size_t at = text.find("; "); at != std::string::npos; at = text.find("; ", at + 1))
            text.replace(at, 2, "\n");
        ReportDialog dialog(&frame_, tr("Wyniki badań na HIV"), text);
        dialog.ShowModal();
    }

    MainFrame& frame_;
    wxPanel* panel_;
    wxBoxSizer* sizer_;
    wxButton* hiv_;
    wxStaticText* info_;
    wxBoxSizer* strike_box_;
    wxStaticText* strike_label_;
    wxTextCtrl* strike_;
    wxButton* accept_;
    wxButton* negotiate_;
    wxDataViewListCtrl* staff_;
    wxButton* raise_;
    wxDataViewListCtrl* candidates_;
    // In row order, as of the last refresh; member() relies on that.
    std::vector<std::string> staff_ids_;
    std::vector<std::string> candidate_ids_;
    // What the sizer currently shows, kept so that refresh can notice the change.
    bool strike_shown_ = false;
};

}  // namespace

std::unique_ptr<Page> make_staff_page(MainFrame& frame, wxWindow* parent) {
    return std::make_unique<StaffPage>(frame, parent);
}

}  // namespace bw::desktop
