/*
 * Runs one database connection through the ODBC driver manager, using either the ODBC 3 calls or
 * their older counterparts as IsODBC30() says. AllocHandles must succeed before Connect, which
 * logs in by data source name or by a connection string put together from several sources, then
 * reads the driver's details and sets the read-only mode. Statements borrow handles from a small
 * pool held here and give them back, so a prepared text can be used again. Disconnect closes the
 * open statements, then the pool, then the connection; the handles of the connection and its
 * environment stay until the destructor. SetConnectAttr and EndTran leave their result in
 * m_lastRC, from which their callers report errors.
 */
#include "lib_vandrel/odbc/odbcconnection.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "lib_base/consolelog.h"
#include "lib_base/list.h"
#include "lib_base/sockets.h"
#include "lib_base/translate.h"
#include "lib_common/errorlog.h"
#include "lib_common/format.h"
#include "lib_common/statuscodes.h"
#include "lib_vandrel/odbc/connstring.h"
#include "lib_vandrel/odbc/odbcstatement.h"

namespace vandrel {

namespace {

const char *Tr(const char *text) {
    return Translate("tODBCConnection", text);
}

// Keys a login's connection string may never set: under unixODBC they choose the library loaded into the
// server (DRIVER=/path.so) or files it reads and writes.
bool IsRefusedLoginKey(const std::string &key) {
    static const char *const refused[] = {"DRIVER", "DSN", "FILEDSN", "SAVEFILE"};
    // Keywords of a connection string are case-insensitive, so driver= is refused just as DRIVER=
    // is.
    for (const char *k : refused)
        if (strcasecmp(key.c_str(), k) == 0)
            return true;
    return false;
}

// Both spellings of the user keyword. BuildConnectionString takes them from a login without their
// being listed in LoginConnectionKeys.
bool IsUserKey(const std::string &key) {
    return strcasecmp(key.c_str(), "UID") == 0 || strcasecmp(key.c_str(), "USER") == 0;
}

// Items are separated by commas or semicolons, trimmed, and compared without regard to case: in
// "App; wsid,," the key WSID matches the second item and the blank ones are skipped. An empty list
// matches no key.
bool KeyInList(const std::string &key, const tString &list) {
    tTokList tokens(list.c_str(), ",;");
    for (tIterator<tString> it(tokens); !it.AtEnd(); it.Next()) {
        tString item(*it.Get());
        item.Trim();
        if (!item.IsEmpty() && strcasecmp(item.c_str(), key.c_str()) == 0)
            return true;
    }
    return false;
}

} // namespace

tODBCConnection::tODBCConnection(const char *dbmsName, const char *alias, const char *user,
                                 const char *password, tDBConnection *parent)
    : tDBConnection(dbmsName, alias, user, password, parent) {}

// ODBC wants handles freed from child to parent: statements first, then the connection, then the
// environment. A connection must also be disconnected before its handle can be freed. With the
// library not loaded there is no function to call, so the handles are merely forgotten.
tODBCConnection::~tODBCConnection() {
    if (IsConnected())
        Disconnect();
    if (ODBCClientLibrary().IsLoaded()) {
        FreeKeptStatementHandles();
        const tODBCApi &api = Api();
        if (IsODBC30()) {
            if (m_hdbc != SQL_NULL_HDBC)
                api.SQLFreeHandle(SQL_HANDLE_DBC, m_hdbc);
            if (m_henv != SQL_NULL_HENV)
                api.SQLFreeHandle(SQL_HANDLE_ENV, m_henv);
        } else {
            if (m_hdbc != SQL_NULL_HDBC)
                api.SQLFreeConnect(m_hdbc);
            if (m_henv != SQL_NULL_HENV)
                api.SQLFreeEnv(m_henv);
        }
    }
    m_hdbc = SQL_NULL_HDBC;
    m_henv = SQL_NULL_HENV;
}

// The value travels as an integer inside the pointer argument, not as an address. The older call
// has no length argument, so there the length is dropped.
SQLRETURN tODBCConnection::SetConnectAttr(SQLINTEGER attribute, SQLULEN value, SQLINTEGER length) {
    const tODBCApi &api = Api();
    if (IsODBC30())
        m_lastRC = api.SQLSetConnectAttr(m_hdbc, attribute, reinterpret_cast<SQLPOINTER>(value), length);
    else
        m_lastRC = api.SQLSetConnectOption(m_hdbc, static_cast<SQLUSMALLINT>(attribute), value);
    return m_lastRC;
}

// Ends the transaction of this connection alone: both calls name the connection handle, and
// SQLTransact gets a null environment, which would otherwise stand for all its connections. The
// transaction mode is left as it was.
SQLRETURN tODBCConnection::EndTran(SQLSMALLINT completion) {
    const tODBCApi &api = Api();
    if (IsODBC30())
        m_lastRC = api.SQLEndTran(SQL_HANDLE_DBC, m_hdbc, completion);
    else
        m_lastRC = api.SQLTransact(SQL_NULL_HENV, m_hdbc, static_cast<SQLUSMALLINT>(completion));
    return m_lastRC;
}

// Loads the client library if need be and makes the environment and the connection handle.
// Disconnect leaves both in place, so a later Connect on the same object uses them again.
bool tODBCConnection::AllocHandles() {
    if (m_henv != SQL_NULL_HENV && m_hdbc != SQL_NULL_HDBC)
        return true; // allocated once per connection object
    if (!LoadClientLibrary(GetDBMSName(), GetAlias(), GetConfigCache()))
        return false;
    const tODBCApi &api = Api();
    if (IsODBC30()) {
        // Pooling is an attribute of the process, hence the null environment handle, and it has to
        // be set before the environment that is to use it is allocated.
        if (ODBCClientLibrary().IsPooling())
            api.SQLSetEnvAttr(SQL_NULL_HENV, SQL_ATTR_CONNECTION_POOLING,
                              reinterpret_cast<SQLPOINTER>(SQL_CP_ONE_PER_HENV), SQL_IS_INTEGER);
        m_lastRC = api.SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &m_henv);
        if (m_lastRC == SQL_ERROR)
            return false;
        // The environment must be told the ODBC version before a connection handle is allocated
        // from it; without that the driver manager refuses the allocation as a sequence error.
        m_lastRC = api.SQLSetEnvAttr(m_henv, SQL_ATTR_ODBC_VERSION,
                                     reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), SQL_IS_INTEGER);
        m_lastRC = api.SQLAllocHandle(SQL_HANDLE_DBC, m_henv, &m_hdbc);
    } else {
        m_lastRC = api.SQLAllocEnv(&m_henv);
        if (m_lastRC == SQL_ERROR)
            return false;
        m_lastRC = api.SQLAllocConnect(m_henv, &m_hdbc);
    }
    // The choice of cursors has to be made before the connection is opened, so it belongs here and
    // not in Connect.
    if (GetDBMSType() != DBMS_MYSQL)
        SetConnectAttr(SQL_ATTR_ODBC_CURSORS, SQL_CUR_USE_DRIVER);
    // Autocommit on is the state that goes with IsInTransaction() being false; StrCmtCtl and
    // EndCmtCtl change the two together.
    SetConnectAttr(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_ON);
    return true;
}

