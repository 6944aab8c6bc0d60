#pragma once

#include <cstdint>
#include <memory>

#include "lib_base/stringz.h"

namespace vandrel {

class tDBConnection;

// The one factory of driver connections: the object of the driver class that serves the DBMS name (exact,
// upper-case: MSSQL, ORACLE, TIBERO, DB2, INFORMIX, POSTGRES, MYSQL, ODBC, OPENEDGE), made read-only when
// asked and set up (tDBConnection::SetUp), not connected. Null for any other name and for a DBMS whose
// driver this build does not have. Used by the login, the temporary-table connection, the pools, the cleanup
// jobs and the kill; the caller owns the result. Any thread.
// ORACLE and TIBERO without OracleODBC and without options need TNS_ADMIN naming a folder that holds
// tnsnames.ora; otherwise the error log says why and the result is null.
std::unique_ptr<tDBConnection> CreateDBConnection(const tString &dbmsName, const tString &alias,
                                                  const tString &user, const tString &password,
                                                  bool optionsGiven, bool readOnly);

// The check-up of an environment's first connection in this run, on a connected connection: under the named
// lock (DBMS name, "#INITIALCHECKUP#") the connection name (alias) is looked up in the global state; when it
// is unknown the driver check-up runs and, when it passes, the name is recorded with its report. Of several
// connections that come at once exactly one runs it. False when the check-up failed; ran tells whether it ran
// (report holds its text then).
bool RunInitialCheckUpOnce(tDBConnection &connection, tString &report, bool &ran);

// The environment text a client sends with its hello, "DBMS/ALIAS[/OPTIONS]", as the login reads it.
struct tEnvironmentText {
    tString DBMS;    // upper-cased; "MSSQL7" becomes "MSSQL"
    tString Alias;   // upper-cased
    tString Options; // everything after the alias and its "/", as sent (may hold "/" itself)
    bool ReadOnly = false;
    // False when the text has fewer than two non-empty parts.
    bool Valid = false;

    // Parts are separated by "/"; a run of "/" counts as one, and leading or trailing ones add no part.
    // The options ask for a read-only connection when one of their tokens (separated by "/", ";" or ",",
    // blanks ignored) reads "READONLY=1" in any case.
    static tEnvironmentText Parse(const tString &text);
};

// The form check the session makes before the login: 1 when the text is "DBMS/ALIAS..." with a known DBMS
// name (trimmed, any case; MSSQL7 counts as MSSQL); 0 without a "/" or with an unknown name; -1 when the
// DBMS part or the alias part holds a byte that is not printable.
int8_t CheckEnvironmentText(const tString &text);

} // namespace vandrel
