#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "bench/verdict.h"

namespace vandrel::bench {

// Console reporter that also keeps the real time of every round of each benchmark and thread count, in the
// order they ran. Benchmarks register their rounds alternating with their baseline's: round i of one beside
// round i of the other met the same load, and the ratio of each such pair is one round of the ratio.
class tBestRoundReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            if (r.error_occurred)
                continue;
            rounds_[Key(r.run_name.function_name, static_cast<int>(r.threads))].push_back(
                r.GetAdjustedRealTime());
        }
    }

    // The best time in nanoseconds of a benchmark run on `threads` threads, or 0 when it did not run.
    double Best(const std::string &name, int threads = 1) const {
        const std::vector<double> &all = Times(name, threads);
        return all.empty() ? 0.0 : *std::min_element(all.begin(), all.end());
    }

    // The time of each round, in the order they ran.
    const std::vector<double> &Times(const std::string &name, int threads = 1) const {
        static const std::vector<double> none;
        auto it = rounds_.find(Key(name, threads));
        return it == rounds_.end() ? none : it->second;
    }

    // The ratio subject / baseline of each round, paired in the order they ran.
    std::vector<double> Ratios(const std::string &subject, const std::string &baseline,
                               int threads = 1) const {
        return PairRatios(Times(subject, threads), Times(baseline, threads));
    }

    static std::vector<double> PairRatios(const std::vector<double> &subject,
                                          const std::vector<double> &baseline) {
        std::vector<double> ratios;
        for (size_t i = 0; i < std::min(subject.size(), baseline.size()); ++i)
            if (subject[i] > 0 && baseline[i] > 0)
                ratios.push_back(subject[i] / baseline[i]);
        return ratios;
    }

private:
    static std::string Key(const std::string &name, int threads) {
        return name + "/" + std::to_string(threads);
    }

    std::map<std::string, std::vector<double>> rounds_;
};

// The best times (nanoseconds) of a benchmark and of its baseline, and the ratio subject / baseline of each
// round.
struct tPairTimes {
    double baseline = 0;
    double subject = 0;
    std::vector<double> ratios;
    tSpread Ratio() const { return Spread(ratios); }
};

// Runs a benchmark and its baseline in alternating rounds on one thread.
inline tPairTimes RunAlternating(const char *baselineName, void (*baseline)(benchmark::State &),
                                 const char *subjectName, void (*subject)(benchmark::State &), int rounds,
                                 double minTime) {
    for (int round = 0; round < rounds; ++round) {
        benchmark::RegisterBenchmark(baselineName, baseline)->UseRealTime()->MinTime(minTime);
        benchmark::RegisterBenchmark(subjectName, subject)->UseRealTime()->MinTime(minTime);
    }
    tBestRoundReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // A later pair runs alone.
    benchmark::ClearRegisteredBenchmarks();
    return {reporter.Best(baselineName), reporter.Best(subjectName),
            reporter.Ratios(subjectName, baselineName)};
}

} // namespace vandrel::bench