// Layers the string in a fixed order: the data source name, the configured string, the keys a
// login may set, user and password, and last the keys of AddConnectionKeys. Mode 0 starts from the
// DSN alone, mode 1 from the DSN and the configured string, other modes from the configured string
// alone. It fails only on a refused login key, and then leaves out untouched.
bool tODBCConnection::BuildConnectionString(std::string &out) {
    tConnString conn;
    if (m_connectionMode == 0 || m_connectionMode == 1)
        conn.Set("DSN", GetAlias());
    if (m_connectionMode != 0)
        conn.Parse(m_configConnString.c_str());

    if (!m_loginConnString.empty()) {
        tString allowed;
        GetConfigStr(GetDBMSName(), GetAlias(), "LoginConnectionKeys", "", allowed);
        tConnString login(m_loginConnString);
        for (const tConnString::tPair &p : login.Pairs()) {
            // Tested before the configured list, so LoginConnectionKeys cannot allow such a key. A
            // refused key ends the whole login, while one that is merely not listed is dropped
            // with a warning and the login goes on.
            if (IsRefusedLoginKey(p.key)) {
                tString text;
                text.sprintf(Tr("Connection string key %s not allowed in a login."), p.key.c_str());
                SetError(-19, "tODBCConnection::Connect", text.c_str(), true);
                return false;
            }
            if (IsUserKey(p.key) || tConnString::IsPasswordKey(p.key) || KeyInList(p.key, allowed)) {
                conn.Set(p.key, p.value);
            } else {
                tString text;
                text.sprintf(Tr("Connection string key %s of the login ignored.\n"), p.key.c_str());
                LogWarning("tODBCConnection::Connect", text.c_str());
            }
        }
    }

    bool hasUser = conn.Has("UID") || conn.Has("USER");
    bool hasPassword = conn.Has("PWD") || conn.Has("PASSWORD");
    // The string's own credentials count only as a pair. With UID and PWD both present they stay,
    // and that user becomes the owner; with UID alone, the user and password of this object are
    // set where they are not empty, and the owner is GetUser().
    if (hasUser && hasPassword) {
        m_owner = (conn.Has("UID") ? conn.Get("UID") : conn.Get("USER")).c_str();
    } else {
        if (*GetUser())
            conn.Set("UID", GetUser());
        if (*GetPassword())
            conn.Set("PWD", GetPassword());
        m_owner = GetUser();
    }
    SetOwner(m_owner.c_str());

    // For Oracle a READONLY=1 pair is left out of the string, while READONLY=0 stays. Connect sets
    // the read-only mode itself once the connection is open.
    if (IsReadOnly() && GetDBMSType() == DBMS_ORACLE) {
        tConnString cleaned;
        for (const tConnString::tPair &p : conn.Pairs())
            if (!(strcasecmp(p.key.c_str(), "READONLY") == 0 && p.value == "1"))
                cleaned.Set(p.key, p.value);
        conn = cleaned;
    }
    AddConnectionKeys(conn);
    out = conn.ToString();
    return true;
}

