// How the network servers cut client bytes into requests: the line framing of the TCP game protocol
// and the parsing of one request text into a request record. Pure functions over bytes, so tests and
// fuzzers can feed them anything; any thread may call them.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.h"
#include "server/accounts/reply.h"

namespace bw {

// The longest request line in bytes, its line feed included.
inline constexpr std::size_t MAX_LINE = 8192;

// The deepest nesting of lists and objects a request may have. Game requests need a few levels; the
// cap keeps the recursive parts of the JSON code (copies, dumps) off the small connection stacks.
inline constexpr std::size_t MAX_DEPTH = 64;

// What the front of a buffer of received bytes holds for the line reader.
struct LineScan {
    enum Kind {
        INCOMPLETE,  // no line feed yet and still within the limit: read more
        LINE,        // a whole line of `length` bytes, its line feed included
        TOO_LONG,    // the line cannot end within `max_line` bytes
    };
    Kind kind = INCOMPLETE;
    std::size_t length = 0;
};

// Looks for the first line in `buffered`; `max_line` counts the line feed.
LineScan scan_line(std::string_view buffered, std::size_t max_line = MAX_LINE);

struct ParsedRequest {
    enum Problem {
        NONE,        // `request` holds the object
        NOT_JSON,    // not UTF-8, not JSON (an empty text included) or nested deeper than MAX_DEPTH
        NOT_OBJECT,  // JSON, but not an object
    };
    Problem problem = NONE;
    Json request;
};

// Decodes `text` as UTF-8 JSON. Surrounding white space (a "\r" before the line feed included) is
// allowed; characters may come as they are or escaped as \uXXXX.
ParsedRequest parse_request(std::string_view text);

// {"ok": false, "error": message}
Json error_reply(std::string_view message);

// The handler's reply to `request`; any error escaping from the handler becomes the reply "Błąd
// serwera: {0}" with the error's text (Polish, like the servers' other protocol texts) and is logged.
Reply answer_request(const RequestHandler& handler, const Json& request, const std::string& client_address);

}  // namespace bw
