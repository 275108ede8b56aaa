#include "base/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <numeric>
#include <vector>

namespace bw {
namespace {

std::vector<uint64_t> draws(Random& r, int n) {
    std::vector<uint64_t> out;
    for (int i = 0; i < n; ++i)
        out.push_back(r.next_u64());
    return out;
}

TEST(RandomTest, SameSeedGivesTheSameSequence) {
    Random a("42"), b("42"), c(int64_t{42});
    std::vector<uint64_t> first = draws(a, 200);
    EXPECT_EQ(draws(b, 200), first);
    EXPECT_EQ(draws(c, 200), first);  // an integer seed is its decimal text
    // Re-seeding starts the sequence over.
    a.seed("42");
    EXPECT_EQ(draws(a, 200), first);
}

TEST(RandomTest, DifferentSeedsGiveDifferentSequences) {
    const char* seeds[] = {"42", "43", "dealers-1", "dealers-2", ""};
    std::vector<std::vector<uint64_t>> seqs;
    for (const char* s : seeds) {
        Random r(s);
        seqs.push_back(draws(r, 8));
    }
    for (size_t i = 0; i < seqs.size(); ++i)
        for (size_t j = i + 1; j < seqs.size(); ++j)
            EXPECT_NE(seqs[i], seqs[j]) << seeds[i] << " vs " << seeds[j];
}

TEST(RandomTest, SeededDrawsArePinned) {
    // Seeded games (the tutorial, tests of the engine) depend on these exact values on every platform;
    // a change to the generator or its helpers must be deliberate.
    Random r("tutorial");
    std::vector<int64_t> got;
    for (int i = 0; i < 8; ++i)
        got.push_back(r.randint(1, 100));
    EXPECT_EQ(got, (std::vector<int64_t>{64, 42, 77, 63, 57, 31, 15, 8}));
    EXPECT_EQ(Random("0").next_u64(), 2579613670507000184ULL);
    EXPECT_DOUBLE_EQ(Random("7").uniform(), 0.61281932770175573);
}

TEST(RandomTest, RandintIsInclusiveAndRoughlyUniform) {
    Random r("dice");
    std::map<int64_t, int> counts;
    const int n = 60000;
    for (int i = 0; i < n; ++i)
        ++counts[r.randint(1, 6)];
    ASSERT_EQ(counts.size(), 6u);
    EXPECT_EQ(counts.begin()->first, 1);
    EXPECT_EQ(counts.rbegin()->first, 6);
    // Expected 10000 each, standard deviation about 91: 500 is more than five of them.
    for (const auto& [face, count] : counts)
        EXPECT_NEAR(count, n / 6, 500) << face;

    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(r.randint(5, 5), 5);
        int64_t v = r.randint(-3, -1);
        EXPECT_TRUE(v >= -3 && v <= -1) << v;
    }
    const int64_t lo = std::numeric_limits<int64_t>::min(), hi = std::numeric_limits<int64_t>::max();
    r.randint(lo, hi);  // the whole range must not loop forever
    EXPECT_THROW(r.randint(2, 1), std::invalid_argument);
}

TEST(RandomTest, UniformStaysInHalfOpenRange) {
    Random r("u");
    double sum = 0;
    const int n = 20000;
    for (int i = 0; i < n; ++i) {
        double v = r.uniform();
        ASSERT_GE(v, 0.0);
        ASSERT_LT(v, 1.0);
        sum += v;
        double w = r.uniform(2.0, 5.0);
        ASSERT_GE(w, 2.0);
        ASSERT_LT(w, 5.0);
    }
    EXPECT_NEAR(sum / n, 0.5, 0.01);
}

TEST(RandomTest, ChanceAtTheEdgesIsCertain) {
    Random r("c");
    int hits = 0;
    const int n = 20000;
    for (int i = 0; i < n; ++i) {
        ASSERT_FALSE(r.chance(0.0));
        ASSERT_TRUE(r.chance(1.0));
        hits += r.chance(0.3);
    }
    EXPECT_NEAR(hits, 0.3 * n, 400);
}

TEST(RandomTest, GaussHasItsMeanAndSpread) {
    Random r("g");
    const int n = 20000;
    double sum = 0, sq = 0;
    for (int i = 0; i < n; ++i) {
        double v = r.gauss(10.0, 2.0);
        ASSERT_TRUE(std::isfinite(v));
        sum += v;
        sq += v * v;
    }
    double mean = sum / n;
    EXPECT_NEAR(mean, 10.0, 0.1);
    EXPECT_NEAR(std::sqrt(sq / n - mean * mean), 2.0, 0.1);
}

TEST(RandomTest, ShuffleIsAPermutationAndChoicePicksMembers) {
    Random r("s");
    std::vector<int> items(50);
    std::iota(items.begin(), items.end(), 0);
    std::vector<int> shuffled = items;
    r.shuffle(shuffled);
    EXPECT_NE(shuffled, items);
    EXPECT_TRUE(std::is_permutation(shuffled.begin(), shuffled.end(), items.begin(), items.end()));

    std::vector<int> empty, one{7};
    r.shuffle(empty);
    r.shuffle(one);
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(one, std::vector<int>{7});

    std::vector<int> seen(5, 0);
    std::vector<int> five{0, 1, 2, 3, 4};
    for (int i = 0; i < 500; ++i)
        ++seen[static_cast<size_t>(r.choice(five))];
    for (int count : seen)
        EXPECT_GT(count, 50);
    EXPECT_THROW(r.choice(empty), std::out_of_range);
}

}  // namespace
}  // namespace bw
