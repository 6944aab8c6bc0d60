#pragma once

#include <ctime>

#include "lib_base/stringz.h"

namespace vandrel {

// Serial dates: doubles counting days since 1899-12-30 (day 0), the time of day as the fraction (0.5 is
// noon). 1900-01-01 is 2.0, 2000-01-01 is 36526.0. The value 0 also stands for "no date": 0/0/0 encodes to 0
// and 0 decodes to 0/0/0. Calendar arithmetic is proleptic Gregorian, years 1 to 9999. Calendar time values
// are the C library's time_t (seconds since 1970-01-01 UTC); local time is the operating system's time zone.
// Every function here is safe from any thread.

// Two-digit years (below 100) fall into the hundred years starting at the pivot: with 1940, 40..99 mean
// 1940..1999 and 0..39 mean 2000..2039. Pivot 0 means 1940; a pivot below 1900 counts as 1900.
inline constexpr int kDefaultCenturyPivot = 1940;

bool IsLeapYear(int year);
int DaysInMonth(int year, int month); // 0 for a month outside 1..12

// Sets serial and returns true for a valid date (and for 0/0/0, which gives 0). When month or day is 0 (but
// not all three) serial becomes 0 and the result is false; any other invalid date leaves serial as it was.
bool TryEncodeDate(int year, int month, int day, double &serial, int pivot = 0);
// The date's serial (0 when invalid) plus the time of day as a fraction; time parts are taken as they are,
// also outside their usual ranges.
double EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond,
                      int pivot = 0);
// The calendar date of the serial's whole day part; false (and 0/0/0) for day 0 and for serials outside the
// years 1 to 9999.
bool DecodeDate(double serial, int &year, int &month, int &day);

// Today's local serial date without fraction, moved to the next or the previous day when the local hour plus
// the offset leaves 0..23. The form with `now` works from a given local broken-down time.
double GetDateWithOffset(int hourOffset);
double GetDateWithOffset(int hourOffset, const std::tm &now);
// The local time "HH:MM:SS" with the hour moved by the offset (wrapped into 0..23), copied into buffer (size
// bytes, always NUL-terminated when size > 0; 9 bytes hold the whole text).
void GetTimeWithOffset(char *buffer, int size, int hourOffset);
void GetTimeWithOffset(char *buffer, int size, int hourOffset, const std::tm &now);

// The current local time of day in seconds, with milliseconds as the fraction. Jumps with the wall clock
// (midnight, daylight saving): measure elapsed time with a monotonic clock.
double GetSecondsOfDay();
// Seconds from start to now, both times of day; a negative difference means the clock passed midnight and
// gets 86400 added.
double SecondsOfDaySince(double start, double now);

// Fills result with the local broken-down time of value; false (and a zeroed result) when it cannot be
// converted.
bool SafeLocalTime(time_t value, std::tm &result);

// value as local time "YYYYMMDD HH:MM:SS"; returns true.
bool FormatTimeValue(time_t value, tString &text);
// Reads the text FormatTimeValue writes (fixed positions) back into a time value, deciding daylight saving
// from the local rules of that date. False, value unchanged, for a text shorter than 17 characters or a time
// that cannot be represented.
bool ParseTimeValue(const char *text, time_t &value);

// A file time as the system gives it (stat's st_mtim, UTC) as a calendar time value (whole seconds).
time_t FileTimeToTimeValue(const struct timespec &fileTime);

} // namespace vandrel
