#include "server/transports/request_parsing.h"

#include <exception>

#include "base/i18n.h"
#include "base/json_depth.h"
#include "base/log.h"
#include "base/unicode.h"

namespace bw {

LineScan scan_line(std::string_view buffered, std::size_t max_line) {
    std::size_t end = buffered.find('\n');
    if (end != std::string_view::npos) {
        if (end + 1 <= max_line) return {LineScan::LINE, end + 1};
        return {LineScan::TOO_LONG, 0};
    }
    // Without a line feed the line is at least one byte longer than what arrived.
    if (buffered.size() >= max_line + 1) return {LineScan::TOO_LONG, 0};
    return {LineScan::INCOMPLETE, 0};
}

ParsedRequest parse_request(std::string_view text) {
    ParsedRequest out;
    // The JSON reader checks the UTF-8 of strings too; the explicit check also covers stray bytes
    // and keeps the rule independent of the reader's version. A raw NUL is never valid JSON, but the
    // reader takes it for the end of its input and would accept whatever came before it.
    if (!unicode::valid_utf8(text) || text.find('\0') != std::string_view::npos ||
        nesting_depth(text, MAX_DEPTH) > MAX_DEPTH) {
        out.problem = ParsedRequest::NOT_JSON;
        return out;
    }
    Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) {
        out.problem = ParsedRequest::NOT_JSON;
    } else if (!value.is_object()) {
        out.problem = ParsedRequest::NOT_OBJECT;
    } else {
        out.request = std::move(value);
    }
    return out;
}

Json error_reply(std::string_view message) {
    return Json{{"ok", false}, {"error", std::string(message)}};
}

Reply answer_request(const RequestHandler& handler, const Json& request, const std::string& client_address) {
    std::string what;
    try {
        return handler(request, client_address);
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
        what = "nieznany błąd";
    }
    std::string action = request.contains("action") ? dump_compact(request["action"]) : "-";
    if (unicode::length(action) > 64) action = unicode::prefix(action, 64) + "...";
    log::error("Błąd serwera przy akcji %s od %s: %s", action, client_address, what);
    return error_reply(format_template(N_("Błąd serwera: {0}"), {Arg(what)}));
}

}  // namespace bw
