// The upgrade pages "Ulepszenia", "Atak" and "Obrona": one builder, one group of upgrades each, bought
// and raised level by level from one list.
#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>

#include "base/i18n.h"
#include "content/config.h"
#include "desktop/club_texts.h"
#include "desktop/main_frame.h"
#include "desktop/pages.h"
#include "desktop/texts.h"
#include "desktop/widgets.h"

namespace bw::desktop {

namespace {

// One page for one group of upgrades: a list, a buy button and, for "obrona", a line of defence
// text. refresh() fills the list and keeps the matching keys in keys_; act() turns the selected
// row back into a key and buys the upgrade or raises its level through the frame.
class UpgradesPage : public Page {
  public:
    UpgradesPage(MainFrame& frame, wxWindow* parent, std::string group, const char* heading)
        : frame_(frame), group_(std::move(group)) {
        panel_ = page_panel(parent);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(label(panel_, tr(heading), true));
        // Only this group creates the label. Elsewhere defence_ stays null, and refresh() uses
        // that as its test.
        if (group_ == "obrona") {
            defence_ = label(panel_, "");
            sizer->Add(defence_, 0, wxTOP, 6);
        }
        list_ = make_list(
            panel_,
            {{tr("Ulepszenie"), 200}, {tr("Koszt"), 100, true}, {tr("Efekt"), 380}, {tr("Status"), 200}});
        name_control(list_, tr(heading));
        sizer->Add(list_, 1, wxEXPAND | wxTOP, 4);
        auto* buy = new wxButton(panel_, wxID_ANY, wx(tr("&Kup albo podnieś poziom zaznaczonego (Enter)")));
        sizer->Add(buy, 0, wxTOP, 6);
        auto* margin = new wxBoxSizer(wxVERTICAL);
        margin->Add(sizer, 1, wxEXPAND | wxALL, 10);
        panel_->SetSizer(margin);
        // Activating a row and pressing the button share act(). Both handlers capture `this`, so
        // the page has to live as long as its controls can send events.
        list_->Bind(wxEVT_DATAVIEW_ITEM_ACTIVATED, [this](wxDataViewEvent&) { act(); });
        buy->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { act(); });
    }

    wxWindow* window() override { return panel_; }

    void refresh(const Json& club) override {
        // keys_ runs parallel to the list: row N must belong to keys_[N]. Keys and rows therefore
        // come from the same group and are renewed together.
        keys_ = upgrade_keys(group_);
        int writes = fill_list(list_, upgrade_rows(club, group_));
        if (defence_) {
            std::string text = defence_text(club);
            // The label is set only when its text changed, and the layout is then redone for the
            // new width. Each change counts as one write in the total given to the frame.
            if (utf8(defence_->GetLabel()) != text) {
                defence_->SetLabel(wx(text));
                panel_->Layout();
                ++writes;
            }
        }
        frame_.add_refresh_writes(writes);
    }

  private:
    // The owned status picks the path: null means not owned, so it is bought at once without a
    // question; owned without levels, or with no next level, gives only a notice; otherwise the
    // player confirms the next level first.
    void act() {
        std::optional<int> row = frame_.selected(list_, N_("ulepszenie"));
        // The row is checked against keys_ because it indexes that vector directly; no selection
        // or a row past the end does nothing.
        if (!row || *row >= static_cast<int>(keys_.size())) return;
        const std::string& key = keys_[static_cast<size_t>(*row)];
        std::string name = word(text_of(config::current()->upgrades[key], "name", key));
        Json status = owned_status(frame_.club(), key);
        if (status.is_null()) {
            frame_.call("buy_upgrade", {{"upgrade", key}});
            return;
        }
        if (!flag_of(status, "levels")) {
            frame_.notify(tr("{0}: już zainstalowane.", name), true);
            return;
        }
        // An owned upgrade with levels carries its next level as an object; anything else here
        // means the top level is reached.
        const Json& next = part_of(status, "next");
        if (!next.is_object()) {
            frame_.notify(tr("{0}: to już najwyższy poziom.", name), true);
            return;
        }
        // The g format drops trailing zeros, so 2.0 SP shows as +2 and 2.5 as +2.5.
        std::string question = tr("Podnieść {0} na poziom {1} za {2}? SP +{3:g}.", name,
                                  int_of(next, "level"), zl(num_of(next, "cost")), num_of(next, "sp"));
        if (!text_of(next, "desc").empty()) question += "\n\n" + text_of(next, "desc");
        if (message_box(wx(question), wx(tr("Nowy poziom")), wxYES_NO | wxICON_QUESTION, &frame_) == wxYES)
            frame_.call("upgrade_level", {{"upgrade", key}});
    }

    MainFrame& frame_;
    std::string group_;
    wxPanel* panel_;
    wxStaticText* defence_ = nullptr;
    wxDataViewListCtrl* list_;
    std::vector<std::string> keys_;
};

}  // namespace

// Any group other than "atak" and "obrona" gets the general heading. The headings are only marked
// with N_ here, since the constructor translates them with tr().
std::unique_ptr<Page> make_upgrades_page(MainFrame& frame, wxWindow* parent, const std::string& group) {
    if (group == "atak")
        return std::make_unique<UpgradesPage>(frame, parent, group,
                                              N_("Narzędzia do ataków na rywali (np. botnet). Same ataki "
                                                 "przeprowadzasz na klubach konkurencji w zakładce Mapa:"));
    if (group == "obrona")
        return std::make_unique<UpgradesPage>(
            frame, parent, group, N_("Zabezpieczenia przed atakami rywali (np. ochrona DDoS, zamki):"));
    return std::make_unique<UpgradesPage>(
        frame, parent, group, N_("Ulepszenia lokalu (zakup, a przy niektórych kolejne poziomy):"));
}

}  // namespace bw::desktop
