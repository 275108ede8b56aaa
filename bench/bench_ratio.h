// Runs the registered benchmarks and then prints the ratios the project's goals are stated in, all
// measured in this one run (absolute times differ between machines; ratios should not).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bw::bench {

class RecordingReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            if (r.run_type == Run::RT_Iteration)
                times_[r.benchmark_name()] = r.GetAdjustedCPUTime();  // CPU time: steadier on a busy machine
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double time(const std::string& name) const {
        auto it = times_.find(name);
        return it == times_.end() ? 0.0 : it->second;
    }

  private:
    std::map<std::string, double> times_;
};

struct Ratio {
    std::string label;
    std::string numerator;
    std::string denominator;
    double goal;  // the ratio should stay below this; 0 means no goal
};

inline int run_with_ratios(int argc, char** argv, const std::vector<Ratio>& ratios) {
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    for (const auto& r : ratios) {
        double a = reporter.time(r.numerator), b = reporter.time(r.denominator);
        if (a <= 0 || b <= 0) continue;
        double ratio = a / b;
        if (r.goal > 0) {
            std::printf("%-60s %6.2f (goal < %.2f: %s)\n", r.label.c_str(), ratio, r.goal,
                        ratio < r.goal ? "met" : "NOT MET");
        } else {
            std::printf("%-60s %6.2f\n", r.label.c_str(), ratio);
        }
    }
    benchmark::Shutdown();
    return 0;
}

}  // namespace bw::bench
