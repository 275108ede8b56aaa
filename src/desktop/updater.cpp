/*
 * Finds a release in a JSON manifest fetched over HTTP, compares its version with the running one,
 * downloads the package and starts its installer. latest_release turns the manifest entry into a
 * Release with an absolute address, newer_than judges it, download streams it to disk and
 * run_installer takes the path that download returns. Both network calls build their handle in
 * get_handle and add their own write callback: the manifest is collected in memory under a size
 * cap, the package is written and hashed chunk by chunk. Internal failures are mostly plain std
 * exceptions, which the two callers wrap into UpdateError.
 */
#include "desktop/updater.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <system_error>

#include "base/curl_util.h"
#include "base/i18n.h"
#include "base/json.h"
#include "base/paths.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace bw::desktop {

namespace fs = std::filesystem;

namespace {

constexpr size_t CHUNK = 65536;
// 1 << 20 is 1,048,576 bytes; a longer manifest is refused in latest_release.
constexpr size_t MAX_MANIFEST = 1 << 20;
constexpr int64_t SMALLEST_PACKAGE = 1024;

std::string without_trailing_slashes(std::string address) {
    while (!address.empty() && address.back() == '/')
        address.pop_back();
    return address;
}

// The prefix match is case-sensitive, so an address has to spell its scheme in lower case.
bool web_address(std::string_view address) {
    return address.starts_with("https://") || address.starts_with("http://");
}

using Curl = CurlHandle;
using Headers = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// A handle for one GET of `url` with the updater's time-out and only the web's schemes.
Curl get_handle(const std::string& url, char* error) {
    Curl curl = curl_handle();
    if (!curl) throw std::runtime_error(curl_easy_strerror(CURLE_FAILED_INIT));
    CURL* h = curl.get();
    const long timeout_ms = std::lround(UPDATE_TIMEOUT * 1000.0);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
    // A package may take long on a slow line: the limit is on silence, not on the whole transfer.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Together with the limit of 1 byte per second, this ends a transfer that stays slower than
    // that for 20 seconds.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(UPDATE_TIMEOUT));
    // Without this an HTTP error page (status 400 and up) would count as a successful transfer and
    // be saved or parsed as the body.
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    return curl;
}

// libcurl's detailed message wins; when the buffer is still empty, the generic text for the code
// stands in. This relies on the callers zeroing the buffer first.
std::string curl_failure(CURLcode rc, const char* error) {
    return error[0] ? std::string(error) : std::string(curl_easy_strerror(rc));
}

std::string hex(const unsigned char* bytes, unsigned n) {
    static const char* const digits = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// What one download carries between libcurl's calls.
struct Transfer {
    std::ofstream* out = nullptr;
    EVP_MD_CTX* digest = nullptr;
    const Progress* progress = nullptr;
    int64_t done = 0;
    int64_t fallback_total = 0;
    CURL* curl = nullptr;
    bool cancelled = false;
    bool disk_error = false;
};

// libcurl's write callback. Returning a count other than `n` makes curl_easy_perform stop with a
// write error, so the flags in Transfer record whether the disk or the user caused it; download
// reads them afterwards.
size_t write_chunk(char* ptr, size_t size, size_t nmemb, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t n = size * nmemb;
    t.out->write(ptr, static_cast<std::streamsize>(n));
    if (!*t.out) {
        t.disk_error = true;
        return 0;
    }
    EVP_DigestUpdate(t.digest, ptr, n);
    t.done += static_cast<int64_t>(n);
    if (t.progress && *t.progress) {
        curl_off_t length = -1;
        curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        // The server's length is preferred; it is -1 when not known, and then the manifest's size
        // is reported, which may itself be 0 for unknown.
        const int64_t total = length > 0 ? static_cast<int64_t>(length) : t.fallback_total;
        if (!(*t.progress)(t.done, total)) {
            t.cancelled = true;
            return 0;
        }
    }
    return n;
}

fs::path new_temporary_folder() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) throw UpdateError(tr("Nie udało się pobrać aktualizacji: {0}", ec.message()));
    std::string pattern = (base / "brightwick-update-XXXXXX").string();
    // mkdtemp creates the folder and overwrites the X's in `pattern` itself, so the same string is
    // then the real path.
    if (!::mkdtemp(pattern.data()))
        throw UpdateError(
            tr("Nie udało się pobrać aktualizacji: {0}", std::generic_category().message(errno)));
    return pattern;
}

// "scheme:" in front: an absolute address of any kind (file:, ftp:, ...), never a path on the server.
bool has_scheme(std::string_view url) {
    size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!letter(url[0])) return false;
    // A colon alone is not enough: in "a/b:c" the slash before the colon is no scheme character,
    // so the text stays a relative path.
    for (size_t i = 1; i < colon; ++i) {
        char c = url[i];
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

}  // namespace

