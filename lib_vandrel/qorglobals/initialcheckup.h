#pragma once

#include "lib_base/stringz.h"

namespace vandrel {

class tDBConnection;
class tRecordLockEngine;

// The check-up of an environment's first connection in this run, on a connected connection: under the named
// lock (DBMS name, "#INITIALCHECKUP#") the connection name (alias) is looked up in the global state; when it
// is unknown the driver check-up runs and, when it passes, the name is recorded with its report. Of several
// connections that come at once exactly one runs it. False when the check-up failed; ran tells whether it ran
// (report holds its text then). Without a global state the check-up always runs.
// When the check-up ran and passed, the objects online changes of the environment's tables left behind
// (DropOnlineLeftovers below) are dropped.
bool RunInitialCheckUpOnce(tDBConnection &connection, tString &report, bool &ran);

// Drops the objects online changes of the database's tables left behind (a server killed in the middle of
// one): those of each table no change of which goes on, which `engine` shows (nobody holds the table's
// restructuring lock; the sweep holds it while it drops). Each table dropped is logged by the connection; a
// table whose objects stay is left for the next ALTERFILE of it. Nothing on a read-only connection.
void DropOnlineLeftovers(tDBConnection &connection, tRecordLockEngine &engine);

} // namespace vandrel
