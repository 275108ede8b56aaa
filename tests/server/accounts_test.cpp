// GameService through `handle`, as the network servers call it: login by code, signup, sessions, the
// limits against guessing and flooding, e-mail change, deletion, old accounts, and the game actions'
// session check.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "base/json.h"
#include "server/account_fixture.h"

namespace bw::test {
namespace {

// Drives the service's request handler with JSON, on a fake clock, and compares whole replies, so
// texts, flags and limits are all pinned. A usual path runs from a mailed code to a signup ticket
// or a session, and from there to account and game requests. Time moves only when a test changes
// `now_`, which is how gaps, caps and expiry are reached without waiting. Codes are read from the
// fake mailer, and the few tests that need old, broken or saved data write a JSON file and start a
// service on it. The constants hold the Polish replies used by several tests.
const char* const EXPIRED_CODE = "Kod wygasł albo nie został wysłany. Poproś o nowy kod.";
const char* const LOG_IN_FIRST = "Zaloguj się, żeby grać.";
const char* const SESSION_EXPIRED = "Sesja wygasła. Zaloguj się ponownie.";
const char* const TICKET_EXPIRED = "Potwierdzenie adresu wygasło. Zaloguj się jeszcze raz kodem z e-maila.";
const char* const BAD_NAME = "Nazwa gracza: 3-20 znaków, litery (także polskie), cyfry oraz _ . -";
const char* const BAD_EMAIL = "Podaj poprawny adres e-mail, np. jan.kowalski@example.com.";

// The code that is not `code`, for wrong entries.
std::string wrong(const std::string& code) {
    // A fixed wrong entry would be right by chance once in a million codes, so the one code that
    // equals it gets another.
    return code == "000000" ? "000001" : "000000";
}

using Accounts = AccountTest;

TEST_F(Accounts, FirstLoginByCodeThenNameThenSession) {
    // The address is sent with blanks and capitals and comes back trimmed and in lower case. Later
    // steps use other spellings of it and must reach the same code and account.
    Json sent = call({{"action", "request_code"}, {"email", "  Jan.Kowalski@Example.COM "}});
    EXPECT_EQ(sent, (Json{{"ok", true},
                          {"email", "jan.kowalski@example.com"},
                          {"code_ttl", 600},
                          {"resend_after", 60},
                          {"message",
                           "Wysłaliśmy kod na adres jan.kowalski@example.com. Sprawdź skrzynkę (także "
                           "folder spam). Kod jest ważny 10 minut."}}));
    ASSERT_EQ(mail_.sent().size(), 1u);
    EXPECT_EQ(mail_.sent()[0].purpose, PURPOSE_LOGIN);
    std::string code = mail_.last("jan.kowalski@example.com");

    Json v = call({{"action", "verify_code"}, {"email", "JAN.KOWALSKI@example.com"}, {"code", code}});
    EXPECT_EQ(v["ok"], true);
    EXPECT_EQ(v["needs_username"], true);
    EXPECT_EQ(v["email"], "jan.kowalski@example.com");
    EXPECT_EQ(v["message"], "Adres potwierdzony. Pierwszy raz tutaj? Wybierz nazwę gracza.");
    EXPECT_EQ(v["signup"].get<std::string>().size(), 32u);
    // A confirmed address without an account yields just a ticket. The session is issued after the
    // name has been registered, so nobody can play without a name.
    EXPECT_FALSE(v.contains("session"));

    now_ += 5;
    Json r = call({{"action", "register"}, {"signup", v["signup"]}, {"username", " Żółw_7 "}});
    EXPECT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["message"], "Konto „Żółw_7” założone. Witaj!");
    std::string session = r["session"];
    EXPECT_EQ(session.size(), 43u);
    // `created` ends in 5 because the clock moved five seconds between the code and `register`:
    // the account dates from its registration, as a whole number of seconds.
    Json summary = {{"username", "Żółw_7"},     {"email", "jan.kowalski@example.com"},
                    {"created", 1'800'000'005}, {"has_club", false},
                    {"club_name", nullptr},     {"game_over", false},
                    {"tutorial_done", false}};
    EXPECT_EQ(r["account"], summary);
    // The record is kept under the lower-case name, and the lookup shows that this folding covers
    // Polish letters too, not just ASCII.
    EXPECT_EQ(service_->account_record("żółw_7")["player_id"], nullptr);

    EXPECT_EQ(call({{"action", "account"}, {"session", session}}),
              (Json{{"ok", true}, {"account", summary}}));

    // The next login of the same address goes straight to a session.
    now_ += 120;
    std::string again = code_for("jan.kowalski@example.com");
    Json second = call({{"action", "verify_code"}, {"email", "jan.kowalski@example.com"}, {"code", again}});
    EXPECT_EQ(second["message"], "Zalogowano jako Żółw_7.");
    EXPECT_NE(second["session"], session);

    EXPECT_EQ(call({{"action", "logout"}, {"session", session}}),
              (Json{{"ok", true}, {"message", "Wylogowano."}}));
    Json after = call({{"action", "account"}, {"session", session}});
    EXPECT_EQ(after, (Json{{"ok", false}, {"error", SESSION_EXPIRED}, {"auth", true}}));
    // Logging out ends the one session that was sent. The second login of the same account goes on
    // working.
    EXPECT_EQ(call({{"action", "account"}, {"session", second["session"]}})["ok"], true);
}

TEST_F(Accounts, RequestCodeSaysTheSameForKnownAndUnknownAddresses) {
    sign_up("znany@example.com", "Znany");
    // The signup used up part of the first address's allowance. An hour clears both the gap and
    // the hourly count, so the two addresses differ in nothing but having an account, and any
    // difference in the reply would give that away.
    now_ += 3600;
    for (const char* email : {"znany@example.com", "obcy@example.com"}) {
        SCOPED_TRACE(email);
        EXPECT_EQ(
            call({{"action", "request_code"}, {"email", email}}),
            (Json{{"ok", true},
                  {"email", email},
                  {"code_ttl", 600},
                  {"resend_after", 60},
                  {"message", std::string("Wysłaliśmy kod na adres ") + email +
                                  ". Sprawdź skrzynkę (także folder spam). Kod jest ważny 10 minut."}}));
    }
}

TEST_F(Accounts, RepliesInTheRequestLanguage) {
    Json r = call({{"action", "request_code"}, {"email", "en@example.com"}, {"lang", "en"}});
    // The catalog is keyed by the Polish template, so the test looks the English text up instead
    // of repeating it. The 10 is the code's lifetime of 600 seconds in minutes.
    std::string en = catalog("en")->at(
        "Wysłaliśmy kod na adres {0}. Sprawdź skrzynkę (także folder spam). Kod jest ważny {1} minut.");
    EXPECT_EQ(r["message"], format_template(en, {Arg("en@example.com"), Arg(10)}));
    Json bad = call({{"action", "account"}, {"lang", "de"}});
    EXPECT_EQ(bad["error"], LOG_IN_FIRST) << "an unknown language means Polish";
}

TEST_F(Accounts, ResendGapAndHourlyCapsPerAddressAndPurpose) {
    code_for("a@example.com");
    now_ += 30;
    // After 30 of the 60 seconds 30 remain, and the reply says 31: the rest is cut to whole
    // seconds and one is added. At 30.5 seconds 29.5 remain, which gives 29 + 1 = 30. A client
    // that waits as long as it is told therefore never comes back too early.
    Json early = call({{"action", "request_code"}, {"email", "a@example.com"}});
    EXPECT_EQ(early, (Json{{"ok", false},
                           {"error", "Kod został już wysłany. Nowy możesz zamówić za 31 s."},
                           {"retry_after", 31}}));
    now_ += 0.5;
    EXPECT_EQ(call({{"action", "request_code"}, {"email", "a@example.com"}})["retry_after"], 30);

    // With the first code these four make five, the cap for an hour. The steps of 61 seconds keep
    // clear of the gap between codes, so the sixth request meets the cap and not the gap.
    for (int i = 2; i <= 5; ++i) {
        now_ += 61;
        EXPECT_EQ(call({{"action", "request_code"}, {"email", "a@example.com"}})["ok"], true) << i;
    }
    now_ += 61;
    Json sixth = call({{"action", "request_code"}, {"email", "a@example.com"}});
    EXPECT_EQ(sixth, (Json{{"ok", false}, {"error", "Za dużo wysłanych kodów. Spróbuj za godzinę."}}));
    EXPECT_EQ(mail_.sent().size(), 5u);

    // An hour after the first code the address may ask again.
    now_ = 1'800'000'000.0 + 3600.5;
    // The window slides: half a second past the hour only the first code has dropped out. Four
    // still count, and that leaves room for exactly this one.
    EXPECT_EQ(call({{"action", "request_code"}, {"email", "a@example.com"}})["ok"], true);
}

TEST_F(Accounts, CodesForOtherPurposesCountApart) {
    std::string session = sign_up("b@example.com", "Bartek")["session"];
    // Right after the login code, the deletion code is its own slot and bucket.
    Json del = call({{"action", "delete_account_request"}, {"session", session}});
    EXPECT_EQ(del["ok"], true) << del.dump();
    Json change =
        call({{"action", "change_email_request"}, {"session", session}, {"email", "b2@example.com"}});
    EXPECT_EQ(change["ok"], true) << change.dump();
    // No time has passed since the login code, so three codes sent within the same second are
    // accepted because each purpose has its own gap. A repeat for the same purpose is refused with
    // the full 60 seconds plus one, 61.
    EXPECT_EQ(mail_.last("b@example.com", PURPOSE_DELETE_ACCOUNT).size(), 6u);
    EXPECT_EQ(mail_.last("b2@example.com", PURPOSE_EMAIL_CHANGE).size(), 6u);
    Json again = call({{"action", "delete_account_request"}, {"session", session}});
    EXPECT_EQ(again["retry_after"], 61);
}

TEST_F(Accounts, TwentyCodesPerClientAddressAnHour) {
    for (int i = 0; i < 20; ++i)
        code_for("k" + std::to_string(i) + "@example.com", "192.0.2.7");
    // Every request so far used a new mail address, so just the count by client address can refuse
    // this one. The same mail address then succeeds from another network at once, which shows that
    // the refusal did not use up its own allowance.
    Json r = call({{"action", "request_code"}, {"email", "k20@example.com"}}, "192.0.2.7");
    EXPECT_EQ(r["error"], "Za dużo wysłanych kodów. Spróbuj za godzinę.");
    EXPECT_EQ(call({{"action", "request_code"}, {"email", "k20@example.com"}}, "192.0.2.8")["ok"], true);
}

TEST_F(Accounts, CodeTypedWithBlanksIsAccepted) {
    struct Case {
        const char* label;
        std::string (*typed)(const std::string&);
    };
    // The lambdas capture nothing, which is what lets them convert to the plain function pointer
    // in `Case`.
    const Case cases[] = {
        {"blanks between digits", [](const std::string& c) { return c.substr(0, 3) + " " + c.substr(3); }},
        {"tab, line break and no-break space",
         [](const std::string& c) {
             // The no-break space is two bytes in UTF-8, so removing only ASCII blanks would leave
             // it in the code. Mail programs and web pages often bring it along when text is
             // copied.
             return "\t" + c.substr(0, 2) + "\u00a0" + c.substr(2, 2) + "\n" + c.substr(4);
         }},
        {"spaced out",
         [](const std::string& c) {
             std::string out;
             for (char d : c)
                 out += std::string(1, d) + " ";
             return out;
         }},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case needs its own address, as a second request for the same one would run into the
        // gap, with the clock standing still.
        std::string email = "spacje" + std::to_string(n++) + "@example.com";
        std::string code = code_for(email);
        Json r = call({{"action", "verify_code"}, {"email", email}, {"code", c.typed(code)}});
        EXPECT_EQ(r["needs_username"], true) << r.dump();
    }
}

TEST_F(Accounts, WrongCodesUseUpTheCode) {
    std::string code = code_for("zgaduj@example.com");
    // The replies count down the five tries of a code and follow Polish grammar, with another verb
    // and noun form for one than for two to four.
    const char* const replies[] = {"Zły kod. Zostały 4 próby.", "Zły kod. Zostały 3 próby.",
                                   "Zły kod. Zostały 2 próby.", "Zły kod. Została 1 próba."};
    for (const char* expected : replies) {
        Json r = call({{"action", "verify_code"}, {"email", "zgaduj@example.com"}, {"code", wrong(code)}});
        EXPECT_EQ(r, (Json{{"ok", false}, {"error", expected}}));
    }
    // The fifth miss discards the code. The right one then gets the same answer as a code that was
    // never sent, and `code_expired` tells the client to offer a new one.
    Json fifth = call({{"action", "verify_code"}, {"email", "zgaduj@example.com"}, {"code", wrong(code)}});
    EXPECT_EQ(fifth, (Json{{"ok", false},
                           {"error", "Za dużo błędnych prób. Poproś o nowy kod."},
                           {"code_expired", true}}));
    Json right = call({{"action", "verify_code"}, {"email", "zgaduj@example.com"}, {"code", code}});
    EXPECT_EQ(right, (Json{{"ok", false}, {"error", EXPIRED_CODE}, {"code_expired", true}}));
}

TEST_F(Accounts, CodeWorksOnceAndOnlyInItsTenMinutes) {
    std::string code = code_for("raz@example.com");
    // The limit itself is outside the lifetime: at 600 seconds the code is refused, at 599 the
    // next one is accepted.
    now_ += 600;
    Json late = call({{"action", "verify_code"}, {"email", "raz@example.com"}, {"code", code}});
    EXPECT_EQ(late["error"], EXPIRED_CODE);
    EXPECT_EQ(late["code_expired"], true);

    code = code_for("raz@example.com");
    now_ += 599;
    EXPECT_EQ(call({{"action", "verify_code"}, {"email", "raz@example.com"}, {"code", code}})["ok"], true);
    // A successful entry uses the code up, so sending the same request again finds nothing to
    // check against.
    Json replay = call({{"action", "verify_code"}, {"email", "raz@example.com"}, {"code", code}});
    EXPECT_EQ(replay["error"], EXPIRED_CODE);

    // A newer code replaces the older one.
    now_ += 61;
    std::string first = code_for("raz@example.com");
    now_ += 61;
    std::string second = code_for("raz@example.com");
    // Two random codes may happen to be equal, and then the first would rightly be accepted and
    // used up. When they differ, the miss costs the new code one of its five tries, which still
    // leaves it valid for the check below.
    if (first != second) {
        EXPECT_EQ(call({{"action", "verify_code"}, {"email", "raz@example.com"}, {"code", first}})["ok"],
                  false);
    }
    EXPECT_EQ(call({{"action", "verify_code"}, {"email", "raz@example.com"}, {"code", second}})["ok"], true);
}

TEST_F(Accounts, TwentyFailuresFromOneClientAddressBlockItForFifteenMinutes) {
    std::vector<std::pair<std::string, std::string>> codes;
    for (int i = 0; i < 5; ++i) {
        std::string email = "cel" + std::to_string(i) + "@example.com";
        codes.emplace_back(email, code_for(email, "10.9.9." + std::to_string(i)));
    }
    // Four wrong entries for each of five codes: twenty failures from one client address.
    for (const auto& [email, code] : codes)
        for (int k = 0; k < 4; ++k)
            call({{"action", "verify_code"}, {"email", email}, {"code", wrong(code)}}, "203.0.113.5");
    // A code allows five misses and each had four, so all five codes are still alive. What refuses
    // this right code is the count of 5 × 4 = 20 failures from one client address.
    Json blocked = call({{"action", "verify_code"}, {"email", codes[0].first}, {"code", codes[0].second}},
                        "203.0.113.5");
    EXPECT_EQ(blocked,
              (Json{{"ok", false}, {"error", "Za dużo nieudanych prób. Spróbuj za kilkanaście minut."}}));
    // Another client address still gets in with the right code.
    EXPECT_EQ(call({{"action", "verify_code"}, {"email", codes[1].first}, {"code", codes[1].second}},
                   "203.0.113.6")["needs_username"],
              true);
    // 900 seconds lift the block but also outlast the codes' 600. The answer about an expired
    // code, instead of one about too many attempts, is therefore the sign that the block is gone.
    now_ += 900;
    EXPECT_EQ(
        call({{"action", "verify_code"}, {"email", codes[2].first}, {"code", codes[2].second}}, "203.0.113.5")
            .value("error", ""),
        EXPIRED_CODE)
        << "unblocked; the code itself ran out meanwhile";
}

TEST_F(Accounts, PlayerNamesFollowTheRuleAndIgnoreLetterCase) {
    struct Case {
        const char* label;
        Json name;
        const char* error;  // nullptr: accepted
    };
    // clang-format off
    const Case cases[] = {
        {"two characters",               "ab",                  BAD_NAME},
        {"twenty-one characters",        std::string(21, 'x'),  BAD_NAME},
        {"blank inside",                 "Jan Nowak",           BAD_NAME},
        {"markup",                       "<b>Jan</b>",          BAD_NAME},
        {"missing",                      Json(),                BAD_NAME},
        {"oversized",                    std::string(1 << 20, 'x'), BAD_NAME},
        {"Polish capitals, digits, _",   "ŁĄKA_ŻÓŁW_99",        nullptr},
        {"same name in other case",      "łąka_żółw_99",        "Ta nazwa gracza jest zajęta."},
    };
    // clang-format on
    for (const auto& c : cases) {
        // The order of the table matters: the last case can find its name taken only because the
        // case before it registered the same name in capitals.
        SCOPED_TRACE(c.label);
        // Each case from its own network, so the limit of new accounts stays out of the way.
        std::string n = std::to_string(&c - cases), ip = "10.2.0." + n, email = "n" + n + "@example.com";
        std::string code = code_for(email, ip);
        Json v = call({{"action", "verify_code"}, {"email", email}, {"code", code}}, ip);
        Json r = call({{"action", "register"}, {"signup", v["signup"]}, {"username", c.name}}, ip);
        // An accepted name uses up its ticket, so the check for a usable ticket further down
        // applies to refusals alone.
        if (!c.error) {
            EXPECT_EQ(r["ok"], true) << r.dump();
            continue;
        }
        EXPECT_EQ(r, (Json{{"ok", false}, {"error", c.error}}));
        // A refused name leaves the ticket usable.
        EXPECT_EQ(call({{"action", "register"}, {"signup", v["signup"]}, {"username", "Inny" + n}}, ip)["ok"],
                  true);
    }
}

TEST_F(Accounts, SignupTicketsWorkOnceAndExpire) {
    std::string code = code_for("bilet@example.com");
    Json v = call({{"action", "verify_code"}, {"email", "bilet@example.com"}, {"code", code}});
    EXPECT_EQ(call({{"action", "register"}, {"signup", v["signup"]}, {"username", "Pierwszy"}})["ok"], true);
    // The name is new and valid, so the refusal can come only from the used ticket. The lookup
    // after it makes sure that no second account was created on the way.
    Json replay = call({{"action", "register"}, {"signup", v["signup"]}, {"username", "Drugi"}});
    EXPECT_EQ(replay, (Json{{"ok", false}, {"error", TICKET_EXPIRED}, {"code_expired", true}}));
    EXPECT_TRUE(service_->account_record("drugi").is_null());

    now_ += 61;
    code = code_for("spozniony@example.com");
    v = call({{"action", "verify_code"}, {"email", "spozniony@example.com"}, {"code", code}});
    // Half an hour is the first moment at which the ticket no longer counts. The code was entered
    // in time, so it is the ticket's own lifetime that ends the signup here.
    now_ += 1800;
    EXPECT_EQ(call({{"action", "register"}, {"signup", v["signup"]}, {"username", "Spozniony"}})["error"],
              TICKET_EXPIRED);

    // clang-format off
    const Json forged[] = {Json(), "", 12345, Json::object(), random_token(24), std::string(1 << 16, 'A')};
    // clang-format on
    for (const auto& signup : forged) {
        // Missing, empty, wrongly typed, well-formed but unknown, and huge tickets all get one
        // answer, so the reply does not tell which of these it was. The printed value is cut to 40
        // characters because one input is 64 KiB long.
        Json r = call({{"action", "register"}, {"signup", signup}, {"username", "Falszywy"}});
        EXPECT_EQ(r["error"], TICKET_EXPIRED) << signup.dump().substr(0, 40);
    }
}

TEST_F(Accounts, FiveNewAccountsPerClientAddressAnHour) {
    for (int i = 0; i < 5; ++i)
        sign_up("konto" + std::to_string(i) + "@example.com", "Konto" + std::to_string(i), "198.51.100.1");
    std::string code = code_for("konto5@example.com", "198.51.100.1");
    Json v =
        call({{"action", "verify_code"}, {"email", "konto5@example.com"}, {"code", code}}, "198.51.100.1");
    // The limit applies when the account is created. Asking for the sixth code and confirming it
    // still worked, as six codes are well below the twenty allowed per client address.
    Json r = call({{"action", "register"}, {"signup", v["signup"]}, {"username", "Konto5"}}, "198.51.100.1");
    EXPECT_EQ(r["error"], "Za dużo nowych kont z tego adresu. Spróbuj za godzinę.");
    // The ticket was not used up by the refusal: another network finishes the signup.
    EXPECT_EQ(
        call({{"action", "register"}, {"signup", v["signup"]}, {"username", "Konto5"}}, "198.51.100.2")["ok"],
        true);
}

TEST_F(Accounts, ForgedMissingAndExpiredSessions) {
    std::string session = sign_up("sesja@example.com", "Sesja")["session"];
    // An absent, empty or non-text session counts as not logged in, while a text that matches
    // nothing counts as expired, so the player sees a fitting message. Sending the stored digest
    // must fail as well: it is hashed again and matches no entry, so reading the saved file is not
    // enough to log in.
    struct Case {
        const char* label;
        Json session;
        const char* error;
    };
    // clang-format off
    const Case cases[] = {
        {"missing",           Json(),                     LOG_IN_FIRST},
        {"empty",             "",                         LOG_IN_FIRST},
        {"not a text",        Json::array({session}),     LOG_IN_FIRST},
        {"made up",           random_token(32),           SESSION_EXPIRED},
        {"the digest itself", sha256_hex(session),        SESSION_EXPIRED},
        {"one letter off",    session.substr(0, 42) + (session[42] == 'A' ? "B" : "A"), SESSION_EXPIRED},
        {"oversized",         std::string(1 << 20, 'a'),  SESSION_EXPIRED},
    };
    // clang-format on
    for (const char* action : {"account", "tutorial_done", "delete_account_request", "state"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(action) + ": " + c.label);
            Json request = {{"action", action}};
            // For the missing case the key is left out altogether instead of being sent as null.
            if (!c.session.is_null()) request["session"] = c.session;
            EXPECT_EQ(call(request), (Json{{"ok", false}, {"error", c.error}, {"auth", true}}));
        }
    }
    // Logging out with an unknown token succeeds, so a client can drop an old session without
    // handling an error.
    EXPECT_EQ(call({{"action", "logout"}, {"session", random_token(32)}}),
              (Json{{"ok", true}, {"message", "Wylogowano."}}));

