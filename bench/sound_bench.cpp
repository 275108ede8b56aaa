// The first render of every sound recipe together, which a player waits for once per sound and volume
// before the cache answers: goal under 20 ms for all fifteen. Prints the median of repeated runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "desktop/sound.h"

int main() {
    std::vector<double> runs;
    size_t bytes = 0;
    for (int r = 0; r < 31; ++r) {
        const auto start = std::chrono::steady_clock::now();
        for (const auto& [name, tones] : bw::desktop::sounds())
            bytes += bw::desktop::render(name, 0.7).size();
        runs.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(runs.begin(), runs.end());
    const double median = runs[runs.size() / 2];
    std::printf("sound effects: first render of all %zu recipes (%zu bytes of WAV a run)\n",
                bw::desktop::sounds().size(), bytes / runs.size());
    std::printf("  median %.3f ms, fastest %.3f ms (goal: under 20 ms; ratio to goal %.2f: %s)\n", median,
                runs.front(), median / 20.0, median < 20.0 ? "met" : "NOT MET");
    return 0;
}
