// The download mirror: package names and versions, the manifest built from a folder, and refreshes
// over real HTTP from a loopback stand-in for the releases service whose asset addresses redirect to
// a second server under another host name (as the real signed download addresses do).
#include "server/services/mirror.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "net/loopback.h"
#include "server/accounts/crypto.h"
#include "server/socket_client.h"
#include "world/football_fake.h"

namespace bw {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;

// Searched for literally in headers, log lines and error texts, so it has to be a text that turns
// up nowhere else.
const std::string TOKEN = "ghp_tajnyTokenTylkoDoOdczytu42";
const std::string REPO = "owner/game";
const std::string RELEASE_PATH = "/repos/owner/game/releases/tags/najnowsza";
// Ends with the slash, so the number of an asset is whatever follows this prefix.
const std::string ASSET_PATH = "/repos/owner/game/releases/assets/";

// Creates missing folders on the way, which the tests need because the fixture does not create the
// download folder. An existing file is replaced, and the temporary stream is closed before the
// function returns, so a reader sees all bytes.
void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A file that cannot be opened reads as an empty string, so a comparison with expected bytes fails
// without an exception.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Bytes that differ from position to position, so a shifted or cut copy never passes.
std::string content(size_t size, char seed = 'a') {
    // 131 and the prime 251 share no factor, so any 251 neighbouring bytes are all different and
    // the pattern then repeats. The seed moves the start: 'l' (108) begins with 756 % 251 = 3 and
    // 'w' (119) with 833 % 251 = 80, so two packages of one size still differ.
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<char>((i * 131 + static_cast<size_t>(seed) * 7) % 251);
    return out;
}

// Names of files and folders directly inside, without descending. A missing folder throws, which a
// test sees as a failure and not as an empty set.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder))
        out.insert(entry.path().filename().string());
    return out;
}

// ---- names and versions ----

TEST(MirrorNames, PlatformOfReadsOnlyWholePackageNames) {
    // clang-format off
    const struct { const char* name; const char* platform; std::vector<int> parts; } cases[] = {
        {"Brightwick-Setup-0.2.10.exe",        "windows", {0, 2, 10}},
        {"Brightwick-Linux-1.0.tar.gz",         "linux",   {1, 0}},
        {"Brightwick-macOS-2.3.4.5.dmg",        "macos",   {2, 3, 4, 5}},
        {"Brightwick-Setup-0.02.9.exe",         "windows", {0, 2, 9}},
        {"Brightwick-Setup-7.exe",              nullptr,   {}},  // a single number is no version
        {"Brightwick-Linux-12.tar.gz",          nullptr,   {}},
        {"Brightwick-Setup-.2.exe",             nullptr,   {}},
        {"Brightwick-Setup-1..2.exe",           nullptr,   {}},
        {"Brightwick-Setup-1.2..exe",           nullptr,   {}},
        {"Brightwick-Setup-1.2a.exe",           nullptr,   {}},
        {"Brightwick-Setup-1.-2.exe",           nullptr,   {}},
        {"Brightwick-Setup-1.2 .exe",           nullptr,   {}},
        {"Brightwick-Setup-1.99999999999.exe",  nullptr,   {}},  // more than an int holds
        {"Brightwick-Setup-1.2.exe.tmp",        nullptr,   {}},
        {"Brightwick-Setup-1.2.EXE",            nullptr,   {}},
        {"brightwick-setup-1.2.exe",            nullptr,   {}},
        {"Brightwick-Linux-1.2.tgz",            nullptr,   {}},
        {"Brightwick-Linux-1.2.exe",            nullptr,   {}},  // another platform's ending
        {"Brightwick-macOS-1.2.tar.gz",         nullptr,   {}},
        {"XBrightwick-Setup-1.2.exe",           nullptr,   {}},
        {"../Brightwick-Setup-1.2.exe",         nullptr,   {}},
        {"x/Brightwick-Setup-1.2.exe",          nullptr,   {}},
        {"Brightwick-Setup-1.2/../../x.exe",    nullptr,   {}},
        {"Brightwick-Setup-1.2.exe/",           nullptr,   {}},
        {"najnowsza.json",                      nullptr,   {}},
        {"",                                    nullptr,   {}},
    };
    // clang-format on
    for (const auto& c : cases) {
        // A name counts only if all of it fits: the exact prefix, at least two parts made of
        // digits alone, and the ending that belongs to that platform. Letter case matters, and
        // anything before or after, a path included, makes it no package.
        auto got = platform_of(c.name);
        if (!c.platform) {
            EXPECT_FALSE(got) << c.name;
            continue;
        }
        // Ends the test before the empty optional would be dereferenced.
        ASSERT_TRUE(got) << c.name;
        EXPECT_EQ(got->platform, c.platform) << c.name;
        // The parts are numbers, so 0.02.9 becomes 0, 2, 9.
        EXPECT_EQ(got->version.parts, c.parts) << c.name;
    }
    // The text keeps the version as the file name spells it, leading zero included, next to the
    // parsed numbers.
    EXPECT_EQ(platform_of("Brightwick-Setup-0.02.9.exe")->version.text, "0.02.9");
    using namespace std::string_view_literals;
    // The literal suffix keeps the embedded zero byte in the view. Code that went through a C
    // string would stop there and see a valid installer name.
    EXPECT_FALSE(platform_of("Brightwick-Setup-1.2.exe\0.txt"sv));
}

