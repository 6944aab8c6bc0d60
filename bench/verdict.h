#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

namespace vandrel::bench {

// The line of one target that scripts/bench puts in its table: "verdict: <figure> | <target> | met" (or
// "not met"). A benchmark with several targets prints one line for each.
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

} // namespace vandrel::bench
