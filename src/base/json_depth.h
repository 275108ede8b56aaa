// How deep lists and objects nest in a JSON text, found without reading it as JSON: the reader recurses
// once per level, so a text from outside is measured before it is read. Thread-safe.
#pragma once

#include <cstddef>
#include <string_view>

namespace bw {

// The deepest nesting of lists and objects in `text`, counting brackets outside strings only. Stops
// counting once `limit` is passed and returns limit + 1.
std::size_t nesting_depth(std::string_view text, std::size_t limit);

}  // namespace bw
