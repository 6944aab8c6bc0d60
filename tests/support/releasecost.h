#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace vandrel::test {

// How many times one release of 200,000 held may cost one of 1,000: a release that shifts those behind it
// costs about a hundred times more (half of 200 times as many on average), while a larger table's cache
// misses and a busy machine's preemptions cost a few times at most.
constexpr double kReleaseGrowthAllowed = 20;

// The seconds one release takes on average when held entries, taken in ascending order, are released in that
// same order (the order a batch takes them, in which each release is the first of those still held): whole
// take-and-release cycles repeated until about 200,000 releases are timed, the best of up to three rounds so
// that a neighbour's burst does not decide it. After 5 seconds the releases timed so far decide: a release
// that shifts those still held would take minutes for all of them. take(n) and release(n) act on entry n
// (1..held).
template <class Take, class Release> double ReleaseSecondsEach(int held, Take take, Release release) {
    using clock = std::chrono::steady_clock;
    const auto budget = std::chrono::seconds(5);
    const int cycles = std::max(1, 200000 / held);
    double best = 1e9;
    const auto begun = clock::now();
    for (int round = 0; round < 3 && clock::now() - begun < budget; ++round) {
        double spent = 0;
        int64_t released = 0;
        bool late = false;
        for (int cycle = 0; cycle < cycles && !late; ++cycle) {
            for (int64_t n = 1; n <= held; ++n)
                take(n);
            const auto start = clock::now();
            for (int64_t n = 1; n <= held && !late; ++n) {
                release(n);
                ++released;
                late = n % 1024 == 0 && clock::now() - begun > budget;
            }
            spent += std::chrono::duration<double>(clock::now() - start).count();
        }
        best = std::min(best, spent / static_cast<double>(released));
    }
    return best;
}

} // namespace vandrel::test