// Needs the handles from AllocHandles and returns false without them. Mode and configured string
// are read from the settings on each call, so a changed setting takes effect at the next connect.
bool tODBCConnection::Connect() {
    if (!ODBCClientLibrary().IsLoaded() || m_hdbc == SQL_NULL_HDBC)
        return false;
    const tODBCApi &api = Api();
    m_connectionMode = GetSettings().ConnectionMode;
    m_configConnString = GetSettings().ConnectionString;
    // A login's connection string forces the full-string mode, so no DSN is added from the alias.
    // The configured string remains the base into which the login's keys are set.
    if (!m_loginConnString.empty())
        m_connectionMode = 2;

    m_completedConnString.clear();
    bool plainDSN = m_connectionMode == 0;
    // AddConnectionKeys is tried on an empty string to see whether it has anything to add.
    // SQLConnect takes no more than name, user and password, so even in mode 0 a single extra key
    // sends the login through SQLDriverConnect with DSN=alias.
    if (plainDSN) {
        tConnString keys;
        AddConnectionKeys(keys);
        plainDSN = keys.IsEmpty();
    }
    if (plainDSN) {
        m_lastRC = api.SQLConnect(m_hdbc, (SQLCHAR *)GetAlias(), SQL_NTS, (SQLCHAR *)GetUser(), SQL_NTS,
                                  (SQLCHAR *)GetPassword(), SQL_NTS);
        m_owner = GetUser();
        SetOwner(m_owner.c_str());
    } else {
        std::string connStr;
        // A refused login key has already set its error, so nothing more is reported and the
        // driver is not called.
        if (!BuildConnectionString(connStr)) {
            SetConnected(false);
            return false;
        }
        SQLCHAR outConn[4096] = {0};
        // The driver manager returns the length of the whole completed string even if the buffer
        // could not hold it. The buffer takes 4095 characters and the NUL: a length of 300 keeps
        // all pairs, 5000 drops the last one, and exactly 4095 drops it too, since that cannot be
        // told from a cut.
        SQLSMALLINT outLength = 0;
        // SQL_DRIVER_NOPROMPT makes missing details an error; a server has nobody to answer a
        // dialog.
        m_lastRC = api.SQLDriverConnect(m_hdbc, nullptr, (SQLCHAR *)connStr.c_str(),
                                        static_cast<SQLSMALLINT>(connStr.size()), outConn, sizeof outConn,
                                        &outLength, SQL_DRIVER_NOPROMPT);
        if (SQL_SUCCEEDED(m_lastRC)) {
            outConn[sizeof outConn - 1] = '\0';
            tConnString completed(reinterpret_cast<const char *>(outConn));
            std::vector<tConnString::tPair> pairs = completed.Pairs();
            // A string cut at the buffer's end: its last pair may be cut too.
            if (outLength >= static_cast<SQLSMALLINT>(sizeof outConn) - 1 && !pairs.empty())
                pairs.pop_back();
            // m_completedConnString outlives this call, so the password pairs are filtered out
            // before it is stored.
            tConnString kept;
            for (const tConnString::tPair &p : pairs)
                if (!tConnString::IsPasswordKey(p.key))
                    kept.Set(p.key, p.value);
            m_completedConnString = kept.ToString();
        }
        // The strings may hold the password: wipe our copies.
        std::fill(connStr.begin(), connStr.end(), '\0');
        std::fill(std::begin(outConn), std::end(outConn), SQLCHAR(0));
    }

    if (SQL_SUCCEEDED(m_lastRC)) {
        // Must come before SetReadOnlyMode: SetSessionReadOnly takes an object that is not
        // connected as having nothing to do, so in the other order the session would stay
        // read-write and still count as done.
        SetConnected(true);
        ReadConnectionInfo();
        if (IsReadOnly())
            SetReadOnlyMode();
    } else {
        HandleError(nullptr, "tODBCConnection::Connect", nullptr, m_lastRC, true, nullptr);
        SetConnected(false);
    }
    return IsConnected();
}

