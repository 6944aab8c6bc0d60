/*
 * Turns the doubles and texts a DBMS answers with into range-checked integers; the 32-bit form
 * runs through the 64-bit one, and the result is written only after the last check.
 */
#include "lib_vandrel/dbconn/dbnumber.h"

#include <cmath>

namespace vandrel {

bool DbWholeNumber(double value, int64_t low, int64_t high, int64_t &out) {
    // 2^63 is the first double past INT64_MAX; -2^63 itself converts.
    constexpr double kLimit = 9223372036854775808.0;
    if (!std::isfinite(value) || value != std::trunc(value) || value >= kLimit || value < -kLimit)
        return false;
    const auto whole = static_cast<int64_t>(value);
    if (whole < low || whole > high)
        return false;
    out = whole;
    return true;
}

bool DbLeadingNumber(const char *text, int64_t low, int64_t high, int64_t &out) {
    if (text == nullptr)
        return false;
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+')
        ++text;
    if (*text < '0' || *text > '9')
        return false;
    // Counted as a negative number, whose range reaches one further than the positive one's.
    int64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        const int digit = *text - '0';
        // Division truncates toward zero, so this stops exactly the step that would pass
        // INT64_MIN: from -922337203685477580, digit 8 is still taken, while digit 9 gives a bound
        // of -922337203685477579 and is refused.
        if (value < (INT64_MIN + digit) / 10)
            return false;
        value = value * 10 - digit;
    }
    if (!negative) {
        // INT64_MIN has no positive counterpart, so negating it would overflow.
        if (value == INT64_MIN)
            return false;
        value = -value;
    }
    if (value < low || value > high)
        return false;
    out = value;
    return true;
}

bool DbWholeNumber(double value, int32_t low, int32_t high, int32_t &out) {
    int64_t whole = 0;
    if (!DbWholeNumber(value, static_cast<int64_t>(low), static_cast<int64_t>(high), whole))
        return false;
    // The bounds passed above were 32-bit, so this narrowing loses nothing.
    out = static_cast<int32_t>(whole);
    return true;
}

} // namespace vandrel
