// One-time codes of GameService (login, new address, deletion) and the buckets that limit them.
#include <algorithm>

#include "base/i18n.h"
#include "base/log.h"
#include "base/unicode.h"
#include "server/accounts/account_util.h"
#include "server/accounts/accounts.h"

namespace bw {

namespace {

// A real code has 6 digits; a longer entry is simply wrong, without the Unicode work.
constexpr size_t MAX_CODE_INPUT = 256;

// The mailer's error text with the address and the code masked, whatever the SMTP server echoed.
std::string scrubbed(std::string text, const std::string& email, const std::string& code) {
    auto replace = [&](const std::string& from, const std::string& to) {
        for (size_t p = text.find(from); !from.empty() && p != std::string::npos;
             p = text.find(from, p + to.size()))
            text.replace(p, from.size(), to);
    };
    replace(email, log::mask_email(email));
    replace(code, "******");
    return text;
}

}  // namespace

GameService::Bucket& GameService::recent(Buckets& buckets, const std::string& key, double window,
                                         double now) {
    Bucket& times = buckets[key];
    while (!times.empty() && times.front() <= now - window)
        times.pop_front();
    return times;
}

void GameService::add_failure(const std::string& key, double now) {
    recent(failures_, key, FAIL_WINDOW, now).push_back(now);
}

void GameService::send_code(Slot GameService::*codes, const std::string& slot_key, const std::string& email,
                            const std::string& purpose, const std::string& address) {
    const std::string bucket_key = purpose == PURPOSE_LOGIN ? "e:" + email : purpose + ":" + email;
    const std::string code = random_code(CODE_LENGTH);
    const std::string hash = sha256_hex(email + ":" + code);
    double sent = 0;
    {
        MutexLock lock(mutex_);
        double now = clock_();
        Bucket& mine = recent(sends_, bucket_key, HOUR, now);
        if (!mine.empty() && now - mine.back() < CODE_RESEND) {
            auto wait = static_cast<int64_t>(CODE_RESEND - (now - mine.back())) + 1;
            throw AccountError(tr("Kod został już wysłany. Nowy możesz zamówić za {0} s.", wait), 0, wait);
        }
        Bucket& from = recent(sends_, "ip:" + address, HOUR, now);
        if (mine.size() >= MAX_CODES_PER_EMAIL || from.size() >= MAX_CODES_PER_IP)
            throw AccountError(tr("Za dużo wysłanych kodów. Spróbuj za godzinę."));
        (this->*codes)[slot_key] = PendingCode{hash, now + CODE_TTL, 0, email};
        mine.push_back(now);
        from.push_back(now);
        sent = now;
    }
    std::string why;
    try {
        mailer_(email, code, purpose);
        return;
    } catch (const std::exception& e) {
        why = scrubbed(e.what(), email, code);
    } catch (...) {
        why = "?";
    }
    log::error("Nie udało się wysłać kodu do %s: %s", log::mask_email(email), why);
    {
        MutexLock lock(mutex_);
        // Only this request's code: a newer one of the same slot stays.
        Slot& slot = this->*codes;
        if (auto it = slot.find(slot_key); it != slot.end() && it->second.hash == hash) slot.erase(it);
        // The address gets its count back, so the player may ask again at once; the client address
        // keeps it, so a failing mailer cannot be driven without limit.
        if (auto it = sends_.find(bucket_key); it != sends_.end()) {
            auto mine = std::find(it->second.rbegin(), it->second.rend(), sent);
            if (mine != it->second.rend()) it->second.erase(std::next(mine).base());
        }
    }
    throw AccountError(tr("Nie udało się wysłać e-maila z kodem. Spróbuj za chwilę."));
}

GameService::PendingCode GameService::check_code_locked(Slot& slot, const std::string& slot_key,
                                                        const Json& request, const std::string& address,
                                                        double now) {
    std::string code = account_util::text_of(member(request, "code")).value_or("");
    code = code.size() > MAX_CODE_INPUT ? std::string("-") : unicode::remove_spaces(code);
    Bucket& failed = recent(failures_, "ip:" + address, FAIL_WINDOW, now);
    if (failed.size() >= MAX_FAILS_PER_IP)
        throw AccountError(tr("Za dużo nieudanych prób. Spróbuj za kilkanaście minut."));
    auto it = slot.find(slot_key);
    if (it == slot.end() || it->second.expires <= now) {
        if (it != slot.end()) slot.erase(it);
        throw AccountError(tr("Kod wygasł albo nie został wysłany. Poproś o nowy kod."),
                           AccountError::CODE_EXPIRED);
    }
    PendingCode& pending = it->second;
    if (!secure_equal(pending.hash, sha256_hex(pending.email + ":" + code))) {
        failed.push_back(now);
        pending.attempts += 1;
        if (pending.attempts >= CODE_ATTEMPTS) {
            slot.erase(it);
            throw AccountError(tr("Za dużo błędnych prób. Poproś o nowy kod."), AccountError::CODE_EXPIRED);
        }
        int left = CODE_ATTEMPTS - pending.attempts;
        if (left >= 2) throw AccountError(tr("Zły kod. Zostały {0} próby.", left));
        throw AccountError(tr("Zły kod. Została 1 próba."));
    }
    PendingCode used = std::move(pending);
    slot.erase(it);  // a code works once
    return used;
}

void GameService::sweep_locked(double now) {
    // A clock set back also sweeps, so a jump cannot postpone it for long.
    if (!sweep_due(now)) return;
    last_sweep_.store(now, std::memory_order_relaxed);
    auto stale = [now](Buckets& buckets, double window) {
        for (auto it = buckets.begin(); it != buckets.end();)
            it = it->second.empty() || it->second.back() <= now - window ? buckets.erase(it) : std::next(it);
    };
    stale(sends_, HOUR);
    stale(failures_, FAIL_WINDOW);
    stale(registrations_, HOUR);
    for (Slot* slot : {&login_codes_, &email_changes_, &deletions_}) {
        for (auto it = slot->begin(); it != slot->end();)
            it = it->second.expires <= now ? slot->erase(it) : std::next(it);
    }
    for (auto it = tickets_.begin(); it != tickets_.end();)
        it = it->second.expires <= now ? tickets_.erase(it) : std::next(it);
}

}  // namespace bw
