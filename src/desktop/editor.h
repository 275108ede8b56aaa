// The content editor: a window of its own (`--editor`) that edits the game's content file with forms
// built from the schema, validates the whole content before saving, and saves through the content
// layer (atomically, the old file kept as ".bak"). Its texts are Polish only: its users are the
// game's designers. Everything here runs on the user-interface thread; the rules that need no window
// are in editor_forms.h.
#pragma once

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/notebook.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "content/schema.h"
#include "desktop/editor_forms.h"

namespace bw::desktop {

// Runs the editor on a content file until its window closes; the exit status. A file that cannot be
// read or has problems is reported and opens no window. Throws DesktopUnavailable without a display.
int run_editor(const std::filesystem::path& path, const std::string& program);

namespace editor {

// What F1 says about a control: its label and help.
struct HelpEntry {
    std::string label;
    std::string help;
};

class HelpMap {
  public:
    void add(wxWindow* control, std::string label, std::string help);
    // The entry of `w` or of the nearest parent that has one (GTK focuses inner widgets of some
    // controls), or nullptr.
    const HelpEntry* find(wxWindow* w) const;

  private:
    std::map<wxWindow*, HelpEntry> entries_;
};

// Shows the help box of a control ("Pomoc: {label}").
void show_field_help(wxWindow* parent, const HelpEntry& entry);

// A form of schema fields in a two-column grid: a control per field.
class FieldForm {
  public:
    // Adds a row per field to `grid`; every change of a control calls `edited`.
    FieldForm(wxWindow* parent, wxFlexGridSizer* grid, const std::vector<Field>& fields, HelpMap& help,
              std::function<void()> edited);
    // Fills the controls with the item's values or the fields' defaults, without counting as an edit.
    void load(const Json& item, const Json& upgrades);
    FormRead read() const;
    const std::vector<Field>& fields() const { return fields_; }
    wxWindow* control(size_t i) const { return controls_[i]; }
    // The control of a field key, or nullptr.
    wxWindow* control_for(const std::string& key) const;

  private:
    std::vector<Field> fields_;
    std::vector<wxWindow*> controls_;
    std::vector<std::vector<std::string>> values_;  // the option values of each choice control
};

class EditorFrame;

// What the window asks of each page.
class EditorPage {
  public:
    virtual ~EditorPage() = default;
    virtual wxWindow* window() = 0;
    // Asks about unapplied edits; false when the user stays.
    virtual bool confirm_leave() = 0;
    virtual bool apply(bool quiet) = 0;
    virtual void new_item() {}
    virtual void duplicate() {}
    virtual void levels() {}
    virtual void requirements() {}
    // Drops edits and the current item and shows the content again (after a reload from disk).
    virtual void reload() = 0;
    virtual bool dirty() const = 0;
    // The file was saved: items made since are no longer fresh.
    virtual void saved() {}
    // Gives the page's first control the focus (its list, or its first field).
    virtual void focus_first() = 0;
    // Shows the place of a validation problem and gives its control the focus.
    virtual void focus(const Place& place) = 0;
};

class EditorFrame : public wxFrame {
  public:
    EditorFrame(std::filesystem::path path, Json content);

    Json& content() { return content_; }
    HelpMap& help() { return help_; }
    void mark_modified();
    void set_status(const std::string& text);

    bool save();
    void validate();
    void reload();
    void general_help();

  private:
    void build_menu();
    void update_title();
    EditorPage* current_page();
    bool all_confirm_leave();
    void focus_problem(const std::vector<std::string>& problems);
    void on_close(wxCloseEvent& e);
    void on_key(wxKeyEvent& e);

    std::filesystem::path path_;
    Json content_;
    bool modified_ = false;
    HelpMap help_;
    wxNotebook* notebook_ = nullptr;
    std::vector<std::unique_ptr<EditorPage>> pages_;
};

std::unique_ptr<EditorPage> make_category_page(EditorFrame& frame, wxWindow* parent,
                                               const Category& category);
std::unique_ptr<EditorPage> make_balance_page(EditorFrame& frame, wxWindow* parent);

// The levels dialog on an upgrade; true when it closed with OK, with the upgrade's levels_enabled,
// levels and level1_desc replaced.
bool edit_levels(wxWindow* parent, Json& upgrade);
// The requirements dialog on an attack; true when it closed with OK, with attacker_requires and
// target_requires replaced.
bool edit_requirements(wxWindow* parent, Json& attack, const Json& upgrades);

}  // namespace editor
}  // namespace bw::desktop
