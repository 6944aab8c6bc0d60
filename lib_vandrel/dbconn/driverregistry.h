#pragma once

#include <functional>
#include <memory>

#include "lib_base/stringz.h"

namespace vandrel {

class tDBConnection;

// Makes a driver's connection object for a DBMS name, environment alias and DBMS login; not set up and not
// connected. The DBMS name is the one the driver was registered under (ORACLE and TIBERO share a maker).
using tConnectionMaker = std::function<std::unique_ptr<tDBConnection>(
    const char *dbmsName, const char *alias, const char *user, const char *password)>;

// What the server knows of a driver: its maker and the driver's own hooks.
struct tDriverEntry {
    tConnectionMaker makeConnection;
    // Run by the listener's housekeeping (every few seconds, its thread): the driver's periodic reports.
    // Null when it has none; names that share a driver share the hook, which runs once.
    void (*housekeeping)() = nullptr;
};

// The drivers of this process by DBMS name (exact, upper-case: "POSTGRES", "MYSQL", "MSSQL", "ORACLE",
// "TIBERO", "DB2", "INFORMIX", "OPENEDGE", "ODBC"). Each driver registers itself once at start (the process
// entry's parts; tests register theirs); later registrations of a name replace the earlier one. Any thread.
void RegisterDriver(const char *dbmsName, tDriverEntry entry);
// Removes a name's driver (tests); nothing when it has none.
void UnregisterDriver(const char *dbmsName);
// A copy of the name's entry; false when no driver is registered under it.
bool FindDriver(const char *dbmsName, tDriverEntry &entry);
// Runs the housekeeping hook of every registered driver once, outside the registry's lock.
void RunDriverHousekeeping();

// The one factory of driver connections: the object of the driver registered for the DBMS name, made
// read-only when asked and set up (tDBConnection::SetUp), not connected. Null for a name without a
// registered driver. Used by the login, the temporary-table connection, the pools, the cleanup jobs and the
// kill; the caller owns the result. Any thread.
// ORACLE and TIBERO without OracleODBC and without options need TNS_ADMIN naming a folder that holds
// tnsnames.ora; otherwise the error log says why and the result is null.
std::unique_ptr<tDBConnection> CreateDBConnection(const tString &dbmsName, const tString &alias,
                                                  const tString &user, const tString &password,
                                                  bool optionsGiven, bool readOnly);

} // namespace vandrel
