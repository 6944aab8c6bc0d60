#pragma once

#include <string>
#include <vector>

#include "lib_vandrel/odbc/odbcstatement.h"

namespace vandrel {

class tMySQLConnection;

// A statement of a MySQL connection: an ODBC statement that writes one memo through a bound parameter of
// its own kind (ExecParam), refuses a long value the server would not take in one packet before sending it
// (a larger packet makes MariaDB drop the session), calls stored procedures with their outputs in session
// variables (SPExec), and runs catalogue queries with their values bound as text (ExecTextParams).
// Array inserts are the ODBC layer's, which runs rows with memos one by one on MySQL.
// Made by tMySQLConnection::CreateStatement and owned by its caller; used by the session's thread only.
// Failures go through the connection's HandleError.
class tMySQLStmt : public tODBCStatement {
public:
    explicit tMySQLStmt(tMySQLConnection *connection);
    ~tMySQLStmt() override = default;

    // Prepares `sql`, binds the data as parameter 1 (type 11: text, SQL_LONGVARCHAR; otherwise bytes,
    // SQL_LONGVARBINARY) and executes. True only for SQL_SUCCESS with a row found; an error or a success with
    // information is reported and closes the statement, any other result (no row found) is false without a
    // report. The statement stays open after a success.
    bool ExecParam(const char *sql, void *data, int32_t length, int32_t type) override;
    // False, with -29 recorded, for a value that with the statement around it would exceed the server's
    // max_allowed_packet.
    bool AcceptLongValue(int64_t length, const char *where) override;
    // The record number goes as a BIGINT, the type of R_E_C_N_O_: the server compares it as it stands, and
    // the connector sends it without a text conversion.
    bool BindsRecnoAsInteger() const override { return true; }
    // Calls `<database>`.procedure through "{ call ... }" (the owner argument is not used); see
    // tMySQLConnection::SPExec.
    int16_t SPExec(const char *procedure, const char *owner, tDATAFieldList *input,
                   tDATAFieldList *output) override;

    // Executes `sql` with each value bound as a character parameter in marker order (a value must not be
    // empty: an empty text binds NULL) and binds the result columns; false on failure, reported unless
    // `report` is off.
    bool ExecTextParams(const char *sql, const std::vector<std::string> &values, const char *where,
                        bool report = true);

private:
    tMySQLConnection *MyConn() const;
};

} // namespace vandrel
