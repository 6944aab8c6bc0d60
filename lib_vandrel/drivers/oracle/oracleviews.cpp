// Oracle joined views: the CREATE VIEW over a master table and the tables joined to it on the record number,
// the INSTEAD OF triggers that carry writes through the view into its tables, the drop and test texts, and
// the run of those statements, which drops what it made when one fails (each Oracle DDL commits on its
// own). Inside the triggers the :N side names the view's fields, the table side the columns they come
// from. Every name passed the view registry's check; the view's own must leave room for "_INS".

#include <cstring>
#include <strings.h>
#include <vector>

#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/drivers/oracle/oracleconnection.h"
#include "lib_vandrel/drivers/oracle/oraclestatement.h"

namespace vandrel {

namespace {

tString EmptyValue(const tField &field) {
    tString value;
    field.AppendEmptyValue(value);
    return value;
}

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
    const bool hasDeleted = masterDef.GetDeletedPos() >= 0;
    const bool hasRecDel = masterDef.GetRecDelPos() >= 0;
    const bool hasRecno = masterDef.GetRecnoPos() >= 0;
    const bool autoRecno = masterDef.IsAutoRecno();
    const int32_t viewType = GetViewType();
    const size_t count = fields.size();
    const int32_t tableCount = distinct.Count();
    auto tableOf = [&](size_t i) { return tables.Get(static_cast<int32_t>(i)); };
    auto columnOf = [&](size_t i) { return columns.Get(static_cast<int32_t>(i)); };
    auto nameOf = [&](size_t i) { return fields[i]->Name.c_str(); };
    auto isMaster = [&](size_t i) { return std::strcmp(tableOf(i), master) == 0; };

    // The view.
    tString sql("CREATE VIEW ");
    sql += view;
    sql += " (";
    for (size_t i = 0; i < count; ++i) {
        if (i)
            sql += ",";
        sql += nameOf(i);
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
        const bool coalesce = !isMaster(i) && viewType == 0 && !empty.IsEmpty();
        sql += coalesce ? "  COALESCE(" : "  ";
        sql += tableOf(i);
        sql += ".";
        sql += columnOf(i);
        if (coalesce) {
            sql += ",";
            sql += empty;
            sql += ")";
        }
    }
    const struct {
        bool has;
        const char *name;
    } controls[] = {{hasDeleted, "D_E_L_E_T_"}, {hasRecDel, "R_E_C_D_E_L_"}, {hasRecno, "R_E_C_N_O_"}};
    for (const auto &control : controls) {
        if (!control.has)
            continue;
        sql += ",\n  ";
        sql += master;
        sql += ".";
        sql += control.name;
    }
    sql += "\n  FROM ";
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
    if (!autoRecno && tableCount <= 1)
        return true;

    // INSTEAD OF INSERT.
    sql = "CREATE TRIGGER ";
    sql += view;
    sql += "_INS INSTEAD OF INSERT ON ";
    sql += view;
    sql += "\nREFERENCING NEW AS N\nFOR EACH ROW\n";
    if (autoRecno)
        sql += "DECLARE\n   nRecno number;\n";
    sql += "BEGIN\n";
    for (int32_t t = 0; t < tableCount; ++t) {
        const char *table = distinct.Get(t);
        const bool masterTable = t == 0;
        tString names;
        tString values;
        auto add = [&](const char *name, const tString &value) {
            if (!names.IsEmpty()) {
                names += ",";
                values += ",\n    ";
            }
            names += name;
            values += value;
        };
        for (size_t i = 0; i < count; ++i) {
            if (std::strcmp(tableOf(i), table) != 0)
                continue;
            const tString empty = EmptyValue(*fields[i]);
            tString value(empty.IsEmpty() ? ":N." : "COALESCE(:N.");
            value += nameOf(i);
            if (!empty.IsEmpty()) {
                value += ",";
                value += empty;
                value += ")";
            }
            add(columnOf(i), value);
        }
        if (!masterTable) {
            add("R_E_C_N_O_", autoRecno ? "nRecno" : "COALESCE(:N.R_E_C_N_O_ ,0)");
        } else {
            if (hasDeleted)
                add("D_E_L_E_T_", "COALESCE(:N.D_E_L_E_T_ ,' ')");
            if (hasRecDel)
                add("R_E_C_D_E_L_", "COALESCE(:N.R_E_C_D_E_L_ ,0)");
            if (!autoRecno)
                add("R_E_C_N_O_", ":N.R_E_C_N_O_");
        }
        sql += "  INSERT INTO ";
        sql += table;
        sql += " ( ";
        sql += names;
        sql += " )\n  VALUES ( ";
        sql += values;
        sql += ");\n";
        if (masterTable && autoRecno) {
            sql += "SELECT ";
            sql += master;
            sql += "_SEQ.CURRVAL INTO nRecno FROM dual;\n";
        }
    }
    sql += "END;\n";
    sql.Upper();
    statements.Add(sql.c_str());

    // INSTEAD OF UPDATE.
    sql = "CREATE TRIGGER ";
    sql += view;
    sql += "_UPD INSTEAD OF UPDATE ON ";
    sql += view;
    sql += "\nREFERENCING NEW AS N\nFOR EACH ROW\nBEGIN\n  UPDATE ";
    sql += master;
    sql += " SET\n";
    bool first = true;
    auto set = [&](const char *column, const char *name) {
        if (!first)
            sql += ",\n";
        first = false;
        sql += "   ";
        sql += column;
        sql += " = :N.";
        sql += name;
    };
    for (size_t i = 0; i < count; ++i)
        if (isMaster(i))
            set(columnOf(i), nameOf(i));
    if (hasDeleted)
        set("D_E_L_E_T_", "D_E_L_E_T_");
    if (hasRecDel)
        set("R_E_C_D_E_L_", "R_E_C_D_E_L_");
    sql += " WHERE ";
    sql += master;
    sql += ".R_E_C_N_O_ = :N.R_E_C_N_O_;\n";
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
            values += ":N.";
            values += nameOf(i);
            sets += columnOf(i);
            sets += " = :N.";
            sets += nameOf(i);
        }
        sql += "\n   UPDATE ";
        sql += table;
        sql += " SET ";
        sql += sets;
        sql += "\n   WHERE ";
        sql += table;
        sql += ".R_E_C_N_O_ = :N.R_E_C_N_O_;\n   IF SQL%ROWCOUNT < 1 THEN\n     INSERT INTO ";
        sql += table;
        sql += " ( ";
        sql += names;
        sql += ",R_E_C_N_O_ )\n     VALUES ( ";
        sql += values;
        sql += ",:N.R_E_C_N_O_ );\n   END IF;\n";
    }
    sql += "END;\n";
    sql.Upper();
    statements.Add(sql.c_str());

    // INSTEAD OF DELETE (its letter case kept).
    sql = "CREATE TRIGGER ";
    sql += view;
    sql += "_DEL INSTEAD OF DELETE ON ";
    sql += view;
    sql += "\nREFERENCING OLD AS O\nFOR EACH ROW\nBEGIN\n";
    for (int32_t t = 0; t < tableCount; ++t) {
        sql += "  DELETE FROM ";
        sql += distinct.Get(t);
        sql += " WHERE R_E_C_N_O_ = :O.R_E_C_N_O_;\n";
    }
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
