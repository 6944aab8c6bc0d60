#pragma once

#include "lib_base/stringz.h"

namespace vandrel {

class tDBConnection;

// The check-up of an environment's first connection in this run, on a connected connection: under the named
// lock (DBMS name, "#INITIALCHECKUP#") the connection name (alias) is looked up in the global state; when it
// is unknown the driver check-up runs and, when it passes, the name is recorded with its report. Of several
// connections that come at once exactly one runs it. False when the check-up failed; ran tells whether it ran
// (report holds its text then). Without a global state the check-up always runs.
bool RunInitialCheckUpOnce(tDBConnection &connection, tString &report, bool &ran);

} // namespace vandrel
