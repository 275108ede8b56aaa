#include "server/accounts/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <semaphore>
#include <vector>

namespace bw {

namespace {

constexpr char B64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char B64URL[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::string_view data, const char* alphabet, bool fill) {
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    size_t i = 0;
    auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(data[k])); };
    for (; i + 3 <= data.size(); i += 3) {
        uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        for (int s = 18; s >= 0; s -= 6)
            out += alphabet[(v >> s) & 63];
    }
    size_t rest = data.size() - i;
    if (rest > 0) {
        uint32_t v = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        if (rest == 2) out += alphabet[(v >> 6) & 63];
        if (fill) out.append(rest == 1 ? "==" : "=");
    }
    return out;
}

// One whole number of decimal digits only (no sign, no blanks).
std::optional<uint64_t> parse_count(std::string_view text) {
    if (text.empty() || text.size() > 19 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    uint64_t v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

// Cost limits for stored hashes: a broken or hostile row must not be able to ask for gigabytes.
constexpr uint64_t MAX_SCRYPT_MEMORY = 64ull << 20;
constexpr size_t MIN_KEY = 16, MAX_KEY = 64, MAX_SALT = 64;

std::string derive(std::string_view password, std::string_view salt, uint64_t n, uint64_t r, uint64_t p,
                   size_t length) {
    std::string key(length, '\0');
    // OpenSSL counts the block buffers besides the 128 r N table; leave room for them.
    uint64_t maxmem = 128 * r * (n + p + 2) + (1u << 20);
    if (EVP_PBE_scrypt(password.data(), password.size(), reinterpret_cast<const unsigned char*>(salt.data()),
                       salt.size(), n, r, p, maxmem, reinterpret_cast<unsigned char*>(key.data()),
                       length) != 1)
        throw CryptoError("scrypt failed");
    return key;
}

std::counting_semaphore<PARALLEL_HASHES>& hash_slots() {
    static std::counting_semaphore<PARALLEL_HASHES> slots(PARALLEL_HASHES);
    return slots;
}
std::atomic<int> running{0};
std::atomic<int> peak{0};

}  // namespace

std::string sha256_hex(std::string_view data) {
    // Fetched once and one context per thread: every request checks a session digest, and looking the
    // algorithm up each time takes the library's locks.
    static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
    struct Context {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        ~Context() { EVP_MD_CTX_free(ctx); }
    };
    thread_local Context context;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!md || !context.ctx || EVP_DigestInit_ex2(context.ctx, md, nullptr) != 1 ||
        EVP_DigestUpdate(context.ctx, data.data(), data.size()) != 1 ||
        EVP_DigestFinal_ex(context.ctx, digest, &length) != 1)
        throw CryptoError("SHA-256 failed");
    static const char* HEX = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        out += HEX[digest[i] >> 4];
        out += HEX[digest[i] & 15];
    }
    return out;
}

std::string random_bytes(std::size_t n) {
    std::string out(n, '\0');
    if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
        throw CryptoError("the cryptographic random source failed");
    return out;
}

std::string random_token(std::size_t bytes) {
    return base64url_encode(random_bytes(bytes));
}

std::string random_code(int digits) {
    uint64_t range = 1;
    for (int i = 0; i < digits; ++i)
        range *= 10;
    // Rejecting the top of the 32-bit range keeps every code equally likely.
    const uint64_t limit = (uint64_t{1} << 32) / range * range;
    for (;;) {
        std::string b = random_bytes(4);
        uint64_t v = 0;
        for (char c : b)
            v = v << 8 | static_cast<unsigned char>(c);
        if (v >= limit) continue;
        std::string out = std::to_string(v % range);
        return std::string(static_cast<size_t>(digits) - out.size(), '0') + out;
    }
}

bool secure_equal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string base64_encode(std::string_view data) {
    return encode(data, B64, true);
}

std::string base64url_encode(std::string_view data) {
    return encode(data, B64URL, false);
}

std::optional<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    size_t fill = 0;
    while (fill < 2 && fill < text.size() && text[text.size() - 1 - fill] == '=')
        ++fill;
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < text.size() - fill; ++i) {
        const char* p = std::find(B64, B64 + 64, text[i]);
        if (p == B64 + 64) return std::nullopt;
        acc = acc << 6 | static_cast<uint32_t>(p - B64);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    // Leftover bits must be zero, or two texts would decode to the same bytes.
    if ((acc & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

std::string hash_password(std::string_view password, uint64_t n) {
    std::string salt = random_bytes(16);
    std::string key = derive(password, salt, n, SCRYPT_R, SCRYPT_P, 32);
    return "scrypt$" + std::to_string(n) + "$" + std::to_string(SCRYPT_R) + "$" + std::to_string(SCRYPT_P) +
           "$" + base64_encode(salt) + "$" + base64_encode(key);
}

bool verify_password(std::string_view password, std::string_view stored) {
    std::vector<std::string_view> f;
    size_t start = 0;
    for (;;) {
        size_t end = stored.find('$', start);
        f.push_back(
            stored.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    if (f.size() != 6 || f[0] != "scrypt") return false;
    auto n = parse_count(f[1]), r = parse_count(f[2]), p = parse_count(f[3]);
    auto salt = base64_decode(f[4]), want = base64_decode(f[5]);
    if (!n || !r || !p || !salt || !want) return false;
    if (*n < 2 || (*n & (*n - 1)) != 0 || *r < 1 || *r > 32 || *p < 1 || *p > 16) return false;
    if (*n > MAX_SCRYPT_MEMORY / (128 * *r) || salt->empty() || salt->size() > MAX_SALT ||
        want->size() < MIN_KEY || want->size() > MAX_KEY)
        return false;

    struct Slot {
        Slot() {
            hash_slots().acquire();
            int now = ++running;
            for (int seen = peak.load(); now > seen && !peak.compare_exchange_weak(seen, now);) {
            }
        }
        ~Slot() {
            --running;
            hash_slots().release();
        }
    } slot;
    std::string got = derive(password, *salt, *n, *r, *p, want->size());
    return secure_equal(got, *want);
}

int take_peak_verifications() {
    return peak.exchange(running.load());
}

}  // namespace bw
