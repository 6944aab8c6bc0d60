#pragma once

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace vandrel::bench {

// The line of one target that scripts/bench puts in its table: "verdict: <figure> | <target> | <verdict>",
// with " | <spread>" after it for a figure measured in rounds. A benchmark with several targets prints one
// line for each.
inline std::string Text(const char *format, ...) __attribute__((format(printf, 1, 2)));
inline std::string Text(const char *format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

inline void Verdict(const std::string &figure, const std::string &target, bool met) {
    std::printf("verdict: %s | %s | %s\n", figure.c_str(), target.c_str(), met ? "met" : "not met");
    std::fflush(stdout);
}

// The rounds a figure with a ratio target is measured in, at least: its verdict is the median's.
constexpr int kVerdictRounds = 5;

// The smallest, the middle and the largest value of a figure's rounds.
struct tSpread {
    double Min = 0;
    double Median = 0;
    double Max = 0;
    int Rounds = 0;
};

inline tSpread Spread(std::vector<double> values) {
    tSpread s;
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    s.Min = values.front();
    s.Max = values.back();
    s.Median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    s.Rounds = static_cast<int>(n);
    return s;
}

// A target on a figure measured in rounds, judged on their median: met when it is at most the limit (atMost)
// or at least it. Where some rounds meet the target and others miss it, the load of the machine decides
// between them: the verdict asks for a quieter machine instead of taking a side. The spread is printed with
// the verdict in the figure's unit (`format`, a printf format of one double).
inline void Verdict(const std::string &figure, const std::string &target, const tSpread &spread, double limit,
                    bool atMost, const char *format = "%.2f") {
    auto meets = [&](double v) { return atMost ? v <= limit : v >= limit; };
    const char *verdict = spread.Rounds == 0                       ? "not met"
                          : meets(spread.Min) != meets(spread.Max) ? "needs a quieter machine"
                          : meets(spread.Median)                   ? "met"
                                                                   : "not met";
    const std::string each = std::string(format) + " / " + format + " / " + format;
    char range[160];
    std::snprintf(range, sizeof range, each.c_str(), spread.Min, spread.Median, spread.Max);
    std::printf("verdict: %s | %s | %s | %s of %d rounds\n", figure.c_str(), target.c_str(), verdict, range,
                spread.Rounds);
    std::fflush(stdout);
}

} // namespace vandrel::bench
