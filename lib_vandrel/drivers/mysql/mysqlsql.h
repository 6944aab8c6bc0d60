#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib_base/stringz.h"

namespace vandrel {

// The SQL text helpers of the MySQL dialect: the one place where a name from outside is admitted into a
// statement and where a value is written as a literal. Pure functions, usable from any thread.

// Longest name MySQL takes for a table, column or index.
constexpr int kMyMaxNameLength = 64;

// True for a name the driver writes into SQL as it is: a letter or '_' first, then letters, digits, '_' or
// '$', at most kMyMaxNameLength bytes. '#' is refused (it starts a comment in MySQL: "DELETE FROM T# WHERE
// ..." deletes every row), and so is every quote, blank, dot, semicolon and operator.
bool MyIsIdentifier(const char *name);

// Appends `value` as a quoted string literal: each quote doubled and, unless the session's sql_mode has
// NO_BACKSLASH_ESCAPES (`backslashEscapes` false), each backslash doubled, so that the literal holds exactly
// the bytes of the value.
void MyAppendLiteral(tString &sql, const char *value, bool backslashEscapes);

// A column's default as information_schema.columns gives it, written back as SQL for a DEFAULT clause.
// MariaDB gives SQL already (a quoted text, a number, NULL), an expression bare; MySQL gives a text's bare
// value, a number or a bit as its literal and an expression marked DEFAULT_GENERATED in `extra` (before
// 8.0.13 unmarked: a date-time's CURRENT_TIMESTAMP). An expression is written in parentheses, never as a
// text. `dataType` is the column's data_type.
tString MyDefaultClauseText(const char *value, bool mariaDB, const char *extra, const char *dataType,
                            bool backslashEscapes);

// Appends `name` in backquotes, each backquote inside doubled (the current database's name, which MySQL
// allows to hold any character).
void MyAppendQuotedName(tString &sql, const char *name);

// Whether `name` is a word MySQL or MariaDB reserves (KEY, ORDER, DESC, RANGE ...; any case) or a SELECT
// option (SQL_CACHE): written bare as a column's name, one of the servers refuses the statement (1064), or a
// column list would start with an option. Such a name is always quoted, which either server takes.
bool MyIsReservedWord(const char *name);

// The server a name is checked for: MariaDB or MySQL as its version string tells, Unknown for either.
enum class tMyServer { MariaDB, MySQL, Unknown };
// Whether the server refuses `name` (any case) bare as a column's name in CREATE TABLE and ALTER TABLE ...
// ADD: MariaDB's words or MySQL 8's, both servers' for Unknown. A reserved word of the other server only,
// or a SELECT option the server takes as a name, is not refused.
bool MyRefusesColumnName(const char *name, tMyServer server);
// The words MyRefusesColumnName refuses for the server, upper case.
std::vector<std::string> MyRefusedColumnNames(tMyServer server);

// A column's name as the restructuring writes it: bare where MySQL takes it so (a plain name in upper case
// that no server reserves: the gateway's own names, as it makes its tables), else in backquotes, each
// backquote inside doubled (a reserved word, a name in mixed or lower case kept as the catalogue has it, a
// name with any other character). Column names compare in any case, so the bare upper-case form names the
// same column.
tString MyColumnName(const char *name);

// The clause that restates a column's automatic update, from information_schema.columns' EXTRA ("on update
// current_timestamp()", "on update CURRENT_TIMESTAMP(3)", after DEFAULT_GENERATED on MySQL 8): " ON UPDATE
// CURRENT_TIMESTAMP" with the fractional digits EXTRA gives (MySQL takes only those of the column); empty
// when EXTRA marks none.
tString MyOnUpdateClause(const char *extra);

// A number's text as a change to characters writes it: its decimal digits, never an exponent ("1e15" is
// "1000000000000000", 0.00001 is "0.00001"), without trailing zeros after the point nor a point without
// digits after it. `column` is a column written as a statement names it. DECIMAL(65,30) holds a double's
// shortest digits up to 35 before the point and 30 after it; a value beyond them does not read back as
// itself, which MyNumberTextLost tells.
tString MyNumberText(const char *column);
// The condition of a row whose number MyNumberText does not write whole in `length` characters: longer, or
// a text that does not read back as the value (beyond what DECIMAL(65,30) holds).
tString MyNumberTextLost(const char *column, int length);

// Whether SHOW CREATE TABLE's text gives the full-text index `shownName` (the name as the server has it) a
// parser of its own (WITH PARSER), which SHOW INDEX does not tell.
bool MyFullTextHasParser(const char *createTable, const char *shownName);

// Appends the number with the fewest digits that reads back as the same double (no rounding to a whole
// number, no exponent noise for values like 12.75).
void MyAppendNumber(tString &sql, double value);

} // namespace vandrel
