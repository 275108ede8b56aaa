// The editor's window, its menus, saving and checking, the schema-built form and the editor's start.
#include "desktop/editor.h"

#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>

#include <iostream>

#include "content/content.h"
#include "desktop/shell.h"
#include "desktop/widgets.h"

namespace bw::desktop {

namespace editor {

// Runs the editor window around one Json, content_, which the frame owns and the pages reach
// through the frame. run_editor loads and validates the file before a window exists, then
// EditorFrame builds the menu and one page per tab. FieldForm turns schema fields into controls
// and reads them back by position, while HelpMap ties controls to their F1 texts. Checking and
// saving follow a fixed order: the pages settle their open edits, the whole content is validated,
// and then the file is written and the modified mark cleared.
void HelpMap::add(wxWindow* control, std::string label, std::string help) {
    entries_[control] = {std::move(label), std::move(help)};
}

// Climbs from the control towards its window. A null `w`, as FindFocus gives when nothing has the
// focus, skips the loop and returns nullptr. The returned pointer refers into the map, so it holds
// as long as the entry stays.
const HelpEntry* HelpMap::find(wxWindow* w) const {
    for (; w; w = w->GetParent()) {
        auto it = entries_.find(w);
        if (it != entries_.end()) return &it->second;
        // A dialog's parent is the window that opened it; stopping here keeps the search inside
        // the window that holds the control. The top-level window itself has already been looked
        // up by then.
        if (w->IsTopLevel()) break;
    }
    return nullptr;
}

void show_field_help(wxWindow* parent, const HelpEntry& entry) {
    std::string text = entry.help.empty() ? "Brak dodatkowego opisu." : entry.help;
    message_box(wx(text), wx("Pomoc: " + entry.label), wxOK | wxICON_INFORMATION, parent);
}

// controls_[i] and values_[i] belong to fields_[i], so each pass must push exactly one of each.
// Each pass must also add two cells to the two-column grid, or the later rows shift sideways.
// fields_ is a copy, so the caller's vector need not outlive the form.
FieldForm::FieldForm(wxWindow* parent, wxFlexGridSizer* grid, const std::vector<Field>& fields, HelpMap& help,
                     std::function<void()> edited)
    : fields_(fields) {
    for (const Field& f : fields_) {
        wxWindow* control = nullptr;
        if (f.type == Kind::Bool) {
            // A check box carries its own label, so an empty cell takes the label's place.
            grid->AddSpacer(0);
            auto* box = new wxCheckBox(parent, wxID_ANY, wx(f.label));
            box->Bind(wxEVT_CHECKBOX, [edited](wxCommandEvent&) { edited(); });
            control = box;
        } else if (f.type == Kind::Choice || f.type == Kind::Upgrade) {
            grid->Add(label(parent, f.label + ":"), 0, wxALIGN_CENTER_VERTICAL);
            auto* choice = new wxChoice(parent, wxID_ANY);
            choice->Bind(wxEVT_CHOICE, [edited](wxCommandEvent&) { edited(); });
            control = choice;
        } else {
            // Here wxTOP is a border flag: it pushes the label of a tall text box 4 pixels down,
            // level with the first line of text. With the centring flag no border side is set and
            // the 4 has no effect.
            int flags =
                f.type == Kind::Text ? static_cast<int>(wxTOP) : static_cast<int>(wxALIGN_CENTER_VERTICAL);
            grid->Add(label(parent, f.label + ":"), 0, flags, 4);
            bool multi = f.type == Kind::Text;
            auto* text = new wxTextCtrl(parent, wxID_ANY, "", wxDefaultPosition, wxSize(-1, multi ? 60 : -1),
                                        multi ? wxTE_MULTILINE : 0);
            text->Bind(wxEVT_TEXT, [edited](wxCommandEvent&) { edited(); });
            control = text;
        }
        grid->Add(control, 1, wxEXPAND);
        std::string hint = field_help(f);
        if (!hint.empty()) control->SetToolTip(wx(hint));
        // Registered even when the hint is empty: F1 then finds this entry and says there is no
        // description, instead of falling back to the general help.
        help.add(control, f.label, hint);
        controls_.push_back(control);
        // An empty list for now, also for controls that are no choice, so that the index stays the
        // same in all three vectors.
        values_.emplace_back();
    }
}

// Takes each field's value by key. An item that is not an object, such as null, fills the whole
// form with defaults.
void FieldForm::load(const Json& item, const Json& upgrades) {
    for (size_t i = 0; i < fields_.size(); ++i) {
        const Field& f = fields_[i];
        auto it = item.is_object() ? item.find(f.key) : item.end();
        const Json value = item.is_object() && it != item.end() ? *it : f.default_value;
        if (auto* box = dynamic_cast<wxCheckBox*>(controls_[i])) {
            // A value that is not a boolean still gives a state: null and 0 leave the box clear,
            // while 1 or a text ticks it.
            box->SetValue(value.is_boolean() ? value.get<bool>() : !value.is_null() && value != Json(0));
        } else if (auto* choice = dynamic_cast<wxChoice*>(controls_[i])) {
            // The options are rebuilt on each load because they depend on the current value and on
            // the upgrades. values_[i] keeps the stored values in the order of the labels, which
            // is how read() gets from a selected row back to a value.
            Choices c = choices_for(f, value, upgrades);
            choice->Clear();
            for (const std::string& l : c.labels)
                choice->Append(wx(l));
            choice->SetSelection(c.selected);
            values_[i] = c.values;
        } else if (auto* text = dynamic_cast<wxTextCtrl*>(controls_[i])) {
            // ChangeValue sends no wxEVT_TEXT, whereas SetValue would call `edited` and make a
            // freshly loaded form look changed.
            text->ChangeValue(wx(value_text(value)));
        }
    }
}

// Collects one raw value per field, in field order, since read_form gets them beside fields_ and
// matches by position. Check boxes give a bool, choices the stored value behind the label, and
// text boxes their text as UTF-8, not yet parsed.
FormRead FieldForm::read() const {
    std::vector<ControlValue> raw;
    for (size_t i = 0; i < fields_.size(); ++i) {
        if (auto* box = dynamic_cast<wxCheckBox*>(controls_[i])) {
            raw.emplace_back(box->GetValue());
        } else if (auto* choice = dynamic_cast<wxChoice*>(controls_[i])) {
            int s = choice->GetSelection();
            // GetSelection is -1 when nothing is selected; that case gives a null Json instead of
            // an index outside the list.
            raw.push_back(s >= 0 && s < static_cast<int>(values_[i].size())
                              ? Json(values_[i][static_cast<size_t>(s)])
                              : Json());
        } else if (auto* text = dynamic_cast<wxTextCtrl*>(controls_[i])) {
            raw.emplace_back(utf8(text->GetValue()));
        } else {
            // Keeps the later values in line with their fields.
            raw.emplace_back();
        }
    }
    return read_form(fields_, raw);
}

wxWindow* FieldForm::control_for(const std::string& key) const {
    for (size_t i = 0; i < fields_.size(); ++i)
        if (fields_[i].key == key) return controls_[i];
    return nullptr;
}

namespace {

// The menu items and their keys, in menu order.
struct MenuItem {
    // The menu's title, also the key under which build_menu finds it again, so items of one menu
    // must spell it identically, "&" included.
    const char* menu;
    // The part after the tab is the shortcut, which wxWidgets reads from the label.
    const char* label;
    // Gets the frame as an argument, so the table's entries need no captures.
    std::function<void(EditorFrame&)> run;
};

// The index is the page number used by page_category, pages_ and the notebook, so a new order here
// has to be matched there.
const char* const PAGE_TITLES[PAGE_COUNT] = {"Towary", "Ulepszenia", "Ataki",         "Personel",
                                             "Balans", "Usługi",     "Strefy lokalu", "Wystrój"};

// A comma ends a line of help; neighbouring literals without one are joined into a single line.
// Tabs and shortcuts are written out by hand here, so a change to PAGE_TITLES or build_menu needs
// a matching change in this text.
const char* const GENERAL_HELP[] = {
    "Edytor zmienia plik z zawartością gry: towary, ulepszenia, ataki, personel, balans, usługi, strefy "
    "lokalu "
    "i wystrój.",
    "",
    "Ctrl+1 do Ctrl+8: zakładki (Towary, Ulepszenia, Ataki, Personel, Balans, Usługi, Strefy lokalu, "
    "Wystrój)",
    "Na liście: strzałki wybierają element, Enter przechodzi do formularza, Delete usuwa.",
    "Ctrl+N: nowy element, Ctrl+D: duplikat zaznaczonego",
    "Ctrl+Enter albo przycisk Zastosuj zmiany: przenosi formularz do listy",
    "Ctrl+L albo przycisk Zarządzaj SP dla poziomów (zakładka Ulepszenia): koszt i SP poziomów 2-10",
    "Ctrl+R albo przycisk Zarządzaj wymaganiami ulepszeń (zakładka Ataki): co muszą mieć atakujący i "
    "atakowany",
    "Ctrl+S: zapis pliku (przed zapisem wszystko jest sprawdzane)",
    "F7: sprawdź poprawność bez zapisu",
    "F1 na polu: opis pola i dozwolony zakres",
    "",
    "Identyfikator to wewnętrzna nazwa (małe litery, cyfry, _). Nie zmieniaj go w elementach, które gracze "
    "już "
    "mają - stracą je.",
    "",
    "Każde ulepszenie ma startowe SP (pole w formularzu) - tyle ma zaraz po zakupie. Poziomy 2-10 są "
    "opcjonalne: każdy ma koszt i SP, które dochodzi. SP wzmacnia efekty: dwa razy więcej SP niż na starcie "
    "to dwa razy mocniejsze efekty.",
    "",
    "Ulepszenia działają przez pola efektów (goście, reputacja, obrona itd.), więc nowe ulepszenie nie "
    "wymaga "
    "programowania. To samo dotyczy ataków i towarów.",
    "",
    "Zmiany działają po ponownym uruchomieniu gry albo serwera. Klienci online dostają zawartość z serwera "
    "automatycznie.",
};

// Puts a newline between items and none at the end: "a" and "b" give "a\nb", and an empty list
// gives an empty text.
std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines)
        out += (out.empty() ? "" : "\n") + l;
    return out;
}

// The file's content ready for editing; ContentError or FileError with every problem.
Json load_content(const std::filesystem::path& path) {
    Json raw = content::load(path);
    // Checks the content as read, before normalized() reshapes it, and gathers the problems into
    // one exception so the user sees the full list at once.
    std::vector<std::string> problems = content::validate(raw);
    if (!problems.empty())
        throw ContentError("Błędy w zawartości gry (" + path.string() + "):\n" + joined(problems));
    return content::normalized(raw);
}

}  // namespace

