#pragma once

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

#include "lib_base/stringz.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/odbc/odbclib.h"

namespace vandrel {

class tConnString;
class tODBCStatement;

// A connection through the ODBC driver manager: the base of every driver that reaches its DBMS over ODBC.
// Owns one environment and one connection handle, allocated once and freed by the destructor; Disconnect
// keeps them so the object can connect again. Keeps the statement handles its statements are done with, for
// the next statements, until it disconnects. Assembles the connection string from the environment's settings
// (and the few keys a login may choose), connects, sets isolation and the transaction mode, and turns ODBC
// diagnostics into the connection's error report (HandleError), which also decides what counts as a lost
// connection. Used by its session's thread; only the running statement's cancel comes from another thread.
class tODBCConnection : public tDBConnection {
public:
    tODBCConnection(const char *dbmsName, const char *alias, const char *user, const char *password,
                    tDBConnection *parent = nullptr);
    ~tODBCConnection() override;

    bool AllocHandles() override;
    bool Connect() override;
    bool Disconnect() override;
    void *GetConnHandle() override { return m_hdbc; }
    bool StrCmtCtl() override;
    bool EndCmtCtl() override;
    bool Commit() override;
    bool Rollback() override;
    void GetConnStrInfo(tString &out) override;
    void GetDrivers(tString &out) override;
    void GetDBAddr(tString &out) override;

    // Reads the diagnostics of a failed call into the error report; returns the last error code.
    int32_t HandleError(tStatement *statement, const char *where, const char *extra, int32_t returnCode,
                        bool log, const char *additional) override;
    // The first diagnostic message of the statement (or of the connection), without changing any state.
    bool GetErrorMessage(tString &out) override { return GetErrorMessage(out, nullptr); }
    bool GetErrorMessage(tString &out, tStatement *statement);
    // The first diagnostic record as the last error; returns its native number.
    int32_t GetRecoveryError() override { return GetRecoveryError(nullptr); }
    int32_t GetRecoveryError(tStatement *statement);

    // SQLGetInfo of one text item; returns the ODBC result.
    using tDBConnection::GetDBInfo;
    int32_t GetDBInfo(SQLUSMALLINT type, tString &out);
    // The ODBC check-up block of the first-login report; false when not connected.
    virtual bool ODBCCheckUp(tString &report);
    // The ODBC block, then the generic check-up.
    bool InitialCheckUp(tString &report) override;
    void SetIsolation(int32_t level);
    // Makes the DBMS itself refuse writes on this connection.
    bool SetReadOnlyMode();
    // The session statement of SetReadOnlyMode again, where the kind has one.
    bool RenewReadOnly(const char *where) override;

    // The connection string a login sent (connection mode 2). Only user, password and the keys allowed by the
    // LoginConnectionKeys setting are taken from it; DRIVER, DSN, FILEDSN and SAVEFILE fail the connect.
    void SetLoginConnectionString(const char *text) { m_loginConnString = text ? text : ""; }
    const std::string &GetLoginConnectionString() const { return m_loginConnString; }
    // The connection string the driver completed at the connect (its settings, whether from the string or
    // from the data source), without the password keys; empty when the connect did not go through
    // SQLDriverConnect.
    const std::string &GetCompletedConnectionString() const { return m_completedConnString; }

    // The connection string Connect passes to SQLDriverConnect (modes 1 and 2); false with the connection's
    // error set when the login's string holds a refused key.
    bool BuildConnectionString(std::string &out);

    SQLHENV GetEnvHandle() const { return m_henv; }
    SQLRETURN GetLastReturnCode() const { return m_lastRC; }
    const char *GetLastSQLState() const { return m_lastSQLState.c_str(); }
    const char *GetDatabaseName() const { return m_database.c_str(); }
    const char *GetServerName() const { return m_server.c_str(); }
    const char *GetDriverFileName() const { return m_driverFile.c_str(); }
    const char *GetDataSourceDriver() const { return m_dsnDriver.c_str(); }
    double GetDBMSVersion() const { return m_dbmsVersion; }
    int32_t GetOpenStatements() const { return m_openStatements; }
    // Statement handles kept for the next statements (no statement uses them).
    size_t GetKeptStatementHandles() const { return m_keptHandles.size(); }
    int32_t GetConnectionMode() const { return m_connectionMode; }
    // Set by a driver whose queries deliver a plan ahead of the rows: executions skip that first result.
    bool HasMoreResults() const { return m_moreResults; }
    // Whether a text with bound values that runs once is better executed in one step than prepared and then
    // executed: with a driver that prepares on the server, preparing costs exchanges of its own (the parse,
    // and the release of the plan when the statement is freed) that one execution does not need.
    virtual bool ExecutesOnceDirect() const { return false; }
    void SetMoreResults(bool on) { m_moreResults = on; }