// Each detail is optional. When a query fails, its member keeps the value it had, except
// m_dsnDriver, which is cleared first. The shared buffer is zeroed before each call so that an
// answer cannot show the rest of the previous one.
void tODBCConnection::ReadConnectionInfo() {
    const tODBCApi &api = Api();
    m_dsnDriver.Clear();
    // Mode 2 has no data source to look up, and the client library may lack this function. The
    // entry for the alias under "ODBC Data Sources" in odbc.ini gives the driver's name, or an
    // empty text if there is none.
    if (m_connectionMode != 2 && api.SQLGetPrivateProfileString != nullptr) {
        char buffer[261] = {0};
        api.SQLGetPrivateProfileString("ODBC Data Sources", GetAlias(), "", buffer, 260, "odbc.ini");
        m_dsnDriver = buffer;
    }

    char buffer[261];
    SQLSMALLINT len = 0;
    std::memset(buffer, 0, sizeof buffer);
    if (SQL_SUCCEEDED(api.SQLGetInfo(m_hdbc, SQL_DRIVER_NAME, buffer, 260, &len)))
        m_driverFile = buffer;

    std::memset(buffer, 0, sizeof buffer);
    // strtod stops at the first character that no longer fits a number, so "08.00.0036" becomes
    // 8.0 and "15.04.0000" becomes 15.04.
    if (api.SQLGetInfo(m_hdbc, SQL_DBMS_VER, buffer, 256, &len) != SQL_ERROR && buffer[0] != '\0')
        m_dbmsVersion = std::strtod(buffer, nullptr);

    std::memset(buffer, 0, sizeof buffer);
    if (api.SQLGetInfo(m_hdbc, SQL_DATABASE_NAME, buffer, 256, &len) != SQL_ERROR)
        m_database = buffer;

    std::memset(buffer, 0, sizeof buffer);
    if (api.SQLGetInfo(m_hdbc, SQL_SERVER_NAME, buffer, 256, &len) != SQL_ERROR) {
        // Keeps the first word, so "db1 extra" becomes "db1"; a text that begins with a blank is
        // left whole.
        char *blank = std::strchr(buffer, ' ');
        if (blank != nullptr && blank != buffer)
            *blank = '\0';
        // The name localhost would mean another machine elsewhere, so this computer's own name
        // replaces it when it can be found. Both buffers have 261 bytes, so the copy fits.
        if (strcasecmp(buffer, "localhost") == 0) {
            char host[261] = {0};
            if (GetHostComputerName(host, sizeof host))
                std::strcpy(buffer, host);
        }
        m_server = buffer;
    }
}

namespace {
// More statements than this open at once on one connection are rare: the handles beyond are freed.
constexpr size_t kMaxKeptStatementHandles = 16;
} // namespace

// The caller holds the returned handle until it passes it to KeepStatementHandle. Prepared is set
// on return only if it equals the text asked for, which tells the caller that preparing can be
// skipped. If a new handle cannot be allocated, rc has the driver's code and the handle is null.
tODBCConnection::tStatementHandle tODBCConnection::TakeStatementHandle(SQLRETURN &rc, const char *prepare) {
    rc = SQL_SUCCESS;
    // The latest kept first: the one the last statement gave back. A text asked for finds its own handle;
    // otherwise one without a plan, or a new handle. A kept plan is never prepared over: texts that take turns
    // on a connection (the view query of an open and the UPDATE of the file it opened) would each find the
    // other's plan and pay for letting it go and for preparing again, every time. How many plans stay is
    // bounded by the handles kept: with as many kept as may be, a text that finds none of them takes the one
    // kept longest, whose plan giving the statement back would let go of anyway (KeepStatementHandle), rather
    // than allocate a handle now and free that one then.
    auto pick = m_keptHandles.rend();
    if (prepare != nullptr && ReusesPreparedHandles())
        pick = std::find_if(m_keptHandles.rbegin(), m_keptHandles.rend(),
                            [&](const tStatementHandle &h) { return h.Prepared == prepare; });
    // With handles kept for text A, for text B and one without a plan, asking for B finds its own
    // handle above, while asking for C, or for no text, takes the one without a plan here.
    if (pick == m_keptHandles.rend())
        pick = std::find_if(m_keptHandles.rbegin(), m_keptHandles.rend(),
                            [](const tStatementHandle &h) { return h.Prepared.empty(); });
    // Only a request with a text displaces a plan. Without a text a new handle is allocated even
    // when 16 are kept, and the plans stay.
    if (pick == m_keptHandles.rend() && prepare != nullptr && m_keptHandles.size() >= kMaxKeptStatementHandles)
        pick = std::prev(m_keptHandles.rend());
    if (pick != m_keptHandles.rend()) {
        tStatementHandle kept = std::move(*pick);
        // A reverse iterator's base() lies one element further on, so the next one's base() is the
        // picked element itself: for the last of three kept, pick.base() is end() and this is the
        // third.
        m_keptHandles.erase(std::next(pick).base());
        // Forgets the old text, so that the handle does not pass for one prepared with it.
        if (prepare == nullptr || kept.Prepared != prepare)
            kept.Prepared.clear();
        return kept;
    }
    tStatementHandle made;
    const tODBCApi &api = Api();
    rc = IsODBC30() ? api.SQLAllocHandle(SQL_HANDLE_STMT, m_hdbc, &made.Handle)
                    : api.SQLAllocStmt(m_hdbc, &made.Handle);
    if (!SQL_SUCCEEDED(rc))
        made.Handle = SQL_NULL_HSTMT;
    return made;
}

