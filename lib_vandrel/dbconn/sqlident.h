#pragma once

#include <cstddef>
#include <functional>

#include "lib_base/stringz.h"

namespace vandrel {

class tField;
class tTableDefinition;

// Longest name (owner part included) that the connection model puts into SQL.
constexpr int kMaxSQLNameLength = 128;

// True for a plain SQL name that can go into a statement unquoted: a letter, '_' or '#' first, then letters,
// digits, '_', '$' or '#', at most kMaxSQLNameLength characters; with allowOwner one "owner." part in front.
// Anything else (blanks, quotes, semicolons, comments, operators) is refused, so names keep their case rules
// and no text from outside can change a statement's meaning.
bool IsSafeSQLName(const char *name, bool allowOwner = true);

// Appends `length` bytes of value as an SQL character expression for a dialect whose literals cannot hold
// the bytes `special` marks: quoted runs, each quote doubled, and a CHR(n) piece for each marked byte,
// joined with " || "; blanks up to padTo end the last run. An empty value gives ''.
void AppendCharConcatenation(tString &sql, const char *value, size_t length, size_t padTo,
                             const std::function<bool(unsigned char)> &special);
// The definition's field of that name: the exact name first, then the same name in any case (catalogues
// differ in the case they report). Null when the table has no such field.
tField *FindFieldAnyCase(const tTableDefinition &definition, const char *name);

} // namespace vandrel
