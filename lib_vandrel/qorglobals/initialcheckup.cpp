#include "lib_vandrel/qorglobals/initialcheckup.h"

#include <optional>

#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/qorglobals/namedlock.h"
#include "lib_vandrel/qorglobals/qorglobals.h"

namespace vandrel {

bool RunInitialCheckUpOnce(tDBConnection &connection, tString &report, bool &ran) {
    ran = false;
    report.Clear();
    tQORGlobals *globals = QORGlobals();
    const char *dbms = connection.GetDBMSName();
    const char *alias = connection.GetAlias();
    std::optional<tNamedLockGuard> checkupLock;
    tString message;
    if (globals != nullptr) {
        checkupLock.emplace(globals->NamedLocks(), dbms, "#INITIALCHECKUP#");
        if (globals->CheckConnectionName(alias, dbms, message) != 0)
            return true;
    }
    ran = true;
    if (!connection.InitialCheckUp(report))
        return false;
    if (globals != nullptr)
        globals->AddConnectionName(alias, dbms, report.c_str());
    return true;
}

} // namespace vandrel
