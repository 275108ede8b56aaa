// The "Mapa" page: the map of Poland in three levels (country, city, district) and the city choice of
// a club without a place, as a keyboard list with a details field and an action button, and beside it
// the canvas for sighted players, which never takes the focus.
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choicdlg.h>
#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>

#include "base/i18n.h"
#include "content/config.h"
#include "desktop/main_frame.h"
#include "desktop/map_canvas.h"
#include "desktop/map_texts.h"
#include "desktop/pages.h"
#include "desktop/texts.h"
#include "desktop/widgets.h"

namespace bw::desktop {

namespace {

bool focus_in(wxWindow* w) {
    for (wxWindow* f = wxWindow::FindFocus(); f; f = f->GetParent())
        if (f == w) return true;
    return false;
}

// Explains each attack method on a rival club before the player confirms one.
class AttackDialog : public wxDialog {
  public:
    AttackDialog(wxWindow* window, const Json& club, const Json& target)
        : wxDialog(window, wxID_ANY, wx(tr("Atak na klub {0}", text_of(target, "name"))), wxDefaultPosition,
                   wxSize(640, 520), wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
          club_(club),
          target_(target) {
        auto cfg = config::current();
        for (auto it = cfg->attacks.begin(); it != cfg->attacks.end(); ++it)
            keys_.push_back(it.key());
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(label(this, attack_heading(target), true), 0, wxALL, 10);
        std::string methods = tr("&Metoda ataku:");
        sizer->Add(label(this, methods), 0, wxLEFT | wxRIGHT, 10);
        list_ = new wxListBox(this, wxID_ANY);
        name_control(list_, wxStripMenuCodes(wx(methods)).utf8_string());
        for (const std::string& key : keys_)
            list_->Append(wx(attack_line(cfg->attacks[key], club)));
        sizer->Add(list_, 1, wxEXPAND | wxALL, 10);
        std::string about = tr("Opis wybranej metody:");
        sizer->Add(label(this, about), 0, wxLEFT | wxRIGHT, 10);
        description_ = readonly_text(this, 150);
        name_control(description_, about);
        sizer->Add(description_, 0, wxEXPAND | wxALL, 10);
        auto* buttons = new wxBoxSizer(wxHORIZONTAL);
        auto* ok = new wxButton(this, wxID_OK, wx(tr("&Przeprowadź atak")));
        ok->SetDefault();
        buttons->Add(ok);
        buttons->Add(new wxButton(this, wxID_CANCEL, wx(tr("Anuluj"))), 0, wxLEFT, 10);
        sizer->Add(buttons, 0, wxALL, 10);
        SetSizer(sizer);
        list_->Bind(wxEVT_LISTBOX, [this](wxCommandEvent&) { describe(); });
        list_->Bind(wxEVT_LISTBOX_DCLICK, [this](wxCommandEvent&) { EndModal(wxID_OK); });
        if (!keys_.empty()) list_->SetSelection(0);
        describe();
        list_->SetFocus();
        CentreOnParent();
    }

    std::optional<std::string> method() const {
        int i = list_->GetSelection();
        if (i < 0 || i >= static_cast<int>(keys_.size())) return std::nullopt;
        return keys_[static_cast<size_t>(i)];
    }

  private:
    void describe() {
        std::optional<std::string> key = method();
        std::string text = key ? attack_description(config::current()->attacks[*key], club_, target_) : "";
        set_text_keep_caret(description_, text);
    }

    Json club_, target_;
    std::vector<std::string> keys_;
    wxListBox* list_;
    wxTextCtrl* description_;
};

class MapPage : public Page {
  public:
    MapPage(MainFrame& frame, wxWindow* parent) : frame_(frame) {
        panel_ = page_panel(parent);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        info_ = label(panel_, "");
        sizer->Add(info_, 0, wxBOTTOM, 6);

        auto* buttons = new wxBoxSizer(wxHORIZONTAL);
        auto* here = new wxButton(panel_, wxID_ANY, wx(tr("Zobacz swoją &dzielnicę")));
        auto* city = new wxButton(panel_, wxID_ANY, wx(tr("Zobacz całe &miasto")));
        auto* country = new wxButton(panel_, wxID_ANY, wx(tr("Zobacz cały &kraj")));
        auto* reload_button = new wxButton(panel_, wxID_ANY, wx(tr("&Odśwież (F6)")));
        buttons->Add(here);
        buttons->Add(city, 0, wxLEFT, 8);
        buttons->Add(country, 0, wxLEFT, 8);
        buttons->Add(reload_button, 0, wxLEFT, 8);
        sizer->Add(buttons, 0, wxBOTTOM, 6);

        place_ = label(panel_, "", true);
        sizer->Add(place_, 0, wxBOTTOM, 4);
        visual_ = new wxCheckBox(panel_, wxID_ANY, wx(tr("Pokaż mapę &graficzną")));
        visual_->SetValue(flag_of(frame.settings(), "map_visual", true));
        sizer->Add(visual_, 0, wxBOTTOM, 6);

        row_ = new wxBoxSizer(wxHORIZONTAL);
        canvas_ = new MapCanvas(panel_, [this](const Hit& hit) { on_canvas_click(hit); });
        canvas_->SetMinSize(wxSize(240, 240));
        row_->Add(canvas_, 3, wxEXPAND | wxRIGHT, 10);
        auto* column = new wxBoxSizer(wxVERTICAL);
        list_label_ = label(panel_, tr("Lista:"), true);
        column->Add(list_label_);
        list_ = make_list(panel_, {{tr("Nazwa"), 200}});
        name_control(list_, tr("Lista:"));
        column->Add(list_, 1, wxEXPAND | wxTOP, 4);
        std::string details_label = tr("Szczegóły zaznaczonej pozycji:");
        column->Add(label(panel_, details_label), 0, wxTOP, 6);
        details_ = readonly_text(panel_, 100);
        name_control(details_, details_label);
        column->Add(details_, 0, wxEXPAND | wxTOP, 4);
        auto* act = new wxButton(panel_, wxID_ANY, wx(tr("&Wejdź albo wybierz akcję (Enter)")));
        column->Add(act, 0, wxTOP, 6);
        row_->Add(column, 2, wxEXPAND);
        sizer->Add(row_, 1, wxEXPAND);
        row_->Show(canvas_, visual_->GetValue());

        auto* margin = new wxBoxSizer(wxVERTICAL);
        margin->Add(sizer, 1, wxEXPAND | wxALL, 10);
        panel_->SetSizer(margin);

        here->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { load(Json{{"view", "here"}}); });
        city->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { load(map_city_request(view_)); });
        country->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { load(Json{{"view", "country"}}); });
        reload_button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { reload(); });
        act->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { activate(); });
        visual_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) {
            frame_.settings()["map_visual"] = visual_->GetValue();
            frame_.save();
            row_->Show(canvas_, visual_->GetValue());
            panel_->Layout();
        });
        list_->Bind(wxEVT_DATAVIEW_SELECTION_CHANGED, [this](wxDataViewEvent&) { show_details(); });
        list_->Bind(wxEVT_DATAVIEW_ITEM_ACTIVATED, [this](wxDataViewEvent&) { activate(); });
        // Backspace on the list goes one level up; every other key keeps its meaning.
        panel_->Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
            if (e.GetKeyCode() == WXK_BACK && focus_in(list_)) {
                if (std::optional<Json> up = map_up_request(view_)) load(*up);
                return;
            }
            e.Skip();
        });
        panel_->Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
            e.Skip();
            panel_->CallAfter([this] { wrap_info(); });
        });
    }

    wxWindow* window() override { return panel_; }

    void refresh(const Json&) override {}

    void shown() override {
        if (!loaded_once_) {
            loaded_once_ = true;
            load(request_, false);
        }
    }

    void reload() override {
        // From another page F6 loads the view without taking the focus into a hidden page.
        if (!frame_.club().empty()) load(request_, panel_->IsShownOnScreen());
    }

    void reset() override {
        view_ = nullptr;
        request_ = Json{{"view", "here"}};
        loaded_once_ = false;
        kind_.clear();
        set_columns("");
        fill_list(list_, {});
        canvas_->set_view(Json(), false);
        set_info("");
        set_label(place_, "");
        set_label(list_label_, tr("Lista:"));
        details_->ChangeValue("");
    }

  private:
    void set_info(const std::string& text) {
        info_text_ = text;
        wrap_info();
    }

    void wrap_info() {
        info_->SetLabel(wx(info_text_));
        info_->Wrap(std::max(300, panel_->GetClientSize().x - 30));
        panel_->Layout();
    }

    void set_columns(const std::string& kind) {
        list_->DeleteAllItems();
        list_->ClearColumns();
        for (const MapColumn& c : map_columns(kind))
            list_->AppendTextColumn(wx(tr(c.title)), wxDATAVIEW_CELL_INERT, c.width,
                                    c.right ? wxALIGN_RIGHT : wxALIGN_LEFT);
    }

    // Loads a view; `focus` moves the focus to the list, `select` selects that object's row.
    bool load(const Json& request, bool focus = true, const std::string& select = "") {
        if (std::optional<std::string> off = frame_.map_disabled()) {
            set_info(*off);
            return false;
        }
        if (!flag_of(frame_.club(), "has_map", true)) {
            set_info(
                tr("Mapa Polski jest na serwerze gry, więc działa w grze online. W trybie demo z "
                   "instalatora klub nie ma położenia, a kupiony towar trafia do magazynu od razu."));
            return false;
        }
        Json sent = request.is_object() ? request : request_;
        std::optional<Json> reply = frame_.call("map", sent, false);
        if (!reply) return false;
        const Json& view = part_of(*reply, "map");
        if (!view.is_object()) return false;
        std::string kind = text_of(view, "view");
        bool same = sent == request_ && view_.is_object() && kind == kind_;
        request_ = sent;
        view_ = view;
        fill(same, select);
        if (focus) list_->SetFocus();
        return true;
    }

    void fill(bool same, const std::string& select) {
        std::string kind = text_of(view_, "view");
        if (!same || kind != kind_) set_columns(kind);
        kind_ = kind;
        fill_list(list_, map_rows(view_));
        int row = item_row(view_, select);
        if (row >= 0) {
            focus_row(list_, row);
            list_->SetFocus();
        }
        set_info(map_info_text(view_));
        set_label(place_, map_place_text(view_));
        std::string list_label = map_list_label(view_);
        set_label(list_label_, list_label);
        name_control(list_, list_label);
        canvas_->set_view(view_, same);
        panel_->Layout();
        show_details();
    }

    void show_details() {
        int row = selected_row(list_);
        std::string text = map_details(view_, row);
        set_text_keep_caret(details_, text);
        if (kind_ == "district") {
            const Json& items = map_entries(view_);
            if (row >= 0 && items.is_array() && row < static_cast<int>(items.size()))
                canvas_->select(text_of(items[static_cast<size_t>(row)], "id"));
        }
    }

    void activate() {
        if (!view_.is_object()) {
            load(request_);
            return;
        }
        std::optional<int> row =
            selected_row(list_) >= 0 ? std::optional<int>(selected_row(list_)) : std::nullopt;
        if (!row) {
            frame_.notify(tr("Najpierw zaznacz pozycję na liście."), true);
            list_->SetFocus();
            return;
        }
        if (std::optional<Json> next = map_enter_request(view_, *row)) {
            load(*next);
            return;
        }
        const Json& entry = map_entries(view_)[static_cast<size_t>(*row)];
        if (kind_ == "no_location") {
            std::string name = text_of(entry, "name");
            if (message_box(wx(tr("Zamieścić klub w mieście {0}? Tego nie da się potem zmienić.", name)),
                            wx(tr("Miasto klubu")), wxYES_NO | wxICON_QUESTION, &frame_) != wxYES)
                return;
            if (frame_.call("set_city", {{"city", text_of(entry, "key")}})) load(Json{{"view", "here"}});
            return;
        }
        if (kind_ == "district") act_on(entry);
    }

    void act_on(const Json& item) {
        std::vector<std::string> labels = item_action_labels(item);
        if (labels.empty()) {
            frame_.notify(item_refusal(item), true);
            return;
        }
        wxArrayString choices;
        for (const std::string& l : labels)
            choices.Add(wx(l));
        wxSingleChoiceDialog dialog(&frame_, wx(item_actions_question(item)), wx(tr("Akcje")), choices);
        game_language_buttons(&dialog);
        // The dialog's list follows its message, which GTK does not take for the list's label.
        for (wxWindow* child : dialog.GetChildren())
            if (dynamic_cast<wxListBox*>(child)) name_control(child, tr("Akcje"));
        if (dialog.ShowModal() != wxID_OK) return;
        const Json& action = part_of(item, "actions")[static_cast<size_t>(dialog.GetSelection())];
        std::string op = text_of(action, "do");
        std::string id = text_of(item, "id");
        if (op == "attack") {
            attack(item);
            return;
        }
        std::optional<Json> reply =
            frame_.call("map_act", {{"object", part_of(item, "id")}, {"do", op}}, false);
        if (!reply) return;
        const Json& success = part_of(*reply, "success");
        std::string message = text_of(*reply, "message");
        if (!message.empty()) frame_.notify(message, success.is_boolean() && !success.get<bool>());
        load(request_, true, id);
    }

    // Online only; a demo has no rivals to attack.
    void attack(const Json& target) {
        if (!frame_.online()) return;
        std::optional<std::string> key;
        {
            AttackDialog dialog(&frame_, frame_.club(), target);
            if (dialog.ShowModal() != wxID_OK) return;
            key = dialog.method();
        }
        if (!key) return;
        const Json& method = config::current()->attacks[*key];
        std::string question =
            tr("Zaatakować gracza {0} (klub „{1}”): {2} za {3}?", text_of(target, "username"),
               text_of(target, "name"), word(text_of(method, "name")), zl(num_of(method, "cost")));
        if (message_box(wx(question), wx(tr("Atak")), wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION, &frame_) !=
            wxYES)
            return;
        std::optional<Json> reply =
            frame_.call("attack", {{"target", text_of(target, "username")}, {"method", *key}}, false);
        if (!reply) return;
        std::string message = text_of(*reply, "message");
        frame_.log_line(tr("Dzień {0}: {1}", int_of(frame_.club(), "day", 1), message));
        bool success = flag_of(*reply, "success");
        message_box(wx(message), wx(success ? tr("Atak udany") : tr("Atak nieudany")),
                    wxOK | (success ? wxICON_INFORMATION : wxICON_WARNING), &frame_);
        load(request_, true, text_of(target, "id"));
    }

    void on_canvas_click(const Hit& hit) {
        if (hit.kind == "city") {
            load(Json{{"view", "city"}, {"city", hit.key}});
        } else if (hit.kind == "district") {
            load(Json{{"view", "district"}, {"city", text_of(view_, "city")}, {"district", hit.key}}, false);
        } else if (hit.kind == "point") {
            if (kind_ == "district" && hit.district == text_of(view_, "district")) {
                int row = item_row(view_, hit.key);
                if (row >= 0) {
                    focus_row(list_, row);
                    list_->SetFocus();
                    show_details();
                }
                return;
            }
            Viewport kept = canvas_->viewport();
            if (load(Json{{"view", "district"}, {"city", text_of(view_, "city")}, {"district", hit.district}},
                     false, hit.key)) {
                canvas_->set_viewport(kept);
                canvas_->select(hit.key);
            }
        }
    }

    static void set_label(wxStaticText* l, const std::string& text) {
        if (utf8(l->GetLabel()) != text) l->SetLabel(wx(text));
    }

    MainFrame& frame_;
    wxPanel* panel_;
    wxStaticText* info_;
    wxStaticText* place_;
    wxCheckBox* visual_;
    wxBoxSizer* row_;
    MapCanvas* canvas_;
    wxStaticText* list_label_;
    wxDataViewListCtrl* list_;
    wxTextCtrl* details_;
    std::string info_text_;
    Json view_;
    Json request_ = Json{{"view", "here"}};
    std::string kind_;
    bool loaded_once_ = false;
};

}  // namespace

std::unique_ptr<Page> make_map_page(MainFrame& frame, wxWindow* parent) {
    return std::make_unique<MapPage>(frame, parent);
}

}  // namespace bw::desktop
