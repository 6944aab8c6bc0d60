#pragma once

#include <cstdint>

namespace vandrel {

// Counts, record numbers, lengths, type codes and precisions a DBMS answers reach the drivers as doubles,
// whatever the column's type. Each is taken only as a whole number within the range its use allows, so that
// no answer converts out of range (undefined for a NaN, an infinity or a huge value). Pure functions, usable
// from any thread; tDBConnection::TakeWholeNumber adds the error a driver answers with.

// Highest record number taken from a database (BIGINT, with room for the blocks of a copy).
constexpr int64_t kDbMaxRecno = 9000000000000000000LL;

// True with `out` set for a finite whole number within [low, high]; false with `out` unchanged for anything
// else (not finite, a fraction, out of range).
bool DbWholeNumber(double value, int64_t low, int64_t high, int64_t &out);
bool DbWholeNumber(double value, int32_t low, int32_t high, int32_t &out);

// The whole number a text starts with (an optional sign, then digits; what follows them is not read), as
// a DBMS writes one inside a longer answer ("40)" of "varchar(40)", "19.0.0.0.0" of a release): true with
// `out` set when there are digits and their number is within [low, high], false otherwise.
bool DbLeadingNumber(const char *text, int64_t low, int64_t high, int64_t &out);

} // namespace vandrel