// The order matters: the status bar must exist before set_status at the end, and the pages before
// the page-changing handler indexes them. The menu can come first because its handlers touch
// notebook_ and pages_ only when a command runs.
EditorFrame::EditorFrame(std::filesystem::path path, Json content)
    : wxFrame(nullptr, wxID_ANY, "", wxDefaultPosition, wxSize(1100, 760)),
      path_(std::move(path)),
      content_(std::move(content)) {
    SetMinSize(wxSize(800, 560));
    build_menu();
    CreateStatusBar();
    auto* root = new wxPanel(this);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    notebook_ = new wxNotebook(root, wxID_ANY);
    for (int p = 0; p < PAGE_COUNT; ++p) {
        // A page number without a category is the balance page.
        const Category* cat = page_category(p);
        pages_.push_back(cat ? make_category_page(*this, notebook_, *cat)
                             : make_balance_page(*this, notebook_));
        notebook_->AddPage(pages_.back()->window(), wx(PAGE_TITLES[p]));
    }
    sizer->Add(notebook_, 1, wxEXPAND | wxALL, 6);
    root->SetSizer(sizer);
    notebook_->Bind(wxEVT_NOTEBOOK_PAGE_CHANGING, [this](wxBookCtrlEvent& e) {
        int old = e.GetOldSelection();
        // The old selection is -1 when no page was selected, and then there is nothing to ask. A
        // refusal vetoes the change, so the tab with the unapplied edits stays in front.
        if (old >= 0 && old < PAGE_COUNT && !pages_[static_cast<size_t>(old)]->confirm_leave()) {
            e.Veto();
            return;
        }
        e.Skip();
    });
    Bind(wxEVT_CLOSE_WINDOW, &EditorFrame::on_close, this);
    // The hook sees keys before the focused control does, which on_key needs to win over a list's
    // own shortcuts.
    Bind(wxEVT_CHAR_HOOK, &EditorFrame::on_key, this);
    update_title();
    set_status("Plik: " + path_.string() + ". F1 na polu formularza = pomoc do tego pola.");
}

