#include "base/curl_util.h"

#include <curl/curl.h>

#include <mutex>

namespace bw {

bool curl_ready() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ok;
}

CurlHandle curl_handle() {
    CurlHandle curl(curl_ready() ? curl_easy_init() : nullptr, &curl_easy_cleanup);
    if (!curl) return curl;
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_USERAGENT, USER_AGENT);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    return curl;
}

size_t curl_collect(char* ptr, size_t size, size_t nmemb, void* user) {
    auto* body = static_cast<CurlBody*>(user);
    size_t n = size * nmemb;
    if (body->data.size() + n > body->limit) {
        body->too_long = true;
        return 0;  // makes libcurl stop with a write error
    }
    body->data.append(ptr, n);
    return n;
}

}  // namespace bw
