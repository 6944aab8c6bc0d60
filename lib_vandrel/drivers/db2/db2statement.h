#pragma once

#include <string>
#include <vector>

#include "lib_vandrel/odbc/odbcstatement.h"

namespace vandrel {

class tDB2Connection;

// A statement of a DB2 connection: an ODBC statement that also runs catalogue and parameter-table texts
// with their values bound as text (ExecTextParams). Made by tDB2Connection::CreateStatement and owned by
// its caller; used by the session's thread only. Failures go through the connection's HandleError.
class tDB2Stmt : public tODBCStatement {
public:
    explicit tDB2Stmt(tDB2Connection *connection);
    ~tDB2Stmt() override = default;

    // Executes `sql` with each value bound as a character parameter in marker order and binds the result
    // columns. An empty value binds NULL, unless `emptyAsText`, when it binds a text of length 0.
    bool ExecTextParams(const char *sql, const std::vector<std::string> &values, const char *where,
                        bool report = true, bool emptyAsText = false);
};

} // namespace vandrel
