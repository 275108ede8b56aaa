// The "Policja" page: how much the police care about the club and why, and bribes.
#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>

#include "base/i18n.h"
#include "desktop/club_texts.h"
#include "desktop/main_frame.h"
#include "desktop/pages.h"
#include "desktop/texts.h"
#include "desktop/widgets.h"

namespace bw::desktop {

namespace {

class PolicePage : public Page {
  public:
    PolicePage(MainFrame& frame, wxWindow* parent) : frame_(frame) {
        panel_ = page_panel(parent);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        std::string situation = tr("Sytuacja:");
        sizer->Add(label(panel_, situation, true));
        field_ = readonly_text(panel_, 150);
        name_control(field_, situation);
        sizer->Add(field_, 1, wxEXPAND | wxTOP, 4);
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        std::string amount = tr("Kwota łapówki (NC, minimum 500):");
        row->Add(label(panel_, amount), 0, wxALIGN_CENTER_VERTICAL);
        amount_ = number_field(panel_, amount, 500, 1000000, 1000);
        amount_->SetIncrement(500);
        row->Add(amount_, 0, wxLEFT, 8);
        auto* bribe = new wxButton(panel_, wxID_ANY, wx(tr("&Daj łapówkę")));
        row->Add(bribe, 0, wxLEFT, 10);
        sizer->Add(row, 0, wxTOP, 8);
        estimate_ = label(panel_, "");
        sizer->Add(estimate_, 0, wxTOP, 6);
        auto* margin = new wxBoxSizer(wxVERTICAL);
        margin->Add(sizer, 1, wxEXPAND | wxALL, 10);
        panel_->SetSizer(margin);

        // The arrows raise the spin event and typing raises the text event, so both lead to
        // estimate(). They are bound once the whole panel is built, so estimate_ is already set
        // when a handler runs.
        amount_->Bind(wxEVT_SPINCTRL, [this](wxSpinEvent&) { estimate(); });
        amount_->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { estimate(); });
        bribe->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
            frame_.call("bribe", {{"amount", int64_t{amount_->GetValue()}}});
        });
    }

    wxWindow* window() override { return panel_; }

    // Each text is rewritten only when it differs from what the control shows, and the rewrites
    // are counted. Refreshing twice with the same snapshot adds 0 writes the second time and
    // leaves the caret where it was.
    void refresh(const Json& club) override {
        std::string text = police_text(club);
        int writes = 0;
        if (utf8(field_->GetValue()) != text) {
            set_text_keep_caret(field_, text);
            ++writes;
        }
        writes += estimate();
        frame_.add_refresh_writes(writes);
    }

  private:
    // Runs from refresh() and from both amount events, so it reads the frame's snapshot instead of
    // taking one. With an empty snapshot it leaves the label alone. Returns 1 when the label
    // changed and 0 otherwise, which refresh() adds to its count.
    int estimate() {
        if (frame_.club().empty()) return 0;
        std::string text = bribe_estimate_text(frame_.club(), amount_->GetValue());
        if (utf8(estimate_->GetLabel()) == text) return 0;
        estimate_->SetLabel(wx(text));
        // The new text may be wider than the old one, so the sizers have to place the label again.
        panel_->Layout();
        return 1;
    }

    MainFrame& frame_;
    // Plain pointers that the page must not delete: wxWidgets destroys child windows together with
    // their parent.
    wxPanel* panel_;
    wxTextCtrl* field_;
    wxSpinCtrl* amount_;
    wxStaticText* estimate_;
};

}  // namespace

std::unique_ptr<Page> make_police_page(MainFrame& frame, wxWindow* parent) {
    return std::make_unique<PolicePage>(frame, parent);
}

}  // namespace bw::desktop
