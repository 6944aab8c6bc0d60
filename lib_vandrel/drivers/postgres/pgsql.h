#pragma once

#include <cstdint>
#include <string_view>

#include "lib_base/stringz.h"

namespace vandrel {

// The SQL text helpers of the PostgreSQL dialect: the one place where a name from outside is admitted into a
// statement and where a value is written as a literal. Pure functions, usable from any thread.

// True for a plain unquoted identifier: a letter or '_' first, then letters, digits, '_' or '$', at most 63
// bytes (PostgreSQL's NAMEDATALEN - 1). Anything else (quotes, blanks, dots, semicolons) is refused, so that
// a name can be written into SQL as it is and PostgreSQL folds it to lower case.
bool PgIsIdentifier(const char *name);

// Appends `value` as a string literal that means the same bytes whatever standard_conforming_strings says:
// '...' with each quote doubled, or E'...' with quotes and backslashes doubled when the value holds a
// backslash.
void PgAppendLiteral(tString &sql, const char *value);

// Lower-cases the ASCII letters of the whole text (statements the driver sends "lower-cased").
tString PgLower(const char *text);

// True when the text is a decimal whole number: an optional '-' then 1 to 18 digits.
bool PgIsWholeNumber(const char *text);

// What a text's bytes are to PostgreSQL, which checks every message's text against the client encoding
// before it reads any of it: kAscii (bytes 1 to 127 only, which every encoding takes as they are), kUtf8
// (valid UTF-8 as PostgreSQL checks it: no overlong form, no surrogate, nothing past U+10FFFF), or kOther
// (a NUL, or bytes that are no UTF-8).
enum class tPgTextBytes { kAscii, kUtf8, kOther };
tPgTextBytes PgTextBytes(std::string_view text);

} // namespace vandrel
