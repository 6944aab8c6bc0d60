#include "lib_vandrel/drivers/oracle/oracledriver.h"

#include "lib_vandrel/dbconn/driverregistry.h"
#include "lib_vandrel/drivers/oracle/oci8lib.h"
#include "lib_vandrel/drivers/oracle/oracleconnection.h"

namespace vandrel {

void RegisterOracleDriver() {
    tDriverEntry entry{[](const char *dbms, const char *alias, const char *user, const char *password) {
        bool useSysTables = tDBConnection::GetConfigBool(dbms, alias, "UseSysTables", false);
        return std::unique_ptr<tDBConnection>(
            std::make_unique<tOracleConnection>(dbms, alias, user, password, useSysTables));
    }};
    // What the Oracle client library holds through our allocator while DebugOCIMemory counts it.
    entry.housekeeping = &OCIUsedMemoryReport;
    RegisterDriver("ORACLE", entry);
    RegisterDriver("TIBERO", entry);
}

} // namespace vandrel