// Each round reads one digit group, then needs either the end or a dot with another group after
// it. "1.2.10" gives {1, 2, 10}; "", "1.", "1..2" and "1.2b" give nullopt.
std::optional<std::vector<int64_t>> parse_version(std::string_view text) {
    std::vector<int64_t> parts;
    size_t i = 0;
    while (true) {
        size_t start = i;
        int64_t value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            // Tested before the multiplication, so `value` is at most 100,000,000,000 here and the
            // next step cannot overflow int64_t.
            if (value > 100'000'000'000) return std::nullopt;  // no release number is that long
            value = value * 10 + (text[i] - '0');
            ++i;
        }
        if (i == start) return std::nullopt;
        parts.push_back(value);
        if (i == text.size()) return parts;
        if (text[i] != '.') return std::nullopt;
        ++i;
    }
}

bool can_check_updates(std::string_view version) {
    return installed_build() && parse_version(version).has_value();
}

bool can_self_update(std::string_view version) {
    return std::string_view(PLATFORM) == "windows" && can_check_updates(version);
}

// With a server at host/gra, "/x.exe" becomes host/x.exe while "x.exe" becomes host/gra/x.exe. The
// server has to carry its "://", since the host is searched for right after it.
std::string resolve_url(const std::string& server, const std::string& url) {
    if (has_scheme(url)) return url;
    const std::string base = without_trailing_slashes(server);
    if (url.starts_with("/")) {
        // The path on the same scheme and host as the server.
        const size_t host = base.find("://") + 3;
        const size_t path = base.find('/', host);
        // If the base has no path, `path` is npos and substr keeps the whole base.
        return base.substr(0, path) + url;
    }
    return base + "/" + url;
}

Release latest_release(const std::string& server, const std::string& platform) {
    if (!web_address(server))
        throw UpdateError(tr("Aktualizacje działają tylko z serwerem gry pod adresem https://."));
    try {
        char error[CURL_ERROR_SIZE] = {0};
        Curl curl = get_handle(without_trailing_slashes(server) + MANIFEST_PATH, error);
        Headers headers(curl_slist_append(nullptr, "Accept: application/vnd.github+json"),
                        &curl_slist_free_all);
        curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
        // The manifest is small, so unlike a package it also gets a limit of 20 seconds on the
        // whole transfer.
        curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, std::lround(UPDATE_TIMEOUT * 1000.0));
        CurlBody body(MAX_MANIFEST);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, curl_collect);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
        CURLcode rc = curl_easy_perform(curl.get());
        // Checked before `rc`, so that an oversized manifest is reported as such and not with a
        // general transfer error.
        if (body.too_long) throw std::runtime_error("manifest too long");
        if (rc != CURLE_OK) throw std::runtime_error(curl_failure(rc, error));

        const Json manifest = parse_json(body.data);
        if (!manifest.is_object()) throw std::runtime_error("manifest is not a JSON object");
        // A manifest without "files" counts as an empty one and ends in the "no package for this
        // system" message below.
        const Json files = manifest.value("files", Json::object());
        if (!files.is_object()) throw std::runtime_error("\"files\" is not a JSON object");
        auto entry = files.find(platform);
        if (entry == files.end() || !entry->is_object())
            throw UpdateError(tr("Na serwerze nie ma jeszcze paczki dla tego systemu."));
        Release r;
        // at() throws when the key is missing, and the handler at the end turns that into an
        // UpdateError. The same holds for "name" and "url".
        const Json& v = entry->at("version");
        // A version written as a bare JSON number is accepted too: 1.2 without quotes becomes the
        // text "1.2".
        r.version = v.is_string() ? v.get<std::string>() : v.dump();
        r.name = entry->at("name").get<std::string>();
        // The name becomes a file name: nothing that could leave the download folder.
        if (r.name.empty() || r.name == "." || r.name == ".." ||
            r.name.find_first_of("/\\") != std::string::npos)
            throw std::runtime_error("bad package name");
        r.url = resolve_url(server, entry->at("url").get<std::string>());
        // resolve_url returns an address with any scheme unchanged, so an ftp: or file: entry is
        // stopped here.
        if (!web_address(r.url)) throw std::runtime_error("package address is not http(s): " + r.url);
        // A missing or non-integer size becomes 0, which download treats as unknown.
        r.size = entry->contains("size") && (*entry)["size"].is_number_integer()
                     ? (*entry)["size"].get<int64_t>()
                     : 0;
        if (entry->contains("sha256") && (*entry)["sha256"].is_string())
            r.sha256 = (*entry)["sha256"].get<std::string>();
        return r;
    } catch (const UpdateError&) {
        // This handler has to come first: UpdateError is a std::exception, and the next one would
        // wrap its finished message in a second one.
        throw;
    } catch (const std::exception& e) {
        throw UpdateError(tr("Nie udało się sprawdzić aktualizacji: {0}", e.what()));
    }
}