TEST(MirrorNames, VersionsCompareAsNumbersPartByPart) {
    // clang-format off
    const struct { std::vector<int> a, b; int sign; } cases[] = {
        {{0, 2, 10}, {0, 2, 9},   1},
        {{1, 10},    {1, 9},      1},
        {{2, 0},     {1, 99, 99}, 1},
        {{1, 2},     {1, 2, 0},  -1},
        {{0, 2, 9},  {0, 2, 9},   0},
    };
    // clang-format on
    for (const auto& c : cases) {
        // Only the sign is fixed by the test, so the result is reduced to -1, 0 or 1 first. As
        // numbers 1.10 is above 1.9, although it sorts before it as text, and 1.2 is below 1.2.0
        // because the shorter list loses when all shared parts are equal.
        int got = compare_versions(c.a, c.b);
        EXPECT_EQ((got > 0) - (got < 0), c.sign) << ::testing::PrintToString(c.a);
        // The swapped call must give the opposite sign; an order that broke this could pick a
        // different newest package depending on which file is seen first.
        int back = compare_versions(c.b, c.a);
        EXPECT_EQ((back > 0) - (back < 0), -c.sign) << ::testing::PrintToString(c.a);
    }
}

// ---- the manifest of a folder ----

class MirrorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so it needs a buffer of its own
        // that may be changed.
        std::string pattern = (fs::temp_directory_path() / "bw-mirror-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        // One level below the temporary folder and not created here. Tests can thus watch the
        // parent for files written outside, and begin without a download folder.
        folder_ = dir_ / "downloads";
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A mirror with an empty token, which serves what is in the folder and fetches nothing. Each
    // call makes a new object and so reads the folder afresh.
    Mirror manual() { return Mirror(folder_, "", MirrorOptions{REPO}); }

    fs::path dir_;
    fs::path folder_;
};

// The record the manifest should hold for one package. Without a digest it is computed from the
// bytes, so a test only names one when the manifest should show something else.
Json file_record(const std::string& name, const std::string& version, const std::string& bytes,
                 const std::string& digest = "") {
    return {{"name", name},
            {"version", version},
            {"size", bytes.size()},
            {"sha256", digest.empty() ? sha256_hex(bytes) : digest},
            {"url", "/pobierz/" + name}};
}

TEST_F(MirrorTest, ManifestListsTheNewestPackageOfEachPlatform) {
    const std::string win = content(3000, 'w'), linux = content(1200, 'l');
    // Sorted as text, 0.2.9 would come after 0.2.10 and win; the expected manifest lists 0.2.10.
    write_file(folder_ / "Brightwick-Setup-0.2.9.exe", content(10));
    write_file(folder_ / "Brightwick-Setup-0.2.10.exe", win);
    write_file(folder_ / "Brightwick-Setup-0.3.exe.tmp", "half");
    write_file(folder_ / "Brightwick-Setup-9.exe", "a single number");
    write_file(folder_ / "Brightwick-Linux-0.2.8.tar.gz", linux);
    write_file(folder_ / "notes.txt", "not a package");
    // Its name fits the pattern and its version is the highest of all, so listing by name alone
    // would offer a folder for download.
    fs::create_directories(folder_ / "Brightwick-macOS-9.9.dmg");  // a folder, not a file

    // Platforms may stand at different versions. The one at the top is the newest among the listed
    // packages, 0.2.10, while Linux stays at 0.2.8 in its own record.
    Json want = {{"version", "0.2.10"},
                 {"files",
                  {{"windows", file_record("Brightwick-Setup-0.2.10.exe", "0.2.10", win)},
                   {"linux", file_record("Brightwick-Linux-0.2.8.tar.gz", "0.2.8", linux)}}}};
    EXPECT_EQ(manual().manifest(), want);

    // A folder that does not exist is an empty mirror, not an error: the version is null and the
    // file list an empty object.
    EXPECT_EQ(Mirror(dir_ / "missing", "", MirrorOptions{REPO}).manifest(),
              (Json{{"version", nullptr}, {"files", Json::object()}}));
}

TEST_F(MirrorTest, ManifestTakesDigestsFromTheCacheUnlessItIsDamaged) {
    const std::string win = content(500, 'w');
    const std::string name = "Brightwick-Setup-1.0.0.exe";
    write_file(folder_ / name, win);
    // Has the form of a digest but is not the digest of these bytes, so the result tells whether
    // it came from the cache or was computed.
    const std::string cached(64, 'c');
    const std::string computed = sha256_hex(win);
    // clang-format off
    const struct { const char* label; std::string cache; std::string want; } cases[] = {
        {"cached by name",        R"({"files": {"windows": {"name": ")" + name + R"(", "sha256": ")" + cached + R"("}}})", cached},
        {"cached for another name", R"({"files": {"windows": {"name": "Brightwick-Setup-0.9.exe", "sha256": ")" + cached + R"("}}})", computed},
        {"not JSON",              "{\"files\": {\"windows\": {\"na",                              computed},
        {"a list",                "[1, 2]",                                                       computed},
        {"files a list",          R"({"files": []})",                                             computed},
        {"record without digest", R"({"files": {"windows": {"name": ")" + name + R"("}}})",       computed},
        {"digest not hex",        R"({"files": {"windows": {"name": ")" + name + R"(", "sha256": "zz"}}})", computed},
        {"empty file",            "",                                                             computed},
    };
    // clang-format on
    for (const auto& c : cases) {
        // The cache has to be in place before the new mirror reads the folder, hence a new mirror
        // for each row.
        write_file(folder_ / Mirror::MANIFEST, c.cache);
        // A cached digest is used only if its record names the very file being listed. It is then
        // taken without hashing the file, as the first row shows. Each damaged or incomplete cache
        // leads to hashing, not to a failure.
        EXPECT_EQ(manual().manifest()["files"]["windows"]["sha256"], c.want) << c.label;
    }
}