    static const tODBCApi &Api() { return ODBCClientLibrary().Api(); }
    static bool IsODBC30() { return ODBCClientLibrary().IsODBC30(); }

protected:
    friend class tODBCStatement;

    // The SQLSTATE of the statement handle's first diagnostic record, read without taking it whatever the
    // API level (SQLError would take it from the error report); empty when there is none or it cannot be
    // read so.
    std::string PeekStatementState(SQLHSTMT hstmt) const;
    // One diagnostic record of a statement (or the connection), with the fallbacks to the connection and the
    // environment handles; returns the diagnostics call's result.
    SQLRETURN ReadDiagRecord(tStatement *statement, SQLSMALLINT record, char *state, SQLINTEGER *native,
                             char *message, SQLSMALLINT messageSize, bool fallbackOnAnyFailure);
    SQLRETURN SetConnectAttr(SQLINTEGER attribute, SQLULEN value, SQLINTEGER length = SQL_IS_INTEGER);
    SQLRETURN EndTran(SQLSMALLINT completion);
    // The driver holds the connection for dead (SQL_ATTR_CONNECTION_DEAD, read at either API level). Some
    // drivers report the loss under a state of their own: psqlODBC's "internal SAVEPOINT failed" of a
    // terminated backend is HY000 (S1000 at the 1.0 level).
    bool IsConnectionDead();
    void SetLastSQLState(const char *state) { m_lastSQLState = state ? state : ""; }
    // Counts an opened (+1) or closed (-1) statement and keeps the list of open statements.
    void AddOpenStatement(tODBCStatement *statement, int32_t delta);
    // A statement handle, the two attributes a statement sets on it that a new handle has otherwise, and the
    // text it holds prepared (empty when none: it ran only in one step, or its preparing failed).
    struct tStatementHandle {
        SQLHSTMT Handle = SQL_NULL_HSTMT;
        bool NoScan = false;
        bool RetrieveOff = false;
        std::string Prepared;
    };
    // A handle for a statement: one kept from an earlier statement when there is one, else a new one
    // (Handle SQL_NULL_HSTMT and rc the failure when none could be allocated). With `prepare`, a kept handle
    // that holds that text prepared comes first, and the caller need not prepare it again (Prepared is the
    // text then); without, a kept handle that holds nothing prepared, whose driver has no plan to let go of.
    tStatementHandle TakeStatementHandle(SQLRETURN &rc, const char *prepare = nullptr);
    // Takes back the handle of a statement done with it: its cursor is closed and its columns and parameters
    // unbound, and it is kept for the next statement with the text it holds prepared (freed when that fails;
    // when enough are kept already, the one kept longest goes instead).
    void KeepStatementHandle(tStatementHandle handle);
    void FreeStatementHandle(SQLHSTMT handle);
    // Frees the kept handles; a disconnect frees them in the driver manager, so they go before it.
    void FreeKeptStatementHandles();
    // The session statement that makes the DBMS refuse writes where the driver ignores the access mode
    // (null for none), and its run.
    const char *SessionReadOnlyText();
    bool SetSessionReadOnly();
    // Runs a statement of the session's own settings; false, the error reported, when it failed.
    bool RunSessionText(const char *sql, const char *where);
    // Reads what the driver tells about itself after a successful connect.
    void ReadConnectionInfo();
    // Keys a driver adds to every connection string, after the environment's and the login's (on entry the
    // string holds those, with DSN when a data source is named). A driver that adds keys connects through
    // SQLDriverConnect in mode 0 too, naming its data source by the alias.
    virtual void AddConnectionKeys(tConnString & /*conn*/) {}

    SQLHENV m_henv = SQL_NULL_HENV;
    SQLHDBC m_hdbc = SQL_NULL_HDBC;
    SQLRETURN m_lastRC = SQL_SUCCESS;
    tString m_lastSQLState;
    tString m_database;
    tString m_server;
    tString m_dsnDriver;
    tString m_driverFile;
    tString m_owner;
    double m_dbmsVersion = -1.0;
    int32_t m_openStatements = 0;
    int32_t m_connectionMode = 0;
    bool m_moreResults = false;
    std::vector<tODBCStatement *> m_openStatementList;
    // Statement handles no statement uses. Every allocation and free of a statement handle takes locks of
    // the driver manager that all connections of the process share: a session's handles are kept and used
    // again instead.
    std::vector<tStatementHandle> m_keptHandles;
    tString m_configConnString;
    std::string m_loginConnString;
    // What SQLDriverConnect answered, the settings the driver took from the string and its data source, with
    // the password keys removed; empty after SQLConnect.
    std::string m_completedConnString;
};

} // namespace vandrel