bool newer_than(const Release& release, std::string_view version) {
    auto theirs = parse_version(release.version);
    auto ours = parse_version(version);
    if (!theirs || !ours) return false;
    // Groups compare as numbers from the left, so 1.10 is newer than 1.9. When one version is a
    // prefix of the other the longer is newer: 1.2.0 beats 1.2.
    return std::lexicographical_compare(ours->begin(), ours->end(), theirs->begin(), theirs->end());
}

std::string download_page(const std::string& server) {
    return without_trailing_slashes(server) + "/#pobierz";
}

// The checks after the transfer run in a fixed order: cancellation, transfer or disk error,
// digest, then size. The stream lives in an inner block so that the file is closed before it may
// be removed, which Windows requires.
fs::path download(const Release& release, const Progress& progress, const std::optional<fs::path>& dest_dir) {
    if (!web_address(release.url))
        throw UpdateError(tr("Nie udało się pobrać aktualizacji: {0}", "http(s) only: " + release.url));
    const fs::path folder = dest_dir ? *dest_dir : new_temporary_folder();
    const fs::path target = folder / fs::path(release.name).filename();
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1)
        throw UpdateError(tr("Nie udało się pobrać aktualizacji: {0}", "SHA-256"));
    Transfer t;
    CURLcode rc = CURLE_OK;
    char error[CURL_ERROR_SIZE] = {0};
    {
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        if (!out) throw UpdateError(tr("Nie udało się pobrać aktualizacji: {0}", target.string()));
        // Starts empty so that the handle can be made inside the try, where a failure becomes an
        // UpdateError, and still be used after it.
        Curl curl(nullptr, &curl_easy_cleanup);
        try {
            curl = get_handle(release.url, error);
        } catch (const std::exception& e) {
            throw UpdateError(tr("Nie udało się pobrać aktualizacji: {0}", e.what()));
        }
        t.out = &out;
        t.digest = digest.get();
        t.progress = &progress;
        t.fallback_total = release.size;
        t.curl = curl.get();
        curl_easy_setopt(curl.get(), CURLOPT_BUFFERSIZE, static_cast<long>(CHUNK));
        curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, write_chunk);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &t);
        rc = curl_easy_perform(curl.get());
        // Closing flushes the last buffered bytes, so a full disk may show only now; the stream is
        // tested again for that reason.
        out.close();
        if (!out) t.disk_error = true;
    }
    // Has to precede the `rc` test, because a cancelled transfer also ends with a curl write error
    // and would be shown as a failed download.
    if (t.cancelled) throw UpdateError(tr("Pobieranie przerwane."));
    std::error_code ec;
    if (rc != CURLE_OK || t.disk_error) {
        fs::remove(target, ec);
        const std::string why =
            t.disk_error ? std::string("zapis pliku ") + target.string() : curl_failure(rc, error);
        throw UpdateError(tr("Nie udało się pobrać aktualizacji: {0}", why));
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(digest.get(), md, &len);
    // The manifest's digest is lowered first because hex() yields lower-case digits only.
    if (release.sha256 && lower(*release.sha256) != hex(md, len)) {
        fs::remove(target, ec);
        throw UpdateError(tr("Pobrany plik jest uszkodzony (zła suma kontrolna). Spróbuj ponownie."));
    }
    // With a size of 0 in the release only the minimum of 1024 bytes applies; otherwise the byte
    // count must match exactly.
    if (t.done < SMALLEST_PACKAGE || (release.size > 0 && t.done != release.size)) {
        fs::remove(target, ec);
        throw UpdateError(tr("Pobrany plik jest pusty albo niepełny."));
    }
    return target;
}

void run_installer(const fs::path& path) {
#if defined(_WIN32)
    // The quotes keep a path with spaces together as one argument. The string is not const because
    // CreateProcessW may write into the command-line buffer.
    std::wstring command =
        L"\"" + path.wstring() + L"\" /SILENT /SUPPRESSMSGBOXES /NORESTART /CLOSEAPPLICATIONS";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE,
                        DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &si, &pi))
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), path.string());
    // Closing the handles only gives up this process's references; the installer keeps running.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
#else
    throw std::runtime_error("run_installer: " + path.string() + ": installers run only on Windows");
#endif
}

}  // namespace bw::desktop