TEST_F(MirrorTest, WithoutATokenTheFolderIsReadOnceAndNothingRuns) {
    write_file(folder_ / "Brightwick-Linux-1.0.tar.gz", "one");
    Mirror mirror = manual();
    // Must come before the second file is written: it shows the state that the later checks expect
    // to stay.
    EXPECT_EQ(mirror.manifest()["version"], "1.0");

    write_file(folder_ / "Brightwick-Linux-1.1.tar.gz", "two");
    LogCapture logs;
    // With so short an interval a running thread would soon refresh the folder, which the checks
    // below would notice.
    mirror.start(0.01);
    EXPECT_EQ(logs.with("Brak BW_GITHUB_TOKEN: pliki do pobrania (/pobierz) trzeba wrzucać ręcznie do " +
                        folder_.string() + ".")
                  .size(),
              1u);
    // Without a token a sync does nothing and reports that nothing changed, instead of throwing.
    EXPECT_FALSE(mirror.sync());
    EXPECT_EQ(mirror.manifest()["version"], "1.0") << "files added later wait for a restart";
    // Lookups use the same reading of the folder as the manifest, so a file that is not listed is
    // not handed out either.
    EXPECT_FALSE(mirror.path_for("Brightwick-Linux-1.1.tar.gz"));
    // Has to return although start() launched no thread.
    mirror.stop();

    EXPECT_EQ(manual().manifest()["version"], "1.1");
}

TEST_F(MirrorTest, PathForNamesOnlyTheManifestsFiles) {
    // Exists on disk but is not the newest, so its name must be refused like one that does not
    // exist.
    write_file(folder_ / "Brightwick-Setup-0.2.9.exe", "old");
    write_file(folder_ / "Brightwick-Setup-0.2.10.exe", "new");
    write_file(folder_ / "notes.txt", "text");
    // A real file at the place "../" leads to. The refusal below therefore cannot be explained by
    // a missing file.
    write_file(dir_ / "Brightwick-Setup-0.2.10.exe", "outside");
    Mirror mirror = manual();
    EXPECT_EQ(mirror.path_for("Brightwick-Setup-0.2.10.exe"), folder_ / "Brightwick-Setup-0.2.10.exe");
    // The lookup compares with the listed names and does not build a path from the argument, so
    // ".", ".." and names with a folder in front find nothing. The last name is a proper package
    // name for which there is no file.
    for (const char* name : {"Brightwick-Setup-0.2.9.exe", "notes.txt", "najnowsza.json", "", ".", "..",
                             "../Brightwick-Setup-0.2.10.exe", "downloads/Brightwick-Setup-0.2.10.exe",
                             "Brightwick-Linux-0.2.10.tar.gz"})
        EXPECT_FALSE(mirror.path_for(name)) << name;
}

// ---- refreshing from the releases service ----

using Hit = test::HttpHead;

// The extra text consists of complete header lines, each with its own line ending, as the redirect
// below passes it.
std::string http(int status, const std::string& body, const std::string& extra = "") {
    return test::http_reply(status, body, extra);
}

// The releases service on 127.0.0.1 and the host of the signed download addresses on "localhost".
class FakeGitHub {
  public:
    FakeGitHub()
        : api_([this](int fd, int) { serve_api(fd); }), files_([this](int fd, int) { serve_file(fd); }) {}

    // Spelled as a number, while the redirects say "localhost". Both reach this machine, but to
    // the client they are two hosts, which is what the token checks depend on.
    std::string api_base() const { return "http://127.0.0.1:" + std::to_string(api_.port()); }

    // Lists an asset whose bytes the download host serves; `digest` "" leaves the field out.
    void add(const std::string& name, const std::string& bytes, std::optional<std::string> digest = {},
             std::optional<int64_t> size = {}) {
        // The server threads read the same members, so each change from the test takes the lock.
        std::lock_guard lock(mutex_);
        // Numbers start at 1 and follow the order of adding, and the same number ends the asset's
        // address. The third asset has number 3 and sits at index 2. The listed size may differ
        // from the real one, to play a release that is wrong about it.
        Json asset = {{"id", assets_.size() + 1},
                      {"name", name},
                      {"label", ""},
                      {"content_type", "application/octet-stream"},
                      {"size", size.value_or(static_cast<int64_t>(bytes.size()))},
                      {"url", api_base() + ASSET_PATH + std::to_string(assets_.size() + 1)},
                      {"browser_download_url", "https://example.invalid/" + name}};
        // Without an argument the true digest is listed. Any other text is listed as it stands, so
        // a test can announce a wrong one.
        std::string d = digest.value_or("sha256:" + sha256_hex(bytes));
        if (!d.empty()) asset["digest"] = d;
        assets_.push_back(asset);
        bytes_[name] = bytes;
    }
    // The whole reply to the release request, in place of the listed assets.
    void answer_release(std::string reply) {
        std::lock_guard lock(mutex_);
        release_reply_ = std::move(reply);
    }
    // The whole reply of the download host.
    void answer_files(std::string reply) {
        std::lock_guard lock(mutex_);
        file_reply_ = std::move(reply);
    }
    // Where the asset addresses redirect to, in place of the download host.
    void redirect_to(std::string location) {
        std::lock_guard lock(mutex_);
        location_ = std::move(location);
    }
    // The download host takes the request and then sends nothing.
    void stall_files() {
        std::lock_guard lock(mutex_);
        stall_ = true;
    }

