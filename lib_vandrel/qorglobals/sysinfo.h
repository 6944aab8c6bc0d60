#pragma once

#include "lib_base/stringz.h"

namespace vandrel {

// Appends the OS system information block: a heading line, "<system> [Version a.b.c] <distribution>\n" (the
// kernel release numbers and the os-release PRETTY_NAME) and a closing line. When the system cannot be
// asked, writes the reason to the error log and appends nothing. Any thread.
void QORCheckOS(tString &text);

// Makes sure the ini file exists: a missing one is created (mode 0600, it may come to hold secrets) with the
// single line "[General]". False when it is missing and cannot be created.
bool CheckIniFile(const char *path);

// The "PRETTY_NAME" of /etc/os-release (or /usr/lib/os-release); empty when there is none.
tString GetDistributionName();

} // namespace vandrel
