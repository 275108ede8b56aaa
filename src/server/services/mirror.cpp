/*
 * Keeps a folder of client packages in step with the assets of one GitHub release and describes
 * that folder as a JSON manifest. Two paths meet there: sync(), run by the background thread,
 * reads the release, downloads what differs and writes the digest cache, while manifest() and
 * path_for() answer from a manifest built out of the folder and that cache. record_digests() drops
 * the kept manifest after a sync, so the next request rebuilds it. An asset name must pass
 * platform_of() before it becomes a path, and a requested name must equal one in the manifest.
 * Failures travel as exceptions.
 */
#include "server/services/mirror.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>

#include "base/curl_util.h"
#include "base/log.h"
#include "base/text.h"
#include "server/services/environment.h"

namespace bw {

namespace fs = std::filesystem;

namespace {

// A package name is prefix, version and suffix with nothing around them. The platform is also the
// key of the package's record in the manifest and in the digest cache, so changing one renames a
// key that readers look up.
struct Pattern {
    const char* platform;
    std::string_view prefix;
    std::string_view suffix;
};

// In the order names are tried, which is also the order of the manifest's files.
constexpr Pattern PATTERNS[] = {
    {"windows", "Brightwick-Setup-", ".exe"},
    {"linux", "Brightwick-Linux-", ".tar.gz"},
    {"macos", "Brightwick-macOS-", ".dmg"},
};

constexpr const char* API_VERSION_HEADER = "X-GitHub-Api-Version: 2022-11-28";
// 8388608 bytes. The release description is held in memory as a whole before it is parsed, so it
// needs a bound; packages go to disk through FileSink instead and are bounded by their announced
// size.
constexpr size_t MAX_RELEASE_REPLY = 8 * 1024 * 1024;
constexpr long MAX_REDIRECTS = 5;

// Reads digit groups separated by single dots and requires at least two. "1.10" gives {1, 10}; "5"
// has too few groups, and "1..2" and "1.2." contain an empty group, so those three give nullopt.
// Leading zeros are accepted and vanish from `parts`, while `text` keeps them.
std::optional<PackageVersion> parse_version(std::string_view text) {
    PackageVersion v;
    v.text = std::string(text);
    size_t i = 0;
    for (;;) {
        const size_t start = i;
        long long value = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            value = value * 10 + (text[i] - '0');
            // Checked after each digit, so `value` stays far below the limit of long long however
            // long the group is. 2147483647 passes and 2147483648 ends the parse.
            if (value > INT_MAX) return std::nullopt;
        }
        // No digit was read in this round: the text is empty, starts with a dot, ends with one or
        // has two in a row.
        if (i == start) return std::nullopt;
        v.parts.push_back(static_cast<int>(value));
        if (i == text.size()) break;
        if (text[i] != '.') return std::nullopt;
        ++i;
    }
    if (v.parts.size() < 2) return std::nullopt;
    return v;
}

// Upper-case digits are refused because digests are compared as plain text and Sha256::hex()
// writes lower case. The 64 characters are the 32 bytes of a SHA-256 digest at two digits a byte.
bool is_sha256_hex(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// "owner/name" with the characters GitHub allows in both.
bool valid_repo(std::string_view repo) {
    size_t slash = repo.find('/');
    if (slash == std::string_view::npos) return false;
    // The name is pasted into the path of the request address, where "." and ".." would act as
    // path steps. A second slash ends up in the part after the first one and fails the character
    // test, so "a/b/c" is refused.
    auto part_ok = [](std::string_view part) {
        return !part.empty() && part != "." && part != ".." &&
               std::all_of(part.begin(), part.end(), [](char c) {
                   return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == '-' || c == '_' || c == '.';
               });
    };
    return part_ok(repo.substr(0, slash)) && part_ok(repo.substr(slash + 1));
}

// The first `n` bytes of a reply for an error text, cut at a character boundary.
std::string excerpt(const std::string& text, size_t n) {
    if (text.size() <= n) return text;
    size_t end = n;
    // `text[end]` is the first byte left out. While it is a UTF-8 continuation byte, the cut would
    // split a character, so it moves back. With n = 200 and a two-byte character at 199 and 200,
    // the result has 199 bytes.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

// SHA-256 fed piece by piece. A failure of the digest is remembered and reported by hex().
class Sha256 {
  public:
    Sha256() : ctx_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
        // A context that could not be allocated leaves `ok_` false, so update() does nothing and
        // hex() throws. Callers therefore need to handle failure in one place.
        ok_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) == 1;
    }
    void update(const char* data, size_t n) {
        if (ok_ && n > 0) ok_ = EVP_DigestUpdate(ctx_.get(), data, n) == 1;
    }
    // Ends the digest, so call it once, after the last update(). Each byte gives two digits, the
    // high half first: 0xA7 becomes "a7".
    std::string hex() {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        if (!ok_ || EVP_DigestFinal_ex(ctx_.get(), md, &len) != 1) throw MirrorError("błąd SHA-256");
        static const char* digits = "0123456789abcdef";
        std::string out;
        for (unsigned int i = 0; i < len; ++i) {
            out += digits[md[i] >> 4];
            out += digits[md[i] & 15];
        }
        return out;
    }

  private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
    bool ok_ = false;
};

// Reads the file in chunks, so a package of any size needs one buffer of FILE_CHUNK bytes. An
// empty file is not an error and gives the digest of empty input.
std::string file_sha256(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw MirrorError("nie można odczytać " + path.string());
    Sha256 sha;
    std::vector<char> chunk(FILE_CHUNK);
    while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        // The last read usually comes up short and sets the end-of-file state, yet its bytes still
        // count. gcount() tells how many there are, and the loop ends only after they have been
        // hashed.
        sha.update(chunk.data(), static_cast<size_t>(in.gcount()));
    }
    // Reaching the end of the file also stops the loop; bad() picks out a real read error, which
    // would otherwise yield the digest of a truncated file.
    if (in.bad()) throw MirrorError("nie można odczytać " + path.string());
    return sha.hex();
}

