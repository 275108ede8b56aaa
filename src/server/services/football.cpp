/*
 * Fetches JSON records from the football service over HTTP and turns a failed transfer, an error
 * status, unreadable JSON or a complaint inside the reply into a FootballError. football_from_env
 * hands api_get to the Schedule as its way of fetching, and api_get adds the configured address to
 * football_request, which does the work. Each request makes its own curl handle and reads the
 * address afresh, so calls share no state here.
 */
#include "server/services/football.h"

#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "base/curl_util.h"

namespace bw {

namespace {

// The first `n` characters of a UTF-8 text, never cutting one in half.
std::string first_chars(const std::string& text, size_t n) {
    // Only bytes that start a character are counted; continuation bytes (10xxxxxx) pass uncounted.
    // The loop stops at the start of character n + 1, so the bytes of the last kept character stay
    // together. For n = 1 and the bytes C3 B3 C5 82 it stops at index 2 and returns C3 B3.
    size_t i = 0;
    for (size_t count = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && count++ == n) break;
    }
    return text.substr(0, i);
}

std::string shown(const Json& v) {
    return v.is_string() ? v.get<std::string>() : dump_compact(v);
}

// The reply's complaints joined by "; ", or nothing when it has none.
std::string reply_errors(const Json& reply) {
    // The caller has already checked that the reply is an object. An empty list or record under
    // "errors" counts as no complaint.
    auto it = reply.find("errors");
    if (it == reply.end() || it->is_null() || it->empty()) return "";
    std::string out;
    auto add = [&](const std::string& part) { out += (out.empty() ? "" : "; ") + part; };
    if (it->is_object()) {
        for (auto e = it->begin(); e != it->end(); ++e)
            add(e.key() + ": " + shown(*e));
    } else if (it->is_array()) {
        for (const Json& e : *it)
            add(shown(e));
    } else {
        add(shown(*it));
    }
    return out;
}

std::string escaped(CURL* h, const std::string& text) {
    // libcurl allocates the escaped text and it must go back through curl_free, which the pointer
    // does even if copying it into the string throws.
    std::unique_ptr<char, decltype(&curl_free)> out(
        curl_easy_escape(h, text.c_str(), static_cast<int>(text.size())), &curl_free);
    if (!out) throw FootballError(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    return out.get();
}

}  // namespace

std::string football_url() {
    const char* value = std::getenv(FOOTBALL_URL_ENV);
    std::string url = value ? value : "";
    // For an all-blank value the first search gives npos and the whole text is erased; the second
    // then gives npos + 1 = 0, which is harmless on an empty text.
    url.erase(0, url.find_first_not_of(" \t\r\n"));
    url.erase(url.find_last_not_of(" \t\r\n") + 1);
    return url.empty() ? FOOTBALL_URL : url;
}

Json football_request(const std::string& base, const std::string& path, const FootballParams& params,
                      const std::string& key, double timeout) {
    CurlHandle curl = curl_handle();
    if (!curl) throw FootballError(curl_easy_strerror(CURLE_FAILED_INIT));
    CURL* h = curl.get();

    std::string url = base;
    // The base loses its trailing slashes, so `path` has to bring its own leading one.
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    url += path;
    // Names and values are escaped, so a "&" or "=" inside a value cannot start another parameter.
    // Two pairs give "?league=39&season=2024".
    for (size_t i = 0; i < params.size(); ++i)
        url += (i == 0 ? "?" : "&") + escaped(h, params[i].first) + "=" + escaped(h, params[i].second);

    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, &curl_slist_free_all);
    for (const std::string& line : {"x-apisports-key: " + key, std::string("Accept: application/json")}) {
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        if (!next) throw FootballError(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
        // `next` heads the same list, one line longer: it takes over, nothing is freed.
        static_cast<void>(headers.release());
        headers.reset(next);
    }

    CurlBody body(FOOTBALL_MAX_REPLY);
    char error[CURL_ERROR_SIZE] = {0};
    // libcurl reads a timeout of 0 as no limit, so a tiny value that rounds to 0 is raised to 1
    // ms.
    const long timeout_ms = std::max(1L, std::lround(timeout * 1000.0));
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect would carry the key header on to another host. A 3xx reply is therefore not
    // followed and goes on to the JSON decoder.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(FOOTBALL_MAX_REPLY));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &curl_collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);

    CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // The status is judged before the transfer result, so an error reply is reported by its code
    // even if its body was cut off. Without any response the status stays 0 and the checks below
    // decide.
    if (status >= 400) {
        std::string text = "HTTP " + std::to_string(status);
        if (!body.data.empty()) text += " " + first_chars(body.data, 200);
        throw FootballError(text);
    }
    if (body.too_long || rc == CURLE_FILESIZE_EXCEEDED)
        throw FootballError("odpowiedź dłuższa niż " + std::to_string(FOOTBALL_MAX_REPLY / (1024 * 1024)) +
                            " MB");
    // libcurl does not fill the error buffer for every failure; the general text of the code
    // stands in then.
    if (rc != CURLE_OK) throw FootballError(error[0] ? error : curl_easy_strerror(rc));

    Json reply;
    try {
        reply = parse_json(body.data);
    } catch (const std::exception& e) {
        throw FootballError(e.what());
    }
    if (!reply.is_object()) throw FootballError("odpowiedź nie jest rekordem JSON");
    // A reply with a good status can still carry complaints, so they are looked for even here.
    std::string errors = reply_errors(reply);
    if (!errors.empty()) throw FootballError(errors);
    return reply;
}

Json api_get(const std::string& path, const FootballParams& params, const std::string& key) {
    return football_request(football_url(), path, params, key);
}

std::shared_ptr<Schedule> football_from_env(const std::filesystem::path& path, std::function<double()> clock,
                                            double gap) {
    return Schedule::from_env(path, api_get, std::move(clock), gap);
}

}  // namespace bw
