/*
 * Registers under the kind "OPENEDGE" a factory that builds a tOpenEdgeConnection from the dbms
 * name, alias, user and password and returns it as an owning tDBConnection pointer.
 */
#include "lib_vandrel/drivers/openedge/oedriver.h"

#include "lib_vandrel/dbconn/driverregistry.h"
#include "lib_vandrel/drivers/openedge/oeconnection.h"

namespace vandrel {

void RegisterOpenEdgeDriver() {
    RegisterDriver("OPENEDGE",
                   {[](const char *dbms, const char *alias, const char *user, const char *password) {
                       return std::unique_ptr<tDBConnection>(
                           std::make_unique<tOpenEdgeConnection>(dbms, alias, user, password));
                   }});
}

} // namespace vandrel
