#pragma once

#include <string>

namespace vandrel::test {

struct OdbcApi;

// A connection of its own held open until Close or the end of the object, for what lives as long as a
// session does (a lock it holds); its statements run one at a time.
class tRawOdbcSession {
public:
    tRawOdbcSession();
    ~tRawOdbcSession();
    tRawOdbcSession(const tRawOdbcSession &) = delete;
    tRawOdbcSession &operator=(const tRawOdbcSession &) = delete;
    bool Open(const std::string &connStr, std::string &error);
    // Runs one statement; with `value`, reads the first column of its first row.
    bool Run(const std::string &sql, std::string *value, std::string &error);
    void Close();

private:
    OdbcApi *api_;
    void *env_ = nullptr; // SQLHENV
    void *dbc_ = nullptr; // SQLHDBC
    bool connected_ = false;
};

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
