// A player logs in through a real SMTP server, plays, and a restarted server on the same SQLite file
// still knows the account, the session and the club; the file holds no token and no code.
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <regex>

#include "server/account_fixture.h"
#include "store/sqlite.h"

namespace bw::test {
namespace {

namespace fs = std::filesystem;

// The SMTP server of the mailer tests (aiosmtpd), started for this suite, with a fresh certificate
// for STARTTLS.
class SmtpServer {
  public:
    // Failures of openssl and of the server's start are kept in `error_` instead of being thrown,
    // because the object is built in the suite's set-up; each test's `SetUp` then fails with that
    // text. When the constructor ends normally, `port_` holds the port on which the child process
    // listens.
    explicit SmtpServer(const fs::path& dir) : dir_(dir) {
        fs::create_directories(dir_ / "inbox");
        // The certificate signs itself and names the loopback address as an IP alternative name,
        // because the mailer connects by IP and not by host name. `-nodes` leaves the key without
        // a passphrase, so the server can load it unattended. All output goes to a log file to
        // keep the test output readable.
        std::string cmd =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -keyout " +
            (dir_ / "key.pem").string() + " -out " + (dir_ / "cert.pem").string() +
            " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 >" + (dir_ / "openssl.log").string() +
            " 2>&1";
        if (std::system(cmd.c_str()) != 0) {
            error_ = "openssl could not make the test certificate (run scripts/deps.sh)";
            return;
        }
        std::vector<std::string> args = {"/usr/bin/python3",
                                         std::string(BW_SOURCE_DIR) + "/tests/server/smtp_sink.py",
                                         (dir_ / "inbox").string(),
                                         (dir_ / "cert.pem").string(),
                                         (dir_ / "key.pem").string(),
                                         (dir_ / "cert.pem").string(),
                                         (dir_ / "key.pem").string(),
                                         "kody@brightwick.test",
                                         "nieuzywane"};
        std::string log_path = (dir_ / "sink.log").string();
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives a crashed test program
            // Standard output goes to the log first and descriptor 2 is then pointed at the same
            // file, so a Python traceback ends up there too. The parent quotes this log when the
            // start fails.
            if (std::freopen(log_path.c_str(), "w", stdout)) dup2(fileno(stdout), 2);
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(a.data());
            // `execv` finds the end of the argument list by this null pointer. The pointers lead
            // into `args`, which was filled before the fork and so exists in the child as well.
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // Reached when `execv` could not start Python. `_exit` ends the child without running
            // the exit handlers and static destructors it copied from the test program.
            _exit(127);
        }
        // Woken by the sink's rename of ports.json into the inbox, not by a timer.
        int watch = inotify_init1(IN_CLOEXEC);
        // The watch is added before the loop first looks for the file. A file created earlier is
        // found by `exists`, and one created later raises an event, so neither order leaves the
        // parent waiting for a notice it has missed.
        inotify_add_watch(watch, (dir_ / "inbox").c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!fs::exists(dir_ / "inbox" / "ports.json")) {
            // With `WNOHANG` the call returns 0 while the child runs and its pid once it has
            // ended, so a server that dies at import is noticed without waiting out the 20
            // seconds. An ended child is reaped by this call, and resetting `pid_` keeps the
            // destructor from signalling a number that may since belong to another process.
            if (waitpid(pid_, nullptr, WNOHANG) == pid_ || std::chrono::steady_clock::now() > deadline) {
                pid_ = -1;
                error_ = "the SMTP sink did not start (python3-aiosmtpd missing? run scripts/deps.sh): " +
                         read_text(log_path);
                close(watch);
                return;
            }
            pollfd event{watch, POLLIN, 0};
            char buffer[4096];
            // The wait is cut at 250 ms so that the loop gets back to checking the child and the
            // deadline even if nothing happens in the inbox. Reading empties the queued events;
            // otherwise the next `poll` would return at once and the loop would spin.
            if (poll(&event, 1, 250) > 0 && read(watch, buffer, sizeof buffer) < 0) break;
        }
        close(watch);
        port_ = parse_json(read_text(dir_ / "inbox" / "ports.json")).at("starttls").get<int>();
    }
    ~SmtpServer() {
        // The check matters because `kill` with -1 would signal every process the user may signal.
        // Waiting after the signal reaps the child and makes sure it has ended before the suite
        // removes its directory.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& error() const { return error_; }
    Mailer mailer() const {
        // The returned function shares ownership of the mailer, so it stays usable after this
        // method returns and in copies of the function. The path of the self-made certificate is
        // passed along, since no system authority vouches for it.
        auto smtp =
            std::make_shared<SmtpMailer>("127.0.0.1", port_, "starttls", "", "",
                                         "Brightwick <kody@brightwick.test>", (dir_ / "cert.pem").string());
        return [smtp](const std::string& email, const std::string& code, const std::string& purpose) {
            smtp->send(email, code, purpose);
        };
    }
    // The code in the newest message to `rcpt`, read from its body as a player would.
    std::string code_in_mail(const std::string& rcpt) const {
        std::string code;
        int newest = -1;
        for (const auto& entry : fs::directory_iterator(dir_ / "inbox")) {
            std::string name = entry.path().filename().string();
            if (!name.starts_with("msg-") || entry.path().extension() != ".json") continue;
            // From "msg-12.json" the part after the prefix is "12.json", and `stoi` stops at the
            // dot and gives 12. The number decides which mail is newest, because directory order
            // is unspecified and as text "msg-10" would sort before "msg-9".
            int n = std::stoi(name.substr(4));
            Json m = parse_json(read_text(entry.path()));
            if (n < newest || m["rcpt_tos"] != Json::array({rcpt})) continue;
            std::smatch found;
            std::string body = m["body"];
            // The code must stand alone on a line, indented by four blanks, so other digits in the
            // mail are not taken for it. A message without such a line is passed over and leaves
            // `newest` as it was; if none matches, the result is empty.
            if (std::regex_search(body, found, std::regex(R"(\n    (\d{6})\n)"))) {
                newest = n;
                code = found[1];
            }
        }
        return code;
    }

  private:
    fs::path dir_;
    // -1 means there is no child to stop or wait for.
    pid_t pid_ = -1;
    int port_ = 0;
    std::string error_;
};

class Restart : public AccountTest {
  protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/bw-smtp-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        smtp_dir_ = tmpl;
        // One server serves the whole suite, since making a certificate and starting Python for
        // each test would be slow. The inbox is therefore shared as well, and each test uses mail
        // addresses of its own so that `code_in_mail` cannot return another test's code.
        smtp_ = new SmtpServer(smtp_dir_);
    }
    static void TearDownTestSuite() {
        delete smtp_;
        smtp_ = nullptr;
        fs::remove_all(smtp_dir_);
    }
    void SetUp() override {
        // The base creates `dir_` and a service that saves nothing and uses the fake mailer.
        // `restart` below replaces both engine and service with ones on the database, so the base
        // has to run first.
        AccountTest::SetUp();
        ASSERT_TRUE(smtp_->error().empty()) << smtp_->error();
        db_ = (dir_ / "brightwick.db").string();
        restart();
    }
    // A new engine and service on the same database, as after a server restart.
    void restart() {
        // The service holds a reference to the engine and must go before it. The stores are closed
        // once neither uses them, so the new pair opens the database file again instead of
        // carrying on with an open handle.
        service_.reset();
        engine_.reset();
        Store::close_all();
        EngineOptions o;
        o.save_path = db_;
        o.seed = "restart";
        o.clock = [this] { return now_; };
        engine_ = std::make_unique<GameEngine>(o);
        service_ = std::make_unique<GameService>(
            *engine_, db_, TEST_SCRYPT_N, [this] { return now_; }, smtp_->mailer());
    }
    // Login through the SMTP server: the code comes from the delivered mail.
    Json sign_up_by_mail(const std::string& email, const std::string& name) {
        // The reply of `register` is returned without a check of its success, so the caller has to
        // assert it or use a field that a refusal would lack.
        Json asked = call({{"action", "request_code"}, {"email", email}});
        EXPECT_EQ(asked["ok"], true) << asked.dump();
        std::string code = smtp_->code_in_mail(email);
        EXPECT_EQ(code.size(), 6u);
        Json v = call({{"action", "verify_code"}, {"email", email}, {"code", code}});
        return call({{"action", "register"}, {"signup", v["signup"]}, {"username", name}});
    }

