// Reading a server's reply record, shared by the network connections. Safe to call from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/json.h"

namespace bw {

// The deepest nesting accepted in a reply. Game replies nest a few levels; the limit keeps a broken
// server from sending a record that the client would later recurse through until its stack ends.
inline constexpr int MAX_REPLY_DEPTH = 64;

// The message of every reply that is not a game's: "Serwer odpowiedział czymś, co nie jest grą.".
std::string not_a_game_text();

// Parses UTF-8 (or escaped) JSON text into a reply record. Throws ConnectionError with
// not_a_game_text() when the text is not valid UTF-8, not JSON, not an object or nested too deeply.
Json parse_reply(std::string_view text);

// The clients read every reply through the record readers of base/json.h (member, text_of, int_of...).

}  // namespace bw
