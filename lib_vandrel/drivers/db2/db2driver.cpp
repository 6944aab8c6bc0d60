/*
 * Hands the driver registry a factory that builds a tDB2Connection from the dbms, alias, user and
 * password of each call and returns it as tDBConnection.
 */
#include "lib_vandrel/drivers/db2/db2driver.h"

#include "lib_vandrel/dbconn/driverregistry.h"
#include "lib_vandrel/drivers/db2/db2connection.h"

namespace vandrel {

void RegisterDB2Driver() {
    RegisterDriver("DB2", {[](const char *dbms, const char *alias, const char *user, const char *password) {
                       return std::unique_ptr<tDBConnection>(
                           std::make_unique<tDB2Connection>(dbms, alias, user, password));
                   }});
}

} // namespace vandrel