    // Returns a copy made under the lock, because a server thread may append while the test looks
    // through the list.
    std::vector<Hit> api_hits() {
        std::lock_guard lock(mutex_);
        return api_hits_;
    }
    std::vector<Hit> file_hits() {
        std::lock_guard lock(mutex_);
        return file_hits_;
    }

  private:
    void serve_api(int fd) {
        auto hit = test::read_http_head(fd);
        // No complete request head came before the client left, so there is nothing to record or
        // answer.
        if (!hit) return;
        std::string reply;
        {
            // Held only while the reply is put together. The write happens after the block, so a
            // slow client does not keep the test or the other server waiting for the lock.
            std::lock_guard lock(mutex_);
            // Recorded before the reply is chosen, so failed and unknown requests are counted too.
            api_hits_.push_back(*hit);
            if (hit->target == RELEASE_PATH) {
                reply = release_reply_ ? *release_reply_
                                       : http(200, dump_compact(Json{{"tag_name", "najnowsza"},
                                                                     {"name", "Najnowsza"},
                                                                     {"assets", assets_}}));
            } else if (hit->target.starts_with(ASSET_PATH)) {
                // Turns the number at the end of the address back into an index: 3 becomes 2. The
                // lookup after it is range-checked, so an unknown number throws and does not
                // create an entry.
                size_t index = std::stoul(hit->target.substr(ASSET_PATH.size())) - 1;
                std::string name = assets_.at(index)["name"];
                std::string location = location_ ? *location_
                                                 : "http://localhost:" + std::to_string(files_.port()) +
                                                       "/signed/" + name + "?sig=abc";
                // The bytes are never served here. The client has to follow the redirect to the
                // other host, which is where it must leave the token behind.
                reply = http(302, "", "Location: " + location + "\r\n");
            } else {
                reply = http(404, R"({"message": "Not Found"})");
            }
        }
        test::write_all(fd, reply);
    }

    void serve_file(int fd) {
        auto hit = test::read_http_head(fd);
        if (!hit) return;
        std::string reply;
        {
            std::lock_guard lock(mutex_);
            file_hits_.push_back(*hit);
            if (stall_) {
                // An empty reply is the sign for stalling, acted on once the lock is released. It
                // comes first, so it wins over a reply set with answer_files.
                reply.clear();
            } else if (file_reply_) {
                reply = *file_reply_;
            } else {
                // Cuts the name out between the 8 characters of "/signed/" and the question mark.
                // In "/signed/a.exe?sig=abc" the mark is at 13, so 5 characters are taken:
                // "a.exe".
                std::string name = hit->target.substr(8, hit->target.find('?') - 8);
                // Asks for the count first, because operator[] would add an empty entry for an
                // unknown name.
                reply = bytes_.count(name) ? http(200, bytes_[name]) : http(404, "no such file");
            }
        }
        if (reply.empty()) {
            // Keeps the connection open and silent until the client gives up. The lock is free by
            // now, so file_hits() still works while a download hangs.
            test::wait_for_close(fd);
            return;
        }
        test::write_all(fd, reply);
    }

    // Guards the assets, the prepared replies, the stall flag and the lists of hits below.
    std::mutex mutex_;
    Json assets_ = Json::array();
    std::map<std::string, std::string> bytes_;
    // While one of these is empty, the server gives its normal answer for that step.
    std::optional<std::string> release_reply_, file_reply_, location_;
    bool stall_ = false;
    std::vector<Hit> api_hits_, file_hits_;
    // The servers come last on purpose: members are built in this order and destroyed in reverse,
    // so the handlers find the mutex and the data alive for as long as a server runs.
    test::LoopbackServer api_;
    test::LoopbackServer files_;
};

class MirrorSyncTest : public MirrorTest {
  protected:
    // The token is wrapped in blanks and a line break, as a value from a file may be. The header
    // checks expect the bare token, so the mirror has to trim it. The time limit is in seconds.
    Mirror online(double timeout = 10) {
        return Mirror(folder_, "  " + TOKEN + "\n", MirrorOptions{REPO, github_.api_base(), timeout});
    }
    FakeGitHub github_;
};

