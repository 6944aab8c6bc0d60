#include "server/builtindrivers.h"

#include "lib_vandrel/dbserver/connectionjob.h"
#include "lib_vandrel/drivers/mysql/mysqldriver.h"
#include "lib_vandrel/drivers/oracle/oracledriver.h"
#include "lib_vandrel/drivers/postgres/pgdriver.h"
#include "lib_vandrel/odbc/genericodbc.h"

namespace vandrel {

void RegisterBuiltInDrivers() {
    RegisterPostgresDriver();
    RegisterMySQLDriver();
    RegisterOracleDriver();
    SetOracleCleanupRound(&StartOracleCleanupRound);
    RegisterGenericODBCDriver();
}

} // namespace vandrel
