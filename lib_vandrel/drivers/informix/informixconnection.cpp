/*
 * Opens, serves and closes one Informix session over ODBC. The constructor takes the settings and
 * owner prefixes without touching the database; Connect then checks the user name, logs in, sets
 * isolation and reads the session id, without which the login is undone. Small helpers run each
 * statement on a fresh statement object, and the catalogue, check-up and file code build on them.
 * The driver's own session and transaction statements go out under a flag that IsQueryStatement
 * reads. On destruction the session's parameter rows are removed while the connection still
 * stands.
 */
#include "lib_vandrel/drivers/informix/informixconnection.h"

#include <strings.h>

#include <cstring>
#include <memory>

#include "lib_base/dates.h"
#include "lib_base/translate.h"
#include "lib_common/errorlog.h"
#include "lib_vandrel/dbconn/sqlident.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/drivers/informix/informixisamfile.h"
#include "lib_vandrel/drivers/informix/informixstatement.h"
#include "lib_vandrel/isam/queryfile.h"
#include "lib_vandrel/odbc/catalogrows.h"

namespace vandrel {

namespace {

const char *Tr(const char *text) {
    return Translate("tInformixConnection", text);
}

// The session id goes into statements and native temporary names as digits: a whole number above 0 that
// "%.0f" writes exactly (not NULL's 0, a negative, a fraction, NaN or a number of 300 digits).
bool IsSessionNumber(double id) {
    // The range tests must come first: NaN fails the first one, and the cast is defined only for a
    // value that fits int64_t. 42 passes; 42.5 becomes 42 in the cast and so differs from itself.
    return id >= 1 && id < 9007199254740992.0 && id == static_cast<double>(static_cast<int64_t>(id));
}

} // namespace

tInformixConnection::tInformixConnection(const char *dbmsName, const char *alias, const char *user,
                                         const char *password, tDBConnection *parent)
    : tODBCConnection(dbmsName, alias, user, password, parent) {
    tString stringType;
    ConfigStr("StringType", "VARCHAR", stringType);
    // User stock gives the prefixes "stock." and "STOCK."; without a user both stay empty. The
    // name is not checked until Connect calls CheckUserName, ahead of any statement.
    if (user != nullptr && *user != '\0') {
        m_ownerPrefix = user;
        m_ownerPrefix += ".";
        m_catalogOwnerPrefix = m_ownerPrefix;
        m_catalogOwnerPrefix.Upper();
    }
    SetUnifiedMode(ConfigBool("DBUnified", false) ? 2 : 1);
    stringType.Trim();
    stringType.Upper();
    // The name goes into every CREATE TABLE: a plain type name or the default.
    if (stringType.IsEmpty() || !IsSafeSQLName(stringType.c_str(), false))
        stringType = "VARCHAR";
    SetStringTypeName(stringType.c_str());
    m_memoAsByte = ConfigBool("MemoAsByte", true);
}

tInformixConnection::~tInformixConnection() {
    if (!IsConnected())
        return;
    // The delete needs a live session, so it has to precede Disconnect.
    ClearSessionParams();
    Disconnect();
}

bool tInformixConnection::ConfigBool(const char *key, bool def) const {
    return GetConfigBool(GetDBMSName(), GetAlias(), key, def);
}

void tInformixConnection::ConfigStr(const char *key, const char *def, tString &out) const {
    GetConfigStr(GetDBMSName(), GetAlias(), key, def, out);
}

bool tInformixConnection::ClearSessionParams() {
    // Having nothing to remove counts as success; false means that the delete itself failed.
    if (!IsConnected() || !GetSettings().IsamConnection || IsReadOnly() || m_sessionId.IsEmpty())
        return true;
    tString sql("DELETE FROM QOR_PARAM WHERE PARAM_SESSION = ");
    // The id can stand unquoted because Connect stores it only after IsSessionNumber has accepted
    // it, as plain digits.
    sql += m_sessionId;
    return Exec(sql.c_str(), "tInformixConnection::~tInformixConnection", false);
}

tStatement *tInformixConnection::CreateStatement() {
    return NewStmt();
}

// The caller owns the new statement and must release it before the connection is closed.
tInformixStmt *tInformixConnection::NewStmt() {
    return new tInformixStmt(this);
}

bool tInformixConnection::Exec(const char *sql, const char *where, bool report) {
    std::unique_ptr<tInformixStmt> stmt(NewStmt());
    return stmt->ExecDirect(sql, where, report, false);
}

bool tInformixConnection::CatalogueRows(const tString &sql, int16_t columns, const char *where,
                                        const char *table,
                                        const std::function<bool(tInformixStmt &row)> &row) {
    std::unique_ptr<tInformixStmt> stmt(NewStmt());
    // The callback gets the statement itself, standing on the current row, so it must take the
    // values it needs before it returns.
    return stmt->ExecDirect(sql.c_str(), where, true, false) &&
           EachCatalogueRow(*stmt, columns, where, table, [&] { return row(*stmt); });
}

bool tInformixConnection::QueryText(const char *sql, const std::vector<std::string> &values,
                                    const char *where, tString &out, bool report) {
    // Cleared first, so that a failure or an empty result never leaves an earlier value with the
    // caller.
    out.Clear();
    std::unique_ptr<tInformixStmt> stmt(NewStmt());
    // Must be set before the statement runs, since it governs how that run's long columns are
    // read.
    stmt->SetLongAsChar(true);
    const bool ok = values.empty() ? stmt->ExecDirect(sql, where, report, false)
                                   : stmt->ExecTextParams(sql, values, where, report);
    if (!ok || stmt->GetColumnCount() < 1 || !stmt->Fetch())
        return false;
    out = stmt->FieldText(0);
    return true;
}

// False covers both a query that failed and one that found nothing; a caller that must tell them
// apart needs another way.
bool tInformixConnection::QueryHasRow(const char *sql, const std::vector<std::string> &values,
                                      const char *where, bool report) {
    tString ignored;
    return QueryText(sql, values, where, ignored, report);
}

bool tInformixConnection::IsSafeName(const char *name, bool allowOwner) {
    return IsSafeSQLName(name, allowOwner);
}

// The name stays upper-cased even when it is refused. For a derived <T>_BKP name the suffix takes
// 4 characters, so with room 4 the longest name accepted is kMaxSQLNameLength - 4.
bool tInformixConnection::CheckName(tString &name, const char *where, int room) {
    name.Upper();
    if (IsSafeSQLName(name.c_str(), false) && name.Length() + room <= kMaxSQLNameLength)
        return true;
    tString text;
    // The precision limits how much of an overlong name reaches the error text.
    text.sprintf(Tr("Invalid object name [%.*s] refused."), 2 * kMaxSQLNameLength, name.c_str());
    SetError(-19, where, text.c_str(), true);
    return false;
}

// Quotes doubled; a line feed, which an Informix quoted string cannot hold, joined in as CHR(10).
void tInformixConnection::AppendLiteral(tString &sql, const char *value) {
    // A null pointer is treated as an empty text, not as SQL NULL.
    const char *text = value ? value : "";
    AppendCharConcatenation(sql, text, std::strlen(text), 0, [](unsigned char c) { return c == '\n'; });
}

bool tInformixConnection::CheckUserName() {
    const char *user = GetUser();
    // A missing name passes because the constructor then leaves the owner prefixes empty.
    if (user == nullptr || *user == '\0' || IsSafeSQLName(user, false))
        return true;
    SetError(-35, "tInformixConnection::Connect", Tr("Invalid user name refused."), true);
    return false;
}

bool tInformixConnection::Connect() {
    const char *where = "tInformixConnection::Connect";
    if (!CheckUserName())
        return false;
    // Level 0 is raised to 1 before the base class connects, and so takes the dirty-read branch
    // below.
    if (GetSettings().IsolationLevel == 0)
        Settings().IsolationLevel = 1;
    if (!AllocHandles() || !tODBCConnection::Connect())
        return false;

    bool ok = true;
    {
        std::unique_ptr<tInformixStmt> stmt(NewStmt());
        // LOCK MODE TO WAIT makes a statement that meets a lock wait for it instead of failing at
        // once. Other levels go through the ODBC isolation setting.
        if (GetSettings().IsolationLevel == 1) {
            ExecSessionStatement(*stmt, "SET ISOLATION TO DIRTY READ", where);
            ExecSessionStatement(*stmt, "SET LOCK MODE TO WAIT", where);
        } else {
            SetIsolation(GetSettings().IsolationLevel);
        }
        m_sessionId.Clear();
        // The condition on tabid limits the answer to one row, since dbinfo would otherwise be
        // returned for every row of systables.
        if (stmt->ExecDirect("select dbinfo('sessionid') as param_session from systables where tabid = 1",
                             where, true, false) &&
            stmt->GetColumnCount() > 0 && stmt->Fetch() && IsSessionNumber(stmt->FieldAsDouble(0))) {
            m_sessionId.sprintf("%.0f", stmt->FieldAsDouble(0));
        } else {
            tString text;
            text.sprintf("[ERROR] INFORMIX - %s - Unable to get SESSIONID value.\n", GetAlias());
            LogError(text.c_str(), false, 0, 1);
            // The statement belongs to this connection, so it is released before Disconnect rather
            // than at the end of the block.
            stmt.reset();
            Disconnect();
            ok = false;
        }
    }
    if (!ok)
        return false;
    // Read once here, while the session is open, and kept for GetConnStrInfo.
    m_serverName = GetServerName();
    GetDBAddr(m_hostName);
    return true;
}

// Fixed-length text is also declared VARCHAR; neither the length nor the StringType setting
// changes this answer.
void tInformixConnection::GetCharTypeName(tString &out, int32_t) {
    out = "VARCHAR";
}

void tInformixConnection::GetVarCharTypeName(tString &out, int32_t) {
    out = "VARCHAR";
}

bool tInformixConnection::ExecSessionStatement(tInformixStmt &stmt, const char *sql, const char *where) {
    // While the flag is up, IsQueryStatement accepts whatever text it is given. It must come down
    // right after the run, or client statements would pass the same way.
    m_ownSessionStatement = true;
    const bool ok = stmt.ExecDirect(sql, where, true, false);
    m_ownSessionStatement = false;
    return ok;
}

bool tInformixConnection::Commit() {
    // Outside a transaction there is nothing to end, so the call succeeds without sending
    // anything; Rollback keeps the same rule.
    if (!IsInTransaction())
        return true;
    std::unique_ptr<tInformixStmt> stmt(NewStmt());
    return ExecSessionStatement(*stmt, "COMMIT WORK", "tInformixConnection::Commit");
}

bool tInformixConnection::Rollback() {
    if (!IsInTransaction())
        return true;
    std::unique_ptr<tInformixStmt> stmt(NewStmt());
    return ExecSessionStatement(*stmt, "ROLLBACK WORK", "tInformixConnection::Rollback");
}

void tInformixConnection::GetConnStrInfo(tString &out) {
    // Set before the base class writes its part, so that the base works with the host name read at
    // login.
    m_server = m_hostName;
    tODBCConnection::GetConnStrInfo(out);
    out += "SERVERNAME=";
    out += m_serverName;
    out += "\nPORT=0\n";
}

void tInformixConnection::GetDBAddr(tString &out) {
    std::unique_ptr<tInformixStmt> stmt(NewStmt());
    // When the query fails or gives no row, out keeps its former content.
    if (stmt->ExecDirect("SELECT FIRST 1 DBINFO('dbhostname') FROM systables",
                         "tInformixConnection::GetDBAddr", true, false) &&
        stmt->GetColumnCount() > 0 && stmt->Fetch()) {
        out = stmt->FieldText(0);
        out.TrimRight();
    }
}

bool tInformixConnection::IsDuplicateKey(int32_t nativeCode, const char *) {
    // The native code alone decides; the SQLSTATE is not looked at.
    return nativeCode == -239 || nativeCode == -268;
}

bool tInformixConnection::IsRecnoKeyViolation(const tTableDefinition &definition) {
    // "Unique constraint (informix.t_pk) violated."
    tString key(definition.GetName());
    key += "_PK";
    key.Upper();
    // Works on the connection's last error, so it must be asked before another statement can
    // replace that text.
    tString error(GetLastErrorText());
    error.Upper();
    const int at = error.Find(key.c_str());
    if (at < 0)
        return false;
    const char before = at > 0 ? error[at - 1] : ' ';
    const char after = error.c_str()[at + key.Length()];
    auto nameChar = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; };
    // The key must stand as a whole name. For table ORDERS, ORDERS_PK inside
    // INFORMIX.BACKORDERS_PK is preceded by K and is refused, while (INFORMIX.ORDERS_PK) has a
    // point before it and a bracket after it and is accepted. At the end of the text the
    // terminating zero counts as a boundary.
    return !nameChar(before) && !nameChar(after);
}