TEST_F(MirrorSyncTest, SyncFetchesTheFirstPackageOfEachPlatformAndKeepsTheTokenAtHome) {
    const std::string linux = content(2'500'000, 'l');  // several write pieces
    const std::string win = content(4000, 'w');
    // Neither this nor the next name is a whole package name, so both are passed over although
    // they come first in the list.
    github_.add("README.txt", "read me");
    github_.add("../Brightwick-Linux-9.9.tar.gz", "hostile");
    github_.add("Brightwick-Linux-1.2.3.tar.gz", linux);
    github_.add("Brightwick-Linux-1.2.4.tar.gz", content(10));  // listed second: not taken
    github_.add("Brightwick-Setup-1.2.3.exe", win, "");         // no digest in the release
    // This file and the next two have to go: a version that was replaced, a platform missing from
    // the release and a leftover partial download. The note is no package, so the cleaning must
    // leave it alone.
    write_file(folder_ / "Brightwick-Setup-1.2.2.exe", "old installer");
    write_file(folder_ / "Brightwick-macOS-1.0.dmg", "a platform the release no longer has");
    write_file(folder_ / "Brightwick-Linux-1.2.3.tar.gz.tmp", "left over from a crash");
    write_file(folder_ / "notes.txt", "the operator's");

    Mirror mirror = online();
    // Makes the mirror build its manifest before the sync, so the later comparison proves that it
    // was built again.
    EXPECT_EQ(mirror.manifest()["files"]["windows"]["name"], "Brightwick-Setup-1.2.2.exe");
    LogCapture logs;
    EXPECT_TRUE(mirror.sync());

    EXPECT_EQ(names_in(folder_),
              (std::set<std::string>{"Brightwick-Linux-1.2.3.tar.gz", "Brightwick-Setup-1.2.3.exe",
                                     "notes.txt", "najnowsza.json"}));
    EXPECT_EQ(read_file(folder_ / "Brightwick-Linux-1.2.3.tar.gz"), linux);
    EXPECT_EQ(read_file(folder_ / "Brightwick-Setup-1.2.3.exe"), win);
    // The cache keeps just name and digest for each platform. The Windows digest is there although
    // the release gave none, so it was computed from the downloaded bytes.
    EXPECT_EQ(Json::parse(read_file(folder_ / "najnowsza.json")),
              (Json{{"files",
                     {{"linux", {{"name", "Brightwick-Linux-1.2.3.tar.gz"}, {"sha256", sha256_hex(linux)}}},
                      {"windows", {{"name", "Brightwick-Setup-1.2.3.exe"}, {"sha256", sha256_hex(win)}}}}}}));
    EXPECT_EQ(mirror.manifest(),
              (Json{{"version", "1.2.3"},
                    {"files",
                     {{"windows", file_record("Brightwick-Setup-1.2.3.exe", "1.2.3", win)},
                      {"linux", file_record("Brightwick-Linux-1.2.3.tar.gz", "1.2.3", linux)}}}}))
        << "the manifest is built again after a sync";
    // Sizes are logged in whole megabytes, rounded down: 2,500,000 bytes give 2 and 4,000 bytes
    // give 0.
    EXPECT_EQ(logs.with("Pobrano do /pobierz: Brightwick-Linux-1.2.3.tar.gz (2 MB)").size(), 1u);
    EXPECT_EQ(logs.with("Pobrano do /pobierz: Brightwick-Setup-1.2.3.exe (0 MB)").size(), 1u);

    // What each host saw.
    std::vector<Hit> api = github_.api_hits();
    // One request for the release and one for each of the two packages taken. The second Linux
    // entry and the names that do not fit were not asked for.
    ASSERT_EQ(api.size(), 3u);
    EXPECT_EQ(api[0].target, RELEASE_PATH);
    EXPECT_EQ(api[0].header("accept"), "application/vnd.github+json");
    EXPECT_EQ(api[0].header("user-agent"), std::string("Brightwick/") + BW_VERSION);
    EXPECT_EQ(api[0].header("authorization"), "Bearer " + TOKEN);
    EXPECT_EQ(api[0].header("x-github-api-version"), "2022-11-28");
    // Starts at 1 because the first request is the release itself, which asks for another content
    // type.
    for (size_t i = 1; i < api.size(); ++i) {
        EXPECT_TRUE(api[i].target.starts_with(ASSET_PATH)) << api[i].target;
        EXPECT_EQ(api[i].header("accept"), "application/octet-stream");
        EXPECT_EQ(api[i].header("authorization"), "Bearer " + TOKEN);
        EXPECT_EQ(api[i].header("x-github-api-version"), "2022-11-28");
    }
    std::vector<Hit> files = github_.file_hits();
    ASSERT_EQ(files.size(), 2u);
    std::set<std::string> fetched;
    for (const Hit& hit : files) {
        fetched.insert(hit.target);
        // The header must be absent altogether, not just empty. The loop below also looks for the
        // token in all other headers of the request.
        EXPECT_EQ(hit.headers.count("authorization"), 0u) << "another host must never see the token";
        EXPECT_EQ(hit.header("accept"), "application/octet-stream");
        // Shows that the request really went to the other host name, without which the missing
        // token would prove nothing.
        EXPECT_TRUE(hit.header("host").starts_with("localhost:")) << hit.header("host");
        for (const auto& [name, value] : hit.headers)
            EXPECT_EQ(value.find(TOKEN), std::string::npos) << name;
    }
    EXPECT_EQ(fetched, (std::set<std::string>{"/signed/Brightwick-Linux-1.2.3.tar.gz?sig=abc",
                                              "/signed/Brightwick-Setup-1.2.3.exe?sig=abc"}));
    for (const std::string& line : logs.all())
        EXPECT_EQ(line.find(TOKEN), std::string::npos) << line;

    // Nothing changed since: the release is read, no package is fetched.
    EXPECT_FALSE(mirror.sync());
    // Both files are up to date. The Windows package has no digest in the release, so its size
    // alone decides.
    EXPECT_EQ(github_.file_hits().size(), 2u);
    // The three earlier requests plus one more for the release.
    EXPECT_EQ(github_.api_hits().size(), 4u);
    // A leftover alone is a change too.
    write_file(folder_ / "Brightwick-Setup-1.2.3.exe.tmp", "half");
    // Removing the partial file counts as a change although no package was fetched.
    EXPECT_TRUE(mirror.sync());
    EXPECT_FALSE(fs::exists(folder_ / "Brightwick-Setup-1.2.3.exe.tmp"));
    EXPECT_EQ(github_.file_hits().size(), 2u);
}

