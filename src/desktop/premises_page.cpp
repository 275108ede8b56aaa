// The "Lokal" page: floor area, the zones it is divided into, and the decor style with its renovation.
#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>

#include "base/i18n.h"
#include "content/config.h"
#include "desktop/main_frame.h"
#include "desktop/pages.h"
#include "desktop/premises_texts.h"
#include "desktop/texts.h"
#include "desktop/widgets.h"

namespace bw::desktop {

namespace {

// The two lists show only texts; what a row stands for is found by its index in zone_keys_ or
// style_keys_. Those vectors must therefore keep the same order and length as the rows. The
// handlers act on the frame's current snapshot, while refresh() is given one.
class PremisesPage : public Page {
  public:
    PremisesPage(MainFrame& frame, wxWindow* parent) : frame_(frame) {
        panel_ = page_panel(parent);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        std::string heading = tr("Lokal: metraż, podział na strefy i wystrój:");
        sizer->Add(label(panel_, heading, true));
        premises_ = readonly_text(panel_, 110);
        name_control(premises_, heading);
        sizer->Add(premises_, 0, wxEXPAND | wxTOP, 4);
        expand_ = new wxButton(panel_, wxID_ANY, wx(tr("&Dokup metraż")));
        sizer->Add(expand_, 0, wxTOP, 6);

        std::string zones = tr("Strefy lokalu (Enter: przejdź do pola metrażu):");
        sizer->Add(label(panel_, zones), 0, wxTOP, 8);
        zones_ = make_list(panel_, {{tr("Strefa"), 180}, {tr("Metraż"), 90, true}, {tr("Co daje"), 420}}, 3);
        name_control(zones_, zones);
        sizer->Add(zones_, 1, wxEXPAND | wxTOP, 4);
        std::string about = tr("Opis zaznaczonej strefy:");
        sizer->Add(label(panel_, about), 0, wxTOP, 6);
        zone_text_ = readonly_text(panel_, 60);
        name_control(zone_text_, about);
        sizer->Add(zone_text_, 0, wxEXPAND | wxTOP, 4);

        auto* row = new wxBoxSizer(wxHORIZONTAL);
        std::string area = tr("Nowy metraż zaznaczonej strefy (m²):");
        row->Add(label(panel_, area), 0, wxALIGN_CENTER_VERTICAL);
        area_ = number_field(panel_, area, 0, 1000000, 0);
        row->Add(area_, 0, wxLEFT | wxALIGN_CENTER_VERTICAL, 8);
        auto* rebuild = new wxButton(panel_, wxID_ANY, wx(tr("&Przebuduj zaznaczoną strefę")));
        row->Add(rebuild, 0, wxLEFT | wxALIGN_CENTER_VERTICAL, 8);
        cost_ = label(panel_, "");
        row->Add(cost_, 0, wxLEFT | wxALIGN_CENTER_VERTICAL, 8);
        sizer->Add(row, 0, wxTOP, 6);

        std::string styles = tr("Style wystroju (Enter: urządź klub w zaznaczonym stylu):");
        sizer->Add(label(panel_, styles), 0, wxTOP, 8);
        styles_ = make_list(
            panel_, {{tr("Styl"), 190}, {tr("Koszt"), 100, true}, {tr("Co daje"), 380}, {tr("Status"), 160}},
            3);
        name_control(styles_, styles);
        sizer->Add(styles_, 1, wxEXPAND | wxTOP, 4);
        auto* buttons = new wxBoxSizer(wxHORIZONTAL);
        auto* furnish = new wxButton(panel_, wxID_ANY, wx(tr("&Urządź klub w zaznaczonym stylu")));
        renovate_ = new wxButton(panel_, wxID_ANY, wx(tr("&Remont: odnów wystrój")));
        buttons->Add(furnish);
        buttons->Add(renovate_, 0, wxLEFT, 8);
        sizer->Add(buttons, 0, wxTOP, 6);
        auto* margin = new wxBoxSizer(wxVERTICAL);
        margin->Add(sizer, 1, wxEXPAND | wxALL, 10);
        panel_->SetSizer(margin);

        expand_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { frame_.call("space", {{"do", "expand"}}); });
        // Moving through the zones updates the description, the area field and the cost together,
        // since describe_zone() ends in update_cost().
        zones_->Bind(wxEVT_DATAVIEW_SELECTION_CHANGED, [this](wxDataViewEvent&) { describe_zone(); });
        // Activating a zone changes nothing by itself: it only moves the focus to the area field,
        // and the rebuild request waits for its own button.
        zones_->Bind(wxEVT_DATAVIEW_ITEM_ACTIVATED, [this](wxDataViewEvent&) { area_->SetFocus(); });
        // Arrows and typing arrive as different events, and the cost must follow both.
        area_->Bind(wxEVT_SPINCTRL, [this](wxSpinEvent&) { update_cost(); });
        area_->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { update_cost(); });
        rebuild->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_rebuild(); });
        // Enter on a row acts after the list's own handling (see the market page).
        styles_->Bind(wxEVT_DATAVIEW_ITEM_ACTIVATED,
                      [this](wxDataViewEvent&) { panel_->CallAfter([this] { on_style(); }); });
        furnish->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_style(); });
        renovate_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
            frame_.call("style", {{"do", "renovate"}});
        });
    }

    wxWindow* window() override { return panel_; }

    // Brings every control in line with the snapshot and reports how many texts were really
    // rewritten. Enabling and disabling buttons is not counted.
    void refresh(const Json& club) override {
        bool over = flag_of(club, "game_over");
        int writes = update_text(premises_, premises_text(club));
        expand_->Enable(flag_of(part_of(club, "space"), "can_expand") && !over);
        // The keys are replaced before the rows, so a selection event raised while a list is being
        // filled already looks up its row in the new keys.
        zone_keys_ = zone_keys(club);
        style_keys_ = style_keys();
        writes += fill_list(zones_, zone_rows(club));
        writes += fill_list(styles_, style_rows(club));
        wxString renovation = wx(renovation_label(club));
        // Compared first, so an unchanged label costs no write and no new layout. When the price
        // appears or disappears the button's width changes, which is why the panel is laid out
        // again.
        if (renovate_->GetLabel() != renovation) {
            renovate_->SetLabel(renovation);
            panel_->Layout();
            ++writes;
        }
        // A cost of 0 means there is nothing to renovate, so the button is active only with a
        // nonzero cost and a game still running.
        renovate_->Enable(num_of(part_of(club, "space"), "renovation_cost") != 0 && !over);
        // Comes after both lists are filled, because it describes whichever zone is selected in
        // the new rows.
        writes += describe_zone();
        frame_.add_refresh_writes(writes);
    }

  private:
    // Returns an empty string when no row is selected or the row has no key: with 3 keys, rows 0
    // to 2 give a zone, while -1 and 3 give "". Callers treat the empty string as no selection.
    std::string selected_zone() const {
        int row = selected_row(zones_);
        return row >= 0 && row < static_cast<int>(zone_keys_.size()) ? zone_keys_[static_cast<size_t>(row)]
                                                                     : "";
    }

    // A newly selected zone (by the player, or the first row a list selects by itself) also puts its
    // area into the area field; a refresh of the same zone leaves what was typed.
    int describe_zone() {
        std::string zone = selected_zone();
        // Without a zone the description and the typed area stay as they are; only the cost label
        // is recomputed, and it becomes empty.
        if (zone.empty()) return update_cost();
        int writes = update_text(zone_text_, zone_description(frame_.club(), zone));
        // Example: a 40 m² zone is selected and the player types 55. The next refresh finds the
        // same zone in area_zone_ and keeps 55; choosing another zone replaces it with that zone's
        // own area.
        if (zone != area_zone_) {
            area_zone_ = zone;
            area_->SetValue(static_cast<int>(zone_m2(frame_.club(), zone)));
        }
        // Called explicitly because the cost depends on the zone as well as the number: moving
        // between two zones of 40 m² leaves the field at 40, yet the label must be worked out for
        // the new zone.
        return writes + update_cost();
    }

    // Returns 1 if the label changed and 0 if not, so that describe_zone() and refresh() can sum
    // the writes. The event handlers ignore the result.
    int update_cost() {
        std::string text = rebuild_cost_text(frame_.club(), selected_zone(), area_->GetValue());
        if (utf8(cost_->GetLabel()) == text) return 0;
        cost_->SetLabel(wx(text));
        panel_->Layout();
        return 1;
    }

    // Sends the zone's key and the whole new area, not the difference from the old one. The cost
    // label is only information: its text does not hold back the request.
    void on_rebuild() {
        std::optional<int> row = frame_.selected(zones_, N_("strefę"));
        // Leaves quietly when there is no selection or the row lies past the keys, so the index
        // below stays in range.
        if (!row || *row >= static_cast<int>(zone_keys_.size())) return;
        frame_.call("space", {{"do", "zone"},
                              {"zone", zone_keys_[static_cast<size_t>(*row)]},
                              {"m2", int64_t{area_->GetValue()}}});
    }

    void on_style() {
        std::optional<int> row = frame_.selected(styles_, N_("styl wystroju"));
        if (!row || *row >= static_cast<int>(style_keys_.size())) return;
        const std::string& key = style_keys_[static_cast<size_t>(*row)];
        // The style already in place never reaches the question or the request; the player is
        // pointed to renovation, which is a separate "renovate" action.
        if (text_of(frame_.club(), "style") == key) {
            frame_.notify(
                tr("Klub już jest urządzony w tym stylu. Zużyty wystrój odnowisz przyciskiem Remont."));
            return;
        }
        if (ask_yes(&frame_, style_question(frame_.club(), key), tr("Wystrój")))
            frame_.call("style", {{"do", "set"}, {"style", key}});
    }

    MainFrame& frame_;
    wxPanel* panel_;
    wxTextCtrl* premises_;
    wxButton* expand_;
    wxDataViewListCtrl* zones_;
    wxTextCtrl* zone_text_;
    wxSpinCtrl* area_;
    wxStaticText* cost_;
    wxDataViewListCtrl* styles_;
    wxButton* renovate_;
    // Entry i is the key of row i in zones_; refresh() replaces both together.
    std::vector<std::string> zone_keys_;
    std::string area_zone_;  // the zone whose area the area field was last given
    // Entry i is the key of row i in styles_, under the same rule as zone_keys_.
    std::vector<std::string> style_keys_;
};

}  // namespace

std::unique_ptr<Page> make_premises_page(MainFrame& frame, wxWindow* parent) {
    return std::make_unique<PremisesPage>(frame, parent);
}

}  // namespace bw::desktop
