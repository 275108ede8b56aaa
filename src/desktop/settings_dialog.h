// The launcher's settings dialog: update check at start, music and effects with their volumes, message
// boxes, animations (only where decorations exist) and the language of the next start. It edits the
// caller's settings record and writes it on apply. User-interface thread only.
#pragma once

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>

#include <string>

#include "base/json.h"

namespace bw::desktop {

class SettingsDialog : public wxDialog {
  public:
    // `server`: the address the launcher talks to, shown only. `fancy`: the launcher shows decorations,
    // so the animations switch is offered.
    SettingsDialog(wxWindow* parent, Json& settings, const std::string& server, bool fancy);

    // Stores the choices into the record (dropping the obsolete `server` key) and writes the file.
    void apply();
    // The stored language differs from the one the program runs in.
    bool language_changed() const;

    wxCheckBox* updates() const { return updates_; }

  private:
    Json& settings_;
    wxCheckBox* updates_ = nullptr;
    wxCheckBox* music_ = nullptr;
    wxChoice* music_volume_ = nullptr;
    wxCheckBox* effects_ = nullptr;
    wxChoice* effects_volume_ = nullptr;
    wxCheckBox* dialogs_ = nullptr;
    wxCheckBox* animations_ = nullptr;
    wxChoice* language_ = nullptr;
};

}  // namespace bw::desktop
