/*
 * Builds the settings form from the caller's record and copies the controls back into it in
 * apply(). The constructor only reads the record, so leaving the dialog without apply() changes
 * nothing. Neither button is bound to apply() here: the caller has to run it, and
 * language_changed() tells about the new choice only after that. The record is held by reference
 * and must outlive the dialog.
 */
#include "desktop/settings_dialog.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "base/i18n.h"
#include "desktop/launcher_texts.h"
#include "desktop/settings.h"
#include "desktop/texts.h"
#include "desktop/widgets.h"

namespace bw::desktop {

namespace {

constexpr int MARGIN = 14;

// Adds the items in the order of VOLUMES, so an item's index is also its index there;
// chosen_volume() relies on this.
wxChoice* volume_choice(wxWindow* parent, const Json& stored, double fallback) {
    wxArrayString items;
    for (int percent : VOLUMES)
        items.Add(wx(std::to_string(percent) + "%"));
    auto* choice = new wxChoice(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, items);
    choice->SetSelection(volume_index(stored, fallback));
    return choice;
}

double chosen_volume(wxChoice* choice) {
    int i = choice->GetSelection();
    // A choice with nothing selected reports a negative index; it falls back to the first volume
    // instead of reading outside the array.
    if (i < 0 || i >= static_cast<int>(VOLUMES.size())) i = 0;
    // Dividing by 100.0 keeps the fraction: 40 becomes 0.4, where whole-number division would give
    // 0.
    return VOLUMES[static_cast<size_t>(i)] / 100.0;
}

}  // namespace

SettingsDialog::SettingsDialog(wxWindow* parent, Json& settings, const std::string& server, bool fancy)
    : wxDialog(parent, wxID_ANY, wx(tr("Ustawienia"))), settings_(settings) {
    auto* root = new wxBoxSizer(wxVERTICAL);
    root->Add(label(this, tr("Połączenie"), true), 0, wxLEFT | wxRIGHT | wxTOP, MARGIN);
    auto* server_text =
        label(this, tr("Serwer gry: {0}", server.empty() ? tr("nie jest ustawiony (Ustawienia)") : server));
    // Wrapping keeps a long address from widening the whole dialog, which is later fitted to its
    // contents.
    server_text->Wrap(WIDTH);
    root->Add(server_text, 0, wxLEFT | wxRIGHT | wxTOP, MARGIN);
    updates_ = new wxCheckBox(this, wxID_ANY, wx(tr("Sprawdzaj a&ktualizacje przy starcie")));
    updates_->SetValue(flag_of(settings_, "check_updates", true));
    root->Add(updates_, 0, wxLEFT | wxRIGHT | wxTOP, MARGIN);

    root->Add(label(this, tr("Dźwięk i komunikaty"), true), 0, wxLEFT | wxRIGHT | wxTOP, MARGIN);
    // Each switch with its volume on one row: the creation order (the Tab order) reads as the rows do.
    auto* grid = new wxFlexGridSizer(3, 6, 12);
    grid->AddGrowableCol(0);
    music_ = new wxCheckBox(this, wxID_ANY, wx(tr("&Muzyka w grze")));
    music_->SetValue(flag_of(settings_, "music", true));
    grid->Add(music_, 0, wxALIGN_CENTER_VERTICAL);
    // The label is created right before its choice because the access key of a static text leads
    // to the next control.
    grid->Add(label(this, tr("Głośność mu&zyki:")), 0, wxALIGN_CENTER_VERTICAL);
    // An absent key is passed on as null, together with 0.4 as the fallback.
    music_volume_ = volume_choice(this, settings_.value("music_volume", Json()), 0.4);
    grid->Add(music_volume_, 0, wxALIGN_CENTER_VERTICAL);
    effects_ = new wxCheckBox(this, wxID_ANY, wx(tr("&Efekty dźwiękowe")));
    effects_->SetValue(flag_of(settings_, "effects", true));
    grid->Add(effects_, 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(label(this, tr("Głośność e&fektów:")), 0, wxALIGN_CENTER_VERTICAL);
    effects_volume_ = volume_choice(this, settings_.value("effects_volume", Json()), 0.7);
    grid->Add(effects_volume_, 0, wxALIGN_CENTER_VERTICAL);
    root->Add(grid, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, MARGIN);

    dialogs_ = new wxCheckBox(this, wxID_ANY,
                              wx(tr("Komunikaty w &okienkach dialogowych (zalecane przy czytniku ekranu)")));
    dialogs_->SetValue(flag_of(settings_, "dialogs", false));
    root->Add(dialogs_, 0, wxLEFT | wxRIGHT | wxTOP, MARGIN);
    // Without decorations animations_ stays null, and apply() then keeps the stored value.
    if (fancy) {
        animations_ = new wxCheckBox(this, wxID_ANY, wx(tr("A&nimacje i efekty wizualne")));
        animations_->SetValue(flag_of(settings_, "animations", true));
        root->Add(animations_, 0, wxLEFT | wxRIGHT | wxTOP, MARGIN);
    }

    auto* language_row = new wxBoxSizer(wxHORIZONTAL);
    // The same text in every language: a player lost in a language they cannot read finds it.
    language_row->Add(label(this, "&Język / Language:"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    wxArrayString names;
    // If no entry matches the running language, the first one stays selected.
    int selected = 0;
    for (size_t i = 0; i < LANGUAGES.size(); ++i) {
        names.Add(wx(LANGUAGES[i].name));
        if (current() == LANGUAGES[i].code) selected = static_cast<int>(i);
    }
    language_ = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, names);
    language_->SetSelection(selected);
    language_row->Add(language_, 0, wxALIGN_CENTER_VERTICAL);
    root->Add(language_row, 0, wxLEFT | wxRIGHT | wxTOP, MARGIN);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    // The standard OK and Cancel identifiers let wxDialog close itself with the matching result,
    // and Escape acts as Cancel.
    auto* save = new wxButton(this, wxID_OK, wx(tr("&Zapisz")));
    auto* cancel = new wxButton(this, wxID_CANCEL, wx(tr("Anuluj")));
    save->SetDefault();
    buttons->Add(save, 0, wxRIGHT, 8);
    buttons->Add(cancel, 0);
    root->Add(buttons, 0, wxALIGN_RIGHT | wxALL, MARGIN);

    // The size must be settled before the dialog is centred, as centring works from it.
    SetSizerAndFit(root);
    CentreOnParent();
    updates_->SetFocus();
}

void SettingsDialog::apply() {
    // Erasing an absent key does nothing, so this also suits a record that never had it.
    settings_.erase("server");
    settings_["check_updates"] = updates_->GetValue();
    settings_["music"] = music_->GetValue();
    settings_["effects"] = effects_->GetValue();
    settings_["music_volume"] = chosen_volume(music_volume_);
    settings_["effects_volume"] = chosen_volume(effects_volume_);
    settings_["dialogs"] = dialogs_->GetValue();
    int lang = language_->GetSelection();
    // A selection outside the list leaves the stored language as it was.
    if (lang >= 0 && lang < static_cast<int>(LANGUAGES.size()))
        settings_["language"] = LANGUAGES[static_cast<size_t>(lang)].code;
    if (animations_) settings_["animations"] = animations_->GetValue();
    // One write after all the fields are set, so the file gets the complete set of choices.
    save_settings(settings_);
}

bool SettingsDialog::language_changed() const {
    // The checks must come first: reading an absent key of a const record is undefined, and get()
    // throws on a value that is not a string.
    return settings_.contains("language") && settings_["language"].is_string() &&
           settings_["language"].get<std::string>() != current();
}

}  // namespace bw::desktop
