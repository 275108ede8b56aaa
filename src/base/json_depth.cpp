/*
 * Finds the deepest bracket nesting in one pass, tracking only whether it is inside a string and
 * whether a backslash there has just escaped the next character.
 */
#include "base/json_depth.h"

namespace bw {

std::size_t nesting_depth(std::string_view text, std::size_t limit) {
    std::size_t depth = 0, deepest = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > deepest) deepest = depth;
            if (deepest > limit) return limit + 1;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // Closers at depth 0 are skipped, since the unsigned count would wrap.
            --depth;
        }
    }
    return deepest;
}

}  // namespace bw
