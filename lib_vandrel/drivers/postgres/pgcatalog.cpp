// PostgreSQL catalogue queries (existence of tables, indexes and functions, object kinds, table list, locks
// held on a table) and the session-parameter table QOR_PARAM.

#include <memory>

#include "lib_vandrel/drivers/postgres/pgconnection.h"
#include "lib_vandrel/drivers/postgres/pgsql.h"
#include "lib_vandrel/drivers/postgres/pgstatement.h"

namespace vandrel {

// Answers whether a table, or one named index of it, is reachable from this session. to_regclass
// gives null for a name it can't resolve, so an unknown table yields no row and false instead of a
// server error. A null or empty index means that only the table is asked for. A failed query also
// has to be read from the false result.
bool tPostgresConnection::CanOpen(const char *table, const char *index) {
    const char *where = "tPostgresConnection::CanOpen";
    // Only what the search path resolves counts: a table of the same name in another schema (another
    // environment sharing the database) is not this session's table.
    if (!PgIsIdentifier(table) || (index != nullptr && *index != '\0' && !PgIsIdentifier(index)))
        return false;
    // Catalogue names of unquoted identifiers are stored in lower case, so "ORDERS" must be looked
    // up as "orders".
    std::string t = PgLower(table).c_str();
    std::string marker = GetParamMarker(0);
    tString sql;
    std::vector<std::string> values;
    if (index != nullptr && *index != '\0') {
        sql = "select c.relname from pg_index i, pg_class c where c.oid = i.indexrelid and i.indrelid = "
              "to_regclass(";
        sql += marker.c_str();
        sql += ") and c.relname = ";
        sql += marker.c_str();
        // The order must follow the markers in the text: the table goes into to_regclass, the
        // index into relname.
        values = {t, PgLower(index).c_str()};
    } else {
        sql = "select relname from pg_class where oid = to_regclass(";
        sql += marker.c_str();
        // 'r' is an ordinary table, 'p' a partitioned one and 'v' a view. A view counts as
        // openable only when views are enabled; other kinds, such as sequences, give false.
        sql += m_viewEnabled ? ") and relkind in ('r', 'p', 'v')" : ") and relkind in ('r', 'p')";
        values = {t};
    }
    return QueryHasRow(PgLower(sql.c_str()).c_str(), values, where);
}

// A function counts only if the current user owns it and it is visible on the search path.
// Argument types are not compared, so one overload with this name is enough.
bool tPostgresConnection::SPExist(const char *procedure) {
    tString sql("SELECT proname FROM pg_proc  WHERE proname = ");
    sql += GetParamMarker(0);
    sql += " AND proowner = (SELECT OID FROM pg_roles WHERE rolname = CURRENT_USER) AND "
           "pg_function_is_visible(oid)";
    return QueryHasRow(PgLower(sql.c_str()).c_str(), {PgLower(procedure).c_str()},
                       "tPostgresConnection::SPExist");
}

// Collects the kinds that one name has in the current schema, as a comma-separated text. Relations
// and functions live in separate catalogues, so a name can be both and give "TABLE,FUNCTION"; the
// query sets no order. Overloaded functions collapse into one entry through the union and the
// distinct. Without a match the result is false and out keeps its old content.
bool tPostgresConnection::GetObject(const char *name, tString &out) {
    tString sql("select distinct(cast(object_type as varchar(50))) from ( "
                "select cls.relname as object_name, "
                "case cls.relkind "
                "when 'r' then 'TABLE' "
                "when 'i' then 'INDEX' "
                "when 'S' then 'SEQUENCE' "
                "when 'v' then 'VIEW' "
                "when 'c' then 'TYPE' "
                "else upper(cls.relkind::text) "
                "end as object_type, "
                "nsp.nspname as object_namespace "
                "from pg_class cls, pg_namespace nsp "
                "where nsp.oid = cls.relnamespace "
                "and nsp.nspname not like 'pg_toast%' "
                "union "
                "select proc.proname as name, "
                "'FUNCTION' as object_type, "
                "nsp.nspname as object_namespace "
                "from pg_proc proc, pg_namespace nsp "
                "where nsp.oid = proc.pronamespace "
                ") O "
                "where "
                "object_namespace = current_schema() and object_name = lower(");
    // The name goes into the text as a literal, because ExecDirect is given no parameter values;
    // the query's lower( is closed right after it.
    PgAppendLiteral(sql, name);
    sql += ")";
    std::unique_ptr<tPostgresStmt> stmt(NewStmt());
    if (!stmt || !stmt->ExecDirect(sql.c_str(), "tPostgresConnection::GetObject", true, false) ||
        stmt->GetColumnCount() < 1)
        return false;
    bool any = false;
    while (stmt->Fetch()) {
        tString kind = stmt->FieldText(0);
        kind.TrimRight();
        // The first row replaces whatever the caller had in out; later rows are appended.
        if (!any) {
            out = kind;
            any = true;
        } else if (out.Find(kind.c_str()) < 0) {
            out += ",";
            out += kind;
        }
    }
    return any;
}

// Both variants name their column FNAMF1 and leave out the qor_ tables listed here, so that
// internal tables do not show up as user tables. A new internal table has to be added to both
// texts. Only the variant with views sorts its rows.
void tPostgresConnection::GetTableListSQL(tString &out) {
    if (m_viewEnabled)
        out = "select TABLENAME FNAMF1 from pg_tables where schemaname = current_schema()            and "
              "TABLENAME <> 'qor_field'             and TABLENAME <> 'qor_param'             and TABLENAME "
              "<> 'qor_idxstats'             and TABLENAME <> 'qor_virtualidx'             and TABLENAME <> "
              "'qor_sp'             and TABLENAME <> 'qor_view'  union select viewname FNAMF1 from pg_views  "
              "             where schemaname = current_schema() order by 1";
    else
        out = " select TABLENAME FNAMF1                 from pg_tables                where schemaname = "
              "current_schema()                  and TABLENAME <> 'qor_field'                  and TABLENAME "
              "<> 'qor_param'                  and TABLENAME <> 'qor_idxstats'                  and "
              "TABLENAME <> 'qor_virtualidx'                  and TABLENAME <> 'qor_sp'                  and "
              "TABLENAME <> 'qor_view' ";
}

// Appends one entry per lock to out, without clearing it first. True with nothing appended means
// that no lock was found; false means a rejected name or a failed query.
bool tPostgresConnection::GetObjectLockInfo(const char *table, tString &out) {
    const char *where = "tPostgresConnection::GetObjectLockInfo";
    // The left join keeps locks that have no row in pg_stat_activity, for example those of a
    // prepared transaction, which have no pid. The column order is tied to the labels and the
    // field numbers below.
    const char *sql =
        "select pl.pid, pl.locktype, pl.mode, pl.granted,  psa.wait_event_type, psa.wait_event, "
        "psa.state, psa.application_name  from pg_locks pl left join pg_stat_activity psa on "
        "pl.pid = psa.pid where pl.relation = to_regclass(?)";
    if (!CheckName(table, where))
        return false;
    std::unique_ptr<tPostgresStmt> stmt(NewStmt());
    if (!stmt || !stmt->ExecTextParams(sql, {PgLower(table).c_str()}, where))
        return false;
    if (stmt->GetColumnCount() < 8)
        return true;
    static const char *const labels[] = {
        "locktype=", "mode=", "granted=", "wait_event_type=", "wait_event=", "state="};
    while (stmt->Fetch()) {
        tString line;
        line.sprintf("pid=%.0f,", stmt->FieldAsDouble(0));
        // Columns 1 to 6 pair with labels[0] to labels[5]. Column 0 is the pid, and column 7 is
        // written separately because it ends the entry with ";" instead of ",".
        for (int16_t c = 1; c <= 6; ++c) {
            line += labels[c - 1];
            line += stmt->FieldText(c);
            line += ",";
        }
        line += "application_name=";
        line += stmt->FieldText(7);
        line += ";";
        out += line;
    }
    return true;
}

// The index is attempted only once the table exists. It leads with PARAM_SESSION, which suits
// reading the parameters of one session.
bool tPostgresConnection::CreateQORParam() {
    const char *where = "tPostgresConnection::CreateQORParam";
    return Exec("create table QOR_PARAM(PARAM_NAME char(50) not null,PARAM_SESSION int not null, PARAM_VALUE "
                "char(50) not null)",
                where) &&
           Exec("create index QOR_PARAM1 on QOR_PARAM( PARAM_SESSION, PARAM_NAME )", where);
}

// Returns the number of rows deleted, or the last error code if the statement fails. With rows for
// sessions 0, 100 and 200 and only backend 200 running, just the row of 100 goes: values of zero
// or below are never touched.
int32_t tPostgresConnection::CleanQorParam() {
    // Every backend that exists counts, idle ones too: only rows of ended sessions go.
    std::unique_ptr<tPostgresStmt> stmt(NewStmt());
    // The "pid is not null" test matters: a single null in the list would make "not in" true for
    // no row, and nothing would be deleted.
    if (!stmt || !stmt->ExecDirect("delete from qor_param where param_session > 0 and param_session not in ( "
                                   "select pid from pg_stat_activity where pid is not null )",
                                   "tPostgresConnection::CleanQorParam", true, false))
        return GetLastErrorCode();
    return stmt->GetRowCount();
}

} // namespace vandrel
