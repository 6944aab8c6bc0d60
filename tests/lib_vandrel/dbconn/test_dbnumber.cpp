// The one conversion of the numbers a DBMS answers: a whole number within the range asked for, or nothing.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "lib_vandrel/dbconn/dbnumber.h"

namespace vandrel {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The range has to be checked before the conversion, since casting a NaN, an infinity or a double
// beyond int64_t to an integer is undefined in C++. Both bounds belong to the range, and a
// fraction is refused however small it is.
TEST(DbNumber, TakesOnlyWholeNumbersWithinTheRange) {
    // In the last row the bound 9007199254740995 is odd and above 2^53, so no double holds it:
    // converted, it becomes 9007199254740996, and a comparison between doubles would wrongly
    // accept the value.
    const struct {
        double value;
        int64_t low, high;
        bool taken;
        int64_t out;
    } cases[] = {
        {0, 0, 10, true, 0},
        {-0.0, 0, 10, true, 0},
        {10, 0, 10, true, 10},
        {11, 0, 10, false, 0},
        {-1, 0, 10, false, 0},
        {2.5, 0, 10, false, 0},
        {1e-300, 0, 10, false, 0},
        {kNaN, 0, 10, false, 0},
        {kInf, 0, INT64_MAX, false, 0},
        {-kInf, INT64_MIN, 0, false, 0},
        {1e300, 0, INT64_MAX, false, 0},
        {-1e300, INT64_MIN, 0, false, 0},
        // 2^63 is the double next to INT64_MAX, which it would round to; -2^63 is INT64_MIN itself.
        {9223372036854775808.0, INT64_MIN, INT64_MAX, false, 0},
        {-9223372036854775808.0, INT64_MIN, INT64_MAX, true, INT64_MIN},
        {9223372036854774784.0, INT64_MIN, INT64_MAX, true, 9223372036854774784LL},
        {kDbMaxRecno, 0, kDbMaxRecno, true, kDbMaxRecno},
        {9.1e18, 0, kDbMaxRecno, false, 0},
        // A bound between two doubles: the value's own number is compared, not its rounding to the bound.
        {9007199254740996.0, 0, 9007199254740995LL, false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " in [" + std::to_string(c.low) + "," +
                     std::to_string(c.high) + "]");
        // 77 marks the output as untouched: a refused value must leave the caller's variable
        // alone.
        int64_t out = 77;
        EXPECT_EQ(DbWholeNumber(c.value, c.low, c.high, out), c.taken);
        EXPECT_EQ(out, c.taken ? c.out : 77);
    }
}

// The form with an int32_t output. 4294967296 is 2^32, whose low 32 bits are zero, so narrowing
// before the range check would let it through as 0.
TEST(DbNumber, TheNarrowFormKeepsItsRange) {
    const struct {
        double value;
        bool taken;
    } cases[] = {{INT16_MAX, true},        {INT16_MIN, true}, {INT16_MAX + 1.0, false},
                 {INT16_MIN - 1.0, false}, {kNaN, false},     {4294967296.0, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        int32_t out = 77;
        EXPECT_EQ(DbWholeNumber(c.value, INT16_MIN, INT16_MAX, out), c.taken);
        EXPECT_EQ(out, c.taken ? static_cast<int32_t>(c.value) : 77);
    }
}

// An optional sign and the digits right after it are read, and whatever follows is ignored.
// Leading blanks are not skipped, a sign without digits is no number, and a number too large for
// int64_t is refused, not clamped.
TEST(DbNumber, ALeadingNumberOfATextIsItsDigitsWithinTheRange) {
    const struct {
        const char *text;
        bool taken;
        int64_t out;
    } cases[] = {
        {"40)", true, 40},
        {"19.0.0.0.0 - Production", true, 19},
        {"-7", true, -7},
        {"+7x", true, 7},
        {"0", true, 0},
        {"9223372036854775807", true, INT64_MAX},
        {"-9223372036854775808", true, INT64_MIN},
        {"9223372036854775808", false, 0},
        {"-9223372036854775809", false, 0},
        {"99999999999999999999999", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {" 4", false, 0},
        {"x4", false, 0},
        {nullptr, false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "null");
        int64_t out = 77;
        EXPECT_EQ(DbLeadingNumber(c.text, INT64_MIN, INT64_MAX, out), c.taken);
        EXPECT_EQ(out, c.taken ? c.out : 77);
    }
    int64_t out = 0;
    // Both texts hold a readable number; 65536 and -1 fail only because they lie one outside the
    // range asked for.
    EXPECT_FALSE(DbLeadingNumber("65536)", 0, 65535, out));
    EXPECT_FALSE(DbLeadingNumber("-1)", 0, 65535, out));
}

} // namespace
} // namespace vandrel
