#pragma once

// Text helpers of the Oracle driver: parameter markers found only where SQL reads them (outside literals,
// quoted names and comments), the check of names that reach SQL, and literals.

#include <cstddef>
#include <vector>

#include "lib_base/stringz.h"

namespace vandrel {

// The offsets of the "?" markers of a text outside literals (q'[...]' among them), names and comments.
std::vector<size_t> FindParamMarkers(const char *sql);
// Every marker becomes ":1", ":2", ... in order.
void ConvertMarkersToOCI(tString &sql);
// The first marker and the character before it become ":1" (the callers write " ?"); a marker at the start
// becomes ":1" alone. False, the text unchanged, without a marker.
bool ReplaceFirstMarker(tString &sql);

// A name that may reach SQL: a letter, then letters, digits, '_', '$' or '#', at most 128 characters; with
// `parts` above 1 up to that many such names joined by '.' (owner.package.name). Never '@'.
bool IsSafeOracleName(const char *name, int parts = 1);

// A quoted literal whose quotes and bytes below 32 stand outside it as ||CHR(n) joins ('O'||CHR(39)||'N'),
// so that no quote or control byte of a value is ever inside the quotes; other bytes as they are.
void AppendOracleLiteral(tString &sql, const char *value);

} // namespace vandrel
