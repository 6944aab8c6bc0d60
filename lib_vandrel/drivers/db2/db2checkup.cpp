// The DB2 check-up of the first login (settings, database configuration, isolation and lock timeout, then
// the ODBC and generic check-up), the grant check and the code-page check.

#include <memory>

#include "lib_base/translate.h"
#include "lib_vandrel/dbconn/rebuildcolumns.h"
#include "lib_vandrel/drivers/db2/db2connection.h"
#include "lib_vandrel/drivers/db2/db2statement.h"

namespace vandrel {

namespace {

const char *Tr(const char *text) {
    return Translate("tDB2Connection", text);
}

} // namespace

// Adds to whatever text the report already holds. A query that fails here costs only its own
// lines; the result is that of the ODBC check-up called at the end.
bool tDB2Connection::InitialCheckUp(tString &report) {
    // The first login after a start, before any session uses a table: what a rebuild cut short by an earlier
    // run of the server left is settled.
    SettleLeftBackupsAtStart(
        *this, "tDB2Connection::InitialCheckUp",
        [this](const char *table, const char *where) { return SettleLeftovers(table, where); });
    report += Tr("--------------- Initial Connection Check-Up ---------------\n");
    report += Tr("Database......: DB2\n");
    report += Tr("Environment...: ");
    report += GetAlias();
    report += Tr("\nTableSpace....: ");
    report += GetSettings().TableSpace;
    report += Tr("\nIndexSpace....: ");
    report += GetSettings().IndexSpace;
    report += "\n";
    report += Tr("Compression ..: ");
    // Any compression value other than 0 or 1 leaves the text after the label blank.
    if (m_compression == 0)
        report += "NONE";
    else if (m_compression == 1)
        report += "ROW";
    report += "\n";
    {
        // The block ends the life of this statement, so it is gone before the isolation query gets
        // one of its own.
        std::unique_ptr<tDB2Stmt> stmt(NewStmt());
        stmt->SetLongAsChar(true);
        // The cast to char(10) fixes the width of the name: "codeset" comes padded with three
        // blanks, and "collate_info" is cut to "collate_in" in the report.
        if (stmt->ExecDirect(
                "SELECT cast (name as char(10)), cast (value as varchar(48)) FROM SYSIBMADM.DBCFG "
                "WHERE name IN ( 'codepage','codeset','collate_info','logfilsiz','logprimary',"
                "'logsecond') FOR READ ONLY",
                "tDB2Connection::InitialCheckUp", true, false) &&
            stmt->GetColumnCount() >= 2) {
            while (stmt->Fetch()) {
                tString name = stmt->FieldText(0);
                tString value = stmt->FieldText(1);
                report += name;
                report += " ...: ";
                report += value;
                report += "\n";
                // Trimmed only after the report took the padded text. Without this, "codeset" with
                // its three trailing blanks would not equal the word compared below.
                name.Trim();
                value.Trim();
                if (name == "codeset") {
                    // Upper case lets CheckCodePage compare exactly: "ibm-1252" is kept as
                    // "IBM-1252". Without a codeset row m_codeSet keeps its earlier value, which
                    // is empty at first.
                    value.Upper();
                    m_codeSet = value;
                }
            }
        }
    }
    {
        std::unique_ptr<tDB2Stmt> stmt(NewStmt());
        stmt->SetLongAsChar(true);
        // A failed query and an empty result both end in the notice below, and the check-up goes
        // on.
        if (stmt->ExecDirect("SELECT CURRENT ISOLATION FROM sysibm.sysdummy1",
                             "tODBCConnection::InitialCheckUp", true, false) &&
            stmt->GetColumnCount() > 0 && stmt->Fetch()) {
            report += Tr("DBMS Isolation ...: ");
            report += stmt->FieldText(0);
            report += "\n";
        } else {
            report += Tr("*** CURRENT ISOLATION NOT AVAILABLE ***\n");
        }
    }
    report += Tr("Lock timeout..: ");
    report += tString(static_cast<int>(GetSettings().LockTimeout));
    report += "\n";
    report += "-----------------------------------------------------------\n\n";
    return tODBCConnection::InitialCheckUp(report);
}

// One row with GRANTABLE "N" is enough for false, and so is a failed query. A user without any
// schema row of its own passes, because the loop then has nothing to refuse.
bool tDB2Connection::CheckGrants() {
    std::unique_ptr<tDB2Stmt> stmt(NewStmt());
    stmt->SetLongAsChar(true);
    if (!stmt->ExecDirect(
            "SELECT PRIVILEGE, GRANTABLE FROM SYSIBMADM.PRIVILEGES WHERE AUTHID = SESSION_USER AND "
            "AUTHIDTYPE = 'U' AND OBJECTTYPE = 'SCHEMA'",
            "tDB2Connection::CheckGrants", true, false))
        return false;
    if (stmt->GetColumnCount() < 2)
        return true;
    while (stmt->Fetch()) {
        tString grantable = stmt->FieldText(1);
        // Trailing blanks would make the comparison with the single letter fail.
        grantable.TrimRight();
        if (grantable == "N")
            return false;
    }
    return true;
}

// Relies on the code set InitialCheckUp stored; before that has run the text is empty and the
// answer is false.
bool tDB2Connection::CheckCodePage() {
    return m_codeSet == "IBM-1252" || m_codeSet == "1252";
}

} // namespace vandrel