// Takes over the handle, which ends up either in the pool or freed, so the caller must not use it
// afterwards. A null handle is ignored.
void tODBCConnection::KeepStatementHandle(tStatementHandle handle) {
    if (handle.Handle == SQL_NULL_HSTMT)
        return;
    const tODBCApi &api = Api();
    // Nothing of one statement's use reaches the next: no open cursor, no column or parameter bound. The
    // prepared text stays with the handle (a closed cursor leaves it prepared).
    bool reset = true;
    // SQL_CLOSE succeeds even when no cursor is open, so an unused statement passes as well. The
    // first option that fails ends the resetting, and the handle is then freed rather than kept
    // half reset.
    for (SQLUSMALLINT option : {SQL_CLOSE, SQL_UNBIND, SQL_RESET_PARAMS})
        reset = reset && SQL_SUCCEEDED(api.SQLFreeStmt(handle.Handle, option));
    if (!reset) {
        FreeStatementHandle(handle.Handle);
        return;
    }
    // An empty text marks the handle as one without a plan, which TakeStatementHandle may give to
    // any statement.
    if (!ReusesPreparedHandles())
        handle.Prepared.clear();
    // New handles go to the back, so the front is the one kept longest. It makes room when a
    // seventeenth arrives.
    if (m_keptHandles.size() >= kMaxKeptStatementHandles) {
        FreeStatementHandle(m_keptHandles.front().Handle);
        m_keptHandles.erase(m_keptHandles.begin());
    }
    m_keptHandles.push_back(std::move(handle));
}

// In the older interface SQL_DROP frees the handle itself, unlike the options KeepStatementHandle
// uses, which leave it usable.
void tODBCConnection::FreeStatementHandle(SQLHSTMT handle) {
    const tODBCApi &api = Api();
    if (IsODBC30())
        api.SQLFreeHandle(SQL_HANDLE_STMT, handle);
    else
        api.SQLFreeStmt(handle, SQL_DROP);
}

// Has to run before SQLDisconnect, which frees the connection's statements and would leave dead
// handles in the pool. The list is emptied, so the destructor may call this again after
// Disconnect.
void tODBCConnection::FreeKeptStatementHandles() {
    for (const tStatementHandle &kept : m_keptHandles)
        FreeStatementHandle(kept.Handle);
    m_keptHandles.clear();
}

// The list does not own its statements. A statement must be taken out before it is destroyed, as
// Disconnect calls Close on each one listed. A delta of zero or less removes one entry; for a
// statement not in the list only the count changes.
void tODBCConnection::AddOpenStatement(tODBCStatement *statement, int32_t delta) {
    m_openStatements += delta;
    if (delta > 0) {
        m_openStatementList.push_back(statement);
        return;
    }
    auto it = std::find(m_openStatementList.begin(), m_openStatementList.end(), statement);
    if (it != m_openStatementList.end())
        m_openStatementList.erase(it);
}

bool tODBCConnection::Disconnect() {
    if (!IsConnected())
        return true;
    // The driver manager frees the statements of the connection it disconnects: close them first, so that
    // none keeps a freed handle.
    std::vector<tODBCStatement *> open(m_openStatementList);
    // Runs over a copy, so that AddOpenStatement may erase from the member list while statements
    // close.
    for (tODBCStatement *statement : open)
        statement->Close();
    // Comes after the closing, so that handles given back to the pool by then are freed too.
    FreeKeptStatementHandles();
    const tODBCApi &api = Api();
    m_lastRC = api.SQLDisconnect(m_hdbc);
    // SQLDisconnect fails while a transaction is open. The work not yet committed is rolled back
    // and the call tried once more; if that fails too, the object stays marked as connected.
    if (m_lastRC == SQL_ERROR) {
        EndTran(SQL_ROLLBACK);
        m_lastRC = api.SQLDisconnect(m_hdbc);
        if (m_lastRC == SQL_ERROR)
            return false;
    }
    SetConnected(false);
    SetTransactionMode(false);
    return true;
}

