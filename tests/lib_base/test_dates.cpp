/*
 * Checks the conversion between calendar dates and day serials, in which 1899-12-30 is day 0 and
 * the fraction is the time of day, along with the local-time helpers. Tables drive TryEncodeDate
 * and DecodeDate through their edges, and a sweep over the whole range compares DecodeDate with
 * std::chrono and encodes the result back. The offset tests pass in a fixed std::tm, so the clock
 * plays no part in them. The time_t conversions run in a pinned zone, while the last test reads
 * the real clock and has to tolerate its movement.
 */
#include "lib_base/dates.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>

namespace vandrel {
namespace {

// A year below 100 is moved into the hundred years that begin at the pivot. With pivot 1940, year
// 40 becomes 1940 and year 39 becomes 2039; with pivot 1950 the change comes between 49 and 50.
TEST(DatesTest, EncodeKnownDatesAndTheCenturyWindow) {
    struct tCase {
        int year, month, day, pivot;
        bool valid;
        double serial; // expected when valid; the result's prior value (-1) or 0 otherwise
    };
    const tCase cases[] = {
        {1899, 12, 30, 0, true, 0},    {1900, 1, 1, 0, true, 2},    {2000, 1, 1, 0, true, 36526},
        {2000, 2, 29, 0, true, 36585}, {1900, 2, 29, 0, false, -1}, {2023, 4, 31, 0, false, -1},
        {10000, 1, 1, 0, false, -1},   {1, 1, 1, 0, true, 36892}, // two-digit year: 2001-01-01 {9999, 12, 31,
                                                                  // 0, true, 2958465},
        {39, 1, 1, 1940, true, 50771},                            // 2039-01-01
        {40, 1, 1, 1940, true, 14611},                            // 1940-01-01
        {99, 12, 31, 0, true, 36525},                             // pivot 0 means 1940: 1999-12-31
        {0, 1, 1, 0, true, 36526},                                // 2000-01-01
        {49, 1, 1, 1950, true, 54424},                            // 2049-01-01
        {50, 1, 1, 1950, true, 18264},                            // 1950-01-01
        {5, 1, 1, 1800, true, 1828}, // a pivot below 1900 counts as 1900: 1905-01-01
        {0, 0, 0, 0, true, 0},       // the empty date
        {2022, 0, 5, 0, false, 0},   // month or day 0 gives 0, not valid
        {2022, 5, 0, 0, false, 0},     {-5, 1, 1, 0, false, -1},
    };
    for (const tCase &c : cases) {
        // Starting from -1 separates a result that was left alone from one that was set to 0:
        // 2023-04-31 must leave the -1 in place, while 2022-00-05 must overwrite it with 0.
        double serial = -1;
        bool valid = TryEncodeDate(c.year, c.month, c.day, serial, c.pivot);
        EXPECT_EQ(valid, c.valid) << c.year << "-" << c.month << "-" << c.day << " pivot " << c.pivot;
        EXPECT_EQ(serial, c.serial) << c.year << "-" << c.month << "-" << c.day << " pivot " << c.pivot;
    }
}

// Every serial from 0001-01-01 to 9999-12-31 decodes to the date the standard calendar gives, and encodes
// back.
TEST(DatesTest, DecodeMatchesTheCalendarForEveryDay) {
    using namespace std::chrono;
    // The standard calendar needs the same day 0 as the serials, so that adding a serial as a
    // number of days gives the expected date. Adding 2 gives 1900-01-01.
    const sys_days epoch = sys_days{year{1899} / December / 30};
    for (int serial = -693593; serial <= 2958465; ++serial) {
        // Serial 0 is the empty date, which DecodeDate refuses, so 1899-12-30 has no decoded form
        // to compare.
        if (serial == 0)
            continue;
        int y = 0, m = 0, d = 0;
        // The added 0.75 proves that the time of day is dropped by rounding down, below zero too.
        // Serial -1 becomes -0.25 and must still give 1899-12-29; cutting off the fraction would
        // give day 0.
        ASSERT_TRUE(DecodeDate(serial + 0.75, y, m, d)) << serial;
        year_month_day expect{epoch + days{serial}};
        ASSERT_EQ(y, static_cast<int>(expect.year())) << serial;
        ASSERT_EQ(m, static_cast<int>(static_cast<unsigned>(expect.month()))) << serial;
        ASSERT_EQ(d, static_cast<int>(static_cast<unsigned>(expect.day()))) << serial;
        if (y < 100)
            continue; // years below 100 are read as two-digit years when encoding
        double back = 0;
        ASSERT_TRUE(TryEncodeDate(y, m, d, back));
        // Whole day numbers of this size are exact in a double, so plain equality is enough.
        ASSERT_EQ(back, serial);
    }
}

TEST(DatesTest, DecodeEdgesAndTimeFractions) {
    struct tCase {
        double serial;
        bool valid;
        int year, month, day;
    };
    // The valid range ends at -693593 and 2958465, and the rows just outside it must fail. All of
    // day 0 fails as well, so 0.75 is refused although it carries a time, while -0.5 belongs to
    // day -1 and decodes.
    const tCase cases[] = {
        {2.0, true, 1900, 1, 1},       {0.0, false, 0, 0, 0},      {0.75, false, 0, 0, 0},
        {36526.999, true, 2000, 1, 1}, {-0.5, true, 1899, 12, 29}, {-693594.0, false, 0, 0, 0},
        {2958466.0, false, 0, 0, 0},   {NAN, false, 0, 0, 0},
    };
    for (const tCase &c : cases) {
        // The failing rows expect zeros, so the -1 values show that DecodeDate clears its outputs
        // on failure and doesn't leave them as they were.
        int y = -1, m = -1, d = -1;
        EXPECT_EQ(DecodeDate(c.serial, y, m, d), c.valid) << c.serial;
        EXPECT_EQ(y, c.year) << c.serial;
        EXPECT_EQ(m, c.month) << c.serial;
        EXPECT_EQ(d, c.day) << c.serial;
    }

    // EncodeDateTime adds the time to the date as a fraction of a day: 12:00 adds 0.5 and 18:30
    // adds 18.5 / 24. The two-digit year 22 is read as 2022 here too.
    double date = 0;
    ASSERT_TRUE(TryEncodeDate(2022, 5, 17, date));
    EXPECT_DOUBLE_EQ(EncodeDateTime(2022, 5, 17, 12, 0, 0, 0), date + 0.5);
    EXPECT_DOUBLE_EQ(EncodeDateTime(22, 5, 17, 18, 30, 0, 0), date + 0.7708333333333334);
    // An hour past 23 is not refused or wrapped; 25 hours carry the serial one hour into the next
    // day.
    EXPECT_DOUBLE_EQ(EncodeDateTime(2022, 5, 17, 25, 0, 0, 0), date + 25.0 / 24);
    // February 30 does not exist, so the date part counts as 0 and the time alone remains: 6 hours
    // and 500 ms out of the 86400000 ms of a day.
    EXPECT_DOUBLE_EQ(EncodeDateTime(2022, 2, 30, 6, 0, 0, 500), (6 * 3600000.0 + 500) / 86400000.0);
}

// The offset is in hours and moves date and time together. 23:30 plus 1 gives 00:30 on the next
// day, and 00:15 minus 1 gives 23:15 on the day before.
TEST(DatesTest, OffsetsMoveDateAndHourAcrossMidnight) {
    std::tm lateEvening{};
    // std::tm counts years from 1900 and months from 0, so month 4 is May and the date agrees with
    // the 2022-05-17 encoded below.
    lateEvening.tm_year = 2022 - 1900;
    lateEvening.tm_mon = 4;
    lateEvening.tm_mday = 17;
    lateEvening.tm_hour = 23;
    lateEvening.tm_min = 30;
    std::tm earlyMorning = lateEvening;
    earlyMorning.tm_hour = 0;
    earlyMorning.tm_min = 15;
    double today = 0;
    ASSERT_TRUE(TryEncodeDate(2022, 5, 17, today));

    struct tCase {
        const std::tm *now;
        int offset;
        double date;
        const char *time;
    };
    const tCase cases[] = {
        {&lateEvening, 0, today, "23:30:00"},
        {&lateEvening, 1, today + 1, "00:30:00"},
        {&earlyMorning, -1, today - 1, "23:15:00"},
        {&earlyMorning, 0, today, "00:15:00"},
    };
    for (const tCase &c : cases) {
        EXPECT_EQ(GetDateWithOffset(c.offset, *c.now), c.date) << c.time;
        // Eight characters of hh:mm:ss and the terminating NUL fill this exactly.
        char buffer[9];
        GetTimeWithOffset(buffer, sizeof buffer, c.offset, *c.now);
        EXPECT_STREQ(buffer, c.time);
    }
    // The array holds no NUL at the start, so the comparison also proves that a text cut to fit is
    // terminated: three characters and the NUL use all four bytes.
    char shortBuffer[4] = {'x', 'x', 'x', 'x'};
    GetTimeWithOffset(shortBuffer, sizeof shortBuffer, 0, lateEvening);
    EXPECT_STREQ(shortBuffer, "23:");
}

// Pins the local zone to a rule with daylight saving for the length of a test.
class tZoneFixture : public ::testing::Test {
protected:
    // In this POSIX rule CET-1 means one hour ahead of UTC, as the sign counts westward. Summer
    // time runs from the last Sunday of March to the last Sunday of October. tzset makes the C
    // library take up the changed variable.
    void SetUp() override {
        const char *old = std::getenv("TZ");
        hadZone_ = old != nullptr;
        // The text is copied because the pointer from getenv may no longer be valid once setenv
        // replaces the variable.
        if (hadZone_)
            oldZone_ = old;
        ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        ::tzset();
    }
    // A variable that was unset before is removed again and not set to an empty text, which is why
    // hadZone_ is kept beside the saved value.
    void TearDown() override {
        if (hadZone_)
            ::setenv("TZ", oldZone_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    bool hadZone_ = false;
    std::string oldZone_;
};

using TimeValueTest = tZoneFixture;

TEST_F(TimeValueTest, FormatAndParseRoundTripInWinterAndSummer) {
    struct tCase {
        time_t value;
        const char *text;
    };
    // One local time of day in two seasons shows that the offset follows the date: 12:30:45 is
    // 11:30:45 UTC in January and 10:30:45 UTC in July. The value 0 is an ordinary time and prints
    // as 01:00:00.
    const tCase cases[] = {
        {0, "19700101 01:00:00"},
        {1642419045, "20220117 12:30:45"}, // winter, standard time
        {1658053845, "20220717 12:30:45"}, // summer, daylight saving
    };
    for (const tCase &c : cases) {
        tString text("old");
        EXPECT_TRUE(FormatTimeValue(c.value, text));
        EXPECT_STREQ(text.c_str(), c.text);
        time_t back = -1;
        EXPECT_TRUE(ParseTimeValue(text.c_str(), back));
        EXPECT_EQ(back, c.value) << c.text;
    }
    // Parsing fails on a text one digit short and on null, and in both cases leaves the output as
    // it was.
    time_t untouched = 42;
    EXPECT_FALSE(ParseTimeValue("20220117 12:30:4", untouched));
    EXPECT_FALSE(ParseTimeValue(nullptr, untouched));
    EXPECT_EQ(untouched, 42);

    std::tm local{};
    EXPECT_TRUE(SafeLocalTime(1658053845, local));
    EXPECT_EQ(local.tm_hour, 12);
    EXPECT_GT(local.tm_isdst, 0);
    // The nanoseconds are cut off, not rounded, even one nanosecond before the next second.
    EXPECT_EQ(FileTimeToTimeValue(timespec{1658053845, 999999999}), 1658053845);
}

TEST(DatesTest, CurrentTimeTexts) {
    tString stamp;
    // The values change from run to run, so these two texts are checked for their shape alone.
    stamp.FormatTimestampMs();
    EXPECT_TRUE(std::regex_match(stamp.c_str(), std::regex(R"(\d{8} \d{2}:\d{2}:\d{2}\.\d{3})")))
        << stamp.c_str();
    tString dateTime;
    dateTime.FormatDateTime();
    EXPECT_TRUE(std::regex_match(dateTime.c_str(), std::regex(R"(\d{2}/\d{2}/\d{4} \d{2}:\d{2}:\d{2})")))
        << dateTime.c_str();

    time_t now = std::time(nullptr);
    std::tm local{};
    ASSERT_TRUE(SafeLocalTime(now, local));
    double expected = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec;
    double seconds = GetSecondsOfDay();
    EXPECT_GE(seconds, 0.0);
    EXPECT_LT(seconds, 86400.0);
    // Allow for a tick between the two readings (and for midnight in between).
    EXPECT_TRUE(std::fabs(seconds - expected) < 2.0 || std::fabs(seconds - expected) > 86398.0) << seconds;

    // Without a std::tm argument the function uses the current time. The result must be a whole
    // number, as it is a date with no time of day.
    double today = GetDateWithOffset(0);
    int y = 0, m = 0, d = 0;
    ASSERT_TRUE(DecodeDate(today, y, m, d));
    EXPECT_EQ(y, local.tm_year + 1900);
    EXPECT_EQ(today, std::floor(today));
}

} // namespace
} // namespace vandrel
