// The page registry and the two simplest pages: Pulpit (opening the club, the business switches, the
// summary and, online, the live night log) and Dziennik (the message log).
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/listbox.h>
#include <wx/sizer.h>

#include "base/i18n.h"
#include "desktop/club_texts.h"
#include "desktop/main_frame.h"
#include "desktop/pages.h"
#include "desktop/texts.h"
#include "desktop/tutorial.h"
#include "desktop/widgets.h"

namespace bw::desktop {

namespace {

// The controls depend on the mode: online there is a switch for opening, a clock and a live log,
// offline a button that opens the night. Pointers to the online controls stay null offline, so
// refresh() tests them. The handlers capture this, so the page must live as long as its controls
// can send events.
class PulpitPage : public Page {
  public:
    PulpitPage(MainFrame& frame, wxWindow* parent) : frame_(frame) {
        panel_ = page_panel(parent);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        if (frame.online()) {
            open_ = new wxCheckBox(panel_, wxID_ANY, wx(tr("&Otwieraj klub na noc")));
            open_->SetFont(open_->GetFont().Scaled(1.2f).Bold());
            sizer->Add(open_, 0, wxBOTTOM, 4);
            clock_ = label(panel_, "");
            sizer->Add(clock_, 0, wxBOTTOM, 8);
            // The frame gets the main control in both modes, a check box here and a button
            // offline, so it can treat it only as a general window.
            frame.set_main_control(open_);
            frame.set_clock_label(clock_);
            open_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) {
                toggle(open_, "set_open", {{"open", open_->GetValue()}});
            });
        } else {
            auto* night = new wxButton(panel_, wxID_ANY, wx(tr("Otwórz klub na noc (F5)")));
            night->SetFont(night->GetFont().Scaled(1.3f).Bold());
            sizer->Add(night, 0, wxBOTTOM, 8);
            frame.set_main_control(night);
            night->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { frame_.on_open_night(); });
        }
        drugs_ = new wxCheckBox(panel_, wxID_ANY, wx(tr("Sprzedawaj &narkotyki")));
        drugs_->SetToolTip(
            wx(tr("Wyłączone: goście nie kupią narkotyków, a policja przestaje się nimi interesować. "
                  "Towar w magazynie nadal może znaleźć przy nalocie.")));
        escort_ = new wxCheckBox(panel_, wxID_ANY, wx(tr("Oferuj usługi &towarzyskie")));
        escort_->SetToolTip(wx(
            tr("Wyłączone: prostytutki nie pracują i nie dostają pensji, a usługi nie ściągają policji.")));
        sizer->Add(drugs_, 0, wxBOTTOM, 4);
        sizer->Add(escort_, 0, wxBOTTOM, 8);
        drugs_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) {
            // Both business switches use the same action and differ in the option's name: clearing
            // this one sends option "drugs" with on = false.
            toggle(drugs_, "set_option", {{"option", "drugs"}, {"on", drugs_->GetValue()}});
        });
        escort_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) {
            toggle(escort_, "set_option", {{"option", "escort"}, {"on", escort_->GetValue()}});
        });
        sizer->Add(label(panel_, tr("Podsumowanie:"), true));
        summary_ = readonly_text(panel_);
        summary_->SetFont(summary_->GetFont().Scaled(1.1f));
        // The same words as the visible label above; change the two together.
        name_control(summary_, tr("Podsumowanie:"));
        // The summary takes two shares of the spare height against one for each log below it.
        sizer->Add(summary_, 2, wxEXPAND | wxTOP, 4);
        if (frame.online()) {
            sizer->Add(label(panel_, tr("Log nocy (na żywo, co 5 minut):"), true), 0, wxTOP, 8);
            night_log_ = readonly_text(panel_, 180);
            name_control(night_log_, tr("Log nocy (na żywo, co 5 minut):"));
            sizer->Add(night_log_, 1, wxEXPAND | wxTOP, 4);
        }
        // Tested apart from the online mode, as a separate condition. The page keeps no pointer to
        // this list: it is handed to the frame, and refresh() does not touch it.
        if (frame.tutorial()) {
            // The tutorial's accelerated night: one line per step, the newest selected, so a screen
            // reader reads each new entry while the list has the focus.
            std::string log_label = tr("Log nocy (pół godziny co {0} s):", tutorial::LOG_SECONDS);
            sizer->Add(label(panel_, log_label, true), 0, wxTOP, 8);
            auto* night_list = new wxListBox(panel_, wxID_ANY);
            name_control(night_list, log_label);
            sizer->Add(night_list, 1, wxEXPAND | wxTOP, 4);
            frame.set_night_list(night_list);
        }
        // The outer sizer exists for the 10 pixel margin, since a border belongs to an item inside
        // a sizer and not to the sizer itself.
        auto* margin = new wxBoxSizer(wxVERTICAL);
        margin->Add(sizer, 1, wxEXPAND | wxALL, 10);
        panel_->SetSizer(margin);
    }

    wxWindow* window() override { return panel_; }

    void refresh(const Json& club) override {
        bool over = flag_of(club, "game_over");
        // Setting a check box from code sends no wxEVT_CHECKBOX, so showing the club's state does
        // not send it back as a request.
        drugs_->SetValue(flag_of(club, "sell_drugs", true));
        escort_->SetValue(flag_of(club, "offer_escort", true));
        // Once the game is over the two business switches are locked but still show their state.
        drugs_->Enable(!over);
        escort_->Enable(!over);
        // The results of update_text() are added up and reported to the frame at the end; the
        // clock label is not part of that sum.
        int writes = update_text(summary_, summary_text(club));
        if (open_) open_->SetValue(flag_of(club, "open_tonight", true));
        if (night_log_) writes += update_text(night_log_, night_log_text(club));
        if (clock_) {
            wxString clock = wx(frame_.clock_text());
            // The label is left alone when the text is the same, which saves a needless repaint.
            if (clock_->GetLabel() != clock) clock_->SetLabel(clock);
        }
        frame_.add_refresh_writes(writes);
    }

  private:
    // A switch sends its new state; a refused request puts it back.
    void toggle(wxCheckBox* box, const std::string& action, const Json& params) {
        // The box has already changed when its event arrives, so its value is the wanted state. If
        // ticking it is refused, true was sent and the box goes back to false; that correction
        // raises no event and so no second request.
        bool now = box->GetValue();
        if (!frame_.call(action, params)) box->SetValue(!now);
    }

    MainFrame& frame_;
    wxPanel* panel_;
    wxCheckBox* open_ = nullptr;
    wxStaticText* clock_ = nullptr;
    wxCheckBox* drugs_;
    wxCheckBox* escort_;
    wxTextCtrl* summary_;
    wxTextCtrl* night_log_ = nullptr;
};

