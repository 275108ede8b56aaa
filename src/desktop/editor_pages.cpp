// The editor's pages: a category page (the list of items, the key field and the schema-built form) and
// the balance page (the form of every balance constant).
#include <wx/msgdlg.h>
#include <wx/scrolwin.h>
#include <wx/stattext.h>

#include <functional>
#include <set>

#include "content/content.h"
#include "desktop/editor.h"
#include "desktop/widgets.h"

namespace bw::desktop::editor {

namespace {

const char* const KEY_HELP =
    "Małe litery, cyfry i _. Zmiana identyfikatora istniejącego elementu sprawi, że kluby, które go mają, "
    "stracą go.";

std::string lines(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& l : items)
        out += (out.empty() ? "" : "\n") + l;
    return out;
}

// The focus may sit in a child window inside the control, so this climbs from the focused window
// through its parents. With no focused window the loop does not run and the answer is false.
bool focus_within(wxWindow* w) {
    for (wxWindow* f = wxWindow::FindFocus(); f; f = f->GetParent())
        if (f == w) return true;
    return false;
}

void focus_and_select(wxWindow* control) {
    if (!control) return;
    control->SetFocus();
    if (auto* text = dynamic_cast<wxTextCtrl*>(control)) text->SelectAll();
}

// Asks about unapplied edits when leaving a form: Yes applies them quietly (and stays when that fails),
// No drops them, Cancel stays. True when the form may be left.
bool ask_leave(wxWindow* parent, const std::string& question, const std::function<bool()>& apply,
               const std::function<void()>& drop) {
    int answer =
        message_box(wx(question), wx("Niezastosowane zmiany"), wxYES_NO | wxCANCEL | wxICON_QUESTION, parent);
    if (answer == wxYES) return apply();
    if (answer == wxNO) drop();
    // An answer other than Yes or No, such as Cancel, reaches this point without a callback having
    // run, and the form stays as it was.
    return answer == wxNO;
}

void show_form_errors(wxWindow* parent, const std::vector<std::string>& errors, wxWindow* first) {
    // The box takes the focus while it is open, so the faulty control gets it only afterwards. A
    // null first is allowed and moves nothing.
    message_box(wx(lines(errors)), wx("Popraw formularz"), wxOK | wxICON_WARNING, parent);
    focus_and_select(first);
}

// Edits live in the form until apply writes them into the frame's content; mark_modified then
// tells the frame, and saving is a separate step. Row i of the list shows the item keys_[i], and
// current_ is the key of the item in the form, empty for none. fresh_ holds the keys of items
// added since the last save or reload, whose key still follows their name until one is typed.
// loading_ and selecting_ mute the handlers while the code itself fills the form or moves the
// selection, so that neither looks like a user's action.
class CategoryPage : public EditorPage {
  public:
    CategoryPage(EditorFrame& frame, wxWindow* parent, const Category& category)
        : frame_(frame), category_(category) {
        panel_ = new wxPanel(parent);
        auto* sizer = new wxBoxSizer(wxHORIZONTAL);

        auto* left = new wxBoxSizer(wxVERTICAL);
        left->Add(label(panel_, category_.title + " (lista):", true), 0, wxBOTTOM, 4);
        list_ = make_list(panel_, {{"Nazwa", 200}, {"Identyfikator", 140}, {"Koszt", 80, true}}, 8);
        name_control(list_, category_.title + " (lista)");
        left->Add(list_, 1, wxEXPAND);
        if (category_.can_add) {
            auto* row = new wxBoxSizer(wxHORIZONTAL);
            auto* add = new wxButton(panel_, wxID_ANY, "&Nowy");
            auto* dup = new wxButton(panel_, wxID_ANY, "&Duplikuj");
            auto* del = new wxButton(panel_, wxID_ANY, wx("&Usuń"));
            add->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { new_item(); });
            dup->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { duplicate(); });
            del->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { remove(); });
            row->Add(add, 0, wxRIGHT, 6);
            row->Add(dup, 0, wxRIGHT, 6);
            row->Add(del);
            left->Add(row, 0, wxTOP, 6);
        } else {
            auto* note =
                label(panel_, "Stanowisk nie można dodawać: ich działanie jest zaszyte w silniku gry.");
            note->Wrap(380);
            left->Add(note, 0, wxTOP, 6);
        }
        if (category_.key == "upgrades") {
            special_ = new wxButton(panel_, wxID_ANY, wx("Zarządzaj SP dla &poziomów (Ctrl+L)"));
            special_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { levels(); });
        } else if (category_.key == "attacks") {
            special_ = new wxButton(panel_, wxID_ANY, wx("Zarządzaj &wymaganiami ulepszeń (Ctrl+R)"));
            special_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { requirements(); });
        }
        if (special_) left->Add(special_, 0, wxTOP, 6);
        sizer->Add(left, 2, wxEXPAND | wxALL, 8);

        // The form scrolls only up and down, in steps of 12 pixels; the horizontal rate of 0 turns
        // sideways scrolling off.
        auto* right = new wxScrolled<wxPanel>(panel_, wxID_ANY);
        right->SetScrollRate(0, 12);
        form_panel_ = right;
        auto* form_sizer = new wxBoxSizer(wxVERTICAL);
        // The heading takes the column's whole width, whatever name it shows later.
        heading_ =
            new wxStaticText(right, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxST_NO_AUTORESIZE);
        heading_->SetFont(heading_->GetFont().Bold().Scaled(1.2f));
        form_sizer->Add(heading_, 0, wxEXPAND | wxBOTTOM, 8);
        auto* grid = new wxFlexGridSizer(2, 6, 10);
        grid->AddGrowableCol(1);
        grid->Add(label(right, "Identyfikator:"), 0, wxALIGN_CENTER_VERTICAL);
        key_ = new wxTextCtrl(right, wxID_ANY);
        key_->SetToolTip(wx(KEY_HELP));
        key_->Enable(category_.can_add);
        key_->Bind(wxEVT_TEXT, [this](wxCommandEvent&) {
            // Only typing by the user may set key_edited_: once set, apply takes the key from this
            // control instead of deriving it from the name.
            if (loading_) return;
            key_edited_ = true;
            dirty_ = true;
        });
        frame_.help().add(key_, "Identyfikator", KEY_HELP);
        grid->Add(key_, 1, wxEXPAND);
        form_ = std::make_unique<FieldForm>(right, grid, *category_.fields, frame_.help(), [this] {
            if (!loading_) dirty_ = true;
        });
        form_sizer->Add(grid, 0, wxEXPAND);
        auto* apply_button = new wxButton(right, wxID_ANY, "&Zastosuj zmiany");
        apply_button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { apply(false); });
        form_sizer->Add(apply_button, 0, wxTOP, 10);
        auto* margin = new wxBoxSizer(wxVERTICAL);
        margin->Add(form_sizer, 1, wxEXPAND | wxALL, 8);
        right->SetSizer(margin);
        sizer->Add(right, 3, wxEXPAND);
        panel_->SetSizer(sizer);

        list_->Bind(wxEVT_DATAVIEW_SELECTION_CHANGED, [this](wxDataViewEvent&) { on_select(); });
        list_->Bind(wxEVT_DATAVIEW_ITEM_ACTIVATED,
                    [this](wxDataViewEvent&) { focus_and_select(form_->control(0)); });
        // The hook sees a key before the focused control does. Delete and Enter are taken over
        // only while the list has the focus, so that they keep their usual meaning in the form's
        // text fields; the other keys must reach Skip, or they would be swallowed for the whole
        // page.
        panel_->Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
            if (focus_within(list_)) {
                if (e.GetKeyCode() == WXK_DELETE && category_.can_add) {
                    remove();
                    return;
                }
                if ((e.GetKeyCode() == WXK_RETURN || e.GetKeyCode() == WXK_NUMPAD_ENTER) &&
                    !e.HasAnyModifiers()) {
                    focus_and_select(form_->control(0));
                    return;
                }
            }
            e.Skip();
        });
        // Comes last because it fills the list, heading, key field and form, which all have to
        // exist by then.
        refresh("");
    }

    wxWindow* window() override { return panel_; }
    bool dirty() const override { return dirty_; }

    // No reloads the stored record through show, which also clears dirty_. Yes may rename the
    // current item and rebuild keys_, so callers have to read current_, keys_ and the selection
    // again after a true result.
    bool confirm_leave() override {
        return !dirty_ || ask_leave(
                              panel_, "Zastosować zmiany w formularzu?", [this] { return apply(true); },
                              [this] { show(current_); });
    }

    // Reads and checks the whole form first, so an error leaves the content untouched and returns
    // false. Only then is the record merged, put back under its key and shown again. quiet leaves
    // out just the status text; errors are shown either way. With no current item there is nothing
    // to apply, which counts as success.
    bool apply(bool quiet) override {
        if (current_.empty()) return true;
        Json& items = this->items();
        FormRead form = form_->read();
        // The key of a fresh item is worked out anew from its name at each apply until the user
        // types one. Passing current_ as the item's own key keeps it stable: a name that yields
        // "abc" for the item "abc" gives "abc" again, not "abc_2".
        bool follows = fresh_.count(current_) && !key_edited_;
        std::string key = follows ? key_from_name(form.values.value("name", std::string()), items, current_)
                                  : utf8(key_->GetValue());
        // The view points into key itself, so it is copied into a new string before key is
        // assigned.
        key = std::string(trim_blank(key));
        std::vector<std::string> errors;
        wxWindow* first = nullptr;
        if (auto err = key_error(key, current_, items)) {
            errors.push_back(*err);
            // A key that follows the name is corrected by changing the name, so the focus goes
            // there rather than to the key field.
            first = follows ? form_->control_for("name") : key_;
        }
        errors.insert(errors.end(), form.errors.begin(), form.errors.end());
        if (!first && form.first_error >= 0) first = form_->control(static_cast<size_t>(form.first_error));
        if (!errors.empty()) {
            show_form_errors(panel_, errors, first);
            return false;
        }
        // A typed key ends the link to the name for good. This has to come before the rename
        // below, where fresh_.erase then finds nothing and the new key is not marked as fresh
        // again.
        if (key_edited_) fresh_.erase(current_);
        // Starts from the stored record so that values without a form field, such as those set by
        // the dialogs, are kept.
        Json item = items[current_];
        for (const auto& [k, v] : form.values.items())
            item[k] = v;
        // A key left out by the form (an emptied capacity) leaves the record too.
        for (const Field& f : form_->fields())
            if (!form.values.contains(f.key)) item.erase(f.key);
        // The entries are inserted again in their old sequence, with the renamed item taking its
        // former turn. key_error has already made sure that no other item uses the new key;
        // otherwise two entries would fall together into one.
        Json renamed = Json::object();
        for (const auto& [k, v] : items.items())
            renamed[k == current_ ? key : k] = k == current_ ? item : v;
        items = std::move(renamed);
        if (key != current_ && fresh_.erase(current_)) fresh_.insert(key);
        current_ = key;
        dirty_ = false;
        frame_.mark_modified();
        refresh(key);
        if (!quiet)
            frame_.set_status("Zastosowano: " + item_name(item, key) + ". Pamiętaj o zapisie (Ctrl+S).");
        return true;
    }

    // The item enters the content at once, filled with the schema's defaults, and not only when
    // the form is applied. Unapplied edits of the current item are settled before that.
    void new_item() override {
        if (!category_.can_add || !confirm_leave()) return;
        Json item = Json::object();
        for (const Field& f : *category_.fields)
            item[f.key] = f.default_value;
        std::string key = key_from_name(item.value("name", std::string()), items(), "");
        add(key, std::move(item));
        frame_.set_status("Dodano nowy element (" + category_.item_word +
                          "). Uzupełnij formularz i zastosuj zmiany.");
    }

    // The record is read after confirm_leave, which may have applied edits or renamed the item.
    // Since current_ is itself taken, copying "bar" gives "bar_2"; the copy counts as fresh, so
    // its key follows its name at the next apply.
    void duplicate() override {
        if (!category_.can_add || current_.empty() || !confirm_leave()) return;
        Json item = items()[current_];
        item["name"] = item_name(item, current_) + " (kopia)";
        std::string key = unique_key(current_, items());
        add(key, std::move(item));
    }

    // Pending edits are applied first, so that the dialog works on them and the refresh afterwards
    // does not drop them; if they do not pass, the dialog stays closed. It edits a copy, which is
    // stored only when it was accepted and differs.
    void levels() override {
        if (category_.key != "upgrades" || current_.empty() || (dirty_ && !apply(true))) return;
        Json upgrade = items()[current_];
        Json before = upgrade;
        if (!edit_levels(panel_, upgrade) || upgrade == before) return;
        items()[current_] = upgrade;
        frame_.mark_modified();
        refresh(current_);
        size_t n = upgrade.value("levels", Json::array()).size() + 1;
        frame_.set_status(std::string("Poziomy: ") +
                          (upgrade.value("levels_enabled", false) ? "włączone" : "wyłączone") + ", razem " +
                          std::to_string(n) + ". Pamiętaj o zapisie (Ctrl+S).");
    }

    void requirements() override {
        if (category_.key != "attacks" || current_.empty() || (dirty_ && !apply(true))) return;
        Json attack = items()[current_];
        Json before = attack;
        const Json& upgrades = frame_.content()["upgrades"];
        if (!edit_requirements(panel_, attack, upgrades)) return;
        // A missing list compares equal to an empty one, so a dialog that merely adds empty lists
        // does not mark the content as modified.
        if (attack.value("attacker_requires", Json::array()) ==
                before.value("attacker_requires", Json::array()) &&
            attack.value("target_requires", Json::array()) == before.value("target_requires", Json::array()))
            return;
        items()[current_] = attack;
        frame_.mark_modified();
        frame_.set_status(requirements_status(attack, upgrades));
    }

    void reload() override {
        fresh_.clear();
        current_.clear();
        dirty_ = false;
        refresh("");
    }

    // Once saved, an item's key stops following its name: as KEY_HELP warns, clubs that have the
    // item lose it when the key changes.
    void saved() override { fresh_.clear(); }

    void focus_first() override { list_->SetFocus(); }

    // refresh loads the item into the form anew, so unapplied edits have to be settled before the
    // call. An unknown item leads to the list, and so does a field that is neither in the form nor
    // "key".
    void focus(const Place& place) override {
        if (place.item.empty() || !items().contains(place.item)) {
            list_->SetFocus();
            return;
        }
        refresh(place.item);
        if (place.field == "levels" || place.field == "requirements") {
            if (special_) special_->SetFocus();
            return;
        }
        wxWindow* control = form_->control_for(place.field);
        if (!control) control = place.field == "key" ? static_cast<wxWindow*>(key_) : list_;
        control->SetFocus();
    }

  private:
    // Returns a reference into the frame's content, so writes through it change the content
    // directly. A missing or wrongly typed category becomes an empty object first, which lets
    // callers index it.
    Json& items() {
        Json& items = frame_.content()[category_.key];
        if (!items.is_object()) items = Json::object();
        return items;
    }

    static std::string_view trim_blank(std::string_view s) {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
            s.remove_prefix(1);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
            s.remove_suffix(1);
        return s;
    }

    // The key has to be free already, as an existing record under it would be overwritten. The
    // name is selected at the end so that typing replaces it.
    void add(const std::string& key, Json item) {
        items()[key] = std::move(item);
        fresh_.insert(key);
        frame_.mark_modified();
        refresh(key);
        focus_and_select(form_->control_for("name"));
    }

    void remove() {
        if (!category_.can_add || current_.empty()) return;
        Json& items = this->items();
        // Besides keeping the category from becoming empty, this guarantees that keys below has an
        // entry, so keys.size() - 1 cannot wrap around.
        if (items.size() <= 1) {
            message_box(wx("Musi zostać co najmniej jeden element."), wx("Nie można usunąć"),
                        wxOK | wxICON_WARNING, panel_);
            return;
        }
        std::string name = item_name(items[current_], current_);
        if (message_box(wx("Usunąć „" + name + "”? Kluby, które to mają, stracą to po zapisie."), wx("Usuń"),
                        wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION, panel_) != wxYES)
            return;
        size_t at = index_of(current_);
        items.erase(current_);
        fresh_.erase(current_);
        current_.clear();
        frame_.mark_modified();
        std::vector<std::string> keys;
        for (const auto& [k, v] : items.items())
            keys.push_back(k);
        // The selection stays at the same position: deleting row 0 of three shows the former row
        // 1, and deleting row 2 gives min(2, 1), the new last row.
        refresh(keys[std::min(at, keys.size() - 1)]);
        list_->SetFocus();
        frame_.set_status("Usunięto: " + name + ".");
    }

    // An unknown key gives 0, which is also the first row, so the result does not tell whether the
    // key was found.
    size_t index_of(const std::string& key) const {
        for (size_t i = 0; i < keys_.size(); ++i)
            if (keys_[i] == key) return i;
        return 0;
    }

    // Rebuilds the rows and shows the requested item, else the current one, else the first.
    void refresh(const std::string& wanted) {
        keys_.clear();
        Rows rows;
        for (const auto& [k, v] : items().items()) {
            keys_.push_back(k);
            rows.push_back(list_row(v, k));
        }
        // Filling the list and moving its row can raise selection events; on_select would take
        // them for clicks and might ask about unapplied edits halfway through. That is why show is
        // called directly at the end.
        selecting_ = true;
        fill_list(list_, rows);
        std::string target = items().contains(wanted)     ? wanted
                             : items().contains(current_) ? current_
                             : keys_.empty()              ? ""
                                                          : keys_.front();
        if (!target.empty()) focus_row(list_, static_cast<int>(index_of(target)));
        selecting_ = false;
        show(target);
    }

    // Replaces what the form holds without asking, so edits have to be settled or given up before.
    // The flags are cleared last, after the loading has stopped changing controls. For an empty
    // key an empty record is used, since indexing the items with it would insert an entry.
    void show(const std::string& key) {
        loading_ = true;
        current_ = key;
        const Json item = key.empty() ? Json::object() : items()[key];
        heading_->SetLabel(
            wx(key.empty() ? "" : capitalized(category_.item_word) + ": " + item_name(item, key)));
        key_->ChangeValue(wx(key));
        form_->load(item, frame_.content()["upgrades"]);
        form_panel_->Layout();
        loading_ = false;
        dirty_ = false;
        key_edited_ = false;
    }

    void on_select() {
        if (selecting_) return;
        int row = selected_row(list_);
        if (row < 0 || row >= static_cast<int>(keys_.size())) return;
        // Copied rather than referenced, because confirm_leave may end in refresh, which rebuilds
        // keys_.
        const std::string key = keys_[static_cast<size_t>(row)];
        if (key == current_) return;
        if (!confirm_leave()) {
            // The user stays on the item with edits: the list goes back to it.
            selecting_ = true;
            focus_row(list_, static_cast<int>(index_of(current_)));
            selecting_ = false;
            return;
        }
        // Applying may have renamed the current item and rebuilt the list; show what is selected now.
        row = selected_row(list_);
        // After No, or with nothing to settle, the clicked row is still selected and is shown
        // directly. After Yes, refresh has put the selection back on the applied item, so the
        // second branch moves on to the clicked key, which a rename of the other item does not
        // affect.
        if (row >= 0 && row < static_cast<int>(keys_.size()) && keys_[static_cast<size_t>(row)] != current_)
            show(keys_[static_cast<size_t>(row)]);
        else if (key != current_ && items().contains(key))
            refresh(key);
    }

    EditorFrame& frame_;
    const Category& category_;
    wxPanel* panel_ = nullptr;
    wxDataViewListCtrl* list_ = nullptr;
    wxButton* special_ = nullptr;
    wxScrolled<wxPanel>* form_panel_ = nullptr;
    wxStaticText* heading_ = nullptr;
    wxTextCtrl* key_ = nullptr;
    std::unique_ptr<FieldForm> form_;
    std::vector<std::string> keys_;
    std::string current_;
    std::set<std::string> fresh_;
    bool loading_ = false;
    bool dirty_ = false;
    bool key_edited_ = false;
    bool selecting_ = false;
};

