// Oracle joined views: the CREATE VIEW over a master table and the tables joined to it on the record number,
// the INSTEAD OF triggers that carry writes through the view into its tables, the drop and test texts, and
// the run of those statements, which drops what it made when one fails (each Oracle DDL commits on its
// own). Inside the triggers the :N side names the view's fields, the table side the columns they come
// from. Every name passed the view registry's check; the view's own must leave room for "_INS".

#include <cstring>
#include <strings.h>
#include <vector>

#include "lib_base/translate.h"
#include "lib_vandrel/dbconn/joinedview.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/drivers/oracle/oracleconnection.h"
#include "lib_vandrel/drivers/oracle/oraclestatement.h"

namespace vandrel {

namespace {

// The object a CREATE statement of the view's list made, as "VIEW <name>" or "TRIGGER <name>"; empty for
// any other statement.
tString MadeObject(const char *sql) {
    static const char *const kinds[] = {"CREATE VIEW ", "CREATE TRIGGER "};
    for (const char *kind : kinds) {
        const size_t n = std::strlen(kind);
        if (strncasecmp(sql, kind, n) != 0)
            continue;
        const char *p = sql + n;
        const char *e = p;
        while (*e && *e != ' ' && *e != '(' && *e != '\n')
            ++e;
        tString out(kind + 7);
        out += tString(p, static_cast<int>(e - p));
        return out;
    }
    return tString();
}

} // namespace

bool tOracleConnection::BuildViewSQL(tStringList &statements, const char *master, const char *view,
                                     const std::vector<tField *> &fields, const tTableDefinition &masterDef,
                                     tStringList &tables, tStringList &columns, tStringList &distinct) {
    const char *where = "tOracleConnection::BuildViewSQL";
    if (!CheckOracleName(view, where, 4) || !CheckOracleName(master, where))
        return false;
    for (size_t i = 0; i < fields.size(); ++i)
        if (!CheckOracleName(fields[i]->Name.c_str(), where) ||
            !CheckOracleName(tables.Get(static_cast<int32_t>(i)), where) ||
            !CheckOracleName(columns.Get(static_cast<int32_t>(i)), where))
            return false;
    for (int32_t t = 0; t < distinct.Count(); ++t)
        if (!CheckOracleName(distinct.Get(t), where))
            return false;
    // A further table takes the master's record number for its row; one that numbers its rows itself would
    // renumber each row written through the view (its insert trigger), and the join would never find it.
    for (int32_t t = 1; t < distinct.Count(); ++t) {
        tTableDefPtr further = GetCacheTableDef(distinct.Get(t), GetAlias(), false);
        if (further && further->IsAutoRecno()) {
            tString text;
            text.sprintf(Translate("tOracleConnection",
                                   "Table %s numbers its own records (AUTORECNO) and cannot "
                                   "be an auxiliary table of a view."),
                         distinct.Get(t));
            SetError(-19, where, text.c_str(), true);
            return false;
        }
    }
    using namespace joinedview;
    const tJoinedView joined(master, fields, masterDef, tables, columns, distinct);
    const int32_t viewType = GetViewType();
    const tTriggerRow row{":N."};

    statements.Add(ViewText(joined, {view, master, viewType, JoinKeyword(viewType)}).c_str());
    if (!joined.AutoRecno && joined.TableCount() <= 1)
        return true;

    // INSTEAD OF INSERT; the number the master's sequence gave goes into the other tables.
    tString sql = TriggerHead(view, "_INS", "INSERT", "NEW AS N");
    if (joined.AutoRecno)
        sql += "DECLARE\n   nRecno number;\n";
    sql += "BEGIN\n";
    for (int32_t t = 0; t < joined.TableCount(); ++t) {
        tString names;
        tString values;
        AppendInsertLists(names, values, joined, t, row,
                          joined.AutoRecno ? "nRecno" : "COALESCE(:N.R_E_C_N_O_ ,0)");
        sql += InsertText(joined.Table(t), names, values);
        sql += ";\n";
        if (t == 0 && joined.AutoRecno) {
            sql += "SELECT ";
            sql += master;
            sql += "_SEQ.CURRVAL INTO nRecno FROM dual;\n";
        }
    }
    sql += "END;\n";
    sql.Upper();
    statements.Add(sql.c_str());

    // INSTEAD OF UPDATE.
    sql = TriggerHead(view, "_UPD", "UPDATE", "NEW AS N");
    sql += "BEGIN\n";
    AppendMasterUpdate(sql, joined, row);
    for (int32_t t = 1; t < joined.TableCount(); ++t)
        AppendAuxiliaryUpdate(sql, joined, t, row, {"   IF SQL%ROWCOUNT < 1 THEN\n"});
    sql += "END;\n";
    sql.Upper();
    statements.Add(sql.c_str());

    // INSTEAD OF DELETE (its letter case kept).
    sql = TriggerHead(view, "_DEL", "DELETE", "OLD AS O");
    sql += "BEGIN\n";
    AppendPerTable(sql, joined, "  DELETE FROM ", " WHERE R_E_C_N_O_ = :O.R_E_C_N_O_;\n");
    sql += "END;\n";
    statements.Add(sql.c_str());
    return true;
}

bool tOracleConnection::ExecViewStatements(const char *, tStringList &statements) {
    const char *where = "tDBConnection::CreateView";
    std::vector<tString> made;
    for (int32_t i = 0; i < statements.Count(); ++i) {
        if (ExecOwnStatement(statements.Get(i), where)) {
            tString object = MadeObject(statements.Get(i));
            if (!object.IsEmpty())
                made.push_back(object);
            continue;
        }
        // The first failure is the answer; the drops after it do not replace it.
        const int32_t code = GetLastErrorCode();
        const tString text(GetLastErrorText());
        for (auto it = made.rbegin(); it != made.rend(); ++it) {
            tString drop("DROP ");
            drop += *it;
            ExecOwnStatement(drop.c_str(), where);
        }
        SetLastErrorCode(code);
        SetLastErrorTextOnly(text.c_str());
        return false;
    }
    return true;
}

bool tOracleConnection::ViewTest(const char *view) {
    const char *where = "tOracleConnection::ViewTest";
    if (!CheckOracleName(view, where))
        return false;
    tString sql("SELECT * FROM ");
    sql += view;
    sql += " WHERE ROWNUM <= 1  ORDER BY R_E_C_N_O_";
    tOracleStmt stmt(this);
    return stmt.ExecDirect(sql.c_str(), where, true, false);
}

void tOracleConnection::GetDropView(tString &out, const char *view) {
    out.Clear();
    if (!CheckOracleName(view, "tOracleConnection::GetDropView"))
        return;
    out = "DROP VIEW ";
    out += view;
}

} // namespace vandrel