// Builds the list and hands it to the frame. refresh() is empty because the page takes nothing
// from the club's state.
class DziennikPage : public Page {
  public:
    DziennikPage(MainFrame& frame, wxWindow* parent) {
        panel_ = page_panel(parent);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(label(panel_, tr("Komunikaty (najnowsze na górze):"), true));
        auto* log = new wxListBox(panel_, wxID_ANY);
        name_control(log, tr("Komunikaty (najnowsze na górze):"));
        sizer->Add(log, 1, wxEXPAND | wxTOP, 4);
        auto* margin = new wxBoxSizer(wxVERTICAL);
        margin->Add(sizer, 1, wxEXPAND | wxALL, 10);
        panel_->SetSizer(margin);
        frame.set_message_log(log);
    }
    wxWindow* window() override { return panel_; }
    void refresh(const Json&) override {}

  private:
    wxPanel* panel_;
};

}  // namespace

// The table is built on the first call and lives until the program ends, so references to it stay
// valid. N_ only marks a text for translation: the entries hold the source words and must be
// translated when shown. Some fields are null, such as the shortcut of row 9 and the second title
// of most rows, so readers must allow for that. Rows 3 to 5 share one factory and differ in the
// key they pass. The leading number equals the row's position; keep the two in step when adding a
// page.
const std::vector<PageEntry>& page_registry() {
    // clang-format off
    static const std::vector<PageEntry> PAGES = {
        {0, N_("Pulpit"), nullptr, "Ctrl+1", false, [](MainFrame& f, wxWindow* p) { return std::unique_ptr<Page>(new PulpitPage(f, p)); }},
        {1, N_("Magazyn i ceny"), nullptr, "Ctrl+2", false, make_stock_page},
        {2, N_("Personel"), nullptr, "Ctrl+3", false, make_staff_page},
        {3, N_("Ulepszenia"), nullptr, "Ctrl+4", false, [](MainFrame& f, wxWindow* p) { return make_upgrades_page(f, p, "lokal"); }},
        {4, N_("Atak"), nullptr, "Ctrl+5", false, [](MainFrame& f, wxWindow* p) { return make_upgrades_page(f, p, "atak"); }},
        {5, N_("Obrona"), nullptr, "Ctrl+6", false, [](MainFrame& f, wxWindow* p) { return make_upgrades_page(f, p, "obrona"); }},
        {6, N_("Policja"), nullptr, "Ctrl+7", false, make_police_page},
        {7, N_("Mapa"), nullptr, "Ctrl+8", false, make_map_page},
        {8, N_("Dziennik"), nullptr, "Ctrl+9", false, [](MainFrame& f, wxWindow* p) { return std::unique_ptr<Page>(new DziennikPage(f, p)); }},
        {9, N_("Usługi"), nullptr, nullptr, false, make_services_page},
        {10, N_("Lokal"), N_("Lokal: metraż, strefy i wystrój"), "Ctrl+L", false, make_premises_page},
        {11, N_("Rynek graczy"), nullptr, "Ctrl+K", true, make_market_page},
        {12, N_("Ranking"), nullptr, "Ctrl+G", true, make_ranking_page},
    };
    // clang-format on
    return PAGES;
}

}  // namespace bw::desktop
