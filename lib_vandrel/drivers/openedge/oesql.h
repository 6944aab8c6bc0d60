#pragma once

#include "lib_base/stringz.h"

namespace vandrel {

// The SQL text helpers of the OpenEdge dialect: where a name from outside is admitted into a statement and
// where a value becomes a literal. Pure functions, usable from any thread.

// Longest name OpenEdge takes for a table, column, index, sequence or trigger.
constexpr int kOeMaxNameLength = 32;
// What the names made from a table's name add to it: its key "_PK", its insert trigger "_BIR", and a
// rebuild's "_BKPIDX" and "_BKP_PK".
constexpr int kOeKeyRoom = 3;
constexpr int kOeInsertTriggerRoom = 4;
constexpr int kOeRebuildRoom = 7;
// A sequence <T>_<USER>_SEQ too long for the limit takes a digest of the user's name of this length.
constexpr int kOeOwnerDigestLength = 6;

// True for a name the driver writes unquoted: a plain SQL name (IsSafeSQLName) of at most kOeMaxNameLength
// bytes, counting `room` more for a name the driver derives from it (T_BKP, T_<USER>_SEQ); with an owner
// part, each part within the limit.
bool OeIsIdentifier(const char *name, int room = 0, bool allowOwner = false);

// A digest of the text in `length` characters of 0-9 and A-Z: the same for the same text, for names that
// must be short whatever they are made from.
tString OeDigest(const char *text, int length);

// Appends `value` as a quoted literal, each single quote doubled.
void OeAppendLiteral(tString &sql, const char *value);

// Upper-cases the ASCII letters of the text in place; other bytes stay as they are.
void OeUpperAscii(tString &text);

// The text written after DEFAULT for a column's own default as the catalogue keeps it (SYSCOLUMNS'
// DFLT_VALUE: a literal's characters without its quotes, a number's digits, a function by its name), by the
// column's catalogue type (lower case): a varchar's as a quoted literal, a number column's as the number it
// is, a date's as SYSDATE for the current date (TODAY or SYSDATE) or as a quoted yyyy-mm-dd literal, a
// date's in any other form as unworded (UnwordedDefault: the column takes the gateway's empty value, with
// the shared warning). Empty where there is nothing to write back: OpenEdge's unknown value "?", a number
// column's text that is no plain number, a column of another type.
tString OeDefaultText(const char *coltype, const char *stored);

// Whether a plain number ("-12.50") is a value of NUMERIC(length,decimals): its integer digits and its
// decimals (trailing zeros aside) fit. A text in another form (an exponent) does not.
bool OeNumberFits(const char *number, int length, int decimals);

} // namespace vandrel
