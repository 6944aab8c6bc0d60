/*
 * Loads the ODBC driver manager and its installer library at run time and fills one table of
 * function pointers that all connections of the process share. Load runs under a lock: it opens
 * the library, resolves every name, and only then judges from the table whether the 3.0 or the 1.0
 * level can be used. A library that offers neither is closed again and the table is emptied, so a
 * later Load can try afresh. Once a library is accepted, further calls only add DBMS names to it
 * or refuse a different file name.
 */
#include "lib_vandrel/odbc/odbclib.h"

#include <dlfcn.h>

#include "lib_base/consolelog.h"
#include "lib_base/translate.h"
#include "lib_common/configcache.h"
#include "lib_common/errorlog.h"

namespace vandrel {

namespace {

const char *const kContext = "tODBCClientLibrary";

// A name the module lacks gives null and overwrites whatever the pointer held, so after a resolve
// the table reflects this module alone.
template <typename F> void Resolve(void *module, F &fn, const char *name) {
    fn = reinterpret_cast<F>(dlsym(module, name));
}

void LogLoadError(const tString &text) {
    LogError(text.c_str(), false, 0, 1);
}

} // namespace

tODBCClientLibrary &ODBCClientLibrary() {
    // Never destroyed: the library stays loaded until the process ends, and connections closed by other
    // objects' destructors at exit still reach it.
    static tODBCClientLibrary *library = new tODBCClientLibrary;
    return *library;
}

bool LoadClientLibrary(const char *dbmsName, const char *alias, tConfigCache *config) {
    return ODBCClientLibrary().Load(dbmsName, alias, config);
}

// Takes the lock because Load assigns and extends these strings, and returns the text by value so
// that the caller holds nothing of the loader's after the lock is released.
tString tODBCClientLibrary::GetLibraryName() const {
    tWaiting guard(m_lock);
    return m_libraryName;
}

tString tODBCClientLibrary::GetRegisteredDBMS() const {
    tWaiting guard(m_lock);
    return m_registered;
}

// Missing names are not reported here. Has30Entries and Has10Entries decide afterwards which gaps
// matter.
void tODBCClientLibrary::ResolveEntryPoints() {
    tODBCApi &a = m_api;
    void *m = m_module;
    Resolve(m, a.SQLError, "SQLError");
    Resolve(m, a.SQLFreeConnect, "SQLFreeConnect");
    Resolve(m, a.SQLConnect, "SQLConnect");
    Resolve(m, a.SQLDisconnect, "SQLDisconnect");
    Resolve(m, a.SQLSetConnectOption, "SQLSetConnectOption");
    Resolve(m, a.SQLGetConnectOption, "SQLGetConnectOption");
    Resolve(m, a.SQLAllocEnv, "SQLAllocEnv");
    Resolve(m, a.SQLAllocConnect, "SQLAllocConnect");
    Resolve(m, a.SQLTransact, "SQLTransact");
    Resolve(m, a.SQLFreeEnv, "SQLFreeEnv");
    Resolve(m, a.SQLAllocStmt, "SQLAllocStmt");
    Resolve(m, a.SQLSetStmtOption, "SQLSetStmtOption");
    Resolve(m, a.SQLFreeStmt, "SQLFreeStmt");
    Resolve(m, a.SQLPrepare, "SQLPrepare");
    Resolve(m, a.SQLExecute, "SQLExecute");
    Resolve(m, a.SQLExecDirect, "SQLExecDirect");
    Resolve(m, a.SQLNumResultCols, "SQLNumResultCols");
    Resolve(m, a.SQLNumParams, "SQLNumParams");
    Resolve(m, a.SQLDescribeCol, "SQLDescribeCol");
    Resolve(m, a.SQLProcedureColumns, "SQLProcedureColumns");
    Resolve(m, a.SQLFetch, "SQLFetch");
    Resolve(m, a.SQLGetData, "SQLGetData");
    Resolve(m, a.SQLBindCol, "SQLBindCol");
    Resolve(m, a.SQLBindParameter, "SQLBindParameter");
    Resolve(m, a.SQLGetInfo, "SQLGetInfo");
    Resolve(m, a.SQLDriverConnect, "SQLDriverConnect");
    Resolve(m, a.SQLParamData, "SQLParamData");
    Resolve(m, a.SQLMoreResults, "SQLMoreResults");
    Resolve(m, a.SQLPutData, "SQLPutData");
    Resolve(m, a.SQLDrivers, "SQLDrivers");
    Resolve(m, a.SQLGetDiagRec, "SQLGetDiagRec");
    Resolve(m, a.SQLGetDiagField, "SQLGetDiagField");
    Resolve(m, a.SQLAllocHandle, "SQLAllocHandle");
    Resolve(m, a.SQLSetConnectAttr, "SQLSetConnectAttr");
    Resolve(m, a.SQLGetConnectAttr, "SQLGetConnectAttr");
    Resolve(m, a.SQLEndTran, "SQLEndTran");
    Resolve(m, a.SQLFreeHandle, "SQLFreeHandle");
    Resolve(m, a.SQLSetEnvAttr, "SQLSetEnvAttr");
    Resolve(m, a.SQLSetStmtAttr, "SQLSetStmtAttr");
    Resolve(m, a.SQLGetStmtAttr, "SQLGetStmtAttr");
    Resolve(m, a.SQLRowCount, "SQLRowCount");
    Resolve(m, a.SQLCancel, "SQLCancel");
    Resolve(m, a.SQLDataSources, "SQLDataSources");
}

// Covers only calls that set the 3.0 level apart. Entries outside the list, such as
// SQLGetDiagField, may still be null when this returns true, so their users must test them first.
bool tODBCClientLibrary::Has30Entries() const {
    const tODBCApi &a = m_api;
    return a.SQLGetDiagRec && a.SQLAllocHandle && a.SQLSetConnectAttr && a.SQLGetConnectAttr &&
           a.SQLEndTran && a.SQLFreeHandle && a.SQLSetEnvAttr && a.SQLSetStmtAttr;
}

// The full set needed to work at the 1.0 level. SQLGetConnectOption, SQLNumParams and
// SQLDriverConnect are not in it, so a library without them is still accepted.
bool tODBCClientLibrary::Has10Entries() const {
    const tODBCApi &a = m_api;
    return a.SQLError && a.SQLFreeConnect && a.SQLConnect && a.SQLDisconnect && a.SQLSetConnectOption &&
           a.SQLAllocEnv && a.SQLAllocConnect && a.SQLTransact && a.SQLFreeEnv && a.SQLAllocStmt &&
           a.SQLSetStmtOption && a.SQLFreeStmt && a.SQLPrepare && a.SQLExecute && a.SQLExecDirect &&
           a.SQLNumResultCols && a.SQLDescribeCol && a.SQLProcedureColumns && a.SQLFetch && a.SQLGetData &&
           a.SQLBindCol && a.SQLBindParameter && a.SQLGetInfo;
}

// A missing installer is logged but does not make Load fail. The handle then stays null, so a
// later Load that gets this far tries to open it again.
void tODBCClientLibrary::LoadInstaller(const char *dbmsName, const char *alias) {
    if (m_installer == nullptr) {
        m_installer = dlopen(m_installerName.c_str(), RTLD_NOW | RTLD_GLOBAL);
        if (m_installer == nullptr) {
            tString text;
            text.sprintf(Translate(kContext, "Connection [%s/%s] could not load config client library [%s]"),
                         dbmsName ? dbmsName : "", alias ? alias : "", m_installerName.c_str());
            LogLoadError(text);
            m_api.SQLGetPrivateProfileString = nullptr;
            return;
        }
    }
    // Resolved even when the installer was already open, because rejecting a driver manager resets
    // the whole table, these two pointers included.
    Resolve(m_installer, m_api.SQLGetPrivateProfileString, "SQLGetPrivateProfileString");
    Resolve(m_installer, m_api.SQLWritePrivateProfileString, "SQLWritePrivateProfileString");
}

// Each name is followed by '#': registering DB2 and then MySQL gives "DB2#MySQL#". A null name
// adds nothing.
void tODBCClientLibrary::Register(const char *dbmsName) {
    if (dbmsName != nullptr) {
        m_registered += dbmsName;
        m_registered += '#';
    }
}

bool tODBCClientLibrary::Load(const char *dbmsName, const char *alias, tConfigCache *config) {
    tWaiting guard(m_lock);
    // Returns before any setting is read, so changing ClientLibrary later has no effect for a DBMS
    // that is already registered.
    if (m_loaded && dbmsName != nullptr && m_registered.Find(dbmsName) >= 0)
        return true;

    tString library("libodbc.so.2");
    if (config != nullptr)
        config->GetEnvString(dbmsName ? dbmsName : "", alias ? alias : "", "ClientLibrary", "libodbc.so.2",
                             library);

    if (m_loaded) {
        // File names are compared, not the loaded modules. After "libodbc.so.2" was accepted, the
        // same library given with its full path is refused.
        if (library.Compare(m_libraryName) == 0) {
            Register(dbmsName);
            return true;
        }
        tString text;
        text.sprintf(Translate(kContext,
                               "[ERROR] - Unable to load [%s] for DBMS [%s] -- Different ODBC Library "
                               "(%s) already loaded to [%s]."),
                     library.c_str(), dbmsName ? dbmsName : "", m_libraryName.c_str(), m_registered.c_str());
        LogLoadError(text);
        return false;
    }

    // While nothing is accepted the module is null, because a rejected library is closed below. A
    // failed attempt therefore never blocks the next one, which may name another file.
    if (m_module == nullptr) {
        // RTLD_GLOBAL: drivers loaded later by the driver manager resolve its symbols.
        m_module = dlopen(library.c_str(), RTLD_NOW | RTLD_GLOBAL);
        if (m_module == nullptr) {
            tString text;
            text.sprintf(
                Translate(kContext, "Connection [%s/%s] could not load database client library [%s]"),
                dbmsName ? dbmsName : "", alias ? alias : "", library.c_str());
            LogLoadError(text);
        }
    }
    if (m_module != nullptr) {
        ResolveEntryPoints();
        // Without a configuration the 1.0 level is used, even if the library has the 3.0 entries.
        bool want30 = config != nullptr && config->GetBoolean("General", "ODBC30", false);
        if (want30 && Has30Entries()) {
            m_odbc30 = true;
            m_loaded = true;
            ConsoleLogPrintf(
                Translate(kContext, "[INFO] Connection [%s/%s] using client library [%s] (ODBC30)\n"),
                dbmsName ? dbmsName : "", alias ? alias : "", library.c_str());
            // Read only at the 3.0 level; at the 1.0 level the flag keeps its default of false.
            m_pooling = config != nullptr && config->GetBoolean("General", "ODBCConnectionPool", false);
            if (m_pooling)
                ConsoleLogPrintf("%s", Translate(kContext, "[INFO] ODBC Connection Pooling ENABLED\n"));
        } else if (Has10Entries()) {
            // Reached when 3.0 was not asked for, or was asked for but an entry is missing. With
            // ODBC30 on and no SQLEndTran, for example, the library is still accepted here if its
            // 1.0 set is complete.
            m_loaded = true;
            if (want30)
                ConsoleLogPrintf("%s", Translate(kContext,
                                                 "[INFO] ODBC 3.0 functions not supported. Using ODBC 1.0 "
                                                 "instead\n"));
            m_odbc30 = false;
            ConsoleLogPrintf(
                Translate(kContext, "[INFO] Connection [%s/%s] using client library [%s] (ODBC10)\n"),
                dbmsName ? dbmsName : "", alias ? alias : "", library.c_str());
        } else {
            tString text;
            text.sprintf(Translate(kContext, "[ERROR] - Invalid client library [%s] (ODBC) used in [%s/%s] "
                                             "connection."),
                         library.c_str(), dbmsName ? dbmsName : "", alias ? alias : "");
            LogLoadError(text);
            // The resolved pointers lead into the library being closed, so the table must be
            // emptied along with it.
            dlclose(m_module);
            m_module = nullptr;
            m_odbc30 = false;
            m_api = tODBCApi();
        }
    }

    LoadInstaller(dbmsName, alias);

    if (m_loaded) {
        // Recorded only on success, as this name is what later calls are compared with. After a
        // failure both the library name and the list of registered names stay as they were.
        m_libraryName = library;
        Register(dbmsName);
    }
    return m_loaded;
}

} // namespace vandrel
