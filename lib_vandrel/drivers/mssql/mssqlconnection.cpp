/*
 * Runs an ODBC session on SQL Server from settings to teardown and supplies the SQL text peculiar
 * to that server. The constructors read the configuration; Connect then opens the session and
 * settles its id, collation, MARS state and isolation level, which later methods take from
 * members. Small queries go through QueryText and QueryNumber, which make their own statement and
 * let ExecParams run it. Per-session values live in the table QOR_PARAM under @@SPID; since the
 * server reuses those numbers, the rows are deleted at connect and again at teardown.
 */
#include "lib_vandrel/drivers/mssql/mssqlconnection.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "lib_base/consolelog.h"
#include "lib_base/dates.h"
#include "lib_base/translate.h"
#include "lib_common/crypto.h"
#include "lib_common/errorlog.h"
#include "lib_vandrel/dbconn/bindparam.h"

namespace vandrel {

namespace {

constexpr const char *kConnect = "tMSSQLConnection::Connect";
// The SQL Server driver's connection attributes: multiple active result sets and character translation.
constexpr SQLINTEGER kAttrMars = 1224;
constexpr SQLINTEGER kAttrAutoTranslate = 1220;
// Prefixes of driver file names, not whole names; DecideMars compares them without regard to case.
constexpr const char *kDefaultMarsDrivers = "SQLNCLI,LIBMSODBCSQL,MSODBCSQL";

const char *Tr(const char *text) {
    return Translate("tMSSQLConnection", text);
}

void LogEcho(const tString &text) {
    LogError(text.c_str(), false, 0, 1);
}

// Being static inside functions, the lock and the list below are created on first use. They are
// shared by every connection in the process, and the list may only be touched while the lock is
// held.
std::mutex &AnsiNPWLock() {
    static std::mutex lock;
    return lock;
}

std::vector<std::string> &AnsiNPWList() {
    static std::vector<std::string> list;
    return list;
}

} // namespace

// Names match without regard to case, and a null name counts as an empty one, just as ClearAnsiNPW
// stores it.
bool tMSSQLConnection::IsAnsiNPWCleared(const char *dsn) {
    std::lock_guard<std::mutex> guard(AnsiNPWLock());
    for (const std::string &name : AnsiNPWList())
        if (strcasecmp(name.c_str(), dsn ? dsn : "") == 0)
            return true;
    return false;
}

// Records the name even when nothing can be written, so Connect tries once per name and not on
// each connect. The null value in the write deletes the AnsiNPW key from the data source's
// section.
void tMSSQLConnection::ClearAnsiNPW(const char *dsn) {
    {
        // The lock covers the list alone; the write to odbc.ini happens after it is released.
        std::lock_guard<std::mutex> guard(AnsiNPWLock());
        AnsiNPWList().emplace_back(dsn ? dsn : "");
    }
    // The data source's odbc.ini entry stands where the Windows driver reads its registry value.
    if (dsn != nullptr && *dsn != '\0' && ODBCClientLibrary().Api().SQLWritePrivateProfileString != nullptr)
        ODBCClientLibrary().Api().SQLWritePrivateProfileString(dsn, "AnsiNPW", nullptr, "odbc.ini");
}

// Makes a top-level connection, which owns the pool that its children share. Settings are read
// here once, before any session exists, so nothing in this constructor may query the server.
tMSSQLConnection::tMSSQLConnection(const char *dbmsName, const char *alias, const char *user,
                                   const char *password)
    : tODBCConnection(dbmsName, alias, user, password, nullptr) {
    m_ownedPool = std::make_unique<tConnectionPool>();
    // m_pool is a plain pointer for use by parents and children alike; ownership stays with
    // m_ownedPool.
    m_pool = m_ownedPool.get();
    ReadCommonSettings();
    const char *db = GetDBMSName();
    const char *env = GetAlias();
    m_viewEnabled = GetConfigBool(db, env, "ViewEnabled", false);
    tString compression;
    GetConfigStr(db, env, "Compression", "0", compression);
    // Text that does not start with a number becomes 0, which means no compression clause.
    m_compression = static_cast<int16_t>(std::strtol(compression.c_str(), nullptr, 10));
    SetUnifiedMode(GetConfigBool(db, env, "DBUnified", false) ? 2 : 1);
    if (GetConfigBool(db, env, "SchemaAsUser", false)) {
        m_schema = GetUser();
        // The owner is kept as a ready prefix with its dot, because CleanQorParam, isView and
        // isTrigger put it straight before an object name.
        m_owner.Clear();
        AppendName(m_owner, GetUser());
        m_owner += ".";
    }
}

// Makes a child with its parent's alias and login. Schema, owner and compression are copied rather
// than read again, so they follow the parent; string type and pool limit come from the settings.
// The child does not own the pool, which therefore has to outlive it.
tMSSQLConnection::tMSSQLConnection(tMSSQLConnection *parent, tConnectionPool *pool)
    : tODBCConnection("MSSQL", parent->GetAlias(), parent->GetUser(), parent->GetPassword(), parent) {
    m_child = true;
    m_pool = pool;
    m_compression = parent->m_compression;
    m_viewEnabled = parent->m_viewEnabled;
    m_owner = parent->m_owner;
    m_schema = parent->m_schema;
    ReadCommonSettings();
}

void tMSSQLConnection::ReadCommonSettings() {
    const char *defaultType = GetSettings().UnicodeCharFields ? "NVARCHAR" : "VARCHAR";
    tString stringType;
    GetConfigStr(GetDBMSName(), GetAlias(), "StringType", defaultType, stringType);
    stringType.Trim();
    // A setting made of blanks is empty only after Trim, so the default is put in here; otherwise
    // the type name would be blank.
    if (stringType.IsEmpty())
        stringType = defaultType;
    stringType.Upper();
    SetStringTypeName(stringType.c_str());
    tString limit;
    GetConfigStr(GetDBMSName(), GetAlias(), "MAXPOOLCOUNT", "0", limit);
    m_poolLimit = static_cast<int32_t>(std::strtol(limit.c_str(), nullptr, 10));
}

// The session's rows can only be deleted while the connection is still open, hence
// ClearSessionParams before Disconnect. A top-level connection then deletes its retired children
// before the pool, since children hold a plain pointer to it.
tMSSQLConnection::~tMSSQLConnection() {
    if (IsConnected()) {
        ClearSessionParams();
        Disconnect();
    }
    if (!m_child) {
        DeleteRetiredChildren();
        m_ownedPool.reset();
    }
}

// Having nothing to clear counts as success: without a connection, without IsamConnection or on a
// read-only connection it returns true and sends no SQL.
bool tMSSQLConnection::ClearSessionParams() {
    if (!IsConnected() || !GetSettings().IsamConnection || IsReadOnly())
        return true;
    std::unique_ptr<tODBCStatement> stmt(NewStmt());
    return stmt->ExecDirect("DELETE FROM QOR_PARAM WHERE PARAM_SESSION = @@SPID",
                            "tMSSQLConnection::~tMSSQLConnection", false, false);
}

tStatement *tMSSQLConnection::CreateStatement() {
    return NewStmt();
}

// The caller owns the new statement; the methods here put it into a unique_ptr at once so that
// each early return frees it.
tODBCStatement *tMSSQLConnection::NewStmt() {
    return new tODBCStatement(this);
}

bool tMSSQLConnection::Exec(const char *sql, const char *where, bool report) {
    std::unique_ptr<tODBCStatement> stmt(NewStmt());
    return stmt->ExecDirect(sql, where, report, false);
}

// Runs the SQL as it stands when there are no values, otherwise binds them in order to its
// markers. The first value belongs to the first question mark, so callers must list values in the
// order of the text.
bool tMSSQLConnection::ExecParams(tODBCStatement &stmt, const char *sql,
                                  const std::vector<std::string> &values, const char *where, bool report) {
    if (values.empty())
        return stmt.ExecDirect(sql, where, report, false);
    tBindParamList params;
    for (const std::string &value : values) {
        auto *param =
            new tBindParam('C', const_cast<char *>(value.c_str()), static_cast<int32_t>(value.size()), false);
        // In ODBC an indicator of -1 is SQL_NULL_DATA: an empty string goes to the server as NULL,
        // and a WHERE comparison with it matches no row.
        if (value.empty())
            *param->GetIndicatorPtr() = -1;
        params.Add(param);
    }
    return stmt.ExecuteWithParams(sql, &params, where, report, false);
}

// Gives the first column of the first row. The output is cleared up front, so on false it is
// empty; false covers failed SQL, a result without columns and a result without rows.
bool tMSSQLConnection::QueryText(const char *sql, const std::vector<std::string> &values, const char *where,
                                 tString &out, bool report) {
    out.Clear();
    std::unique_ptr<tODBCStatement> stmt(NewStmt());
    stmt->SetLongAsChar(true);
    if (!ExecParams(*stmt, sql, values, where, report) || stmt->GetColumnCount() < 1 || !stmt->Fetch())
        return false;
    out = stmt->FieldText(0);
    return true;
}

// Works like QueryText for a number, with 0 left in the output on failure. Callers that must tell
// a real 0 from a failure have to look at the result.
bool tMSSQLConnection::QueryNumber(const char *sql, const std::vector<std::string> &values, const char *where,
                                   double &out, bool report) {
    out = 0;
    std::unique_ptr<tODBCStatement> stmt(NewStmt());
    if (!ExecParams(*stmt, sql, values, where, report) || stmt->GetColumnCount() < 1 || !stmt->Fetch())
        return false;
    out = stmt->FieldAsDouble(0);
    return true;
}

// The driver accepts this attribute only before the connection is opened, so Connect calls it
// between AllocHandles and the base class's Connect. Anything but SQL_SUCCESS, even success with
// information, goes to HandleError.
SQLRETURN tMSSQLConnection::SetMars() {
    SQLRETURN rc = SetConnectAttr(kAttrMars, 1, SQL_IS_UINTEGER);
    if (rc != SQL_SUCCESS)
        HandleError(nullptr, "tMSSQLConnection::SetMars", nullptr, rc, true, nullptr);
    return rc;
}

SQLRETURN tMSSQLConnection::SetAutoTranslate(bool on) {
    SQLRETURN rc = SetConnectAttr(kAttrAutoTranslate, on ? 1 : 0, SQL_IS_UINTEGER);
    if (rc != SQL_SUCCESS)
        HandleError(nullptr, "tMSSQLConnection::SetAutoTranslate", nullptr, rc, true, nullptr);
    return rc;
}

// Needs an open connection, since it judges the server's version and the driver's file name.
// Version 9 or later is required, and the file name must start with a listed prefix:
// /opt/lib/libmsodbcsql.so is cut to libmsodbcsql.so, which matches LIBMSODBCSQL. Either refusal
// is logged.
bool tMSSQLConnection::DecideMars() {
    if (m_dbmsVersion < 9.0) {
        tString text;
        text.sprintf(Tr("[MSSQL] MARS not available for MSSQL Version %f\n"), m_dbmsVersion);
        LogEcho(text);
        return false;
    }
    // The driver file's base name against the prefixes of the MarsDrivers setting.
    const char *file = GetDriverFileName();
    const char *slash = std::strrchr(file, '/');
    const char *base = slash != nullptr ? slash + 1 : file;
    tString prefixes;
    GetConfigStr(GetDBMSName(), GetAlias(), "MarsDrivers", kDefaultMarsDrivers, prefixes);
    tStringList list;
    std::string text = prefixes.c_str();
    size_t start = 0;
    // With "A,B" the first pass takes A and moves start to 2; the second finds no comma, takes B
    // and leaves. The <= admits an empty last item after a closing comma, which is skipped below.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        while (!item.empty() && item.front() == ' ')
            item.erase(item.begin());
        while (!item.empty() && item.back() == ' ')
            item.pop_back();
        // The test for an empty item matters: a comparison over zero characters is equal, so a
        // stray comma would accept any driver.
        if (!item.empty() && strncasecmp(base, item.c_str(), item.size()) == 0)
            return true;
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    tString message;
    message.sprintf(Tr("[ERROR][MSSQL] MARS not available with ODBC Driver %s\n"), file);
    LogEcho(message);
    return false;
}

// Opens the session in a fixed order: handles, MARS request, base connection, then the version
// check and the queries that depend on a live session. The session id, collation and version are
// required, while trouble with MARS, snapshot isolation or the lock timeout does not make the
// connect fail.
bool tMSSQLConnection::Connect() {
    const char *alias = GetAlias();
    if (!IsAnsiNPWCleared(alias))
        ClearAnsiNPW(alias);
    if (!AllocHandles())
        return false;
    // Only a request at this point; DecideMars confirms or withdraws it once version and driver
    // are known.
    m_mars = true;
    SetMars();
    if (!tODBCConnection::Connect())
        return false;
    // From here a failure disconnects: a half-made session must not stay open.
    auto fail = [this](const tString &text) {
        LogEcho(text);
        Disconnect();
        return false;
    };
    if (m_dbmsVersion < 7.0) {
        tString text;
        text.sprintf(Tr("[ERROR] MSSQL/%s - VERSION %i NOT SUPPORTED.\n"), alias,
                     static_cast<int>(m_dbmsVersion));
        return fail(text);
    }
    GetConfigStr(GetDBMSName(), alias, "ClobType", "varchar(max)", m_clobType);
    m_clobType.Upper();

    m_sessionId.Clear();
    {
        // The enclosing block destroys the statement, and with it the open result, before the next
        // one runs. Without MARS an open result would block other statements on the connection,
        // and MARS is not settled yet.
        std::unique_ptr<tODBCStatement> stmt(NewStmt());
        if (!stmt->ExecDirect("SELECT @@SPID AS PARAM_SESSION", kConnect, true, false) ||
            stmt->GetColumnCount() < 1 || !stmt->Fetch()) {
            tString text;
            text.sprintf(Tr("[ERROR] MSSQL - %s - Unable to get @@SPID value.\n"), alias);
            return fail(text);
        }
        // The number is fetched as a double; %.0f writes it without decimals, so 53 becomes "53"
        // for temporary names and session lists.
        m_sessionId.sprintf("%.0f", stmt->FieldAsDouble(0));
    }
    // Rows an ended session of a reused SPID left behind.
    if (GetSettings().IsamConnection && !IsReadOnly())
        Exec("DELETE FROM QOR_PARAM WHERE PARAM_SESSION = @@SPID", kConnect, false);
    {
        std::unique_ptr<tODBCStatement> stmt(NewStmt());
        if (!stmt->ExecDirect(
                "select CONVERT(varchar(128),DATABASEPROPERTYEX(DB_NAME(),'Collation')) as DB_INFO", kConnect,
                true, false) ||
            stmt->GetColumnCount() < 1 || !stmt->Fetch()) {
            tString text;
            text.sprintf(Tr("[ERROR] MSSQL - %s - Unable to get Current DB Collation value.\n"), alias);
            return fail(text);
        }
        m_collation = stmt->FieldText(0);
        m_collation.TrimLeft();
    }
    if (m_mars)
        m_mars = DecideMars();

    // ReadSnapshot overrides the configured level with 2, and an unset level of 0 becomes 1; other
    // values stay. Level 2 then survives only if the database has its snapshot option on,
    // otherwise it drops to 1 with a log entry.
    int32_t level = GetSettings().IsolationLevel;
    if (GetConfigBool(GetDBMSName(), alias, "ReadSnapshot", false))
        level = 2;
    else if (level == 0)
        level = 1;
    if (level == 2) {
        if (VerifyIsolation()) {
            tString note(GetIsolationNote());
            note += " SNAPSHOT";
            SetIsolationNote(note.c_str());
        } else {
            LogEcho(
                tString(Tr("[INFO][MSSQL] VANDREL Failed to set READ COMMITTED SNAPSHOT Isolation to MSSQL\n"
                           "MSSQL Read Committed isolation requires SQL command ALTER DATABASE _DBNAME_ "
                           "SET READ_COMMITTED_SNAPSHOT ON\n")));
            level = 1;
        }
    }
    // Written back so that later readers of the settings see the level in use, not the one
    // configured.
    Settings().IsolationLevel = level;
    m_blobType = GetConfigBool(GetDBMSName(), alias, "MemoAsBlob", true) ? "VARBINARY(MAX)" : "IMAGE";
    SetIsolation(level);
    if (GetSettings().LockTimeout > 0) {
        tString sql;
        // The setting is in seconds and the server wants milliseconds, so 30 is sent as 30000.
        // Widening to 64 bits before the multiplication keeps large settings from overflowing.
        // With 0 or less nothing is sent and the server's own default stays.
        sql.sprintf("SET LOCK_TIMEOUT %lld", static_cast<long long>(GetSettings().LockTimeout) * 1000);
        Exec(sql.c_str(), kConnect);
    }
    return true;
}

void tMSSQLConnection::GetCharTypeName(tString &out, int32_t) {
    out = "VARCHAR";
}

void tMSSQLConnection::GetVarCharTypeName(tString &out, int32_t) {
    out = GetSettings().UnicodeCharFields ? "NVARCHAR" : "VARCHAR";
}

// The index is tried only once the table exists. It starts with PARAM_SESSION, which serves the
// deletes by session as well as SetParam's lookup by session and name.
bool tMSSQLConnection::CreateQORParam() {
    const char *where = "tMSSQLConnection::CreateQORParam";
    return Exec("create table QOR_PARAM(PARAM_NAME VarChar(50) not null,PARAM_SESSION int not null, "
                "PARAM_VALUE "
                "VarChar(50) not null)",
                where) &&
           Exec("create index QOR_PARAM1 on QOR_PARAM( PARAM_SESSION, PARAM_NAME )", where);
}

// Accepts the table only if PARAM_SESSION is an int column. A missing table gives no row and so
// false as well.
bool tMSSQLConnection::CheckQORParam() {
    tString type;
    if (!QueryText(
            "SELECT systypes.name FROM syscolumns INNER JOIN sysobjects ON (syscolumns.id = sysobjects.id) "
            "INNER JOIN systypes ON (syscolumns.xtype = systypes.xtype) WHERE "
            "syscolumns.name='PARAM_SESSION' and sysobjects.name='QOR_PARAM'",
            {}, "tMSSQLConnection::CheckQORParam", type))
        return false;
    type.Upper();
    return type == "INT";
}

// Returns the number of rows deleted, 0 when the permission is lacking, or the last error code
// when the delete fails.
int32_t tMSSQLConnection::CleanQorParam() {
    const char *where = "tMSSQLConnection::CleanQorParam";
    // Without VIEW SERVER STATE the session list holds only this session: every other row would go.
    double granted = 0;
    if (!QueryNumber("SELECT HAS_PERMS_BY_NAME(NULL, NULL, 'VIEW SERVER STATE')", {}, where, granted) ||
        granted < 1)
        return 0;
    tString sql("DELETE FROM ");
    sql += m_owner;
    // With rows for sessions 51, 60 and -1 and only 51 alive, just the row of 60 goes: numbers of
    // 0 or below are left alone.
    sql += "QOR_PARAM WHERE PARAM_SESSION > 0 AND PARAM_SESSION NOT IN ( SELECT session_id FROM "
           "sys.dm_exec_sessions )";
    std::unique_ptr<tODBCStatement> stmt(NewStmt());
    if (!stmt->ExecDirect(sql.c_str(), where, true, false))
        return GetLastErrorCode();
    return stmt->GetRowCount();
}

// Looks for the name under this session's @@SPID, then updates or inserts. Sessions can hold the
// same name with different values, because the number is part of each condition. A failed lookup
// returns false and writes nothing.
bool tMSSQLConnection::SetParam(const char *name, const char *value) {
    const char *where = "tMSSQLConnection::SetParam";
    const std::string n = name ? name : "";
    const std::string v = value ? value : "";
    std::unique_ptr<tODBCStatement> probe(NewStmt());
    if (!ExecParams(*probe, "SELECT 1 FROM QOR_PARAM  WHERE PARAM_NAME = ? AND PARAM_SESSION = @@SPID", {n},
                    where))
        return false;
    const bool exists = probe->GetColumnCount() > 0 && probe->Fetch();
    // Frees the lookup's result before the write, so that two statements are not open on the
    // connection at once.
    probe.reset();
    std::unique_ptr<tODBCStatement> stmt(NewStmt());
    // The two lists differ in order because the markers do: value then name for the update, name
    // then value for the insert.
    if (exists)
        return ExecParams(
            *stmt, "UPDATE QOR_PARAM  SET PARAM_VALUE = ? WHERE PARAM_NAME = ? AND PARAM_SESSION = @@SPID",
            {v, n}, where);
    return ExecParams(
        *stmt, "INSERT INTO QOR_PARAM( PARAM_NAME, PARAM_VALUE, PARAM_SESSION )  VALUES( ? , ? , @@SPID )",
        {n, v}, where);
}

// Splits a server such as HOST\SQL1 into HOST and SQL1 before the base class writes its part. The
// name after the backslash becomes the INSTANCE line, and the port is asked of the server and left
// out if that query fails.
void tMSSQLConnection::GetConnStrInfo(tString &out) {
    tString instance;
    const int slash = m_server.FindChar('\\');
    if (slash > 0) {
        instance = m_server.Copy(slash + 1);
        m_server = m_server.Copy(0, slash);
    }
    tODBCConnection::GetConnStrInfo(out);
    double port = 0;
    if (QueryNumber("Select Local_TCP_Port from sys.dm_exec_connections Where Session_id = @@SPID", {},
                    "tMSSQLConnection::GetConnStrInfo", port)) {
        tString text;
        text.sprintf("%.0f", port);
        if (!text.IsEmpty()) {
            out += "PORT=";
            out += text;
            out += "\n";
        }
    }
    if (!instance.IsEmpty()) {
        out += "INSTANCE=";
        out += instance;
        out += "\n";
    }
}

// The query's result can be ignored, since QueryText leaves the output empty on failure.
bool tMSSQLConnection::GetDBAddress(tString &out) {
    QueryText("Select local_net_address from sys.dm_exec_connections Where Session_id = @@SPID", {},
              "tMSSQLConnection::GetDBAddr", out);
    return !out.IsEmpty();
}

void tMSSQLConnection::GetDBAddr(tString &out) {
    GetDBAddress(out);
}

// 2601 is a duplicate in a unique index, 2627 a violated primary key or unique constraint; both
// mean the key exists.
bool tMSSQLConnection::IsDuplicateKey(int32_t nativeCode, const char *) {
    return nativeCode == 2601 || nativeCode == 2627;
}

// 1222 is a lock request that ran out of time, as SET LOCK_TIMEOUT in Connect can cause; 1205 is
// the victim of a deadlock.
bool tMSSQLConnection::IsLockConflict(int32_t nativeCode, const char *) {
    return nativeCode == 1222 || nativeCode == 1205;
}

// Appends this session's id and those of connected pool members, parted by bars, as in 53|57|61.
// Empty slots, closed connections and empty ids are passed over.
void tMSSQLConnection::GetDBSessionInfo(tString &out) {
    if (IsConnected())
        out += m_sessionId;
    if (m_pool == nullptr)
        return;
    for (int i = 0; i < m_pool->Count(); ++i) {
        tDBConnection *pooled = m_pool->Get(i);
        if (pooled == nullptr || !pooled->IsConnected())
            continue;
        tString id;
        pooled->GetDBSessionId(id);
        if (!id.IsEmpty()) {
            out += "|";
            out += id;
        }
    }
}

const tString &tMSSQLConnection::TempSuffix() {
    // Drawn once per connection: every temporary name of this connection ends in it, and no other
    // connection's (not even one of a reused SPID) does.
    if (m_tempSuffix.IsEmpty())
        m_tempSuffix = RandomHex(8);
    return m_tempSuffix;
}

// Turns abc in session 53 into ##TMPABC_53_ plus the suffix. Names with ## are visible to all
// sessions of the server, so the id and suffix keep them apart. It needs the session id from
// Connect, and name is replaced only when both checks pass.
bool tMSSQLConnection::MakeNativeTempName(tString &name) {
    tString made(name);
    made.Upper();
    made.Insert(0, "##TMP");
    made += "_";
    made += m_sessionId;
    made += "_";
    made += TempSuffix();
    // The name from outside and the name made from it: safe, and within 128 characters.
    const char *where = "tMSSQLConnection::MakeNativeTempName";
    if (!CheckName(name.c_str(), where) || !CheckName(made.c_str(), where))
        return false;
    name = made;
    return true;
}

// OBJECT_ID with the type 'V' yields NULL for a missing object or one of another kind, so only a
// view has a positive id.
bool tMSSQLConnection::isView(const char *name) {
    double id = 0;
    return QueryNumber("SELECT OBJECT_ID(?,'V') AS OBJID",
                       {std::string(m_owner.c_str()) + (name ? name : "")}, "MSSQLConnection::isView", id) &&
           id > 0;
}

bool tMSSQLConnection::isTrigger(const char *name) {
    double id = 0;
    return QueryNumber("SELECT OBJECT_ID(?,'TR') AS OBJID",
                       {std::string(m_owner.c_str()) + (name ? name : "")}, "MSSQLConnection::isTrigger",
                       id) &&
           id > 0;
}

void tMSSQLConnection::AdjustInsertSQL(tString &out, const char *insert, int32_t,
                                       const tTableDefinition &definition) {
    // NOCOUNT suppresses the insert's row count, so that the first result of the batch is the
    // number GetInsertedRecno fetches.
    out = "SET NOCOUNT ON;";
    out += insert;
    // A view's INSTEAD OF INSERT trigger inserts the master's row: SCOPE_IDENTITY() of this batch does not
    // see that number, @@IDENTITY (the session's last, in any scope) does. The trigger's other inserts give
    // their rows the master's number, and so make none.
    out += definition.IsView() ? "; SELECT @@IDENTITY" : "; SELECT SCOPE_IDENTITY()";
}

// Reads the number selected by the batch from AdjustInsertSQL, and must be called before that
// result is consumed or closed. The value starts at -1, so a null statement or a missing row also
// ends in the error below; the unusable number is still returned, and callers must check for more
// than 0.
int64_t tMSSQLConnection::GetInsertedRecno(tStatement *statement, tTableDefinition *definition) {
    int64_t recno = -1;
    if (statement != nullptr && statement->GetColumnCount() > 0 && statement->Fetch())
        DbWholeNumber(statement->FieldAsDouble(0), -kDbMaxRecno, kDbMaxRecno, recno);
    // Closed whether or not a row came, and before the error is raised.
    if (statement != nullptr)
        statement->Close();
    if (recno <= 0) {
        tString text;
        text.sprintf(
            Tr("Failed to retrieve last inserted record number -- Unexpected value %lld on table %s\n"),
            static_cast<long long>(recno), definition != nullptr ? definition->GetName() : "");
        SetError(-19, "tMSSQLConnection::GetInsertedRecno", text.c_str(), true);
    }
    return recno;
}

// Style 112 writes yyyymmdd, so 31 January 2024 becomes 20240131. A NULL date becomes eight blanks
// and keeps the same width.
void tMSSQLConnection::DateToCharExpr(tString &out, const char *expression) {
    out += "ISNULL( convert( varchar(8) , ";
    out += expression ? expression : "";
    out += " , 112 ) , '        ' )";
}

void tMSSQLConnection::CharToDateExpr(tString &out, const char *expression) {
    // The test looks at the SQL text, not at the value it will have: an expression that merely
    // starts with a blank also becomes NULL, so pass it without leading blanks.
    if (expression == nullptr || *expression == '\0' || *expression == ' ' ||
        std::strcmp(expression, "NULL") == 0) {
        out += "NULL";
        return;
    }
    out += "convert( datetime , ";
    out += expression;
    out += " , 112 ) ";
}

bool tMSSQLConnection::Ping() {
    return Exec("SELECT 1", "MSSQLConnection::Ping");
}

uint32_t tMSSQLConnection::Ping(int32_t count) {
    if (count <= 0)
        return 0;
    std::unique_ptr<tODBCStatement> stmt(NewStmt());
    double start = GetSecondsOfDay();
    for (int32_t i = 0; i < count; ++i) {
        stmt->ExecDirect("SELECT 1", "MSSQLConnection::Ping", true, false);
        // The one statement is reused, so each result has to be closed before the next execution.
        stmt->Close();
    }
    double elapsed = GetSecondsOfDay() - start;
    // The clock restarts at midnight: from 86399.5 to 0.5 the difference is -86399, and adding a
    // day's 86400 seconds gives 1.
    if (elapsed < 0)
        elapsed += 86400;
    return static_cast<uint32_t>(elapsed * 1000 / count);
}

// KILL takes no bound parameter, so the id becomes part of the SQL text. That is why only 1 to 10
// digits pass: 53 is accepted, while 53a, -1, an empty or a null id is refused with -19 before
// anything is sent.
int32_t tMSSQLConnection::KillInDatabase(const char *sessionId) {
    const char *where = "tMSSQLConnection::KillInDatabase";
    const size_t n = sessionId != nullptr ? std::strlen(sessionId) : 0;
    bool digits = n >= 1 && n <= 10;
    for (size_t i = 0; digits && i < n; ++i)
        digits = sessionId[i] >= '0' && sessionId[i] <= '9';
    if (!digits) {
        tString text;
        text.sprintf(Tr("Invalid session id [%.32s] refused."), sessionId ? sessionId : "");
        SetError(-19, where, text.c_str(), true);
        return -19;
    }
    ConsoleLogPrintf("[INFO] [tMSSQLConnection::KillInDatabase] Dropping Database Connection %s\n",
                     sessionId);
    tString sql("kill ");
    sql += sessionId;
    return Exec(sql.c_str(), where) ? 0 : -19;
}

// Appends to the caller's CREATE INDEX text. The order is fixed by the server's syntax, where the
// WITH options come before the ON filegroup; with neither setting, nothing is added.
void tMSSQLConnection::GetIndexStorageClause(tString &out) {
    if (m_compression == 1)
        out += " WITH( DATA_COMPRESSION = ROW ) ";
    else if (m_compression == 2)
        out += " WITH( DATA_COMPRESSION = PAGE ) ";
    if (!GetSettings().IndexSpace.IsEmpty()) {
        out += " ON ";
        AppendName(out, GetSettings().IndexSpace.c_str());
    }
}

} // namespace vandrel
