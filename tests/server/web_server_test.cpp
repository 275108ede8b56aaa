/*
 * Checks the web server in two layers: first its request rules as plain function calls over tables
 * of inputs, then running servers asked over loopback sockets. The fixture writes a small web
 * folder plus one file outside it, and a test starts a server on a free port over that folder,
 * sends raw HTTP text through exchange or a Client, and compares status, headers and body. The
 * fixture owns the servers and ends them before the account service they answer from. Names a
 * server collects at its start, such as music files, must be on disk before serve is called.
 */
#include "server/transports/web_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/i18n.h"
#include "server/account_fixture.h"
#include "server/services/mirror.h"
#include "server/socket_client.h"
#include "server/transports/game_server.h"
#include "server/transports/rate_limiter.h"

namespace bw {
namespace {

namespace fs = std::filesystem;
using test::Client;
using test::exchange;
using test::HttpReply;

// ---- the rules as pure functions ----

TEST(WebRules, ClientAddressTrustsForwardedForOnlyFromTheLocalMachine) {
    // clang-format off
    const struct { const char* label; const char* peer; std::optional<std::string_view> forwarded; const char* want; } cases[] = {
        {"direct",                     "203.0.113.5", std::nullopt,                   "203.0.113.5"},
        {"local proxy",                "127.0.0.1",   "198.51.100.7",                 "198.51.100.7"},
        {"local proxy, chain",         "127.0.0.1",   "10.9.9.9, 198.51.100.7 ",      "198.51.100.7"},
        {"local IPv6 proxy",           "::1",         "2001:db8::7",                  "2001:db8::7"},
        {"local proxy, no header",     "127.0.0.1",   std::nullopt,                   "127.0.0.1"},
        {"header from elsewhere",      "203.0.113.5", "198.51.100.7",                 "203.0.113.5"},
        {"other loopback address",     "127.0.0.2",   "198.51.100.7",                 "127.0.0.2"},
        {"entry not an address",       "127.0.0.1",   "198.51.100.7, <script>",       "127.0.0.1"},
        {"empty last entry",           "127.0.0.1",   "198.51.100.7,",                "127.0.0.1"},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(client_address(c.peer, c.forwarded), c.want) << c.label;
}

TEST(WebRules, OriginMustNameTheHost) {
    // clang-format off
    const struct { const char* label; std::optional<std::string_view> origin; const char* host; bool allowed; } cases[] = {
        {"no origin (desktop client)", std::nullopt,                  "brightwick.pl",  true},
        {"same site",                  "https://brightwick.pl",       "brightwick.pl",  true},
        {"same site with port",        "http://127.0.0.1:8080",       "127.0.0.1:8080", true},
        {"case of a host name",        "https://Brightwick.PL",       "brightwick.pl",  true},
        {"without a scheme",           "brightwick.pl",               "brightwick.pl",  true},
        {"another site",               "https://evil.example",        "brightwick.pl",  false},
        {"another port",               "http://127.0.0.1:9999",       "127.0.0.1:8080", false},
        {"opaque origin",              "null",                        "brightwick.pl",  false},
        {"no host",                    "https://brightwick.pl",       "",               false},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(origin_allowed(c.origin, c.host), c.allowed) << c.label;
}

// The name is decoded once and judged afterwards: "%2e%2e" holds no dot until it becomes "..", and
// "a%2fb.mp3" holds no slash until it is decoded. Broken escapes such as "%zz" or a lone "%" at
// the end give no name, and neither does "%ff", which is not UTF-8. Quotes and line breaks are
// refused as well, since a download's name is put between quotes in a response header.
TEST(WebRules, FileNamesFromPathsAreSingleSafeNames) {
    // clang-format off
    const struct { const char* rest; std::optional<std::string> want; } cases[] = {
        {"theme.mp3",            "theme.mp3"},
        {"%74heme.mp3",          "theme.mp3"},
        {"noc%20w%20klubie.mp3", "noc w klubie.mp3"},
        {"",                     std::nullopt},
        {".",                    std::nullopt},
        {"..",                   std::nullopt},
        {"%2e%2e",               std::nullopt},
        {"../secret",            std::nullopt},
        {"..%2Fsecret",          std::nullopt},
        {"a/b.mp3",              std::nullopt},
        {"a%2fb.mp3",            std::nullopt},
        {"a%5cb.mp3",            std::nullopt},
        {"a.mp3%00",             std::nullopt},
        {"a.mp3%0d%0aX: y",      std::nullopt},
        {"a%22.mp3",             std::nullopt},
        {"a%zz.mp3",             std::nullopt},
        {"a.mp3%",               std::nullopt},
        {"%ff.mp3",              std::nullopt},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(file_name_from_path(c.rest), c.want) << c.rest;
}

// The host names in the table come out in lower case and without a port, while an IPv6 address
// keeps its brackets. A header that is not a plain host, like "evil.pl/<b>" or an unclosed
// bracket, gives an empty string, which matters because the landing page prints this name.
TEST(WebRules, QueryValuesHostNamesAndDates) {
    // The first of two equal names wins, so "lang=en&lang=pl" gives "en". Values are
    // percent-decoded, and a name must match as a whole: "language" does not count as "lang".
    EXPECT_EQ(query_value("a=1&lang=en&lang=pl", "lang"), "en");
    EXPECT_EQ(query_value("lang=e%6E", "lang"), "en");
    EXPECT_EQ(query_value("language=en", "lang"), std::nullopt);
    EXPECT_EQ(query_value("", "lang"), std::nullopt);

    // The argument counts seconds since the Unix epoch. HTTP wants the text in GMT, with English
    // day and month names and a day of two digits, whatever the locale of the machine.
    EXPECT_EQ(http_date(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");

    // clang-format off
    const struct { const char* header; const char* host; } hosts[] = {
        {"Gra.Example.PL:8080", "gra.example.pl"},
        {"brightwick.pl",       "brightwick.pl"},
        {"  127.0.0.1:80 ",     "127.0.0.1"},
        {"[::1]:8080",          "[::1]"},
        {"",                    ""},
        {"[::1",                ""},
        {"evil.pl/<b>",         ""},
        {"a b",                 ""},
    };
    // clang-format on
    for (const auto& c : hosts)
        EXPECT_EQ(host_name(c.header), c.host) << c.header;
}

TEST(WebRules, GamePageGetsTheCatalogueBeforeItsFirstScript) {
    // The second entry has "</script>" in both its key and its value, so escaping only one side of
    // the catalogue would fail below.
    Json catalogue = {{"Graj", "Play"}, {"Koniec </script> tu", "End </script> here"}};
    std::string html =
        "<html><head><script>var a = 1;</script></head><body><script>b();</script></body></html>";
    std::string page = game_page(html, catalogue);
    const std::string open = "<html><head><script>window.BW_LANG_EN = ";
    ASSERT_EQ(page.rfind(open, 0), 0u) << page;
    // The catalogue's script has to close right before the page's own first script, as that script
    // may already read the catalogue while the page loads.
    std::size_t end = page.find(";</script>\n<script>var a = 1;</script>");
    ASSERT_NE(end, std::string::npos) << page;
    std::string json = page.substr(open.size(), end - open.size());
    // A browser ends a script element at "</script" even inside a JavaScript string. The escape
    // used must also be one that JSON undoes by itself, so the parse that follows has to give back
    // the same catalogue.
    EXPECT_EQ(json.find("</"), std::string::npos) << "no \"</\" may end the script early: " << json;
    EXPECT_EQ(Json::parse(json), catalogue);
    EXPECT_NE(page.find("<body><script>b();</script>"), std::string::npos)
        << "later scripts stay as they are";
    // Without a script there is no place to insert at, and the page comes back unchanged.
    EXPECT_EQ(game_page("<html>no scripts</html>", catalogue), "<html>no scripts</html>");
}

// ---- the server on real sockets ----

std::string get(const std::string& target, const std::string& headers = "") {
    // The extra headers stand directly before the blank line that ends the head, so a caller must
    // pass whole lines, each with its own "\r\n". Without it the blank line would be swallowed and
    // the server would wait for more.
    return "GET " + target + " HTTP/1.0\r\nHost: localhost\r\n" + headers + "\r\n";
}

// Builds a complete POST. A null content type leaves the header out altogether, which is how the
// "no type" case is made; the extra headers follow the same rule as in get.
std::string post(const std::string& target, const std::string& body, const std::string& headers = "",
                 const char* content_type = "application/json") {
    std::string head = "POST " + target + " HTTP/1.0\r\nHost: localhost\r\n";
    if (content_type) head += std::string("Content-Type: ") + content_type + "\r\n";
    // The length counts bytes, not characters, so a body with Polish letters in UTF-8 is announced
    // correctly.
    return head + "Content-Length: " + std::to_string(body.size()) + "\r\n" + headers + "\r\n" + body;
}

void write_file(const fs::path& path, const std::string& bytes) {
    // An output stream creates no folders, so the parent folders come first.
    fs::create_directories(path.parent_path());
    // The unnamed stream is closed at the end of this statement, so the bytes are written out
    // before a server or a later step reads the file.
    std::ofstream(path, std::ios::binary) << bytes;
}

// Bytes that are not text: every value once, then a pattern.
std::string binary(std::size_t size) {
    std::string out(size, '\0');
    // Since 7 is odd, the first 256 bytes take every value once: byte 0 is 0, byte 1 is 7. Each
    // further block of 256 is shifted by one, as at byte 256, where 1792 + 1 leaves 1, so
    // neighbouring blocks differ. Zeros and line breaks occur too, which would show up handling as
    // text.
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    return out;
}

ConnectionLimits web_limits() {
    // Sets only the first limit and leaves the others at their defaults; a test then changes the
    // one it is about.
    return ConnectionLimits{REQUEST_TIMEOUT};
}

// Gives the tests a web folder under the base fixture's directory and two ways to start a server:
// serve plays the real game through the account service, serve_with puts a function of the test in
// its place. A test may start a server at any point, so it can prepare files and options first.
class WebServerTest : public test::AccountTest {
  protected:
    void SetUp() override {
        AccountTest::SetUp();
        reset_catalogs();  // the shipped catalogue, whatever earlier tests set
        web_dir_ = dir_ / "web";
        write_file(web_dir_ / "index.html", PAGE);
        write_file(web_dir_ / "music" / "theme.mp3", binary(5000));
        // Lies in the music folder without being an mp3, so a 404 for it comes from its type and
        // not from its place.
        write_file(web_dir_ / "music" / "notes.txt", "not music");
        // One level above the web folder, so "../../" from the music folder reaches it, and "../"
        // from a downloads folder beside it. Its mp3 ending makes sure that only its place can be
        // the reason for a refusal, and its text is what the symbolic link test looks for in
        // replies.
        write_file(dir_ / "secret.mp3", "secret");
    }
    void TearDown() override {
        // Both kinds of server were built on the account service, so they have to end before the
        // base fixture takes its parts down. The catalogues are reset again afterwards because a
        // test may have replaced the English one, which would carry over into later tests.
        tcp_.reset();
        servers_.clear();
        reset_catalogs();
        AccountTest::TearDown();
    }

    WebServer& serve(WebOptions options = {}) {
        if (options.web_dir.empty()) options.web_dir = web_dir_;
        // Port 0 lets the system choose a free port, which the tests read back with port(); a
        // fixed number could collide with another process. The server sits behind a unique_ptr, so
        // the returned reference stays valid when a later call makes the vector grow.
        servers_.push_back(std::make_unique<WebServer>("127.0.0.1", 0, *service_, std::move(options)));
        servers_.back()->start();
        return *servers_.back();
    }
    // The handler gets the parsed request and the client's address as the server worked it out, so
    // a test can look at that address or throw from inside a request without the game taking part.
    WebServer& serve_with(RequestHandler handler, WebOptions options = {}) {
        if (options.web_dir.empty()) options.web_dir = web_dir_;
        servers_.push_back(
            std::make_unique<WebServer>("127.0.0.1", 0, std::move(handler), std::move(options)));
        servers_.back()->start();
        return *servers_.back();
    }
    static WebOptions with_limits(ConnectionLimits limits) {
        WebOptions o;
        o.limits = limits;
        return o;
    }

    // Holds a script in its head because game_page needs one to put the catalogue in front of;
    // without it "/graj" would answer with the page unchanged.
    static constexpr const char* PAGE =
        "<!DOCTYPE html><html><head><script>var ready = 1;</script></head><body>gra</body></html>";
    fs::path web_dir_;
    std::vector<std::unique_ptr<WebServer>> servers_;
    std::unique_ptr<GameServer> tcp_;
};

// Headers every response of the server's own carries.
void expect_standard_headers(const HttpReply& r, const std::string& label) {
    EXPECT_EQ(r.status_line.substr(0, 9), "HTTP/1.0 ") << label;
    EXPECT_EQ(r.header("server"), "Brightwick") << label;
    EXPECT_TRUE(r.header("date").ends_with(" GMT")) << label;
    EXPECT_EQ(r.header("x-content-type-options"), "nosniff") << label;
    EXPECT_EQ(r.header("x-frame-options"), "DENY") << label;
    EXPECT_EQ(r.header("referrer-policy"), "no-referrer") << label;
    // Compares the announced length with the bytes received, so a reply cut short or a length
    // counted in characters fails here.
    EXPECT_EQ(r.header("content-length"), std::to_string(r.body.size())) << label;
}

TEST_F(WebServerTest, GetRoutesAnswerWithTheirStatusTypeAndHeaders) {
    // The options name no mirror here, so the "/pobierz/" rows show how the server answers when it
    // has no packages. Query strings do not change a route, as "/graj?from=landing" shows, and
    // routes match whole: "/grajx" is not "/graj". Music alone may be cached, for 604800 seconds,
    // which is seven days; refusals are "no-store" so that a file added later is not hidden by a
    // remembered 404.
    WebServer& server = serve();
    // clang-format off
    const struct { const char* target; int status; const char* type; const char* cache; } cases[] = {
        {"/",                                   200, "text/html; charset=utf-8", "no-store"},
        {"/?lang=en",                           200, "text/html; charset=utf-8", "no-store"},
        {"/pobierz/najnowsza.json",             200, "application/json",         "no-store"},
        {"/pobierz/Brightwick-Setup-1.0.2.exe", 404, "text/plain",               "no-store"},
        {"/graj",                               200, "text/html; charset=utf-8", "no-store"},
        {"/graj/",                              200, "text/html; charset=utf-8", "no-store"},
        {"/index.html",                         200, "text/html; charset=utf-8", "no-store"},
        {"/graj?from=landing",                  200, "text/html; charset=utf-8", "no-store"},
        {"/health",                             200, "application/json",         "no-store"},
        {"/music/theme.mp3",                    200, "audio/mpeg",               "public, max-age=604800"},
        {"/music/notes.txt",                    404, "text/plain",               "no-store"},
        {"/grajx",                              404, "text/plain",               "no-store"},
        {"/api",                                404, "text/plain",               "no-store"},
        {"/nope",                               404, "text/plain",               "no-store"},
    };
    // clang-format on
    for (const auto& c : cases) {
        HttpReply r = exchange(server.port(), get(c.target));
        EXPECT_EQ(r.status, c.status) << c.target;
        EXPECT_EQ(r.header("content-type"), c.type) << c.target;
        EXPECT_EQ(r.header("cache-control"), c.cache) << c.target;
        expect_standard_headers(r, c.target);
        if (c.status == 404) {
            EXPECT_EQ(r.body, "Not found") << c.target;
        }
    }
    EXPECT_EQ(exchange(server.port(), get("/health")).body, "{\"ok\": true}");
    // With nothing to offer the manifest is still valid JSON with status 200, so a program that
    // asks for the newest version can read the answer instead of handling an error page.
    EXPECT_EQ(Json::parse(exchange(server.port(), get("/pobierz/najnowsza.json")).body),
              Json::parse("{\"version\": null, \"files\": {}}"));
    EXPECT_EQ(exchange(server.port(), get("/music/theme.mp3")).body, binary(5000));
}

TEST_F(WebServerTest, OtherMethodsAndBrokenRequests) {
    // An unsupported method is refused whatever its path, so PUT to "/api" gives 501 and not 404.
    // The oversized head has one value of MAX_HEAD bytes, which passes the limit together with the
    // request line around it. Even a request that cannot be parsed gets a full reply with the
    // standard headers.
    WebServer& server = serve();
    // clang-format off
    const struct { const char* label; std::string raw; int status; } cases[] = {
        {"HEAD",                 "HEAD / HTTP/1.0\r\n\r\n",                      501},
        {"PUT to the API",       "PUT /api HTTP/1.0\r\nContent-Length: 0\r\n\r\n", 501},
        {"OPTIONS",              "OPTIONS * HTTP/1.0\r\n\r\n",                   501},
        {"POST elsewhere",       post("/health", "{}"),                          404},
        {"not HTTP",             "HELLO THERE\r\n\r\n",                          400},
        {"head too large",       get("/", "X-Big: " + std::string(MAX_HEAD, 'x') + "\r\n"), 431},
    };
    // clang-format on
    for (const auto& c : cases) {
        HttpReply r = exchange(server.port(), c.raw);
        EXPECT_EQ(r.status, c.status) << c.label;
        expect_standard_headers(r, c.label);
    }
}

TEST_F(WebServerTest, LandingPageSpeaksTheVisitorsLanguage) {
    // The query decides first, then the Accept-Language header, and Polish is the fallback for a
    // language the page does not have. A regional form counts as its language, so "en-GB" gives
    // English.
    WebServer& server = serve();
    // clang-format off
    const struct { const char* label; std::string target; std::string accept; const char* lang; const char* play; } cases[] = {
        {"query beats the header",   "/?lang=en", "pl-PL,pl",        "en", "Play in the browser"},
        {"British English first",    "/",         "en-GB,pl;q=0.8",  "en", "Play in the browser"},
        {"Polish first",             "/",         "pl,en;q=0.9",     "pl", "Graj w przeglądarce"},
        {"German only",              "/",         "de-DE",           "pl", "Graj w przeglądarce"},
        {"no header",                "/",         "",                "pl", "Graj w przeglądarce"},
    };
    // clang-format on
    for (const auto& c : cases) {
        // An empty entry sends no header at all, which is not the same request as one with an
        // empty header.
        std::string headers = c.accept.empty() ? "" : "Accept-Language: " + c.accept + "\r\n";
        HttpReply r = exchange(server.port(), get(c.target, headers));
        EXPECT_EQ(r.status, 200) << c.label;
        EXPECT_NE(r.body.find(std::string("<html lang=\"") + c.lang + "\">"), std::string::npos) << c.label;
        EXPECT_NE(r.body.find(c.play), std::string::npos) << c.label;
        EXPECT_NE(r.body.find("href=\"/graj\""), std::string::npos) << c.label;
    }
}

TEST_F(WebServerTest, GamePageCarriesTheEnglishCatalogue) {
    set_catalog("en", Json{{"Graj", "Play"}, {"Koniec </script>", "End </script>"}});
    WebServer& server = serve();
    HttpReply r = exchange(server.port(), get("/graj"));
    ASSERT_EQ(r.status, 200);
    // The expected page comes from game_page itself, whose output is checked on its own above;
    // this line only shows that the route feeds it the file and the current English catalogue.
    EXPECT_EQ(r.body, game_page(PAGE, Json{{"Graj", "Play"}, {"Koniec </script>", "End </script>"}}));

    // The page is read at every request, so a missing one is noticed at once.
    fs::remove(web_dir_ / "index.html");
    HttpReply missing = exchange(server.port(), get("/graj"));
    EXPECT_EQ(missing.status, 503);
    EXPECT_EQ(missing.header("content-type"), "text/plain");
    EXPECT_EQ(missing.body, "Game page not installed");
}

TEST_F(WebServerTest, MusicIsServedByTheNamesFoundAtStart) {
    // Two whole pieces, half of one and 3 bytes more: the sending loop has to go round several
    // times and end with a piece that is not full.
    const std::string big = binary(FILE_CHUNK * 2 + FILE_CHUNK / 2 + 3);  // several pieces
    write_file(web_dir_ / "music" / "big.mp3", big);
    WebServer& server = serve();
    write_file(web_dir_ / "music" / "late.mp3", "added after the start");

    EXPECT_EQ(exchange(server.port(), get("/music/big.mp3")).body, big);
    // The file exists by now, but its name was not there when the server collected them, so new
    // music needs a restart.
    EXPECT_EQ(exchange(server.port(), get("/music/late.mp3")).status, 404);
    fs::remove(web_dir_ / "music" / "theme.mp3");
    // Its name is still on the list from the start, so here it is the failed opening of the file
    // that has to end in a plain 404.
    EXPECT_EQ(exchange(server.port(), get("/music/theme.mp3")).status, 404) << "removed since";
}

// A mirror over a folder with one Linux package; it remembers every name it was asked for.
struct FakeMirror {
    explicit FakeMirror(fs::path where) : folder(std::move(where)) {}
    fs::path folder;
    // Guards the list of names, which the server's threads extend while the test's own thread
    // reads it.
    std::mutex mutex;
    std::vector<std::string> asked;

    static constexpr const char* NAME = "Brightwick-Linux-1.2.3.tar.gz";

    // The shape the server publishes: a version and, per platform, the record of its package. The
    // url repeats the name under "/pobierz/", and the landing page links to the same path.
    Json manifest() const {
        return {{"version", "1.2.3"},
                {"files",
                 {{"linux",
                   {{"name", NAME},
                    {"version", "1.2.3"},
                    {"size", 3000},
                    {"sha256", "ab"},
                    {"url", "/pobierz/" + std::string(NAME)}}}}}};
    }
    // Both functions keep a pointer to this object, so requests that use them may only run while
    // it is alive.
    DownloadSource source() {
        return {[this] { return manifest(); },
                [this](const std::string& name) -> std::optional<fs::path> {
                    std::lock_guard lock(mutex);
                    asked.push_back(name);
                    // Knows one name and returns its path without looking at the disk. Whether the
                    // file exists, or is a link leading elsewhere, is therefore left to the
                    // server, which the symbolic link test relies on.
                    if (name != NAME) return std::nullopt;
                    return folder / name;
                }};
    }
};

TEST_F(WebServerTest, DownloadsComeFromTheMirrorByManifestName) {
    FakeMirror mirror(dir_ / "downloads");
    write_file(mirror.folder / FakeMirror::NAME, binary(3000));
    write_file(mirror.folder / "Brightwick-Linux-1.2.2.tar.gz", "old");
    WebOptions options;
    options.mirror = mirror.source();
    WebServer& server = serve(std::move(options));

    HttpReply manifest = exchange(server.port(), get("/pobierz/najnowsza.json"));
    EXPECT_EQ(Json::parse(manifest.body), mirror.manifest());

    HttpReply file = exchange(server.port(), get(std::string("/pobierz/") + FakeMirror::NAME));
    ASSERT_EQ(file.status, 200);
    EXPECT_EQ(file.body, binary(3000));
    EXPECT_EQ(file.header("content-type"), "application/gzip");
    EXPECT_EQ(file.header("content-length"), "3000");
    EXPECT_EQ(file.header("content-disposition"),
              std::string("attachment; filename=\"") + FakeMirror::NAME + "\"");
    EXPECT_EQ(file.header("cache-control"), "public, max-age=3600");
    EXPECT_EQ(file.header("x-content-type-options"), "nosniff");
    // A package is a file to save and not a page to show, so the framing and referrer headers are
    // left out. That is why expect_standard_headers is not used on this reply.
    EXPECT_FALSE(file.has("x-frame-options"));
    EXPECT_FALSE(file.has("referrer-policy"));
    EXPECT_EQ(file.header("server"), "Brightwick");

    EXPECT_EQ(exchange(server.port(), get("/pobierz/Brightwick-Linux-1.2.2.tar.gz")).status, 404)
        << "in the folder, but not the manifest's";
    HttpReply landing = exchange(server.port(), get("/"));
    EXPECT_NE(landing.body.find(std::string("href=\"/pobierz/") + FakeMirror::NAME + "\""),
              std::string::npos);
}

TEST_F(WebServerTest, TheMirrorsFolderServesOnlyTheNewestPackageOfAPlatform) {
    const fs::path folder = dir_ / "downloads";
    write_file(folder / "Brightwick-Setup-0.2.9.exe", binary(100));
    // Versions must be compared number by number: as text "0.2.10" sorts before "0.2.9", because
    // '1' comes before '9', and the older package would win. The different sizes show which file
    // was really sent.
    write_file(folder / "Brightwick-Setup-0.2.10.exe", binary(2000));
    write_file(folder / "notes.txt", "the operator's");
    Mirror mirror(folder, "", MirrorOptions{"owner/game"});
    WebOptions options;
    options.mirror = mirror.to_source();
    WebServer& server = serve(std::move(options));

    HttpReply manifest = exchange(server.port(), get("/pobierz/najnowsza.json"));
    EXPECT_EQ(Json::parse(manifest.body), mirror.manifest());
    EXPECT_EQ(Json::parse(manifest.body)["files"]["windows"]["url"], "/pobierz/Brightwick-Setup-0.2.10.exe");

    HttpReply file = exchange(server.port(), get("/pobierz/Brightwick-Setup-0.2.10.exe"));
    ASSERT_EQ(file.status, 200);
    EXPECT_EQ(file.body, binary(2000));
    EXPECT_EQ(file.header("content-type"), "application/vnd.microsoft.portable-executable");
    EXPECT_EQ(file.header("content-length"), "2000");
    EXPECT_EQ(file.header("content-disposition"), "attachment; filename=\"Brightwick-Setup-0.2.10.exe\"");
    EXPECT_EQ(file.header("cache-control"), "public, max-age=3600");
    // The last target, once decoded, would lead back to the very package that is offered. It still
    // gets 404, because a name with a separator is refused whatever it points to.
    for (const char* target : {"/pobierz/Brightwick-Setup-0.2.9.exe", "/pobierz/notes.txt",
                               "/pobierz/..%2Fdownloads%2FBrightwick-Setup-0.2.10.exe"})
        EXPECT_EQ(exchange(server.port(), get(target)).status, 404) << target;
    server.stop();  // before the mirror it serves from goes away
}

TEST_F(WebServerTest, PathsOutsideTheFoldersAreNeverServed) {
    FakeMirror mirror(dir_ / "downloads");
    write_file(mirror.folder / FakeMirror::NAME, "package");
    WebOptions options;
    options.mirror = mirror.source();
    WebServer& server = serve(std::move(options));
    // The same few ideas in different spellings: dots plain or escaped, hex digits in either case,
    // slashes and backslashes, a zero byte, an extra slash, a broken escape. All of them must get
    // the same reply as an unknown path, so the answer tells nothing about what exists outside.
    const char* targets[] = {
        "/music/../secret.mp3",
        "/music/..%2F..%2Fsecret.mp3",
        "/music/%2e%2e%2fsecret.mp3",
        "/music/..",
        "/music/%2E%2E",
        "/music//theme.mp3",
        "/music/theme.mp3/",
        "/music/theme.mp3%00",
        "/music/%5c..%5csecret.mp3",
        "/music/theme%zz.mp3",
        "/music/../../etc/passwd",
        "/pobierz/../secret.mp3",
        "/pobierz/..%2Fsecret.mp3",
        "/pobierz/%2e%2e%2Fweb%2Findex.html",
        "/pobierz/Brightwick-Linux-1.2.3.tar.gz%00.txt",
    };
    for (const char* target : targets) {
        HttpReply r = exchange(server.port(), get(target));
        EXPECT_EQ(r.status, 404) << target;
        EXPECT_EQ(r.body, "Not found") << target;
    }
    std::lock_guard lock(mirror.mutex);
    // A 404 alone could also come from the mirror not knowing the name. This shows that such names
    // were dropped earlier and never reached it.
    for (const std::string& name : mirror.asked)
        EXPECT_EQ(name.find_first_of("/\\"), std::string::npos) << "the mirror was asked for " << name;
    // The mirror's mutex is still held here. A music request does not touch the mirror, but asking
    // for a package at this point would block in its callback.
    EXPECT_EQ(exchange(server.port(), get("/music/%74heme.mp3")).status, 200)
        << "an escaped plain name is fine";
}

TEST_F(WebServerTest, SymbolicLinksOutOfAServedFolderAreNotFollowed) {
    FakeMirror mirror(dir_ / "downloads");
    fs::create_directories(mirror.folder);
    // The link carries the one name the mirror hands out, so the mirror approves the request and
    // only the server's own look at where the file leads can refuse it.
    fs::create_symlink(dir_ / "secret.mp3", mirror.folder / FakeMirror::NAME);
    fs::create_symlink(dir_ / "secret.mp3", web_dir_ / "music" / "elsewhere.mp3");
    fs::create_symlink("theme.mp3", web_dir_ / "music" / "same.mp3");  // inside the folder: fine
    WebOptions options;
    options.mirror = mirror.source();
    WebServer& server = serve(std::move(options));
    for (const std::string& target :
         {std::string("/pobierz/") + FakeMirror::NAME, std::string("/music/elsewhere.mp3")}) {
        HttpReply r = exchange(server.port(), get(target));
        EXPECT_EQ(r.status, 404) << target;
        EXPECT_EQ(r.body.find("secret"), std::string::npos) << target;
    }
    EXPECT_EQ(exchange(server.port(), get("/music/same.mp3")).body, binary(5000));
}

TEST_F(WebServerTest, ApiChecksComeInOrder) {
    // The order is query string, origin, content type, length. Two rows break two rules at once to
    // fix it: a foreign origin with plain text gives 403, and plain text with a length of 9000
    // gives 415. The rows with a hand-written head send no body, so the refusal has to come from
    // the head alone.
    WebServer& server = serve();
    const std::string config = "{\"action\":\"config\"}";
    const std::string host_origin = "Origin: http://localhost\r\n";
    // clang-format off
    const struct { const char* label; std::string raw; int status; const char* body; } cases[] = {
        {"query string",               post("/api?x=1", config),                                   404, "Not found"},
        {"another site's page",        post("/api", config, "Origin: https://evil.example\r\n"),   403, "Forbidden"},
        {"origin before type",         post("/api", config, "Origin: https://evil.example\r\n", "text/plain"), 403, "Forbidden"},
        {"plain text",                 post("/api", config, "", "text/plain"),                     415, "Expected JSON"},
        {"no type",                    post("/api", config, "", nullptr),                          415, "Expected JSON"},
        {"type before length",         "POST /api HTTP/1.0\r\nContent-Type: text/plain\r\nContent-Length: 9000\r\n\r\n", 415, "Expected JSON"},
        {"length over the limit",      "POST /api HTTP/1.0\r\nContent-Type: application/json\r\nContent-Length: 8193\r\n\r\n", 413, "Too large"},
        {"length not a number",        "POST /api HTTP/1.0\r\nContent-Type: application/json\r\nContent-Length: abc\r\n\r\n", 413, "Too large"},
        {"negative length",            "POST /api HTTP/1.0\r\nContent-Type: application/json\r\nContent-Length: -1\r\n\r\n", 413, "Too large"},
    };
    // clang-format on
    for (const auto& c : cases) {
        HttpReply r = exchange(server.port(), c.raw);
        EXPECT_EQ(r.status, c.status) << c.label;
        EXPECT_EQ(r.body, c.body) << c.label;
        EXPECT_EQ(r.header("content-type"), "text/plain") << c.label;
    }

    // Game replies, refusals included, travel with status 200.
    // clang-format off
    const struct { const char* label; std::string raw; const char* error; } replies[] = {
        {"a list",                post("/api", "[" + config + "]"),                               "Niepoprawne żądanie."},
        {"empty body",            post("/api", ""),                                               "Niepoprawne żądanie."},
        {"no length",             "POST /api HTTP/1.0\r\nContent-Type: application/json\r\n\r\n" + config, "Niepoprawne żądanie."},
        {"not UTF-8",             post("/api", "{\"action\":\"\xff\"}"),                          "Niepoprawne żądanie."},
        {"body shorter than said", "POST /api HTTP/1.0\r\nContent-Type: application/json\r\nContent-Length: 50\r\n\r\n{\"action\"", "Niepoprawne żądanie."},
        {"no session",            post("/api", "{\"action\":\"state\"}"),                         "Zaloguj się, żeby grać."},
    };
    // clang-format on
    for (const auto& c : replies) {
        Client client(server.port());
        client.send(c.raw);
        // Ends the sending side while the replies can still be read. The short body announces 50
        // bytes and brings 9, so without this the server would wait for the other 41 until its
        // time-out; with it the body ends at once and is refused as a bad request.
        client.end_writing();
        HttpReply r = test::parse_http(client.rest());
        EXPECT_EQ(r.status, 200) << c.label;
        EXPECT_EQ(r.header("content-type"), "application/json; charset=utf-8") << c.label;
        EXPECT_EQ(r.header("cache-control"), "no-store") << c.label;
        expect_standard_headers(r, c.label);
        Json reply = Json::parse(r.body);
        EXPECT_EQ(reply["ok"], false) << c.label;
        EXPECT_EQ(reply["error"], c.error) << c.label;
    }

    // clang-format off
    const struct { const char* label; std::string raw; } accepted[] = {
        {"plain",                     post("/api", config)},
        {"with a charset",            post("/api", config, "", "application/json; charset=utf-8")},
        {"from the game page",        post("/api", config, host_origin)},
        {"the largest body",          post("/api", config + std::string(MAX_BODY - config.size(), ' '))},
        // Bytes the server never reads must not make it reset the connection over its reply.
        {"more bytes after the body", post("/api", config) + std::string(100000, 'x')},
    };
    // clang-format on
    for (const auto& c : accepted) {
        // The largest body is the request padded with spaces up to exactly MAX_BODY, which JSON
        // allows after a value, so the limit itself is still accepted.
        HttpReply r = exchange(server.port(), c.raw);
        EXPECT_EQ(r.status, 200) << c.label;
        Json reply = Json::parse(r.body);
        EXPECT_EQ(reply["ok"], true) << c.label;
        EXPECT_TRUE(reply.contains("config")) << c.label;
    }
}

TEST_F(WebServerTest, ApiPlaysTheGameWithUnescapedUtf8) {
    WebServer& server = serve();
    std::string session = sign_up("gracz@example.com", "Gracz")["session"];
    Json request = {{"action", "new_game"}, {"session", session}, {"name", "Żółta noc"}};
    HttpReply r = exchange(server.port(), post("/api", request.dump()));  // dump() escapes nothing here
    ASSERT_EQ(r.status, 200);
    // Searched in the raw text, because parsing would turn an escaped letter back into the same
    // name and hide the difference.
    EXPECT_NE(r.body.find("\"name\":\"Żółta noc\""), std::string::npos) << r.body;
    EXPECT_EQ(Json::parse(r.body)["ok"], true);
}

TEST_F(WebServerTest, LandingPageShowsTheLiveRankingMinecraftAndPublisher) {
    int asked = 0;
    WebOptions options;
    options.publisher = "Nocne <Studio>";
    // The counter lives in the test and is raised while the server builds the page. It is read
    // only after both replies are in, and the two visits give 2, so the page asks afresh each
    // time.
    options.minecraft = [&asked]() -> std::optional<Json> {
        ++asked;
        return Json{{"address", ""}, {"version", "1.21"}, {"info", ""}, {"live", nullptr}};
    };
    WebServer& server = serve(std::move(options));
    HttpReply empty = exchange(server.port(), get("/"));
    EXPECT_NE(empty.body.find("Na razie pusto."), std::string::npos);

    std::string session = sign_up("gracz@example.com", "Gracz_1")["session"];
    ASSERT_EQ(call({{"action", "new_game"}, {"session", session}, {"name", "Noc & <dzień>"}})["ok"], true);
    HttpReply r =
        exchange(server.port(), "GET / HTTP/1.0\r\nHost: Gra.Example.PL:8080\r\nAccept-Language: pl\r\n\r\n");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(r.header("cache-control"), "no-store");
    EXPECT_NE(r.body.find("<td>Gracz_1</td><td class=\"hide\">Noc &amp; &lt;dzień&gt;</td>"),
              std::string::npos)
        << r.body;
    // The request's Host was "Gra.Example.PL:8080"; the page shows it in lower case and without
    // the port. The club name and the publisher both contain markup characters, which have to
    // arrive as entities.
    EXPECT_NE(r.body.find("<code class=\"addr\">gra.example.pl</code>"), std::string::npos);
    EXPECT_NE(r.body.find("Autor: Nocne &lt;Studio&gt;"), std::string::npos);
    EXPECT_EQ(asked, 2);
}

TEST_F(WebServerTest, HandlerErrorsBecomeServerErrorReplies) {
    WebServer& server =
        serve_with([](const Json&, const std::string&) -> Json { throw std::runtime_error("boom"); });
    HttpReply r = exchange(server.port(), post("/api", "{\"action\":\"state\"}"));
    // The failure is reported like a refusal of the game, in JSON with status 200 and the
    // exception's text, so the client has a message to show and the connection ends normally.
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(Json::parse(r.body), Json({{"ok", false}, {"error", "Błąd serwera: boom"}}));
}

TEST_F(WebServerTest, ForwardedForCountsOnlyBehindALocalProxy) {
    double now = 100;
    WebOptions options;
    // One token a second with room for two, on a clock that moves only when the test changes now.
    // This makes the count below exact, however slowly the test runs.
    options.limiter = std::make_shared<RateLimiter>(1.0, 2.0, [&now] { return now; });
    WebServer& server = serve_with(
        [](const Json&, const std::string& address) -> Json {
            return {{"ok", true}, {"address", address}};
        },
        std::move(options));
    auto address_seen = [&](const std::string& headers, const std::string& from) {
        HttpReply r = exchange(server.port(), post("/api", "{}", headers), from);
        Json reply = Json::parse(r.body);
        // Gives the address the handler saw, or the error text when the request was refused before
        // reaching it, so one comparison covers both outcomes.
        return reply.value("address", reply.value("error", std::string("?")));
    };
    // The last entry counts, since a proxy adds the address it saw at the end; what stands before
    // it came with the request and could be anything.
    const std::string proxied = "X-Forwarded-For: 10.0.0.9, 198.51.100.7\r\n";
    EXPECT_EQ(address_seen(proxied, "127.0.0.1"), "198.51.100.7");
    EXPECT_EQ(address_seen(proxied, "127.0.0.2"), "127.0.0.2") << "only the local machine is a trusted proxy";
    EXPECT_EQ(address_seen("", "127.0.0.1"), "127.0.0.1");

    // 198.51.100.7 spends its second token; then it is refused, other clients of the same proxy are not.
    EXPECT_EQ(address_seen(proxied, "127.0.0.1"), "198.51.100.7");
    EXPECT_EQ(address_seen(proxied, "127.0.0.1"), RATE_LIMITED_ERROR);
    // The same empty bucket answers differently by route: the API refuses in JSON the game can
    // show, other paths with status 429 and plain text.
    HttpReply page = exchange(server.port(), get("/health", proxied));
    EXPECT_EQ(page.status, 429);
    EXPECT_EQ(page.body, "Too many requests");
    EXPECT_EQ(address_seen("X-Forwarded-For: 198.51.100.8\r\n", "127.0.0.1"), "198.51.100.8");
    now += 1;
    EXPECT_EQ(address_seen(proxied, "127.0.0.1"), "198.51.100.7");
}

TEST_F(WebServerTest, TcpAndWebShareOneRateBucket) {
    double now = 100;
    // Three tokens and a clock that stands still, so nothing is refilled. The game client spends
    // all three over a single connection, which shows that requests are counted and not
    // connections, and the web server then finds the bucket of the same address empty.
    auto limiter = std::make_shared<RateLimiter>(1.0, 3.0, [&now] { return now; });
    tcp_ = std::make_unique<GameServer>("127.0.0.1", 0, *service_, limiter);
    tcp_->start();
    WebOptions options;
    options.limiter = limiter;
    WebServer& web = serve(std::move(options));

    Client c(tcp_->port());
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(c.request({{"action", "config"}})["ok"], true);
    EXPECT_EQ(exchange(web.port(), get("/health")).status, 429);
    Json reply = Json::parse(exchange(web.port(), post("/api", "{\"action\":\"config\"}")).body);
    EXPECT_EQ(reply, Json({{"ok", false}, {"error", RATE_LIMITED_ERROR}, {"rate_limited", true}}));
}

TEST_F(WebServerTest, CapsConnectionsPerClientAddress) {
    ConnectionLimits limits = web_limits();
    limits.max_per_address = 2;
    WebServer& server = serve(with_limits(limits));

    // Straight from a client: counted as it connects.
    {
        Client a(server.port(), "127.0.0.2"), b(server.port(), "127.0.0.2");
        a.send("GET /health HTTP/1.0\r\n");  // the rest of the head never comes
        // The server accepts on its own threads, so the test waits until both connections are
        // counted; a third one sent earlier might still be let in.
        ASSERT_TRUE(test::eventually([&] { return server.connections_of("127.0.0.2") == 2; }));
        HttpReply refused = exchange(server.port(), get("/health"), "127.0.0.2");
        EXPECT_EQ(refused.status, 503);
        EXPECT_EQ(refused.body, "Too many connections");
        expect_standard_headers(refused, "refused");
        EXPECT_EQ(exchange(server.port(), get("/health"), "127.0.0.3").status, 200);
    }

    // Behind the local proxy: counted by the forwarded address once the head is in.
    const std::string held =
        "POST /api HTTP/1.0\r\nContent-Type: application/json\r\nContent-Length: 19\r\n"
        "X-Forwarded-For: 203.0.113.9\r\n\r\n";
    Client a(server.port()), b(server.port());
    // The head is complete but its 19 bytes of body are held back, so the forwarded address is
    // known and counted while the request stays open.
    a.send(held);
    b.send(held);
    ASSERT_TRUE(test::eventually([&] { return server.connections_of("203.0.113.9") == 2; }));
    HttpReply refused =
        exchange(server.port(), post("/api", "{\"action\":\"config\"}", "X-Forwarded-For: 203.0.113.9\r\n"));
    EXPECT_EQ(refused.status, 503);
    HttpReply other =
        exchange(server.port(), post("/api", "{\"action\":\"config\"}", "X-Forwarded-For: 203.0.113.10\r\n"));
    EXPECT_EQ(other.status, 200);
    EXPECT_EQ(server.connections_of("127.0.0.1"), 0u) << "the proxy itself is not capped";

    // Exactly the 19 bytes announced. Refusing a third request must not disturb those already let
    // in.
    a.send("{\"action\":\"config\"}");  // the held requests finish normally
    HttpReply finished = test::parse_http(a.rest());
    EXPECT_EQ(finished.status, 200);
    EXPECT_EQ(Json::parse(finished.body)["ok"], true);
}

TEST_F(WebServerTest, SlowAndSilentClientsAreCutOff) {
    ConnectionLimits limits = web_limits();
    // Both limits go down to a fifth of a second so that the waits are short, and the three
    // clients stop at different stages: before the first byte, within the head, and within the
    // body.
    limits.idle_timeout = 0.2;
    limits.io_timeout = 0.2;
    WebServer& server = serve(with_limits(limits));
    {
        Client silent(server.port());
        EXPECT_TRUE(silent.closed_without_reply());
    }
    {
        Client half_head(server.port());
        half_head.send("GET / HTTP/1.0\r\nHost: loc");
        EXPECT_TRUE(half_head.closed_without_reply());
    }
    {
        Client half_body(server.port());
        half_body.send(
            "POST /api HTTP/1.0\r\nContent-Type: application/json\r\nContent-Length: 30\r\n\r\n{\"a");
        // Here the connection stays open with 3 of 30 bytes sent, so the time-out closes it
        // without an answer. A client that ends its own sending gets a reply instead, as the short
        // body among the API checks shows.
        EXPECT_TRUE(half_body.closed_without_reply());
    }
}

TEST_F(WebServerTest, StopEndsEveryConnectionAndFreesThePort) {
    WebServer& server = serve();  // 30-second request time-out: only the stop ends these quickly
    const int port = server.port();
    Client silent(port), half(port);
    half.send("POST /api HTTP/1.0\r\nContent-Type: application/json\r\nContent-Length: 30\r\n\r\n");
    // Both clients are connected, yet the count is 1: a connection from the local machine is
    // counted only once its head is in, and the silent one never sends any. Waiting for this makes
    // sure the stop meets one request in the middle of its body and one that has not begun.
    ASSERT_TRUE(test::eventually([&] { return server.connections_of("127.0.0.1") == 1; }));
    server.stop();
    EXPECT_TRUE(silent.closed_without_reply());
    EXPECT_TRUE(half.closed_without_reply());
    EXPECT_TRUE(test::refused(port));
}

}  // namespace
}  // namespace bw