// Builds the bar from one table: a menu is created and appended when its title first turns up, so
// the order of the table is the order on the bar.
void EditorFrame::build_menu() {
    // clang-format off
    const std::vector<MenuItem> items = {
        {"&Plik", "&Zapisz\tCtrl+S", [](EditorFrame& f) { f.save(); }},
        {"&Plik", "&Sprawdź poprawność\tF7", [](EditorFrame& f) { f.validate(); }},
        {"&Plik", "&Wczytaj ponownie z dysku", [](EditorFrame& f) { f.reload(); }},
        {"&Plik", "Za&kończ\tAlt+F4", [](EditorFrame& f) { f.Close(); }},
        {"&Element", "&Nowy element\tCtrl+N", [](EditorFrame& f) { f.current_page()->new_item(); }},
        {"&Element", "&Duplikuj\tCtrl+D", [](EditorFrame& f) { f.current_page()->duplicate(); }},
        {"&Element", "&Zastosuj zmiany formularza\tCtrl+Enter", [](EditorFrame& f) { f.current_page()->apply(false); }},
        {"&Element", "Zarządzaj SP dla &poziomów ulepszenia\tCtrl+L", [](EditorFrame& f) { f.current_page()->levels(); }},
        {"&Element", "Zarządzaj &wymaganiami ataku\tCtrl+R", [](EditorFrame& f) { f.current_page()->requirements(); }},
        {"Po&moc", "Jak używać edytora", [](EditorFrame& f) { f.general_help(); }},
    };
    // clang-format on
    auto* bar = new wxMenuBar();
    std::map<std::string, wxMenu*> menus;
    auto menu = [&](const std::string& title) {
        if (!menus.count(title)) {
            menus[title] = new wxMenu();
            if (title == "Po&moc") {
                // The view menu goes before help.
                auto* view = new wxMenu();
                for (int p = 0; p < PAGE_COUNT; ++p) {
                    // Page 0, "Towary", gets Ctrl+1, page 1 Ctrl+2 and so on.
                    wxMenuItem* item = view->Append(
                        wxID_ANY, wx(std::string(PAGE_TITLES[p]) + "\tCtrl+" + std::to_string(p + 1)));
                    Bind(
                        wxEVT_MENU,
                        [this, p](wxCommandEvent&) {
                            notebook_->SetSelection(static_cast<size_t>(p));
                            // SetSelection sends the page-changing event, so the old page may
                            // refuse. The focus moves only if the switch really took place.
                            if (notebook_->GetSelection() == p) pages_[static_cast<size_t>(p)]->focus_first();
                        },
                        item->GetId());
                }
                bar->Append(view, "&Widok");
            }
            bar->Append(menus[title], wx(title));
        }
        return menus[title];
    };
    for (const MenuItem& item : items) {
        wxMenu* m = menu(item.menu);
        // Separators are chosen by the start of the label, so rewording one of these two labels
        // also means changing the text here.
        if (std::string(item.label).starts_with("Za&kończ") ||
            std::string(item.label).starts_with("Zarządzaj SP"))
            m->AppendSeparator();
        wxMenuItem* entry = m->Append(wxID_ANY, wx(item.label));
        // Copied because `items` dies with this function, while the handler lives as long as the
        // frame.
        auto run = item.run;
        Bind(
            wxEVT_MENU, [this, run](wxCommandEvent&) { run(*this); }, entry->GetId());
    }
    SetMenuBar(bar);
}

