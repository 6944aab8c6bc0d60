#pragma once

#include <sql.h>
#include <sqlext.h>

#include "lib_base/critsec.h"
#include "lib_base/stringz.h"

namespace vandrel {

class tConfigCache;

// Types of the ODBC entry points, declared outside the table so that its members may carry the same names.
using tSQLErrorFn = decltype(&::SQLError);
using tSQLFreeConnectFn = decltype(&::SQLFreeConnect);
using tSQLConnectFn = decltype(&::SQLConnect);
using tSQLDisconnectFn = decltype(&::SQLDisconnect);
using tSQLSetConnectOptionFn = decltype(&::SQLSetConnectOption);
using tSQLGetConnectOptionFn = decltype(&::SQLGetConnectOption);
using tSQLAllocEnvFn = decltype(&::SQLAllocEnv);
using tSQLAllocConnectFn = decltype(&::SQLAllocConnect);
using tSQLTransactFn = decltype(&::SQLTransact);
using tSQLFreeEnvFn = decltype(&::SQLFreeEnv);
using tSQLAllocStmtFn = decltype(&::SQLAllocStmt);
using tSQLSetStmtOptionFn = decltype(&::SQLSetStmtOption);
using tSQLFreeStmtFn = decltype(&::SQLFreeStmt);
using tSQLPrepareFn = decltype(&::SQLPrepare);
using tSQLExecuteFn = decltype(&::SQLExecute);
using tSQLExecDirectFn = decltype(&::SQLExecDirect);
using tSQLNumResultColsFn = decltype(&::SQLNumResultCols);
using tSQLNumParamsFn = decltype(&::SQLNumParams);
using tSQLDescribeColFn = decltype(&::SQLDescribeCol);
using tSQLProcedureColumnsFn = decltype(&::SQLProcedureColumns);
using tSQLFetchFn = decltype(&::SQLFetch);
using tSQLGetDataFn = decltype(&::SQLGetData);
using tSQLBindColFn = decltype(&::SQLBindCol);
using tSQLBindParameterFn = decltype(&::SQLBindParameter);
using tSQLGetInfoFn = decltype(&::SQLGetInfo);
using tSQLDriverConnectFn = decltype(&::SQLDriverConnect);
using tSQLParamDataFn = decltype(&::SQLParamData);
using tSQLMoreResultsFn = decltype(&::SQLMoreResults);
using tSQLPutDataFn = decltype(&::SQLPutData);
using tSQLDriversFn = decltype(&::SQLDrivers);
using tSQLGetDiagRecFn = decltype(&::SQLGetDiagRec);
using tSQLGetDiagFieldFn = decltype(&::SQLGetDiagField);
using tSQLAllocHandleFn = decltype(&::SQLAllocHandle);
using tSQLSetConnectAttrFn = decltype(&::SQLSetConnectAttr);
using tSQLGetConnectAttrFn = decltype(&::SQLGetConnectAttr);
using tSQLEndTranFn = decltype(&::SQLEndTran);
using tSQLFreeHandleFn = decltype(&::SQLFreeHandle);
using tSQLSetEnvAttrFn = decltype(&::SQLSetEnvAttr);
using tSQLSetStmtAttrFn = decltype(&::SQLSetStmtAttr);
using tSQLGetStmtAttrFn = decltype(&::SQLGetStmtAttr);
using tSQLRowCountFn = decltype(&::SQLRowCount);
using tSQLCancelFn = decltype(&::SQLCancel);
using tSQLDataSourcesFn = decltype(&::SQLDataSources);

// The ODBC entry points, resolved by name from the driver manager; a missing optional one stays null.
struct tODBCApi {
    tSQLErrorFn SQLError = nullptr;
    tSQLFreeConnectFn SQLFreeConnect = nullptr;
    tSQLConnectFn SQLConnect = nullptr;
    tSQLDisconnectFn SQLDisconnect = nullptr;
    tSQLSetConnectOptionFn SQLSetConnectOption = nullptr;
    // Optional: the 1.0 level's read of a connection attribute (whether the driver found it dead).
    tSQLGetConnectOptionFn SQLGetConnectOption = nullptr;
    tSQLAllocEnvFn SQLAllocEnv = nullptr;
    tSQLAllocConnectFn SQLAllocConnect = nullptr;
    tSQLTransactFn SQLTransact = nullptr;
    tSQLFreeEnvFn SQLFreeEnv = nullptr;
    tSQLAllocStmtFn SQLAllocStmt = nullptr;
    tSQLSetStmtOptionFn SQLSetStmtOption = nullptr;
    tSQLFreeStmtFn SQLFreeStmt = nullptr;
    tSQLPrepareFn SQLPrepare = nullptr;
    tSQLExecuteFn SQLExecute = nullptr;
    tSQLExecDirectFn SQLExecDirect = nullptr;
    tSQLNumResultColsFn SQLNumResultCols = nullptr;
    // Optional: the marker count of a prepared statement.
    tSQLNumParamsFn SQLNumParams = nullptr;
    tSQLDescribeColFn SQLDescribeCol = nullptr;
    tSQLProcedureColumnsFn SQLProcedureColumns = nullptr;
    tSQLFetchFn SQLFetch = nullptr;
    tSQLGetDataFn SQLGetData = nullptr;
    tSQLBindColFn SQLBindCol = nullptr;
    tSQLBindParameterFn SQLBindParameter = nullptr;
    tSQLGetInfoFn SQLGetInfo = nullptr;
    tSQLDriverConnectFn SQLDriverConnect = nullptr;
    tSQLParamDataFn SQLParamData = nullptr;
    tSQLMoreResultsFn SQLMoreResults = nullptr;
    tSQLPutDataFn SQLPutData = nullptr;
    tSQLDriversFn SQLDrivers = nullptr;
    tSQLGetDiagRecFn SQLGetDiagRec = nullptr;
    tSQLGetDiagFieldFn SQLGetDiagField = nullptr;
    tSQLAllocHandleFn SQLAllocHandle = nullptr;
    tSQLSetConnectAttrFn SQLSetConnectAttr = nullptr;
    tSQLGetConnectAttrFn SQLGetConnectAttr = nullptr;
    tSQLEndTranFn SQLEndTran = nullptr;
    tSQLFreeHandleFn SQLFreeHandle = nullptr;
    tSQLSetEnvAttrFn SQLSetEnvAttr = nullptr;
    tSQLSetStmtAttrFn SQLSetStmtAttr = nullptr;
    tSQLGetStmtAttrFn SQLGetStmtAttr = nullptr;
    tSQLRowCountFn SQLRowCount = nullptr;
    tSQLCancelFn SQLCancel = nullptr;
    tSQLDataSourcesFn SQLDataSources = nullptr;
    // From the installer library.
    int (*SQLGetPrivateProfileString)(const char *section, const char *entry, const char *def, char *buffer,
                                      int bufferSize, const char *fileName) = nullptr;
    // A null value deletes the entry.
    int (*SQLWritePrivateProfileString)(const char *section, const char *entry, const char *value,
                                        const char *fileName) = nullptr;
};

// The loader of the one ODBC driver manager of the process. The first usable load decides the API level
// (ODBC 3.0 or 1.0) and pooling for the life of the process; later callers only register their DBMS name on
// it, and a DBMS whose settings name another library file is refused. Nothing is unloaded once accepted.
// Thread-safe: every Load holds the loader's lock. Readers of Api() and the flags read them without the lock,
// but only after their own Load returned true, so what they read was complete before the lock was released.
class tODBCClientLibrary {
public:
    tODBCClientLibrary() = default;
    ~tODBCClientLibrary() = default; // libraries stay loaded: handles may still be in use at exit
    tODBCClientLibrary(const tODBCClientLibrary &) = delete;
    tODBCClientLibrary &operator=(const tODBCClientLibrary &) = delete;

