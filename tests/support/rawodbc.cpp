/*
 * Runs SQL through an ODBC driver manager that is bound at run time with dlopen, so the program
 * needs no link to it. OdbcApi holds the library handle and the entry points; tRawOdbcSession owns
 * one OdbcApi together with an environment and a connection handle. Open has to succeed before
 * Run, which gives each statement a handle of its own, and Close undoes Open. The two free
 * functions wrap a session that lives for a single statement. Failures come back as false with a
 * text in the error argument.
 */
#include "tests/support/rawodbc.h"

#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>

namespace vandrel::test {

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
        // The chain stops at the first name that does not resolve, so the error keeps the name of
        // that one.
        return Sym(allocHandle, "SQLAllocHandle", error) && Sym(setEnvAttr, "SQLSetEnvAttr", error) &&
               Sym(driverConnect, "SQLDriverConnect", error) && Sym(execDirect, "SQLExecDirect", error) &&
               Sym(fetch, "SQLFetch", error) && Sym(getData, "SQLGetData", error) &&
               Sym(getDiagRec, "SQLGetDiagRec", error) && Sym(disconnect, "SQLDisconnect", error) &&
               Sym(freeHandle, "SQLFreeHandle", error);
    }

    // F is deduced from the member passed in, whose type comes from the ODBC header, so the cast
    // follows the declared signature.
    template <typename F> bool Sym(F &fn, const char *name, std::string &error) {
        fn = reinterpret_cast<F>(dlsym(lib, name));
        if (fn == nullptr)
            error = std::string("missing entry point ") + name;
        return fn != nullptr;
    }

    // Joins the SQLSTATE and message of the handle's first diagnostic record. Call it before the
    // handle is freed, because the records go with it.
    std::string Diag(SQLSMALLINT type, SQLHANDLE handle) const {
        // Five characters of SQLSTATE and the NUL.
        SQLCHAR state[6] = {0};
        SQLCHAR text[512] = {0};
        SQLINTEGER native = 0;
        SQLSMALLINT len = 0;
        if (getDiagRec(type, handle, 1, state, &native, text, sizeof text, &len) != SQL_SUCCESS)
            return "no diagnostics";
        return std::string(reinterpret_cast<char *>(state)) + ": " + reinterpret_cast<char *>(text);
    }
};

tRawOdbcSession::tRawOdbcSession() : api_(new OdbcApi) {}

tRawOdbcSession::~tRawOdbcSession() {
    // Has to come before dlclose and delete, since Close calls through the pointers in api_.
    Close();
    if (api_->lib != nullptr)
        dlclose(api_->lib);
    delete api_;
}

bool tRawOdbcSession::Open(const std::string &connStr, std::string &error) {
    Close();
    if (api_->lib == nullptr && !api_->Load(error))
        return false;
    // The ODBC version must be set on the environment before a connection handle can be allocated
    // from it. If a later step fails, Close frees the handles obtained so far.
    if (!SQL_SUCCEEDED(api_->allocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_)) ||
        !SQL_SUCCEEDED(
            api_->setEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)) ||
        !SQL_SUCCEEDED(api_->allocHandle(SQL_HANDLE_DBC, env_, &dbc_))) {
        error = "cannot allocate ODBC handles";
        Close();
        return false;
    }
    SQLCHAR out[1024];
    SQLSMALLINT outLen = 0;
    if (!SQL_SUCCEEDED(api_->driverConnect(dbc_, nullptr, (SQLCHAR *)connStr.c_str(), SQL_NTS, out,
                                           sizeof out, &outLen, SQL_DRIVER_NOPROMPT))) {
        error = api_->Diag(SQL_HANDLE_DBC, dbc_);
        Close();
        return false;
    }
    // Set only after a successful connect, so that Close does not disconnect a handle that was
    // never connected.
    connected_ = true;
    return true;
}

bool tRawOdbcSession::Run(const std::string &sql, std::string *value, std::string &error) {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (!connected_ || !SQL_SUCCEEDED(api_->allocHandle(SQL_HANDLE_STMT, dbc_, &stmt))) {
        error = "not connected";
        return false;
    }
    bool ok = false;
    if (!SQL_SUCCEEDED(api_->execDirect(stmt, (SQLCHAR *)sql.c_str(), SQL_NTS))) {
        error = api_->Diag(SQL_HANDLE_STMT, stmt);
    } else if (value == nullptr) {
        ok = true;
    } else if (!SQL_SUCCEEDED(api_->fetch(stmt))) {
        error = "no row";
    } else {
        // Holds up to 1023 characters and the NUL.
        char buf[1024] = {0};
        SQLLEN ind = 0;
        if (SQL_SUCCEEDED(api_->getData(stmt, 1, SQL_C_CHAR, buf, sizeof buf, &ind))) {
            *value = ind == SQL_NULL_DATA ? std::string() : std::string(buf);
            ok = true;
        } else {
            error = api_->Diag(SQL_HANDLE_STMT, stmt);
        }
    }
    api_->freeHandle(SQL_HANDLE_STMT, stmt);
    return ok;
}

// Can be called repeatedly, and before the library is loaded: the flag and the null handles skip
// every call. ODBC requires this order: disconnect, free the connection, then free its
// environment.
void tRawOdbcSession::Close() {
    if (connected_)
        api_->disconnect(dbc_);
    connected_ = false;
    if (dbc_ != nullptr)
        api_->freeHandle(SQL_HANDLE_DBC, dbc_);
    if (env_ != nullptr)
        api_->freeHandle(SQL_HANDLE_ENV, env_);
    dbc_ = nullptr;
    env_ = nullptr;
}

namespace {

// Connects, runs one statement and, when wanted, reads the first column of its first row.
bool RunOne(const std::string &connStr, const std::string &sql, std::string *value, std::string &error) {
    tRawOdbcSession session;
    return session.Open(connStr, error) && session.Run(sql, value, error);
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
