// DB2 joined views: the CREATE VIEW over a master table and the tables joined to it on the record number,
// the GRANT to the login user, the INSTEAD OF triggers that carry writes through the view into its tables,
// and the drop and test texts. Every name here passed the view registry's identifier check. Inside the
// triggers the NEWREC side names the view's fields, the table side the columns they come from.

#include <vector>

#include "lib_base/translate.h"
#include "lib_vandrel/dbconn/joinedview.h"
#include "lib_vandrel/drivers/db2/db2connection.h"
#include "lib_vandrel/drivers/db2/db2statement.h"

namespace vandrel {

bool tDB2Connection::BuildViewSQL(tStringList &statements, const char *master, const char *view,
                                  const std::vector<tField *> &fields, const tTableDefinition &masterDef,
                                  tStringList &tables, tStringList &columns, tStringList &distinct) {
    using namespace joinedview;
    const tJoinedView joined(master, fields, masterDef, tables, columns, distinct);
    const int32_t viewType = GetViewType();
    const tTriggerRow row{"NEWREC."};

    tString viewName(GetOwner());
    viewName += view;
    tString from(GetOwner());
    from += master;
    statements.Add(
        ViewText(joined, {viewName.c_str(), from.c_str(), viewType, JoinKeyword(viewType)}).c_str());

    // DB2 refuses a grant to oneself: the owner of the view holds every privilege already.
    tString user(GetUser());
    user.Upper();
    if (!user.IsEmpty() && user != m_schema) {
        tString grant("GRANT ALL ON ");
        grant += view;
        grant += " TO ";
        grant += GetUser();
        statements.Add(grant.c_str());
    }
    // DB2 gives IDENTITY_VAL_LOCAL() the number of an insert at the statement's own level only: an insert
    // trigger's insert into the master leaves the session's value at that of an earlier statement. A view
    // of an identity-numbered master alone is written through directly, so that its insert numbers the row
    // where the session reads it; joined to further tables it would need the trigger, and is not made.
    if (masterDef.IsIdentityRecno()) {
        if (joined.TableCount() <= 1)
            return true;
        tString text;
        text.sprintf(
            Translate("tDB2Connection",
                      "View [%s]: master table [%s] is numbered by an IDENTITY column; the number of "
                      "a row written through a view joining it to other tables cannot be read.\n"),
            view, master);
        SetError(-19, "tDB2Connection::BuildViewSQL", text.c_str(), true);
        return false;
    }
    if (!joined.AutoRecno && joined.TableCount() <= 1)
        return true;
    // The triggers' names <view>_INS, _UPD and _DEL must fit as well; nothing runs when they do not.
    if (!CheckName(view, "tDB2Connection::BuildViewSQL", 4))
        return false;

    // INSTEAD OF INSERT; the number DB2 gave the master's row goes into the other tables.
    tString sql = TriggerHead(view, "_INS", "INSERT", "NEW AS NEWREC");
    sql += "BEGIN\n";
    if (joined.AutoRecno)
        sql += masterDef.IsLargeRecno() ? "DECLARE\n   NRECNO BIGINT;\n" : "DECLARE\n   NRECNO INTEGER;\n";
    for (int32_t t = 0; t < joined.TableCount(); ++t) {
        tString names;
        tString values;
        AppendInsertLists(names, values, joined, t, row, joined.AutoRecno ? "NRECNO" : "NEWREC.R_E_C_N_O_");
        const tString insert = InsertText(joined.Table(t), names, values);
        if (t == 0 && joined.AutoRecno) {
            sql += "SELECT R_E_C_N_O_ INTO NRECNO FROM NEW TABLE (\n";
            sql += insert;
            sql += " );\n";
        } else {
            sql += insert;
            sql += ";\n";
        }
    }
    sql += "END\n";
    sql.Upper();
    statements.Add(sql.c_str());

    // INSTEAD OF UPDATE.
    sql = TriggerHead(view, "_UPD", "UPDATE", "NEW AS NEWREC");
    sql += "BEGIN\n";
    if (joined.TableCount() > 1)
        sql += "  DECLARE SQLSTATE CHAR(5);\n  DECLARE rcount INTEGER;\n";
    AppendMasterUpdate(sql, joined, row);
    for (int32_t t = 1; t < joined.TableCount(); ++t)
        AppendAuxiliaryUpdate(sql, joined, t, row,
                              {"   GET DIAGNOSTICS rcount = ROW_COUNT;\n   IF rcount < 1 THEN\n"});
    sql += "END\n";
    sql.Upper();
    statements.Add(sql.c_str());

    // INSTEAD OF DELETE.
    sql = TriggerHead(view, "_DEL", "DELETE", "OLD AS OLDREC");
    sql += "BEGIN\n";
    AppendPerTable(sql, joined, "  DELETE FROM ", " WHERE R_E_C_N_O_ = OLDREC.R_E_C_N_O_;\n");
    sql += "END\n";
    statements.Add(sql.c_str());
    return true;
}

bool tDB2Connection::ViewTest(const char *view) {
    if (!CheckName(view, "tDB2Connection::ViewTest"))
        return false;
    tString sql("SELECT * FROM ");
    sql += GetOwner();
    sql += view;
    sql += " ORDER BY R_E_C_N_O_ FETCH FIRST 1 ROWS ONLY";
    return Exec(sql.c_str(), "tDB2Connection::ViewTest");
}

void tDB2Connection::GetDropView(tString &out, const char *view) {
    out += "DROP VIEW ";
    out += GetOwner();
    out += view;
}

} // namespace vandrel