tISAMFile *tInformixConnection::CreateISAMFile(tCommBuffer *request, tTableDefinition *definition,
                                               int32_t mode) {
    if (definition == nullptr)
        return nullptr;
    return new tInformixISAMFile(this, CopyTableDef(*definition), request, static_cast<uint32_t>(mode));
}

bool tInformixConnection::Ping() {
    return Exec("SELECT CURRENT FROM SYSTABLES WHERE TABID=1", "tInformixConnection::Ping");
}

uint32_t tInformixConnection::Ping(int32_t count) {
    if (count <= 0)
        return 0;
    std::unique_ptr<tInformixStmt> stmt(NewStmt());
    double start = GetSecondsOfDay();
    for (int32_t i = 0; i < count; ++i)
        stmt->ExecDirect("SELECT CURRENT FROM SYSTABLES WHERE TABID=1", "tInformixConnection::Ping", true,
                         false);
    double elapsed = GetSecondsOfDay() - start;
    // The clock restarts at midnight. A start at 86399.5 and an end at 0.5 give -86399, corrected
    // to 1 second; over 4 round trips that is 250 ms.
    if (elapsed < 0)
        elapsed += 86400;
    return static_cast<uint32_t>(elapsed * 1000 / count);
}

bool tInformixConnection::IsQueryStatement(const char *sql) {
    if (sql == nullptr)
        return false;
    if (m_ownSessionStatement)
        return true;
    const char *p = sql;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
        ++p;
    // Reading p[7] is within the text because the seven letters before it have matched; at worst
    // it is the terminating zero, which ends the test.
    if (strncasecmp(p, "EXECUTE", 7) == 0 && (p[7] == ' ' || p[7] == '\t' || p[7] == '\r' || p[7] == '\n')) {
        const char *q = p + 8;
        while (*q == ' ' || *q == '\t' || *q == '\r' || *q == '\n')
            ++q;
        // A blank must follow the word as well, so EXECUTE PROCEDURES falls through to the base
        // rule, while EXECUTE PROCEDURE p() is judged by IsOneQuery on the full text.
        if (strncasecmp(q, "PROCEDURE", 9) == 0 &&
            (q[9] == ' ' || q[9] == '\t' || q[9] == '\n' || q[9] == '\r'))
            return IsOneQuery(sql);
    }
    return tODBCConnection::IsQueryStatement(sql);
}

