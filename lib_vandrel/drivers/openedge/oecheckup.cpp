// The OpenEdge block of the first-login check-up (database, environment, owner, storage areas, character set
// and collation) and the grants question, answered with the user's DBA right.

#include <memory>

#include "lib_base/translate.h"
#include "lib_vandrel/dbconn/rebuildcolumns.h"
#include "lib_vandrel/drivers/openedge/oeconnection.h"
#include "lib_vandrel/drivers/openedge/oestatement.h"

namespace vandrel {

namespace {

const char *Tr(const char *text) {
    return Translate("tOpenEdgeConnection", text);
}

} // namespace

bool tOpenEdgeConnection::InitialCheckUp(tString &report) {
    // The first login after a start, before any session uses a table: what a rebuild cut short by an earlier
    // run of the server left is settled.
    SettleLeftBackupsAtStart(
        *this, "tOpenEdgeConnection::InitialCheckUp",
        [this](const char *table, const char *where) { return SettleLeftovers(table, where); });
    report += Tr("--------------- Initial Connection Check-Up ---------------\n");
    report += Tr("Database......: OPENEDGE\n");
    report += Tr("Environment...: ");
    report += GetAlias();
    report += Tr("\nIsolation.....: SINGLECONN");
    report += Tr("\nOwner.........: ");
    report += GetOwner();
    report += Tr("\nTableSpace....: ");
    report += GetSettings().TableSpace;
    report += Tr("\nIndexSpace....: ");
    report += GetSettings().IndexSpace;
    report += "\n";
    {
        std::unique_ptr<tOpenEdgeStmt> stmt(NewStmt());
        stmt->SetLongAsChar(true);
        if (stmt->ExecDirect(
                "select \"_Db-xl-name\"   as \"character set\", \"_Db-coll-name\" as \"collation "
                "name\" from pub.\"_db\"",
                "tOpenEdgeConnection::InitialCheckUp", true, false) &&
            stmt->GetColumnCount() > 1 && stmt->Fetch()) {
            tString charset = stmt->FieldText(0), collation = stmt->FieldText(1);
            charset.TrimRight();
            collation.TrimRight();
            report += Tr("CharacterSet..: ");
            report += charset;
            report += "\n";
            report += Tr("Collation.....: ");
            report += collation;
            report += "\n";
        }
    }
    report += "-----------------------------------------------------------\n\n";
    return tODBCConnection::InitialCheckUp(report);
}

bool tOpenEdgeConnection::CheckGrants() {
    tString sql("SELECT GRANTEE FROM sysprogress.sysdbauth WHERE GRANTEE = ");
    AppendLiteral(sql, GetUser());
    sql += " AND DBA_ACC = 'y'";
    return QueryRow(sql.c_str(), "tOpenEdgeConnection::CheckGrants");
}

} // namespace vandrel
