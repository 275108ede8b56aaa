/*
 * Builds the wxWidgets controls of the desktop windows and refreshes them in place, reaching down
 * to GTK where wxWidgets falls short. The refresh functions share one path: read what the control
 * shows now, let the pure rules in widget_rules compute a plan, then carry that plan out. The
 * control itself is therefore the record of the old content, and no copy is kept beside it.
 * Questions go through message_box, which translates between dialog ids and message box answers.
 */
#include "desktop/widgets.h"

#include <gtk/gtk.h>
#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>

#include <cmath>

#include "base/i18n.h"
#include "desktop/settings.h"
#include "desktop/widget_rules.h"

namespace bw::desktop {

int message_box(const wxString& text, const wxString& title, long style, wxWindow* parent,
                const wxString& ok_label) {
    wxMessageDialog dialog(parent, text, title, style);
    // The labels have to be set before ShowModal, which blocks until the box is closed.
    if (style & wxYES_NO) dialog.SetYesNoLabels(wx(tr("&Tak")), wx(tr("&Nie")));
    if (style & wxCANCEL)
        dialog.SetOKCancelLabels(ok_label.empty() ? wx(tr("OK")) : ok_label, wx(tr("Anuluj")));
    else if (!ok_label.empty())
        dialog.SetOKLabel(ok_label);
    // ShowModal answers with window ids (wxID_YES), while callers compare with the wxMessageBox
    // flags (wxYES), so the ids are mapped here. Whatever is not Yes, No or Cancel counts as OK.
    switch (dialog.ShowModal()) {
        case wxID_YES:
            return wxYES;
        case wxID_NO:
            return wxNO;
        case wxID_CANCEL:
            return wxCANCEL;
        default:
            return wxOK;
    }
}

void game_language_buttons(wxWindow* dialog) {
    // The cast gives null both when no window has the id and when that window is not a wxButton,
    // so a dialog with just one of the two buttons is accepted.
    if (auto* ok = dynamic_cast<wxButton*>(dialog->FindWindow(wxID_OK))) ok->SetLabel(wx(tr("OK")));
    if (auto* cancel = dynamic_cast<wxButton*>(dialog->FindWindow(wxID_CANCEL)))
        cancel->SetLabel(wx(tr("Anuluj")));
}

wxColour stripe_colour(const wxColour& base) {
    auto mix = [](int from, int to) {
        // For a white base, red goes from 255 to 247.4 and is stored as 247, green goes to 244.44
        // and is stored as 244, and blue stays 255.
        return static_cast<unsigned char>(std::nearbyint(from + (to - from) * 0.08));
    };
    return wxColour(mix(base.Red(), 160), mix(base.Green(), 123), mix(base.Blue(), 255));
}

void name_control(wxWindow* control, const std::string& name) {
    // The widget that receives events and the outer handle can be two different GTK widgets, so
    // both get the name. For a list the first is replaced by the inner tree view, the widget that
    // holds the rows.
    GtkWidget* widgets[] = {control->GetConnectWidget(), static_cast<GtkWidget*>(control->GetHandle())};
    if (auto* list = dynamic_cast<wxDataViewCtrl*>(control)) widgets[0] = list->GtkGetTreeView();
    for (GtkWidget* w : widgets) {
        if (!w) continue;
        if (AtkObject* a = gtk_widget_get_accessible(w)) atk_object_set_name(a, name.c_str());
    }
}

wxStaticText* label(wxWindow* parent, const std::string& text, bool bold) {
    auto* l = new wxStaticText(parent, wxID_ANY, "");
    // Bold through markup: GTK then measures the label with the bold letters.
    if (bold) {
        wxString markup = wx(text);
        // The ampersand has to be escaped first: done last, it would turn a fresh "&lt;" into
        // "&amp;lt;".
        markup.Replace("&", "&amp;");
        markup.Replace("<", "&lt;");
        markup.Replace(">", "&gt;");
        // GTK reads a single underscore in markup as a mnemonic ("Gracz_A" showed as "GraczA").
        markup.Replace("_", "__");
        l->SetLabelMarkup("<b>" + markup + "</b>");
    } else {
        l->SetLabel(wx(text));
    }
    return l;
}

wxTextCtrl* readonly_text(wxWindow* parent, int height) {
    return new wxTextCtrl(parent, wxID_ANY, "", wxDefaultPosition, wxSize(-1, height),
                          wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH2);
}

namespace {

// Handler of the spin button's "input" signal. TRUE tells GTK that *value already holds the
// number; FALSE leaves the conversion of the text to GTK.
gint keep_number_when_empty(GtkSpinButton* spin, gdouble* value, gpointer) {
    if (gtk_entry_get_text_length(GTK_ENTRY(spin)) != 0) return FALSE;  // GTK reads the digits
    *value = gtk_spin_button_get_value(spin);
    return TRUE;
}

}  // namespace

wxSpinCtrl* number_field(wxWindow* parent, const std::string& name, int min, int max, int initial) {
    auto* field = new wxSpinCtrl(parent, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, min,
                                 max, initial);
    // Numeric mode makes GTK reject typed characters that can't be part of a number.
    gtk_spin_button_set_numeric(GTK_SPIN_BUTTON(field->GetHandle()), TRUE);
    // Letters typed over a selected number leave the field empty, which GTK would read as 0 when the
    // focus leaves: the number from before stays instead.
    g_signal_connect(field->GetHandle(), "input", G_CALLBACK(keep_number_when_empty), nullptr);
    name_control(field, name);
    return field;
}

bool ask_yes(wxWindow* parent, const std::string& question, const std::string& title, long style) {
    // Remembered before the box opens, because the box takes the focus; null when no window of the
    // program had it.
    wxWindow* was = wxWindow::FindFocus();
    // An answer other than Yes, including closing the box, counts as no.
    bool yes = message_box(wx(question), wx(title), style, parent) == wxYES;
    if (was) was->SetFocus();
    return yes;
}

int update_text(wxTextCtrl* field, const std::string& text) {
    if (utf8(field->GetValue()) == text) return 0;
    set_text_keep_caret(field, text);
    return 1;
}

void set_text_keep_caret(wxTextCtrl* field, const std::string& text) {
    // The caret is read before the write, since both AppendText and ChangeValue move it; the last
    // line puts it back.
    CaretEdit edit = caret_edit(utf8(field->GetValue()), text, field->GetInsertionPoint());
    if (edit.kind == CaretEdit::NONE) return;
    if (edit.kind == CaretEdit::APPEND) {
        field->AppendText(wx(edit.text));
    } else {
        // ChangeValue, unlike SetValue, sends no text event, so handlers don't take the refresh
        // for typing.
        field->ChangeValue(wx(edit.text));
    }
    field->SetInsertionPoint(edit.caret);
}

wxPanel* page_panel(wxWindow* parent) {
    auto* panel = new wxScrolled<wxPanel>(parent, wxID_ANY);
    // A rate of 0 turns horizontal scrolling off; vertically the page moves in steps of 12 pixels.
    panel->SetScrollRate(0, 12);
    return panel;
}

wxDataViewListCtrl* make_list(wxWindow* parent, const std::vector<Column>& columns, int rows) {
    // Contrast is looked up once, when the list is created, and decides both the row-lines style
    // and the stripe colour.
    bool stripes = !high_contrast_active();
    auto* list = new wxDataViewListCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                        wxDV_SINGLE | (stripes ? wxDV_ROW_LINES : 0));
    for (const Column& c : columns)
        list->AppendTextColumn(wx(c.title), wxDATAVIEW_CELL_INERT, c.width,
                               c.right ? wxALIGN_RIGHT : wxALIGN_LEFT);
    if (stripes) list->SetAlternateRowColour(stripe_colour(list->GetBackgroundColour()));
    int line = list->GetCharHeight() + 10;  // a GTK tree row with its padding
    // One more line than `rows` makes room for the header: with a character height of 17 and 4
    // rows the minimum is 27 x 5 = 135 pixels. The width of -1 sets no minimum.
    list->SetMinSize(wxSize(-1, line * (rows + 1)));
    return list;
}

