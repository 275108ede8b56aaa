// The "Usługi" page: paid services such as insurance, bought and cancelled from one list.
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

// Ties each list row to a service key by position: refresh() rebuilds keys_ and the rows together,
// and describe() and act() use a row number as an index into keys_. The rows from service_rows()
// therefore have to follow the iteration order of the configured services, or a choice would act
// on another service.
class ServicesPage : public Page {
  public:
    ServicesPage(MainFrame& frame, wxWindow* parent) : frame_(frame) {
        panel_ = page_panel(parent);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        std::string heading =
            tr("Usługi dla klubu, np. ubezpieczenie (opłata z góry, rezygnacja w każdej chwili):");
        sizer->Add(label(panel_, heading, true));
        list_ = make_list(
            panel_, {{tr("Usługa"), 180}, {tr("Opłata"), 170}, {tr("Co daje"), 380}, {tr("Status"), 260}});
        name_control(list_, heading);
        sizer->Add(list_, 1, wxEXPAND | wxTOP, 4);
        std::string about = tr("Opis zaznaczonej usługi:");
        sizer->Add(label(panel_, about), 0, wxTOP, 6);
        description_ = readonly_text(panel_, 90);
        name_control(description_, about);
        sizer->Add(description_, 0, wxEXPAND | wxTOP, 4);
        auto* act_button =
            new wxButton(panel_, wxID_ANY, wx(tr("&Wykup albo zrezygnuj z zaznaczonej (Enter)")));
        sizer->Add(act_button, 0, wxTOP, 6);
        auto* margin = new wxBoxSizer(wxVERTICAL);
        margin->Add(sizer, 1, wxEXPAND | wxALL, 10);
        panel_->SetSizer(margin);

        // The handlers capture this, so the page object has to live as long as its widgets can
        // send events.
        list_->Bind(wxEVT_DATAVIEW_SELECTION_CHANGED, [this](wxDataViewEvent&) { describe(); });
        list_->Bind(wxEVT_DATAVIEW_ITEM_ACTIVATED, [this](wxDataViewEvent&) { act(); });
        act_button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { act(); });
    }

    wxWindow* window() override { return panel_; }

    void refresh(const Json& club) override {
        keys_.clear();
        // One result of current() is kept for the loop, so begin() and end() belong to the same
        // object.
        auto cfg = config::current();
        for (auto it = cfg->services.begin(); it != cfg->services.end(); ++it)
            keys_.push_back(it.key());
        int writes = fill_list(list_, service_rows(club));
        // With no keys, describe() returns early and leaves this text in place. The comparison
        // skips a write that would change nothing, and such a skipped write is not counted.
        if (keys_.empty()) {
            std::string none = tr("Na tym serwerze nie ma jeszcze żadnych usług.");
            if (utf8(description_->GetValue()) != none) {
                set_text_keep_caret(description_, none);
                ++writes;
            }
        }
        // Runs after keys_ and the rows are filled, because it looks the selected row up in both.
        writes += describe();
        frame_.add_refresh_writes(writes);
    }

  private:
    int describe() {
        int row = selected_row(list_);
        // A negative row or one past the keys leaves the text alone; with 3 keys only rows 0 to 2
        // pass.
        if (row < 0 || row >= static_cast<int>(keys_.size())) return 0;
        std::string text = service_description(frame_.club(), keys_[static_cast<size_t>(row)]);
        if (utf8(description_->GetValue()) == text) return 0;
        set_text_keep_caret(description_, text);
        return 1;
    }

    void act() {
        std::optional<int> row = frame_.selected(list_, N_("usługę"));
        if (!row || *row >= static_cast<int>(keys_.size())) return;
        const std::string& key = keys_[static_cast<size_t>(*row)];
        // The subscription state picks the direction of the one "service" command. Only cancelling
        // asks first; buying is sent at once.
        if (subscribed(frame_.club(), key)) {
            std::string name = word(text_of(config::current()->services[key], "name", key));
            // Any answer but Yes sends nothing, and No is the default button, so a second Enter
            // after the one that activated the row does not cancel the service.
            if (message_box(
                    wx(tr(
                        "Zrezygnować z usługi {0}? Przestanie chronić klub od razu. Opłata nie wraca, ale do "
                        "końca opłaconego okresu wznowienie będzie za darmo.",
                        name)),
                    wx(tr("Rezygnacja")), wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION, &frame_) != wxYES)
                return;
            frame_.call("service", {{"service", key}, {"do", "cancel"}});
            return;
        }
        frame_.call("service", {{"service", key}, {"do", "buy"}});
    }

    MainFrame& frame_;
    wxPanel* panel_;
    wxDataViewListCtrl* list_;
    wxTextCtrl* description_;
    std::vector<std::string> keys_;
};

}  // namespace

std::unique_ptr<Page> make_services_page(MainFrame& frame, wxWindow* parent) {
    return std::make_unique<ServicesPage>(frame, parent);
}

}  // namespace bw::desktop
