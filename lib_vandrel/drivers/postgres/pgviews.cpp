// PostgreSQL joined views: the CREATE VIEW over a master table and its auxiliary tables joined one-to-one on
// the record number, the INSTEAD OF trigger functions that carry writes through the view into its tables,
// and the drop and test texts. Every name here passed the registry's identifier check.

#include <cstring>
#include <vector>

#include "lib_vandrel/drivers/postgres/pgconnection.h"
#include "lib_vandrel/drivers/postgres/pgsql.h"

namespace vandrel {

namespace {

tString EmptyValue(const tField &field) {
    tString value;
    field.AppendEmptyValue(value);
    return value;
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
    const bool hasDeleted = masterDef.GetDeletedPos() >= 0;
    const bool hasRecDel = masterDef.GetRecDelPos() >= 0;
    const bool hasRecno = masterDef.GetRecnoPos() >= 0;
    const bool autoRecno = masterDef.IsAutoRecno();
    const int32_t viewType = GetViewType();
    const size_t count = fields.size();
    auto isMaster = [&](size_t i) { return std::strcmp(tables.Get(static_cast<int32_t>(i)), master) == 0; };
    auto column = [&](size_t i) { return columns.Get(static_cast<int32_t>(i)); };

    tString sql("CREATE VIEW ");
    sql += view;
    sql += " (";
    for (size_t i = 0; i < count; ++i) {
        if (i)
            sql += ",";
        sql += fields[i]->Name;
    }
    if (hasDeleted)
        sql += ",D_E_L_E_T_";
    if (hasRecDel)
        sql += ",R_E_C_D_E_L_";
    if (hasRecno)
        sql += ",R_E_C_N_O_";
    sql += ")\n  AS ( SELECT \n";
    for (size_t i = 0; i < count; ++i) {
        const tField &field = *fields[i];
        const tString empty = EmptyValue(field);
        const char *table = tables.Get(static_cast<int32_t>(i));
        if (i)
            sql += ",\n";
        if (isMaster(i) || empty.IsEmpty() || viewType != 0) {
            sql += "  ";
            sql += table;
            sql += ".\"";
            sql += column(i);
            sql += "\"";
        } else if (field.Type == 'C' || field.Type == 'D' || field.Type == 'L') {
            sql += "  cast ( coalesce(";
            sql += table;
            sql += ".\"";
            sql += column(i);
            sql += "\",";
            sql += empty;
            sql += ")  as char (";
            sql += std::to_string(field.Length).c_str();
            sql += ")) ";
        } else {
            sql += "  coalesce(";
            sql += table;
            sql += ".\"";
            sql += column(i);
            sql += "\",";
            sql += empty;
            sql += ")";
        }
        sql += " \"";
        sql += field.Name;
        sql += "\"";
    }
    for (const char *control : {"D_E_L_E_T_", "R_E_C_D_E_L_", "R_E_C_N_O_"}) {
        const bool has = control[0] == 'D' ? hasDeleted : control[6] == 'D' ? hasRecDel : hasRecno;
        if (!has)
            continue;
        sql += ",\n  ";
        sql += master;
        sql += ".";
        sql += control;
    }
    sql += "\n  FROM ";
    sql += master;
    sql += "\n";
    for (int32_t a = 1; a < distinct.Count(); ++a) {
        if (a > 1)
            sql += "\n";
        sql += viewType == 1 ? "  INNER JOIN " : "  LEFT OUTER JOIN ";
        sql += distinct.Get(a);
        sql += " ON ";
        sql += master;
        sql += ".R_E_C_N_O_ = ";
        sql += distinct.Get(a);
        sql += ".R_E_C_N_O_";
    }
    sql += " )\n";
    statements.Add(PgLower(sql.c_str()).c_str());

    if (!autoRecno && distinct.Count() < 2)
        return true;

    // Insert: one INSERT per table, the master first; an automatic master number is read back for the rest.
    sql = "CREATE OR REPLACE FUNCTION ";
    sql += view;
    sql += "_FN_INS() RETURNS trigger AS $$\nDECLARE nRECNO integer;\nBEGIN\n";
    for (int32_t t = 0; t < distinct.Count(); ++t) {
        const char *table = distinct.Get(t);
        const bool isMasterTable = t == 0;
        tString names;
        tString values;
        for (size_t i = 0; i < count; ++i) {
            if (std::strcmp(tables.Get(static_cast<int32_t>(i)), table) != 0)
                continue;
            const tString empty = EmptyValue(*fields[i]);
            if (!names.IsEmpty()) {
                names += ",";
                values += ",\n    ";
            }
            names += column(i);
            if (empty.IsEmpty()) {
                values += "NEW.";
                values += column(i);
            } else {
                values += "COALESCE(NEW.";
                values += column(i);
                values += ",";
                values += empty;
                values += ")";
            }
        }
        auto add = [&](const char *name, const char *value) {
            if (!names.IsEmpty()) {
                names += ",";
                values += ",\n    ";
            }
            names += name;
            values += value;
        };
        if (isMasterTable) {
            if (hasDeleted)
                add("D_E_L_E_T_", "COALESCE(NEW.D_E_L_E_T_ ,' ')");
            if (hasRecDel)
                add("R_E_C_D_E_L_", "COALESCE(NEW.R_E_C_D_E_L_ ,0)");
            if (!autoRecno)
                add("R_E_C_N_O_", "NEW.R_E_C_N_O_");
        } else {
            add("R_E_C_N_O_", autoRecno ? "nRECNO" : "COALESCE(NEW.R_E_C_N_O_ ,0)");
        }
        sql += "  INSERT INTO ";
        sql += table;
        sql += " ( ";
        sql += names;
        sql += " )\n  VALUES (";
        sql += values;
        sql += " );\n";
        if (isMasterTable && autoRecno) {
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
    sql += "_FN_UPD() RETURNS trigger AS $$\nBEGIN\n  UPDATE ";
    sql += master;
    sql += " SET\n";
    bool first = true;
    for (size_t i = 0; i < count; ++i) {
        if (!isMaster(i))
            continue;
        if (!first)
            sql += ",\n";
        first = false;
        sql += "   ";
        sql += column(i);
        sql += " = NEW.";
        sql += column(i);
    }
    for (const char *control : {"D_E_L_E_T_", "R_E_C_D_E_L_"}) {
        if (!(control[0] == 'D' ? hasDeleted : hasRecDel))
            continue;
        sql += first ? "   " : ",\n   ";
        first = false;
        sql += control;
        sql += " = NEW.";
        sql += control;
    }
    sql += " WHERE ";
    sql += master;
    sql += ".R_E_C_N_O_ = NEW.R_E_C_N_O_;\n";
    for (int32_t a = 1; a < distinct.Count(); ++a) {
        const char *table = distinct.Get(a);
        tString pairs;
        tString names;
        tString values;
        for (size_t i = 0; i < count; ++i) {
            if (std::strcmp(tables.Get(static_cast<int32_t>(i)), table) != 0)
                continue;
            if (!pairs.IsEmpty()) {
                pairs += ",";
                names += ",";
                values += ",";
            }
            pairs += fields[i]->Name;
            pairs += " = NEW.";
            pairs += fields[i]->Name;
            names += fields[i]->Name;
            values += "NEW.";
            values += fields[i]->Name;
        }
        if (pairs.IsEmpty())
            continue;
        sql += "\n   UPDATE ";
        sql += table;
        sql += " SET ";
        sql += pairs;
        sql += "\n   WHERE ";
        sql += table;
        sql += ".R_E_C_N_O_ = NEW.R_E_C_N_O_;\n   IF NOT FOUND THEN\n     INSERT INTO ";
        sql += table;
        sql += " ( ";
        sql += names;
        sql += ",R_E_C_N_O_ )\n     VALUES ( ";
        sql += values;
        sql += ",NEW.R_E_C_N_O_ );\n   END IF;\n";
    }
    sql += "   RETURN NEW;\nEND;\n$$ LANGUAGE plpgsql;";
    statements.Add(sql.c_str());
    statements.Add(Trigger(view, "_UPD", "UPDATE", "_FN_UPD").c_str());

    sql = "CREATE OR REPLACE FUNCTION ";
    sql += view;
    sql += "_FN_DEL() RETURNS trigger AS $$\nBEGIN\n";
    for (int32_t t = 0; t < distinct.Count(); ++t) {
        sql += "   DELETE FROM ";
        sql += distinct.Get(t);
        sql += "   WHERE R_E_C_N_O_ = OLD.R_E_C_N_O_;\n";
    }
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