// The records of the digest cache that are whole: platform -> {"name", "sha256"}. Anything
// unreadable counts as no records.
Json read_cache_files(const fs::path& path) {
    Json out = Json::object();
    Json cache;
    try {
        cache = parse_json(read_text(path));
    } catch (const std::exception&) {
        return out;
    }
    if (!cache.is_object()) return out;
    auto files = cache.find("files");
    if (files == cache.end() || !files->is_object()) return out;
    for (auto it = files->begin(); it != files->end(); ++it) {
        const Json& record = it.value();
        if (!record.is_object()) continue;
        auto name = record.find("name");
        auto sha = record.find("sha256");
        if (name == record.end() || !name->is_string() || sha == record.end() || !sha->is_string()) continue;
        // The same tests as for fresh data: a name that is no package or a digest of the wrong
        // form drops this record and leaves the others. build_manifest() then computes the missing
        // digest from the file.
        if (!platform_of(name->get<std::string>()) || !is_sha256_hex(sha->get<std::string>())) continue;
        out[it.key()] = {{"name", *name}, {"sha256", *sha}};
    }
    return out;
}

// ---- HTTP ----

int stop_on_flag(void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A non-zero return makes libcurl abort the transfer. The pointer is the address of the `stop`
    // flag that http_get() registers as callback data, so the cast must match that type.
    return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0;
}

struct Transfer {
    CURLcode rc = CURLE_OK;
    long status = 0;
    std::string error;  // libcurl's text for a failed transfer
};

// What differs between the two uses of http_get(): fetch_release() collects a JSON reply in
// memory, download() streams a package into a FileSink. `data` is handed to `write` as its last
// argument, so the two must belong together.
struct GetRequest {
    std::string url;
    const char* accept;
    curl_write_callback write;
    void* data;
    bool fail_on_error = false;  // no body for a status of 400 and above
    curl_off_t max_size = 0;     // 0: no limit
};

