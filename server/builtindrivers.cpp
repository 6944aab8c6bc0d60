/*
 * Fills the driver registry with one call per database driver, the generic ODBC one last, and is
 * run both by InstallServerParts and by the static initializer of the test, benchmark and fuzz
 * programs.
 */
#include "server/builtindrivers.h"

#include "lib_vandrel/dbserver/connectionjob.h"
#include "lib_vandrel/drivers/db2/db2driver.h"
#include "lib_vandrel/drivers/informix/informixdriver.h"
#include "lib_vandrel/drivers/mssql/mssqldriver.h"
#include "lib_vandrel/drivers/mysql/mysqldriver.h"
#include "lib_vandrel/drivers/openedge/oedriver.h"
#include "lib_vandrel/drivers/oracle/oracledriver.h"
#include "lib_vandrel/drivers/postgres/pgdriver.h"
#include "lib_vandrel/odbc/genericodbc.h"

namespace vandrel {

void RegisterBuiltInDrivers() {
    RegisterPostgresDriver();
    RegisterMySQLDriver();
    RegisterMSSQLDriver();
    RegisterDB2Driver();
    RegisterInformixDriver();
    RegisterOpenEdgeDriver();
    RegisterOracleDriver();
    // Hands over the address of the function; this line itself starts no round.
    SetOracleCleanupRound(&StartOracleCleanupRound);
    RegisterGenericODBCDriver();
}

} // namespace vandrel
