#include "lib_vandrel/drivers/mysql/mysqlconnection.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "lib_base/consolelog.h"
#include "lib_base/dates.h"
#include "lib_base/translate.h"
#include "lib_common/errorlog.h"
#include "lib_vandrel/drivers/mysql/mysqlisamfile.h"
#include "lib_vandrel/drivers/mysql/mysqlsql.h"
#include "lib_vandrel/drivers/mysql/mysqlstatement.h"
#include "lib_vandrel/odbc/connstring.h"

namespace vandrel {

namespace {

const char *Tr(const char *text) {
    return Translate("tMySQLConnection", text);
}

// The connector's option bit that makes an UPDATE count the rows it found, not only those it changed: a
// write of equal values must still count its row.
constexpr unsigned long kFoundRows = 2;

// The isolation level a session of the environment runs at, for Connect and the reset of a pooled session
// alike: 0, the default, is read committed. Under read uncommitted InnoDB may show neither the old nor the
// new index entry of a row another session is changing, and a seek misses a record that is there all the
// time; IsolationLevel=1 still chooses it. A level outside 1..4 sets none: the server's own holds.
int32_t SessionIsolation(int32_t setting) {
    return setting == 0 ? 2 : setting;
}

// The session variables that the state digest of a pooled session leaves out: those that move on their own
// (the clock, the random seeds, the last number given; the reset sets the clock and the number back
// itself), and those the reset's SET makes what Connect made.
constexpr const char *kUnwatchedVariables =
    "'TIMESTAMP', 'RAND_SEED1', 'RAND_SEED2', 'LAST_INSERT_ID', 'IDENTITY', 'AUTOCOMMIT', "
    "'CHARACTER_SET_CLIENT', 'CHARACTER_SET_CONNECTION', 'CHARACTER_SET_RESULTS', 'SQL_MODE', "
    "'TX_ISOLATION', 'TRANSACTION_ISOLATION', 'TX_READ_ONLY', 'TRANSACTION_READ_ONLY', "
    "'INNODB_LOCK_WAIT_TIMEOUT'";

} // namespace

tMySQLConnection::tMySQLConnection(const char *dbmsName, const char *alias, const char *user,
                                   const char *password, tDBConnection *parent)
    : tODBCConnection(dbmsName, alias, user, password, parent) {
    const char *db = GetDBMSName();
    const char *env = GetAlias();
    const char *defaultType = GetSettings().UnicodeCharFields ? "NVARCHAR" : "VARCHAR";
    tString stringType;
    GetConfigStr(db, env, "StringType", defaultType, stringType);
    stringType.Trim();
    if (stringType.IsEmpty())
        stringType = defaultType;
    stringType.Lower();
    SetStringTypeName(stringType.c_str());
    SetUnifiedMode(GetConfigBool(db, env, "DBUnified", false) ? 2 : 1);
    GetConfigStr(db, env, "Charset", "latin1", m_charset);
    m_charset.Trim();
    // The name goes to the connector and into CHAR(n USING ...): a plain name or the default.
    if (!MyIsIdentifier(m_charset.c_str())) {
        tString text;
        text.sprintf(Tr("Character set [%s] is no valid name; latin1 is used.\n"), m_charset.c_str());
        LogWarning("tMySQLConnection::tMySQLConnection", text.c_str());
        m_charset = "latin1";
    }
}

tMySQLConnection::~tMySQLConnection() {
    if (!IsConnected())
        return;
    ClearSessionParams();
    Disconnect();
}

bool tMySQLConnection::ClearSessionParams() {
    if (!IsConnected() || !GetSettings().IsamConnection || IsReadOnly() || m_sessionId.IsEmpty())
        return true;
    tString sql("delete from QOR_PARAM where PARAM_SESSION = ");
    sql += m_sessionId;
    return Exec(sql.c_str(), "tMySQLConnection::ClearSessionParams", false);
}

bool tMySQLConnection::ResetSession() {
    static const char *const kIsolation[] = {"READ-UNCOMMITTED", "READ-COMMITTED", "REPEATABLE-READ",
                                             "SERIALIZABLE"};
    const char *where = "tMySQLConnection::ResetSession";
    // No statement undoes a client text's temporary tables (which hide the tables of their names), its
    // LOCK TABLES or its USE of another database: such a session is not handed on. SET autocommit=1 would
    // commit what is open.
    if (ClientSqlRan() || !m_sqlModeKept || m_stateQuery.IsEmpty() || !RunSessionText("ROLLBACK", where))
        return false;
    // Any session variable but those set below that is not as Connect left it (a stored function's SET
    // SESSION, called from a query) cannot be known to be set back as a new connection has it: the
    // connection goes. So does one with a temporary table the server did not make (a stored function's,
    // called from a query or a view, or a trigger's), which would hide the table of its name from the next
    // login: nothing lists a session's temporary tables, but the session counts those it created.
    tString state;
    int64_t tempTables = 0;
    std::vector<tString> userVariables;
    if (!ReadSessionState(state, tempTables, userVariables, where, true) || state != m_connectState ||
        tempTables - m_connectTempTables != static_cast<int64_t>(TempTablesMade() - m_connectTempMade))
        return false;
    const tConnectionSettings &s = GetSettings();
    // The driver refuses SET NAMES: its three variables instead.
    tString sql("SET ");
    for (const char *name : {"character_set_client", "character_set_connection", "character_set_results"}) {
        sql += name;
        sql += " = ";
        AppendLiteral(sql, m_charset.c_str());
        sql += ", ";
    }
    sql += "autocommit = 1, SESSION sql_mode = ";
    AppendLiteral(sql, m_connectSqlMode.c_str());
    const int32_t level = SessionIsolation(s.IsolationLevel);
    if (level >= 1 && level <= 4) {
        sql += ", SESSION tx_isolation = '";
        sql += kIsolation[level - 1];
        sql += "'";
    } else {
        sql += ", SESSION tx_isolation = DEFAULT";
    }
    sql += IsReadOnly() ? ", SESSION tx_read_only = 1" : ", SESSION tx_read_only = 0";
    if (s.LockTimeout > 0 && !IsReadOnly()) {
        tString timeout;
        timeout.sprintf(", SESSION innodb_lock_wait_timeout = %d", s.LockTimeout);
        sql += timeout;
    } else {
        sql += ", SESSION innodb_lock_wait_timeout = DEFAULT";
    }
    // A routine may have fixed the clock; the last number given is the login's own.
    sql += ", SESSION timestamp = DEFAULT, SESSION last_insert_id = 0";
    // A user variable a query set reads NULL again, as on a new connection.
    for (const tString &name : userVariables) {
        sql += ", @`";
        for (const char *p = name.c_str(); *p; ++p) {
            if (*p == '`')
                sql += '`';
            sql += *p;
        }
        sql += "` = NULL";
    }
    return RunSessionText(sql.c_str(), where);
}

void tMySQLConnection::KeepSessionState() {
    const char *where = "tMySQLConnection::Connect";
    m_stateStmt.reset();
    m_stateQuery.Clear();
    m_connectState.Clear();
    tString names("select lower(VARIABLE_NAME) from information_schema.SYSTEM_VARIABLES where "
                  "VARIABLE_SCOPE <> 'GLOBAL' and READ_ONLY = 'NO' and VARIABLE_NAME not in (");
    names += kUnwatchedVariables;
    names += ") order by 1";
    tString values;
    {
        std::unique_ptr<tMySQLStmt> stmt(NewStmt());
        if (!stmt->ExecDirect(names.c_str(), where, false, false) || stmt->GetColumnCount() < 1) {
            // MySQL, which has no such table: its sessions are not pooled.
            ClearLastError();
            LogNotPooled();
            return;
        }
        while (stmt->Fetch()) {
            tString name = stmt->FieldText(0);
            name.Trim();
            if (!MyIsIdentifier(name.c_str()))
                continue;
            values += values.IsEmpty() ? "quote(@@session." : ", quote(@@session.";
            values += name;
            values += ")";
        }
    }
    if (values.IsEmpty()) {
        LogNotPooled();
        return;
    }
    // One row of the digest (and the release of the session's named locks, which a query may take with
    // GET_LOCK) with the count of the temporary tables the session created, and one row per user variable
    // that holds a value, with whether its name is ASCII.
    tString query("select 'S', md5(concat_ws(',', ");
    query += values;
    query +=
        ")), release_all_locks(), (select VARIABLE_VALUE from information_schema.SESSION_STATUS where "
        "VARIABLE_NAME = 'COM_CREATE_TEMPORARY_TABLE') union all select 'U', VARIABLE_NAME, "
        "length(VARIABLE_NAME) = char_length(VARIABLE_NAME), null from information_schema.USER_VARIABLES "
        "where VARIABLE_VALUE is not null";
    m_stateQuery = query;
    std::vector<tString> userVariables;
    m_connectTempMade = TempTablesMade();
    // A server without the user_variables plugin cannot answer it: no connection of it is handed on.
    if (!ReadSessionState(m_connectState, m_connectTempTables, userVariables, where, false)) {
        ClearLastError();
        m_stateQuery.Clear();
        m_connectState.Clear();
        LogNotPooled();
    }
}

void tMySQLConnection::LogNotPooled() {
    // Said once at the connect: each logout on it only tells that the connection is closed.
    ConsoleLogPrintf(Tr("[DBPOOL] Pool [%s] Connection [%s]: the server does not report its sessions' state, "
                        "so the pool cannot reset them and does not reuse its connections\n"),
                     GetAlias(), m_sessionId.c_str());
}

void tMySQLConnection::DropKeptStatements() {
    m_stateStmt.reset();
}

bool tMySQLConnection::ReadSessionState(tString &state, int64_t &tempTables,
                                        std::vector<tString> &userVariables, const char *where, bool report) {
    state.Clear();
    tempTables = -1;
    userVariables.clear();
    // Prepared once per connection: the server and the connector read its long text once.
    if (!m_stateStmt) {
        m_stateStmt.reset(NewStmt());
        m_stateStmt->SetReexecuted(true);
    }
    tMySQLStmt &stmt = *m_stateStmt;
    if (!stmt.ExecuteWithParams(m_stateQuery.c_str(), nullptr, where, report, false) ||
        stmt.GetColumnCount() < 4)
        return false;
    bool digest = false;
    // Another character of a name may not come back as the server holds it (one the connection's character
    // set lacks reads '?'; in sjis or gbk a character may end in a backquote's byte, which would end the
    // reset's quoting of the name early): such a variable cannot be named in the reset.
    bool named = true;
    while (stmt.Fetch()) {
        if (stmt.FieldText(0) == "S") {
            state = stmt.FieldText(1);
            tString count = stmt.FieldText(3);
            count.Trim();
            char *end = nullptr;
            tempTables = std::strtoll(count.c_str(), &end, 10);
            digest = !count.IsEmpty() && *end == '\0' && tempTables >= 0;
        } else if (stmt.FieldAsDouble(2) == 1) {
            userVariables.push_back(stmt.FieldText(1));
        } else {
            named = false;
        }
    }
    const bool read = digest && named && !stmt.FetchFailed();
    // The cursor goes, the plan stays.
    stmt.ReleasePreparedStmt();
    return read;
}

tStatement *tMySQLConnection::CreateStatement() {
    return NewStmt();
}

tMySQLStmt *tMySQLConnection::NewStmt() {
    return new tMySQLStmt(this);
}

bool tMySQLConnection::Exec(const char *sql, const char *where, bool report) {
    std::unique_ptr<tMySQLStmt> stmt(NewStmt());
    return stmt->ExecDirect(sql, where, report, false);
}

bool tMySQLConnection::QueryText(const char *sql, const char *where, tString &out, bool report) {
    out.Clear();
    std::unique_ptr<tMySQLStmt> stmt(NewStmt());
    stmt->SetLongAsChar(true);
    if (!stmt->ExecDirect(sql, where, report, false) || stmt->GetColumnCount() < 1 || !stmt->Fetch())
        return false;
    out = stmt->FieldText(0);
    return true;
}

tMyServer tMySQLConnection::ServerKind() {
    tString text;
    if (!QueryText("select version() like '%MariaDB%'", "tMySQLConnection::ServerKind", text, false))
        return tMyServer::Unknown;
    text.Trim();
    if (text == "1")
        return tMyServer::MariaDB;
    return text == "0" ? tMyServer::MySQL : tMyServer::Unknown;
}

bool tMySQLConnection::QueryHasRow(const char *sql, const std::vector<std::string> &values, const char *where,
                                   bool report) {
    std::unique_ptr<tMySQLStmt> stmt(NewStmt());
    return stmt->ExecTextParams(sql, values, where, report) && stmt->GetColumnCount() > 0 && stmt->Fetch();
}

int32_t tMySQLConnection::IdentifierLimit() {
    return kMyMaxNameLength;
}

bool tMySQLConnection::IsSafeName(const char *name, bool) {
    return MyIsIdentifier(name);
}

bool tMySQLConnection::CheckName(tString &name, const char *where, int room) {
    name.Upper();
    if (MyIsIdentifier(name.c_str()) && name.Length() + room <= kMyMaxNameLength)
        return true;
    tString text;
    text.sprintf(Tr("Invalid object name [%.*s] refused."), 2 * kMyMaxNameLength, name.c_str());
    SetError(-19, where, text.c_str(), true);
    return false;
}

void tMySQLConnection::AppendLiteral(tString &sql, const char *value) {
    MyAppendLiteral(sql, value, m_backslashEscapes);
}

void tMySQLConnection::AddConnectionKeys(tConnString &conn) {
    // The option the environment chose: the string's, else the data source's.
    std::string option = conn.Has("OPTION") ? conn.Get("OPTION") : conn.Get("OPTIONS");
    if (option.empty() && conn.Has("DSN") && Api().SQLGetPrivateProfileString != nullptr) {
        const std::string dsn = conn.Get("DSN");
        for (const char *key : {"OPTION", "OPTIONS"}) {
            char buffer[32] = {0};
            Api().SQLGetPrivateProfileString(dsn.c_str(), key, "", buffer, sizeof buffer - 1, "odbc.ini");
            if (buffer[0] != '\0') {
                option = buffer;
                break;
            }
        }
    }
    unsigned long bits = std::strtoul(option.c_str(), nullptr, 10) | kFoundRows;
    conn.Remove("OPTIONS");
    conn.Set("OPTION", std::to_string(bits));
    conn.Set("CHARSET", m_charset.c_str());
}

bool tMySQLConnection::Connect() {
    const char *where = "tMySQLConnection::Connect";
    Settings().IsolationLevel = SessionIsolation(GetSettings().IsolationLevel);
    if (!AllocHandles() || !tODBCConnection::Connect())
        return false;

    m_msCharIndex = false;
    {
        std::unique_ptr<tMySQLStmt> probe(NewStmt());
        m_msCharIndex =
            probe->ExecDirect("select name from mysql.func where name ='mscharindex' and type = 'function'",
                              where, false, false) &&
            probe->GetColumnCount() > 0 && probe->Fetch();
    }
    // A user who may not read the function table simply has no mscharindex: no error to keep.
    if (!m_msCharIndex)
        ClearLastError();
    m_memoAsBlob = GetConfigBool(GetDBMSName(), GetAlias(), "MemoAsBlob", true);
    SetIsolation(GetSettings().IsolationLevel);

    m_sessionId.Clear();
    {
        std::unique_ptr<tMySQLStmt> stmt(NewStmt());
        if (stmt->ExecDirect("select connection_id()", where, true, false) && stmt->GetColumnCount() > 0 &&
            stmt->Fetch())
            m_sessionId.sprintf("%.0f", stmt->FieldAsDouble(0));
    }
    if (m_sessionId.IsEmpty()) {
        tString text;
        text.sprintf("[ERROR] MySQL - %s - Unable to get connection_id() value.\n", GetAlias());
        LogError(text.c_str(), false, 0, 1);
        return false;
    }
    ReadSessionLimits();
    // A read-only session sends no statement that is not a query; it reads without waiting for row locks.
    if (GetSettings().LockTimeout > 0 && !IsReadOnly()) {
        tString sql;
        sql.sprintf("set innodb_lock_wait_timeout=%d", GetSettings().LockTimeout);
        Exec(sql.c_str(), where);
    }
    // What a pooled session is compared with at its end: the session as the connect made it.
    if (GetConfigBool(GetDBMSName(), GetAlias(), "UseDBPool", false))
        KeepSessionState();
    return true;
}

void tMySQLConnection::ReadSessionLimits() {
    m_backslashEscapes = true;
    m_ansiQuotes = false;
    m_maxPacket = 0;
    m_rollbackOnTimeout = false;
    m_connectSqlMode.Clear();
    m_sqlModeKept = false;
    std::unique_ptr<tMySQLStmt> stmt(NewStmt());
    if (!stmt->ExecDirect("select @@session.sql_mode, @@max_allowed_packet, @@innodb_rollback_on_timeout",
                          "tMySQLConnection::Connect", true, false) ||
        stmt->GetColumnCount() < 3 || !stmt->Fetch())
        return;
    tString mode = stmt->FieldText(0);
    m_connectSqlMode = mode;
    m_sqlModeKept = true;
    mode.Upper();
    m_backslashEscapes = mode.Find("NO_BACKSLASH_ESCAPES") < 0;
    m_ansiQuotes = mode.Find("ANSI_QUOTES") >= 0;
    // An answer no packet size can be is no limit to keep to.
    if (!DbWholeNumber(stmt->FieldAsDouble(1), 0, INT64_MAX, m_maxPacket))
        m_maxPacket = 0;
    m_rollbackOnTimeout = stmt->FieldAsDouble(2) != 0;
}

bool tMySQLConnection::EndsTransaction(int32_t nativeCode, const char *) {
    return nativeCode == 1213 || (nativeCode == 1205 && m_rollbackOnTimeout);
}

std::vector<tSqlDialect> tMySQLConnection::GetSqlReadings() {
    std::vector<tSqlDialect> readings = tODBCConnection::GetSqlReadings();
    for (tSqlDialect &reading : readings) {
        reading.backslashEscapes = m_backslashEscapes;
        reading.doubleQuotedNames = m_ansiQuotes;
    }
    return readings;
}

void tMySQLConnection::GetCharTypeName(tString &out, int32_t) {
    out = "CHAR";
}

void tMySQLConnection::GetVarCharTypeName(tString &out, int32_t) {
    out = GetSettings().UnicodeCharFields ? "NVARCHAR" : "VARCHAR";
}

void tMySQLConnection::GetConnStrInfo(tString &out) {
    tODBCConnection::GetConnStrInfo(out);
    std::unique_ptr<tMySQLStmt> stmt(NewStmt());
    if (stmt->ExecDirect("SHOW VARIABLES where Variable_name in ( 'port' )",
                         "tMySQLConnection::GetConnStrInfo", true, false) &&
        stmt->GetColumnCount() > 1 && stmt->Fetch()) {
        out += "PORT=";
        out += stmt->FieldText(1);
        out += "\n";
    }
}

void tMySQLConnection::GetDBAddr(tString &out) {
    std::unique_ptr<tMySQLStmt> stmt(NewStmt());
    if (stmt->ExecDirect("SHOW VARIABLES where Variable_name = 'hostname'", "tMySQLConnection::GetDBAddr",
                         true, false) &&
        stmt->GetColumnCount() > 1 && stmt->Fetch())
        out = stmt->FieldText(1);
}

bool tMySQLConnection::IsDuplicateKey(int32_t nativeCode, const char *) {
    return nativeCode == 1062;
}

bool tMySQLConnection::IsRecnoKeyViolation(const tTableDefinition &) {
    // "Duplicate entry '5' for key 'PRIMARY'" (MariaDB), "... for key 'T.PRIMARY'" (MySQL 8), "... for key
    // 1".
    const char *error = GetLastErrorText();
    const char *at = std::strstr(error, "for key ");
    if (at == nullptr)
        return false;
    at += std::strlen("for key ");
    if (*at != '\'')
        return at[0] == '1' && !(at[1] >= '0' && at[1] <= '9');
    const char *end = std::strchr(at + 1, '\'');
    if (end == nullptr)
        return false;
    tString key(at + 1, static_cast<int>(end - at - 1));
    int dot = -1;
    for (int i = 0; i < key.Length(); ++i)
        if (key[i] == '.')
            dot = i;
    return key.Copy(dot + 1) == "PRIMARY";
}

tISAMFile *tMySQLConnection::CreateISAMFile(tCommBuffer *request, tTableDefinition *definition,
                                            int32_t mode) {
    if (definition == nullptr)
        return nullptr;
    return new tMySQLISAMFile(this, CopyTableDef(*definition), request, static_cast<uint32_t>(mode));
}

bool tMySQLConnection::Ping() {
    return Exec("SELECT 1", "tMySQLConnection::Ping");
}

uint32_t tMySQLConnection::Ping(int32_t count) {
    if (count <= 0)
        return 0;
    std::unique_ptr<tMySQLStmt> stmt(NewStmt());
    double start = GetSecondsOfDay();
    for (int32_t i = 0; i < count; ++i)
        stmt->ExecDirect("SELECT 1", "tMySQLConnection::Ping", true, false);
    double elapsed = GetSecondsOfDay() - start;
    if (elapsed < 0)
        elapsed += 86400;
    return static_cast<uint32_t>(elapsed * 1000 / count);
}

} // namespace vandrel
