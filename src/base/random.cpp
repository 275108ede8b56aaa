#include "base/random.h"

#include <cmath>
#include <fstream>
#include <random>

namespace bw {

namespace {

uint64_t splitmix64(uint64_t& x) {
    uint64_t z = (x += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

uint64_t rotl(uint64_t x, int k) {
    return (x << k) | (x >> (64 - k));
}

}  // namespace

Random::Random() {
    std::random_device rd;
    uint64_t x = (static_cast<uint64_t>(rd()) << 32) ^ rd();
    for (auto& s : s_)
        s = splitmix64(x);
}

Random::Random(std::string_view seed_text) {
    seed(seed_text);
}

void Random::seed(std::string_view seed_text) {
    // FNV-1a of the text, then splitmix64 to fill the state.
    uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : seed_text) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    for (auto& s : s_)
        s = splitmix64(h);
}

uint64_t Random::next_u64() {
    uint64_t result = rotl(s_[1] * 5, 7) * 9;
    uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
}

double Random::uniform() {
    return static_cast<double>(next_u64() >> 11) * 0x1.0p-53;
}

double Random::uniform(double a, double b) {
    return a + (b - a) * uniform();
}

int64_t Random::randint(int64_t a, int64_t b) {
    if (b < a) throw std::invalid_argument("randint: empty range");
    uint64_t span = static_cast<uint64_t>(b) - static_cast<uint64_t>(a) + 1;
    if (span == 0) return static_cast<int64_t>(next_u64());  // the whole 64-bit range
    // Rejection sampling keeps every value equally likely.
    uint64_t limit = UINT64_MAX - UINT64_MAX % span;
    uint64_t r;
    do {
        r = next_u64();
    } while (r >= limit);
    return static_cast<int64_t>(static_cast<uint64_t>(a) + r % span);
}

double Random::gauss(double mu, double sigma) {
    double u1 = 1.0 - uniform();  // (0, 1]
    double u2 = uniform();
    return mu + sigma * std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2);
}

std::string random_hex_id() {
    unsigned char bytes[16];
    std::ifstream urandom("/dev/urandom", std::ios::binary);
    if (!urandom.read(reinterpret_cast<char*>(bytes), sizeof bytes)) {
        std::random_device rd;
        for (auto& b : bytes)
            b = static_cast<unsigned char>(rd());
    }
    static const char* HEX = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += HEX[b >> 4];
        out += HEX[b & 15];
    }
    return out;
}

}  // namespace bw