// One GET with the headers the releases service wants. Redirects are followed; libcurl sends the
// bearer token only to the host of the first request (CURLOPT_UNRESTRICTED_AUTH stays off), so the
// signed download addresses elsewhere never see it. A transfer that stalls for `timeout` seconds, or
// an API request longer than that, fails; raising `stop` ends it at once.
Transfer http_get(const GetRequest& request, const std::string& token, double timeout, bool whole_timeout,
                  const std::atomic<bool>& stop) {
    CurlHandle curl = curl_handle();
    if (!curl) throw MirrorError(curl_easy_strerror(CURLE_FAILED_INIT));
    CURL* h = curl.get();

    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, &curl_slist_free_all);
    for (const std::string& line :
         {std::string("Accept: ") + request.accept, std::string(API_VERSION_HEADER)}) {
        // curl_slist_append() returns null on failure and leaves the old list alone. `headers`
        // still owns it at that moment, so the throw below frees it.
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        if (!next) throw MirrorError(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
        // `next` heads the same list, one line longer: it takes over, nothing is freed.
        static_cast<void>(headers.release());
        headers.reset(next);
    }

    char error[CURL_ERROR_SIZE] = {0};
    // Kept at 1 or more because libcurl reads 0 as "no limit" or "use the default". A timeout of
    // 60 gives 60000 ms, and one of 0.0001 gives 1 ms instead of 0.
    const long timeout_ms = std::max(1L, std::lround(timeout * 1000.0));
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BEARER));
    curl_easy_setopt(h, CURLOPT_XOAUTH2_BEARER, token.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
    // Set for the release request, whose reply is short. A download passes false and is ended by
    // the low-speed rule below instead, so a slow but steady transfer may run on.
    if (whole_timeout) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
    // Installers take longer than a minute on a slow line; what must not last is a stall.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // With the limit of 1 byte a second, this is how many seconds the transfer may stay below it.
    // Zero would switch the rule off, hence the lower bound of 1.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, std::max(1L, std::lround(timeout)));
    // libcurl skips the progress callback unless this is 0, and stop_on_flag() depends on that
    // callback. Without this line stop() would have to wait for the transfer to finish.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &stop_on_flag);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &stop);
    // Off for the release request, so that the body of an error reply arrives and can be quoted in
    // the exception. On for packages, so that an error page is not written into the temporary
    // file.
    curl_easy_setopt(h, CURLOPT_FAILONERROR, request.fail_on_error ? 1L : 0L);
    // Lets libcurl refuse a reply whose announced length is above the limit before the body
    // arrives. write_to_file() still counts the received bytes itself, which covers a reply that
    // announces no length.
    if (request.max_size > 0) curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, request.max_size);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, request.write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, request.data);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);

    Transfer t;
    t.rc = curl_easy_perform(h);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &t.status);
    // libcurl may fail without filling the buffer; the general text for the code is used then, so
    // a failed transfer has an explanation.
    if (t.rc != CURLE_OK) t.error = error[0] ? error : curl_easy_strerror(t.rc);
    return t;
}

// A download on its way into the temporary file: digest and count as the bytes arrive, written in
// pieces of FILE_CHUNK.
struct FileSink {
    int fd = -1;
    Sha256 sha;
    std::string buffer;
    uint64_t received = 0;
    uint64_t limit = 0;
    bool too_long = false;
    int write_errno = 0;

    // Writes out the whole buffer. write() may take fewer bytes than it was given, so the loop
    // goes on from `done`: with 100 bytes and a first write of 60, the second starts at 60. On
    // failure the buffer is kept and `write_errno` tells download() the cause.
    bool flush() {
        size_t done = 0;
        while (done < buffer.size()) {
            ssize_t n = ::write(fd, buffer.data() + done, buffer.size() - done);
            // An interrupted call wrote nothing, so it is repeated from the same place.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // A write of 0 bytes sets no errno and would loop for ever if repeated, so it is
                // reported as an I/O error.
                write_errno = n < 0 ? errno : EIO;
                return false;
            }
            done += static_cast<size_t>(n);
        }
        buffer.clear();
        return true;
    }
};