// Works like the category page but on one fixed record: there is no list and no key, and edits
// wait in the form until apply merges them into the "balance" object.
class BalancePage : public EditorPage {
  public:
    BalancePage(EditorFrame& frame, wxWindow* parent) : frame_(frame) {
        auto* panel = new wxScrolled<wxPanel>(parent, wxID_ANY);
        panel->SetScrollRate(0, 12);
        panel_ = panel;
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(label(panel_, "Liczby balansu całej gry:", true), 0, wxBOTTOM, 8);
        auto* grid = new wxFlexGridSizer(2, 6, 10);
        grid->AddGrowableCol(1);
        form_ = std::make_unique<FieldForm>(panel_, grid, BALANCE, frame_.help(), [this] {
            if (!loading_) dirty_ = true;
        });
        sizer->Add(grid, 0, wxEXPAND);
        auto* apply_button = new wxButton(panel_, wxID_ANY, "&Zastosuj zmiany");
        apply_button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { apply(false); });
        sizer->Add(apply_button, 0, wxTOP, 10);
        auto* margin = new wxBoxSizer(wxVERTICAL);
        margin->Add(sizer, 1, wxEXPAND | wxALL, 10);
        panel_->SetSizer(margin);
        // A field that takes the focus is scrolled into view by the scrolled panel itself.
        reload();
    }

    wxWindow* window() override { return panel_; }
    bool dirty() const override { return dirty_; }

    bool confirm_leave() override {
        return !dirty_ || ask_leave(
                              panel_, "Zastosować zmiany balansu?", [this] { return apply(true); },
                              [this] { reload(); });
    }

    bool apply(bool quiet) override {
        FormRead form = form_->read();
        if (!form.errors.empty()) {
            // read_form sets first_error together with the first message, so it is a valid index
            // whenever errors is not empty.
            show_form_errors(panel_, form.errors, form_->control(static_cast<size_t>(form.first_error)));
            return false;
        }
        Json& balance = frame_.content()["balance"];
        // Values are laid over the stored ones, so constants without a field in the form stay as
        // they are.
        for (const auto& [k, v] : form.values.items())
            balance[k] = v;
        dirty_ = false;
        frame_.mark_modified();
        if (!quiet) frame_.set_status("Zastosowano zmiany balansu. Pamiętaj o zapisie (Ctrl+S).");
        return true;
    }

    // Loading must not count as an edit, so loading_ covers it. There is no question about
    // unapplied edits here; confirm_leave uses this to drop them after No.
    void reload() override {
        loading_ = true;
        form_->load(frame_.content()["balance"], Json::object());
        loading_ = false;
        dirty_ = false;
    }

    void focus_first() override { form_->control(0)->SetFocus(); }

    // A place without a known field falls back to the first control, which takes for granted that
    // BALANCE has at least one field.
    void focus(const Place& place) override {
        wxWindow* control = form_->control_for(place.field);
        focus_and_select(control ? control : form_->control(0));
    }

  private:
    EditorFrame& frame_;
    wxPanel* panel_ = nullptr;
    std::unique_ptr<FieldForm> form_;
    bool loading_ = false;
    bool dirty_ = false;
};

}  // namespace

// The page keeps references to the frame and the category, so both have to outlive it.
std::unique_ptr<EditorPage> make_category_page(EditorFrame& frame, wxWindow* parent,
                                               const Category& category) {
    return std::make_unique<CategoryPage>(frame, parent, category);
}

std::unique_ptr<EditorPage> make_balance_page(EditorFrame& frame, wxWindow* parent) {
    return std::make_unique<BalancePage>(frame, parent);
}

}  // namespace bw::desktop::editor
