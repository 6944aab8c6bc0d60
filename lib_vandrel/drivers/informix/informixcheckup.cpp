// The Informix block of the first-login check-up (settings, memo type, collation), the MSCHARINDEX
// procedure the ISAM filters use for "contains", the user-grant check and the code-page check.

#include <cstring>
#include <memory>

#include "lib_base/translate.h"
#include "lib_vandrel/dbconn/rebuildcolumns.h"
#include "lib_vandrel/drivers/informix/informixconnection.h"
#include "lib_vandrel/drivers/informix/informixstatement.h"

namespace vandrel {

namespace {

const char *Tr(const char *text) {
    return Translate("tInformixConnection", text);
}

// Gives the position of sExpr1 in sExpr2, counted from 1, or 0 when either text is empty or there
// is no match. The '#' added before each length is taken, is taken off again by the -1. Looking
// for 'bc' in 'abcd', Len1 is 2 and Len2 is 4; J=1 compares 'ab', J=2 compares 'bc' and 2 is
// returned.
const char *const kMSCharIndex =
    "Create procedure MSCHARINDEX (sExpr1 varchar(255), sExpr2 varchar(255),nStart integer default 1 )\n "
    "Returning  Integer ;\n "
    "Define J integer;\n "
    "Define Len1 Integer;\n "
    "Define Len2 Integer;\n "
    "Define sExprA varchar(255);\n "
    "Define sExprB varchar(255);\n "
    "Let sExprA = sExpr1 || '#';\n "
    "Let sExprB = sExpr2 || '#';\n "
    "Let Len1 = CHAR_LENGTH(sExprA) -1;\n "
    "Let Len2 = CHAR_LENGTH(sExprB) -1;\n "
    "IF Len1 = 0 or Len2 = 0 then\n "
    "  Return 0;\n "
    "End If\n "
    "For J = nStart TO Len2\n "
    "  IF sExpr1 = Substr(sExpr2 , J, Len1) then\n "
    "     Exit For;\n "
    "  End if\n "
    "End For\n "
    "IF J > len2 then\n "
    "  Let j= 0;\n "
    "End If\n "
    "Return J;\n "
    "end procedure;\n ";

} // namespace

bool tInformixConnection::InitialCheckUp(tString &report) {
    // The first login after a start, before any session uses a table: what a rebuild cut short by an earlier
    // run of the server left is settled.
    SettleLeftBackupsAtStart(
        *this, "tInformixConnection::InitialCheckUp",
        [this](const char *table, const char *where) { return SettleLeftovers(table, where); });
    // Both settings are read here for the report line alone; no step of this method depends on
    // them.
    const bool force = ConfigBool("ForceAlterTable", true);
    const bool clean = ConfigBool("CleanAddFields", false);
    report += Tr("--------------- Initial Connection Check-Up ---------------\n");
    report += Tr("Database......: INFORMIX\n");
    report += Tr("Environment...: ");
    report += GetAlias();
    report += "\n";
    tString line;
    line.sprintf(Tr("ZQALTER using ForceAlterTable [%i] CleanAddFields [%i]\n"), force ? 1 : 0,
                 clean ? 1 : 0);
    report += line;
    report += Tr("Memo Field ...: ");
    report += m_memoAsByte ? "BYTE" : "TEXT";
    report += "\n";
    report += Tr("ZQALTER Multi-Thread EXCLUSIVE using Critical Section.\n");
    report += Tr("Use First Hint: ");
    report += ConfigBool("UseHint", false) ? "YES" : "NO";
    report += "\n";
    report += Tr("DB Collation..: ");
    tString collation;
    // A missing answer does not fail the check-up: the report says UNKNOWN and m_collation keeps
    // what it held.
    if (QueryText("SELECT SITE FROM SYSTABLES WHERE TABID = 90", {}, "tInformixConnection::GetDBCollation",
                  collation)) {
        // CheckCodePage compares case-sensitively from the first character, so blanks and lower
        // case must go before the value is stored.
        collation.Trim();
        collation.Upper();
        m_collation = collation;
        report += collation;
    } else {
        report += "UNKNOWN";
    }
    report += "\n";
    report += Tr("-----------------------------------------------------------\n\n");
    bool ok = tODBCConnection::InitialCheckUp(report);
    // A read-only session must not send DDL, and creating a procedure that exists would fail, so
    // both are tested first. A failed creation fails the whole check-up.
    if (ok && !IsReadOnly() && !SPExist("MSCHARINDEX"))
        ok = Exec(kMSCharIndex, "tInformixConnection::Connect");
    return ok;
}

bool tInformixConnection::CheckGrants() {
    tString user(GetUser());
    // An owner-qualified or otherwise unfit name counts as having no grant, and no query is sent.
    if (!IsSafeName(user.c_str(), false))
        return false;
    tString sql("SELECT USERNAME FROM SYSUSERS WHERE USERNAME = ");
    AppendLiteral(sql, user.c_str());
    sql += " AND USERTYPE IN ";
    // Lowering comes before the type list is added, because the literal is lowered with the
    // keywords while the type codes must stay capitals. User ADM1 gives: username = 'adm1' and
    // usertype in ('D', 'R').
    sql.Lower();
    sql += "('D', 'R')";
    return QueryHasRow(sql.c_str(), {}, "tInformixConnection::CheckGrants");
}

// Relies on the collation InitialCheckUp stored; while that is empty the answer is false.
// EN_US.1252 passes, with 1252 looked for after the fifth character; EN_US.819 does not.
bool tInformixConnection::CheckCodePage() {
    const tString &c = m_collation;
    return c.Length() > 5 && std::strncmp(c.c_str(), "EN_US", 5) == 0 && std::strstr(c.c_str() + 5, "1252");
}

} // namespace vandrel