// Levels 1 to 4 run from the weakest isolation to the strictest. Any other number leaves the
// connection's level alone and counts as success.
void tODBCConnection::SetIsolation(int32_t level) {
    SQLULEN value;
    switch (level) {
    case 1:
        value = SQL_TXN_READ_UNCOMMITTED;
        break;
    case 2:
        value = SQL_TXN_READ_COMMITTED;
        break;
    case 3:
        value = SQL_TXN_REPEATABLE_READ;
        break;
    case 4:
        value = SQL_TXN_SERIALIZABLE;
        break;
    default:
        m_lastRC = SQL_SUCCESS;
        return;
    }
    // Compared with SQL_SUCCESS itself, so success with information is reported as well, for
    // example when the driver has set another level than the one asked for.
    if (SetConnectAttr(SQL_ATTR_TXN_ISOLATION, value) != SQL_SUCCESS)
        HandleError(nullptr, "tODBCConnection::SetIsolation",
                    IsODBC30() ? "_SQLSetConnectAttr" : "_SQLSetConnectOption", m_lastRC, true, nullptr);
}

// Turning autocommit off is what starts the transaction: the next statement opens it implicitly. A
// second call changes nothing and returns true.
bool tODBCConnection::StrCmtCtl() {
    if (IsInTransaction())
        return true;
    if (SetConnectAttr(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF, 0) == SQL_ERROR) {
        HandleError(nullptr, "tODBCConnection::StrCmtCtl", nullptr, m_lastRC, true, nullptr);
        return false;
    }
    SetTransactionMode(true);
    return true;
}

// By the ODBC standard, switching autocommit back on commits whatever is still open, so work that
// is to be dropped needs Rollback first.
bool tODBCConnection::EndCmtCtl() {
    if (!IsInTransaction())
        return true;
    if (SetConnectAttr(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_ON, 0) == SQL_ERROR) {
        HandleError(nullptr, "tODBCConnection::EndCmtCtl", nullptr, m_lastRC, true, nullptr);
        return false;
    }
    SetTransactionMode(false);
    return true;
}

// The transaction mode stays on, so the next statement begins a new transaction. With autocommit
// on there is nothing to commit and the answer is true.
bool tODBCConnection::Commit() {
    if (!IsInTransaction())
        return true;
    if (EndTran(SQL_COMMIT) == SQL_ERROR) {
        HandleError(nullptr, "tODBCConnection::Commit", nullptr, m_lastRC, true, nullptr);
        return false;
    }
    return true;
}

// Does nothing outside the transaction mode. Disconnect calls EndTran directly instead, so that
// its rollback does not depend on that mode.
bool tODBCConnection::Rollback() {
    if (!IsInTransaction())
        return true;
    if (EndTran(SQL_ROLLBACK) == SQL_ERROR) {
        HandleError(nullptr, "tODBCConnection::Rollback", nullptr, m_lastRC, true, nullptr);
        return false;
    }
    return true;
}

// Asks for read-only twice: from the driver through the access mode, and from the DBMS through a
// session statement where SessionReadOnlyText has one. Both must succeed. Connect does not use the
// result, so a failure here is logged and the connection stays open.
bool tODBCConnection::SetReadOnlyMode() {
    if (m_hdbc == SQL_NULL_HDBC || Api().SQLSetConnectAttr == nullptr)
        return false;
    m_lastRC = Api().SQLSetConnectAttr(m_hdbc, SQL_ATTR_ACCESS_MODE,
                                       reinterpret_cast<SQLPOINTER>(SQL_MODE_READ_ONLY), SQL_IS_UINTEGER);
    const bool accessMode = SQL_SUCCEEDED(m_lastRC);
    // The session statement stands first in the condition so that it runs even when the driver has
    // refused the access mode.
    if (SetSessionReadOnly() && accessMode)
        return true;
    tString text;
    text.sprintf(Tr("[ERROR] %s - %s - Unable to set connection to read-only mode.\n"), GetDBMSName(),
                 GetAlias());
    LogError(text.c_str(), false, 0, 1);
    return false;
}

