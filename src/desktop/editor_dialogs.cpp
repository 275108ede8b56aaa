// The editor's two dialogs: the SP and costs of an upgrade's levels, and the upgrades both sides of an
// attack must have.
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/checklst.h>
#include <wx/dialog.h>
#include <wx/msgdlg.h>
#include <wx/scrolwin.h>
#include <wx/stattext.h>

#include <algorithm>
#include <array>

#include "base/i18n.h"
#include "content/content.h"
#include "desktop/editor.h"
#include "desktop/widgets.h"

namespace bw::desktop::editor {

namespace {

// Shows two modal dialogs that edit parts of an upgrade or an attack without touching the caller's
// Json while they are open. Each constructor fills its controls from the record, and the OK
// handler gathers the controls' state into public members. edit_levels and edit_requirements copy
// those members into the record after ShowModal returns wxID_OK, so cancelling leaves it
// unchanged. The levels dialog checks its input first and stays open on errors, while the
// requirements dialog accepts whatever is ticked.
std::string g(double v) {
    return format_value(Arg(v), "g");
}

std::string lines(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& l : items)
        out += (out.empty() ? "" : "\n") + l;
    return out;
}

wxStaticText* bold(wxWindow* parent, const std::string& text) {
    auto* l = new wxStaticText(parent, wxID_ANY, wx(text));
    l->SetFont(l->GetFont().Bold());
    return l;
}

// F1 on a field of a dialog shows that field's help.
void bind_help(wxDialog* dialog, const HelpMap& help) {
    // Holds `help` by reference, so the map must live as long as the dialog; LevelsDialog passes
    // its own member.
    dialog->Bind(wxEVT_CHAR_HOOK, [dialog, &help](wxKeyEvent& e) {
        if (e.GetKeyCode() == WXK_F1 && !e.HasAnyModifiers()) {
            if (const HelpEntry* entry = help.find(wxWindow::FindFocus())) {
                show_field_help(dialog, *entry);
                return;
            }
        }
        // Other keys, and F1 where no entry is found, go on to the dialog's normal handling, such
        // as Tab and Escape.
        e.Skip();
    });
}

// Edits the levels above the first. rows_[i] and totals_[i] both belong to level i + 2, since
// level 1 comes with the purchase and has only a description to edit.
class LevelsDialog : public wxDialog {
  public:
    // An upgrade without start_sp counts as having 10. The rows come from level_rows, and the two
    // update calls at the end bring the enabled state and the totals in line with the loaded
    // values.
    LevelsDialog(wxWindow* parent, const Json& upgrade)
        : wxDialog(parent, wxID_ANY, wx("SP dla poziomów: " + item_name(upgrade, "")), wxDefaultPosition,
                   wxSize(1080, 720), wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
          start_sp_(upgrade.value("start_sp", 10.0)) {
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        enabled_ = new wxCheckBox(this, wxID_ANY, wx("&Włącz poziomy dla tego ulepszenia"));
        enabled_->SetValue(upgrade.value("levels_enabled", false));
        sizer->Add(enabled_, 0, wxALL, 10);
        auto* intro = label(
            this, "Poziom 1 gracz dostaje przy zakupie ulepszenia. Startowe SP: " + g(start_sp_) +
                      " (zmieniasz je w formularzu ulepszenia). Dla kolejnych poziomów wpisz koszt i "
                      "SP, które dochodzi. Puste wiersze na końcu oznaczają, że poziomów jest mniej. SP "
                      "wzmacnia efekty: dwa razy więcej SP niż na starcie to dwa razy mocniejsze efekty.");
        intro->Wrap(1030);
        sizer->Add(intro, 0, wxLEFT | wxRIGHT | wxBOTTOM, 10);

        auto* scroll = new wxScrolled<wxPanel>(this, wxID_ANY);
        // A horizontal rate of 0 turns sideways scrolling off; the rows scroll vertically in steps
        // of 12 pixels.
        scroll->SetScrollRate(0, 12);
        // Eight columns: the level's title, three pairs of label and field, and the total, so 1 +
        // 3 * 2 + 1. Each row must add exactly eight cells.
        auto* grid = new wxFlexGridSizer(8, 6, 8);
        // Counted from 0, column 6 is the description field: title 0, cost 1 and 2, SP 3 and 4,
        // description 5 and 6, total 7. It takes the spare width.
        grid->AddGrowableCol(6);
        auto add_label = [&](const std::string& text) {
            grid->Add(label(scroll, text), 0, wxALIGN_CENTER_VERTICAL);
        };
        grid->Add(bold(scroll, "Poziom 1:"), 0, wxALIGN_CENTER_VERTICAL);
        add_label("przy zakupie");
        // Level 1 has no cost field; the spacer fills that cell so the rest of the row stays under
        // its columns.
        grid->AddSpacer(0);
        add_label("SP na start:");
        add_label(g(start_sp_));
        add_label("Opis poziomu 1:");
        const std::string level1_help =
            "Opcjonalnie: co gracz dostaje na poziomie 1, np. „Standardowy, przeciętny głośnik”.";
        level1_ = new wxTextCtrl(scroll, wxID_ANY, wx(upgrade.value("level1_desc", std::string())));
        level1_->SetToolTip(wx(level1_help));
        help_.add(level1_, "Opis poziomu 1", level1_help);
        grid->Add(level1_, 1, wxEXPAND);
        add_label("Razem: " + g(start_sp_) + " SP");

        std::vector<LevelRow> rows = level_rows(upgrade);
        // The order cost, SP, description is fixed by position here and again in `values`,
        // `widths`, typed() and on_ok, so all of them must change together.
        const Field& cost_field = LEVEL_FIELDS[0];
        const Field& sp_field = LEVEL_FIELDS[1];
        const Field& desc_field = LEVEL_FIELDS[2];
        for (size_t i = 0; i < rows.size(); ++i) {
            // The first row, i = 0, is level 2.
            const std::string n = std::to_string(i + 2);
            grid->Add(bold(scroll, "Poziom " + n + ":"), 0, wxALIGN_CENTER_VERTICAL);
            std::array<wxTextCtrl*, 3> fields{};
            const std::array<std::pair<std::string, const Field*>, 3> columns = {
                {{"Koszt poziomu " + n + " (NC):", &cost_field},
                 {"SP poziomu " + n + ":", &sp_field},
                 {"Opis poziomu " + n + ":", &desc_field}}};
            const std::array<std::string, 3> values = {rows[i].cost, rows[i].sp, rows[i].desc};
            const std::array<int, 3> widths = {90, 70, -1};
            for (size_t c = 0; c < 3; ++c) {
                add_label(columns[c].first);
                auto* field =
                    new wxTextCtrl(scroll, wxID_ANY, wx(values[c]), wxDefaultPosition, wxSize(widths[c], -1));
                std::string hint = field_help(*columns[c].second);
                field->SetToolTip(wx(hint));
                help_.add(field, columns[c].second->label, hint);
                // Totals are worked out again after each change of a cost or SP; a description
                // does not affect them.
                if (c < 2) field->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { update_totals(); });
                grid->Add(field, c == 2 ? 1 : 0, c == 2 ? wxEXPAND : 0);
                fields[c] = field;
            }
            auto* total = label(scroll, "");
            // The label starts empty and gets its text later through SetLabel, which does not lay
            // out the grid again, so its width is reserved now.
            total->SetMinSize(wxSize(120, -1));
            grid->Add(total, 0, wxALIGN_CENTER_VERTICAL);
            rows_.push_back(fields);
            totals_.push_back(total);
        }
        auto* margin = new wxBoxSizer(wxVERTICAL);
        margin->Add(grid, 1, wxEXPAND | wxALL, 4);
        scroll->SetSizer(margin);
        sizer->Add(scroll, 1, wxEXPAND | wxLEFT | wxRIGHT, 10);

        auto* buttons = new wxBoxSizer(wxHORIZONTAL);
        auto* ok = new wxButton(this, wxID_OK, "OK, zastosuj");
        auto* cancel = new wxButton(this, wxID_CANCEL, "Anuluj");
        buttons->Add(ok, 0, wxRIGHT, 8);
        buttons->Add(cancel);
        sizer->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 10);
        SetSizer(sizer);
        // This handler does not call Skip, so the default closing of a wxID_OK button does not run
        // and on_ok can keep the dialog open on errors.
        ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_ok(); });
        enabled_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { update_enabled(); });
        bind_help(this, help_);
        // Must come after the loop that fills rows_, because it walks all the fields.
        update_enabled();
        update_totals();
        CentreOnParent();
        enabled_->SetFocus();
    }

    Json result;  // levels_enabled, levels and level1_desc after OK

  private:
    // The rows as typed, unparsed and including blank ones, so that an index in the result is also
    // the row on screen. Greyed fields are read too.
    std::vector<LevelRow> typed() const {
        std::vector<LevelRow> out;
        for (const auto& r : rows_)
            out.push_back({utf8(r[0]->GetValue()), utf8(r[1]->GetValue()), utf8(r[2]->GetValue())});
        return out;
    }

    // level_totals must return at least one text per row, as its result is indexed up to the
    // number of labels.
    void update_totals() {
        std::vector<std::string> totals = level_totals(start_sp_, typed());
        for (size_t i = 0; i < totals_.size(); ++i)
            totals_[i]->SetLabel(wx(totals[i]));
    }

    // Only greys the fields out: their texts stay, so ticking the box again brings back what was
    // typed.
    void update_enabled() {
        bool on = enabled_->GetValue();
        level1_->Enable(on);
        for (const auto& r : rows_)
            for (wxTextCtrl* f : r)
                f->Enable(on);
    }

    // Reads the rows together with the check box's state. On errors it shows them, moves to the
    // field that read_levels names and leaves the dialog open with `result` unset.
    void on_ok() {
        bool on = enabled_->GetValue();
        LevelsRead read = read_levels(on, typed());
        if (!read.errors.empty()) {
            message_box(wx(lines(read.errors)), wx("Popraw poziomy"), wxOK | wxICON_WARNING, this);
            // error_row counts from 0 like rows_, and error_column is 0 for cost, 1 for SP and 2
            // for the description.
            wxTextCtrl* field =
                rows_[static_cast<size_t>(read.error_row)][static_cast<size_t>(read.error_column)];
            // With levels switched off the fields are disabled and cannot take the focus.
            if (field->IsEnabled()) field->SetFocus();
            return;
        }
        std::string level1 = utf8(level1_->GetValue());
        Json desc;
        // Level 1's description goes through the same field rule as those of the other levels.
        content::try_coerce(LEVEL_FIELDS[2], Json(level1), desc);
        // The keys are the upgrade's own, because edit_levels copies them over one by one.
        result = {{"levels_enabled", on}, {"levels", read.levels}, {"level1_desc", desc}};
        EndModal(wxID_OK);
    }

    double start_sp_;
    wxCheckBox* enabled_ = nullptr;
    wxTextCtrl* level1_ = nullptr;
    std::vector<std::array<wxTextCtrl*, 3>> rows_;
    std::vector<wxStaticText*> totals_;
    HelpMap help_;
};

