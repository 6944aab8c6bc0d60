/*
 * Runs one Oracle session over either of two transports: a tOCI8 object of its own, or the ODBC
 * base class when OracleODBC is configured. A non-null m_oci is the switch most methods test
 * before they use OCI or defer to the base. The constructor reads the configuration and Connect
 * does the rest in a fixed order: logon, version, session settings, parameter rows, session id,
 * clean-up round. The version read also tells Tibero from Oracle, so the steps after it depend on
 * it. OCI failures meet in HandleError, which stores, traces and logs the error and marks a lost
 * connection.
 */
#include "lib_vandrel/drivers/oracle/oracleconnection.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "lib_base/consolelog.h"
#include "lib_base/sockets.h"
#include "lib_base/translate.h"
#include "lib_common/errorlog.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/drivers/oracle/oci8.h"
#include "lib_vandrel/drivers/oracle/oracledriver.h"
#include "lib_vandrel/drivers/oracle/oracleisamfile.h"
#include "lib_vandrel/drivers/oracle/oraclesql.h"
#include "lib_vandrel/drivers/oracle/oraclestatement.h"

namespace vandrel {

namespace {

const char *const kContext = "tOracleConnection";

const char *Tr(const char *text) {
    return Translate(kContext, text);
}

// Serialises the session-setup statement of every Oracle logon of the process.
tCriticalSection &SessionSetupLock() {
    // Allocated once and never deleted, so the lock outlives static destruction and a connection
    // still logging on at process exit finds it valid. The language makes this first
    // initialisation thread-safe.
    static tCriticalSection *lock = new tCriticalSection;
    return *lock;
}

// A null pointer becomes an empty string, so callers may pass optional names straight in.
tString Upper(const char *text) {
    tString out(text ? text : "");
    out.Upper();
    return out;
}

} // namespace

tOracleConnection::tOracleConnection(const char *dbmsName, const char *alias, const char *user,
                                     const char *password, bool useSysTables)
    : tODBCConnection(dbmsName, alias, user, password), m_useSysTables(useSysTables) {
    // Kept with its trailing dot, ready to stand directly before a table name: user "scott" gives
    // "SCOTT.".
    m_catalogOwner = Upper(user);
    m_catalogOwner += '.';
    const char *dbms = GetDBMSName();
    m_viewEnabled = GetConfigBool(dbms, alias, "ViewEnabled", false);
    const tConnectionSettings &s = GetSettings();
    // Only the default for StringType, which the configuration may override. With TrimRightSpace
    // on and UnicodeCharFields off it is VARCHAR2; with both off it is CHAR.
    const char *stringDefault = s.TrimRightSpace ? (s.UnicodeCharFields ? "NVARCHAR2" : "VARCHAR2")
                                                 : (s.UnicodeCharFields ? "NCHAR" : "CHAR");
    tString stringType;
    GetConfigStr(dbms, alias, "StringType", stringDefault, stringType);
    bool share = GetConfigBool(dbms, alias, "ShareOCIEnv", false);
    tString codePage;
    GetConfigStr(dbms, alias, "CODEPAGE", "WE8MSWIN1252", codePage);
    m_oracleODBC = GetConfigBool(dbms, alias, "OracleODBC", false);
    // Whether m_oci exists is settled here for the life of the object: the other methods test the
    // pointer to choose their path, so it must not be created or dropped while the connection is
    // in use.
    if (!m_oracleODBC) {
        tOCI8Options options;
        options.ShareEnvironment = share;
        options.CodePage = codePage;
        options.DBMSName = dbms;
        options.Alias = alias ? alias : "";
        options.Trace = GetConfigBool(dbms, alias, "OCITrace", false);
        options.AdjustColName = GetConfigBool(dbms, alias, "AdjustColName", true);
        m_oci = std::make_unique<tOCI8>(options, this);
    }
    m_memoAsBlob = GetConfigBool(dbms, alias, "MemoAsBlob", true);
    m_memoType = m_memoAsBlob ? "BLOB" : "LONG RAW";
    tString compression;
    GetConfigStr(dbms, alias, "Compression", "0", compression);
    // An empty setting leaves the member's initial 0; text that does not start with a number also
    // gives 0, through atoi.
    if (compression.Length() > 0)
        m_compression = static_cast<int16_t>(std::atoi(compression.c_str()));
    // Mode 2 also settles the date format: DefaultSessionText then takes YYYYMMDD whatever
    // AnsiDateFormat says.
    SetUnifiedMode(GetConfigBool(dbms, alias, "DBUnified", false) ? 2 : 1);
    tString trimmed = stringType;
    trimmed.TrimRight();
    trimmed.TrimLeft();
    SetStringTypeName(Upper(trimmed.c_str()).c_str());
    // A value of 0 turns the orphan clean-up off for this connection; ScheduleCleanup tests for
    // it.
    m_checkTempInterval = GetConfigInt(dbms, alias, "CheckTempInterval", 86400);
}

// Does its own logoff, so a caller may delete a connected object without calling Disconnect first.
// The parameter rows have to go while the session is still up, because the delete runs in it.
tOracleConnection::~tOracleConnection() {
    if (IsConnected()) {
        if (GetSettings().IsamConnection && !IsReadOnly()) {
            tOracleStmt stmt(this);
            // The server evaluates userenv('SESSIONID'), so only this session's rows go. The
            // result is not looked at: a failed delete does not hold up the logoff.
            stmt.ExecDirect("delete from QOR_PARAM where PARAM_SESSION =  userenv('SESSIONID')",
                            "tOracleConnection::~tOracleConnection", false, false);
            stmt.Close();
        }
        if (m_oci)
            m_oci->Disconnect();
        else
            tODBCConnection::Disconnect();
    }
    // The ODBC base disconnects what it holds only: an OCI session has gone above.
    if (m_oci)
        SetConnected(false);
    // Released last, since the statement and the disconnect above both work through it.
    m_oci.reset();
}

// OCI mode has no ODBC handles to allocate, so it reports success without doing anything.
bool tOracleConnection::AllocHandles() {
    return m_oci ? true : tODBCConnection::AllocHandles();
}

// In OCI mode the tOCI8 session answers, not the flag of the base class; Connect and Disconnect
// set that flag as well to keep the two in step.
bool tOracleConnection::IsConnected() {
    return m_oci ? m_oci->IsConnected() : tODBCConnection::IsConnected();
}

// The pointer's real type depends on the mode: a tOCI8 object here, the base's handle under ODBC.
// A caller must know the mode before casting it, and must not free it.
void *tOracleConnection::GetConnHandle() {
    return m_oci ? static_cast<void *>(m_oci.get()) : tODBCConnection::GetConnHandle();
}

// The statement comes from new and is not recorded here, so the caller has to delete it, and
// before this connection goes, since it is built on it.
tStatement *tOracleConnection::CreateStatement() {
    return new tOracleStmt(this);
}

// The same object as CreateStatement gives, typed as tOracleStmt so that driver code needs no
// cast.
tOracleStmt *tOracleConnection::NewStmt() {
    return new tOracleStmt(this);
}

// The text starts with " SET" because Connect puts "ALTER SESSION " before it. Fixing language,
// separators and sort order here makes number, date and message texts independent of the server's
// and client's own NLS settings.
tString tOracleConnection::DefaultSessionText() const {
    tString text(
        " SET nls_language= 'AMERICAN' nls_territory = 'AMERICA' nls_currency = '$' nls_iso_currency = "
        "'AMERICA' nls_numeric_characters = '.,'");
    bool ansi = GetConfigBool(GetDBMSName(), GetAlias(), "AnsiDateFormat", true);
    // The || binds tighter than ?:, so either condition alone selects YYYYMMDD; DD-MON-YY needs
    // AnsiDateFormat off and a unified mode other than 2.
    text +=
        GetUnifiedMode() == 2 || ansi ? " nls_date_format = 'YYYYMMDD'" : " nls_date_format = 'DD-MON-YY'";
    text += " nls_date_language = 'AMERICAN' nls_sort = 'BINARY' nls_calendar = 'GREGORIAN'";
    return text;
}

// Modes 0 and 1 log on to the alias, mode 2 to the connection string. Any other mode returns
// false, and Connect then treats the logon as failed without trying one. User and password start
// as the connection's own and are replaced only by what the string carries.
bool tOracleConnection::LogonTarget(tString &target, tString &user, tString &password) {
    user = GetUser();
    password = GetPassword();
    int32_t mode = GetSettings().ConnectionMode;
    // The client's options name a logon target (and may carry /UID= and /PWD=) only where the environment
    // allows it; they are added to the configured string afresh on every connect.
    tString options;
    tDBSessionServices *session = GetDBServer();
    if (session != nullptr && *session->GetConnectOptions() != '\0' &&
        GetConfigBool(GetDBMSName(), GetAlias(), "ClientConnectOptions", false)) {
        options = session->GetConnectOptions();
        // Client options force mode 2, whatever mode is configured, because only that branch adds
        // them to the connection string.
        mode = 2;
    }
    if (mode == 0 || mode == 1) {
        target = GetAlias();
        if (GetConfigBool("General", "", "ThreadInfo", false))
            ConsoleLogPrintf(Tr("[INFO] OCI connect to ENV [%s]\n"), GetAlias());
        return true;
    }
    if (mode != 2)
        return false;
    // The configured connection string, rebuilt on every connect.
    tString conn = GetSettings().ConnectionString;
    conn += options;
    // The search runs on an upper-case copy to ignore case, while the values are cut from conn to
    // keep theirs. That needs both strings to have the same length, so that a position in one
    // holds in the other.
    tString upper = Upper(conn.c_str());
    // /UID= and /PWD= are each taken off the target, in either order and alone, so that no password stays
    // in the target the logon and the log are given.
    const char *u = std::strstr(upper.c_str(), "/UID=");
    const char *p = std::strstr(upper.c_str(), "/PWD=");
    int uAt = u != nullptr ? static_cast<int>(u - upper.c_str()) : -1;
    int pAt = p != nullptr ? static_cast<int>(p - upper.c_str()) : -1;
    // Each value runs to the other mark when that one follows, else to the end. For
    // "DB1/UID=app/PWD=xyz" the marks are at 3 and 11 and the length is 19: the user gets 11-3-5 =
    // 3 characters from 8, the password 19-11-5 = 3 from 16.
    if (uAt >= 0 || pAt >= 0) {
        int length = conn.Length();
        if (uAt >= 0)
            user = tString(conn.c_str() + uAt + 5, (pAt > uAt ? pAt : length) - uAt - 5);
        if (pAt >= 0)
            password = tString(conn.c_str() + pAt + 5, (uAt > pAt ? uAt : length) - pAt - 5);
        // The target ends at the earlier of the marks present, so in the example above "DB1" is
        // left.
        int cut = uAt < 0 ? pAt : pAt < 0 ? uAt : std::min(uAt, pAt);
        conn = tString(conn.c_str(), cut);
        // Made again because conn was shortened, and the prefix test below reads the upper-case
        // copy.
        upper = Upper(conn.c_str());
    }
    // The prefix is 11 characters long and is no part of the target. Setting read-only here,
    // before the logon, lets the later steps of Connect see it and leave QOR_PARAM alone.
    if (std::strncmp(upper.c_str(), "READONLY=1@", 11) == 0) {
        conn = tString(conn.c_str() + 11);
        SetReadOnly(true);
    }
    // An empty string, or one that held nothing but credentials, falls back to the alias.
    target = conn.Length() > 0 ? conn : tString(GetAlias());
    if (GetConfigBool("General", "", "ThreadInfo", false))
        ConsoleLogPrintf(Tr("[INFO] OCI connect to URL [%s]\n"), target.c_str());
    return true;
}

// Also finds out which server this is, setting m_tibero as a side effect, so it must run before
// anything that branches on that flag. A version above 0 is kept; while it is 0, each call asks
// the server again.
int32_t tOracleConnection::GetVersion() {
    if (m_version > 0)
        return m_version;
    tOracleStmt stmt(this);
    if (!stmt.ExecDirect("select * from v$version", "tOracleConnection::GetVersion", true, false) ||
        !stmt.Fetch())
        return m_version;
    // The name of the first column tells the servers apart: Tibero's v$version returns name and
    // value rows, so its version has to be looked for row by row.
    if (stmt.GetColumnCount() > 0 && std::strcmp(stmt.GetColumn(0).Name, "NAME") == 0) {
        m_useSysTables = false;
        m_tibero = true;
        do {
            if (stmt.RowHasShape("CC") && stmt.FieldAsString(0) == "PRODUCT_MAJOR") {
                int64_t major = 0;
                DbLeadingNumber(stmt.FieldAsString(1).c_str(), 0, INT32_MAX, major);
                m_version = static_cast<int32_t>(major);
                break;
            }
        } while (stmt.Fetch());
        return m_version;
    }
    // A banner of another kind says no release.
    const tString banner = stmt.RowHasShape("c") ? stmt.FieldAsString(0) : tString();
    const char *release = std::strstr(banner.c_str(), "Release");
    // A banner without "Release" leaves 1, which is above 0 and so is kept and not asked for
    // again. A release text that does not start with a usable number gives 0, and the next call
    // retries.
    int64_t major = 1;
    if (release != nullptr && std::strlen(release) > 8 && !DbLeadingNumber(release + 8, 0, INT32_MAX, major))
        major = 0;
    m_version = static_cast<int32_t>(major);
    // "Release " is 8 characters, so the number starts at offset 8. "Release 12.2.0.1.0" gives
    // major 12, then the digits are skipped up to the dot and minor becomes 2.
    if (release != nullptr && std::strlen(release) > 8) {
        const char *p = release + 8;
        while (*p >= '0' && *p <= '9')
            ++p;
        int64_t minor = 0;
        if (*p == '.' && DbLeadingNumber(p + 1, 0, INT32_MAX, minor))
            m_versionMinor = static_cast<int32_t>(minor);
    }
    return m_version;
}

// Relies on m_tibero being settled, since the two servers need different queries. A failure is
// logged and leaves the id empty, but does not fail the logon.
void tOracleConnection::ReadSessionId(tOracleStmt &stmt) {
    const char *sql =
        m_tibero
            ? "select cast ( sid || ',' || serial# || ',' || inst_id as varchar(64) ) CODE from gv$session "
              "where sid = userenv('tid') and audsid =  userenv('SESSIONID')"
            : "select sid || ',' || serial# || ',' || inst_id CODE from gv$session  where sid = ( SELECT "
              "SYS_CONTEXT('USERENV','SID') FROM DUAL )  and audsid = ( SELECT "
              "SYS_CONTEXT('USERENV','SESSIONID') FROM DUAL )";
    // Cleared first, so that a failed read after a reconnect cannot leave the previous session's
    // id in place.
    m_sessionId = tString();
    if (stmt.ExecDirect(sql, "tOracleConnection::Connect", true, false) && stmt.Fetch()) {
        m_sessionId = stmt.FieldAsString(0);
        // gv$session spans all instances, so more than one row can match. The first is kept and
        // the others are only logged.
        while (stmt.Fetch())
            ConsoleLogPrintf(Tr("[ORACLE][Thread %u] SID return more than one record : %s\n"),
                             static_cast<unsigned>(std::hash<std::thread::id>()(std::this_thread::get_id())),
                             stmt.FieldAsString(0).c_str());
    } else {
        tString text;
        text.sprintf(Tr("[ERROR] ORACLE - %s - Unable to get SID value.\n"), GetAlias());
        LogError(text.c_str(), false, 0, 0);
    }
    stmt.Close();
}

// Returns true only when the logon and the session settings both worked; the parameter-row delete
// and the session id may fail without changing the answer. The calls after the logon share one
// statement, closed after each use.
bool tOracleConnection::Connect() {
    const char *where = "tOracleConnection::Connect";
    bool ok = false;
    if (m_oracleODBC) {
        if (!tODBCConnection::AllocHandles())
            return false;
        ok = tODBCConnection::Connect();
    } else {
        if (m_oci == nullptr || !m_oci->IsLibraryAvailable()) {
            SetError(-35, where, Tr("Oracle OCI not loaded!"), true);
            return false;
        }
        if (!m_oci->IsUsable()) {
            SetError(-35, where, Tr("Oracle OCI environment not available!"), true);
            return false;
        }
        tString target, user, password;
        // LogonTarget may also switch the connection to read-only, so it has to run before the
        // read-only tests further down.
        if (LogonTarget(target, user, password))
            ok = m_oci->Connect(target.c_str(), user.c_str(), password.c_str());
        SetConnected(ok);
    }
    if (!ok) {
        // A failed logon is reported and logged here, and the clean-up round is still offered the
        // environment before returning.
        HandleError(nullptr, where, nullptr, 0, true, nullptr);
        ScheduleCleanup();
        return false;
    }

    tOracleStmt stmt(this);
    // Must come before the m_tibero test and ReadSessionId below, both of which depend on what it
    // finds. Its return value is not needed here.
    GetVersion();
    tString session;
    GetConfigStr(GetDBMSName(), GetAlias(), "AlterSession", DefaultSessionText().c_str(), session);
    if (!m_tibero) {
        tString alter("ALTER SESSION ");
        alter += session;
        bool set;
        {
            // Held for the ALTER SESSION alone; the inner block releases it before the statement
            // is closed.
            tWaiting guard(SessionSetupLock());
            bool readOnly = IsReadOnly();
            // Read-only is lifted for this one statement and put back whether it worked or not, so
            // a connection made read-only by its target still gets its session settings.
            SetReadOnly(false);
            set = stmt.ExecDirect(alter.c_str(), where, true, false);
            SetReadOnly(readOnly);
        }
        stmt.Close();
        if (!set)
            return false;
        // Needed in ODBC mode only; an OCI session runs without a read-only transaction.
        if (m_oracleODBC && IsReadOnly() && !SetReadOnlyMode())
            return false;
    }
    if (GetSettings().IsamConnection && !IsReadOnly()) {
        stmt.ExecDirect("delete from QOR_PARAM where PARAM_SESSION =  userenv('SESSIONID')", where, false,
                        false);
        stmt.Close();
    }
    ReadSessionId(stmt);
    ScheduleCleanup();
    return true;
}

namespace {
// Atomic because one thread may install the round while others are connecting.
std::atomic<tOracleCleanupRound> g_cleanupRound{nullptr};
} // namespace

// Passing null stops further rounds from being scheduled; one already loaded by a connecting
// thread still runs.
void SetOracleCleanupRound(tOracleCleanupRound round) {
    g_cleanupRound.store(round);
}

void tOracleConnection::ScheduleCleanup() {
    // The round decides through the session's lock engine (standalone, master or slave alike) whether this
    // environment is due; a connection without a session (the cleanup job's own) schedules nothing.
    tOracleCleanupRound round = g_cleanupRound.load();
    tDBSessionServices *session = GetDBServer();
    if (m_checkTempInterval == 0 || round == nullptr || session == nullptr)
        return;
    if (tRecordLockEngine *engine = session->GetLockEngine())
        round(*this, m_checkTempInterval, *engine);
}

bool tOracleConnection::Disconnect() {
    // The IsConnected test keeps a repeated Disconnect from sending SQL over a closed session. As
    // in the destructor, the rows go before the logoff and a failed delete is ignored.
    if (GetSettings().IsamConnection && !IsReadOnly() && IsConnected()) {
        tOracleStmt stmt(this);
        stmt.ExecDirect("delete from QOR_PARAM where PARAM_SESSION =  userenv('SESSIONID')",
                        "tOracleConnection::~tOracleConnection", false, false);
        stmt.Close();
    }
    if (!m_oci)
        return tODBCConnection::Disconnect();
    m_oci->Disconnect();
    SetConnected(false);
    return true;
}

// In OCI mode returnCode is not used: the code returned, stored and tested comes from the OCI
// session's own error state, so this must run before another call on that session replaces it.
int32_t tOracleConnection::HandleError(tStatement *statement, const char *where, const char *extra,
                                       int32_t returnCode, bool log, const char *additional) {
    if (!m_oci)
        return tODBCConnection::HandleError(statement, where, extra, returnCode, log, additional);
    char message[kOCIErrorTextSize];
    int32_t code = m_oci->GetError(nullptr, message, sizeof message);
    bool logIt = GetSettings().ShowAllErrors || log;
    bool lost = false;
    // These codes count as a lost connection, any other leaves the session in use. The flag is
    // only noted here and acted on after the error has been stored and logged.
    switch (code) {
    case 28:
    case 1012:
    case 1034:
    case 1089:
    case 3113:
    case 3114:
    case 3135:
    case 12514:
        lost = true;
        break;
    default:
        break;
    }
    // The error and where it was met first, then the version block, then what was run.
    tString text;
    text.sprintf("Error : %i - %s", code, message);
    if (where != nullptr && *where != '\0') {
        tString from;
        // Looked up under the "tDBConnection" context, which Tr cannot do because it is tied to
        // this class's own.
        from.sprintf(Translate("tDBConnection", " ( From %s )\n"), where);
        text += from;
    }
    AppendVersionInfo(text);
    if (extra != nullptr && *extra != '\0') {
        // The text starts with "Error : " and so is never empty here, which makes reading its last
        // character valid.
        if (text[text.Length() - 1] != '\n')
            text += "\n";
        text += extra;
    }
    if (additional != nullptr && *additional != '\0') {
        text += "\n";
        text += additional;
    }
    // Code and text are stored before LogLastError, which takes no arguments and works from what
    // was stored.
    SetLastErrorCode(code);
    SetLastErrorTextOnly(text.c_str());
    if (tDBSessionServices *session = GetDBServer(); session != nullptr && session->IsTraceActive())
        session->TraceLog(where != nullptr ? where : "", 0, text.c_str(), false);
    if (logIt)
        LogLastError();
    if (lost)
        SetConnectionLost();
    if (statement != nullptr)
        statement->OnError();
    return code;
}

// Only reads the message; unlike HandleError it stores, logs and marks nothing. False means the
// text was empty.
bool tOracleConnection::GetErrorMessage(tString &out) {
    if (!m_oci)
        return tODBCConnection::GetErrorMessage(out);
    char message[kOCIErrorTextSize];
    m_oci->GetError(nullptr, message, sizeof message);
    out = message;
    return out.Length() > 0;
}

// Stores code and text as the last error but does not log, add the version block or test for a
// lost connection, which leaves those decisions to the caller.
int32_t tOracleConnection::GetRecoveryError() {
    if (!m_oci)
        return tODBCConnection::GetRecoveryError();
    char message[kOCIErrorTextSize];
    int32_t code = m_oci->GetError(nullptr, message, sizeof message);
    tString text;
    text.sprintf("Error : %i - %s", code, message);
    SetLastErrorCode(code);
    SetLastErrorTextOnly(text.c_str());
    return code;
}

void tOracleConnection::GetCharTypeName(tString &out, int32_t) {
    out = "CHAR";
}

// Follows the two settings only, with the same choice as the constructor's default; a StringType
// set in the configuration does not enter here, nor does the length.
void tOracleConnection::GetVarCharTypeName(tString &out, int32_t) {
    const tConnectionSettings &s = GetSettings();
    out = s.TrimRightSpace ? (s.UnicodeCharFields ? "NVARCHAR2" : "VARCHAR2")
                           : (s.UnicodeCharFields ? "NCHAR" : "CHAR");
}

// Builds "NAME=value" lines. When the query fails, DATABASE and SERVER are left out and the rest
// is still written.
void tOracleConnection::GetConnStrInfo(tString &out) {
    out = tString();
    tOracleStmt stmt(this);
    if (stmt.ExecDirect(
            "SELECT SYS_CONTEXT('USERENV','INSTANCE_NAME') , SYS_CONTEXT('USERENV','SERVER_HOST')  "
            "FROM DUAL",
            "tOracleConnection::GetConnStrInfo", true, false) &&
        stmt.Fetch()) {
        out += "DATABASE=";
        out += stmt.FieldAsString(0);
        // The host's address, or its name when it does not resolve.
        tString host = stmt.FieldAsString(1);
        host.Trim();
        tString address;
        tDBSocket resolver;
        out += "\nSERVER=";
        out += !host.IsEmpty() && resolver.ResolveHost(host.c_str(), address) ? address : host;
        out += "\n";
    }
    stmt.Close();
    if (*GetUser() != '\0') {
        out += "UID=";
        out += GetUser();
        out += "\n";
    }
    // The mask has a fixed width, so neither the password nor its length shows.
    if (*GetPassword() != '\0')
        out += "PWD=********\n";
    out += "PORT=0\n";
}

// Gives the host name as the server reports it, without resolving it as GetConnStrInfo does; empty
// when the query fails.
void tOracleConnection::GetDBAddr(tString &out) {
    if (!m_oci) {
        tODBCConnection::GetDBAddr(out);
        return;
    }
    // The host the server runs on, as the database itself names it.
    out.Clear();
    tOracleStmt stmt(this);
    if (stmt.ExecDirect("SELECT sys_context('USERENV', 'SERVER_HOST') FROM dual", "tOracleConnection::GetDBAddr",
                        true, false) &&
        stmt.Fetch() && stmt.RowHasShape("C")) {
        out = stmt.FieldAsString(0);
        out.Trim();
    }
    stmt.Close();
}

// Both the execution and the fetch must work, so true means a row really came back from the
// server.
bool tOracleConnection::Ping() {
    tOracleStmt stmt(this);
    bool ok = stmt.ExecDirect("SELECT 1 FROM DUAL", "tOracleConnection::Ping", true, false) && stmt.Fetch();
    stmt.Close();
    return ok;
}

void tOracleConnection::ConvertParamMarkers(tString &sql) {
    if (m_oci)
        ConvertMarkersToOCI(sql);
}

const char *tOracleConnection::GetParamMarker(int32_t bound) {
    // The marker of the parameter with this 0-based index (the count bound before it): ":1" for the first.
    if (!m_oci)
        return "?";
    // A bound count of 2 gives ":3"; a negative one counts as 0 and gives ":1". Even ":2147483647"
    // with its terminator takes 12 of the buffer's 16 bytes.
    std::snprintf(m_paramMarker, sizeof m_paramMarker, ":%d", bound < 0 ? 1 : bound + 1);
    return m_paramMarker;
}

// Calling it inside a transaction succeeds without starting a second one, so calls do not nest: a
// single EndCmtCtl ends it. The mode flag is set only once OCI has begun the transaction.
bool tOracleConnection::StrCmtCtl() {
    if (!m_oci)
        return tODBCConnection::StrCmtCtl();
    if (IsInTransaction())
        return true;
    if (m_oci->BeginTrans())
        SetTransactionMode(true);
    else
        HandleError(nullptr, "tOracleConnection::StrCmtCtl", nullptr, 0, true, nullptr);
    return IsInTransaction();
}

// When OCI fails to end the transaction the flag stays on, so the connection still counts as being
// inside it.
bool tOracleConnection::EndCmtCtl() {
    if (!m_oci)
        return tODBCConnection::EndCmtCtl();
    if (!IsInTransaction())
        return true;
    if (m_oci->EndTrans()) {
        SetTransactionMode(false);
        return true;
    }
    HandleError(nullptr, "tOracleConnection::EndCmtCtl", nullptr, 0, true, nullptr);
    return false;
}

// Commits the work so far but leaves transaction mode on; EndCmtCtl is what leaves it. Outside a
// transaction there is nothing to do and the answer is true.
bool tOracleConnection::Commit() {
    if (!m_oci)
        return tODBCConnection::Commit();
    if (!IsInTransaction())
        return true;
    if (m_oci->Commit())
        return true;
    HandleError(nullptr, "tOracleConnection::Commit", nullptr, 0, true, nullptr);
    return false;
}

// Like Commit, it leaves transaction mode on, so later statements still count as inside the
// transaction.
bool tOracleConnection::Rollback() {
    if (!m_oci)
        return tODBCConnection::Rollback();
    if (!IsInTransaction())
        return true;
    if (m_oci->Rollback())
        return true;
    HandleError(nullptr, "tOracleConnection::Rollback", nullptr, 0, true, nullptr);
    return false;
}

// Goes by the native code alone and ignores the SQLSTATE, so the caller must pass Oracle's own
// number in ODBC mode too.
bool tOracleConnection::IsDuplicateKey(int32_t nativeCode, const char *) {
    return nativeCode == 1 || nativeCode == 100;
}

bool tOracleConnection::IsLockConflict(int32_t nativeCode, const char *) {
    return nativeCode == 60 || nativeCode == 30006;
}

// Searches the text of the last error, so it has to be called before another failure replaces that
// text. For a view the master table's key is looked for, since that is where the constraint lives.
bool tOracleConnection::IsRecnoKeyViolation(const tTableDefinition &definition) {
    // Oracle names the key after its owner ("unique constraint (SCOTT.T_PK) violated"): with the dot before
    // it, the key of a table whose name only ends the same (MYT_PK) does not count.
    const char *table = definition.IsView() ? definition.GetMasterName() : definition.GetName();
    // The owner is cut off because the key gets a dot of its own: "SCOTT.ORDERS" becomes "ORDERS",
    // and the text looked for is ".ORDERS_PK".
    if (const char *dot = std::strrchr(table, '.'))
        table = dot + 1;
    tString key(".");
    key += table;
    key += "_PK";
    key.Lower();
    const char *error = GetLastErrorText();
    if (std::strstr(error, key.c_str()) != nullptr)
        return true;
    // Tried all in lower case, then all in upper case; a name in mixed case does not match. The
    // _RECNO tests after it accept that text for any table.
    key.Upper();
    return std::strstr(error, key.c_str()) != nullptr || std::strstr(error, "_RECNO") != nullptr ||
           std::strstr(error, "_recno") != nullptr;
}

// The index is tried only when the table was made. If the index fails, the table stays although
// the answer is false. Oracle commits with each DDL, so any open work of the session is committed
// too.
bool tOracleConnection::CreateQORParam() {
    tOracleStmt stmt(this);
    bool ok =
        stmt.ExecDirect("create table QOR_PARAM(PARAM_NAME VarChar2(50) not null,PARAM_SESSION int not null, "
                        "PARAM_VALUE VarChar2(50) not null)",
                        "tOracleConnection::CreateQORParam", true, false) &&
        stmt.ExecDirect("create index QOR_PARAM1 on QOR_PARAM( PARAM_SESSION, PARAM_NAME )",
                        "tOracleConnection::CreateQORParam", true, false);
    stmt.Close();
    return ok;
}

tISAMFile *tOracleConnection::CreateISAMFile(tCommBuffer *request, tTableDefinition *definition,
                                             int32_t mode) {
    // Without a definition there is no file, so the caller has to check for null. Otherwise the
    // file is given the result of CopyTableDef, not the caller's own definition.
    if (definition == nullptr)
        return nullptr;
    return new tOracleISAMFile(this, CopyTableDef(*definition), request, static_cast<uint32_t>(mode));
}

void tOracleConnection::AppendLiteral(tString &sql, const char *value) {
    AppendOracleLiteral(sql, value);
}

bool tOracleConnection::IsSafeName(const char *name, bool allowOwner) {
    // 2 lets an owner part stand before the name, 1 takes a bare name only.
    return IsSafeOracleName(name, allowOwner ? 2 : 1);
}

} // namespace vandrel