const char *tODBCConnection::SessionReadOnlyText() {
    // psqlODBC and MariaDB's driver accept the access mode without passing it on: their sessions are made
    // read-only in the DBMS itself. Each transaction then begins read-only, and neither DBMS lets one that
    // has run a query become read-write; but a function may change the session's default for the next.
    if (GetDBMSType() == DBMS_POSTGRES)
        return "SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY";
    if (GetDBMSType() == DBMS_MYSQL)
        return "SET SESSION TRANSACTION READ ONLY";
    // No text means that there is no session statement to run for this DBMS; both callers take
    // that as success.
    return nullptr;
}

bool tODBCConnection::SetSessionReadOnly() {
    const char *sql = SessionReadOnlyText();
    if (sql == nullptr || !IsConnected() || RunSessionText(sql, "tODBCConnection::SetReadOnlyMode"))
        return true;
    // The connection stays, but runs no statement before the mode holds.
    MarkReadOnlyLapsed();
    return false;
}

// Repeats the session statement alone; the driver's access mode is not set again. Unlike
// SetSessionReadOnly it does not mark the mode as lapsed on failure but leaves that to the caller.
bool tODBCConnection::RenewReadOnly(const char *where) {
    const char *sql = SessionReadOnlyText();
    return sql == nullptr || RunSessionText(sql, where);
}

bool tODBCConnection::RunSessionText(const char *sql, const char *where) {
    // Not through the statement's execution paths: on a read-only connection they run queries only, and
    // they renew the read-only mode themselves.
    tODBCStatement statement(this);
    statement.Open(false);
    SQLHSTMT handle = static_cast<SQLHSTMT>(statement.GetHandle());
    if (handle == SQL_NULL_HSTMT) {
        SetError(NO_DB_CONNECTION, where, Tr("No statement handle for the session's settings."), true);
        return false;
    }
    const SQLRETURN rc = Api().SQLExecDirect(handle, (SQLCHAR *)sql, SQL_NTS);
    // SQL_NO_DATA means that the statement ran and touched no rows, which is no failure for a
    // setting.
    if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA)
        return true;
    HandleError(&statement, where, sql, rc, true, nullptr);
    return false;
}

// Returns the ODBC code itself. On an error or an empty answer out keeps what it held, so a caller
// that uses the same string again should clear it first.
int32_t tODBCConnection::GetDBInfo(SQLUSMALLINT type, tString &out) {
    char buffer[260] = {0};
    SQLSMALLINT len = 0;
    SQLRETURN rc = Api().SQLGetInfo(m_hdbc, type, buffer, 256, &len);
    if (rc == SQL_ERROR) {
        GetRecoveryError(nullptr);
        return rc;
    }
    if (len > 0)
        out = buffer;
    return rc;
}

// Appends to out, where GetDBInfo replaces it. The driver is asked afresh, so the name comes
// without the changes ReadConnectionInfo makes to m_server.
void tODBCConnection::GetDBAddr(tString &out) {
    char buffer[260] = {0};
    SQLSMALLINT len = 0;
    if (Api().SQLGetInfo(m_hdbc, SQL_SERVER_NAME, buffer, 256, &len) != SQL_ERROR && buffer[0] != '\0')
        out += buffer;
}

// Writes one KEY=value line per known item, such as DATABASE=SALES followed by UID=APP, and leaves
// out the line of an empty one. If the server's name cannot be resolved, the name itself is
// written.
void tODBCConnection::GetConnStrInfo(tString &out) {
    out.Clear();
    if (!m_database.IsEmpty()) {
        out += "DATABASE=";
        out += m_database;
        out += "\n";
    }
    if (!m_server.IsEmpty()) {
        tString address;
        tDBSocket resolver;
        out += "SERVER=";
        out += resolver.ResolveHost(m_server.c_str(), address) ? address : m_server;
        out += "\n";
    }
    // m_owner is the user the connection was really made with, which may come from the connection
    // string and then differ from GetUser().
    const char *user = m_owner.IsEmpty() ? GetUser() : m_owner.c_str();
    if (*user) {
        out += "UID=";
        out += user;
        out += "\n";
    }
    // The password leaves the server only where the environment allows it explicitly.
    if (*GetPassword() && GetConfigBool(GetDBMSName(), GetAlias(), "CredentialsWithPassword", false)) {
        out += "PWD=";
        // Quoted as in a connection string, so that the maskers read the whole password; the text is read
        // line by line, so a password with a line end is left out as one that cannot be written.
        if (std::strpbrk(GetPassword(), "\r\n") == nullptr)
            out += tConnString::Quote(GetPassword()).c_str();
        out += "\n";
    }
}

