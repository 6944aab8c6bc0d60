// The MySQL check-up of the first session of an environment: its report lines (memo type, collation,
// isolation, server variables), the ODBC and generic check-ups, and the grants the gateway needs.

#include <memory>

#include "lib_base/translate.h"
#include "lib_vandrel/drivers/mysql/mysqlconnection.h"
#include "lib_vandrel/drivers/mysql/mysqlsql.h"
#include "lib_vandrel/drivers/mysql/mysqlstatement.h"

namespace vandrel {

namespace {

const char *Tr(const char *text) {
    return Translate("tMySQLConnection", text);
}

const char *const kCheckUp = "tMySQLConnection::InitialCheckUp";

} // namespace

bool tMySQLConnection::InitialCheckUp(tString &report) {
    // The first login after a start, before any session uses a table: a change the server was killed in
    // leaves its table as it was, beside work columns that go now.
    if (!IsReadOnly() && !GetSettings().DataReadOnly)
        DropEveryInterruptedWork();
    report += Tr("--------------- Initial Connection Check-Up ---------------\n");
    report += Tr("Database......: MYSQL\n");
    report += Tr("Environment...: ");
    report += GetAlias();
    report += "\n";
    report += Tr("Memo Type.....: ");
    report += m_memoAsBlob ? "longblob" : "text";
    report += "\n";

    report += Tr("DB Collation..: ");
    m_collation.Clear();
    if (QueryText("select @@collation_database", "tMySQLConnection::GetDBCollation", m_collation)) {
        m_collation.Upper();
        report += m_collation;
    } else {
        report += "UNKNOWN";
    }
    report += "\n";

    report += Tr("Glb Isolation.: ");
    tString isolation;
    report += QueryText("SELECT @@GLOBAL.tx_isolation GLBISOLATION", kCheckUp, isolation) ? isolation.c_str()
                                                                                          : "UNKNOWN";
    report += "\n\n";

    {
        std::unique_ptr<tMySQLStmt> stmt(NewStmt());
        stmt->SetLongAsChar(true);
        if (stmt->ExecDirect("SHOW VARIABLES  WHERE ( Variable_name LIKE 'version%' OR Variable_name IN "
                             "('max_allowed_packet','tx_isolation','max_connections',   "
                             "'innodb_page_size','open_files_limit') )",
                             kCheckUp, true, false) &&
            stmt->GetColumnCount() > 1) {
            while (stmt->Fetch()) {
                tString line = stmt->FieldText(0);
                while (line.Length() < 30)
                    line += '.';
                line += ": ";
                line += stmt->FieldText(1);
                line += "\n";
                report += line;
            }
        }
    }
    report += Tr("Lock timeout..: ");
    report += tString(GetSettings().LockTimeout);
    report += "\n";
    report += "-----------------------------------------------------------\n\n";
    return tODBCConnection::InitialCheckUp(report);
}

bool tMySQLConnection::CheckGrants() {
    // The user's own privileges, globally or on the current database (a database-level grant may name it by
    // a pattern): ordinary users may not read mysql.user and mysql.db.
    const char *grantee = "concat('''', substring_index(current_user(), '@', 1), '''@''', "
                          "substring_index(current_user(), '@', -1), '''')";
    tString sql("select count(distinct PRIVILEGE_TYPE) from ( "
                "select PRIVILEGE_TYPE from information_schema.USER_PRIVILEGES where GRANTEE = ");
    sql += grantee;
    sql += " union all select PRIVILEGE_TYPE from information_schema.SCHEMA_PRIVILEGES where GRANTEE = ";
    sql += grantee;
    sql += " and DATABASE() like TABLE_SCHEMA escape ";
    AppendLiteral(sql, "\\");
    sql +=
        " ) P where PRIVILEGE_TYPE in ('ALTER', 'ALTER ROUTINE', 'CREATE', 'CREATE ROUTINE', 'CREATE VIEW', "
        "'DELETE', 'DROP', 'INDEX', 'INSERT', 'SELECT', 'TRIGGER', 'UPDATE', 'CREATE TEMPORARY TABLES', "
        "'EXECUTE')";
    tString count;
    return QueryText(sql.c_str(), "tMySQLConnection::CheckGrants", count) && count == "14";
}

bool tMySQLConnection::CheckCodePage() {
    return m_collation == "LATIN1_BIN";
}

} // namespace vandrel
