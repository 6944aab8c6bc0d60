/*
 * Puts a factory under "MSSQL" in the driver registry; a call of it builds a tMSSQLConnection and
 * hands it over as an owned tDBConnection.
 */
#include "lib_vandrel/drivers/mssql/mssqldriver.h"

#include "lib_vandrel/dbconn/driverregistry.h"
#include "lib_vandrel/drivers/mssql/mssqlconnection.h"

namespace vandrel {

void RegisterMSSQLDriver() {
    RegisterDriver("MSSQL", {[](const char *dbms, const char *alias, const char *user, const char *password) {
                       return std::unique_ptr<tDBConnection>(
                           std::make_unique<tMSSQLConnection>(dbms, alias, user, password));
                   }});
}

} // namespace vandrel