// Called by libcurl for each piece of the body. Returning a count other than `n` makes libcurl
// fail the transfer with a write error; the sink's fields record whether length or disk was the
// reason.
size_t write_to_file(char* ptr, size_t size, size_t nmemb, void* user) {
    auto* sink = static_cast<FileSink*>(user);
    const size_t n = size * nmemb;
    // Tested before the piece is hashed or stored, so `received` cannot pass `limit`. With a limit
    // of 1000 and 900 bytes received, a piece of 100 is accepted and one of 101 is refused whole.
    if (sink->received + n > sink->limit) {
        sink->too_long = true;
        return 0;  // stops the transfer
    }
    sink->received += n;
    sink->sha.update(ptr, n);
    sink->buffer.append(ptr, n);
    // The buffer collects small pieces until a chunk is full. What remains below FILE_CHUNK at the
    // end of the transfer is not written here; download() must call flush() once more.
    if (sink->buffer.size() >= FILE_CHUNK && !sink->flush()) return 0;
    return n;
}

}  // namespace

std::optional<PackageName> platform_of(std::string_view name) {
    for (const Pattern& p : PATTERNS) {
        // Leaves at least one character for the version and keeps prefix and suffix from
        // overlapping, so the subtraction below cannot wrap. "Brightwick-Setup-1.4.exe" has 24
        // characters: 17 of prefix, 4 of suffix and 3 of version.
        if (name.size() <= p.prefix.size() + p.suffix.size()) continue;
        if (!name.starts_with(p.prefix) || !name.ends_with(p.suffix)) continue;
        auto version =
            parse_version(name.substr(p.prefix.size(), name.size() - p.prefix.size() - p.suffix.size()));
        if (!version) continue;
        return PackageName{p.platform, std::move(*version)};
    }
    return std::nullopt;
}

