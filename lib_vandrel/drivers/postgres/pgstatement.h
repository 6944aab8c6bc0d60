#pragma once

#include <string>
#include <vector>

#include "lib_vandrel/odbc/odbcstatement.h"

namespace vandrel {

class tPostgresConnection;

// A statement of a PostgreSQL connection: an ODBC statement that binds one long value on its own
// (ExecParam), calls functions with their outputs read from the result row (SPExec), reads long columns whole
// (GetBlobData: a bytea's bytes as they are held, a text with its NUL), and runs catalogue queries with their
// values bound as text parameters (ExecTextParams), so that no name from outside is ever spliced into a
// catalogue query. Made by tPostgresConnection::CreateStatement and owned by its caller; used by the
// session's thread only. Failures go through the connection's HandleError.
class tPostgresStmt : public tODBCStatement {
public:
    explicit tPostgresStmt(tPostgresConnection *connection);
    ~tPostgresStmt() override = default;

    // Type 10: the data are bytes (SQL_BINARY); type 11: characters (SQL_VARCHAR). Other types assert.
    bool ExecParam(const char *sql, void *data, int32_t length, int32_t type) override;
    // Reads the whole value of a long column; the text's length on entry is the room for the first read.
    bool GetBlobData(int32_t column, tString &out) override;
    // Calls a function through "{ call P(?,...)}" with the input values bound in order; the columns of the
    // result row become the output fields ('C' and 'N'). 0, or -21 on failure. The owner prefix is not used.
    int16_t SPExec(const char *procedure, const char *owner, tDATAFieldList *input,
                   tDATAFieldList *output) override;

    // Binds each value as a character parameter in marker order, executes `sql` in one step and binds the
    // result columns; false on failure (reported and closed). Writes are refused on a read-only connection.
    bool ExecTextParams(const char *sql, const std::vector<std::string> &values, const char *where);
};

} // namespace vandrel
