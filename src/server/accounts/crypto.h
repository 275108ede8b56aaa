// Security primitives of the account layer: SHA-256 digests, codes and tokens from the operating
// system's cryptographic source (OpenSSL RAND_bytes), constant-time comparison, and scrypt hashes of
// the passwords of accounts from before e-mail login. Every function may be called from any thread;
// password verifications run at most PARALLEL_HASHES at a time in the whole process, because each
// needs about 16 MiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace bw {

inline constexpr uint64_t SCRYPT_N = 16384;
inline constexpr uint32_t SCRYPT_R = 8;
inline constexpr uint32_t SCRYPT_P = 1;
inline constexpr int PARALLEL_HASHES = 4;

// The random source or the hash function failed; nothing was made.
class CryptoError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view data);

// `n` bytes from the cryptographic source. Throws CryptoError.
std::string random_bytes(std::size_t n);

// `bytes` random bytes in URL-safe Base64 without "=" fill (32 bytes give 43 characters).
std::string random_token(std::size_t bytes);

// `digits` decimal digits, leading zeros kept, every value equally likely. Throws CryptoError.
std::string random_code(int digits);

// Equality whose time depends only on the lengths, never on where the texts differ.
bool secure_equal(std::string_view a, std::string_view b);

// Standard Base64 with "=" fill, and its strict inverse (nullopt for anything malformed).
std::string base64_encode(std::string_view data);
std::optional<std::string> base64_decode(std::string_view text);
// URL-safe Base64 without fill.
std::string base64url_encode(std::string_view data);

// "scrypt$N$r$p$salt$hash" with a fresh 16-byte salt and a 32-byte key. Throws CryptoError.
std::string hash_password(std::string_view password, uint64_t n = SCRYPT_N);

// True when `stored` is a well-formed hash of `password`. Anything malformed, and cost parameters
// beyond what this server would ever have written, count as a wrong password. Waits for one of the
// PARALLEL_HASHES slots.
bool verify_password(std::string_view password, std::string_view stored);

// The most verifications that ran at once since the previous call (for tests of the limit).
int take_peak_verifications();

}  // namespace bw