// The first differing part decides, as a number, so 0.10 is above 0.9. When one list runs out
// first, the shorter is lower: 1.2 is below 1.2.0, although the missing part would be zero.
int compare_versions(const std::vector<int>& a, const std::vector<int>& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

MirrorOptions MirrorOptions::from_env() {
    MirrorOptions o;
    o.repo = env_setting(GITHUB_REPO_ENV, BW_RELEASES_REPO);
    o.api = env_setting(GITHUB_API_ENV, GITHUB_API);
    return o;
}

struct Mirror::Asset {
    std::string platform;
    std::string name;
    std::string url;
    std::string digest;  // lower-case hexadecimal; empty when the release gives none
    uint64_t size = 0;
};

Mirror::Mirror(fs::path folder, std::string token, MirrorOptions options)
    : folder_(std::move(folder)), token_(trim_ascii(token)), options_(std::move(options)) {}

Mirror::~Mirror() {
    // The thread's job captures `this`, so it has to end before the members it uses are destroyed.
    stop();
}

// Builds under the lock, so simultaneous first requests produce one manifest and the others wait,
// possibly while packages are being hashed. If the build throws, `manifest_` stays empty and the
// next call tries again. The caller gets a copy, which a later sync does not touch.
Json Mirror::manifest() {
    MutexLock lock(mutex_);
    if (!manifest_) manifest_ = build_manifest();
    return *manifest_;
}

// The requested name is compared as text and joined to the folder only when it equals a manifest
// entry. A name with path separators thus finds no match and gives nullopt.
std::optional<fs::path> Mirror::path_for(const std::string& name) {
    MutexLock lock(mutex_);
    if (!manifest_) manifest_ = build_manifest();
    for (const auto& [platform, file] : (*manifest_)["files"].items())
        if (file.value("name", "") == name) return folder_ / name;
    return std::nullopt;
}

// Picks the newest package of each platform in the folder and describes it. The cache supplies
// digests only: a file without a record is still listed, and a record without a file has no
// effect.
Json Mirror::build_manifest() const {
    std::map<std::string, std::string> cached;  // file name -> digest
    const Json records = read_cache_files(folder_ / MANIFEST);
    for (const auto& [platform, record] : records.items())
        cached[record["name"].get<std::string>()] = record["sha256"].get<std::string>();

    // Sorted, so that of two names of one version ("0.2.9", "0.02.9") the same one wins every time.
    std::vector<std::string> names;
    std::error_code ec;
    // The error-code forms do not throw. A missing or unreadable folder ends the loop, and the
    // result is a manifest with no files and a null version.
    for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (it->is_regular_file(type_ec)) names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());

    std::map<std::string, PackageName> newest;  // platform -> package
    std::map<std::string, std::string> name_of;
    for (const std::string& name : names) {
        auto package = platform_of(name);
        if (!package) continue;
        auto it = newest.find(package->platform);
        // An equal version does not replace the one already held, so the first name in sorted
        // order wins. Between 0.02.9 and 0.2.9 for one platform, both read as {0, 2, 9} and 0.02.9
        // stays.
        if (it != newest.end() && compare_versions(it->second.version.parts, package->version.parts) >= 0)
            continue;
        name_of[package->platform] = name;
        newest.insert_or_assign(package->platform, std::move(*package));
    }

    Json files = Json::object();
    // Points into `newest`, which is not changed from here on, so the pointer holds until the
    // return.
    const PackageVersion* highest = nullptr;
    for (const Pattern& p : PATTERNS) {
        auto it = newest.find(p.platform);
        if (it == newest.end()) continue;
        const std::string& name = name_of[p.platform];
        const fs::path path = folder_ / name;
        std::error_code size_ec;
        const uintmax_t size = fs::file_size(path, size_ec);
        std::string digest;
        try {
            if (size_ec) throw MirrorError(size_ec.message());
            auto known = cached.find(name);
            // A recorded digest is reused by file name without reading the file, which makes a
            // rebuild after a sync cheap. Without a record the whole package is read and hashed
            // here.
            digest = known != cached.end() ? known->second : file_sha256(path);
        } catch (const std::exception& e) {
            log::warning("Nie można odczytać pliku do pobrania %s: %s", name, e.what());
            // One unreadable package costs its own platform's entry and not the whole manifest.
            // The skip comes before `highest` is updated, so the version it had does not count
            // either.
            continue;
        }
        files[p.platform] = {{"name", name},
                             {"version", it->second.version.text},
                             {"size", size},
                             {"sha256", digest},
                             {"url", std::string(URL_PREFIX) + name}};
        if (!highest || compare_versions(highest->parts, it->second.version.parts) < 0)
            highest = &it->second.version;
    }
    return Json{{"version", highest ? Json(highest->text) : Json(nullptr)}, {"files", files}};
}

// Asks for the tagged release and returns it as a JSON object, or throws MirrorError. The checks
// below run from the most telling cause to the most general, so that the text in the log names
// what really happened.
Json Mirror::fetch_release() {
    const std::string url = [&] {
        std::string base = options_.api;
        // The path added below starts with a slash, so a base written with one or more at its end
        // would give a doubled one.
        while (!base.empty() && base.back() == '/')
            base.pop_back();
        return base + "/repos/" + options_.repo + "/releases/tags/" + RELEASE_TAG;
    }();
    CurlBody body(MAX_RELEASE_REPLY);
    Transfer t = http_get({url, "application/vnd.github+json", &curl_collect, &body}, token_,
                          options_.timeout, true, thread_.stop_flag());
    if (t.status >= 400) {
        std::string text = "HTTP " + std::to_string(t.status);
        if (!body.data.empty()) text += " " + excerpt(body.data, 200);
        throw MirrorError(text);
    }
    if (body.too_long) throw MirrorError("odpowiedź o wydaniu jest za długa");
    // Raising the stop flag makes the transfer fail too, so this has to come before the test of
    // `t.rc`, whose text would speak of an aborted callback.
    if (thread_.stopping()) throw MirrorError("przerwane: serwer się zatrzymuje");
    if (t.rc != CURLE_OK) throw MirrorError(t.error);
    if (t.status != 200) throw MirrorError("HTTP " + std::to_string(t.status));
    Json release;
    try {
        release = parse_json(body.data);
    } catch (const std::exception& e) {
        throw MirrorError(std::string("odpowiedź o wydaniu nie jest JSON-em: ") + e.what());
    }
    if (!release.is_object()) throw MirrorError("odpowiedź o wydaniu nie jest rekordem JSON");
    return release;
}