void EditorFrame::update_title() {
    SetTitle(wx(std::string(modified_ ? "* " : "") + "Edytor zasobów – Brightwick (" + path_.string() + ")"));
}

// modified_ says that content_ differs from the file. Edits still sitting in a page's form are
// told by its dirty(), which on_close asks as well.
void EditorFrame::mark_modified() {
    modified_ = true;
    update_title();
}

void EditorFrame::set_status(const std::string& text) {
    SetStatusText(wx(text));
    // The status bar is drawn by wxWidgets itself; its accessible name is what a screen reader can read.
    if (GetStatusBar()) name_control(GetStatusBar(), text);
}

// A selection of -1 falls back to the first page, so the result can be used without a check once
// the pages are built.
EditorPage* EditorFrame::current_page() {
    int p = notebook_->GetSelection();
    return pages_[static_cast<size_t>(p < 0 ? 0 : p)].get();
}

// Stops at the first refusal. save() and validate() call it before they look at content_, so that
// open form edits are settled first.
bool EditorFrame::all_confirm_leave() {
    // The current page first: its edits are the ones the user sees.
    if (!current_page()->confirm_leave()) return false;
    for (auto& page : pages_)
        if (!page->confirm_leave()) return false;
    return true;
}

// Goes to the first problem that problem_place can locate; those with a negative page are passed
// over. If none can be located, the focus stays where it is.
void EditorFrame::focus_problem(const std::vector<std::string>& problems) {
    for (const std::string& problem : problems) {
        Place place = problem_place(content_, problem);
        if (place.page < 0) continue;
        // Unlike SetSelection, ChangeSelection sends no page events, so confirm_leave is not asked
        // again on the way.
        notebook_->ChangeSelection(static_cast<size_t>(place.page));
        pages_[static_cast<size_t>(place.page)]->focus(place);
        return;
    }
}

