#pragma once

#include <algorithm>
#include <cmath>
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

// The line of a target on a count (statements sent, say) that other work on the machine does not move: its
// spread reads "counted", and scripts/bench gives its verdict however busy the machine is.
inline void CountedVerdict(const std::string &figure, const std::string &target, bool met) {
    std::printf("verdict: %s | %s | %s | counted\n", figure.c_str(), target.c_str(), met ? "met" : "not met");
    std::fflush(stdout);
}

// The rounds a figure with a ratio target is measured in, at least: its verdict is the median's.
constexpr int kVerdictRounds = 5;
// The rounds of a figure whose rounds are short (well under a second each). A short round meets a scheduler
// hiccup or a neighbour's burst whole, so its rounds scatter widely; more of them narrow the interval the
// median lies in at little cost.
constexpr int kShortVerdictRounds = 15;

// The smallest, the middle and the largest value of a figure's rounds, and the interval [Low, High] that
// holds the figure's true median with a confidence of at least 90%: the k-th smallest and the k-th largest
// round, for the largest k whose two tails of Binomial(rounds, 1/2) together stay within 10%. With five
// rounds that is the smallest and the largest (94%); with fifteen, the fourth from each end (96%), so one
// or two rounds disturbed by other work do not move it.
struct tSpread {
    double Min = 0;
    double Median = 0;
    double Max = 0;
    double Low = 0;
    double High = 0;
    bool Bounded = false; // enough rounds for the interval: at least five
    int Rounds = 0;
};

// The largest k for which rounds k and n+1-k (counted from 1, in order) bound the median with a confidence
// of at least 90%; 0 for fewer than five rounds, where even the smallest and the largest do not.
inline size_t MedianBoundRank(size_t n) {
    // P(X < k) for X ~ Binomial(n, 1/2), summed term by term; the interval misses the median with 2 P(X < k).
    double below = 0;
    double term = std::pow(0.5, static_cast<double>(n)); // P(X = 0)
    size_t k = 0;
    for (size_t i = 0; i + 1 < n; ++i) {
        below += term; // P(X <= i) = P(X < i + 1)
        if (2 * below > 0.10)
            break;
        k = i + 1;
        term = term * static_cast<double>(n - i) / static_cast<double>(i + 1);
    }
    return std::min(k, (n + 1) / 2);
}

inline tSpread Spread(std::vector<double> values) {
    tSpread s;
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    s.Min = values.front();
    s.Max = values.back();
    s.Median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    const size_t k = MedianBoundRank(n);
    s.Low = k > 0 ? values[k - 1] : s.Min;
    s.High = k > 0 ? values[n - k] : s.Max;
    s.Bounded = k > 0;
    s.Rounds = static_cast<int>(n);
    return s;
}

// A target on a figure measured in rounds, judged on their median: met when it is at most the limit (atMost)
// or at least it. Where the interval the median lies in (Low .. High) holds the limit, the rounds cannot
// tell which side the figure is on and the load of the machine would decide: the verdict asks for a quieter
// machine instead of taking a side. The spread is printed with the verdict in the figure's unit (`format`,
// a printf format of one double), the interval after it.
inline void Verdict(const std::string &figure, const std::string &target, const tSpread &spread, double limit,
                    bool atMost, const char *format = "%.2f") {
    auto meets = [&](double v) { return atMost ? v <= limit : v >= limit; };
    const char *verdict = spread.Rounds == 0                        ? "not met"
                          : !spread.Bounded                         ? "too few rounds"
                          : meets(spread.Low) != meets(spread.High) ? "needs a quieter machine"
                          : meets(spread.Median)                    ? "met"
                                                                    : "not met";
    const std::string each = std::string(format) + " / " + format + " / " + format + " of %d rounds, median in " +
                             format + " .. " + format;
    char range[200];
    std::snprintf(range, sizeof range, each.c_str(), spread.Min, spread.Median, spread.Max, spread.Rounds,
                  spread.Low, spread.High);
    std::printf("verdict: %s | %s | %s | %s\n", figure.c_str(), target.c_str(), verdict, range);
    std::fflush(stdout);
}

} // namespace vandrel::bench
