// DB2 joined views: the CREATE VIEW over a master table and the tables joined to it on the record number,
// the GRANT to the login user, the INSTEAD OF triggers that carry writes through the view into its tables,
// and the drop and test texts. Every name here passed the view registry's identifier check. Inside the
// triggers the NEWREC side names the view's fields, the table side the columns they come from.

#include <cstring>
#include <memory>
#include <vector>

#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/drivers/db2/db2connection.h"
#include "lib_vandrel/drivers/db2/db2statement.h"

namespace vandrel {

namespace {

tString EmptyValue(const tField &field) {
    tString value;
    field.AppendEmptyValue(value);
    return value;
}

} // namespace

bool tDB2Connection::BuildViewSQL(tStringList &statements, const char *master, const char *view,
                                  const std::vector<tField *> &fields, const tTableDefinition &masterDef,
                                  tStringList &tables, tStringList &columns, tStringList &distinct) {
    const bool hasDeleted = masterDef.GetDeletedPos() >= 0;
    const bool hasRecDel = masterDef.GetRecDelPos() >= 0;
    const bool hasRecno = masterDef.GetRecnoPos() >= 0;
    const bool autoRecno = masterDef.IsAutoRecno();
    const int32_t viewType = GetViewType();
    const size_t count = fields.size();
    const int32_t tableCount = distinct.Count();
    const char *owner = GetOwner();
    auto tableOf = [&](size_t i) { return tables.Get(static_cast<int32_t>(i)); };
    auto columnOf = [&](size_t i) { return columns.Get(static_cast<int32_t>(i)); };
    auto isMaster = [&](size_t i) { return std::strcmp(tableOf(i), master) == 0; };

    tString sql("CREATE VIEW ");
    sql += owner;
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
        const tString empty = EmptyValue(*fields[i]);
        if (i)
            sql += ",\n";
        if (!isMaster(i) && viewType == 0 && !empty.IsEmpty()) {
            sql += "  COALESCE(";
            sql += tableOf(i);
            sql += ".";
            sql += columnOf(i);
            sql += ",";
            sql += empty;
            sql += ")";
        } else {
            sql += "  ";
            sql += tableOf(i);
            sql += ".";
            sql += columnOf(i);
        }
    }
    for (const char *control : {"D_E_L_E_T_", "R_E_C_D_E_L_", "R_E_C_N_O_"}) {
        const bool has = control[0] == 'D' ? hasDeleted : (control[6] == 'D' ? hasRecDel : hasRecno);
        if (!has)
            continue;
        sql += ",\n  ";
        sql += master;
        sql += ".";
        sql += control;
    }
    sql += "\n  FROM ";
    sql += owner;
    sql += master;
    sql += "\n";
    for (int32_t t = 1; t < tableCount; ++t) {
        if (t > 1)
            sql += "\n";
        sql += viewType == 0 ? "  LEFT OUTER JOIN " : (viewType == 1 ? "  INNER JOIN " : "");
        sql += distinct.Get(t);
        sql += " ON ";
        sql += master;
        sql += ".R_E_C_N_O_ = ";
        sql += distinct.Get(t);
        sql += ".R_E_C_N_O_";
    }
    sql += " )\n";
    statements.Add(sql.c_str());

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
    if (!autoRecno && tableCount <= 1)
        return true;
    // The triggers' names <view>_INS, _UPD and _DEL must fit as well; nothing runs when they do not.
    if (!CheckName(view, "tDB2Connection::BuildViewSQL", 4))
        return false;

