#include "tests/support/rawodbc.h"

#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>

namespace vandrel::test {

namespace {

struct OdbcApi {
    void *lib = nullptr;
    decltype(&SQLAllocHandle) allocHandle = nullptr;
    decltype(&SQLSetEnvAttr) setEnvAttr = nullptr;
    decltype(&SQLDriverConnect) driverConnect = nullptr;
    decltype(&SQLExecDirect) execDirect = nullptr;
    decltype(&SQLFetch) fetch = nullptr;
    decltype(&SQLGetData) getData = nullptr;
    decltype(&SQLGetDiagRec) getDiagRec = nullptr;
    decltype(&SQLDisconnect) disconnect = nullptr;
    decltype(&SQLFreeHandle) freeHandle = nullptr;

    bool Load(std::string &error) {
        // Kept loaded: the driver manager keeps state that would be reported as leaked once it is unloaded.
        lib = dlopen("libodbc.so.2", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (lib == nullptr) {
            error = dlerror();
            return false;
        }
        return Sym(allocHandle, "SQLAllocHandle", error) && Sym(setEnvAttr, "SQLSetEnvAttr", error) &&
               Sym(driverConnect, "SQLDriverConnect", error) && Sym(execDirect, "SQLExecDirect", error) &&
               Sym(fetch, "SQLFetch", error) && Sym(getData, "SQLGetData", error) &&
               Sym(getDiagRec, "SQLGetDiagRec", error) && Sym(disconnect, "SQLDisconnect", error) &&
               Sym(freeHandle, "SQLFreeHandle", error);
    }

    template <typename F> bool Sym(F &fn, const char *name, std::string &error) {
        fn = reinterpret_cast<F>(dlsym(lib, name));
        if (fn == nullptr)
            error = std::string("missing entry point ") + name;
        return fn != nullptr;
    }

    std::string Diag(SQLSMALLINT type, SQLHANDLE handle) const {
        SQLCHAR state[6] = {0};
        SQLCHAR text[512] = {0};
        SQLINTEGER native = 0;
        SQLSMALLINT len = 0;
        if (getDiagRec(type, handle, 1, state, &native, text, sizeof text, &len) != SQL_SUCCESS)
            return "no diagnostics";
        return std::string(reinterpret_cast<char *>(state)) + ": " + reinterpret_cast<char *>(text);
    }
};

} // namespace

namespace {

// Connects, runs one statement and, when wanted, reads the first column of its first row.
bool RunOne(const std::string &connStr, const std::string &sql, std::string *value, std::string &error) {
    OdbcApi api;
    if (!api.Load(error))
        return false;
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    bool ok = false;
    if (SQL_SUCCEEDED(api.allocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)) &&
        SQL_SUCCEEDED(
            api.setEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)) &&
        SQL_SUCCEEDED(api.allocHandle(SQL_HANDLE_DBC, env, &dbc))) {
        SQLCHAR out[1024];
        SQLSMALLINT outLen = 0;
        SQLRETURN rc = api.driverConnect(dbc, nullptr, (SQLCHAR *)connStr.c_str(), SQL_NTS, out, sizeof out,
                                         &outLen, SQL_DRIVER_NOPROMPT);
        if (!SQL_SUCCEEDED(rc)) {
            error = api.Diag(SQL_HANDLE_DBC, dbc);
        } else {
            if (SQL_SUCCEEDED(api.allocHandle(SQL_HANDLE_STMT, dbc, &stmt))) {
                if (!SQL_SUCCEEDED(api.execDirect(stmt, (SQLCHAR *)sql.c_str(), SQL_NTS))) {
                    error = api.Diag(SQL_HANDLE_STMT, stmt);
                } else if (value == nullptr) {
                    ok = true;
                } else if (!SQL_SUCCEEDED(api.fetch(stmt))) {
                    error = "no row";
                } else {
                    char buf[1024] = {0};
                    SQLLEN ind = 0;
                    if (SQL_SUCCEEDED(api.getData(stmt, 1, SQL_C_CHAR, buf, sizeof buf, &ind))) {
                        *value = ind == SQL_NULL_DATA ? std::string() : std::string(buf);
                        ok = true;
                    } else {
                        error = api.Diag(SQL_HANDLE_STMT, stmt);
                    }
                }
                api.freeHandle(SQL_HANDLE_STMT, stmt);
            }
            api.disconnect(dbc);
        }
    } else {
        error = "cannot allocate ODBC handles";
    }
    if (dbc != SQL_NULL_HDBC)
        api.freeHandle(SQL_HANDLE_DBC, dbc);
    if (env != SQL_NULL_HENV)
        api.freeHandle(SQL_HANDLE_ENV, env);
    dlclose(api.lib);
    return ok;
}

} // namespace

bool RawOdbcQueryFirstValue(const std::string &connStr, const std::string &sql, std::string &value,
                            std::string &error) {
    return RunOne(connStr, sql, &value, error);
}

bool RawOdbcExec(const std::string &connStr, const std::string &sql, std::string &error) {
    return RunOne(connStr, sql, nullptr, error);
}

} // namespace vandrel::test
