// The rules behind the widget helpers that keep a player's place across refreshes: how a read-only
// field takes a new text without moving its caret, how a list takes new rows without losing its
// selection or rewriting unchanged cells, and which volume item a menu checks. Pure functions, so the
// rules are tested without a display; the widgets in widgets.h only carry them out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bw::desktop {

// What set_text_keep_caret does to a field holding `old_text` with its caret at `caret`.
struct CaretEdit {
    enum Kind { NONE, APPEND, REPLACE } kind = NONE;
    std::string text;   // the tail to append, or the whole new text
    int64_t caret = 0;  // where the caret goes afterwards
};
// `caret` and the result count characters, as the field does; the texts are UTF-8.
CaretEdit caret_edit(const std::string& old_text, const std::string& new_text, int64_t caret);

// The number of characters (code points) of a UTF-8 text.
int64_t utf8_length(const std::string& text);

// What fill_list does to a list holding `old_rows` with row `selected` selected (-1 for none).
struct CellChange {
    int row;
    int column;
    std::string text;
};
struct ListPlan {
    bool rebuild = false;             // delete every row and insert the new ones
    std::vector<CellChange> changes;  // without a rebuild: the cells whose text differs
    int select = -1;                  // the row to select and make current afterwards, -1 for none
};
ListPlan plan_fill(const std::vector<std::vector<std::string>>& old_rows,
                   const std::vector<std::vector<std::string>>& new_rows, int selected);

// The volume items of the Sound menu, in percent.
inline constexpr int VOLUME_STEPS[] = {20, 40, 60, 80, 100};
// The item nearest to volume x 100; of two equally near, the lower one (0.7 gives 60).
int volume_choice(double volume);

}  // namespace bw::desktop
