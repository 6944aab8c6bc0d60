#pragma once

#include <cstdint>

#include "lib_base/stringz.h"

namespace vandrel {

// The SQL text helpers of the DB2 dialect: the one place where a name from outside is admitted into a
// statement and where a value is written as a literal. Pure functions, usable from any thread.

// Longest name DB2 takes for a table, column, index, sequence or trigger.
constexpr int kDb2MaxNameLength = 128;

// Longest VARCHAR or VARGRAPHIC column read as a character field; a catalogue length outside 1 to this is no
// width the record layout takes.
constexpr int32_t kDb2MaxCharLength = 65535;

// True for a name the driver writes into SQL as it is: a letter, '_', '$', '#' or '@' first, then those or
// digits, at most `room` bytes. Quotes, blanks, dots, semicolons, comment starts and operators are refused.
bool Db2IsIdentifier(const char *name, int room = kDb2MaxNameLength);

// Appends `value` as a quoted string literal with each quote doubled (DB2 has no backslash escapes).
void Db2AppendLiteral(tString &sql, const char *value);

// Appends `value` with each quote doubled, without the quotes around it (names inside quoted texts).
void Db2AppendQuoted(tString &sql, const char *value);

} // namespace vandrel
