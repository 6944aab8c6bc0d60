// The MSSQL part of the first-login check-up, the grants and collation answers, and two probes.

#include <cstdlib>
#include <cstring>
#include <memory>

#include "lib_base/translate.h"
#include "lib_common/errorlog.h"
#include "lib_vandrel/drivers/mssql/mssqlconnection.h"

namespace vandrel {

namespace {

constexpr const char *kOrigin = "tMSSQLConnection::InitialCheckUp";
constexpr const char *kNotAvailable = "*** NOT AVAILABLE ***";

const char *Tr(const char *text) {
    return Translate("tMSSQLConnection", text);
}

} // namespace

// Appends to what the caller's report already holds. A failed query only puts its NOT AVAILABLE or
// UNDETERMINED text there; of the checks made here, just missing MARS makes the result false. It
// belongs after Connect, which settles m_mars and the blob and clob types printed below.
bool tMSSQLConnection::InitialCheckUp(tString &report) {
    const char *db = GetDBMSName();
    const char *env = GetAlias();
    report += Tr("--------------- Initial Connection Check-Up ---------------\n");
    report += Tr("Database......: MSSQL\n");
    report += Tr("Environment...: ");
    report += env;
    report += Tr("\nTableSpace....: ");
    report += GetSettings().TableSpace;
    report += Tr("\nIndexSpace....: ");
    report += GetSettings().IndexSpace;
    report += Tr("\nMemo Type.....: ");
    report += m_blobType;
    report += Tr("\nClob Type.....: ");
    report += m_clobType;
    report += Tr("\nPrimary Key ..: ");
    report += Tr(GetConfigBool(db, env, "NonClusteredPK", false) ? "NONCLUSTERED" : "CLUSTERED");
    report += "\n";
    report += Tr("Compression ..: ");
    // The same codes choose the clause in GetIndexStorageClause; a code outside 0 to 2 leaves the
    // value on this line blank.
    if (m_compression == 0)
        report += Tr("NONE");
    else if (m_compression == 1)
        report += Tr("ROW");
    else if (m_compression == 2)
        report += Tr("PAGE");
    report += "\n";

    // QueryText clears its output before it runs, so text can serve one query after another
    // without showing an earlier answer.
    auto value = [this](const char *sql, const char *origin, tString &out) {
        return QueryText(sql, {}, origin, out);
    };
    tString text;
    if (m_dbmsVersion > 7) {
        report += Tr("DB Collation..: ");
        // Cleared first so that a failed query leaves it empty and CheckCodePage answers false
        // instead of judging an older collation.
        m_codePage.Clear();
        if (value("select CONVERT(varchar(128),DATABASEPROPERTYEX(DB_NAME(),'Collation')) as DB_INFO",
                  "tMSSQLConnection::GetCollation", text)) {
            m_codePage = text;
            // CheckCodePage compares with upper-case names: Latin1_General_BIN must become
            // LATIN1_GENERAL_BIN to match.
            m_codePage.Upper();
            report += m_codePage;
        } else {
            report += Tr(kNotAvailable);
        }
        report += "\n";
    }
    if (value("SELECT @@version as DB_INFO", kOrigin, text)) {
        report += Tr("DB Version....: \n\t");
        report += text;
    } else {
        report += Tr("DB Version....: *** NOT AVAILABLE ***\n");
    }
    if (value("SELECT @@SERVERNAME as DB_INFO", kOrigin, text)) {
        report += Tr("SQL ServerName: ");
        report += text;
        report += "\n";
    } else {
        report += Tr("SQL ServerName: *** NOT AVAILABLE ***\n");
    }
    // Each row holds the SERVERPROPERTY name, the label for a found value and the whole line for a
    // failed query. The name is pasted between quotes into the SQL, so it must not contain a quote
    // itself.
    static const char *const kProperties[][3] = {
        {"Collation", "SQL Collation.: ", "SQL Collation.: *** NOT AVAILABLE ***\n"},
        {"Edition", "SQL Edition...: ", "SQL Edition...: *** NOT AVAILABLE ***\n"},
        {"ProductVersion", "SQL Version...: ", "SQL Version...: *** NOT AVAILABLE ***\n"},
        {"ProductLevel", "SQL P.Level...: ", "SQL P.Level...: *** NOT AVAILABLE ***\n"},
    };
    for (const auto &property : kProperties) {
        tString sql("select CONVERT(varchar(128),SERVERPROPERTY('");
        sql += property[0];
        sql += "')) as DB_INFO";
        if (value(sql.c_str(), kOrigin, text)) {
            report += Tr(property[1]);
            report += text;
            report += "\n";
        } else {
            report += Tr(property[2]);
        }
    }
    // Without MARS the report ends here: the error goes into the report and to the log, and the
    // base class's check-up is not run.
    if (!m_mars) {
        const char *error = Tr("[ERROR][tMSSQLConnection.InitialCheckUp] - MARS IS REQUIRED. Please, check "
                               "ODBC Driver Version.\n");
        report += Tr("MARS .........: DISABLED\n");
        report += "\n";
        report += error;
        LogError(error, false, 0, 1);
        return false;
    }
    report += Tr("MARS .........: ENABLED\n");
    report += Tr("DBMS Isolation: ");
    double level = 0;
    if (QueryNumber("SELECT transaction_isolation_level FROM sys.dm_exec_sessions where session_id = @@SPID",
                    {}, kOrigin, level)) {
        static const char *const kLevels[] = {"Unspecified\n",    "Read Uncommitted\n",
                                              "Read Committed\n", "Repeatable Read\n",
                                              "Serializable\n",   "Read Committed Snapshot\n"};
        // The cast drops a fraction, so n == level makes sure the number was whole: 2 gives Read
        // Committed, while 2.5 or 6 gives (UNKNOWN).
        const int n = static_cast<int>(level);
        report += Tr(n >= 0 && n <= 5 && n == level ? kLevels[n] : "(UNKNOWN)\n");
    } else {
        report += Tr("(UNDETERMINED)\n");
    }
    report += Tr("Schema as User: ");
    report += Tr(GetConfigBool(db, env, "SchemaAsUser", false) ? "YES" : "NO");
    report += "\n";
    report += Tr("Lock timeout..: ");
    text.sprintf("%d", GetSettings().LockTimeout);
    report += text;
    report += "\n";
    report += "-----------------------------------------------------------\n\n";
    return tODBCConnection::InitialCheckUp(report);
}

// True when the session's default schema is the one the settings call for: the user's name with
// SchemaAsUser, otherwise dbo. The comparison is exact, so a difference in case alone gives false,
// as does a failed query.
bool tMSSQLConnection::CheckGrants() {
    tString schema;
    if (!QueryText("SELECT SCHEMA_NAME() AS USER_SCHEMA", {}, "tMSSQLConnection::CheckGrants", schema))
        return false;
    const bool asUser = GetConfigBool(GetDBMSName(), GetAlias(), "SchemaAsUser", false);
    return std::strcmp(schema.c_str(), asUser ? GetUser() : "dbo") == 0;
}

bool tMSSQLConnection::CheckCodePage() {
    return m_codePage == "LATIN1_GENERAL_BIN" || m_codePage == "CYRILLIC_GENERAL_BIN";
}

// Reads the snapshot flag of the current database as text and turns it into a number: 1 gives
// true, while 0, a failed query or no row gives false. Connect keeps isolation level 2 only on a
// true answer.
bool tMSSQLConnection::VerifyIsolation() {
    const char *where = "tMSSQLConnection::VerifyIsolation";
    tString database;
    QueryText("SELECT DB_NAME()", {}, where, database);
    tString sql("select is_read_committed_snapshot_on from sys.databases where name = ");
    AppendLiteral(sql, database.c_str());
    tString on;
    return QueryText(sql.c_str(), {}, "tMSSQLConnection::VerifyIsolation (Isolation)", on) &&
           std::strtol(on.c_str(), nullptr, 10) != 0;
}

// Finds the column through the object id of owner prefix plus table name. A missing table or
// column yields no row, so false means either not nullable or not found.
bool tMSSQLConnection::RecnoAcceptNull(const char *table) {
    tString sql("SELECT isnullable FROM syscolumns ");
    sql += " WHERE name = 'R_E_C_N_O_' ";
    sql += " AND id = object_id(";
    sql += GetParamMarker(0);
    sql += ")";
    double nullable = 0;
    return QueryNumber(sql.c_str(), {std::string(GetOwner()) + (table ? table : "")},
                       "tMSSQLConnection::RecnoAcceptNull", nullable) &&
           nullable > 0;
}

} // namespace vandrel
