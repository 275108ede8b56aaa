// The updater against a scripted web server on loopback: versions, the manifest of the game server's
// mirror, and downloads with progress, cancelling, digest and size checks.
#include "desktop/updater.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/i18n.h"
#include "net/loopback.h"

namespace bw::desktop {
namespace {

namespace fs = std::filesystem;
using test::http_reply;
using test::LoopbackServer;
using test::read_http_head;
using test::write_all;

// A version is one or more runs of digits with single dots between them. Leading zeros vanish in
// the number, so "007.1" gives 7 and 1. A letter, a space, a sign or an empty part makes the whole
// text no version at all, not a shortened one.
TEST(UpdaterVersions, ParseAndCompareAsNumbers) {
    // clang-format off
    const struct { const char* text; std::optional<std::vector<int64_t>> parsed; } parses[] = {
        {"0.2.10",   std::vector<int64_t>{0, 2, 10}},
        {"1",        std::vector<int64_t>{1}},
        {"007.1",    std::vector<int64_t>{7, 1}},
        {"dev",      std::nullopt},
        {"0.2.",     std::nullopt},
        {".1",       std::nullopt},
        {"v1.2",     std::nullopt},
        {"1..2",     std::nullopt},
        {"1.2 ",     std::nullopt},
        {"",         std::nullopt},
        {"1.-2",     std::nullopt},
    };
    // Parts compare as numbers from the left: 10 beats 9 in "0.2.10" against "0.2.9", where a
    // comparison of text would say the opposite. If one version continues the other, the longer is
    // newer. When either side is no version the answer is false, so a "dev" build is not offered a
    // release.
    const struct { const char* release; const char* running; bool newer; } compares[] = {
        {"0.2.10",  "0.2.9",  true},
        {"0.3",     "0.2.9",  true},
        {"0.2.7.1", "0.2.7",  true},
        {"0.2.7",   "0.2.7",  false},
        {"0.2.7",   "0.2.7.1", false},
        {"0.2.9",   "0.2.10", false},
        {"1.0",     "dev",    false},
        {"dev",     "0.1",    false},
    };
    // clang-format on
    for (const auto& c : parses)
        EXPECT_EQ(parse_version(c.text), c.parsed) << c.text;
    // Only the version is filled in; the comparison needs nothing else from the release.
    for (const auto& c : compares) {
        Release r;
        r.version = c.release;
        EXPECT_EQ(newer_than(r, c.running), c.newer) << c.release << " vs " << c.running;
    }
    EXPECT_FALSE(can_check_updates("dev"));
    EXPECT_FALSE(can_self_update("dev"));
    EXPECT_FALSE(can_self_update("1.0")) << "only on Windows";
}

// An address with its own scheme is left as it is. A path starting with a slash replaces the
// server's whole path, so "/gra/" disappears from the third result. A file: address also passes
// through unchanged; it is latest_release() that refuses it, as the manifest test below shows.
TEST(UpdaterAddresses, PathsResolveOnTheServersSchemeAndHost) {
    // clang-format off
    const struct { const char* server; const char* url; const char* resolved; } cases[] = {
        {"https://gra.example.pl",      "/pobierz/B-Linux-1.tar.gz", "https://gra.example.pl/pobierz/B-Linux-1.tar.gz"},
        {"https://gra.example.pl/",     "/pobierz/a.exe",            "https://gra.example.pl/pobierz/a.exe"},
        {"http://127.0.0.1:8080/gra/",  "/pobierz/a.exe",            "http://127.0.0.1:8080/pobierz/a.exe"},
        {"https://gra.example.pl",      "https://cdn.example.pl/a",  "https://cdn.example.pl/a"},
        {"https://gra.example.pl/",     "Brightwick-9.exe",          "https://gra.example.pl/Brightwick-9.exe"},
        {"https://gra.example.pl",      "file:///etc/passwd",        "file:///etc/passwd"},
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(resolve_url(c.server, c.url), c.resolved) << c.server << " " << c.url;
    // All the slashes at the end are cut before the page is added, so two of them do not end up in
    // the middle of the address.
    EXPECT_EQ(download_page("https://gra.example.pl//"), "https://gra.example.pl/#pobierz");
}

// A web server answering every request with `reply(target)`, counting the requests.
struct FakeMirror {
    // The handler keeps its own copy of `reply`, but the test's lambda may hold references, so
    // whatever that refers to must outlive the mirror.
    explicit FakeMirror(std::function<std::string(const std::string& target)> reply)
        : server([this, reply](int fd, int) {
              auto head = read_http_head(fd);
              // A connection that brings no readable request head gets no answer and is not
              // recorded.
              if (!head) return;
              {
                  // The request is recorded before the answer is written, so a client that has its
                  // answer can count on the entry being there. The lock ends with this block and
                  // is not held while a slow client reads.
                  std::lock_guard lock(mutex);
                  targets.push_back(head->target);
                  agents.push_back(head->header("user-agent"));
              }
              write_all(fd, reply(head->target));
          }) {}
    std::string address() const { return "http://127.0.0.1:" + std::to_string(server.port()); }
    std::mutex mutex;
    std::vector<std::string> targets, agents;
    // Declared last on purpose: members are built in this order, so the mutex and the lists exist
    // before the server can take a request, and they are destroyed after it.
    LoopbackServer server;
};

std::string manifest(const std::string& url, int64_t size = 3000, const std::string& digest = "") {
    Json linux_entry = {
        {"version", "9.9.9"}, {"name", "Brightwick-Linux-9.9.9.tar.gz"}, {"url", url}, {"size", size}};
    // Without a digest the key is left out altogether, which is different from an empty value.
    if (!digest.empty()) linux_entry["sha256"] = digest;
    return Json{{"version", "9.9.9"}, {"files", {{"linux", linux_entry}}}}.dump();
}

TEST(UpdaterManifest, TheServersManifestGivesTheReleaseOfThisSystem) {
    // The expected messages are Polish, so the language is fixed and does not depend on the system
    // or on an earlier test.
    set_default("pl");
    // Every other path gets 404, so a result proves that exactly this manifest was asked for.
    FakeMirror mirror([](const std::string& target) {
        if (target == "/pobierz/najnowsza.json")
            return http_reply(200, manifest("/pobierz/Brightwick-Linux-9.9.9.tar.gz"));
        return http_reply(404, "Not found");
    });
    // The address ends with a slash here, and the expected download address below has no doubled
    // one.
    Release r = latest_release(mirror.address() + "/", "linux");
    EXPECT_EQ(r.version, "9.9.9");
    EXPECT_EQ(r.name, "Brightwick-Linux-9.9.9.tar.gz");
    EXPECT_EQ(r.url, mirror.address() + "/pobierz/Brightwick-Linux-9.9.9.tar.gz");
    EXPECT_EQ(r.size, 3000);
    EXPECT_EQ(mirror.agents.at(0), "Brightwick/" BW_VERSION);
    // Written with try and catch because the text of the error matters too. ADD_FAILURE() is
    // reached only when nothing was thrown.
    try {
        latest_release(mirror.address(), "windows");
        ADD_FAILURE() << "no package for windows";
    } catch (const UpdateError& e) {
        EXPECT_STREQ(e.what(), "Na serwerze nie ma jeszcze paczki dla tego systemu.");
    }
}

// The replies go from a failed request through text that is not JSON and JSON of the wrong shape
// to entries that cannot be used. The name becomes a file name in the download folder, so one that
// contains a path is refused.
TEST(UpdaterManifest, BadServersAndManifestsFailWithTheUpdateError) {
    set_default("pl");
    // clang-format off
    const struct { const char* label; std::string reply; } cases[] = {
        {"server error",   http_reply(500, "boom")},
        {"not JSON",       http_reply(200, "<html>")},
        {"not an object",  http_reply(200, "[1]")},
        {"files a list",   http_reply(200, R"({"files": []})")},
        {"file: address",  http_reply(200, manifest("file:///etc/passwd"))},
        {"name with path", http_reply(200, R"({"files": {"linux": {"version": "1", "name": "../x", "url": "/pobierz/x"}}})")},
        {"no url",         http_reply(200, R"({"files": {"linux": {"version": "1", "name": "x"}}})")},
    };
    // clang-format on
    for (const auto& c : cases) {
        // Each case gets a server of its own; the lambda refers to `c`, which lives until the end
        // of this round.
        FakeMirror mirror([&](const std::string&) { return c.reply; });
        try {
            latest_release(mirror.address(), "linux");
            ADD_FAILURE() << c.label;
        } catch (const UpdateError& e) {
            // rfind() with position 0 can match only at the start, so the result 0 means "begins
            // with"; the detail after the prefix is left open.
            EXPECT_EQ(std::string(e.what()).rfind("Nie udało się sprawdzić aktualizacji: ", 0), 0u)
                << c.label << ": " << e.what();
        }
    }
    // A game server of the TCP protocol has no downloads: refused before any network access.
    FakeMirror untouched([](const std::string&) { return http_reply(200, "{}"); });
    // Neither address has a scheme. The first belongs to a server that really listens, so an HTTP
    // request sent to it would show up in `targets`.
    for (const std::string& address :
         {"127.0.0.1:" + std::to_string(untouched.server.port()), std::string("gra.example.pl")}) {
        try {
            latest_release(address, "linux");
            ADD_FAILURE() << address;
        } catch (const UpdateError& e) {
            EXPECT_STREQ(e.what(), "Aktualizacje działają tylko z serwerem gry pod adresem https://.");
        }
    }
    EXPECT_TRUE(untouched.targets.empty());
}

// Every test gets an empty folder of its own and a package of 200000 bytes, which is large enough
// to arrive in several chunks.
class UpdaterDownload : public ::testing::Test {
  protected:
    void SetUp() override {
        set_default("pl");
        std::string pattern = (fs::temp_directory_path() / "bw-updater-XXXXXX").string();
        // mkdtemp() writes the unique letters over the X characters in place, so it needs the
        // string's own buffer; the finished name is read from there afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        for (int i = 0; i < 200000; ++i)
            package_ += static_cast<char>('a' + i % 26);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A size of 0 means that the length is not known and no digest means nothing to compare;
    // neither stops a download.
    Release release(const FakeMirror& mirror, std::optional<std::string> digest, int64_t size) const {
        return Release{"9.9.9", "Brightwick-Linux-9.9.9.tar.gz", mirror.address() + "/pkg", size, digest};
    }
    std::string sha(const std::string& data) const {
        // A digest made by the system's own tool, not by the code under test.
        fs::path f = dir_ / "for-digest";
        // The unnamed stream is closed at the end of this statement, so the tool started next
        // reads the complete data.
        std::ofstream(f, std::ios::binary) << data;
        std::string cmd = "sha256sum '" + f.string() + "' > '" + (dir_ / "sum").string() + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        // sha256sum prints the digest, spaces and the file name; reading one word takes just the
        // digest.
        std::ifstream in(dir_ / "sum");
        std::string digest;
        in >> digest;
        fs::remove(f);
        return digest;
    }
    fs::path dir_;
    std::string package_;
};

TEST_F(UpdaterDownload, AWholePackageWithItsDigestArrivesWithProgressForEveryChunk) {
    FakeMirror mirror([&](const std::string&) { return http_reply(200, package_); });
    std::vector<std::pair<int64_t, int64_t>> calls;
    // The callback decides whether to go on: true continues, false cancels, as the next test uses
    // it.
    fs::path got = download(
        release(mirror, sha(package_), static_cast<int64_t>(package_.size())),
        [&](int64_t done, int64_t total) {
            calls.emplace_back(done, total);
            return true;
        },
        dir_);
    EXPECT_EQ(got, dir_ / "Brightwick-Linux-9.9.9.tar.gz");
    std::ifstream in(got, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), package_);
    ASSERT_GE(calls.size(), 2u);
    // The last call reports the end, here (200000, 200000), and the loop below demands that no
    // call repeats or lowers the count.
    EXPECT_EQ(calls.back(),
              std::make_pair(static_cast<int64_t>(package_.size()), static_cast<int64_t>(package_.size())));
    for (size_t i = 1; i < calls.size(); ++i)
        EXPECT_GT(calls[i].first, calls[i - 1].first);
    // With the digest in capitals too, and into a new temporary folder by default.
    std::string upper = sha(package_);
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // No callback and no folder are given, and a size of 0 skips the comparison of lengths.
    fs::path fresh = download(release(mirror, upper, 0));
    EXPECT_EQ(fresh.parent_path().filename().string().rfind("brightwick-update-", 0), 0u);
    // This folder lies outside dir_, so TearDown() would not remove it.
    fs::remove_all(fresh.parent_path());
}

TEST_F(UpdaterDownload, FailuresSayWhatHappenedAndLeaveNoBrokenFile) {
    // With its correct digest this body can be refused only for being too short, which shows that
    // the length is checked separately.
    const std::string small(500, 'x');
    struct Case {
        const char* label;
        std::string body;
        int status;
        std::optional<std::string> digest;
        int64_t size;
        bool cancel;
        std::string error;
        bool file_stays;
    };
    // In the third case 200000 bytes arrive where 300000 were promised. Only the cancelled case
    // expects the file to remain.
    const std::vector<Case> cases = {
        {"wrong digest", package_, 200, std::string(64, '0'), 0, false,
         "Pobrany plik jest uszkodzony (zła suma kontrolna). Spróbuj ponownie.", false},
        {"500 correct bytes", small, 200, sha(small), 0, false, "Pobrany plik jest pusty albo niepełny.",
         false},
        {"shorter than the manifest says", package_, 200, std::nullopt, 300000, false,
         "Pobrany plik jest pusty albo niepełny.", false},
        {"server error", "boom", 500, std::nullopt, 0, false, "Nie udało się pobrać aktualizacji: ", false},
        {"cancelled", package_, 200, std::nullopt, 0, true, "Pobieranie przerwane.", true},
    };
    for (const auto& c : cases) {
        FakeMirror mirror([&](const std::string&) { return http_reply(c.status, c.body); });
        const fs::path target = dir_ / "Brightwick-Linux-9.9.9.tar.gz";
        // The cancelled case leaves a file behind, and a leftover would spoil the check at the end
        // of the next round. Removing a file that is not there is no error.
        fs::remove(target);
        try {
            download(
                release(mirror, c.digest, c.size), [&](int64_t, int64_t) { return !c.cancel; }, dir_);
            ADD_FAILURE() << c.label;
        } catch (const UpdateError& e) {
            // Compared from the start only, because the server error goes on with a detail of its
            // own.
            EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << c.label << ": " << e.what();
        }
        EXPECT_EQ(fs::exists(target), c.file_stays) << c.label;
    }
}

}  // namespace
}  // namespace bw::desktop