// Needs the environment handle but no open connection. Text is appended to out, two lines per
// driver: its description, then its attributes separated by tabs.
void tODBCConnection::GetDrivers(tString &out) {
    if (m_henv == SQL_NULL_HENV) {
        LogWarning("tODBCConnection::GetDrivers", Tr("ODBC HandleEnv not set!"));
        return;
    }
    const tODBCApi &api = Api();
    if (api.SQLDrivers == nullptr)
        return;
    // One byte more than the length given to SQLDrivers: the last one stays zero and stops strlen
    // below even if the driver manager fills the rest.
    SQLCHAR description[1025];
    SQLCHAR attributes[1025];
    std::memset(description, 0, sizeof description);
    std::memset(attributes, 0, sizeof attributes);
    SQLSMALLINT descLen = 0;
    SQLSMALLINT attrLen = 0;
    while (SQL_SUCCEEDED(
        api.SQLDrivers(m_henv, SQL_FETCH_NEXT, description, 1024, &descLen, attributes, 1024, &attrLen))) {
        if (descLen == -1)
            continue;
        out += reinterpret_cast<char *>(description);
        out += "\n";
        if (attrLen != -1) {
            // keyword=value pairs separated by NULs, ended by a double NUL
            const char *p = reinterpret_cast<char *>(attributes);
            // The reported length can exceed the buffer when the attributes were cut, so it is
            // limited to 1024; a length of 0 reads up to the first empty entry. From A=1, NUL,
            // B=2, NUL, NUL the loop writes A=1, a tab and B=2, each step moving past the entry
            // and its NUL.
            const char *end = p + std::min<int>(attrLen > 0 ? attrLen : 1024, 1024);
            bool first = true;
            while (p < end && *p != '\0') {
                if (!first)
                    out += '\t';
                out += p;
                first = false;
                p += std::strlen(p) + 1;
            }
        }
        out += "\n";
    }
}

// Appends to the report and changes nothing on the connection. When not connected, the error goes
// to the console log as well as the report, and false stops InitialCheckUp.
bool tODBCConnection::ODBCCheckUp(tString &report) {
    if (!IsConnected()) {
        const char *text = Tr("[tODBCConnection::InitialCheckUp] ERROR - DATABASE NOT CONNECTED\n");
        ConsoleLogPrintf("[ERROR] %s", text);
        report += text;
        return false;
    }
    report += Tr("--------------- ODBC Connection Check-Up ------------------\n");
    report += Tr("ODBC Mapped Functions .....: ");
    report += IsODBC30() ? "3.0" : "1.0";
    report += "\n";
    static const struct {
        SQLUSMALLINT type;
        const char *label;
    } items[] = {
        {SQL_DBMS_NAME, "ODBC DBMS Name.............: "},
        {SQL_DBMS_VER, "ODBC DBMS Version..........: "},
        {SQL_DATABASE_NAME, "ODBC DBMS Database Name....: "},
        {SQL_DATA_SOURCE_NAME, "ODBC Data Source Name......: "},
        {SQL_SERVER_NAME, "ODBC Server Name...........: "},
        {SQL_DRIVER_NAME, "ODBC Driver Name...........: "},
        {SQL_DRIVER_VER, "ODBC Driver Version .......: "},
        {SQL_DRIVER_ODBC_VER, "ODBC Support ODBC Version..: "},
    };
    for (const auto &item : items) {
        char buffer[257] = {0};
        SQLSMALLINT len = 0;
        // An item the driver cannot answer, or answers with an empty text, is left out of the
        // report.
        if (Api().SQLGetInfo(m_hdbc, item.type, buffer, 256, &len) != SQL_ERROR && buffer[0] != '\0') {
            report += Tr(item.label);
            report += buffer;
            report += "\n";
        }
    }
    report += Tr("ODBC Connection Pooling ...: ");
    report += ODBCClientLibrary().IsPooling() ? Tr("ENABLED") : Tr("DISABLED");
    report += "\n";
    report += Tr("ODBC Connection Mode ......: ");
    // Shows the mode the last Connect settled on: 2 after a login with its own string, whatever
    // the settings say, and 0 even if extra keys made it use a connection string.
    switch (m_connectionMode) {
    case 0:
        report += Tr("DSN");
        break;
    case 1:
        report += Tr("Connection String with DSN");
        break;
    case 2:
        report += Tr("Full Connection String");
        break;
    default:
        report += Tr("Unknown");
        break;
    }
    report += "\n";
    report += "-----------------------------------------------------------\n\n";
    return true;
}

// The base class's checks run only once the ODBC part has found an open connection.
bool tODBCConnection::InitialCheckUp(tString &report) {
    if (!ODBCCheckUp(report))
        return false;
    return tDBConnection::InitialCheckUp(report);
}

} // namespace vandrel
