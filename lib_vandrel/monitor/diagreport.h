#pragma once

#include <string>

#include "lib_base/stringz.h"

namespace vandrel {

// The last block of the monitor's diagnostic information: the process's identity (host name and effective
// user), then the system report that the server writes itself into msdiag.log in the program directory
// (a stale file is deleted first) and reads back, at most 1000000 bytes with zero bytes dropped. No program
// is run, no environment variable is read and nothing is waited for. Every failure becomes a line of the
// text. Runs on the caller's thread.
void AppendServerDiagReport(tString &text);

// The system report itself: kernel and distribution, processors, memory, mounted local file systems with
// their sizes, network interfaces and listening TCP ports. Pure reads of uname, /proc and /etc/os-release.
std::string BuildSystemReport();

} // namespace vandrel
