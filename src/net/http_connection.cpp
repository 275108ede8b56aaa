#include "net/http_connection.h"

#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <utility>

#include "base/curl_util.h"
#include "base/i18n.h"
#include "net/reply.h"

namespace bw {

std::string api_address(std::string base_address) {
    while (!base_address.empty() && base_address.back() == '/')
        base_address.pop_back();
    return base_address + "/api";
}

HttpConnection::HttpConnection(const std::string& base_address, double timeout)
    : api_(api_address(base_address)), timeout_(timeout) {
    request("config");
}

Json HttpConnection::request(const std::string& action, const Json& params) {
    const std::string payload = build_request(action, params).dump();

    CurlHandle curl = curl_handle();
    if (!curl) throw ConnectionError(curl_easy_strerror(CURLE_FAILED_INIT));
    CURL* h = curl.get();
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, &curl_slist_free_all);
    for (const char* line : {"Content-Type: application/json", "Accept: application/json", "Expect:"}) {
        curl_slist* next = curl_slist_append(headers.get(), line);
        if (!next) throw ConnectionError(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
        // `next` heads the same list, one line longer: it takes over, nothing is freed.
        static_cast<void>(headers.release());
        headers.reset(next);
    }

    CurlBody body(HttpConnection::MAX_REPLY_BODY);
    char error[CURL_ERROR_SIZE] = {0};
    const long timeout_ms = std::max(1L, std::lround(timeout_ * 1000.0));
    curl_easy_setopt(h, CURLOPT_URL, api_.c_str());
    // Nothing but the web: no file://, no other scheme a typed-in address might name.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, payload.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(MAX_REPLY_BODY));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &curl_collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);

    CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 400) throw ConnectionError(tr("Serwer odpowiedział błędem HTTP {0}.", status));
    if (body.too_long || rc == CURLE_FILESIZE_EXCEEDED) throw ConnectionError(not_a_game_text());
    if (rc != CURLE_OK) throw ConnectionError(error[0] ? error : curl_easy_strerror(rc));
    return parse_reply(body.data);
}

}  // namespace bw
