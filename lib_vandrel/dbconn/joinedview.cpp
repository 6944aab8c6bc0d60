/*
 * Builds the SQL text for a view that joins a master table to auxiliary tables on equal
 * R_E_C_N_O_, and the pieces of the INSTEAD OF triggers that write through it. tJoinedView
 * describes the fields with their tables and columns, and the free functions walk it to return or
 * append text; nothing is executed here. What differs between uses comes in through the form and
 * row structures, such as the join words, the row prefix and the choice between view names and
 * column names. Table 0 is the master throughout, and the control columns are read from and
 * written to it, while auxiliary rows carry only the record number.
 */
#include "lib_vandrel/dbconn/joinedview.h"

#include <cstring>

#include "lib_vandrel/dbconn/field.h"
#include "lib_vandrel/dbconn/tabledef.h"

namespace vandrel::joinedview {

namespace {

// The record's control columns of the master, in the order of its column list.
struct tControl {
    bool has;
    const char *name;
};

} // namespace

// An empty result means the field has no substitute value, and callers then leave out the
// COALESCE.
tString EmptyValue(const tField &field) {
    tString value;
    field.AppendEmptyValue(value);
    return value;
}

// One position i addresses a field, its table and its column, so fields, tables and columns must
// list the same entries in the same order. The distinct tables must start with the master, because
// the loops here treat number 0 as such.
tJoinedView::tJoinedView(const char *master, const std::vector<tField *> &fields,
                         const tTableDefinition &masterDef, const tStringList &tables,
                         const tStringList &columns, const tStringList &distinct)
    : HasDeleted(masterDef.GetDeletedPos() >= 0), HasRecDel(masterDef.GetRecDelPos() >= 0),
      HasRecno(masterDef.GetRecnoPos() >= 0), AutoRecno(masterDef.IsAutoRecno()), m_master(master),
      m_fields(fields), m_tables(tables), m_columns(columns), m_distinct(distinct) {}

const char *tJoinedView::NameOf(size_t i) const {
    return m_fields[i]->Name.c_str();
}

// The comparison is exact, including case, so the master has to be spelled as it is in the table
// list.
bool tJoinedView::IsMaster(size_t i) const {
    return std::strcmp(TableOf(i), m_master) == 0;
}

bool tJoinedView::IsIn(size_t i, int32_t t) const {
    return std::strcmp(TableOf(i), Table(t)) == 0;
}

// Follows the parameter list that ViewText uses for form.item, which is why the unused field is
// accepted. For table AUX, column C1 and empty value 0 it appends "  COALESCE(AUX.C1,0)", or "
// AUX.C1" without coalesce.
void PlainSelectItem(tString &sql, const tField &, const char *table, const char *column, bool coalesce,
                     const tString &empty) {
    sql += coalesce ? "  COALESCE(" : "  ";
    sql += table;
    sql += ".";
    sql += column;
    if (coalesce) {
        sql += ",";
        sql += empty;
        sql += ")";
    }
}

// Type 0 keeps master rows that have no auxiliary row, type 1 drops them, and other types yield no
// join words. The trailing blank lets a table name follow directly.
const char *JoinKeyword(int32_t viewType) {
    return viewType == 0 ? "  LEFT OUTER JOIN " : (viewType == 1 ? "  INNER JOIN " : "");
}

// Writes the view's column names and then the select items. SQL pairs the two lists by position,
// so both passes must visit the fields and then the control columns in the same order.
tString ViewText(const tJoinedView &view, const tViewForm &form) {
    const char *master = view.Master();
    const tControl controls[] = {
        {view.HasDeleted, "D_E_L_E_T_"}, {view.HasRecDel, "R_E_C_D_E_L_"}, {view.HasRecno, "R_E_C_N_O_"}};
    tString sql("CREATE VIEW ");
    sql += form.view;
    sql += " (";
    for (size_t i = 0; i < view.Count(); ++i) {
        if (i)
            sql += ",";
        sql += view.NameOf(i);
    }
    for (const tControl &control : controls)
        if (control.has) {
            sql += ",";
            sql += control.name;
        }
    sql += ")\n  AS ( SELECT \n";
    for (size_t i = 0; i < view.Count(); ++i) {
        const tString empty = EmptyValue(view.Field(i));
        if (i)
            sql += ",\n";
        // Only an outer join can leave an auxiliary column NULL for want of a row, so master
        // columns and the other view types are selected as they are.
        const bool coalesce = !view.IsMaster(i) && form.viewType == 0 && !empty.IsEmpty();
        form.item(sql, view.Field(i), view.TableOf(i), view.ColumnOf(i), coalesce, empty);
    }
    for (const tControl &control : controls)
        if (control.has) {
            sql += ",\n  ";
            sql += master;
            sql += ".";
            sql += control.name;
        }
    sql += "\n  FROM ";
    sql += form.from;
    sql += "\n";
    // Starts at 1 because the master already stands in form.from. Every auxiliary table is joined
    // straight to the master, not to the table before it.
    for (int32_t t = 1; t < view.TableCount(); ++t) {
        if (t > 1)
            sql += "\n";
        sql += form.join;
        sql += view.Table(t);
        sql += " ON ";
        sql += master;
        sql += ".R_E_C_N_O_ = ";
        sql += view.Table(t);
        sql += ".R_E_C_N_O_";
    }
    sql += " )\n";
    return sql;
}

// Appends the columns and values of an INSERT into table t. Each value is read from the trigger
// row through row.prefix, and auxRecno is the SQL expression that numbers an auxiliary row.
void AppendInsertLists(tString &names, tString &values, const tJoinedView &view, int32_t t,
                       const tTriggerRow &row, const char *auxRecno) {
    // Testing names alone is enough for both separators, since the two lists grow together; a
    // caller that passes in filled lists must have filled both.
    auto add = [&](const char *name, const tString &value) {
        if (!names.IsEmpty()) {
            names += ",";
            values += ",\n    ";
        }
        names += name;
        values += value;
    };
    auto rowValue = [&](const char *name) {
        tString value(row.prefix);
        value += name;
        return value;
    };
    // The second argument has to bring its own comma: with prefix "N.", name C1 and ",0" the
    // result is "COALESCE(N.C1,0)".
    auto orEmpty = [&](const char *name, const char *empty) {
        tString value("COALESCE(");
        value += row.prefix;
        value += name;
        value += empty;
        value += ")";
        return value;
    };
    for (size_t i = 0; i < view.Count(); ++i) {
        if (!view.IsIn(i, t))
            continue;
        const char *name = row.byColumn ? view.ColumnOf(i) : view.NameOf(i);
        const tString empty = EmptyValue(view.Field(i));
        if (empty.IsEmpty()) {
            add(view.ColumnOf(i), rowValue(name));
        } else {
            tString tail(",");
            tail += empty;
            add(view.ColumnOf(i), orEmpty(name, tail.c_str()));
        }
    }
    // Auxiliary tables end here with the record number; the control columns that follow belong to
    // the master.
    if (t > 0) {
        add("R_E_C_N_O_", auxRecno);
        return;
    }
    if (view.HasDeleted)
        add("D_E_L_E_T_", orEmpty("D_E_L_E_T_", " ,' '"));
    if (view.HasRecDel)
        add("R_E_C_D_E_L_", orEmpty("R_E_C_D_E_L_", " ,0"));
    // With AutoRecno the statement names no record number, leaving it to the database to assign
    // one.
    if (!view.AutoRecno)
        add("R_E_C_N_O_", rowValue("R_E_C_N_O_"));
}

// Ends without a semicolon, unlike the update builders below, so the caller has to terminate the
// statement.
tString InsertText(const char *table, const tString &names, const tString &values) {
    tString insert("  INSERT INTO ");
    insert += table;
    insert += " ( ";
    insert += names;
    insert += " )\n  VALUES ( ";
    insert += values;
    insert += ")";
    return insert;
}

// Assigns the row's values without COALESCE, so a NULL in the trigger row is written as NULL. The
// record number only selects the row and is not among the control columns assigned.
void AppendMasterUpdate(tString &sql, const tJoinedView &view, const tTriggerRow &row) {
    sql += "  UPDATE ";
    sql += view.Master();
    sql += " SET\n";
    bool first = true;
    auto set = [&](const char *column, const char *name) {
        if (!first)
            sql += ",\n";
        first = false;
        sql += "   ";
        sql += column;
        sql += " = ";
        sql += row.prefix;
        sql += name;
    };
    for (size_t i = 0; i < view.Count(); ++i)
        if (view.IsMaster(i))
            set(view.ColumnOf(i), row.byColumn ? view.ColumnOf(i) : view.NameOf(i));
    if (view.HasDeleted)
        set("D_E_L_E_T_", "D_E_L_E_T_");
    if (view.HasRecDel)
        set("R_E_C_D_E_L_", "R_E_C_D_E_L_");
    sql += " WHERE ";
    sql += view.Master();
    sql += ".R_E_C_N_O_ = ";
    sql += row.prefix;
    sql += "R_E_C_N_O_;\n";
}

// Appends an UPDATE of the auxiliary row followed by an INSERT for the case that it does not exist
// yet. Both use the trigger row's record number, which keeps the row joined to its master.
void AppendAuxiliaryUpdate(tString &sql, const tJoinedView &view, int32_t t, const tTriggerRow &row,
                           const tAuxiliaryForm &form) {
    const char *table = view.Table(t);
    tString names;
    tString values;
    tString sets;
    for (size_t i = 0; i < view.Count(); ++i) {
        if (!view.IsIn(i, t))
            continue;
        // Target and source names are chosen independently: form.targetsByName decides the column
        // written, row.byColumn the name read from the trigger row.
        const char *target = form.targetsByName ? view.NameOf(i) : view.ColumnOf(i);
        tString value(row.prefix);
        value += row.byColumn ? view.ColumnOf(i) : view.NameOf(i);
        // The three lists grow in step, so one test serves them all. Two fields C1 and C2 with
        // prefix "N." give the sets "C1 = N.C1,C2 = N.C2".
        if (!names.IsEmpty()) {
            names += ",";
            values += ",";
            sets += ",";
        }
        names += target;
        values += value;
        sets += target;
        sets += " = ";
        sets += value;
    }
    // With skipUnused, a table that supplies no field of the view leaves sql untouched.
    if (form.skipUnused && names.IsEmpty())
        return;
    sql += "\n   UPDATE ";
    sql += table;
    sql += " SET ";
    sql += sets;
    sql += "\n   WHERE ";
    sql += table;
    sql += ".R_E_C_N_O_ = ";
    sql += row.prefix;
    sql += "R_E_C_N_O_;\n";
    // This text must open the IF that the closing "END IF;" ends, with a condition that holds when
    // the UPDATE found no row.
    sql += form.whenMissing;
    sql += "     INSERT INTO ";
    sql += table;
    sql += " ( ";
    sql += names;
    sql += ",R_E_C_N_O_ )\n     VALUES ( ";
    sql += values;
    sql += ",";
    sql += row.prefix;
    sql += "R_E_C_N_O_ );\n   END IF;\n";
}

// Repeats head, table name and tail for every table, the master first. Nothing is put between
// them, so head "X " and tail ";" over M and A give "X M;X A;".
void AppendPerTable(tString &sql, const tJoinedView &view, const char *head, const char *tail) {
    for (int32_t t = 0; t < view.TableCount(); ++t) {
        sql += head;
        sql += view.Table(t);
        sql += tail;
    }
}

// Returns the trigger's opening up to the row clause; the body is left to the caller. View V1 with
// suffix "_I" and event INSERT begins "CREATE TRIGGER V1_I INSTEAD OF INSERT ON V1". The row names
// declared in referencing must agree with the row prefix used in the body.
tString TriggerHead(const char *view, const char *suffix, const char *event, const char *referencing) {
    tString sql("CREATE TRIGGER ");
    sql += view;
    sql += suffix;
    sql += " INSTEAD OF ";
    sql += event;
    sql += " ON ";
    sql += view;
    sql += "\nREFERENCING ";
    sql += referencing;
    sql += "\nFOR EACH ROW\n";
    return sql;
}

} // namespace vandrel::joinedview