TEST_F(MirrorSyncTest, LocalFilesAreFetchedAgainOnlyWhenSizeOrDigestDiffer) {
    const std::string bytes = content(700, 'p');
    std::string same_size = bytes;
    // Flips one bit, so the size stays equal and only a digest can tell the two files apart.
    same_size[100] ^= 1;
    // clang-format off
    const struct { const char* label; bool digest; std::string local; bool fetched; } cases[] = {
        {"same file",                        true,  bytes,             false},
        {"same size, other bytes",           true,  same_size,         true},
        {"other size",                       true,  bytes + "x",       true},
        {"no digest, same size",             false, same_size,         false},
        {"no digest, other size",            false, bytes.substr(1),   true},
    };
    // clang-format on
    for (const auto& c : cases) {
        // A new server for each row, so the hit count starts at zero.
        FakeGitHub github;
        github.add("Brightwick-macOS-3.1.dmg", bytes,
                   c.digest ? std::nullopt : std::optional<std::string>(""));
        // Also removes the digest cache that an earlier row may have written, which would
        // otherwise name the same file.
        fs::remove_all(folder_);
        write_file(folder_ / "Brightwick-macOS-3.1.dmg", c.local);
        Mirror mirror(folder_, TOKEN, MirrorOptions{REPO, github.api_base(), 10});
        bool changed = mirror.sync();
        // The result says whether the sync altered the folder; here this is the same as whether
        // the package was fetched.
        EXPECT_EQ(changed, c.fetched) << c.label;
        EXPECT_EQ(github.file_hits().size(), c.fetched ? 1u : 0u) << c.label;
        // In the row without a digest the differing local bytes stay, because equal size is all
        // that can be compared there.
        EXPECT_EQ(read_file(folder_ / "Brightwick-macOS-3.1.dmg"), c.fetched ? bytes : c.local) << c.label;
        // The digest describes the file on disk, not what the release announced.
        EXPECT_EQ(mirror.manifest()["files"]["macos"]["sha256"], sha256_hex(c.fetched ? bytes : c.local))
            << c.label;
    }
}

