/*
 * Ties the name POSTGRES to a factory that captures nothing: each call builds a separate
 * tPostgresConnection from its four arguments and hands ownership over as a tDBConnection.
 */
#include "lib_vandrel/drivers/postgres/pgdriver.h"

#include "lib_vandrel/dbconn/driverregistry.h"
#include "lib_vandrel/drivers/postgres/pgconnection.h"

namespace vandrel {

void RegisterPostgresDriver() {
    RegisterDriver("POSTGRES",
                   {[](const char *dbms, const char *alias, const char *user, const char *password) {
                       return std::unique_ptr<tDBConnection>(
                           std::make_unique<tPostgresConnection>(dbms, alias, user, password));
                   }});
}

} // namespace vandrel
