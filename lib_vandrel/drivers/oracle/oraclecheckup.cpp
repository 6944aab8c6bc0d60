// The Oracle section of the first-login check-up: the connection's settings, server parameters, versions,
// database and NLS properties (the database character set is kept for CheckCodePage), the version gate,
// then the generic check-up. CheckGrants asks for the privileges the driver's DDL needs.

#include <cstring>
#include <functional>
#include <memory>
#include <strings.h>

#include "lib_base/translate.h"
#include "lib_vandrel/dbconn/bindparam.h"
#include "lib_vandrel/dbconn/rebuildcolumns.h"
#include "lib_vandrel/drivers/oracle/oci8.h"
#include "lib_vandrel/drivers/oracle/oci8lib.h"
#include "lib_vandrel/drivers/oracle/oracleconnection.h"
#include "lib_vandrel/drivers/oracle/oraclestatement.h"

namespace vandrel {

namespace {

const char *Tr(const char *text) {
    return Translate("tOracleConnection", text);
}

constexpr const char *kCheckUp = "tOracleConnection::InitialCheckUp";
constexpr const char *kGrants = "tOracleConnection::CheckGrants";

// The dictionary objects the driver reads; a user without DBA or the SELECT ANY privileges needs grants on
// at least the first kRequiredObjects of them.
const char *const kDictionaryObjects[] = {
    "SYS.COL$",
    "SYS.OBJ$",
    "SYS.IND$",
    "SYS.ICOL$",
    "SYS.USER_ARGUMENTS",
    "SYS.USER_INDEXES",
    "SYS.USER_IND_COLUMNS",
    "SYS.USER_OBJECTS",
    "SYS.USER_PROCEDURES",
    "SYS.USER_SEQUENCES",
    "SYS.USER_TABLES",
    "SYS.USER_TAB_COLUMNS",
    "SYS.USER_TRIGGERS",
    "SYS.USER_VIEWS",
    "SYS.ALL_ARGUMENTS",
    "SYS.ALL_INDEXES",
    "SYS.ALL_IND_COLUMNS",
    "SYS.ALL_OBJECTS",
    "SYS.ALL_PROCEDURES",
    "SYS.ALL_SEQUENCES",
    "SYS.ALL_TABLES",
    "SYS.ALL_TAB_COLUMNS",
    "SYS.ALL_TRIGGERS",
    "SYS.ALL_VIEWS",
    "SYS.DATABASE_PROPERTIES",
    "SYS.NLS_SESSION_PARAMETERS",
    "SYS.V_$VERSION",
    "SYS.GV_$SESSION",
    "SYS.V_$NLS_PARAMETERS",
    "SYS.GV_$NLS_PARAMETERS",
    "SYS.V_$PARAMETER",
    "SYS.GV_$PARAMETER",
    "SYS.DBA_ROLE_PRIVS",
    "SYS.DBA_TAB_PRIVS",
    "SYS.ROLE_TAB_PRIVS",
};
constexpr int kRequiredObjects = 25;

// Returns a copy without trailing blanks, leaving the argument untouched. CheckGrants compares
// whole names with ==, so a blank-padded "DBA   " would match nothing if it were not trimmed
// first.
tString Trimmed(const tString &text) {
    tString out(text);
    out.TrimRight();
    return out;
}

} // namespace

// Appends to report section by section and carries on when a query fails, putting a notice in
// place of the missing answer. Only an unsupported server version stops it early with false;
// otherwise the result is that of the generic check-up called at the end. A refused login still
// leaves the lines gathered so far in report.
bool tOracleConnection::InitialCheckUp(tString &report) {
    // The first login after a start, before any session uses a table: what a rebuild cut short by an earlier
    // run of the server left is settled.
    SettleLeftoversAtStart(kCheckUp);
    const tConnectionSettings &s = GetSettings();
    const char *db = GetDBMSName();
    const char *env = GetAlias();
    auto yesNo = [](bool on) { return Tr(on ? "YES" : "NO"); };
    auto enabled = [](bool on) { return Tr(on ? "ENABLED" : "DISABLED"); };
    // The label is translated but the value is appended as it stands, so a value that is a word
    // for the reader has to come through yesNo, enabled or Tr first.
    auto add = [&report](const char *label, const char *value) {
        report += Tr(label);
        report += value;
    };
    tString number;
    report += Tr("--------------- Initial Connection Check-Up ---------------");
    report += Tr("\nDatabase......: ORACLE");
    add("\nEnvironment...: ", env);
    add("\nShareOCIEnv...: ", yesNo(GetConfigBool(db, env, "ShareOCIEnv", false)));
    add("\nUseSecureFiles: ", yesNo(GetConfigBool(db, env, "UseSecureFiles", false)));
    add("\nMemo Type.....: ", m_memoType.c_str());
    add("\nTableSpace....: ", s.TableSpace.c_str());
    add("\nIndexSpace....: ", s.IndexSpace.c_str());
    add("\nLobSpace......: ", s.LobSpace.c_str());
    add("\nUseHintFirst..: ", enabled(UseHint() == 1));
    add("\nUseHintIndex..: ", enabled(IndexHint()));
    number.sprintf("%d", static_cast<int>(m_checkTempInterval));
    add("\nTemp Tables Check Interval ....: ", number.c_str());
    report += Tr(" second(s).");
    static const char *const compression[] = {"NONE",
                                              "COMPRESS",
                                              "COMPRESS FOR DIRECT_LOAD OPERATIONS",
                                              "COMPRESS FOR ALL OPERATIONS",
                                              "COMPRESS BASIC",
                                              "COMPRESS FOR OLTP"};
    report += Tr("\nCompression ..: ");
    // The bounds match the six entries of compression. A setting outside 0 to 5 prints the label
    // with nothing after it instead of reading past the array.
    if (m_compression >= 0 && m_compression <= 5)
        report += Tr(compression[m_compression]);
    report += Tr("\nAdaptive features: ");

    // One statement serves this query and those run through rows below, so each answer is read to
    // its end and closed before the next query starts.
    tOracleStmt stmt(this);
    // There are three outcomes: a failed query prints UNDEFINED, a row prints YES or NO, and a
    // server that has no such parameter returns no row and leaves the label bare. The value is
    // upper-cased in the SQL because the comparison with TRUE is case-sensitive.
    if (!stmt.ExecDirect(
            "select upper(value) from v$parameter where upper(name) = 'OPTIMIZER_ADAPTIVE_FEATURES'",
            kCheckUp, true, false)) {
        report += Tr("UNDEFINED\n");
    } else if (stmt.Fetch()) {
        report += std::strncmp(stmt.FieldAsString(0).c_str(), "TRUE", 4) == 0
                      ? Tr("YES (WARNING: This setting can affect query performance)")
                      : Tr("NO");
        report += "\n\n";
    }
    stmt.Close();
    if (m_oci) {
        report += Tr("\nClientVersion.: ");
        if (stmt.GetOCIStmt() != nullptr)
            stmt.GetOCIStmt()->GetClientVersion(report);
        else
            report += "*** OCI NOT PRESENT ***";
        report += "\n";
    }
    report += "\n";

    // Runs one query on the shared statement and lists its rows. The title is written only once
    // the query has succeeded; on failure, missing takes its place and each is not called. With
    // pairs the second column is printed beside the first, otherwise only the first is read.
    auto rows = [&](const char *sql, const char *title, const char *missing, bool pairs,
                    const std::function<void(const tString &, const tString &)> &each) {
        if (!stmt.ExecDirect(sql, kCheckUp, true, false)) {
            report += missing;
            return;
        }
        report += title;
        while (stmt.Fetch()) {
            tString name = Trimmed(stmt.FieldAsString(0));
            // The second column is read only when the answer has one; without it the value stays
            // empty and the row is still listed.
            tString value = pairs && stmt.GetColumnCount() > 1 ? Trimmed(stmt.FieldAsString(1)) : tString();
            tString line;
            // The name is right-aligned in 40 places so that the values line up: NLS_CHARACTERSET,
            // 16 characters long, gets 24 blanks before it.
            if (pairs)
                line.sprintf("%40s %s\n", name.c_str(), value.c_str());
            else
                line.sprintf("%s\n", name.c_str());
            report += line;
            // Most callers pass nullptr, which makes an empty std::function; calling that would
            // throw, hence the test.
            if (each)
                each(name, value);
        }
        stmt.Close();
    };
    // The product lines come before the version gate reads the same view.
    report += Tr("Product Version Info --- --- --- --- --- --- --- --- --- ---\n");
    // The title is empty because the heading has already been added above. On Tibero the rows are
    // printed as name and value, elsewhere as a single text column.
    rows("select * from v$version", "", Tr("*** PRODUCT VERSION INFO NOT AVAILABLE ***\n"), m_tibero,
         nullptr);
    // The two databases name the columns of this view differently, so the query is chosen by
    // m_tibero. Values are cut to 40 characters in the SQL.
    rows(m_tibero ? "select NAME,substr(VALUE,1,40) from DATABASE_PROPERTIES"
                  : "select PROPERTY_NAME,substr(PROPERTY_VALUE,1,40) from DATABASE_PROPERTIES",
         "Database Properties --- --- --- --- --- --- --- --- --- ---\n",
         Tr("Database Properties *** NOT AVAILABLE ***\n"), true, nullptr);
    rows(m_tibero ? "select PARAMETER,substr(VALUE,1,40) from NLS_SESSION_PARAMETERS"
                  : "select PARAMETER,substr(VALUE,1,40) from V$NLS_PARAMETERS",
         Tr("Session NLS Properties  --- --- --- --- --- --- --- --- ---\n"),
         Tr("Session NLS Properties *** NOT AVAILABLE ***\n"), true,
         [this](const tString &name, const tString &value) {
             // This row is kept as well as printed. When the query fails or brings no such row,
             // m_databaseCharSet stays as it was.
             if (strcasecmp(name.c_str(), "NLS_CHARACTERSET") == 0) {
                 m_databaseCharSet = value;
                 // CheckCodePage compares with upper-case names exactly, so the value is brought
                 // to upper case here.
                 m_databaseCharSet.Upper();
             }
         });
    rows("select name,substr(VALUE,1,40) from v$parameter where name in "
         "('open_cursors','cursor_sharing','sessions')",
         Tr("Database Parameters --- --- --- --- --- --- --- --- --- ---\n"),
         Tr("Oracle Parameters *** NOT AVAILABLE ***\n"), true, nullptr);
    stmt.Close();

    // An unreadable version (0) is a missing privilege more often than an old server: a warning only.
    const int32_t version = GetVersion();
    // Zero has to be tested first: it is below both 5 and 9 and would otherwise be refused as an
    // old server. An Oracle version of 8 is refused, while 9 passes.
    if (version == 0) {
        report += Tr("**** WARNING: THE DATABASE VERSION COULD NOT BE READ ****\n");
    } else if (m_tibero && version < 5) {
        report += Tr("**** TIBERO DATABASE VERSION ( UNDER 5.x ) NOT SUPPORTED ****\n\n");
        return false;
    } else if (!m_tibero && version < 9) {
        report += Tr("**** ORACLE DATABASE VERSION ( UNDER 9.x ) NOT SUPPORTED ****\n\n");
        return false;
    }
    number.sprintf("%d", static_cast<int>(s.LockTimeout));
    add("Lock timeout ...: ", number.c_str());
    report += "\n";
    if (m_oci) {
        add("DebugOCIMemory .: ", enabled(OCIClientLibrary().DebugMemory()));
        report += "\n";
        const int32_t mode = s.ConnectionMode;
        add("Connection Mode : ",
            Tr(mode == 0 || mode == 1 ? "TNS" : (mode == 2 ? "Full Connection String" : "Unknown")));
        report += "\n";
    }
    report += "-----------------------------------------------------------\n\n";
    // The qualified calls pick the base section by driver: ODBC connections go through
    // tODBCConnection, while OCI connections go straight to tDBConnection and skip the ODBC part.
    if (!m_oci)
        return tODBCConnection::InitialCheckUp(report);
    return tDBConnection::InitialCheckUp(report);
}

// Checks in three stages: system privileges, then roles, then grants on single dictionary objects.
// A query that fails at any stage answers false, just as a missing privilege does, so false alone
// does not tell which it was.
bool tOracleConnection::CheckGrants() {
    // The statement is owned here and reused for all three queries, with a Close after each one.
    std::unique_ptr<tStatement> stmt(CreateStatement());
    if (!stmt || !stmt->ExecDirect("SELECT PRIVILEGE FROM SESSION_PRIVS", kGrants, true, false))
        return false;
    // ALTER SYSTEM is needed only to end sessions in the database (KillInDatabase answers -19 without it).
    int needed = 0;
    int selectAny = 0;
    bool any = false;
    while (stmt->Fetch()) {
        any = true;
        const tString privilege = Trimmed(stmt->FieldAsString(0));
        if (privilege == "UNLIMITED TABLESPACE" || privilege == "CREATE VIEW")
            ++needed;
        else if (privilege == "SELECT ANY TABLE" || privilege == "SELECT ANY SEQUENCE" ||
                 privilege == "SELECT ANY DICTIONARY")
            ++selectAny;
    }
    stmt->Close();
    // Both UNLIMITED TABLESPACE and CREATE VIEW must be present. SESSION_PRIVS lists a privilege
    // once, so a count of 2 means one of each.
    if (!any || needed != 2)
        return false;
    if (!stmt->ExecDirect("SELECT ROLE FROM SESSION_ROLES ORDER BY 1", kGrants, true, false))
        return false;
    // CONNECT counts 1 and RESOURCE 2, so that 3 stands for the two together and neither alone
    // reaches the limit tested below.
    int roles = 0;
    any = false;
    while (stmt->Fetch()) {
        any = true;
        const tString role = Trimmed(stmt->FieldAsString(0));
        if (role == "CONNECT")
            roles += 1;
        else if (role == "RESOURCE")
            roles += 2;
        else if (role == "DBA")
            roles = 4;
    }
    stmt->Close();
    if (!any || roles < 3)
        return false;
    // Holding all three SELECT ANY privileges ends the check here, before the grant views are
    // queried.
    if (roles == 4 || selectAny == 3)
        return true;
    tString user(GetUser());
    // The dictionary stores unquoted user names in upper case and compares them exactly. The
    // change comes before the parameters take a pointer to the text.
    user.Upper();
    tBindParamList params;
    // The query names the user in both halves of its UNION, so the same text is added twice, once
    // for marker 0 and once for marker 1.
    for (int i = 0; i < 2; ++i)
        params.Add(new tBindParam('C', const_cast<char *>(user.c_str()), user.Length(), true));
    // The first half finds objects granted through the user's roles, the second those granted
    // directly. Owner and name are joined to the form SYS.COL$ used in kDictionaryObjects. UNION
    // drops duplicates, so an object granted both ways, or with several privileges, is counted
    // once.
    tString sql("SELECT NAME FROM ( SELECT R.OWNER || '.' || R.TABLE_NAME NAME FROM SYS.ROLE_TAB_PRIVS R, "
                "SYS.DBA_ROLE_PRIVS P WHERE R.ROLE = P.GRANTED_ROLE AND P.GRANTEE = ");
    sql += GetParamMarker(0);
    sql += " UNION SELECT T.OWNER || '.' || T.TABLE_NAME NAME FROM SYS.DBA_TAB_PRIVS T WHERE T.GRANTEE = ";
    sql += GetParamMarker(1);
    sql += " ) ORDER BY NAME";
    if (!stmt->ExecuteWithParams(sql.c_str(), &params, kGrants, true, false))
        return false;
    int objects = 0;
    while (stmt->Fetch()) {
        const tString name = Trimmed(stmt->FieldAsString(0));
        for (const char *object : kDictionaryObjects)
            if (name == object) {
                ++objects;
                break;
            }
    }
    stmt->Close();
    // What is compared is the number of listed objects found; grants on objects outside the list
    // add nothing to it.
    return objects >= kRequiredObjects;
}

// Needs InitialCheckUp to have run, since its NLS query supplies the character set. Only the
// Windows 1252 and 1251 sets are accepted; another one, such as AL32UTF8, gives false, and so does
// an empty value.
bool tOracleConnection::CheckCodePage() {
    return m_databaseCharSet == "WE8MSWIN1252" || m_databaseCharSet == "CL8MSWIN1251";
}

} // namespace vandrel
