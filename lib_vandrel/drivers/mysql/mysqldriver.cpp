/*
 * Gives the driver registry a factory; each call makes a new tMySQLConnection from the four texts
 * and hands it over as an owned tDBConnection.
 */
#include "lib_vandrel/drivers/mysql/mysqldriver.h"

#include "lib_vandrel/dbconn/driverregistry.h"
#include "lib_vandrel/drivers/mysql/mysqlconnection.h"

namespace vandrel {

void RegisterMySQLDriver() {
    RegisterDriver("MYSQL", {[](const char *dbms, const char *alias, const char *user, const char *password) {
                       return std::unique_ptr<tDBConnection>(
                           std::make_unique<tMySQLConnection>(dbms, alias, user, password));
                   }});
}

} // namespace vandrel