int selected_row(wxDataViewListCtrl* list) {
    return list->GetSelectedRow();
}

void focus_row(wxDataViewListCtrl* list, int row) {
    // A row outside the list is ignored, so -1 from selected_row can be passed on as it is.
    if (row < 0 || row >= list->GetItemCount()) return;
    list->SelectRow(static_cast<unsigned>(row));
    wxDataViewItem item = list->RowToItem(row);
    // Selection and current item are separate in wxWidgets: the first is the highlighted row, the
    // second is where the arrow keys continue from.
    list->SetCurrentItem(item);
    list->EnsureVisible(item);
}

int fill_list(wxDataViewListCtrl* list, const Rows& rows) {
    int count = list->GetItemCount();
    // The list's own column count sets the width of the comparison and of a rebuild, whatever the
    // length of the rows passed in.
    int columns = static_cast<int>(list->GetColumnCount());
    Rows old(static_cast<size_t>(count));
    for (int r = 0; r < count; ++r)
        for (int c = 0; c < columns; ++c)
            old[static_cast<size_t>(r)].push_back(
                utf8(list->GetTextValue(static_cast<unsigned>(r), static_cast<unsigned>(c))));
    ListPlan plan = plan_fill(old, rows, list->GetSelectedRow());
    int written = 0;
    if (plan.rebuild) {
        // Freezing holds back repainting, so the list doesn't flicker through its empty state;
        // each Freeze needs its Thaw.
        list->Freeze();
        list->DeleteAllItems();
        for (const Row& row : rows) {
            wxVector<wxVariant> values;
            // AppendItem expects one value per column: a short row is padded with empty texts, and
            // cells past the last column are dropped.
            for (int c = 0; c < columns; ++c)
                values.push_back(wxVariant(c < static_cast<int>(row.size()) ? wx(row[static_cast<size_t>(c)])
                                                                            : wxString()));
            list->AppendItem(values);
            written += columns;
        }
        list->Thaw();
    } else {
        // The row as a whole is reported changed: GTK renews what screen readers read of its cells only
        // then (a single changed value is only redrawn).
        wxDataViewListStore* store = list->GetStore();
        // The row whose cells are being written, -1 before the first. plan_fill lists changes in
        // row order, so each changed row is reported once, after its last cell. With changes in
        // rows 2, 2 and 5, row 2 is reported when the change for row 5 comes up, and row 5 after
        // the loop.
        int row = -1;
        for (const CellChange& change : plan.changes) {
            // A cell past the last column has no old text to match, so plan_fill lists it on each
            // refresh; skipping it keeps it out of the count.
            if (change.column >= columns) continue;
            if (row >= 0 && change.row != row) store->RowChanged(static_cast<unsigned>(row));
            row = change.row;
            store->SetValueByRow(wxVariant(wx(change.text)), static_cast<unsigned>(change.row),
                                 static_cast<unsigned>(change.column));
            ++written;
        }
        if (row >= 0) store->RowChanged(static_cast<unsigned>(row));
    }
    // The planned row is applied only when the list has no selection now, so a selection that
    // survived is neither replaced nor scrolled to.
    if (plan.select >= 0 && list->GetSelectedRow() < 0) focus_row(list, plan.select);
    return written;
}

