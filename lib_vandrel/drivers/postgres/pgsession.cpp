// PostgreSQL type mapping, catalogue tests, inserted record numbers, date texts, native temporary names and
// the session services (parameters, published action, ping, kill).

#include <memory>

#include "lib_base/consolelog.h"
#include "lib_base/dates.h"
#include "lib_base/translate.h"
#include "lib_vandrel/drivers/postgres/pgconnection.h"
#include "lib_vandrel/drivers/postgres/pgsql.h"
#include "lib_vandrel/drivers/postgres/pgstatement.h"

namespace vandrel {

namespace {
const char *Tr(const char *text) {
    return Translate("tPostgresConnection", text);
}
} // namespace

// Appends the column type to `out` and leaves the bare type name, without length, in `nativeType`.
// An unknown type is only logged: `out` stays as it was, and `nativeType` keeps the caller's text,
// lower-cased. The returned pointer is into `nativeType`, so it lasts only as long as that string
// is left unchanged.
const char *tPostgresConnection::GetFieldType(tString &out, char type, int32_t length, int32_t,
                                              tString &nativeType, bool largeRecno) {
    tString len;
    len.sprintf("(%d)", length);
    switch (type) {
    case 'A':
    case 'C':
        out += GetStringTypeName();
        out += len;
        nativeType = GetStringTypeName();
        break;
    case 'B':
    case 'F':
    case 'N':
    case 'P':
    case 'Z':
        out += "float8";
        nativeType = "float8";
        break;
    case 'D':
    case 'L': {
        tString charType;
        GetCharTypeName(charType, length);
        out += charType;
        out += len;
        nativeType = charType;
        break;
    }
    case 'J':
        out += "timestamp";
        nativeType = "timestamp";
        break;
    case 'M':
        // With m_memoAsByte set a memo becomes bytea, except at length 11, which stays text.
        nativeType = (m_memoAsByte && length != 11) ? "bytea" : "text";
        out += nativeType;
        break;
    case 'R':
        nativeType = largeRecno ? "bigint" : "int4";
        out += nativeType;
        break;
    default:
        ConsoleLogPrintf(Tr("[tPostgresConnection::GetFieldType] UNKNOWN FIELD TYPE %c\n"), type);
        break;
    }
    nativeType = PgLower(nativeType.c_str());
    return nativeType.c_str();
}

bool tPostgresConnection::isView(const char *name) {
    // The view the search path finds, as the other catalogue tests do.
    tString sql("select relname from pg_class where relname = ");
    sql += GetParamMarker(0);
    sql += " and relkind = 'v' and pg_table_is_visible(oid)";
    return QueryHasRow(sql.c_str(), {PgLower(name).c_str()}, "tPostgresConnection::isView");
}

// The name is bound as given, while the view, trigger and function tests lower-case it first: here
// the spelling has to match relname exactly. A null name is looked up as an empty one.
bool tPostgresConnection::isSequence(const char *name) {
    tString sql("SELECT relname FROM pg_class WHERE ( relname = ");
    sql += GetParamMarker(0);
    sql += " AND relkind = 'S' AND pg_table_is_visible(oid) )";
    return QueryHasRow(sql.c_str(), {name ? name : ""}, "tPostgresConnection::isSequence");
}

bool tPostgresConnection::isTrigger(const char *name) {
    tString sql("SELECT tgname FROM pg_trigger  WHERE tgname = ");
    sql += GetParamMarker(0);
    // A trigger has no schema of its own, so the search path is tested on the table it belongs to.
    sql += " AND pg_table_is_visible(tgrelid)";
    // Lower-casing the whole statement changes no value, since the name travels apart from it as a
    // parameter.
    return QueryHasRow(PgLower(sql.c_str()).c_str(), {PgLower(name).c_str()},
                       "tPostgresConnection::isTrigger");
}

// Only the name is compared, not the argument types, so any overload visible on the search path
// counts.
bool tPostgresConnection::isFunction(const char *name) {
    tString sql("SELECT proname FROM pg_proc  WHERE proname = ");
    sql += GetParamMarker(0);
    sql += " AND pg_function_is_visible(oid)";
    return QueryHasRow(PgLower(sql.c_str()).c_str(), {PgLower(name).c_str()},
                       "tPostgresConnection::isFunction");
}

// currval answers for the current session alone: inserts of other clients do not disturb it, but
// the insert must have run on this same connection, or PostgreSQL raises an error. A missing
// definition or a refused name gives -1 before anything is sent.
int64_t tPostgresConnection::GetInsertedRecno(tStatement *, tTableDefinition *definition) {
    const char *where = "tPostgresConnection::GetInsertedRecno";
    if (definition == nullptr)
        return -1;
    // A view owns no serial column, so the sequence is sought through its master table when it
    // names one.
    const char *name = definition->IsView() && *definition->GetMasterName() ? definition->GetMasterName()
                                                                            : definition->GetName();
    if (!CheckName(name, where))
        return -1;
    tString sql("SELECT currval(pg_get_serial_sequence('");
    sql += name;
    sql += "', 'R_E_C_N_O_'))";
    // pg_get_serial_sequence takes its column argument literally, without case folding.
    // Lower-casing the text turns 'R_E_C_N_O_' into 'r_e_c_n_o_', the name an unquoted column
    // definition gets.
    sql = PgLower(sql.c_str());
    int64_t value = -1;
    {
        std::unique_ptr<tPostgresStmt> stmt(NewStmt());
        if (stmt && stmt->ExecDirect(sql.c_str(), where, true, false) && stmt->GetColumnCount() > 0 &&
            stmt->Fetch())
            DbWholeNumber(stmt->FieldAsDouble(0), -kDbMaxRecno, kDbMaxRecno, value);
    }
    // Zero and below count as failure, including the initial -1 left when a step of the query
    // fails. The error is recorded with the SQL, and the value is still returned as it is.
    if (value <= 0) {
        tString text;
        text.sprintf(Tr("Failed to retrieve last inserted record number -- Unexpected value %lld\n"),
                     static_cast<long long>(value));
        text += sql;
        SetError(-19, where, text.c_str(), true);
    }
    return value;
}

// A null date becomes eight blanks, so the result has eight characters either way: 5 March 2024
// gives '20240305'.
void tPostgresConnection::DateToCharExpr(tString &out, const char *column) {
    out += "cast( coalesce( to_char( ";
    out += column ? column : "";
    out += " , 'YYYYMMDD' ), '        ' ) as char(8) )";
}

// The counterpart of DateToCharExpr: a missing, empty or blank-led text becomes NULL. Only the
// first character is examined, and no quotes are added here.
void tPostgresConnection::CharToDateExpr(tString &out, const char *literal) {
    if (literal != nullptr && *literal != '\0' && *literal != ' ')
        out += literal;
    else
        out += "NULL";
}

bool tPostgresConnection::MakeNativeTempName(tString &name) {
    name.Upper();
    name.Insert(0, "TMP");
    return true;
}

bool tPostgresConnection::ToNativeTempName(tString &name) {
    name.Upper();
    if (IsNativeTempName(name.c_str()))
        name.Delete(0, 1);
    name.Insert(0, "TMP");
    return true;
}

// Looks for the session's row first, then updates it or inserts a new one, so that setting a name
// again replaces its value. A null value is stored as an empty string, as PgAppendLiteral writes
// it.
bool tPostgresConnection::SetParam(const char *name, const char *value) {
    const char *where = "tPostgresConnection::SetParam";
    // The session id is appended without quotes in each statement below, so it has to be a plain
    // number.
    if (!PgIsWholeNumber(m_sessionId.c_str()))
        return false;
    tString sql("select param_value from qor_param where param_name = ");
    PgAppendLiteral(sql, name);
    sql += " and param_session = ";
    sql += m_sessionId;
    bool found = false;
    {
        // The scope destroys the select's statement before the update or insert runs.
        std::unique_ptr<tPostgresStmt> stmt(NewStmt());
        found = stmt && stmt->ExecDirect(sql.c_str(), where, true, false) && stmt->GetColumnCount() > 0 &&
                stmt->Fetch();
    }
    if (found) {
        sql = "update qor_param set param_value = ";
        PgAppendLiteral(sql, value);
        sql += " where param_name = ";
        PgAppendLiteral(sql, name);
        sql += " and param_session = ";
        sql += m_sessionId;
    } else {
        sql = "insert into qor_param (param_name, param_value, param_session) values (";
        PgAppendLiteral(sql, name);
        sql += ", ";
        PgAppendLiteral(sql, value);
        sql += ", ";
        sql += m_sessionId;
        sql += ")";
    }
    return Exec(sql.c_str(), where);
}

// Publishes the text as the session's application_name, which other sessions can see in
// pg_stat_activity. The last argument, false, makes the setting outlive the current transaction;
// PostgreSQL cuts long names to under 64 bytes.
bool tPostgresConnection::LogAction(const char *text) {
    std::unique_ptr<tPostgresStmt> stmt(NewStmt());
    if (!stmt)
        return false;
    stmt->SetRetrieveData(0);
    bool ok = stmt->ExecTextParams("select set_config('application_name',? , false)", {text ? text : ""},
                                   "tPostgresConnection::LogAction");
    stmt->Close();
    return ok;
}

bool tPostgresConnection::LogAction(const char *first, const char *second) {
    tString text(first ? first : "");
    text += " : ";
    text += second ? second : "";
    return LogAction(text.c_str());
}

bool tPostgresConnection::Ping() {
    return Exec("SELECT 1", "tPostgresConnection::Ping");
}

// The average round trip in whole milliseconds, fractions dropped: 4 exchanges in 0.01 s give 2.
// Failed exchanges count like the others.
uint32_t tPostgresConnection::Ping(int32_t count) {
    if (count <= 0)
        return 0;
    double start = GetSecondsOfDay();
    for (int32_t i = 0; i < count; ++i)
        Exec("SELECT 1", "tPostgresConnection::Ping");
    double elapsed = GetSecondsOfDay() - start;
    // The clock restarts at midnight: from 86399.9 to 0.1 the difference is -86399.8, and a day
    // added makes it 0.2 s.
    if (elapsed < 0)
        elapsed += 86400;
    return static_cast<uint32_t>(elapsed * 1000 / count);
}

// Returns 0 only when the server confirms that the backend ended; a refused id, a failed query and
// a backend still running after the wait all give -19.
int32_t tPostgresConnection::KillInDatabase(const char *sessionId) {
    const char *where = "tPostgresConnection::KillInDatabase";
    if (sessionId == nullptr || *sessionId == '\0')
        return -19;
    // The id goes into the SQL unquoted, so anything but a whole number is refused before the
    // statement is built.
    if (!PgIsWholeNumber(sessionId)) {
        SetError(-19, where, Tr("Invalid database session id refused."), true);
        return -19;
    }
    tString line;
    line.sprintf(Tr("[tPostgresConnection::KillInDatabase] Dropping Database Connection %s\n"), sessionId);
    ConsoleLogPrintf("[INFO] %s", line.c_str());
    // The two-argument form waits up to 5 seconds for the backend to end and tells whether it did.
    tString sql("select cast( pg_terminate_backend(");
    sql += sessionId;
    sql += ", 5000) as int);";
    std::unique_ptr<tPostgresStmt> stmt(NewStmt());
    // The cast to int in the query lets the boolean answer be read as a number, 1 for true.
    bool ended = stmt && stmt->ExecDirect(sql.c_str(), where, true, false) && stmt->GetColumnCount() > 0 &&
                 stmt->Fetch() && stmt->FieldAsDouble(0) == 1.0;
    if (stmt)
        stmt->Close();
    return ended ? 0 : -19;
}

} // namespace vandrel