TEST_F(MirrorSyncTest, FailedSyncLeavesThePackagesInPlace) {
    const std::string fresh = content(3000, 'n');
    const std::string other_digest = "sha256:" + sha256_hex("something else");
    // clang-format off
    const struct { const char* label; std::function<void(FakeGitHub&)> arrange; const char* error; } cases[] = {
        {"wrong digest",        [&](FakeGitHub& g) { g.add("Brightwick-Linux-1.2.3.tar.gz", fresh, other_digest); },
                                "zła suma SHA-256 pliku Brightwick-Linux-1.2.3.tar.gz"},
        {"fewer bytes than listed", [&](FakeGitHub& g) { g.add("Brightwick-Linux-1.2.3.tar.gz", fresh, "", fresh.size() + 10); },
                                "zły rozmiar pliku Brightwick-Linux-1.2.3.tar.gz"},
        {"more bytes than listed", [&](FakeGitHub& g) { g.add("Brightwick-Linux-1.2.3.tar.gz", fresh, "", fresh.size() - 10); },
                                "zły rozmiar pliku Brightwick-Linux-1.2.3.tar.gz"},
        {"more bytes, no length", [&](FakeGitHub& g) {
                                    // The list says 100 bytes, 3000 arrive, and the reply has no
                                    // length header. Only counting the bytes as they come in can
                                    // show the excess.
                                    g.add("Brightwick-Linux-1.2.3.tar.gz", fresh, "", 100);
                                    g.answer_files("HTTP/1.0 200 OK\r\n\r\n" + fresh); },
                                "zły rozmiar pliku Brightwick-Linux-1.2.3.tar.gz"},
        {"download fails",      [&](FakeGitHub& g) {
                                    g.add("Brightwick-Linux-1.2.3.tar.gz", fresh);
                                    g.answer_files(http(500, "broken")); },
                                "HTTP 500"},
        {"redirect elsewhere than the web", [&](FakeGitHub& g) {
                                    g.add("Brightwick-Linux-1.2.3.tar.gz", fresh);
                                    // The address uses a scheme other than the web's, so following
                                    // it has to fail. The expected text is left empty because the
                                    // wording is not fixed.
                                    g.redirect_to("file:///etc/passwd"); },
                                ""},
        {"release fails",       [&](FakeGitHub& g) { g.answer_release(http(500, "Server Error")); },
                                "HTTP 500 Server Error"},
        {"release not found",   [&](FakeGitHub& g) { g.answer_release(http(404, R"({"message":"Not Found"})")); },
                                "HTTP 404"},
        {"release not JSON",    [&](FakeGitHub& g) { g.answer_release(http(200, "{\"assets\": [")); },
                                "JSON"},
        {"release a list",      [&](FakeGitHub& g) { g.answer_release(http(200, "[]")); },
                                "rekordem"},
        {"no asset list",       [&](FakeGitHub& g) { g.answer_release(http(200, R"({"assets": {}})")); },
                                "assets"},
        {"asset without size",  [&](FakeGitHub& g) { g.answer_release(http(200,
                                    R"({"assets": [{"name": "Brightwick-Linux-1.2.3.tar.gz", "url": "http://127.0.0.1:1/x"}]})")); },
                                "rozmiaru"},
        {"download stalls",     [&](FakeGitHub& g) { g.add("Brightwick-Linux-1.2.3.tar.gz", fresh); g.stall_files(); },
                                ""},
    };
    // clang-format on
    for (const auto& c : cases) {
        fs::remove_all(folder_);
        write_file(folder_ / "Brightwick-Linux-1.2.2.tar.gz", "installed before");
        // Has the name of the package to be fetched. It must survive a failed download, so new
        // bytes may not be written over it before size and digest have been checked.
        write_file(folder_ / "Brightwick-Linux-1.2.3.tar.gz", "an earlier, broken copy");
        write_file(folder_ / "Brightwick-Setup-1.0.exe", "windows");
        FakeGitHub github;
        c.arrange(github);
        // One second is enough for the stalling row to run into its limit without slowing the test
        // much.
        Mirror mirror(folder_, TOKEN, MirrorOptions{REPO, github.api_base(), 1});
        // Taken before the attempt, so the comparison at the end shows that a failed sync does not
        // alter the manifest.
        const Json before = mirror.manifest();
        try {
            mirror.sync();
            // Reached only if the sync returned normally, which none of these rows may do.
            ADD_FAILURE() << c.label << ": no failure";
        } catch (const std::exception& e) {
            // An empty expected text is found in any message, so those rows only require that
            // something was thrown.
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << c.label << ": " << e.what();
            // The message may be logged, so it must not carry the token whatever went wrong.
            EXPECT_EQ(std::string(e.what()).find(TOKEN), std::string::npos) << c.label;
        }
        // The exact set also proves that no partial file and no digest cache were left, and that
        // the older package was not cleaned away.
        EXPECT_EQ(names_in(folder_),
                  (std::set<std::string>{"Brightwick-Linux-1.2.2.tar.gz", "Brightwick-Linux-1.2.3.tar.gz",
                                         "Brightwick-Setup-1.0.exe"}))
            << c.label;
        EXPECT_EQ(read_file(folder_ / "Brightwick-Linux-1.2.3.tar.gz"), "an earlier, broken copy") << c.label;
        EXPECT_EQ(mirror.manifest(), before) << c.label;
    }
}

TEST_F(MirrorSyncTest, PackagesFetchedBeforeAFailureStayAndTheirDigestsAreKnown) {
    const std::string win = content(900, 'w');
    github_.add("Brightwick-Setup-2.0.exe", win);
    // The announced digest does not belong to these bytes, so this second download fails after the
    // first has already been put in place.
    github_.add("Brightwick-Linux-2.0.tar.gz", content(900, 'l'), "sha256:" + std::string(64, '0'));
    write_file(folder_ / "Brightwick-Setup-2.0.exe", "same name, other bytes");
    write_file(folder_ / "Brightwick-Linux-1.0.tar.gz", "older linux");
    // The cache holds a digest for exactly the name that is about to be replaced. Since cached
    // digests are looked up by name, it would be reported for the new bytes unless the sync brings
    // it up to date.
    write_file(folder_ / "najnowsza.json",
               R"({"files": {"windows": {"name": "Brightwick-Setup-2.0.exe", "sha256": ")" +
                   std::string(64, 'e') + R"("}}})");
    Mirror mirror = online();
    EXPECT_THROW(mirror.sync(), MirrorError);
    // The first package stays, as it passed its own checks before the other one failed.
    EXPECT_EQ(read_file(folder_ / "Brightwick-Setup-2.0.exe"), win);
    // Old packages are removed only when the whole sync succeeds, so Linux still has something to
    // offer.
    EXPECT_TRUE(fs::exists(folder_ / "Brightwick-Linux-1.0.tar.gz"));
    EXPECT_EQ(mirror.manifest()["files"]["windows"]["sha256"], sha256_hex(win))
        << "not the digest the cache had for the replaced file";
    EXPECT_EQ(mirror.manifest()["files"]["linux"]["name"], "Brightwick-Linux-1.0.tar.gz");
}

