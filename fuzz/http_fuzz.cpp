// Fuzz target: the web server's reading of a request, from the bytes a client sends. The head goes
// through the same HTTP parser with the same limits as the server's, then through the rules that read
// it (the client address behind a local proxy, the Origin check, the host name, the page language, the
// file names under the downloads and the music, the query), and the bytes after the head through the
// API's body parser and reply path. A file name that comes out must be a plain name.
#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "server/site/landing_page.h"
#include "server/transports/request_parsing.h"
#include "server/transports/web_server.h"

namespace {

namespace beast = boost::beast;
namespace http = beast::http;

std::optional<std::string_view> field(const http::request<http::empty_body>& head, http::field name) {
    auto it = head.find(name);
    if (it == head.end()) return std::nullopt;
    return std::string_view(it->value().data(), it->value().size());
}

std::optional<std::string_view> last_field(const http::request<http::empty_body>& head,
                                           std::string_view name) {
    std::optional<std::string_view> last;
    for (auto range = head.equal_range(beast::string_view(name.data(), name.size()));
         range.first != range.second; ++range.first) {
        last = std::string_view(range.first->value().data(), range.first->value().size());
    }
    return last;
}

void check_file_name(std::string_view rest) {
    std::optional<std::string> name = bw::file_name_from_path(rest);
    if (!name) return;
    if (name->empty() || *name == "." || *name == "..") std::abort();
    for (char c : *name) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == '/' || c == '\\' || c == '"') std::abort();
    }
}

bw::Reply handler(const bw::Json& request, const std::string&) {
    return bw::Json{{"ok", true}, {"echo", request}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    bw::fuzz::quiet_log();
    http::request_parser<http::empty_body> parser;
    parser.header_limit(bw::MAX_HEAD);
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    beast::error_code ec;
    std::size_t used = parser.put(boost::asio::buffer(data, size), ec);
    if (ec || !parser.is_header_done()) return 0;
    if (used > size) std::abort();

    const auto& head = parser.get();
    std::string target(head.target());
    std::size_t mark = target.find('?');
    std::string path = target.substr(0, mark);
    std::string query = mark == std::string::npos ? "" : target.substr(mark + 1);

    for (const char* peer : {"127.0.0.1", "203.0.113.7"}) {
        std::string client = bw::client_address(peer, last_field(head, "X-Forwarded-For"));
        if (client.empty()) std::abort();
    }
    std::string host = bw::host_name(field(head, http::field::host).value_or(""));
    for (char c : host) {
        if (c >= 'A' && c <= 'Z') std::abort();
    }
    bw::origin_allowed(field(head, http::field::origin), field(head, http::field::host).value_or(""));
    std::string lang = bw::pick_language(bw::query_value(query, "lang").value_or(""),
                                         field(head, http::field::accept_language).value_or(""));
    if (lang != "pl" && lang != "en") std::abort();
    for (std::string_view prefix : {std::string_view(bw::DOWNLOADS_PREFIX), std::string_view("/music/")}) {
        if (std::string_view(path).starts_with(prefix))
            check_file_name(std::string_view(path).substr(prefix.size()));
    }

    // The API's body: what Content-Length announces, up to the limit, of the bytes after the head.
    std::uint64_t length = parser.content_length().value_or(0);
    if (length > bw::MAX_BODY) return 0;
    std::string_view rest(reinterpret_cast<const char*>(data) + used, size - used);
    std::string_view body = rest.substr(0, static_cast<std::size_t>(length));
    bw::ParsedRequest parsed = bw::parse_request(body);
    if (parsed.problem == bw::ParsedRequest::NONE) {
        if (!parsed.request.is_object()) std::abort();
        bw::answer_request(handler, parsed.request, "127.0.0.1").dump();
    }
    return 0;
}