void EditorFrame::validate() {
    if (!all_confirm_leave()) return;
    std::vector<std::string> problems = content::validate(content_);
    if (problems.empty()) {
        message_box(wx("Wszystko w porządku."), wx("Sprawdzanie"), wxOK | wxICON_INFORMATION, this);
        return;
    }
    // ShowModal returns when the report is closed; only then can the focus go to the faulty field.
    ReportDialog(this, "Problemy w zawartości", joined(problems)).ShowModal();
    focus_problem(problems);
}

// Returns true only once the file is written. A user who stays, a validation problem and a failed
// write all give false, and on_close relies on that to keep the window open.
bool EditorFrame::save() {
    if (!all_confirm_leave()) return false;
    std::vector<std::string> problems = content::validate(content_);
    if (!problems.empty()) {
        ReportDialog(this, "Nie zapisano: popraw błędy", joined(problems)).ShowModal();
        focus_problem(problems);
        return false;
    }
    try {
        content::save(content_, path_);
    } catch (const std::exception& e) {
        // Nothing in memory is lost: the edits stay for another try (another folder's rights, space).
        message_box(wx(std::string("Nie zapisano pliku: ") + e.what()), wx("Nie zapisano"),
                    wxOK | wxICON_ERROR, this);
        return false;
    }
    // Reached only after a successful write, so a failure leaves both the pages' state and the
    // modified mark as they were.
    for (auto& page : pages_)
        page->saved();
    modified_ = false;
    update_title();
    message_box(wx("Zapisano. Poprzednia wersja jest w pliku .bak.\n\nZmiany zadziałają po ponownym "
                   "uruchomieniu gry albo serwera."),
                wx("Zapisano"), wxOK | wxICON_INFORMATION, this);
    return true;
}