    // One second before the end the session works, and that use does not move its end: one second
    // later it is refused. The lifetime counts from the login.
    now_ += SESSION_TTL - 1;
    EXPECT_EQ(call({{"action", "account"}, {"session", session}})["ok"], true) << "use does not extend it";
    now_ += 1;
    EXPECT_EQ(call({{"action", "account"}, {"session", session}})["error"], SESSION_EXPIRED);
}

TEST_F(Accounts, EleventhLoginDropsTheSessionThatExpiresFirst) {
    std::vector<std::string> sessions = {sign_up("dziesiec@example.com", "Dziesiec")["session"]};
    for (int i = 1; i < 11; ++i) {
        // With 3600 seconds and five codes this is 721 seconds a step. Five steps are 3605
        // seconds, so the fifth code back has just left the window and each new code finds four
        // counted.
        now_ += HOUR / MAX_CODES_PER_EMAIL + 1;  // under the hourly cap of codes
        sessions.push_back(log_in("dziesiec@example.com"));
    }
    // The signup and ten logins make eleven sessions, one over the limit. All have the same
    // lifetime, so the first one issued also expires first, and it is the one that goes.
    EXPECT_EQ(service_->session_count(), 10u);
    EXPECT_EQ(call({{"action", "account"}, {"session", sessions[0]}})["error"], SESSION_EXPIRED);
    for (size_t i = 1; i < sessions.size(); ++i)
        EXPECT_EQ(call({{"action", "account"}, {"session", sessions[i]}})["ok"], true) << i;
}

TEST_F(Accounts, TutorialFlagIsKept) {
    std::string session = sign_up("samouczek@example.com", "Uczen")["session"];
    Json r = call({{"action", "tutorial_done"}, {"session", session}});
    EXPECT_EQ(r["account"]["tutorial_done"], true);
    // The flag is checked in the reply, in the stored record and in a later request, so a change
    // made only to the reply would be caught.
    EXPECT_EQ(service_->account_record("uczen")["tutorial_done"], true);
    EXPECT_EQ(call({{"action", "account"}, {"session", session}})["account"]["tutorial_done"], true);
}

TEST_F(Accounts, ChangingTheAddressMovesTheLoginAndLogsOutOtherDevices) {
    std::string phone = sign_up("stary@example.com", "Zmiana")["session"];
    // The signup has just sent a login code to this address, so the next one has to wait out the
    // 60-second gap.
    now_ += 61;
    std::string laptop = log_in("stary@example.com");
    sign_up("zajety@example.com", "Inny");

    // The new address is compared after it has been put in lower case, so the own address in
    // capitals is recognised. None of these three refusals sends a code, and the valid request
    // that follows is not held up by a gap.
    EXPECT_EQ(call({{"action", "change_email_request"},
                    {"session", laptop},
                    {"email", "STARY@example.com"}})["error"],
              "To jest już twój adres e-mail.");
    EXPECT_EQ(call({{"action", "change_email_request"},
                    {"session", laptop},
                    {"email", "zajety@example.com"}})["error"],
              "Ten adres e-mail należy już do innego konta.");
    EXPECT_EQ(
        call({{"action", "change_email_request"}, {"session", laptop}, {"email", "nie-adres"}})["error"],
        BAD_EMAIL);

    Json asked =
        call({{"action", "change_email_request"}, {"session", laptop}, {"email", "Nowy@example.com"}});
    EXPECT_EQ(
        asked["message"],
        "Wysłaliśmy kod na nowy adres nowy@example.com. Wpisz go, żeby potwierdzić zmianę. Kod jest ważny 10 "
        "minut.");
    std::string code = mail_.last("nowy@example.com", PURPOSE_EMAIL_CHANGE);
    // The code of the change is no login code for the new address.
    EXPECT_EQ(call({{"action", "verify_code"}, {"email", "nowy@example.com"}, {"code", code}})["error"],
              EXPIRED_CODE);

    // The request names no address. The service remembers which one the code was sent to, so a
    // client cannot confirm one address and then have another written to the account.
    Json done = call({{"action", "change_email_confirm"}, {"session", laptop}, {"code", code}});
    EXPECT_EQ(
        done["message"],
        "Adres e-mail zmieniony na nowy@example.com. Od teraz logujesz się nim. Inne urządzenia zostały "
        "wylogowane.");
    EXPECT_EQ(done["account"]["email"], "nowy@example.com");
    // The session that confirmed the change is kept and the one from the signup is dropped, so a
    // device left with the old login does not stay connected.
    EXPECT_EQ(call({{"action", "account"}, {"session", laptop}})["ok"], true);
    EXPECT_EQ(call({{"action", "account"}, {"session", phone}})["error"], SESSION_EXPIRED);

    now_ += 61;
    std::string old_code = code_for("stary@example.com");
    // The old address is free again: its code leads to a new signup and not into the account that
    // used to have it.
    EXPECT_EQ(call({{"action", "verify_code"},
                    {"email", "stary@example.com"},
                    {"code", old_code}})["needs_username"],
              true);
    EXPECT_EQ(call({{"action", "verify_code"},
                    {"email", "nowy@example.com"},
                    {"code", code_for("nowy@example.com")}})["message"],
              "Zalogowano jako Zmiana.");
    EXPECT_EQ(call({{"action", "change_email_confirm"}, {"session", laptop}, {"code", code}})["error"],
              EXPIRED_CODE);
}

TEST_F(Accounts, AddressTakenWhileTheChangeWaitedIsRefused) {
    std::string session = sign_up("pierwszy@example.com", "Pierwszy")["session"];
    call({{"action", "change_email_request"}, {"session", session}, {"email", "sporny@example.com"}});
    std::string code = mail_.last("sporny@example.com", PURPOSE_EMAIL_CHANGE);
    // The address was free when the change was requested and is taken here, before the
    // confirmation. A login code for it can be sent at once, as it counts apart from the code for
    // the change.
    sign_up("sporny@example.com", "Szybszy", "10.0.0.2");
    // The code is right and still valid, so this refusal comes from a second check for other
    // accounts at the moment of the change. Without it two accounts would share one login address.
    Json r = call({{"action", "change_email_confirm"}, {"session", session}, {"code", code}});
    EXPECT_EQ(r["error"], "Ten adres e-mail należy już do innego konta.");
    EXPECT_EQ(service_->account_record("pierwszy")["email"], "pierwszy@example.com");
}

TEST_F(Accounts, DeletingTheAccountRemovesClubSessionsAndFreesTheName) {
    std::string session = sign_up("usun@example.com", "Usuwany")["session"];
    Json game = call({{"action", "new_game"}, {"session", session}, {"name", "Klub do usunięcia"}});
    ASSERT_EQ(game["ok"], true) << game.dump();
    std::string club = game["club"]["player_id"];
    EXPECT_EQ(call({{"action", "account"}, {"session", session}})["account"]["club_name"],
              "Klub do usunięcia");

    Json asked = call({{"action", "delete_account_request"}, {"session", session}});
    EXPECT_EQ(
        asked["message"],
        "Wysłaliśmy kod na adres usun@example.com. Wpisz go, żeby na zawsze usunąć konto i klub. Kod jest "
        "ważny 10 minut.");
    std::string code = mail_.last("usun@example.com", PURPOSE_DELETE_ACCOUNT);
    // A wrong code costs a try and nothing else. The club is looked up before the right code is
    // sent, so its later absence can be put down to the confirmed deletion.
    Json miss = call({{"action", "delete_account_confirm"}, {"session", session}, {"code", wrong(code)}});
    EXPECT_EQ(miss["error"], "Zły kod. Zostały 4 próby.");
    EXPECT_NE(engine_->clubs().find(club), nullptr);

    Json done = call({{"action", "delete_account_confirm"}, {"session", session}, {"code", code}});
    EXPECT_EQ(done, (Json{{"ok", true},
                          {"deleted", true},
                          {"message", "Konto „Usuwany” i klub zostały usunięte. Do zobaczenia!"}}));
    EXPECT_EQ(engine_->clubs().find(club), nullptr);
    EXPECT_TRUE(service_->account_record("usuwany").is_null());
    // The count shows that the account's session was removed and does not merely point at an
    // account that is gone.
    EXPECT_EQ(service_->session_count(), 0u);
    EXPECT_EQ(call({{"action", "account"}, {"session", session}})["error"], SESSION_EXPIRED);

    // The address received its login code at the start of the test, and the gap after it has to
    // pass before another can be sent.
    now_ += 61;
    // The name is taken again in capitals, which the rule on letter case would refuse if the old
    // record were still there. The new account starts without a club, so nothing is inherited with
    // the name.
    Json again = sign_up("usun@example.com", "USUWANY");
    EXPECT_EQ(again["account"]["has_club"], false);
}

TEST_F(Accounts, FailingMailerWithdrawsTheCodeAndGivesTheCountBack) {
    // The fake mailer's error text contains both the full address and the code, as a real server's
    // reply may. The log line expected below has both masked inside that quoted text too, not only
    // where the service writes the address itself.
    mail_.fail = true;
    LogLines logs;
    Json r = call({{"action", "request_code"}, {"email", "poczta@example.com"}});
    EXPECT_EQ(r,
              (Json{{"ok", false}, {"error", "Nie udało się wysłać e-maila z kodem. Spróbuj za chwilę."}}));
    ASSERT_EQ(logs.all().size(), 1u);
    EXPECT_NE(logs.all()[0].find(
                  "ERROR Nie udało się wysłać kodu do po***@example.com: 550 relay refused for <po***@"
                  "example.com> code ******"),
              std::string::npos)
        << logs.all()[0];
    mail_.fail = false;
    // The clock has not moved since the failed attempt. This request can succeed only if the
    // failure gave back the gap and the count, so a player is not made to wait for a mail that
    // never left.
    std::string code = code_for("poczta@example.com");
    EXPECT_EQ(call({{"action", "verify_code"}, {"email", "poczta@example.com"}, {"code", code}})["ok"], true);
}

// The inputs try to slip mail headers, a second recipient or an SMTP command in through the
// address. The one with a zero byte is built with its length, 5 + 1 + 12 = 18, because as a plain
// C string it would end after the first five characters and no longer test the byte.
TEST_F(Accounts, HostileAddressesAreRefusedBeforeAnyMail) {
    // clang-format off
    const Json inputs[] = {
        "gracz@example.com\r\nBcc: wszyscy@example.com",
        "gracz@example.com\nSubject: darmowe NC",
        "gracz@example.com>\r\nRCPT TO:<ofiara@example.com",
        std::string("gracz\0@example.com", 18),
        "gracz@example.com, ofiara@example.com",
        std::string(300, 'a') + "@example.com",
        std::string(1 << 20, 'a'),
        Json::object({{"$ne", ""}}),
    };
    // clang-format on
    for (const auto& email : inputs) {
        SCOPED_TRACE(email.is_string() ? email.get<std::string>().substr(0, 60) : email.dump());
        EXPECT_EQ(call({{"action", "request_code"}, {"email", email}}),
                  (Json{{"ok", false}, {"error", BAD_EMAIL}}));
        // Checking a code refuses the address in the same way, before it looks for any code under
        // it.
        EXPECT_EQ(call({{"action", "verify_code"}, {"email", email}, {"code", "123456"}})["error"],
                  BAD_EMAIL);
    }
    EXPECT_TRUE(mail_.sent().empty());
}

TEST_F(Accounts, OversizedAndWrongKindsOfInputGetRefusals) {
    std::string code = code_for("duzy@example.com");
    Json big =
        call({{"action", "verify_code"}, {"email", "duzy@example.com"}, {"code", std::string(1 << 20, '1')}});
    // A megabyte of digits and a JSON object are treated as ordinary wrong codes. Each uses up a
    // try, 4 and then 3 left, so odd input is no way around the limit, and the right code still
    // works afterwards.
    EXPECT_EQ(big["error"], "Zły kod. Zostały 4 próby.");
    Json object = call({{"action", "verify_code"}, {"email", "duzy@example.com"}, {"code", Json::object()}});
    EXPECT_EQ(object["error"], "Zły kod. Zostały 3 próby.");
    EXPECT_EQ(call({{"action", "verify_code"}, {"email", "duzy@example.com"}, {"code", code}})["ok"], true);

    // Requests that are no object or carry no action fall through to the session check, so they
    // get the same reply as a game action without a login and do not throw.
    for (const Json& request : {Json(), Json::array({1, 2}), Json("request_code"), Json::object()}) {
        Json r = call(request);
        EXPECT_EQ(r, (Json{{"ok", false}, {"error", LOG_IN_FIRST}, {"auth", true}})) << request.dump();
    }
}

TEST_F(Accounts, ConfigNeedsNoSession) {
    Json r = call({{"action", "config"}});
    EXPECT_EQ(r["ok"], true);
    EXPECT_EQ(r["config"], config::client_config());
    EXPECT_EQ(r["content"], config::current()->content);
    // Without a cycle the key is absent instead of null, so clients can test for its presence.
    EXPECT_FALSE(r.contains("cycle"));
    service_->set_cycle([] { return Json{{"phase", "day"}}; });
    EXPECT_EQ(call({{"action", "config"}})["cycle"], (Json{{"phase", "day"}}));
}

TEST_F(Accounts, GameActionsActOnTheSessionsOwnClub) {
    std::string mine = sign_up("moj@example.com", "Wlasciciel")["session"];
    std::string other = sign_up("cudzy@example.com", "Sasiad", "10.0.0.2")["session"];
    // The account exists but has no club, which `no_club` tells apart from a missing login: there
    // is no `auth` flag in this reply.
    EXPECT_EQ(call({{"action", "state"}, {"session", mine}}),
              (Json{{"ok", false}, {"error", "Nie masz jeszcze klubu. Załóż nowy."}, {"no_club", true}}));
    std::string my_club =
        call({{"action", "new_game"}, {"session", mine}, {"name", "Mój"}})["club"]["player_id"];
    std::string their_club =
        call({{"action", "new_game"}, {"session", other}, {"name", "Cudzy"}})["club"]["player_id"];
    EXPECT_EQ(service_->account_record("wlasciciel")["player_id"], my_club);

    // The request carries the other player's club id, and the reply still shows the caller's club.
    // The club comes from the session's account, so an id in the request cannot open somebody
    // else's game.
    Json state = call({{"action", "state"}, {"session", mine}, {"player_id", their_club}});
    EXPECT_EQ(state["club"]["player_id"], my_club);
    EXPECT_EQ(state["club"]["name"], "Mój");
    Json summary = call({{"action", "account"}, {"session", mine}})["account"];
    EXPECT_EQ(summary["has_club"], true);
    EXPECT_EQ(summary["club_name"], "Mój");

    // A second new game leaves the first club in the engine, owned by nobody.
    std::string next =
        call({{"action", "new_game"}, {"session", mine}, {"name", "Drugi"}})["club"]["player_id"];
    // The old club is still found by its id, but the account now points at the new one, so the
    // player's later actions go there.
    EXPECT_NE(engine_->clubs().find(my_club), nullptr);
    EXPECT_EQ(service_->account_record("wlasciciel")["player_id"], next);

    Json attack = call({{"action", "attack"}, {"session", mine}, {"target", "nikt_taki"}});
    EXPECT_EQ(attack["error"], "Nie ma takiego gracza albo nie ma on klubu.");
}

TEST_F(Accounts, OldAccountIsMovedOnceWithItsPassword) {
    // A file from before e-mail login: names, password hashes and a club.
    std::string path = (dir_ / "accounts.json").string();
    // Builds a record in the old form, with a password hash and no address. The hash uses the
    // tests' low scrypt cost, as a full one would slow down the many attempts below.
    auto old_account = [](const char* name, const std::string& password) {
        return Json{{"username", name},
                    {"password", hash_password(password, TEST_SCRYPT_N)},
                    {"created", 1'500'000'000}};
    };
    Json old = {{"accounts",
                 {{"weteran", old_account("Weteran", "stare hasło")},
                  {"dlugi", old_account("Dlugi", std::string(128, 'p'))},
                  {"zajety", old_account("Zajety", "x")}}},
                {"sessions", Json::object()}};
    // This id belongs to no club in the engine. It only has to come through the move unchanged,
    // which is checked at the end.
    old["accounts"]["weteran"]["player_id"] = "abc123";
    // An address makes this account count as moved already, so even its right password must not
    // hand it to someone else.
    old["accounts"]["zajety"]["email"] = "juz@example.com";
    atomic_write(path, dump_pretty(old));
    // The file has to be written before the service starts, because the accounts are read when the
    // service is built.
    start(path);

    auto ticket_for = [&](const std::string& email) {
        std::string code = code_for(email);
        return call({{"action", "verify_code"}, {"email", email}, {"code", code}})["signup"]
            .get<std::string>();
    };
    std::string ticket = ticket_for("weteran@example.com");
    // `ticket` is captured by reference, so the new one assigned near the end is used without
    // another helper. The same ticket serves all the refusals, which shows that a failed move does
    // not use it up.
    auto move = [&](const std::string& name, const std::string& password,
                    const std::string& ip = "10.0.0.1") {
        return call(
            {{"action", "register"}, {"signup", ticket}, {"username", name}, {"legacy_password", password}},
            ip);
    };
    const char* const NO_OLD = "Nie ma starego konta o tej nazwie i haśle (albo ma już e-mail).";
    struct Case {
        const char* label;
        const char* name;
        std::string password;
    };
    // Five of the seven entries are for the same account in different spellings, and these make up
    // the five failures that lock the name. The other two count for other names. All seven come
    // from one client address, far below its limit of twenty.
    const Case refused[] = {
        {"wrong password", "Weteran", "zle haslo"},
        {"no such name", "Nieznany", "stare hasło"},
        {"account that has an address", "Zajety", "x"},
        {"the right one with more after 128 characters", "Weteran", std::string(128, 'x') + "stare hasło"},
        {"oversized", "Weteran", std::string(1 << 20, 'x')},
        {"name in other case", "weteran", "znowu zle"},
        {"fifth failure for the name", "Weteran", "i jeszcze raz"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.label);
        // One text covers a wrong password, an unknown name and an account already moved, so the
        // reply does not tell whether the name exists.
        EXPECT_EQ(move(c.name, c.password), (Json{{"ok", false}, {"error", NO_OLD}}));
    }
    // Five failures of one name in fifteen minutes lock it, from any network and with the right password.
    EXPECT_EQ(move("Weteran", "stare hasło", "10.0.0.9")["error"],
              "Za dużo nieudanych prób. Spróbuj za kilkanaście minut.");
    // The lock ends with this window of fifteen minutes, while the ticket lasts for thirty. That
    // is why the ticket from before the failures can still be used.
    now_ += FAIL_WINDOW;

    // Read before the move so that the old hash can first be shown to be in the file. Its absence
    // afterwards then means that the move removed it and not that the search was wrong.
    std::string file_before = read_text(path);
    Json moved = move("WETERAN", "stare hasło");
    EXPECT_EQ(moved["message"],
              "Konto „Weteran” przeniesione. Od teraz logujesz się kodem wysyłanym na weteran@example.com.");
    Json record = service_->account_record("weteran");
    EXPECT_EQ(record["email"], "weteran@example.com");
    EXPECT_FALSE(record.contains("password"));
    EXPECT_EQ(record["player_id"], "abc123");
    // The right password does not help a second time: the successful move has used up the ticket.
    EXPECT_EQ(move("Weteran", "stare hasło")["error"], TICKET_EXPIRED);
    std::string file_after = read_text(path);
    EXPECT_NE(file_before.find(old["accounts"]["weteran"]["password"].get<std::string>()), std::string::npos);
    EXPECT_EQ(file_after.find(old["accounts"]["weteran"]["password"].get<std::string>()), std::string::npos);
    EXPECT_EQ(file_after.find(moved["session"].get<std::string>()), std::string::npos);
    EXPECT_NE(file_after.find(sha256_hex(moved["session"].get<std::string>())), std::string::npos);

    // Only the first 128 characters of an old password count.
    ticket = ticket_for("dlugi@example.com");
    // The old password is 128 letters long, so the added text falls behind the cut and the rest
    // matches. In the refused list the same cut works the other way: there the right words stand
    // behind 128 other letters and are ignored.
    EXPECT_EQ(move("Dlugi", std::string(128, 'p') + "reszta")["ok"], true);
}

TEST_F(Accounts, ManyThreadsLogInAtOnce) {
    std::vector<std::thread> threads;
    // The vector gets its full size before the threads start. Each thread writes just its own
    // element and nothing resizes the vector, so it needs no lock.
    std::vector<std::string> sessions(8);
    for (int i = 0; i < 8; ++i) {
        // `i` is captured by value, because the loop changes it while the threads run. Each thread
        // also has its own mail and client address, so no limit comes into play and a failure
        // points to the shared state in the service.
        threads.emplace_back([&, i] {
            std::string email = "watek" + std::to_string(i) + "@example.com";
            Json r = service_->handle({{"action", "request_code"}, {"email", email}},
                                      "10.1.0." + std::to_string(i));
            Json v =
                service_->handle({{"action", "verify_code"}, {"email", email}, {"code", mail_.last(email)}},
                                 "10.1.0." + std::to_string(i));
            Json reg = service_->handle(
                {{"action", "register"}, {"signup", v["signup"]}, {"username", "Watek" + std::to_string(i)}},
                "10.1.0." + std::to_string(i));
            sessions[static_cast<size_t>(i)] = reg.value("session", "");
        });
    }
    for (auto& t : threads)
        t.join();
    // Read after all threads have been joined, so each element is complete. A login that failed in
    // its thread left an empty string, which this request would refuse.
    for (const auto& s : sessions)
        EXPECT_EQ(call({{"action", "account"}, {"session", s}})["ok"], true);
    EXPECT_EQ(service_->session_count(), 8u);
}

TEST_F(Accounts, StaleKeysAreSweptSoMemoryStaysBounded) {
    for (int i = 0; i < 200; ++i) {
        std::string ip = "172.16." + std::to_string(i / 10) + "." + std::to_string(i);
        std::string email = "ulotny" + std::to_string(i) + "@example.com";
        call({{"action", "request_code"}, {"email", email}}, ip);
        // The code is wrong on purpose, so each round leaves a record of a failure as well as
        // those of the sent code. With a new mail and client address every time, 200 rounds have
        // to leave at least three keys each, 600 together.
        call({{"action", "verify_code"}, {"email", email}, {"code", "x"}}, ip);
    }
    EXPECT_GE(service_->tracked_keys(), 600u);
    now_ += 3600;
    // An hour later every window has run out. There is no timer: the old keys are dropped while a
    // request is handled, and even one that needs no login is enough.
    call({{"action", "config"}});
    EXPECT_EQ(service_->tracked_keys(), 0u);
}

TEST_F(Accounts, NoSecretOrFullAddressReachesTheLog) {
    LogLines logs;
    // The log-only mailer is the operator's way to see codes: its lines are the one exception.
    GameService service(*engine_, (dir_ / "accounts.json").string(), TEST_SCRYPT_N, [this] { return now_; });
    std::vector<std::string> secrets;
    // Sends a request to the local service and collects every session and ticket it hands out, so
    // the search at the end knows them all without each step having to list them.
    auto call_ = [&](Json request) {
        Json r = service.handle(request, "10.0.0.1");
        for (const char* key : {"session", "signup"})
            if (r.contains(key)) secrets.push_back(r[key]);
        return r;
    };
    // The code as the operator reads it from the mailer's line.
    auto mailed = [&](const std::string& email) {
        // Later lines overwrite earlier ones, so the newest code for the address wins. The code is
        // the last six characters of the line, and the colon after the address keeps lines that
        // merely mention it from matching.
        std::string code;
        for (const auto& line : logs.all())
            if (line.find("Brak SMTP") != std::string::npos && line.find(email + ": ") != std::string::npos)
                code = line.substr(line.size() - 6);
        secrets.push_back(code);
        return code;
    };
    const std::string email = "tajny.gracz@example.com", other = "drugi.adres@example.com";
    call_({{"action", "request_code"}, {"email", email}});
    Json v = call_({{"action", "verify_code"}, {"email", email}, {"code", mailed(email)}});
    std::string session =
        call_({{"action", "register"}, {"signup", v["signup"]}, {"username", "Tajny"}})["session"];
    // The code has already been used, so this and the altered session below exercise the refusals.
    // Error paths are where a rejected value is most easily written to a log.
    call_({{"action", "verify_code"}, {"email", email}, {"code", "999999"}});
    call_({{"action", "account"}, {"session", session + "x"}});
    call_({{"action", "change_email_request"}, {"session", session}, {"email", other}});
    call_({{"action", "change_email_confirm"}, {"session", session}, {"code", mailed(other)}});
    const std::string third = "trzeci.adres@example.com";
    call_({{"action", "request_code"}, {"email", third}});
    Json t = call_({{"action", "verify_code"}, {"email", third}, {"code", mailed(third)}});
    Json moved = call_({{"action", "register"},
                        {"signup", t["signup"]},
                        {"username", "Stary"},
                        {"legacy_password", "hasło-123"}});
    // The move has to be refused for the old password to pass through the failure path; the
    // password is added to the secrets below.
    EXPECT_EQ(moved["ok"], false);
    now_ += 61;
    call_({{"action", "delete_account_request"}, {"session", session}});
    call_({{"action", "delete_account_confirm"}, {"session", session}, {"code", mailed(other)}});
    // A failing delivery is logged with the address masked.
    mail_.fail = true;
    // This goes to the fixture's own service, the one with the fake mailer, and not to the local
    // one that writes its codes to the log. Both are captured by the same log.
    call({{"action", "request_code"}, {"email", email}});

    ASSERT_FALSE(logs.all().empty());
    secrets.insert(secrets.end(), {email, other, third, "hasło-123"});
    for (const auto& line : logs.all()) {
        if (line.find("Brak SMTP - kod") != std::string::npos) continue;
        for (const auto& secret : secrets) {
            // An empty string is found in every line, so a code that `mailed` failed to pick up
            // would show as a confusing leak. Stopping here names the real cause.
            ASSERT_FALSE(secret.empty());
            EXPECT_EQ(line.find(secret), std::string::npos) << secret << " in: " << line;
        }
    }
    // Every line that names an address names it masked.
    int masked = 0;
    for (const auto& line : logs.all())
        masked += line.find("ta***@example.com") != std::string::npos ||
                  line.find("dr***@example.com") != std::string::npos;
    // Guards against a log that passes just because addresses are not mentioned at all: at least
    // two lines must contain a masked one.
    EXPECT_GE(masked, 2);
}

TEST_F(Accounts, BrokenAccountFilesStopTheStartAndStayAsTheyWere) {
    // clang-format off
    const char* const broken[] = {
        "{\"accounts\": {",
        "[1, 2, 3]",
        "{\"accounts\": [\"nie obiekt\"]}",
        "{\"sessions\": \"nie obiekt\"}",
    };
    // clang-format on
    std::string path = (dir_ / "accounts.json").string();
    for (const char* text : broken) {
        SCOPED_TRACE(text);
        // The texts are a cut-off document, a list as the root, and each of the two sections with
        // the wrong type, so every level of the structure is broken once.
        atomic_write(path, text);
        // The constructor has to throw instead of starting with no accounts, since the next save
        // would then replace the players' data with an empty file.
        EXPECT_ANY_THROW(GameService(
            *engine_, path, TEST_SCRYPT_N, [this] { return now_; }, mail_.mailer()));
        // The file must be the same byte for byte after the failed start, so that it can still be
        // repaired by hand.
        EXPECT_EQ(read_text(path), text);
    }
}

TEST_F(Accounts, RowsThatAreNotRecordsOpenNothing) {
    std::string path = (dir_ / "accounts.json").string();
    // Whole sections of the right type may still hold bad rows: an account that is a number, a
    // session without an expiry, and a session that leads to the bad account. One good account and
    // one good session stand beside them to show that the rest stays usable.
    Json saved = {
        {"accounts", {{"liczba", 42}, {"dobry", {{"username", "Dobry"}, {"email", "dobry@example.com"}}}}},
        {"sessions",
         {{sha256_hex("bez-wygasniecia"), {{"user", "dobry"}}},
          {sha256_hex("do-liczby"), {{"user", "liczba"}, {"expires", now_ + 100}}},
          {sha256_hex("dobra"), {{"user", "dobry"}, {"expires", now_ + 100}}}}}};
    atomic_write(path, dump_pretty(saved));
    LogLines logs;
    start(path);
    // A session without an expiry is refused and not taken as one that lasts for ever.
    EXPECT_EQ(call({{"action", "account"}, {"session", "bez-wygasniecia"}})["auth"], true);
    EXPECT_EQ(call({{"action", "account"}, {"session", "do-liczby"}})["auth"], true);
    EXPECT_EQ(call({{"action", "account"}, {"session", "dobra"}})["account"]["username"], "Dobry");
    // Only the bad account is reported. The two unusable sessions add no lines of their own, and
    // the start goes on, unlike with a file whose sections have the wrong type.
    ASSERT_EQ(logs.all().size(), 1u);
    EXPECT_NE(logs.all()[0].find("WARNING Konto liczba"), std::string::npos) << logs.all()[0];
}

}  // namespace
}  // namespace bw::test
