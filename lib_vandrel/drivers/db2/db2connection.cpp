/*
 * Builds a DB2 session on top of the ODBC connection and supplies the small query helpers it
 * needs. The constructor reads the environment's settings and derives the owner prefix; Connect
 * then logs in through the base class, applies isolation and lock timeout, and fetches the
 * application id. That id is the key of the session's QOR_PARAM rows, so they have to be deleted
 * while the connection is still open. The helpers run each call on a statement of their own, which
 * is freed on return.
 */
#include "lib_vandrel/drivers/db2/db2connection.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "lib_base/dates.h"
#include "lib_base/translate.h"
#include "lib_common/errorlog.h"
#include "lib_vandrel/drivers/db2/db2sql.h"
#include "lib_vandrel/drivers/db2/db2statement.h"

namespace vandrel {

namespace {

const char *Tr(const char *text) {
    return Translate("tDB2Connection", text);
}

} // namespace

tDB2Connection::tDB2Connection(const char *dbmsName, const char *alias, const char *user,
                               const char *password, tDBConnection *parent)
    : tODBCConnection(dbmsName, alias, user, password, parent) {
    // A user "joe" gives schema "JOE" and prefix "JOE."; with an empty user both stay empty until
    // Connect asks the server.
    SetOwner(user);
    const char *db = GetDBMSName();
    const char *env = GetAlias();
    m_viewEnabled = GetConfigBool(db, env, "ViewEnabled", false);
    tString stringType;
    GetConfigStr(db, env, "StringType", GetSettings().UnicodeCharFields ? "VARGRAPHIC" : "VARCHAR",
                 stringType);
    tString compression;
    GetConfigStr(db, env, "Compression", "0", compression);
    // Text that does not start with a number becomes 0 through atoi, the same as the default.
    if (!compression.IsEmpty())
        m_compression = static_cast<int16_t>(std::atoi(compression.c_str()));
    SetUnifiedMode(GetConfigBool(db, env, "DBUnified", false) ? 2 : 1);
    stringType.Trim();
    stringType.Upper();
    // The type goes into every CREATE TABLE as it is: a plain word or the default.
    if (!Db2IsIdentifier(stringType.c_str()))
        stringType = GetSettings().UnicodeCharFields ? "VARGRAPHIC" : "VARCHAR";
    SetStringTypeName(stringType.c_str());
}

tDB2Connection::~tDB2Connection() {
    if (!IsConnected())
        return;
    // Has to come before Disconnect, since the delete needs the open connection.
    ClearSessionParams();
    Disconnect();
}

// True also when there is nothing to do. Without an application id no row can be told to be this
// session's, so nothing is sent.
bool tDB2Connection::ClearSessionParams() {
    if (!IsConnected() || !GetSettings().IsamConnection || IsReadOnly() || m_applId.IsEmpty())
        return true;
    std::unique_ptr<tDB2Stmt> stmt(NewStmt());
    return stmt->ExecTextParams("DELETE FROM QOR_PARAM WHERE PARAM_SESSION = ?", {m_applId.c_str()},
                                "tDB2Connection::~tDB2Connection", false);
}

tStatement *tDB2Connection::CreateStatement() {
    return NewStmt();
}

// The caller owns the statement; the methods here put it into a unique_ptr at once.
tDB2Stmt *tDB2Connection::NewStmt() {
    return new tDB2Stmt(this);
}

bool tDB2Connection::Exec(const char *sql, const char *where, bool report) {
    std::unique_ptr<tDB2Stmt> stmt(NewStmt());
    return stmt->ExecDirect(sql, where, report, false);
}

// On false, out keeps what it held, so a caller can preset a fallback. Rows after the first are
// not read.
bool tDB2Connection::QueryText(const char *sql, const std::vector<std::string> &values, const char *where,
                               tString &out) {
    std::unique_ptr<tDB2Stmt> stmt(NewStmt());
    stmt->SetLongAsChar(true);
    const bool ok =
        values.empty() ? stmt->ExecDirect(sql, where, true, false) : stmt->ExecTextParams(sql, values, where);
    if (!ok || stmt->GetColumnCount() < 1 || !stmt->Fetch())
        return false;
    out = stmt->FieldText(0);
    return true;
}

// False means either a failed query or no row; a caller that has to tell them apart needs another
// way.
bool tDB2Connection::QueryHasRow(const char *sql, const std::vector<std::string> &values, const char *where) {
    std::unique_ptr<tDB2Stmt> stmt(NewStmt());
    return stmt->ExecTextParams(sql, values, where) && stmt->GetColumnCount() > 0 && stmt->Fetch();
}

bool tDB2Connection::IsSafeName(const char *name, bool) {
    return Db2IsIdentifier(name);
}

bool tDB2Connection::CheckName(const char *name, const char *where, int room) {
    // The room is taken off the limit up front: 7 for the suffix _BKP_PK leaves 121 of 128
    // characters, so the derived name still fits.
    if (Db2IsIdentifier(name, kDb2MaxNameLength - room))
        return true;
    tString text;
    // The precision caps how much of an overlong name enters the message, and a null name is shown
    // as empty.
    text.sprintf(Tr("Invalid object name [%.*s] refused."), 2 * kDb2MaxNameLength, name ? name : "");
    SetError(-19, where, text.c_str(), true);
    return false;
}

void tDB2Connection::AppendLiteral(tString &sql, const char *value) {
    Db2AppendLiteral(sql, value);
}

void tDB2Connection::SetOwner(const char *owner) {
    m_schema = owner ? owner : "";
    m_schema.Upper();
    m_ownerPrefix = m_schema;
    // Without this test an empty schema would give the prefix "." and names such as ".TABLE".
    if (!m_ownerPrefix.IsEmpty())
        m_ownerPrefix += ".";
}

// The steps build on each other: settings first, then login, then the statements that need a
// session. A failed login, a refused user name or a missing application id gives false; a failed
// lock timeout or schema query does not.
bool tDB2Connection::Connect() {
    const char *where = "tDB2Connection::Connect";
    auto refuse = [&](const char *user) {
        tString text;
        text.sprintf(Tr("User name [%.*s] is no plain name; DB2 connection refused."), 2 * kDb2MaxNameLength,
                     user);
        SetError(-35, where, text.c_str(), true);
        return false;
    };
    // The user name goes unquoted into the owner prefix, the schema and GRANT.
    if (*GetUser() != '\0' && !Db2IsIdentifier(GetUser()))
        return refuse(GetUser());
    // Written back into the settings, so SetIsolation below and later readers see 1 instead of 0.
    if (GetSettings().IsolationLevel == 0)
        Settings().IsolationLevel = 1;
    if (!AllocHandles() || !tODBCConnection::Connect())
        return false;
    // The owner is tested again after the login, because the test above covers only the name given
    // by GetUser and lets an empty one through.
    if (!m_owner.IsEmpty() && !Db2IsIdentifier(m_owner.c_str())) {
        // Copied first, so the message does not depend on what Disconnect leaves in m_owner.
        tString user = m_owner;
        Disconnect();
        return refuse(user.c_str());
    }
    SetIsolation(GetSettings().IsolationLevel);
    // With 0 or less no statement is sent and the session keeps the lock timeout it logged in
    // with.
    if (GetSettings().LockTimeout > 0) {
        tString sql;
        sql.sprintf("SET CURRENT LOCK TIMEOUT %d", GetSettings().LockTimeout);
        Exec(sql.c_str(), where);
    }
    // Reached when no user name was given. If the server's schema is no plain identifier either,
    // the prefix stays empty and names go unqualified.
    if (m_schema.IsEmpty()) {
        tString schema;
        if (QueryText("SELECT CURRENT SCHEMA FROM SYSIBM.SYSDUMMY1", {}, where, schema)) {
            schema.Trim();
            if (Db2IsIdentifier(schema.c_str()))
                SetOwner(schema.c_str());
        }
    }
    // The session id is required, so the login is undone without it.
    if (!GetDb2ApplId()) {
        Disconnect();
        return false;
    }
    return true;
}

bool tDB2Connection::GetDb2ApplId() {
    tString id;
    if (QueryText("select application_id() AS APPLID from sysibm.sysdummy1", {},
                  "tDB2Connection::GetDb2ApplId", id)) {
        // The id is later compared with PARAM_SESSION, so padding must not become part of it.
        id.TrimRight();
        m_applId = id;
        return true;
    }
    tString text;
    text.sprintf("[ERROR] DB2 - %s - Unable to get APPLICATION_ID() value.\n", GetAlias());
    LogError(text.c_str(), false, 0, 1);
    return false;
}

void tDB2Connection::GetCharTypeName(tString &out, int32_t) {
    out = "VARCHAR";
}

void tDB2Connection::GetVarCharTypeName(tString &out, int32_t) {
    out = GetSettings().UnicodeCharFields ? "VARGRAPHIC" : "VARCHAR";
}

namespace {
constexpr const char *kHostQuery =
    "select HOST_NAME from table(SYSPROC.ENV_GET_SYSTEM_RESOURCES()) FOR READ ONLY";
}

void tDB2Connection::GetConnStrInfo(tString &out) {
    tString host;
    if (QueryText(kHostQuery, {}, "tDB2Connection::GetConnStrInfo", host)) {
        host.TrimRight();
        // If the query gives no host, m_server keeps its earlier value.
        m_server = host;
    }
    tODBCConnection::GetConnStrInfo(out);
    out += "PORT=0\n";
}

void tDB2Connection::GetDBAddr(tString &out) {
    tString host;
    if (QueryText(kHostQuery, {}, "tDB2Connection::GetDBAddr", host)) {
        host.TrimRight();
        out = host;
    }
}

// -803 is DB2's code for a duplicate value in a unique index or key; the SQLSTATE is not
// consulted.
bool tDB2Connection::IsDuplicateKey(int32_t nativeCode, const char *) {
    return nativeCode == -803;
}

// Reads the last error text, so it must be asked before another failure replaces it. The quotes
// are part of the search: index id 3 looks for "3" in quotes and does not match "13".
bool tDB2Connection::IsRecnoKeyViolation(const tTableDefinition &definition) {
    tString iid;
    iid.sprintf("\"%i\"", static_cast<int>(definition.GetRecnoIndexId()));
    return std::strstr(GetLastErrorText(), iid.c_str()) != nullptr;
}

bool tDB2Connection::Ping() {
    return Exec("SELECT 1 FROM SYSIBM.SYSDUMMY1", "tDB2Connection::Ping");
}

uint32_t tDB2Connection::Ping(int32_t count) {
    if (count <= 0)
        return 0;
    // One statement serves all the round trips and is made before the clock starts, so its
    // allocation is not measured.
    std::unique_ptr<tDB2Stmt> stmt(NewStmt());
    double start = GetSecondsOfDay();
    for (int32_t i = 0; i < count; ++i)
        stmt->ExecDirect("SELECT 1 FROM SYSIBM.SYSDUMMY1", "tDB2Connection::Ping", true, false);
    double elapsed = GetSecondsOfDay() - start;
    // The clock restarts at midnight: a start of 86399.5 and an end of 0.5 give -86399, corrected
    // to 1 second. For 10 trips that is 100 ms; fractions of a millisecond are cut off.
    if (elapsed < 0)
        elapsed += 86400;
    return static_cast<uint32_t>(elapsed * 1000 / count);
}

} // namespace vandrel
