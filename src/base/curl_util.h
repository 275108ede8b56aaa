// What every user of libcurl in the program shares: its one-time global set-up, which must not run
// twice or race with itself, a transfer set up the same way everywhere, and a reply body that stops a
// transfer past a size limit.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <memory>
#include <string>

namespace bw {

// Runs libcurl's global set-up once per process, whichever thread asks first; false when it failed.
bool curl_ready();

// The one user agent every transfer of the program sends: "Brightwick/VERSION".
inline constexpr const char* USER_AGENT = "Brightwick/" BW_VERSION;

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

// A new transfer with what all of ours share: the user agent, no signals (transfers run on worker
// threads) and certificates checked against the host name. Null when libcurl cannot start (its
// global set-up or the handle failed). The caller adds the address, limits and callbacks.
CurlHandle curl_handle();

// The body of a reply as libcurl hands it over, cut off past `limit` bytes.
struct CurlBody {
    explicit CurlBody(size_t limit) : limit(limit) {}
    std::string data;
    size_t limit;
    bool too_long = false;  // the transfer was stopped because the body grew past the limit
};

// A CURLOPT_WRITEFUNCTION whose CURLOPT_WRITEDATA is a CurlBody.
size_t curl_collect(char* ptr, size_t size, size_t nmemb, void* user);

}  // namespace bw