ReportDialog::ReportDialog(wxWindow* parent, const std::string& title, const std::string& text, const Json&)
    : wxDialog(parent, wxID_ANY, wx(title), wxDefaultPosition, wxSize(640, 560),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    wxStaticText* heading = label(this, title, true);
    heading->SetFont(heading->GetFont().Scaled(1.4f));
    sizer->Add(heading, 0, wxALL, 12);
    // The text gets proportion 1 in the sizer, so it takes up the extra height when the dialog is
    // enlarged, while heading and button keep theirs.
    body_ = new wxTextCtrl(this, wxID_ANY, wx(text), wxDefaultPosition, wxDefaultSize,
                           wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH2);
    body_->SetFont(body_->GetFont().Scaled(1.1f));
    sizer->Add(body_, 1, wxEXPAND | wxLEFT | wxRIGHT, 12);
    auto* close = new wxButton(this, wxID_OK, wx(tr("Zamknij")));
    close->SetDefault();
    // The single button has the id wxID_OK, so Escape must be pointed at it; by default wxWidgets
    // looks for a Cancel button.
    SetEscapeId(wxID_OK);
    sizer->Add(close, 0, wxALIGN_RIGHT | wxALL, 12);
    SetSizer(sizer);
    CentreOnParent();
    // Focus goes to the text rather than the button, with the caret at the start, so the arrow
    // keys and a screen reader begin at the first line.
    body_->SetFocus();
    body_->SetInsertionPoint(0);
    body_->ShowPosition(0);
}

}  // namespace bw::desktop
