#pragma once

#include <string>

namespace vandrel::test {

// Connects through the ODBC driver manager (libodbc.so.2, loaded at run time) with a connection string, runs
// one query and returns the first column of its first row as text. On failure returns false and the
// diagnostics in `error`. Used only to prove that a test server answers, apart from the server's own ODBC
// layer.
bool RawOdbcQueryFirstValue(const std::string &connStr, const std::string &sql, std::string &value,
                            std::string &error);

// Runs one statement that returns no rows (DDL, an update) on its own connection; false with the diagnostics
// in `error` when the connect or the statement fails.
bool RawOdbcExec(const std::string &connStr, const std::string &sql, std::string &error);

} // namespace vandrel::test
