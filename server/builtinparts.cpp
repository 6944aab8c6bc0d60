#include "server/builtinparts.h"

#include "server/builtindrivers.h"

#include "lib_vandrel/dbserver/dbserverlist.h"
#include "lib_vandrel/dbserver/sockdbserver.h"
#include "lib_vandrel/isam/queryfile.h"
#include "lib_vandrel/listeners/listenerparts.h"
#include "lib_vandrel/lockcli/lockclientconn.h"
#include "lib_vandrel/lockconn/lockconnparts.h"
#include "lib_vandrel/monitor/monitorparts.h"
#include "lib_vandrel/odbc/genericodbc.h"
#include "lib_vandrel/qorglobals/dbpool.h"
#include "lib_vandrel/qorglobals/mastermanager.h"
#include "lib_vandrel/qorglobals/qorglobals.h"
#include "lib_vandrel/qorglobals/serverparts.h"

namespace vandrel {

void InstallServerParts() {
    RegisterBuiltInDrivers();
    InstallDbSessionList();
    InstallListenerParts(ServerParts());
    // The session of each hello kind the listeners serve.
    InstallDataSessionParts(ServerParts());
    InstallMonitorSessionParts(ServerParts());
    ServerParts().sessionMakers.lock = &MakeLockSession;
    InstallMonitorParts(ServerParts());
    ServerParts().createLockClientLink = &MakeLockClientLink;
    ServerParts().createMasterManager = &MakeMasterManager;
    ServerParts().startPoolJob = &StartDBPoolJob;
    // The result files of generic ODBC data sources (the ODBC layer does not know the ISAM layer).
    tGenericODBCConnection::SetQueryFileMaker(&tQueryFile::Make);
}

} // namespace vandrel
