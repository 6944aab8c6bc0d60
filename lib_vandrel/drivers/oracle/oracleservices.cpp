// Session services of the Oracle connection: the implicit transactions the dispatcher opens around requests,
// the record number an insert got, the kill of a session in the database, the session's action text and
// the date expressions of the server's SQL.

#include <cstring>
#include <memory>

#include "lib_base/consolelog.h"
#include "lib_base/translate.h"
#include "lib_vandrel/dbconn/bindparam.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/drivers/oracle/oci8.h"
#include "lib_vandrel/drivers/oracle/oracleconnection.h"
#include "lib_vandrel/drivers/oracle/oraclesql.h"
#include "lib_vandrel/drivers/oracle/oraclestatement.h"

namespace vandrel {

namespace {

// Messages are looked up under the class name tOracleConnection, so a text changed here no longer
// matches its translation entry.
const char *Tr(const char *text) {
    return Translate("tOracleConnection", text);
}

// Tests the half-open range from begin up to, not including, end. An empty range counts as not
// numeric, so a missing part between two commas is refused.
bool AllDigits(const char *begin, const char *end) {
    if (begin == end)
        return false;
    for (const char *p = begin; p < end; ++p)
        if (*p < '0' || *p > '9')
            return false;
    return true;
}

} // namespace

// Without an OCI connection the base class does all the work. With one, a transaction that is
// already open is left as it is: no second one is started, and IsImplicitTranOpen keeps its value
// for the two methods below.
void tOracleConnection::BeginImplicitTran() {
    if (!m_oci) {
        tDBConnection::BeginImplicitTran();
        return;
    }
    if (IsInTransaction())
        return;
    tDBConnection::BeginImplicitTran();
    m_oci->BeginTrans();
}

// Commits the work so far but, unlike EndImplicitTran, does not call EndTrans, so the requests
// that follow go on in the same implicit transaction. Does nothing over OCI when no implicit
// transaction is open, so a transaction the client began itself is not committed here.
void tOracleConnection::ImplicitTranStep() {
    if (!m_oci) {
        tDBConnection::ImplicitTranStep();
        return;
    }
    if (!IsImplicitTranOpen())
        return;
    tDBConnection::ImplicitTranStep();
    m_oci->Commit();
}

void tOracleConnection::EndImplicitTran() {
    // The open state is tested before the base class is told of the end. The base call below runs
    // in either case.
    if (m_oci && IsImplicitTranOpen()) {
        m_oci->Commit();
        m_oci->EndTrans();
    }
    tDBConnection::EndImplicitTran();
}

// Reads CURRVAL of the table's sequence. Oracle keeps that value per session and gives it only
// after the session has drawn a NEXTVAL, so this must run on the connection that did the insert,
// before another insert into the same table. A null definition or a refused name returns -1.
int64_t tOracleConnection::GetInsertedRecno(tStatement * /*statement*/, tTableDefinition *definition) {
    const char *where = "tOracleConnection::GetInsertedRecno";
    if (definition == nullptr)
        return -1;
    // Rows inserted through a view are numbered by the table beneath it: a view whose master is
    // ORDERS reads ORDERS_SEQ. A view without a master name falls back to its own name.
    const char *table = definition->IsView() && *definition->GetMasterName() ? definition->GetMasterName()
                                                                             : definition->GetName();
    // An identifier cannot be bound as a parameter, so the name is checked before it becomes part
    // of the SQL text.
    if (!IsSafeName(table, true)) {
        SetError(-19, where, Tr("Invalid table name.\n"), true);
        return -1;
    }
    tString sql("SELECT ");
    sql += table;
    sql += "_SEQ.CURRVAL\r\nFROM dual";
    // Starts at -1 so that a failed query, a missing row or a row of another shape ends in the
    // error below.
    int64_t recno = -1;
    tOracleStmt stmt(this);
    if (stmt.ExecDirect(sql.c_str(), where, true, false) && stmt.Fetch() && stmt.RowHasShape("N"))
        DbWholeNumber(stmt.FieldAsDouble(0), -kDbMaxRecno, kDbMaxRecno, recno);
    stmt.Close();
    // Record numbers start above zero. Zero or a negative value is reported together with the SQL
    // that was run, and is still returned, so callers must test the sign.
    if (recno <= 0) {
        tString text;
        text.sprintf(Tr("Failed to retrieve last inserted record number -- Unexpected value %lld\n"),
                     static_cast<long long>(recno));
        text += sql;
        SetError(-19, where, text.c_str(), true);
    }
    return recno;
}

// Returns 0 when the database took the command and -19 otherwise. The id "12,345" is used as it
// stands, while "12,345,2" becomes "12,345,@2", which names the session on instance 2.
int32_t tOracleConnection::KillInDatabase(const char *sessionId) {
    const char *where = "tOracleConnection::KillInDatabase";
    if (sessionId == nullptr || *sessionId == '\0')
        return -19;
    // sid,serial#[,inst_id], digits only: the id reaches the command as a literal.
    const char *first = std::strchr(sessionId, ',');
    const char *end = sessionId + std::strlen(sessionId);
    const char *second = first ? std::strchr(first + 1, ',') : nullptr;
    // The missing first comma is tested before the pointer is used. "12" fails for want of a
    // serial number, "12,,2" for an empty one and "12,345," for an empty instance.
    if (first == nullptr || !AllDigits(sessionId, first) || !AllDigits(first + 1, second ? second : end) ||
        (second && !AllDigits(second + 1, end)) || (second && std::strchr(second + 1, ',') != nullptr)) {
        SetError(-19, where, Tr("Invalid database session id.\n"), true);
        return -19;
    }
    // sid,serial# and, on a cluster, the instance the session runs on ('sid,serial#,@inst_id').
    tString id(sessionId, static_cast<int32_t>((second ? second : end) - sessionId));
    if (second != nullptr && second + 1 < end) {
        id += ",@";
        id += second + 1;
    }
    // IMMEDIATE ends the session without waiting for its open transaction to finish; the database
    // rolls that work back.
    tString sql("ALTER SYSTEM DISCONNECT SESSION '");
    sql += id;
    sql += "' IMMEDIATE";
    tString text;
    text.sprintf(Tr("[tOracleConnection::KillInDatabase] Dropping Database Connection %s\n"), id.c_str());
    ConsoleLogPrintf(Tr("[INFO] %s"), text.c_str());
    tOracleStmt stmt(this);
    bool ok = stmt.ExecDirect(sql.c_str(), where, true, false);
    stmt.Close();
    return ok ? 0 : -19;
}

bool tOracleConnection::LogAction(const char *text) {
    return LogAction(GetUser(), text);
}

// Sets the session's ACTION, seen in V$SESSION, to "user : comment". Null arguments count as empty
// texts, and Oracle cuts an action that is too long.
bool tOracleConnection::LogAction(const char *user, const char *comment) {
    // The text is bound, so nothing of the client's comment becomes SQL.
    tString action(user ? user : "");
    action += " : ";
    action += comment ? comment : "";
    tString sql("BEGIN DBMS_APPLICATION_INFO.SET_ACTION(");
    sql += GetParamMarker(0);
    sql += "); END;";
    tBindParamList params;
    // The last argument is false, so the parameter is not asked to copy the text: action has to
    // stay alive and unchanged until the statement has run.
    params.Add(new tBindParam('C', const_cast<char *>(action.c_str()), action.Length(), false));
    tOracleStmt stmt(this);
    bool ok = stmt.ExecuteWithParams(sql.c_str(), &params, "tOracleISAMFile::LogAction", true, false);
    stmt.Close();
    return ok;
}

// Appends the keyword and the configured tablespace and returns true, or leaves out untouched and
// returns false. The keyword must bring its own blanks, as nothing is put between it and the name.
bool tOracleConnection::AppendIndexSpace(tString &out, const char *keyword) {
    const tString &space = GetSettings().IndexSpace;
    if (space.IsEmpty())
        return false;
    // The setting goes into DDL as an identifier. A bad one costs only the clause and a warning,
    // and the index is still made.
    if (!IsSafeName(space.c_str(), false)) {
        ConsoleLogPrintf(
            Tr("[WARN][ORACLE] IndexSpace [%s] is no plain name: indexes are made without it.\n"),
            space.c_str());
        return false;
    }
    out += keyword;
    out += space;
    return true;
}

// The result is ignored because having no clause is a valid outcome: Oracle then picks the default
// tablespace.
void tOracleConnection::GetIndexStorageClause(tString &out) {
    AppendIndexSpace(out, " TABLESPACE ");
}

// A NULL column reads as eight blanks, the width of the cast, so the expression yields no NULL.
void tOracleConnection::DateToCharExpr(tString &out, const char *column) {
    out += " NVL( CAST ( ";
    out += column ? column : "";
    out += " AS CHAR(8) ) , '        ' ) ";
}

// Null, empty, the word NULL and a text beginning with a blank give SQL NULL. Other text is
// appended unchanged, so quoting it is the caller's task.
void tOracleConnection::CharToDateExpr(tString &out, const char *literal) {
    if (literal == nullptr || *literal == '\0' || *literal == ' ' || std::strcmp(literal, "NULL") == 0)
        out += "NULL";
    else
        out += literal;
}

// A refused name returns -19 before any statement is made, and the message shows at most 128
// characters of it. Tibero over OCI takes the block built by TiberoSPExec; the other connections
// use their statement's own SPExec.
int16_t tOracleConnection::SPExec(const char *procedure, tDATAFieldList *input, tDATAFieldList *output) {
    if (!IsSafeOracleName(procedure, 3)) {
        tString text;
        text.sprintf(Tr("Invalid object name [%.*s].\n"), 128, procedure ? procedure : "");
        SetError(-19, "tOracleConnection::SPExec", text.c_str(), false);
        return -19;
    }
    // Over ODBC, Tibero's procedures go the way Oracle's do: the ODBC call with its "?" markers, the
    // arguments' directions from the driver's description, so that OUT values come back (the block of the
    // OCI path is run with input binds only there).
    if (m_tibero && !m_oracleODBC)
        return TiberoSPExec(procedure, input, output);
    std::unique_ptr<tStatement> statement(CreateStatement());
    if (!statement)
        return -1;
    const char *owner = m_oracleODBC ? GetCatalogOwner() : GetOwner();
    return statement->SPExec(procedure, owner, input, output);
}

namespace {

// Character parameters bound in order (an empty text binds NULL); the values are copied.
std::unique_ptr<tBindParamList> TextParams(std::initializer_list<const char *> values) {
    auto params = std::make_unique<tBindParamList>();
    for (const char *v : values)
        params->Add(new tBindParam('C', const_cast<char *>(v ? v : ""),
                                   static_cast<int32_t>(std::strlen(v ? v : "")), true));
    return params;
}

} // namespace

// Updates the parameter's row if this session has one and inserts it otherwise. Rows are keyed by
// name and userenv('SESSIONID'), so sessions do not see each other's values.
bool tOracleConnection::SetParam(const char *name, const char *value) {
    const char *where = "tOracleConnection::SetParam";
    // PARAM_VALUE is NOT NULL and an empty text binds NULL: an empty value is kept as one blank.
    const char *stored = value == nullptr || *value == '\0' ? " " : value;
    tString sql;
    bool found = false;
    {
        tOracleStmt stmt(this);
        sql.sprintf("SELECT PARAM_VALUE FROM QOR_PARAM WHERE PARAM_NAME = %s AND PARAM_SESSION = "
                    "userenv('SESSIONID')",
                    GetParamMarker(0));
        auto params = TextParams({name});
        // A lookup that fails also leaves found false, and the insert is then tried.
        found = stmt.ExecuteWithParams(sql.c_str(), params.get(), where, true, false) && stmt.Fetch();
        stmt.Close();
    }
    tOracleStmt stmt(this);
    std::unique_ptr<tBindParamList> params;
    // Each marker is copied before the next is asked for: they share the connection's buffer.
    if (found) {
        sql = "UPDATE QOR_PARAM SET PARAM_VALUE = ";
        sql += GetParamMarker(0);
        sql += " WHERE PARAM_NAME = ";
        sql += GetParamMarker(1);
        sql += " AND PARAM_SESSION = userenv('SESSIONID')";
        // Values are bound by position, so their order follows the markers: value then name for
        // the UPDATE, name then value for the INSERT.
        params = TextParams({stored, name});
    } else {
        sql = "INSERT INTO QOR_PARAM (PARAM_NAME, PARAM_VALUE, PARAM_SESSION) VALUES (";
        sql += GetParamMarker(0);
        sql += ", ";
        sql += GetParamMarker(1);
        sql += ", userenv('SESSIONID'))";
        params = TextParams({name, stored});
    }
    bool ok = stmt.ExecuteWithParams(sql.c_str(), params.get(), where, true, false);
    stmt.Close();
    return ok;
}

// Appends one "name=value" line per parameter to out without clearing it first. Rows with a blank
// name are skipped.
bool tOracleConnection::GetParamList(tString &out) {
    tOracleStmt stmt(this);
    if (!stmt.ExecDirect(
            "SELECT PARAM_NAME,PARAM_VALUE FROM QOR_PARAM WHERE PARAM_SESSION = userenv('SESSIONID')",
            "tOracleConnection::GetParamList", true, false))
        return false;
    while (stmt.Fetch()) {
        tString line = stmt.FieldAsString(0);
        line.TrimRight();
        if (line.IsEmpty())
            continue;
        line += "=";
        // The blank that stands for an empty value (PARAM_VALUE takes no empty text) reads back empty.
        tString value = stmt.FieldAsString(1);
        // Only a value of exactly one blank is dropped; other values keep their trailing blanks.
        if (value != " ")
            line += value;
        out += line;
        out += "\n";
    }
    stmt.Close();
    return true;
}

// Deletes the parameters of sessions that have ended and returns the number of rows, or the last
// error code on failure. PARAM_SESSION holds the audit session id, and gv$session covers all
// instances of a cluster, so live sessions on other nodes keep their rows.
int32_t tOracleConnection::CleanQorParam() {
    tString sql("delete from ");
    sql += GetOwner();
    sql += "QOR_PARAM where param_session > 0 AND param_session not in ( select audsid from gv$session )";
    // The fixed text has no quoted literal, so raising it to upper case changes no value that is
    // compared.
    sql.Upper();
    tOracleStmt stmt(this);
    if (!stmt.ExecDirect(sql.c_str(), "tOracleConnection::CleanQorParam", true, false))
        return GetLastErrorCode();
    int32_t rows = stmt.GetRowCount();
    stmt.Close();
    return rows;
}

// True means the table must not be cleared. Errors carry ClearTable's name, since that is the call
// the user made.
bool tOracleConnection::ClearRefused(const char *table, bool) {
    const char *where = "tOracleConnection::ClearTable";
    if (!CheckSQLName(table, where))
        return true;
    // TRUNCATE is DDL, and Oracle commits the open transaction when it runs. The test also covers
    // tables that would be emptied by DELETE, as it comes before that choice.
    if (IsInTransaction()) {
        SetError(-19, where, Tr("Unable to TRUNCATE TABLE inside active transaction."), true);
        return true;
    }
    return false;
}

// With owner set, the table is taken under the temporary owner and no log trigger is looked for.
// Otherwise ORDERS is emptied by DELETE when a trigger ORDERS_DLOG exists, and by TRUNCATE when it
// does not.
bool tOracleConnection::ClearTable(const char *table, bool owner) {
    const char *where = "tOracleConnection::ClearTable";
    if (ClearRefused(table, owner))
        return false;
    // While an online restructuring logs the table's changes, its rows go by DELETE, whose triggers log
    // them: a TRUNCATE fires none, and the copy would keep them.
    tString sql(!owner && isTrigger((tString(table) + "_DLOG").c_str()) ? "DELETE FROM " : "TRUNCATE TABLE ");
    if (owner)
        sql += GetTempOwner();
    sql += table;
    tOracleStmt stmt(this);
    bool ok = stmt.ExecDirect(sql.c_str(), where, true, false);
    stmt.Close();
    return ok;
}

bool tOracleConnection::DropTempTable(const char *table, const char *source) {
    if (!CheckSQLName(table, source))
        return false;
    // Oracle refuses to drop a global temporary table while a session still holds rows in it, so
    // they are truncated first. Inside a transaction ClearTable would only refuse and set an
    // error. Its result is ignored, as the drop is tried either way.
    if (!IsInTransaction())
        static_cast<void>(ClearTable(table, true));
    return tODBCConnection::DropTempTable(table, source);
}

// Appends one entry per lock, ended by ";", such as "sid=12,345,1,sowner=...". The sid value holds
// commas itself and has the form KillInDatabase accepts. No locks gives true with nothing
// appended.
bool tOracleConnection::GetObjectLockInfo(const char *table, tString &out) {
    const char *where = "tOracleConnection::GetObjectLockInfo";
    if (!CheckSQLName(table, where))
        return false;
    tString sql;
    sql.sprintf(
        "SELECT s.sid || ',' || s.serial# || ',' || s.inst_id, o.owner, o.object_name, o.object_type, "
        "s.status FROM gv$locked_object l, gv$session s, dba_objects o WHERE s.sid = l.session_id "
        "AND o.object_id = l.object_id AND o.object_name = %s",
        GetParamMarker(0));
    tString name(table);
    // The dictionary stores unquoted names in upper case, so a lower-case name would find no row.
    name.Upper();
    auto params = TextParams({name.c_str()});
    std::unique_ptr<tStatement> stmt(CreateStatement());
    if (!stmt->ExecuteWithParams(sql.c_str(), params.get(), where, true, false))
        return false;
    // The keys stand in the order of the SELECT's five columns; a change to one needs the same
    // change to the other and to the loop's bound.
    static const char *const keys[] = {"sid=", ",sowner=", ",sobjectname=", ",sobjecttype=", ",sstatus="};
    while (stmt->Fetch()) {
        for (int i = 0; i < 5; ++i) {
            out += keys[i];
            tString value = stmt->FieldAsString(i);
            value.TrimRight();
            out += value;
        }
        out += ";";
    }
    stmt->Close();
    return true;
}

// Looks only at tables of the connected schema. An unknown table, a missing column or a failed
// query gives false, the same as a NOT NULL column.
bool tOracleConnection::RecnoAcceptNull(const char *table) {
    const char *where = "tOracleConnection::RecnoAcceptNull";
    tString sql;
    sql.sprintf("SELECT NULLABLE FROM USER_TAB_COLUMNS WHERE COLUMN_NAME = 'R_E_C_N_O_' AND TABLE_NAME = %s",
                GetParamMarker(0));
    tString name(table ? table : "");
    name.Upper();
    auto params = TextParams({name.c_str()});
    tOracleStmt stmt(this);
    bool yes = false;
    if (stmt.ExecuteWithParams(sql.c_str(), params.get(), where, true, false) && stmt.Fetch()) {
        tString value = stmt.FieldAsString(0);
        value.Upper();
        yes = value == "Y";
    }
    stmt.Close();
    return yes;
}

// A negative field means the setting has not been read yet. The first call reads it, with 1 as
// default, and later calls reuse the stored number.
int32_t tOracleConnection::UseHint() {
    if (m_useHint < 0)
        m_useHint = GetConfigInt(GetDBMSName(), GetAlias(), "UseHint", 1);
    return m_useHint;
}

// Read on first use like UseHint, but reduced to on or off: only a setting of 1 turns it on, so 2
// counts as off. On by default.
bool tOracleConnection::IndexHint() {
    if (m_indexHint < 0)
        m_indexHint = GetConfigInt(GetDBMSName(), GetAlias(), "IndexHint", 1) == 1 ? 1 : 0;
    return m_indexHint == 1;
}

// Works as IndexHint does, but is off unless the setting is 1.
bool tOracleConnection::EnforceHint() {
    if (m_enforceHint < 0)
        m_enforceHint = GetConfigInt(GetDBMSName(), GetAlias(), "EnforceHint", 0) == 1 ? 1 : 0;
    return m_enforceHint == 1;
}

} // namespace vandrel
