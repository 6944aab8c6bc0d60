/*
 * Converts between calendar dates, serial day numbers, local wall-clock time and C library time
 * values. TryEncodeDate and DecodeDate do pure calendar arithmetic over one month table and one
 * epoch offset, and undo each other except at day 0, which doubles as "no date". Whatever depends
 * on the present moment goes through LocalNow, whose only lasting state is a cache per thread.
 * FormatTimeValue and ParseTimeValue form a second pair, passing through the local time zone in
 * both directions.
 */
#include "lib_base/dates.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace vandrel {

namespace {

constexpr int kMonthDays[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                   {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};

// Days from 0001-01-01 to 1899-12-30.
constexpr int kEpochOffset = 693594;
// The offset counts 0001-01-01 as day 1, so the first serial is -693593.
constexpr double kFirstSerial = 1 - kEpochOffset; // 0001-01-01
constexpr double kLastSerial = 2958465;           // 9999-12-31

struct tNow {
    std::tm local;
    int millisecond;
};

tNow LocalNow() {
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    // The conversion to local time takes the C library's time-zone lock; a thread converts each second once.
    thread_local time_t cachedSecond = -1;
    thread_local std::tm cachedLocal{};
    // Only the broken-down fields are reused within a second; the milliseconds come from the new
    // clock reading on each call.
    if (ts.tv_sec != cachedSecond) {
        SafeLocalTime(ts.tv_sec, cachedLocal);
        cachedSecond = ts.tv_sec;
    }
    tNow now;
    now.local = cachedLocal;
    now.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
    return now;
}

// Reads a decimal number from a fixed field the way atoi does: leading blanks, a sign, then digits.
int FieldValue(const char *text, int from, int to) {
    // Both bounds are inclusive. Reading stops at the first non-digit, and a field without digits
    // gives 0.
    int i = from;
    while (i <= to && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i <= to && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    int value = 0;
    for (; i <= to && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10 + (text[i] - '0');
    return negative ? -value : value;
}

} // namespace

bool IsLeapYear(int year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int year, int month) {
    if (month < 1 || month > 12)
        return 0;
    return kMonthDays[IsLeapYear(year) ? 1 : 0][month - 1];
}

bool TryEncodeDate(int year, int month, int day, double &serial, int pivot) {
    // This must precede the two-digit-year step, which would otherwise turn year 0 of an empty
    // date into a real century.
    if (month == 0 || day == 0) {
        serial = 0;
        return year == 0 && month == 0 && day == 0;
    }
    if (year >= 0 && year < 100) {
        if (pivot == 0)
            pivot = kDefaultCenturyPivot;
        else if (pivot < 1900)
            pivot = 1900;
        // Start in the pivot's own century and move up if that falls before the pivot: with pivot
        // 1985, year 12 becomes 1912, then 2012, while 90 stays 1990.
        year += pivot - pivot % 100;
        if (year < pivot)
            year += 100;
    }
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        return false;
    const int *lengths = kMonthDays[IsLeapYear(year) ? 1 : 0];
    int d = day;
    for (int m = 0; m < month - 1; ++m)
        d += lengths[m];
    int y = year - 1;
    // Whole years before this one, with their leap days, plus the day of the year. For 2000-01-01,
    // y is 1999: 729635 + 499 - 19 + 4 + 1 - 693594 = 36526.
    serial = static_cast<double>(y * 365 + y / 4 - y / 100 + y / 400 + d - kEpochOffset);
    return true;
}

double EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond,
                      int pivot) {
    double date = 0;
    if (!TryEncodeDate(year, month, day, date, pivot))
        date = 0;
    // Summed as doubles, so large parts cannot overflow an int. Excess carries into the date: 36
    // hours add 1.5 days.
    double ms = static_cast<double>(hour) * 3600000.0 + static_cast<double>(minute) * 60000.0 +
                static_cast<double>(second) * 1000.0 + static_cast<double>(millisecond);
    return date + ms / 86400000.0;
}

bool DecodeDate(double serial, int &year, int &month, int &day) {
    year = month = day = 0;
    // Written as a negation so that NaN is rejected too, and placed before the cast to int, which
    // is undefined for values out of range. The upper bound admits times during the last day.
    if (!(serial >= kFirstSerial && serial < kLastSerial + 1))
        return false;
    // Times are added to the day even when the serial is negative, so rounding must go down: -1.25
    // is 18:00 on day -2, and truncation would give day -1.
    int whole = static_cast<int>(std::floor(serial));
    if (whole == 0)
        return false;
    int n = whole + kEpochOffset - 1; // days since 0001-01-01
    int y = 1 + (n / 146097) * 400;
    n %= 146097;
    int centuries = n / 36524;
    n %= 36524;
    // The 400-year cycle is one day longer than four centuries of 36524 days. For 2000-12-31
    // (serial 36891) n is 146096 here, giving centuries 4 and remainder 0; the correction makes it
    // century 3, day 36524.
    if (centuries == 4) { // the last day of a 400-year cycle
        centuries = 3;
        n += 36524;
    }
    y += centuries * 100;
    y += (n / 1461) * 4;
    n %= 1461;
    int years = n / 365;
    n %= 365;
    // The same date goes on with n = 1460 in the cycle starting in 1997, giving years 4 and
    // remainder 0. Corrected to year 3, day 365, it lands in 2000 instead of on 2001-01-01.
    if (years == 4) { // the last day of a 4-year cycle
        years = 3;
        n += 365;
    }
    y += years;
    const int *lengths = kMonthDays[IsLeapYear(y) ? 1 : 0];
    int m = 0;
    while (m < 11 && n >= lengths[m])
        n -= lengths[m++];
    year = y;
    month = m + 1;
    day = n + 1;
    return true;
}

// The date moves by one day at most, however large the offset: 23 plus 2 hours gives tomorrow, 1
// minus 2 gives yesterday.
double GetDateWithOffset(int hourOffset, const std::tm &now) {
    double serial = 0;
    TryEncodeDate(now.tm_year + 1900, now.tm_mon + 1, now.tm_mday, serial, kDefaultCenturyPivot);
    int hour = now.tm_hour + hourOffset;
    if (hour >= 24)
        serial += 1;
    else if (hour < 0)
        serial -= 1;
    return serial;
}

double GetDateWithOffset(int hourOffset) {
    return GetDateWithOffset(hourOffset, LocalNow().local);
}

void GetTimeWithOffset(char *buffer, int size, int hourOffset, const std::tm &now) {
    if (buffer == nullptr || size <= 0)
        return;
    // The remainder keeps the sign of the dividend: 1 - 3 gives -2, which the next step wraps to
    // 22.
    int hour = (now.tm_hour + hourOffset) % 24;
    if (hour < 0)
        hour += 24;
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", hour, now.tm_min, now.tm_sec);
    // Always terminated, also when the caller's buffer is short.
    std::size_t n = std::strlen(text);
    // A short buffer gets a cut text: size 6 receives "HH:MM" and the terminator.
    if (n >= static_cast<std::size_t>(size))
        n = static_cast<std::size_t>(size) - 1;
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
}

void GetTimeWithOffset(char *buffer, int size, int hourOffset) {
    GetTimeWithOffset(buffer, size, hourOffset, LocalNow().local);
}

double GetSecondsOfDay() {
    tNow now = LocalNow();
    return now.local.tm_hour * 3600.0 + now.local.tm_min * 60.0 + now.local.tm_sec + now.millisecond / 1000.0;
}

// From 86390 to 5 the difference is -86385, which becomes 15 seconds. Whole days are lost, so the
// interval must be shorter than one day.
double SecondsOfDaySince(double start, double now) {
    double seconds = now - start;
    return seconds < 0 ? seconds + 86400 : seconds;
}

bool SafeLocalTime(time_t value, std::tm &result) {
    if (::localtime_r(&value, &result) == nullptr) {
        std::memset(&result, 0, sizeof result);
        return false;
    }
    return true;
}

tString &tString::FormatTimestampMs() {
    tNow now = LocalNow();
    const std::tm &t = now.local;
    char text[64];
    int n = std::snprintf(text, sizeof text, "%04d%02d%02d %02d:%02d:%02d.%03d", t.tm_year + 1900,
                          t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, now.millisecond);
    Assign(text, n);
    return *this;
}

tString &tString::FormatDateTime() {
    tNow now = LocalNow();
    const std::tm &t = now.local;
    char text[64];
    int n = std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d", t.tm_mday, t.tm_mon + 1,
                          t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    Assign(text, n);
    return *this;
}

// A value that cannot be converted is formatted from the zeroed fields, as "19000100 00:00:00".
bool FormatTimeValue(time_t value, tString &text) {
    std::tm t;
    SafeLocalTime(value, t);
    text.sprintf("%.4d%.2d%.2d %.2d:%.2d:%.2d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                 t.tm_min, t.tm_sec);
    return true;
}

// The separators at positions 8, 11 and 14 are not checked, and text after the 17th character is
// ignored.
bool ParseTimeValue(const char *text, time_t &value) {
    if (text == nullptr || ::strnlen(text, 17) < 17)
        return false;
    std::tm t;
    std::memset(&t, 0, sizeof t);
    t.tm_year = FieldValue(text, 0, 3) - 1900;
    t.tm_mon = FieldValue(text, 4, 5) - 1;
    t.tm_mday = FieldValue(text, 6, 7);
    t.tm_hour = FieldValue(text, 9, 10);
    t.tm_min = FieldValue(text, 12, 13);
    t.tm_sec = FieldValue(text, 15, 16);
    // The text was written as local time with daylight saving where it applied; let the zone rules decide.
    t.tm_isdst = -1;
    errno = 0;
    // mktime normalises fields outside their ranges instead of rejecting them: 20240230 becomes 1
    // March 2024.
    time_t result = ::mktime(&t);
    // -1 is also the valid time one second before 1970 UTC, so only errno, cleared beforehand,
    // tells an error from that value.
    if (result == static_cast<time_t>(-1) && errno != 0)
        return false;
    value = result;
    return true;
}

time_t FileTimeToTimeValue(const struct timespec &fileTime) {
    // The calendar value is the file time's whole seconds; a detour through local broken-down time can only
    // lose the repeated hour at the end of daylight saving.
    return fileTime.tv_sec;
}

} // namespace vandrel
