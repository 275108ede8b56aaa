// A GameService on a seeded engine with the shipped content, a fake clock and a fake mailer that keeps
// the codes it was asked to send, so tests read the code the way a player reads the mail.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/i18n.h"
#include "base/log.h"
#include "content/config.h"
#include "engine/game_engine.h"
#include "log_capture.h"
#include "server/accounts/accounts.h"
#include "store/store.h"

namespace bw::test {

struct SentCode {
    std::string email;
    std::string code;
    std::string purpose;
};

// Every code "mailed", in order; `fail` makes the next deliveries throw like a dead SMTP server.
class FakeMailer {
  public:
    Mailer mailer() {
        return [this](const std::string& email, const std::string& code, const std::string& purpose) {
            std::lock_guard lock(mutex_);
            if (fail) throw MailError("550 relay refused for <" + email + "> code " + code);
            sent_.push_back({email, code, purpose});
        };
    }
    std::vector<SentCode> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    // The newest code sent to `email` (for `purpose`), or "" when none was.
    std::string last(const std::string& email, const std::string& purpose = PURPOSE_LOGIN) const {
        std::lock_guard lock(mutex_);
        for (auto it = sent_.rbegin(); it != sent_.rend(); ++it)
            if (it->email == email && it->purpose == purpose) return it->code;
        return "";
    }
    bool fail = false;

  private:
    mutable std::mutex mutex_;
    std::vector<SentCode> sent_;
};

using LogLines = LogCapture;

// A scrypt cost small enough for tests; the format and the checks are the same.
inline constexpr uint64_t TEST_SCRYPT_N = 16;

class AccountTest : public ::testing::Test {
  protected:
    void SetUp() override {
        config::load(std::string(BW_SOURCE_DIR) + "/velmora/content.json");
        std::string pattern = (std::filesystem::temp_directory_path() / "bw-accounts-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        start();
    }
    void TearDown() override {
        service_.reset();
        engine_.reset();
        Store::close_all();
        std::filesystem::remove_all(dir_);
    }

    // A fresh engine and service on `path` ("" saves nothing), as after a server restart.
    void start(const std::string& path = "", const std::string& engine_path = "") {
        service_.reset();
        engine_.reset();
        EngineOptions o;
        if (!engine_path.empty()) o.save_path = engine_path;
        o.seed = "accounts";
        o.clock = [this] { return now_; };
        engine_ = std::make_unique<GameEngine>(o);
        service_ = std::make_unique<GameService>(
            *engine_, path, TEST_SCRYPT_N, [this] { return now_; }, mail_.mailer());
    }

    // A fresh engine with `seed` on `world` and a service on it whose night cycle says "day", saving
    // nothing (the tests of replies on the map).
    void start_on_map(std::shared_ptr<World> world, const std::string& seed) {
        service_.reset();
        engine_.reset();
        EngineOptions o;
        o.seed = seed;
        o.clock = [this] { return now_; };
        o.world = std::move(world);
        engine_ = std::make_unique<GameEngine>(o);
        service_ = std::make_unique<GameService>(
            *engine_, "", TEST_SCRYPT_N, [this] { return now_; }, mail_.mailer());
        service_->set_cycle([this] { return Json{{"phase", "day"}, {"server_time", now_}}; });
    }

    Json call(Json request, const std::string& ip = "10.0.0.1") { return service_->handle(request, ip); }

    // Asks for a login code and returns it as mailed.
    std::string code_for(const std::string& email, const std::string& ip = "10.0.0.1") {
        Json r = call({{"action", "request_code"}, {"email", email}}, ip);
        EXPECT_EQ(r["ok"], true) << r.dump();
        return mail_.last(r.value("email", email));
    }

    // The whole first login: code, ticket, name. Returns the reply of `register`.
    Json sign_up(const std::string& email, const std::string& name, const std::string& ip = "10.0.0.1") {
        std::string code = code_for(email, ip);
        Json v = call({{"action", "verify_code"}, {"email", email}, {"code", code}}, ip);
        EXPECT_EQ(v["needs_username"], true) << v.dump();
        Json r = call({{"action", "register"}, {"signup", v["signup"]}, {"username", name}}, ip);
        EXPECT_EQ(r["ok"], true) << r.dump();
        return r;
    }

    // A login of an existing account; returns the session token.
    std::string log_in(const std::string& email, const std::string& ip = "10.0.0.1") {
        std::string code = code_for(email, ip);
        Json r = call({{"action", "verify_code"}, {"email", email}, {"code", code}}, ip);
        EXPECT_TRUE(r.contains("session")) << r.dump();
        return r.value("session", "");
    }

    std::filesystem::path dir_;
    double now_ = 1'800'000'000.0;
    FakeMailer mail_;
    std::unique_ptr<GameEngine> engine_;
    std::unique_ptr<GameService> service_;
};

}  // namespace bw::test
