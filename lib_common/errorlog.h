#pragma once

#include <cstdint>

#include "lib_base/stringz.h"

namespace vandrel {

// The error log: one dated line per entry ("dd/mm/yyyy hh:mm:ss : text") in vandrel.log beside the
// executable. The file is opened and closed for every entry, so other readers always see whole entries. An
// entry that finds the file at 1000000 bytes or more first moves it to the ".bak" generation. Any thread may
// log; entries never interleave. While writing it may log to the console log (never the other way round).

constexpr int32_t kErrorLogMaxSize = 1000000;

// Set once at start-up: the program directory followed by "vandrel.log".
void SetErrorLogPath(const char *path);
tString GetErrorLogPath();

// Writes one entry; newFile empties the file first; echo 1 also copies the entry to the console log between
// "[BEGINLOG]" and "[ENDLOG]". The severity is not used by the log. False when nothing (or not all) was
// written.
bool LogError(const char *text, bool newFile = false, int32_t severity = 0, int32_t echo = 0);

} // namespace vandrel
