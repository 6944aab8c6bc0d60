#include "server/builtindrivers.h"

#include "lib_vandrel/drivers/mssql/mssqldriver.h"
#include "lib_vandrel/drivers/mysql/mysqldriver.h"
#include "lib_vandrel/drivers/postgres/pgdriver.h"
#include "lib_vandrel/odbc/genericodbc.h"

namespace vandrel {

void RegisterBuiltInDrivers() {
    RegisterPostgresDriver();
    RegisterMySQLDriver();
    RegisterMSSQLDriver();
    RegisterGenericODBCDriver();
}

} // namespace vandrel
