/*
 * Checks an environment on its first connection, then clears what interrupted online table changes
 * left there. A check-up that passes is recorded before the sweep starts. The sweep reports no
 * result, so it cannot turn a passed check-up into a failed one.
 */
#include "lib_vandrel/qorglobals/initialcheckup.h"

#include <optional>
#include <vector>

#include "lib_base/os/osthread.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbconn/sqlident.h"
#include "lib_vandrel/lockserver/lockengine.h"
#include "lib_vandrel/qorglobals/namedlock.h"
#include "lib_vandrel/qorglobals/qorglobals.h"

namespace vandrel {

namespace {

constexpr const char *kSweepSource = "tDBConnection::InitialCheckUp";

} // namespace

void DropOnlineLeftovers(tDBConnection &connection, tRecordLockEngine &engine) {
    const tConnectionSettings &s = connection.GetSettings();
    std::vector<tString> tables;
    // The read-only tests come first, so such a connection is not even asked for its list.
    if (s.ReadOnly || s.DataReadOnly || !connection.ListOnlineLeftovers(tables, kSweepSource))
        return;
    const uint32_t owner = static_cast<uint32_t>(os::GetThreadId());
    for (const tString &table : tables) {
        if (!IsSafeSQLName(table.c_str(), false))
            continue;
        // A change of the table that goes on holds its lock; while the sweep holds it, none starts.
        tString lockName, holder("online leftovers clean-up");
        engine.GetAlterTableLockName(lockName, table.c_str());
        // A refused lock skips only this table; the loop goes on with the next.
        if (!engine.VLock(owner, lockName.c_str(), 0, connection.GetAlias(), holder))
            continue;
        connection.DropOnlineLeftovers(table.c_str(), kSweepSource);
        // Owner, name, record 0 and alias must match the VLock call above.
        engine.VUnLock(owner, lockName.c_str(), 0, connection.GetAlias());
    }
    connection.ClearLastError();
}

bool RunInitialCheckUpOnce(tDBConnection &connection, tString &report, bool &ran) {
    ran = false;
    report.Clear();
    tQORGlobals *globals = QORGlobals();
    const char *dbms = connection.GetDBMSName();
    const char *alias = connection.GetAlias();
    std::optional<tNamedLockGuard> checkupLock;
    tString message;
    if (globals != nullptr) {
        // The optional lives outside this block, so the lock is held until the function returns,
        // through check-up, recording and sweep.
        checkupLock.emplace(globals->NamedLocks(), dbms, "#INITIALCHECKUP#");
        if (globals->CheckConnectionName(alias, dbms, message) != 0)
            return true;
    }
    ran = true;
    // A failure leaves the name unrecorded, so the next connection runs the check-up again.
    if (!connection.InitialCheckUp(report))
        return false;
    if (globals != nullptr) {
        globals->AddConnectionName(alias, dbms, report.c_str());
        if (tRecordLockEngine *engine = globals->GetLockEngine())
            DropOnlineLeftovers(connection, *engine);
    }
    return true;
}

} // namespace vandrel