// Streams one asset into a temporary file beside the target, checks length and digest, and then
// puts it in the target's place. Returns the computed digest for the cache. Until the replacement
// the old package stays as it was.
std::string Mirror::download(const Asset& asset) {
    const fs::path target = folder_ / asset.name;
    // The ending ".tmp" is what remove_leftovers() looks for, so a file left by a process that
    // died midway goes away in a later successful sync. O_TRUNC below also lets a new attempt
    // start from empty.
    const fs::path temporary = folder_ / (asset.name + ".tmp");
    FileSink sink;
    sink.limit = asset.size;
    sink.buffer.reserve(FILE_CHUNK);
    sink.fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (sink.fd < 0)
        throw MirrorError("nie można zapisać " + temporary.string() + ": " + std::strerror(errno));
    // Whatever goes wrong below, no temporary file stays behind.
    struct Cleanup {
        FileSink& sink;
        const fs::path& temporary;
        bool done = false;
        ~Cleanup() {
            if (sink.fd >= 0) ::close(sink.fd);
            if (!done) {
                std::error_code ec;
                fs::remove(temporary, ec);
            }
        }
    } cleanup{sink, temporary};

    Transfer t = http_get({asset.url, "application/octet-stream", &write_to_file, &sink, true,
                           static_cast<curl_off_t>(asset.size)},
                          token_, options_.timeout, false, thread_.stop_flag());
    if (thread_.stopping()) throw MirrorError("przerwane: serwer się zatrzymuje");
    // With `fail_on_error` a status of 400 or above arrives as a libcurl error. Other statuses,
    // such as 204, come with CURLE_OK and have to be caught by comparing with 200.
    if (t.rc == CURLE_HTTP_RETURNED_ERROR || (t.rc == CURLE_OK && t.status != 200))
        throw MirrorError("HTTP " + std::to_string(t.status) + " przy pobieraniu " + asset.name);
    // This and the disk error below come before the general test, because in both cases the
    // callback returned 0 and libcurl knows no more than "write error".
    if (sink.too_long || t.rc == CURLE_FILESIZE_EXCEEDED)
        throw MirrorError("zły rozmiar pliku " + asset.name + ": więcej niż " + std::to_string(asset.size) +
                          " bajtów");
    if (sink.write_errno)
        throw MirrorError("nie można zapisać " + temporary.string() + ": " + std::strerror(sink.write_errno));
    if (t.rc != CURLE_OK) throw MirrorError(t.error);
    if (!sink.flush())
        throw MirrorError("nie można zapisać " + temporary.string() + ": " + std::strerror(sink.write_errno));
    // The sink has ruled out too many bytes, so a difference here means that the transfer ended
    // early.
    if (sink.received != asset.size)
        throw MirrorError("zły rozmiar pliku " + asset.name + ": " + std::to_string(sink.received) +
                          " bajtów zamiast " + std::to_string(asset.size));
    const std::string digest = sink.sha.hex();
    // When the release gives no digest, the length is the one thing compared, and the computed
    // digest is still returned.
    if (!asset.digest.empty() && digest != asset.digest)
        throw MirrorError("zła suma SHA-256 pliku " + asset.name);
    if (::fsync(sink.fd) != 0 || ::close(sink.fd) != 0) {
        sink.fd = -1;
        throw MirrorError("nie można zapisać " + temporary.string() + ": " + std::strerror(errno));
    }
    sink.fd = -1;
    try {
        replace_file(temporary, target);
    } catch (const FileError& e) {
        throw MirrorError(std::string("nie można zapisać ") + e.what());
    }
    cleanup.done = true;
    log::info("Pobrano do /pobierz: %s (%d MB)", asset.name, asset.size / 1000000);
    return digest;
}