TEST_F(MirrorSyncTest, AReleaseWithoutPackagesChangesNothing) {
    // Some names contain a full package name but add a path before or after it, one has a single
    // number as its version, and the rest are no packages at all.
    for (const char* name : {"../Brightwick-Linux-1.2.3.tar.gz", "Brightwick-Linux-1.2.3.tar.gz/../../../x",
                             "/tmp/Brightwick-Setup-1.2.exe", "Brightwick-Setup-1.2.exe\\..\\x",
                             "najnowsza.json", "Brightwick-Setup-3.exe", "notes.txt"})
        github_.add(name, "hostile");
    write_file(folder_ / "Brightwick-Linux-1.0.tar.gz", "kept");
    write_file(folder_ / "Brightwick-Linux-1.0.tar.gz.tmp", "kept as well: no sync took place");
    // The folder above the downloads, noted before the sync and compared afterwards to show that
    // no name led to a file being written there.
    const std::set<std::string> outside = names_in(dir_);
    // With no package recognised the sync stops before cleaning up. Otherwise a release that lists
    // nothing usable would empty the mirror.
    EXPECT_FALSE(online().sync());
    EXPECT_TRUE(github_.file_hits().empty());
    EXPECT_EQ(names_in(folder_),
              (std::set<std::string>{"Brightwick-Linux-1.0.tar.gz", "Brightwick-Linux-1.0.tar.gz.tmp"}));
    EXPECT_EQ(names_in(dir_), outside);
}

TEST_F(MirrorSyncTest, TheThreadSyncsAtOnceLogsFailuresAndStopsADownloadMidway) {
    LogCapture logs;
    github_.answer_release(http(503, "maintenance"));
    {
        Mirror mirror = online();
        // The interval is an hour, so the failure logged below can only come from a sync made
        // right at the start.
        mirror.start(3600);
        ASSERT_TRUE(test::eventually([&] { return !logs.with("Nie udało się odświeżyć").empty(); }));
        mirror.stop();  // wakes the hour-long wait
        // The failure is logged once with the status and the body, and it did not end the program,
        // although it was thrown on the mirror's own thread.
        EXPECT_EQ(logs.with("Nie udało się odświeżyć plików do pobrania: HTTP 503 maintenance").size(), 1u);
    }

    FakeGitHub stalling;
    stalling.add("Brightwick-Linux-5.0.tar.gz", content(100));
    stalling.stall_files();
    // The limit of 30 seconds is far longer than the test allows for the stop, so the stop itself
    // has to break off the download.
    Mirror mirror(folder_, TOKEN, MirrorOptions{REPO, stalling.api_base(), 30});
    mirror.start(3600);
    // Waits until the download host has the request, so that stop() comes in the middle of a
    // transfer and not before it.
    ASSERT_TRUE(test::eventually([&] { return !stalling.file_hits().empty(); }));
    const auto asked = std::chrono::steady_clock::now();
    mirror.stop();
    // Not a measure of speed: a stop that waited for the 30-second stall limit would take that long.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(15));
    // Breaking off has to clear away the partial file, and nothing may appear under the final
    // name.
    EXPECT_FALSE(fs::exists(folder_ / "Brightwick-Linux-5.0.tar.gz.tmp"));
    EXPECT_FALSE(fs::exists(folder_ / "Brightwick-Linux-5.0.tar.gz"));
    // The one entry is from the first half of the test. The log capture covers both halves, so a
    // second entry would come from the interrupted download.
    EXPECT_EQ(logs.with("Nie udało się odświeżyć").size(), 1u) << "a stop is no failure";
    for (const std::string& line : logs.all())
        EXPECT_EQ(line.find(TOKEN), std::string::npos) << line;
}

// Changes variables of the whole process and unsets them by the end, so tests that run later in
// the same process do not inherit a token or a repository.
TEST_F(MirrorTest, SettingsComeFromTheEnvironment) {
    ::setenv("BW_GITHUB_TOKEN", "  t0ken \n", 1);
    ::setenv("BW_GITHUB_REPO", "someone/else", 1);
    ::unsetenv("BW_GITHUB_API");
    auto mirror = mirror_from_env(folder_);
    // The token is given with blanks and a line break around it and still counts as present.
    EXPECT_TRUE(mirror->has_token());
    EXPECT_EQ(MirrorOptions::from_env().repo, "someone/else");
    // With the address variable unset, the public service is the default.
    EXPECT_EQ(MirrorOptions::from_env().api, "https://api.github.com");
    ::setenv("BW_GITHUB_TOKEN", " \t", 1);
    ::unsetenv("BW_GITHUB_REPO");
    // Blanks alone are no token, so such a mirror would only serve what was put into its folder by
    // hand.
    EXPECT_FALSE(mirror_from_env(folder_)->has_token());
    EXPECT_FALSE(MirrorOptions::from_env().repo.empty()) << "the repository set at build time";
    EXPECT_NE(MirrorOptions::from_env().repo, "someone/else");
    ::unsetenv("BW_GITHUB_TOKEN");

    // A repository is exactly an owner and a name joined by one slash. The text becomes a piece of
    // the request address, where another slash, ".." or a question mark would change what is asked
    // for.
    for (const char* repo : {"owner", "owner/", "/name", "a/b/c", "../x", "owner/na me", "owner/name?x=1"}) {
        Mirror bad(folder_, TOKEN, MirrorOptions{repo, "http://127.0.0.1:1"});
        EXPECT_THROW(bad.sync(), MirrorError) << repo;
    }
    // Trimming reaches only the ends, so the line break in the middle stays. Sent as it is, it
    // would end the authorization header and start another one, so the sync has to throw instead.
    Mirror injected(folder_, "abc\r\nX-Evil: 1", MirrorOptions{REPO, "http://127.0.0.1:1"});
    EXPECT_THROW(injected.sync(), MirrorError);
}

}  // namespace
}  // namespace bw