// Two check lists over the same upgrades, one per side. Row i in either list stands for
// list_.keys[i], and that position is the sole link between a tick and a key.
class RequirementsDialog : public wxDialog {
  public:
    RequirementsDialog(wxWindow* parent, const Json& attack, const Json& upgrades)
        : wxDialog(parent, wxID_ANY, wx("Wymagania ataku: " + item_name(attack, "")), wxDefaultPosition,
                   wxSize(760, 560), wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
          list_(requirement_list(upgrades)) {
        std::string text =
            "Zaznacz ulepszenia, które muszą mieć obie strony. Jeśli czegoś brakuje, atak w ogóle się nie "
            "liczy: "
            "gracz nic nie płaci i dostaje komunikat, czego brakuje.";
        // Must be set before column() runs, which uses it to tick the attacker's own upgrade. The
        // extra sentence appears only if the content still has that upgrade.
        own_ = attack.value("attacker_upgrade", std::string());
        if (!own_.empty() && upgrades.contains(own_))
            text +=
                " Rzecz z pola „SP ataku z” (" + item_name(upgrades[own_], own_) + ") jest wymagana zawsze.";
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        auto* intro = label(this, text);
        intro->Wrap(720);
        sizer->Add(intro, 0, wxALL, 10);
        auto* columns = new wxBoxSizer(wxHORIZONTAL);
        // An attack without the list counts as requiring nothing. The last argument marks the
        // attacker's side.
        attacker_ =
            column(columns, "&Atakujący musi mieć:", attack.value("attacker_requires", Json::array()), true);
        target_ =
            column(columns, "Atakowany &musi mieć:", attack.value("target_requires", Json::array()), false);
        sizer->Add(columns, 1, wxEXPAND | wxLEFT | wxRIGHT, 10);
        sizer->Add(label(this, "Spacja zaznacza albo odznacza ulepszenie na liście."), 0, wxALL, 10);
        auto* buttons = new wxBoxSizer(wxHORIZONTAL);
        auto* ok = new wxButton(this, wxID_OK, "OK, zastosuj");
        buttons->Add(ok, 0, wxRIGHT, 8);
        buttons->Add(new wxButton(this, wxID_CANCEL, "Anuluj"));
        sizer->Add(buttons, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 10);
        SetSizer(sizer);
        ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
            // The ticks are copied out before EndModal, so edit_requirements reads plain vectors
            // and no controls.
            attacker_requires_ = ticked(attacker_);
            target_requires_ = ticked(target_);
            EndModal(wxID_OK);
        });
        CentreOnParent();
        attacker_->SetFocus();
    }

    std::vector<std::string> attacker_requires_;
    std::vector<std::string> target_requires_;

  private:
    wxCheckListBox* column(wxBoxSizer* columns, const std::string& title, const Json& required,
                           bool attacker) {
        auto* box = new wxBoxSizer(wxVERTICAL);
        box->Add(bold(this, title), 0, wxBOTTOM, 4);
        auto* list = new wxCheckListBox(this, wxID_ANY);
        for (size_t i = 0; i < list_.keys.size(); ++i) {
            list->Append(wx(list_.labels[i]));
            // For example, an attack whose attacker_upgrade is "x" shows "x" ticked for the
            // attacker even if attacker_requires lacks it; the target's side goes by its list
            // alone.
            bool on = (attacker && list_.keys[i] == own_) ||
                      std::find(required.begin(), required.end(), Json(list_.keys[i])) != required.end();
            list->Check(static_cast<unsigned>(i), on);
        }
        // The list's accessible name is its title without the shortcut mark and the colon:
        // "&Atakujący musi mieć:" becomes "Atakujący musi mieć". Going byte by byte is fine in
        // UTF-8, as these two ASCII characters never occur inside a longer sequence.
        std::string name;
        for (char c : title)
            if (c != '&' && c != ':') name += c;
        name_control(list, name);
        box->Add(list, 1, wxEXPAND);
        // Only the attacker's column gets the 10-pixel right border, which makes the gap between
        // the two.
        columns->Add(box, 1, wxEXPAND | (attacker ? wxRIGHT : 0), 10);
        return list;
    }

    // Returns keys in the order of list_, not in the order of ticking. A key without a row cannot
    // come back from here.
    std::vector<std::string> ticked(wxCheckListBox* list) const {
        std::vector<std::string> out;
        for (size_t i = 0; i < list_.keys.size(); ++i)
            if (list->IsChecked(static_cast<unsigned>(i))) out.push_back(list_.keys[i]);
        return out;
    }

    // Filled once and never changed afterwards; adding or reordering keys while the dialog is open
    // would break the match with the rows.
    RequirementList list_;
    // Empty when the attack names no upgrade of its own.
    std::string own_;
    wxCheckListBox* attacker_ = nullptr;
    wxCheckListBox* target_ = nullptr;
};

}  // namespace

bool edit_levels(wxWindow* parent, Json& upgrade) {
    LevelsDialog dialog(parent, upgrade);
    if (dialog.ShowModal() != wxID_OK) return false;
    // Replaces just the keys in `result`; the upgrade's other fields stay as they were.
    for (const auto& [k, v] : dialog.result.items())
        upgrade[k] = v;
    return true;
}

bool edit_requirements(wxWindow* parent, Json& attack, const Json& upgrades) {
    RequirementsDialog dialog(parent, attack, upgrades);
    if (dialog.ShowModal() != wxID_OK) return false;
    // The attacker's ticks pass through attacker_requires together with the attack, while the
    // target's are written as ticked.
    attack["attacker_requires"] = attacker_requires(dialog.attacker_requires_, attack);
    // Starting from an array makes a list with no ticks come out as [] and not as null.
    Json target = Json::array();
    for (const std::string& k : dialog.target_requires_)
        target.push_back(k);
    attack["target_requires"] = target;
    return true;
}

}  // namespace bw::desktop::editor
