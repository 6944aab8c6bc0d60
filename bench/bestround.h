#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace vandrel::bench {

// Console reporter that also keeps the best real time of each benchmark and thread count. Benchmarks register
// their rounds alternating with their baseline's, and the best round of each side counts, so load on the
// machine shifts neither side of a ratio.
class tBestRoundReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            if (r.error_occurred)
                continue;
            std::string key = Key(r.run_name.function_name, static_cast<int>(r.threads));
            double t = r.GetAdjustedRealTime();
            auto it = best_.find(key);
            if (it == best_.end() || t < it->second)
                best_[key] = t;
        }
    }

    // The best time in nanoseconds of a benchmark run on `threads` threads, or 0 when it did not run.
    double Best(const std::string &name, int threads = 1) const {
        auto it = best_.find(Key(name, threads));
        return it == best_.end() ? 0.0 : it->second;
    }

private:
    static std::string Key(const std::string &name, int threads) {
        return name + "/" + std::to_string(threads);
    }

    std::map<std::string, double> best_;
};

} // namespace vandrel::bench

namespace vandrel::bench {

// The best times (nanoseconds) of a benchmark and of its baseline.
struct tPairTimes {
    double baseline = 0;
    double subject = 0;
    double Ratio() const { return baseline > 0 ? subject / baseline : 0; }
};

// Runs a benchmark and its baseline in alternating rounds on one thread and returns the best round of each.
inline tPairTimes RunAlternating(const char *baselineName, void (*baseline)(benchmark::State &),
                                 const char *subjectName, void (*subject)(benchmark::State &), int rounds,
                                 double minTime) {
    for (int round = 0; round < rounds; ++round) {
        benchmark::RegisterBenchmark(baselineName, baseline)->UseRealTime()->MinTime(minTime);
        benchmark::RegisterBenchmark(subjectName, subject)->UseRealTime()->MinTime(minTime);
    }
    tBestRoundReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return {reporter.Best(baselineName), reporter.Best(subjectName)};
}

} // namespace vandrel::bench