// Deletes packages that are not in `keep` and temporary files; files that match neither form, and
// directories, stay. The paths are gathered first so that the folder does not change while it is
// being listed. A failed removal throws and ends the sync.
bool Mirror::remove_leftovers(const std::vector<std::string>& keep) {
    std::vector<fs::path> doomed;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder_)) {
        std::error_code ec;
        if (entry.is_directory(ec)) continue;
        const std::string name = entry.path().filename().string();
        if (std::find(keep.begin(), keep.end(), name) != keep.end()) continue;
        if (platform_of(name) || name.ends_with(".tmp")) doomed.push_back(entry.path());
    }
    for (const fs::path& path : doomed)
        fs::remove(path);
    return !doomed.empty();
}

// Dropping the manifest and writing the cache happen under one lock, so a request cannot rebuild
// from the old cache between the two steps. The manifest is dropped first and stays dropped if the
// write fails.
void Mirror::record_digests(const Json& files) {
    MutexLock lock(mutex_);
    manifest_.reset();
    try {
        atomic_write(folder_ / MANIFEST, dump_pretty(Json{{"files", files}}));
    } catch (...) {
        // A cache that no longer matches the packages would put wrong digests into the manifest.
        std::error_code ec;
        fs::remove(folder_ / MANIFEST, ec);
        throw;
    }
}

