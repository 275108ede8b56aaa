// Widgets shared by every desktop window: texts into wxWidgets, labels, read-only fields, lists that
// keep their selection, the report dialog and the header colours. Everything here runs on the
// user-interface thread. The rules behind fill_list and set_text_keep_caret are in widget_rules.h.
#pragma once

#include <wx/colour.h>
#include <wx/dataview.h>
#include <wx/dialog.h>
#include <wx/panel.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/string.h>
#include <wx/textctrl.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "desktop/club_texts.h"

namespace bw::desktop {

// Header colours of the main window.
inline const wxColour HEADER_BG(26, 19, 40);
inline const wxColour HEADER_FG(243, 239, 250);
inline const wxColour HEADER_MUTED(185, 175, 207);
inline const wxColour HEADER_ACCENT(255, 92, 173);

// A UTF-8 text as wxWidgets wants it (a plain const char* under the C locale would drop Polish letters).
inline wxString wx(const std::string& text) {
    return wxString::FromUTF8(text.data(), text.size());
}
inline std::string utf8(const wxString& text) {
    return std::string(text.utf8_str());
}

// wxMessageBox with its buttons in the game's language ("Tak"/"Nie", "Yes"/"No"), whatever language the
// system's own dialogs speak; the same styles and answers (wxYES, wxNO, wxOK, wxCANCEL).
// `ok_label`, when given, names the OK button ("&Kontynuuj" in the tutorial).
int message_box(const wxString& text, const wxString& title, long style = wxOK | wxCENTRE,
                wxWindow* parent = nullptr, const wxString& ok_label = wxString());

// Names a dialog's OK and Cancel buttons in the game's language ("OK"/"Anuluj", "OK"/"Cancel"): GTK
// labels the stock buttons in the system's language. Call before ShowModal.
void game_language_buttons(wxWindow* dialog);

// The stripe colour of a list: each channel of `base` 8 % of the way towards violet (160, 123, 255).
wxColour stripe_colour(const wxColour& base);

// Gives a control that has no label just before it its accessible name (the name a screen reader
// speaks); GTK takes it from the control's accessible object. The one place every such control is named.
void name_control(wxWindow* control, const std::string& name);

// The panel of a notebook page: it scrolls when the window is too small for the page, so no list is
// squeezed to its header, and it scrolls a control that takes the focus into view.
wxPanel* page_panel(wxWindow* parent);

// A wxStaticText, bold on request.
wxStaticText* label(wxWindow* parent, const std::string& text, bool bold = false);
// A multi-line, read-only text field of the given height.
wxTextCtrl* readonly_text(wxWindow* parent, int height = 200);
// Replaces the text of a read-only field without moving its caret (see caret_edit).
void set_text_keep_caret(wxTextCtrl* field, const std::string& text);
// The same, only when the text differs; 1 when it wrote (a page's refresh counts its writes), else 0.
int update_text(wxTextCtrl* field, const std::string& text);

// A whole-number field with arrows, named for screen readers. It takes digits only: GTK would turn
// typed letters into the lowest value (0 m² for a zone) when the field loses the focus.
wxSpinCtrl* number_field(wxWindow* parent, const std::string& name, int min, int max, int initial);

// A Yes/No question box (`style`: its icon and default); true for Yes. The keyboard focus goes back
// where it was when the box closes: GTK leaves no control focused after a box opened from a list's Enter.
bool ask_yes(wxWindow* parent, const std::string& question, const std::string& title,
             long style = wxYES_NO | wxICON_QUESTION);

struct Column {
    std::string title;
    int width;
    bool right = false;
};
// A single-selection list that GTK shows to screen readers as a table, with a stripe colour unless
// high contrast is on, at least `rows` rows high (besides its header).
wxDataViewListCtrl* make_list(wxWindow* parent, const std::vector<Column>& columns, int rows = 4);
// Puts rows into such a list, keeping the selection and rewriting only changed cells (see plan_fill).
// Returns the number of cells written (0 for a refresh that changed nothing).
int fill_list(wxDataViewListCtrl* list, const Rows& rows);
// The selected row, or -1.
int selected_row(wxDataViewListCtrl* list);
// Selects a row and makes it the current one, scrolled into view, without moving the keyboard focus.
void focus_row(wxDataViewListCtrl* list, int row);

// A modal dialog showing a long text, the report of a night or any other; Escape or "Zamknij" closes.
class ReportDialog : public wxDialog {
  public:
    ReportDialog(wxWindow* parent, const std::string& title, const std::string& text,
                 const Json& report = nullptr);
    wxTextCtrl* body() const { return body_; }

  private:
    wxTextCtrl* body_;
};

}  // namespace bw::desktop
