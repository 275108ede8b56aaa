// The game's own deterministic random generator (xoshiro256**), with the helpers the rules need.
// The same seed gives the same sequence on every platform and standard library, which std::
// distributions do not promise. One generator belongs to one owner; it is not thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace bw {

class Random {
  public:
    // Unseeded: seeded from the system's entropy.
    Random();
    // Seeded from a text (an integer seed is passed as its decimal text), so "dealers-42" works too.
    explicit Random(std::string_view seed);
    explicit Random(int64_t seed) : Random(std::to_string(seed)) {}

    // Re-seeds in place.
    void seed(std::string_view seed);

    uint64_t next_u64();
    // Uniform in [0, 1).
    double uniform();
    // Uniform in [a, b) (or [b, a) when b < a).
    double uniform(double a, double b);
    // Whole number in [a, b], both inclusive. REQUIRES: a <= b.
    int64_t randint(int64_t a, int64_t b);
    // True with probability p (a draw below p).
    bool chance(double p) { return uniform() < p; }
    // Normal distribution (Box-Muller; one value per call, two draws).
    double gauss(double mu, double sigma);

    // A random element. REQUIRES: !items.empty().
    template <class T>
    const T& choice(const std::vector<T>& items) {
        if (items.empty()) throw std::out_of_range("choice from an empty list");
        return items[static_cast<size_t>(randint(0, static_cast<int64_t>(items.size()) - 1))];
    }

    // Fisher-Yates shuffle in place.
    template <class T>
    void shuffle(std::vector<T>& items) {
        for (size_t i = items.size(); i > 1; --i) {
            size_t j = static_cast<size_t>(randint(0, static_cast<int64_t>(i) - 1));
            std::swap(items[i - 1], items[j]);
        }
    }

  private:
    uint64_t s_[4];
};

// 32 lower-case hexadecimal digits from the system's cryptographic random source.
std::string random_hex_id();

}  // namespace bw
