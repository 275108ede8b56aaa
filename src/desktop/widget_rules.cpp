/*
 * Works out, from plain strings and numbers, what a refresh has to change, and hands the answer
 * back as a small plan. caret_edit compares two texts, plan_fill compares two tables cell by cell,
 * and volume_choice scans a fixed list of steps. No state is kept between calls, so the caller
 * reads the widget's present content first and applies the plan itself.
 */
#include "desktop/widget_rules.h"

#include <algorithm>
#include <cmath>

namespace bw::desktop {

int64_t utf8_length(const std::string& text) {
    int64_t n = 0;
    // A continuation byte has the form 10xxxxxx and is skipped, so "ż" (bytes C5 BC) counts once.
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

CaretEdit caret_edit(const std::string& old_text, const std::string& new_text, int64_t caret) {
    CaretEdit edit;
    if (old_text == new_text) {
        edit.caret = caret;
        return edit;
    }
    // An empty old text is a prefix of whatever follows, so a first fill is an append.
    if (new_text.compare(0, old_text.size(), old_text) == 0) {
        edit.kind = CaretEdit::APPEND;
        edit.text = new_text.substr(old_text.size());
    } else {
        edit.kind = CaretEdit::REPLACE;
        edit.text = new_text;
    }
    // A shorter text pulls the caret back to its end.
    edit.caret = std::min(caret, utf8_length(new_text));
    if (edit.caret < 0) edit.caret = 0;
    return edit;
}

ListPlan plan_fill(const std::vector<std::vector<std::string>>& old_rows,
                   const std::vector<std::vector<std::string>>& new_rows, int selected) {
    ListPlan plan;
    int count = static_cast<int>(new_rows.size());
    if (old_rows.size() == new_rows.size()) {
        for (int r = 0; r < count; ++r) {
            const auto& was = old_rows[static_cast<size_t>(r)];
            const auto& now = new_rows[static_cast<size_t>(r)];
            for (size_t c = 0; c < now.size(); ++c)
                if (c >= was.size() || was[c] != now[c])
                    plan.changes.push_back({r, static_cast<int>(c), now[c]});
        }
        // The selection survives cell updates; only a list without one gets the first row.
        if (count > 0 && selected < 0) plan.select = 0;
        return plan;
    }
    plan.rebuild = true;
    // With 3 new rows, a selection of 7 becomes 2 and -1 becomes 0.
    if (count > 0) plan.select = std::clamp(selected, 0, count - 1);
    return plan;
}

int volume_choice(double volume) {
    // At 0.7 both 60 and 80 are 10 away; a later step must be nearer by more than 1e-9, so
    // rounding noise can't break the tie.
    double want = volume * 100;
    int best = VOLUME_STEPS[0];
    for (int step : VOLUME_STEPS)
        if (std::fabs(step - want) < std::fabs(best - want) - 1e-9) best = step;
    return best;
}

}  // namespace bw::desktop