void EditorFrame::reload() {
    if (modified_ && message_box(wx("Odrzucić wszystkie niezapisane zmiany?"), wx("Wczytaj ponownie"),
                                 wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION, this) != wxYES)
        return;
    // Read into a local first: content_ is replaced only when loading and validation have both
    // succeeded.
    Json fresh;
    try {
        fresh = load_content(path_);
    } catch (const std::exception& e) {
        // A file broken on disk since the start replaces nothing: the content in the window stays.
        ReportDialog(this, "Nie wczytano pliku", e.what()).ShowModal();
        return;
    }
    // References into the old content's elements are dead after this move, so the pages must
    // reload before anything else uses them.
    content_ = std::move(fresh);
    for (auto& page : pages_)
        page->reload();
    modified_ = false;
    update_title();
    set_status("Wczytano plik z dysku.");
}

void EditorFrame::general_help() {
    std::vector<std::string> lines(std::begin(GENERAL_HELP), std::end(GENERAL_HELP));
    ReportDialog(this, "Jak używać edytora", joined(lines)).ShowModal();
}

// Asks when content_ is modified or a page has open edits. Cancel, or Yes followed by a failed
// save, keeps the window; No drops the edits. When the close cannot be vetoed, the question is
// skipped and the window goes.
void EditorFrame::on_close(wxCloseEvent& e) {
    bool edits = modified_;
    for (auto& page : pages_)
        edits = edits || page->dirty();
    if (edits && e.CanVeto()) {
        int answer = message_box(wx("Zapisać zmiany przed zamknięciem?"), wx("Edytor zasobów"),
                                 wxYES_NO | wxCANCEL | wxICON_QUESTION, this);
        if (answer == wxCANCEL || (answer == wxYES && !save())) {
            e.Veto();
            return;
        }
    }
    Destroy();
}

void EditorFrame::on_key(wxKeyEvent& e) {
    // A GTK list takes Ctrl+N as "next row" before the menu sees it; the editor's meaning wins.
    if (e.GetModifiers() == wxMOD_CONTROL && (e.GetKeyCode() == 'N' || e.GetKeyCode() == 'D')) {
        if (e.GetKeyCode() == 'N') {
            current_page()->new_item();
        } else {
            current_page()->duplicate();
        }
        // Returning without Skip ends the event, so the menu's shortcut does not run the same
        // command a second time.
        return;
    }
    if (e.GetKeyCode() != WXK_F1 || e.HasAnyModifiers()) {
        e.Skip();
        return;
    }
    // With no help entry for the focused control, or no focus at all, F1 opens the general help.
    if (const HelpEntry* entry = help_.find(wxWindow::FindFocus())) {
        show_field_help(this, *entry);
    } else {
        general_help();
    }
}

}  // namespace editor

// Loading happens inside the callback; on failure it sets status 1 and returns false. The frame is
// created with new and never deleted here, because on_close ends it through Destroy.
int run_editor(const std::filesystem::path& path, const std::string& program) {
    return run_window(program, [&path](int& status) {
        Json content;
        try {
            content = editor::load_content(path);
        } catch (const std::exception& e) {
            // A file that cannot be edited opens no window that could overwrite it.
            std::cerr << e.what() << std::endl;
            report_error(e.what());
            status = 1;
            return false;
        }
        (new editor::EditorFrame(path, std::move(content)))->Show();
        return true;
    });
}

}  // namespace bw::desktop
