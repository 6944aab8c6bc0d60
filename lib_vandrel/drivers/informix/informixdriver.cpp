/*
 * Puts a factory under the name INFORMIX in the driver registry; each call makes a new
 * tInformixConnection owned by the caller. Registration must come before such a connection is
 * requested.
 */
#include "lib_vandrel/drivers/informix/informixdriver.h"

#include "lib_vandrel/dbconn/driverregistry.h"
#include "lib_vandrel/drivers/informix/informixconnection.h"

namespace vandrel {

void RegisterInformixDriver() {
    RegisterDriver("INFORMIX",
                   {[](const char *dbms, const char *alias, const char *user, const char *password) {
                       return std::unique_ptr<tDBConnection>(
                           std::make_unique<tInformixConnection>(dbms, alias, user, password));
                   }});
}

} // namespace vandrel