tQueryFile *tInformixConnection::GetQueryFile(tCommBuffer *request, int32_t mode, const char *sql,
                                              tBindParamList *params) {
    // Ownership of the parameters is taken before the first check, so they are freed on the early
    // return too.
    std::unique_ptr<tBindParamList> ownedParams(params);
    if (!IsConnected() || sql == nullptr)
        return nullptr;
    return RunQueryFile(*this, std::unique_ptr<tStatement>(CreateStatement()), request, mode, sql,
                        std::move(ownedParams), "tInformixConnection::GetQueryFile", "tInformixConnection");
}

tQueryFile *tInformixConnection::PrepareStmt(tCommBuffer *request, int32_t mode, const char *sql) {
    if (!IsConnected() || sql == nullptr)
        return nullptr;
    // The statement is prepared but not run here. If preparing fails it is freed on return;
    // otherwise it passes to the query file, whose table definition starts without a name.
    std::unique_ptr<tStatement> statement(CreateStatement());
    if (!statement->Prepare(sql, "tInformixConnection::PrepareStmt"))
        return nullptr;
    auto definition = std::make_unique<tTableDefinition>("", GetAlias());
    return new tQueryFile(this, std::move(definition), request, static_cast<uint32_t>(mode),
                          std::move(statement), sql, nullptr);
}

} // namespace vandrel
