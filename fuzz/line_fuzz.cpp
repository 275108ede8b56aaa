// Fuzz target: the TCP game protocol's reading of client bytes. The bytes are cut into lines as the TCP
// server cuts them, once as if they arrived at once and once in small pieces (which must give the same
// lines), under the real line limit and under a small one taken from the first byte, so long lines are
// reached by short inputs. Every line goes through the request parser and the reply path; a request
// that parses must come back the same from its own compact text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "server/transports/request_parsing.h"

namespace {

using bw::LineScan;

struct Cut {
    std::vector<std::string> lines;  // each with its line feed
    bool too_long = false;
    std::string rest;  // bytes of an incomplete last line
};

// What the server's read loop makes of `bytes` arriving in pieces of `piece` bytes (0: all at once).
Cut cut(std::string_view bytes, std::size_t max_line, std::size_t piece) {
    Cut out;
    std::string buffer;
    std::size_t fed = 0;
    for (;;) {
        LineScan scan = bw::scan_line(buffer, max_line);
        if (scan.kind == LineScan::TOO_LONG) {
            out.too_long = true;
            return out;
        }
        if (scan.kind == LineScan::LINE) {
            if (scan.length == 0 || scan.length > max_line || buffer[scan.length - 1] != '\n' ||
                buffer.find('\n') != scan.length - 1) {
                std::abort();
            }
            out.lines.push_back(buffer.substr(0, scan.length));
            buffer.erase(0, scan.length);
            continue;
        }
        if (fed == bytes.size()) break;
        std::size_t n = piece == 0 ? bytes.size() - fed : std::min(piece, bytes.size() - fed);
        buffer.append(bytes.substr(fed, n));
        fed += n;
    }
    out.rest = buffer;
    return out;
}

bool same(const Cut& a, const Cut& b) {
    return a.lines == b.lines && a.too_long == b.too_long && (a.too_long || a.rest == b.rest);
}

// Stands in for the game service: echoes the request, and fails the way a broken handler would when the
// request asks for it, so the error reply (which quotes the action) is reached too.
bw::Reply handler(const bw::Json& request, const std::string&) {
    if (request.contains("fail")) throw std::runtime_error("awaria");
    return bw::Json{{"ok", true}, {"echo", request}};
}

void answer(std::string_view line) {
    // The server drops the line feed and hands over the rest (a "\r" included).
    line.remove_suffix(1);
    bw::ParsedRequest parsed = bw::parse_request(line);
    if (parsed.problem != bw::ParsedRequest::NONE) {
        if (!parsed.request.is_null()) std::abort();
        return;
    }
    if (!parsed.request.is_object()) std::abort();
    std::string text = bw::dump_compact(parsed.request);
    bw::ParsedRequest again = bw::parse_request(text);
    if (again.problem != bw::ParsedRequest::NONE || again.request != parsed.request) std::abort();
    std::string reply = bw::answer_request(handler, parsed.request, "127.0.0.1").dump();
    if (reply.empty() || reply.find('\n') != std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    bw::fuzz::quiet_log();
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    Cut whole = cut(bytes, bw::MAX_LINE, 0);
    if (!same(whole, cut(bytes, bw::MAX_LINE, 7))) std::abort();
    for (const std::string& line : whole.lines)
        answer(line);

    if (size > 0) {
        std::size_t small = data[0] % 64 + 1;
        Cut short_lines = cut(bytes, small, 0);
        if (!same(short_lines, cut(bytes, small, 1))) std::abort();
    }
    return 0;
}
