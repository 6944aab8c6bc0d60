// PostgreSQL joined views: the CREATE VIEW over a master table and its auxiliary tables joined one-to-one on
// the record number, the INSTEAD OF trigger functions that carry writes through the view into its tables,
// and the drop and test texts. Every name here passed the registry's identifier check.

#include <string>
#include <vector>

#include "lib_vandrel/dbconn/field.h"
#include "lib_vandrel/dbconn/joinedview.h"
#include "lib_vandrel/drivers/postgres/pgconnection.h"
#include "lib_vandrel/drivers/postgres/pgsql.h"

namespace vandrel {

namespace {

// A column of the select list quoted and named after its field; the empty value in place of a NULL cast to
// the column's width for a text, a date and a logical.
void SelectItem(tString &sql, const tField &field, const char *table, const char *column, bool coalesce,
                const tString &empty) {
    if (!coalesce) {
        sql += "  ";
        sql += table;
        sql += ".\"";
        sql += column;
        sql += "\"";
    } else if (field.Type == 'C' || field.Type == 'D' || field.Type == 'L') {
        sql += "  cast ( coalesce(";
        sql += table;
        sql += ".\"";
        sql += column;
        sql += "\",";
        sql += empty;
        sql += ")  as char (";
        sql += std::to_string(field.Length).c_str();
        sql += ")) ";
    } else {
        sql += "  coalesce(";
        sql += table;
        sql += ".\"";
        sql += column;
        sql += "\",";
        sql += empty;
        sql += ")";
    }
    sql += " \"";
    sql += field.Name;
    sql += "\"";
}

tString Trigger(const char *view, const char *suffix, const char *event, const char *function) {
    tString sql("CREATE TRIGGER ");
    sql += view;
    sql += suffix;
    sql += " \n   INSTEAD OF ";
    sql += event;
    sql += " ON ";
    sql += view;
    sql += "\n   FOR EACH ROW\n   EXECUTE PROCEDURE ";
    sql += view;
    sql += function;
    sql += "();\n";
    return PgLower(sql.c_str());
}

} // namespace

bool tPostgresConnection::BuildViewSQL(tStringList &statements, const char *master, const char *view,
                                       const std::vector<tField *> &fields, const tTableDefinition &masterDef,
                                       tStringList &tables, tStringList &columns, tStringList &distinct) {
    using namespace joinedview;
    const tJoinedView joined(master, fields, masterDef, tables, columns, distinct);
    const int32_t viewType = GetViewType();
    // The functions name the new row's values by their columns, but for the auxiliary tables' updates.
    const tTriggerRow row{"NEW.", true};

    const char *join = viewType == 1 ? "  INNER JOIN " : "  LEFT OUTER JOIN ";
    statements.Add(PgLower(ViewText(joined, {view, master, viewType, join, SelectItem}).c_str()).c_str());

    if (!joined.AutoRecno && joined.TableCount() < 2)
        return true;

    // Insert: one INSERT per table, the master first; an automatic master number is read back for the rest.
    tString sql("CREATE OR REPLACE FUNCTION ");
    sql += view;
    sql += "_FN_INS() RETURNS trigger AS $$\nDECLARE nRECNO integer;\nBEGIN\n";
    for (int32_t t = 0; t < joined.TableCount(); ++t) {
        tString names;
        tString values;
        AppendInsertLists(names, values, joined, t, row,
                          joined.AutoRecno ? "nRECNO" : "COALESCE(NEW.R_E_C_N_O_ ,0)");
        sql += "  INSERT INTO ";
        sql += joined.Table(t);
        sql += " ( ";
        sql += names;
        sql += " )\n  VALUES (";
        sql += values;
        sql += " );\n";
        if (t == 0 && joined.AutoRecno) {
            tString currval("currval(pg_get_serial_sequence('");
            currval += master;
            currval += "', 'R_E_C_N_O_'));\n";
            sql += "    nRECNO := ";
            sql += PgLower(currval.c_str());
        }
    }
    sql += "   RETURN NEW;\nEND;\n$$ LANGUAGE plpgsql;";
    statements.Add(sql.c_str());
    statements.Add(Trigger(view, "_INS", "INSERT", "_FN_INS").c_str());

    sql = "CREATE OR REPLACE FUNCTION ";
    sql += view;
    sql += "_FN_UPD() RETURNS trigger AS $$\nBEGIN\n";
    AppendMasterUpdate(sql, joined, row);
    // An auxiliary table's columns are written as the view's field names here.
    const tAuxiliaryForm auxiliary{"   IF NOT FOUND THEN\n", true, true};
    for (int32_t t = 1; t < joined.TableCount(); ++t)
        AppendAuxiliaryUpdate(sql, joined, t, {"NEW.", false}, auxiliary);
    sql += "   RETURN NEW;\nEND;\n$$ LANGUAGE plpgsql;";
    statements.Add(sql.c_str());
    statements.Add(Trigger(view, "_UPD", "UPDATE", "_FN_UPD").c_str());

    sql = "CREATE OR REPLACE FUNCTION ";
    sql += view;
    sql += "_FN_DEL() RETURNS trigger AS $$\nBEGIN\n";
    AppendPerTable(sql, joined, "   DELETE FROM ", "   WHERE R_E_C_N_O_ = OLD.R_E_C_N_O_;\n");
    sql += "   RETURN OLD;\nEND;\n$$ LANGUAGE plpgsql;";
    statements.Add(sql.c_str());
    statements.Add(Trigger(view, "_DEL", "DELETE", "_FN_DEL").c_str());
    return true;
}

void tPostgresConnection::GetDropView(tString &out, const char *view) {
    out.Clear();
    if (!PgIsIdentifier(view))
        return;
    out = "DROP VIEW ";
    out += view;
    out = PgLower(out.c_str());
}

void tPostgresConnection::DropTriggerByName(tString &out, const char * /*view*/, const char *trigger) {
    out.Clear();
    tString name(trigger ? trigger : "");
    if (name.Length() < 4 || !PgIsIdentifier(name.c_str()))
        return;
    name.Insert(name.Length() - 4, "_FN");
    name = PgLower(name.c_str());
    if (!isFunction(name.c_str()))
        return;
    out = "DROP FUNCTION ";
    out += name;
    out += "()";
}

bool tPostgresConnection::ViewTest(const char *view) {
    const char *where = "tPostgresConnection::ViewTest";
    if (!CheckName(view, where))
        return false;
    tString sql("SELECT * FROM ");
    sql += view;
    sql += " ORDER BY R_E_C_N_O_ limit 10";
    return Exec(PgLower(sql.c_str()).c_str(), where);
}

} // namespace vandrel
