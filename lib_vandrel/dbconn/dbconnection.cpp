/*
 * Implements what the drivers' connections share: settings from the configuration cache, the last
 * error, log and trace lines, transaction bookkeeping and the tests for query texts. The cache
 * must be set before a connection is built, since the constructor already reads some settings and
 * SetUp reads the others. Errors pass through SetErrorText, which completes the report, stores it
 * and may trace and log it; SetConnectionLost later copies that stored text. TraceBegin keeps the
 * start time and SQL that the TraceEnd calls use. A session is optional: without one, nothing is
 * traced and no rollback is reported.
 */
#include "lib_vandrel/dbconn/dbconnection.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib_base/assertexp.h"
#include "lib_base/consolelog.h"
#include "lib_base/dates.h"
#include "lib_base/os/osthread.h"
#include "lib_base/translate.h"
#include "lib_common/configcache.h"
#include "lib_common/errorlog.h"
#include "lib_common/format.h"
#include "lib_common/statuscodes.h"

namespace vandrel {

namespace {

// One cache pointer shared by every connection of the process. It is not owned here: whoever sets
// it must keep the cache alive while connections read settings.
std::atomic<tConfigCache *> g_config{nullptr};

const char *Tr(const char *text) {
    return Translate("tDBConnection", text);
}

tString UpperCopy(const char *text) {
    tString copy(text ? text : "");
    copy.Upper();
    return copy;
}

// Decimal integer with optional leading blanks and sign; 0 without digits.
int32_t TextToInt(const char *text) {
    return static_cast<int32_t>(std::strtol(text ? text : "", nullptr, 10));
}

} // namespace

// ---- settings lookup

void tDBConnection::SetConfigCache(tConfigCache *cache) {
    g_config.store(cache);
}
tConfigCache *tDBConnection::GetConfigCache() {
    return g_config.load();
}

bool tDBConnection::GetConfigStr(const char *dbmsName, const char *alias, const char *key, const char *def,
                                 tString &out) {
    // Loaded once into a local, so the null test and the call use the same pointer even if another
    // thread replaces it in between.
    tConfigCache *config = g_config.load();
    if (!config) {
        // Without a cache the default is still delivered, and false only tells that no
        // configuration was asked.
        out = def ? def : "";
        return false;
    }
    return config->GetEnvString(dbmsName, alias, key, def ? def : "", out);
}

bool tDBConnection::GetConfigBool(const char *dbmsName, const char *alias, const char *key, bool def) {
    tConfigCache *config = g_config.load();
    return config ? config->GetEnvBoolean(dbmsName, alias, key, def) : def;
}

int32_t tDBConnection::GetConfigInt(const char *dbmsName, const char *alias, const char *key, int32_t def) {
    tConfigCache *config = g_config.load();
    return config ? config->GetEnvInteger(dbmsName, alias, key, def) : def;
}

// ---- life cycle

tDBConnection::tDBConnection(const char *dbmsName, const char *alias, const char *user, const char *password,
                             tDBConnection *parent)
    : m_workBuffer(36864, "dbconn", __LINE__), m_user(user ? user : ""), m_password(password ? password : ""),
      m_alias(alias ? alias : ""), m_dbmsName(dbmsName ? dbmsName : ""), m_dbmsType(StrDB2Enum(dbmsName)) {
    const char *db = m_dbmsName.c_str();
    const char *env = m_alias.c_str();
    m_settings.UnicodeCharFields = GetConfigBool(db, env, "UnicodeCharFields", false);
    m_settings.TrimRightSpace = GetConfigBool(db, env, "TrimRightSpace", false);
    m_settings.AcceptNullContent = GetConfigBool(db, env, "AcceptNullContent", false);
    m_settings.AdjustColName = GetConfigBool(db, env, "AdjustColName", true);
    // The parent's mode and string are taken over before SetUp runs, which reads them from the
    // configuration only while they are 0 or empty.
    if (parent) {
        m_settings.ConnectionMode = parent->m_settings.ConnectionMode;
        m_settings.ConnectionString = parent->m_settings.ConnectionString;
    }
}

tDBConnection::~tDBConnection() {
    // The driver's part of the object is already destroyed when this base destructor runs, so it
    // can only report the open connection. The disconnect has to come before the delete.
    if (m_connected)
        ConsoleLogPrintf("[FATAL] %s", Tr("*** tDBConnection DELETED BEFORE DISCONNECT !!! ***\n"));
}

// Reads the settings the constructor left out. Order counts here, because some values serve as
// defaults or conditions for later ones.
void tDBConnection::SetUp() {
    const char *db = m_dbmsName.c_str();
    const char *env = m_alias.c_str();
    tConnectionSettings &s = m_settings;
    GetConfigStr(db, env, "TableSpace", "", s.TableSpace);
    GetConfigStr(db, env, "IndexSpace", "", s.IndexSpace);
    GetConfigStr(db, env, "LobSpace", "", s.LobSpace);
    s.TraceIndex = GetConfigBool(db, env, "TraceIndex", false);
    if (SupportsISAM())
        s.IsamConnection = GetConfigBool(db, env, "IsamConnection", true);
    s.DDLExclusive = GetConfigBool(db, env, "DDLExclusive", true);
    tString upperName = UpperCopy(db);
    // The database name decides the default: prepared statements are off for MYSQL unless
    // configured, and binding below is off for DB2. The name is compared in upper case, so "MySQL"
    // matches too.
    s.PreparedStmt = GetConfigBool(db, env, "PreparedStmt", upperName != "MYSQL");
    // A connection already marked read-only stays so; the configuration can switch the mode on but
    // not off. Read-only also forces DataReadOnly, whose own key is read only when the connection
    // is otherwise writable.
    if (!s.ReadOnly) {
        s.ReadOnly = GetConfigBool(db, env, "ReadOnly", false);
        if (!s.ReadOnly)
            s.DataReadOnly = GetConfigBool(db, env, "DataReadOnly", false);
    }
    if (s.ReadOnly)
        s.DataReadOnly = true;
    s.UseBind = GetConfigBool(db, env, "UseBind", upperName != "DB2");
    // SeekBind follows UseBind unless it has a key of its own, so UseBind must be read first.
    s.SeekBind = GetConfigBool(db, env, "SeekBind", s.UseBind);
    s.MsgWarnings = GetConfigBool(db, env, "MsgWarnings", false);
    s.DBWarnings = GetConfigBool(db, env, "DBWarnings", false);
    s.RealDelete = GetConfigBool(db, env, "RealDelete", false);
    s.ShowAllErrors = GetConfigBool(db, env, "ShowAllErrors", false);
    s.ViewType = GetConfigInt(db, env, "ViewType", 0);
    s.MaxLockTimer = GetConfigInt(db, env, "MaxLockTimer", 0);
    s.UseLargeRecno = GetConfigBool(db, env, "UseLargeRecno", true);
    s.UseLockInDB = GetConfigBool(db, env, "UseLockInDB", false);
    s.DeadLockExit = GetConfigBool(db, env, "DeadLockExit", false);
    s.Concat = GetConfigBool(db, env, "Concat", true);
    s.UseRowStamp = GetConfigBool(db, env, "UseRowStamp", false);
    s.UseRowInsDt = GetConfigBool(db, env, "UseRowInsDt", false);
    s.LockTimeout = GetConfigInt(db, env, "LockTimeout", s.UseLockInDB ? 5 : 0);
    // The test has to follow the reading of MsgWarnings, since LogWarning stays silent while that
    // setting is off.
    if (s.UseLockInDB && !SupportsLockInDB()) {
        s.UseLockInDB = false;
        LogWarning("tDBConnection::SetUp",
                   Tr("UseLockInDB=1 IGNORED -- Not supported/available on this SGDB."));
    }
    tString text;
    GetConfigStr(db, env, "IsolationLevel", "", text);
    // An absent key keeps the isolation level the settings already hold, instead of turning it
    // into 0.
    if (!text.IsEmpty())
        s.IsolationLevel = TextToInt(text.c_str());
    if (s.ConnectionMode == 0) {
        GetConfigStr(db, env, "ConnectionMode", "0", text);
        s.ConnectionMode = TextToInt(text.c_str());
    }
    if (s.ConnectionString.IsEmpty())
        GetConfigStr(db, env, "ConnectionString", "", s.ConnectionString);
}

// ---- UUID fields

void tDBConnection::SetUUIDFields(const char *text) {
    m_uuidFields.Clear();
    tString item;
    for (const char *p = text ? text : "";; ++p) {
        // The closing NUL counts as a separator too, so that the last name is added before the
        // loop ends.
        if (*p == ',' || *p == '\0') {
            m_uuidFields.Add(item.c_str());
            item.Clear();
            if (*p == '\0')
                break;
        } else {
            item += *p;
        }
    }
}

bool tDBConnection::IsUUIDField(const char *name) const {
    return const_cast<tStringList &>(m_uuidFields).Contains(name);
}

// ---- errors

void tDBConnection::SetError(int32_t code, const char *source, const char *message, bool log) {
    tString text;
    text.sprintf(Tr("QOR Error %i - "), code);
    // The message is appended and not passed through the format, so percent signs in a database's
    // text stay as they are.
    if (message)
        text += message;
    m_lastErrorCode = code;
    SetErrorText(text.c_str(), source, log);
}

// Leaves m_lastErrorCode alone; SetError sets the code before it calls here. A caller coming
// directly keeps whatever code was stored last.
void tDBConnection::SetErrorText(const char *text, const char *source, bool log) {
    // The text is copied before m_lastErrorText changes, so a caller may pass the stored error
    // text itself to have it extended.
    tString report(text ? text : "");
    if (source && *source) {
        tString from;
        from.sprintf(Tr(" ( From %s )\n"), source);
        report += from;
    }
    AppendVersionInfo(report);
    m_lastErrorText = report;
    if (m_session && m_session->IsTraceActive())
        m_session->TraceLog(source ? source : "", 0, m_lastErrorText.c_str(), false);
    if (log)
        LogLastError();
}

// Checks a number the database answered as a double. A value DbWholeNumber refuses becomes error
// -19, always logged, naming the table and what was asked, so callers need only return on false.
bool tDBConnection::TakeWholeNumber(double value, int64_t low, int64_t high, int64_t &out, const char *source,
                                    const char *table, const char *what) {
    if (DbWholeNumber(value, low, high, out))
        return true;
    tString text;
    text.sprintf(Tr("Table [%s] answered %.15g for %s, which is no whole number from %lld to %lld.\n"),
                 table ? table : "", value, what ? what : "", static_cast<long long>(low),
                 static_cast<long long>(high));
    SetError(-19, source, text.c_str(), true);
    return false;
}

bool tDBConnection::TakeWholeNumber(double value, int32_t low, int32_t high, int32_t &out, const char *source,
                                    const char *table, const char *what) {
    int64_t whole = 0;
    if (!TakeWholeNumber(value, static_cast<int64_t>(low), static_cast<int64_t>(high), whole, source, table,
                         what))
        return false;
    // Cannot lose digits, as the 64-bit check was made with int32 bounds. On failure out keeps its
    // old value.
    out = static_cast<int32_t>(whole);
    return true;
}

bool tDBConnection::TakeHighestRecno(double value, int64_t &out, const char *source, const char *table,
                                     const char *what) {
    if (!TakeWholeNumber(value, -kDbMaxRecno, kDbMaxRecno, out, source, table, what))
        return false;
    // Negative answers within the range are accepted and count as no record: -5 gives 0, 120 stays
    // 120.
    out = out < 0 ? 0 : out;
    return true;
}

void tDBConnection::RefuseAnswerShape(const char *source, const char *table) {
    tString text;
    text.sprintf(Tr("Table [%s]: the database answered with other columns than the catalogue asks for.\n"),
                 table ? table : "");
    SetError(-19, source, text.c_str(), true);
}

// Call it after the error has been set, since it keeps a copy of the last error text as the reason
// for the loss. Later calls only raise m_criticalError again, so the first reason survives and the
// transaction is ended once.
void tDBConnection::SetConnectionLost() {
    m_criticalError = true;
    if (m_connectionLost)
        return;
    // Set before the transaction is ended, so that a further call made on the way returns early.
    m_connectionLost = true;
    m_lossText = m_lastErrorText;
    if (IsInTransaction())
        EndTransactionByFailure(NO_DB_CONNECTION);
}

void tDBConnection::EndTransactionByFailure(int16_t status) {
    if (m_session == nullptr)
        return;
    // The status is stored first, so it is already in place when the session handles the rollback.
    // This only informs the session; the database's own Rollback is left to the caller.
    m_session->SetPendingStatus(status);
    m_session->TransactionRolledBack();
}

void tDBConnection::LogLastError() {
    LogError(m_lastErrorText.c_str(), false, 0, 1);
}

void tDBConnection::ClearLastError() {
    m_lastErrorText.Clear();
    m_lastErrorCode = 0;
}

void tDBConnection::AppendVersionInfo(tString &text) {
    // Without a session there is no thread status to add, so the report gets a short mark and
    // skips the build details as well.
    if (!m_session) {
        text += Tr("( DBSERVER NOT SET )");
        return;
    }
    m_session->AppendThreadStatus(text);
    text += "ZQBuild [";
    text += GetBuildString();
    text += "]\t";
    text += "ZQVersion [";
    text += kProductVersion;
    text += "]\t";
    text += "ARCH [64]\t";
    text += "OS [LINUX]\t";
    text += "BUILD [RELEASE]\t";
    text += "\n";
}

// ---- log lines

void tDBConnection::VerboseLog(const char *source, const char *text, bool toErrorLog) {
    tString line;
    line.sprintf(Tr("[VERBOSELOG][Thread %ld][%s] %s\n"), os::GetThreadId(), source ? source : "",
                 text ? text : "");
    ConsoleLogPrintf("%s", line.c_str());
    if (toErrorLog)
        LogError(line.c_str(), false, 0, 0);
}

void tDBConnection::VerboseLogSQL(const char *source, const char *sql) {
    VerboseLog(source, sql, false);
}

// The kind is itself a format and must hold exactly one %s, which takes the finished line. The
// caller's text is only ever an argument, so percent signs in it print unchanged.
void tDBConnection::WriteLogLine(const char *kind, const char *origin, const char *text) {
    tString line;
    line.sprintf(Tr("[Thread %ld][%s/%s] (%s) %s\n"), os::GetThreadId(), m_dbmsName.c_str(), m_alias.c_str(),
                 origin ? origin : "", text ? text : "");
    ConsoleLogPrintf(kind, line.c_str());
}

void tDBConnection::LogWarning(const char *origin, const char *text) {
    // Warnings appear only with the MsgWarnings setting on; LogInfo has no such switch.
    if (m_settings.MsgWarnings)
        WriteLogLine("[WARN] %s", origin, text);
}

void tDBConnection::LogInfo(const char *origin, const char *text) {
    WriteLogLine("[INFO] %s", origin, text);
}

// Appends to the text and replaces nothing. The configured clause gets a blank on each side so
// that it cannot run into its neighbours; with no PartKey the text stays unchanged.
void tDBConnection::GetPartKeyClause(tString &text) {
    tString value;
    GetConfigStr(m_dbmsName.c_str(), m_alias.c_str(), "PartKey", "", value);
    if (value.IsEmpty())
        return;
    text += " ";
    text += value;
    text += " ";
}

// ---- join information

void tDBConnection::SetJoinInfo(const char *text, tString &result) {
    // The list is made on first use and then handed to the parser again on each later call.
    if (!m_joinInfo)
        m_joinInfo = std::make_unique<tJoinInfoList>();
    result = ParseJoinInfo(text, *m_joinInfo);
    if (m_session && m_session->IsTraceActive()) {
        tString line;
        line.sprintf(Tr("-- Set IsamFile Join Fields [%s] RET [%s]"), text ? text : "", result.c_str());
        m_session->TraceLog("tDBConnection::SetJoinInfo", 0, line.c_str(), false);
    }
}

// ---- running statement

void tDBConnection::AbandonTransaction(const char *error) {
    constexpr int16_t kRolledBack = -54;
    m_transactionLost = false;
    EndTransactionByFailure(kRolledBack);
    // Transaction mode stays on: the client is still inside its transaction, and what it sends next must
    // not be committed one statement at a time.
    Rollback();
    LogError(error != nullptr ? error : "");
}

// Takes the same lock as CancelRunningStmt, so a statement must be unregistered with null before
// it is deleted. The call waits while a cancel is under way.
void tDBConnection::SetRunningStmt(tStatement *statement) {
    tWaiting guard(m_lock);
    m_runningStmt = statement;
}

bool tDBConnection::CancelRunningStmt() {
    // Held for the whole cancel: the session cannot unregister (and then delete) the statement meanwhile.
    tWaiting guard(m_lock);
    // With nothing running there is nothing to cancel, which counts as success.
    return m_runningStmt ? m_runningStmt->CancelStmt() : true;
}

// ---- trace

double tDBConnection::TraceClock() {
    return GetSecondsOfDay();
}

bool tDBConnection::IsTraceOn() {
    return m_session && m_session->IsTraceActive();
}

// Keeps one start time and one SQL text per connection, so a second call before the end replaces
// the first measurement.
void tDBConnection::TraceBegin(const char *sql) {
    m_traceStart = TraceClock();
    m_tracedSQL = sql ? sql : "";
}

void tDBConnection::TraceFinish(const char *text) {
    m_traceEnd = TraceClock();
    m_traceElapsed = m_traceEnd - m_traceStart;
    // The clock counts seconds of the day: a start at 86399.5 and an end at 0.5 give -86399, and
    // adding 86400 makes it 1 second. This corrects a single midnight.
    if (m_traceElapsed < 0)
        m_traceElapsed += 86400; // the clock passed midnight
    if (m_session)
        m_session->TraceLog(m_tracedSQL.c_str(), m_traceElapsed, text ? text : "", false);
}

void tDBConnection::TraceEnd(const char *text) {
    TraceFinish(text);
}

void tDBConnection::TraceEndQuery(const char *text) {
    TraceFinish(text);
}

void tDBConnection::TraceEndResult(const char *text, const char *result) {
    tString line(text ? text : "");
    line += " -- ( R = ";
    line += result ? result : "";
    line += " )";
    TraceFinish(line.c_str());
}

void tDBConnection::TraceEndValue(const char *text, double value) {
    char number[64];
    // Prints without decimals, so 12.0 ends the line with " -- ( R = 12 )" and 2.7 shows as 3.
    // snprintf cuts a huge value at the buffer size.
    std::snprintf(number, sizeof number, "%.0f", value);
    TraceEndResult(text, number);
}

// For a time the caller measured itself: the stored start, end and elapsed values stay untouched,
// but the SQL is still the one from the last TraceBegin.
void tDBConnection::TraceElapsed(const char *text, double elapsed) {
    if (m_session)
        m_session->TraceLog(m_tracedSQL.c_str(), elapsed, text ? text : "", false);
}

// ---- implicit transactions

void tDBConnection::BeginImplicitTran() {
    if (!m_implicitOpen) {
        ++m_implicitCounter;
        m_implicitOpen = true;
    }
}

void tDBConnection::ImplicitTranStep() {
    // Inside an explicit transaction the steps belong together, so the number stays the same.
    if (m_implicitOpen && !m_transactionMode)
        ++m_implicitCounter;
}

void tDBConnection::EndImplicitTran() {
    // The counter is not reset, so that a later implicit transaction does not repeat an earlier
    // number.
    m_implicitOpen = false;
}

// ---- operations only capable drivers offer

bool tDBConnection::ViewTest(const char * /*view*/) {
    // Reachable from a client's open of a view, so it must not be an assertion.
    tString text;
    text.sprintf(Tr("ViewTest not supported on %s."), GetDBMSName());
    SetError(-19, "tDBConnection::ViewTest", text.c_str(), true);
    return false;
}

void tDBConnection::GetDropView(tString & /*out*/, const char * /*view*/) {
    // Raises an assertion, unlike ViewTest, so a driver has to supply its own version before this
    // is called.
    DoAssert("dbconn", __LINE__, Tr("GetDropView Not Implemented"));
}

bool tDBConnection::CreateStampTrigger(const char * /*table*/) {
    DoAssert("dbconn", __LINE__, Tr("CreateStampTrigger Not Implemented"));
}

namespace {

// The statement-kind test of a text; a plan marker ("#PLAN1#") is allowed once, at the start, and then the
// text after it must pass, since that is what runs.
bool IsQueryText(const char *sql, bool markerAllowed, const std::vector<tSqlDialect> &readings) {
    if (!sql)
        return false;
    // An opening parenthesis counts as a separator, so "(select 1)" yields the word SELECT, as
    // does "SELECT(1)".
    auto separator = [](char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '('; };
    const char *p = sql;
    while (*p && separator(*p))
        ++p;
    // Keywords are ASCII: a locale's own upper-case letters never make one, and no library call per byte.
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    char word[8] = {};
    int n = 0;
    // At most 7 characters are kept and the eighth byte stays NUL. A longer word cannot pass by
    // being cut, since the longest keyword accepted has 6 letters.
    while (p[n] && !separator(p[n]) && n < 7) {
        word[n] = upper(p[n]);
        ++n;
    }
    if (n == 0)
        return false;
    if (std::strncmp(word, "#PLAN", 5) == 0) {
        // For "#PLAN1#SELECT 1" the search starts behind the first '#', finds the closing one and
        // tests "SELECT 1" again with markers disallowed. A missing close or a second marker gives
        // false.
        const char *close = markerAllowed ? std::strchr(p + 1, '#') : nullptr;
        return close != nullptr && IsQueryText(close + 1, false, readings);
    }
    bool candidate = std::strcmp(word, "SELECT") == 0 || std::strcmp(word, "SHOW") == 0 ||
                     std::strcmp(word, "WITH") == 0 || std::strcmp(word, "EXEC") == 0;
    // The first word alone is not enough; the whole text must also pass as one query under the
    // connection's dialect readings.
    return candidate && SqlIsOneQuery(sql, readings);
}

} // namespace

bool tDBConnection::IsQueryStatement(const char *sql) {
    return IsQueryText(sql, true, GetSqlReadings());
}

std::vector<tSqlDialect> tDBConnection::GetSqlReadings() {
    return SqlReadingsOf(GetDBMSType());
}

// Returns the reason a text is refused on a read-only connection, or null when neither test
// matches. A query can have this effect while still being a SELECT, so the query tests do not
// cover it. The reason is a literal and must not be freed.
const char *tDBConnection::ReadOnlyTextFault(const char *sql) {
    const std::string_view text = sql != nullptr ? sql : "";
    const std::vector<tSqlDialect> readings = GetSqlReadings();
    if (SqlHasPhrase(text, readings, "NEXT VALUE FOR") || SqlNamesAny(text, readings, "NEXTVAL", ""))
        return "it advances a sequence";
    return nullptr;
}

// Renews the read-only mode before a statement when it may have been switched off. After a
// client's text runs, the next statement renews once more; if that one is the gateway's own, the
// lapse mark is cleared and the following own statements pass without renewal.
bool tDBConnection::GuardReadOnly(const char *where) {
    if (!IsReadOnly())
        return true;
    const bool clientSql = m_session != nullptr && m_session->HoldsClientSql();
    if (!clientSql && !m_readOnlyLapsed)
        return true;
    if (!RenewReadOnly(where)) {
        // Remembered so that the next call tries again, even when no client text is involved.
        // False means the statement must not run.
        m_readOnlyLapsed = true;
        return false;
    }
    // A client's text may switch the mode off again, for whichever statement follows it.
    m_readOnlyLapsed = clientSql;
    return true;
}

// Looks at neither the first word nor a plan marker itself, unlike IsQueryStatement; a null text
// gives false.
bool tDBConnection::IsOneQuery(const char *sql) {
    return sql != nullptr && SqlIsOneQuery(sql, GetSqlReadings());
}

// ---- pool

tConnectionPool::~tConnectionPool() {
    while (Count() > 0) {
        tDBConnection *connection = Get(0);
        // The entry leaves the list before the connection is deleted, so the pool never holds a
        // dangling pointer. Count drops with every round, which ends the loop, and null entries
        // are simply removed.
        Delete(0);
        if (connection) {
            // Open work is rolled back while the connection still exists, and commitment control
            // ends only after that.
            if (connection->IsConnected() && connection->IsInTransaction()) {
                connection->Rollback();
                connection->EndCmtCtl();
            }
            delete connection;
        }
    }
}

} // namespace vandrel