    static inline fs::path smtp_dir_;
    static inline SmtpServer* smtp_ = nullptr;
    std::string db_;
};

TEST_F(Restart, AccountAndSessionSurviveAndTheFileHoldsOnlyDigests) {
    Json joined = sign_up_by_mail("restart@example.com", "Trwaly");
    ASSERT_EQ(joined["ok"], true) << joined.dump();
    std::string session = joined["session"];
    Json game = call({{"action", "new_game"}, {"session", session}, {"name", "Klub Trwały"}});
    ASSERT_EQ(game["ok"], true) << game.dump();
    ASSERT_EQ(call({{"action", "open_night"}, {"session", session}})["ok"], true);
    std::string club = game["club"]["player_id"];
    std::string code = smtp_->code_in_mail("restart@example.com");

    restart();
    Json record = service_->account_record("trwaly");
    EXPECT_EQ(record["username"], "Trwaly");
    EXPECT_EQ(record["email"], "restart@example.com");
    EXPECT_EQ(record["player_id"], club);
    Json account = call({{"action", "account"}, {"session", session}});
    ASSERT_EQ(account["ok"], true) << account.dump();
    EXPECT_EQ(account["account"]["username"], "Trwaly");
    // The address index is rebuilt: the next code logs into the same account.
    now_ += 61;
    EXPECT_EQ(call({{"action", "request_code"}, {"email", "restart@example.com"}})["ok"], true);
    Json again = call({{"action", "verify_code"},
                       {"email", "restart@example.com"},
                       {"code", smtp_->code_in_mail("restart@example.com")}});
    EXPECT_EQ(again["message"], "Zalogowano jako Trwaly.");

    // This second connection reads the same file past the service, while the service still runs,
    // so it sees what was really written.
    sqlite::Database db(db_);
    std::string everything;
    for (const char* table : {"accounts", "sessions"}) {
        sqlite::Statement st = db.prepare(std::string("SELECT id, data FROM ") + table);
        while (st.step())
            everything.append(st.column_text(0)).append(" ").append(st.column_text(1)).append("\n");
    }
    // Finding the digest shows that the scan covers the right rows. Without it the searches for
    // the plain secrets below would also pass on an empty or wrong table.
    EXPECT_NE(everything.find(sha256_hex(session)), std::string::npos);
    for (const std::string& secret : {session, again["session"].get<std::string>(), code})
        EXPECT_EQ(everything.find(secret), std::string::npos) << secret;
}

TEST_F(Restart, LogoutAndExpiryReachTheFile) {
    std::string a = sign_up_by_mail("wyjscie@example.com", "Wyjscie")["session"];
    now_ += 61;
    call({{"action", "request_code"}, {"email", "wyjscie@example.com"}});
    std::string b = call({{"action", "verify_code"},
                          {"email", "wyjscie@example.com"},
                          {"code", smtp_->code_in_mail("wyjscie@example.com")}})["session"];
    call({{"action", "logout"}, {"session", a}});
    restart();
    // Session a was logged out before the restart and b was not. The refusal of a and the count of
    // 1 show that the logout was written, not just applied in memory.
    EXPECT_EQ(call({{"action", "account"}, {"session", a}})["auth"], true);
    EXPECT_EQ(call({{"action", "account"}, {"session", b}})["ok"], true);
    EXPECT_EQ(service_->session_count(), 1u);

    // An expired session is dropped from the file at the next save.
    now_ += SESSION_TTL;
    // Moving the clock alone does not touch the file. This signup of another player causes a save,
    // and that save leaves out b, whose lifetime has just run out.
    sign_up_by_mail("ktos.inny@example.com", "KtosInny");
    EXPECT_EQ(Store::open(db_)->load("sessions").count(sha256_hex(b)), 0u);
}

TEST_F(Restart, ClubSurvivesWithItsAccount) {
    std::string session = sign_up_by_mail("klub@example.com", "Klubowy")["session"];
    Json game = call({{"action", "new_game"}, {"session", session}, {"name", "Klub Trwały"}});
    ASSERT_EQ(game["ok"], true) << game.dump();
    ASSERT_EQ(call({{"action", "open_night"}, {"session", session}})["ok"], true);
    // Taken after a night was opened, so the comparison covers a club whose state has moved on
    // since its creation.
    Json before = call({{"action", "state"}, {"session", session}})["club"];

    restart();
    Json account = call({{"action", "account"}, {"session", session}})["account"];
    EXPECT_EQ(account["has_club"], true);
    EXPECT_EQ(account["club_name"], "Klub Trwały");
    Json after = call({{"action", "state"}, {"session", session}});
    ASSERT_EQ(after["ok"], true) << after.dump();
    EXPECT_EQ(after["club"]["player_id"], before["player_id"]);
    EXPECT_EQ(after["club"]["day"], before["day"]);
    EXPECT_EQ(after["club"]["money"], before["money"]);
}

TEST_F(Restart, DeletedAccountAndClubStayDeleted) {
    std::string session = sign_up_by_mail("znikam@example.com", "Znikam")["session"];
    std::string club =
        call({{"action", "new_game"}, {"session", session}, {"name", "Znikający"}})["club"]["player_id"];
    ASSERT_EQ(call({{"action", "delete_account_request"}, {"session", session}})["ok"], true);
    Json done = call({{"action", "delete_account_confirm"},
                      {"session", session},
                      {"code", smtp_->code_in_mail("znikam@example.com")}});
    ASSERT_EQ(done["deleted"], true) << done.dump();

    restart();
    EXPECT_TRUE(service_->account_record("znikam").is_null());
    // The club is looked up in the engine by its id, since the account that led to it is gone.
    EXPECT_EQ(engine_->clubs().find(club), nullptr);
    EXPECT_EQ(service_->session_count(), 0u);
    EXPECT_EQ(call({{"action", "account"}, {"session", session}})["auth"], true);
}

TEST_F(Restart, AFailedSaveLeavesNoAccountOrClubBehindAndTheRetryWorks) {
    const char* const failed = "Nie udało się zapisać gry. Spróbuj ponownie za chwilę.";
    const size_t clubs = engine_->clubs().size();
    // Registration: each statement of the accounts' save fails once in turn.
    for (int nth = 1;; ++nth) {
        SCOPED_TRACE("statement " + std::to_string(nth));
        now_ += 3601;  // an hour on: the limits of codes and new accounts start again
        Json asked = call({{"action", "request_code"}, {"email", "pechowy@example.com"}});
        ASSERT_EQ(asked["ok"], true) << asked.dump();
        Json v = call({{"action", "verify_code"},
                       {"email", "pechowy@example.com"},
                       {"code", smtp_->code_in_mail("pechowy@example.com")}});
        ASSERT_EQ(v["needs_username"], true) << "no account was left behind: " << v.dump();
        Json r;
        bool fired = false;
        {
            // The injected failure hits the nth statement and is limited to this block, so the
            // checks afterwards run on a working database. If a save took three statements, rounds
            // 1 to 3 would fail and round 4 would not fire, succeed and end the loop; the test
            // thus needs no fixed count.
            sqlite::ScopedStepFailure fail(nth);
            r = call({{"action", "register"}, {"signup", v["signup"]}, {"username", "Pechowy"}});
            fired = fail.fired();
        }
        if (!fired) {
            ASSERT_EQ(r["ok"], true) << r.dump();
            break;
        }
        EXPECT_EQ(r["error"], failed);
        EXPECT_TRUE(service_->account_record("pechowy").is_null());
        EXPECT_EQ(service_->account_count(), 0u);
    }
    restart();
    ASSERT_EQ(service_->account_count(), 1u);
    now_ += 3601;
    call({{"action", "request_code"}, {"email", "pechowy@example.com"}});
    const std::string session = call({{"action", "verify_code"},
                                      {"email", "pechowy@example.com"},
                                      {"code", smtp_->code_in_mail("pechowy@example.com")}})["session"];

    // A new club whose link to the account cannot be saved: the account keeps no club and the club
    // goes again, in memory and in the database.
    for (int nth = 1;; ++nth) {
        SCOPED_TRACE("statement " + std::to_string(nth));
        Json r;
        bool fired = false;
        {
            sqlite::ScopedStepFailure fail(nth);
            // The session is the same in every round, so each retry also shows that the failed one
            // did not damage the login.
            r = call({{"action", "new_game"}, {"session", session}, {"name", "Pechowy klub"}});
            fired = fail.fired();
        }
        if (!fired) {
            ASSERT_EQ(r["ok"], true) << r.dump();
            break;
        }
        EXPECT_EQ(r["error"], failed);
        EXPECT_TRUE(service_->account_record("pechowy")["player_id"].is_null());
        EXPECT_EQ(engine_->clubs().size(), clubs);
    }
    const std::string club = service_->account_record("pechowy")["player_id"];
    restart();
    EXPECT_EQ(service_->account_record("pechowy")["player_id"], club);
    EXPECT_EQ(engine_->clubs().size(), clubs + 1) << "only the club of the save that worked";
}

}  // namespace
}  // namespace bw::test