// Works in two stages. First the whole release is read and checked without touching the folder, so
// a malformed entry for one package stops the sync before a file changes. Then the packages are
// brought in one after another, leftovers go, and the digests are recorded last.
bool Mirror::sync() {
    if (token_.empty()) return false;
    // The token becomes part of a header line, where a line break would start another one. The
    // constructor has trimmed the ends, so this concerns characters inside; the text names the
    // variable and leaves its value out.
    if (std::any_of(token_.begin(), token_.end(),
                    [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7f; }))
        throw MirrorError(std::string(GITHUB_TOKEN_ENV) + " zawiera niedozwolone znaki");
    if (!valid_repo(options_.repo))
        throw MirrorError("zła nazwa repozytorium (właściciel/nazwa): " + options_.repo);

    const Json release = fetch_release();
    auto list = release.find("assets");
    if (list == release.end() || !list->is_array()) throw MirrorError("wydanie bez listy assets");
    std::vector<Asset> taken;
    for (const Json& item : *list) {
        if (!item.is_object()) continue;
        auto name = item.find("name");
        if (name == item.end() || !name->is_string()) continue;
        // Only names of packages go any further, so no name from outside can leave the folder.
        auto package = platform_of(name->get<std::string>());
        if (!package) continue;
        // The first asset of a platform in the release's own order is taken, whatever the versions
        // are. This also keeps `verified` at one record per platform.
        if (std::any_of(taken.begin(), taken.end(),
                        [&](const Asset& a) { return a.platform == package->platform; }))
            continue;
        Asset asset;
        asset.platform = package->platform;
        asset.name = name->get<std::string>();
        auto size = item.find("size");
        // A value above the range of int64_t turns negative in the conversion and is refused as
        // well. The size is later passed on as curl_off_t, which is signed.
        if (size == item.end() || !size->is_number_integer() || size->get<int64_t>() < 0)
            throw MirrorError("wydanie nie podaje rozmiaru pliku " + asset.name);
        asset.size = size->get<uint64_t>();
        auto url = item.find("url");
        if (url == item.end() || !url->is_string() || url->get<std::string>().empty())
            throw MirrorError("wydanie nie podaje adresu pliku " + asset.name);
        asset.url = url->get<std::string>();
        auto digest = item.find("digest");
        if (digest != item.end() && digest->is_string()) {
            std::string text = digest->get<std::string>();
            // "sha256:AB12" becomes "ab12", the form in which Sha256::hex() writes its result.
            // Text of another form is kept and cannot equal a computed digest, so that package
            // would be rejected after the download.
            if (text.starts_with("sha256:")) text.erase(0, 7);
            asset.digest = lower_ascii(text);
        }
        taken.push_back(std::move(asset));
    }
    // A release without packages changes nothing: returning here keeps remove_leftovers() from
    // emptying the folder.
    if (taken.empty()) return false;

    fs::create_directories(folder_);
    bool changed = false;
    Json verified = Json::object();
    try {
        for (const Asset& asset : taken) {
            const fs::path local = folder_ / asset.name;
            std::string digest;
            std::error_code ec;
            // The size is compared first because it costs no reading; hashing follows only when it
            // matches. An error from file_size() is caught by the final test of `ec`, and the
            // package then counts as not present.
            if (fs::is_regular_file(local, ec) && fs::file_size(local, ec) == asset.size && !ec) {
                std::string have = file_sha256(local);
                // Without a published digest, an equal name and size are enough to keep the local
                // file. `digest` left empty is the sign for the download below.
                if (asset.digest.empty() || have == asset.digest) digest = have;
            }
            if (digest.empty()) {
                digest = download(asset);
                changed = true;
            }
            verified[asset.platform] = {{"name", asset.name}, {"sha256", digest}};
        }
        std::vector<std::string> keep;
        for (const Asset& asset : taken)
            keep.push_back(asset.name);
        // Runs after the loop, so older packages go away only once the new ones are in place. If a
        // download fails, they remain and can still be served.
        if (remove_leftovers(keep)) changed = true;
    } catch (...) {
        // Packages replaced before the failure are complete and checked; the cache must know them.
        if (changed) {
            // Starts from the old records and overwrites those of the platforms finished in this
            // run. If Windows was replaced and Linux failed, Windows gets its new digest and Linux
            // keeps the old record.
            Json files = read_cache_files(folder_ / MANIFEST);
            for (const auto& [platform, record] : verified.items())
                files[platform] = record;
            try {
                record_digests(files);
            } catch (const std::exception&) {
                // The cache is gone then, and digests are computed again.
            }
        }
        throw;
    }
    // Also done when nothing changed: the next request then builds a fresh manifest, and digests
    // computed for packages put in by hand are stored.
    record_digests(verified);
    return changed;
}

void Mirror::start(double interval) {
    if (token_.empty()) {
        log::warning("Brak BW_GITHUB_TOKEN: pliki do pobrania (/pobierz) trzeba wrzucać ręcznie do %s.",
                     folder_.string());
        return;
    }
    // The job catches its own exceptions, so a failed refresh costs one turn and the next interval
    // tries again. While stopping, the interrupted transfer is expected and not logged.
    thread_.start("downloads", interval, [this] {
        try {
            sync();
        } catch (const std::exception& e) {
            if (!thread_.stopping()) log::warning("Nie udało się odświeżyć plików do pobrania: %s", e.what());
        }
    });
}

void Mirror::stop() {
    thread_.stop();
}

// Both functions capture `this` and lock inside manifest() and path_for(), so they can be called
// while a sync is running.
DownloadSource Mirror::to_source() {
    return {[this] { return manifest(); }, [this](const std::string& name) { return path_for(name); }};
}

std::unique_ptr<Mirror> mirror_from_env(const fs::path& folder) {
    // getenv() returns null for a variable that is not set, and a std::string must not be built
    // from null, hence the empty text below.
    const char* token = std::getenv(GITHUB_TOKEN_ENV);
    return std::make_unique<Mirror>(folder, token ? token : "", MirrorOptions::from_env());
}

}  // namespace bw