    // INSTEAD OF INSERT.
    sql = "CREATE TRIGGER ";
    sql += view;
    sql += "_INS INSTEAD OF INSERT ON ";
    sql += view;
    sql += "\nREFERENCING NEW AS NEWREC\nFOR EACH ROW\nBEGIN\n";
    if (autoRecno)
        sql += "DECLARE\n   NRECNO INTEGER;\n";
    for (int32_t t = 0; t < tableCount; ++t) {
        const char *table = distinct.Get(t);
        const bool masterTable = t == 0;
        tString names;
        tString values;
        for (size_t i = 0; i < count; ++i) {
            if (std::strcmp(tableOf(i), table) != 0)
                continue;
            if (!names.IsEmpty()) {
                names += ",";
                values += ",\n    ";
            }
            names += columnOf(i);
            const tString empty = EmptyValue(*fields[i]);
            if (empty.IsEmpty()) {
                values += "NEWREC.";
                values += fields[i]->Name;
            } else {
                values += "COALESCE(NEWREC.";
                values += fields[i]->Name;
                values += ",";
                values += empty;
                values += ")";
            }
        }
        auto addControl = [&](const char *name, const char *value) {
            if (!names.IsEmpty()) {
                names += ",";
                values += ",\n    ";
            }
            names += name;
            values += value;
        };
        if (!masterTable) {
            addControl("R_E_C_N_O_", autoRecno ? "NRECNO" : "NEWREC.R_E_C_N_O_");
        } else {
            if (hasDeleted)
                addControl("D_E_L_E_T_", "COALESCE(NEWREC.D_E_L_E_T_ ,' ')");
            if (hasRecDel)
                addControl("R_E_C_D_E_L_", "COALESCE(NEWREC.R_E_C_D_E_L_ ,0)");
            if (!autoRecno)
                addControl("R_E_C_N_O_", "NEWREC.R_E_C_N_O_");
        }
        tString insert("  INSERT INTO ");
        insert += table;
        insert += " ( ";
        insert += names;
        insert += " )\n  VALUES ( ";
        insert += values;
        insert += ")";
        if (masterTable && autoRecno) {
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
    sql = "CREATE TRIGGER ";
    sql += view;
    sql += "_UPD INSTEAD OF UPDATE ON ";
    sql += view;
    sql += "\nREFERENCING NEW AS NEWREC\nFOR EACH ROW\nBEGIN\n";
    if (tableCount > 1)
        sql += "  DECLARE SQLSTATE CHAR(5);\n  DECLARE rcount INTEGER;\n";
    sql += "  UPDATE ";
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
        sql += columnOf(i);
        sql += " = NEWREC.";
        sql += fields[i]->Name;
    }
    if (hasDeleted)
        sql += first ? "   D_E_L_E_T_ = NEWREC.D_E_L_E_T_" : ",\n   D_E_L_E_T_ = NEWREC.D_E_L_E_T_";
    if (hasRecDel)
        sql += (first && !hasDeleted) ? "   R_E_C_D_E_L_ = NEWREC.R_E_C_D_E_L_"
                                      : ",\n   R_E_C_D_E_L_ = NEWREC.R_E_C_D_E_L_";
    sql += " WHERE ";
    sql += master;
    sql += ".R_E_C_N_O_ = NEWREC.R_E_C_N_O_;\n";
    for (int32_t t = 1; t < tableCount; ++t) {
        const char *table = distinct.Get(t);
        tString names;
        tString values;
        tString sets;
        for (size_t i = 0; i < count; ++i) {
            if (std::strcmp(tableOf(i), table) != 0)
                continue;
            if (!names.IsEmpty()) {
                names += ",";
                values += ",";
                sets += ",";
            }
            names += columnOf(i);
            values += "NEWREC.";
            values += fields[i]->Name;
            sets += columnOf(i);
            sets += " = NEWREC.";
            sets += fields[i]->Name;
        }
        sql += "\n   UPDATE ";
        sql += table;
        sql += " SET ";
        sql += sets;
        sql += "\n   WHERE ";
        sql += table;
        sql += ".R_E_C_N_O_ = NEWREC.R_E_C_N_O_;\n   GET DIAGNOSTICS rcount = ROW_COUNT;\n   IF rcount < 1 "
               "THEN\n"
               "     INSERT INTO ";
        sql += table;
        sql += " ( ";
        sql += names;
        sql += ",R_E_C_N_O_ )\n     VALUES ( ";
        sql += values;
        sql += ",NEWREC.R_E_C_N_O_ );\n   END IF;\n";
    }
    sql += "END\n";
    sql.Upper();
    statements.Add(sql.c_str());

    // INSTEAD OF DELETE.
    sql = "CREATE TRIGGER ";
    sql += view;
    sql += "_DEL INSTEAD OF DELETE ON ";
    sql += view;
    sql += "\nREFERENCING OLD AS OLDREC\nFOR EACH ROW\nBEGIN\n";
    for (int32_t t = 0; t < tableCount; ++t) {
        sql += "  DELETE FROM ";
        sql += distinct.Get(t);
        sql += " WHERE R_E_C_N_O_ = OLDREC.R_E_C_N_O_;\n";
    }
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
