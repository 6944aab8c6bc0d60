#include "lib_vandrel/drivers/postgres/pgconnection.h"

#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "lib_base/translate.h"
#include "lib_common/errorlog.h"
#include "lib_vandrel/dbconn/sqllexer.h"
#include "lib_vandrel/drivers/postgres/pgisamfile.h"
#include "lib_vandrel/drivers/postgres/pgsql.h"
#include "lib_vandrel/drivers/postgres/pgstatement.h"

namespace vandrel {

namespace {
const char *Tr(const char *text) {
    return Translate("tPostgresConnection", text);
}
// PostgreSQL's names of UTF-8 (upper-cased).
bool IsUtf8Name(const tString &encoding) {
    return encoding == "UTF8" || encoding == "UTF-8" || encoding == "UNICODE";
}

// The text between a literal's quotes: '...' after any prefix, or $tag$...$tag$.
std::string_view LiteralBody(std::string_view literal) {
    if (!literal.empty() && literal[0] == '$') {
        const size_t tag = literal.find('$', 1) + 1;
        return tag == 0 || literal.size() < 2 * tag ? std::string_view()
                                                    : literal.substr(tag, literal.size() - 2 * tag);
    }
    const size_t open = literal.find('\'');
    return open == std::string_view::npos || literal.size() < open + 2
               ? std::string_view()
               : literal.substr(open + 1, literal.size() - open - 2);
}

// Whether a text may set the client encoding: as a statement, or inside a literal that the server may run as
// one (a DO block's body, a text a function EXECUTEs), looked into as deep as depth literals.
bool MaySetClientEncoding(std::string_view text, const std::vector<tSqlDialect> &readings, int depth) {
    if (SqlNamesAny(text, readings, "CLIENT_ENCODING SET_CONFIG PG_SETTINGS", ""))
        return true;
    for (const char *phrase : {"SET NAMES", "SESSION NAMES", "LOCAL NAMES", "RESET ALL", "DISCARD ALL"})
        if (SqlHasPhrase(text, readings, phrase))
            return true;
    if (depth == 0)
        return false;
    for (const tSqlDialect &dialect : readings) {
        tSqlLexer lexer(text, dialect);
        for (tSqlPiece piece; lexer.Next(piece);)
            if (piece.Kind == tSqlPieceKind::Literal &&
                MaySetClientEncoding(LiteralBody(lexer.Text(piece)), readings, depth - 1))
                return true;
    }
    return false;
}
} // namespace

tPostgresConnection::tPostgresConnection(const char *dbmsName, const char *alias, const char *user,
                                         const char *password, tDBConnection *parent)
    : tODBCConnection(dbmsName, alias, user, password, parent) {
    const char *db = GetDBMSName();
    const char *env = GetAlias();
    const tConnectionSettings &s = GetSettings();
    const char *defaultType = s.TrimRightSpace ? "VARCHAR" : (s.UnicodeCharFields ? "NCHAR" : "CHAR");
    tString stringType;
    GetConfigStr(db, env, "StringType", defaultType, stringType);
    stringType.Trim();
    if (stringType.IsEmpty())
        stringType = defaultType;
    SetStringTypeName(PgLower(stringType.c_str()).c_str());
    SetUnifiedMode(GetConfigBool(db, env, "DBUnified", false) ? 2 : 1);
    m_viewEnabled = GetConfigBool("POSTGRES", env, "ViewEnabled", false);
    GetConfigStr(db, env, "CODEPAGE", "", m_codePage);
    m_codePage.Trim();
    m_codePage.Upper();
    m_memoAsByte = GetConfigBool(db, env, "MemoAsByte", true);
}

tPostgresConnection::~tPostgresConnection() {
    if (IsConnected()) {
        ClearSessionParams();
        Disconnect();
    }
}

bool tPostgresConnection::ClearSessionParams() {
    if (!IsConnected() || !GetSettings().IsamConnection || IsReadOnly() ||
        !PgIsWholeNumber(m_sessionId.c_str()))
        return true;
    tString sql("delete from qor_param where param_session = ");
    sql += m_sessionId;
    return Exec(sql.c_str(), "tPostgresConnection::ClearSessionParams");
}

bool tPostgresConnection::ResetSession() {
    // Without the settings of the connect the session cannot be made new again.
    if (!m_settingsKept)
        return false;
    // RESET ALL leaves the role and the session user; DISCARD ALL cannot run beside other statements. A
    // client's temporary table would hide the table of its name (the server's own are dropped by now, or
    // their drops undone by the rollback). The statements a client's PREPARE made go; the driver's own,
    // which it prepared through the protocol, stay. What the connect set (its statements, the data
    // source's ConnSettings) is set again as the server listed it.
    tString sql(
        "ROLLBACK; SET SESSION AUTHORIZATION DEFAULT; RESET ALL; CLOSE ALL; UNLISTEN *; DISCARD TEMP; "
        "SELECT pg_advisory_unlock_all(); "
        "DO $$DECLARE n text; BEGIN FOR n IN SELECT name FROM pg_prepared_statements WHERE from_sql LOOP "
        "EXECUTE format('DEALLOCATE %I', n); END LOOP; END$$");
    if (!m_connectSettings.IsEmpty()) {
        sql += "; SELECT count(set_config(n, v, false)) FROM (VALUES ";
        sql += m_connectSettings;
        sql += ") s(n, v)";
    }
    if (!RunSessionText(sql.c_str(), "tPostgresConnection::ResetSession"))
        return false;
    m_rowsAsHeld = m_connectRowsAsHeld;
    return true;
}

void tPostgresConnection::NoteClientText(const char *sql) {
    if (!m_rowsAsHeld || sql == nullptr)
        return;
    // Deep enough for a DO block that EXECUTEs a text holding a quoted one.
    if (MaySetClientEncoding(sql, GetSqlReadings(), 3))
        m_rowsAsHeld = false;
}

tStatement *tPostgresConnection::CreateStatement() {
    return NewStmt();
}

tPostgresStmt *tPostgresConnection::NewStmt() {
    return new tPostgresStmt(this);
}

bool tPostgresConnection::CheckName(const char *name, const char *where) {
    if (PgIsIdentifier(name))
        return true;
    tString text;
    text.sprintf(Tr("Invalid object name [%s] refused."), name ? name : "");
    SetError(-19, where, text.c_str(), true);
    return false;
}

bool tPostgresConnection::Exec(const char *sql, const char *where) {
    std::unique_ptr<tPostgresStmt> stmt(NewStmt());
    if (!stmt)
        return false;
    return stmt->ExecDirect(sql, where, true, false);
}

bool tPostgresConnection::QueryText(const char *sql, const char *where, tString &out) {
    out.Clear();
    std::unique_ptr<tPostgresStmt> stmt(NewStmt());
    if (!stmt || !stmt->ExecDirect(sql, where, true, false) || stmt->GetColumnCount() < 1 || !stmt->Fetch())
        return false;
    out = stmt->FieldText(0);
    return true;
}

bool tPostgresConnection::QueryHasRow(const char *sql, const std::vector<std::string> &values,
                                      const char *where) {
    std::unique_ptr<tPostgresStmt> stmt(NewStmt());
    if (!stmt || !stmt->ExecTextParams(sql, values, where))
        return false;
    return stmt->GetColumnCount() > 0 && stmt->Fetch();
}

bool tPostgresConnection::Connect() {
    const char *where = "tPostgresConnection::Connect";
    m_rollbackLevel = -1;
    if (!AllocHandles())
        return false;
    if (!tODBCConnection::Connect())
        return false;
    SetIsolation(GetSettings().IsolationLevel);

    std::unique_ptr<tPostgresStmt> stmt(NewStmt());
    if (!stmt)
        return false;
    tString sql;
    if (GetSettings().LockTimeout > 0) {
        // LockTimeout is in seconds; PostgreSQL reads a bare number as milliseconds.
        sql.sprintf("SELECT set_config('lock_timeout', '%ds', false)", GetSettings().LockTimeout);
        if (!stmt->ExecDirect(sql.c_str(), where, true, false))
            return false;
    }

    m_serverEncoding.Clear();
    {
        std::unique_ptr<tPostgresStmt> second(NewStmt());
        if (second &&
            second->ExecDirect("select cast( current_setting('server_encoding') as varchar(32))",
                               "tPostgresConnection::GetCollation", true, false) &&
            second->GetColumnCount() > 0 && second->Fetch()) {
            m_serverEncoding = second->FieldText(0);
            m_serverEncoding.Trim();
            m_serverEncoding.Upper();
        }
    }

    if (m_codePage.IsEmpty() && !m_serverEncoding.IsEmpty())
        m_codePage = m_serverEncoding;
    m_serverUtf8 = IsUtf8Name(m_serverEncoding);
    m_clientUtf8 = false;
    m_rowsAsHeld = false;
    if (!m_codePage.IsEmpty()) {
        sql = "SELECT set_config('client_encoding', ";
        PgAppendLiteral(sql, m_codePage.c_str());
        sql += ", false)";
        const bool set = stmt->ExecDirect(sql.c_str(), where, true, false);
        m_clientUtf8 = set && IsUtf8Name(m_codePage);
        m_rowsAsHeld = set && (m_codePage == m_serverEncoding || (m_clientUtf8 && m_serverUtf8) ||
                               m_serverEncoding == "SQL_ASCII");
    }
    m_connectRowsAsHeld = m_rowsAsHeld;
    // One reading of '...' for the session's texts, whatever the database or the role default to.
    stmt->ExecDirect("SELECT set_config('bytea_output', 'hex', false), "
                     "set_config('standard_conforming_strings', 'on', false)",
                     where, true, false);

    m_sessionId.Clear();
    if (stmt->ExecDirect("select pg_backend_pid()", where, true, false) && stmt->GetColumnCount() > 0 &&
        stmt->Fetch())
        m_sessionId.sprintf("%.0f", stmt->FieldAsDouble(0));
    // A pooled connection's settings as the connect left them, as (name, value) literals for ResetSession.
    m_connectSettings.Clear();
    m_settingsKept =
        !m_sessionId.IsEmpty() && GetConfigBool(GetDBMSName(), GetAlias(), "UseDBPool", false) &&
        QueryText("select string_agg(format('(%L,%L)', name, setting), ',') from pg_settings where source = "
                  "'session'",
                  where, m_connectSettings);
    stmt->Close();
    if (!m_sessionId.IsEmpty())
        return true;
    tString text;
    text.sprintf(Tr("[ERROR] PostgreSQL - %s - Unable to get pg_backend_pid() value.\n"), GetAlias());
    LogError(text.c_str(), false, 0, 1);
    return false;
}

void tPostgresConnection::GetCharTypeName(tString &out, int32_t) {
    out = "CHAR";
}

void tPostgresConnection::GetVarCharTypeName(tString &out, int32_t) {
    const tConnectionSettings &s = GetSettings();
    out = s.TrimRightSpace ? "VARCHAR" : (s.UnicodeCharFields ? "NCHAR" : "CHAR");
}

void tPostgresConnection::GetConnStrInfo(tString &out) {
    tODBCConnection::GetConnStrInfo(out);
    std::unique_ptr<tPostgresStmt> stmt(NewStmt());
    if (stmt &&
        stmt->ExecDirect("Select inet_server_port() srvport", "tPostgresConnection::GetConnStrInfo", true,
                         false) &&
        stmt->GetColumnCount() > 0 && stmt->Fetch()) {
        tString line;
        line.sprintf("PORT=%.0f\n", stmt->FieldAsDouble(0));
        out += line;
    }
}

void tPostgresConnection::GetDBAddr(tString &out) {
    tString address;
    // A connection over the local socket has no server address; the host name the driver reports stands in.
    if (QueryText("select cast( coalesce( host( inet_server_addr() ), '' ) as varchar(64))",
                  "tPostgresConnection::GetDBAddr", address)) {
        address.Trim();
        if (!address.IsEmpty()) {
            out += address;
            return;
        }
    }
    tODBCConnection::GetDBAddr(out);
}

bool tPostgresConnection::TakesInOneStep(std::string_view text) const {
    switch (PgTextBytes(text)) {
    case tPgTextBytes::kAscii:
        return true;
    case tPgTextBytes::kUtf8:
        return m_clientUtf8 && m_serverUtf8;
    case tPgTextBytes::kOther:
        break;
    }
    return false;
}

bool tPostgresConnection::RefusesText(const char *sql, const char *where) {
    if (!m_clientUtf8 || !IsInTransaction() || !DriverRollsBackStatements() ||
        PgTextBytes(sql) != tPgTextBytes::kOther)
        return false;
    SetError(-19, where, Tr("The statement's text is not valid UTF8, the client encoding: it was not sent."),
             true);
    return true;
}

bool tPostgresConnection::ParsesCondition(const char *from, const char *condition, const char *where) {
    tString sql("SELECT 1 FROM ");
    sql += from;
    sql += " WHERE (";
    sql += condition;
    sql += ") AND 1 = ? LIMIT 0";
    std::unique_ptr<tPostgresStmt> stmt(NewStmt());
    if (!stmt)
        return false;
    // Where the driver sets no savepoints, one of ours keeps a transaction going past a refused condition.
    const bool guarded = SetStatementSavepoint();
    const bool ran = stmt->ExecTextParams(sql.c_str(), {"0"}, where);
    // PostgreSQL parses a text before it takes its locks: one that waited too long for the table (another
    // session holds it) was read, and is a condition, not one refused.
    const bool ok = ran || IsLockConflict(0, stmt->GetSQLState());
    stmt->Close();
    if (guarded)
        EndStatementSavepoint(!ran);
    return ok;
}

void tPostgresConnection::AppendLiteral(tString &sql, const char *value) {
    PgAppendLiteral(sql, value);
}

bool tPostgresConnection::IsDuplicateKey(int32_t nativeCode, const char *sqlState) {
    return nativeCode == -10102 || (sqlState != nullptr && std::strcmp(sqlState, "23505") == 0);
}

bool tPostgresConnection::IsLockConflict(int32_t, const char *sqlState) {
    return sqlState != nullptr &&
           (std::strcmp(sqlState, "40P01") == 0 || std::strcmp(sqlState, "55P03") == 0);
}

tISAMFile *tPostgresConnection::CreateISAMFile(tCommBuffer *request, tTableDefinition *definition,
                                               int32_t mode) {
    if (definition == nullptr)
        return nullptr;
    return new tPostgresISAMFile(this, CopyTableDef(*definition), request, static_cast<uint32_t>(mode));
}

} // namespace vandrel