    // The installer library's file name; the default is unixODBC's.
    void SetInstallerLibraryName(const char *name) { m_installerName = name; }

    // True when a usable driver manager is loaded and the DBMS name is registered on it. Settings read from
    // `config` (none: every setting takes its default; environment chain DBMS/alias, DBMS, General):
    // ClientLibrary, and General/ODBC30 and General/ODBCConnectionPool on the first successful load only.
    // Failures are written to the error log.
    bool Load(const char *dbmsName, const char *alias, tConfigCache *config);

    bool IsLoaded() const { return m_loaded; }
    bool IsODBC30() const { return m_odbc30; }
    bool IsPooling() const { return m_pooling; }
    const tODBCApi &Api() const { return m_api; }
    tString GetLibraryName() const;
    tString GetRegisteredDBMS() const;

private:
    void ResolveEntryPoints();
    bool Has30Entries() const;
    bool Has10Entries() const;
    void LoadInstaller(const char *dbmsName, const char *alias);
    void Register(const char *dbmsName);

    mutable tCriticalSection m_lock;
    void *m_module = nullptr;
    void *m_installer = nullptr;
    bool m_loaded = false;
    bool m_odbc30 = false;
    bool m_pooling = false;
    tString m_libraryName;
    tString m_registered;
    tString m_installerName = "libodbcinst.so.2";
    tODBCApi m_api;
};

// The process-wide loader.
tODBCClientLibrary &ODBCClientLibrary();

// Loads the process-wide driver manager for a connection (see tODBCClientLibrary::Load).
bool LoadClientLibrary(const char *dbmsName, const char *alias, tConfigCache *config);

} // namespace vandrel
