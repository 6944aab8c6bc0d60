// Joined views of the MSSQL connection: the view over a master table and its auxiliary tables, and the
// INSTEAD OF triggers that make it writable.

#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "lib_vandrel/dbconn/field.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/drivers/mssql/mssqlconnection.h"

namespace vandrel {

namespace {

// The master's control columns the view carries, each with whether the master has it.
std::array<std::pair<bool, const char *>, 3> Controls(bool deleted, bool recDel, bool recno) {
    // The leading dot suits the select list, where the master's name comes before it; the view's
    // column list skips it with control + 1.
    return {std::pair{deleted, ".D_E_L_E_T_"}, std::pair{recDel, ".R_E_C_D_E_L_"},
            std::pair{recno, ".R_E_C_N_O_"}};
}

} // namespace

// Adds a CREATE VIEW to statements and, where needed, three CREATE TRIGGER texts, which must run
// after it. Entry i of tables and columns says where view field i is stored. distinct lists the
// tables once each with the master at index 0: the joins start at 1, and only entry 0 gets the
// deletion columns. Every table in distinct should supply at least one view field, or its SET list
// would lack a column. False is returned before anything is added.
bool tMSSQLConnection::BuildViewSQL(tStringList &statements, const char *master, const char *view,
                                    const std::vector<tField *> &fields, const tTableDefinition &masterDef,
                                    tStringList &tables, tStringList &columns, tStringList &distinct) {
    const char *where = "tMSSQLConnection::BuildViewSQL";
    const size_t count = fields.size();
    // Every name reaches the texts: the view's (and its triggers' V_INS), the tables', the master's cursor
    // M_CURSOR, the fields and their source columns.
    if (!CheckName(view, where, 4) || !CheckName(master, where, 7))
        return false;
    for (int32_t k = 0; k < distinct.Count(); ++k)
        if (!CheckName(distinct.Get(k), where))
            return false;
    if (tables.Count() < static_cast<int32_t>(count) || columns.Count() < static_cast<int32_t>(count))
        return false;
    for (size_t i = 0; i < count; ++i)
        if (!CheckName(fields[i]->Name.c_str(), where) ||
            !CheckName(columns.Get(static_cast<int32_t>(i)), where) ||
            !CheckName(tables.Get(static_cast<int32_t>(i)), where))
            return false;

    const bool hasDeleted = masterDef.GetDeletedPos() >= 0;
    const bool hasRecDel = masterDef.GetRecDelPos() >= 0;
    const bool hasRecno = masterDef.GetRecnoPos() >= 0;
    const bool large = masterDef.IsLargeRecno();
    const bool automatic = masterDef.IsAutoRecno();
    const int32_t viewType = GetViewType();
    auto table = [&](size_t i) { return tables.Get(static_cast<int32_t>(i)); };
    auto column = [&](size_t i) { return columns.Get(static_cast<int32_t>(i)); };
    // Stays empty for type 'M', which makes the code below use the bare column or variable instead
    // of a COALESCE.
    auto empty = [&](size_t i) {
        tString value;
        if (fields[i]->Type != 'M')
            fields[i]->AppendEmptyValue(value);
        return value;
    };
    auto name = [](const char *text) {
        tString out;
        AppendName(out, text);
        return out;
    };

    tString sql("CREATE VIEW ");
    sql += QualifiedName(view);
    sql += " (";
    for (size_t i = 0; i < count; ++i) {
        if (i > 0)
            sql += ",";
        sql += fields[i]->Name;
    }
    // The column list names only the control columns the select list carries.
    for (const auto &[present, control] : Controls(hasDeleted, hasRecDel, hasRecno))
        if (present) {
            sql += ",";
            sql += control + 1;
        }
    sql += ")\n  AS ( SELECT \n";
    for (size_t i = 0; i < count; ++i) {
        if (i > 0)
            sql += ",\n";
        const tString value = empty(i);
        // Only an auxiliary table in a view of type 0 can lack the joined row and read as NULL;
        // its columns get the field's empty value instead. Master columns, memos and other view
        // types are selected as they are.
        if (std::strcmp(table(i), master) == 0 || value.IsEmpty() || viewType != 0) {
            sql += "  ";
            sql += name(table(i));
            sql += ".";
            sql += column(i);
        } else {
            sql += "  COALESCE(";
            sql += name(table(i));
            sql += ".";
            sql += column(i);
            sql += ",";
            sql += value;
            sql += ")";
        }
    }
    const tString m = name(master);
    for (const auto &[present, control] : Controls(hasDeleted, hasRecDel, hasRecno))
        if (present) {
            sql += ",\n  ";
            sql += m;
            sql += control;
        }
    sql += "\n  FROM ";
    sql += QualifiedName(master);
    for (int32_t k = 1; k < distinct.Count(); ++k) {
        sql += "\n";
        sql += viewType == 0 ? "  LEFT OUTER JOIN " : viewType == 1 ? "  INNER JOIN " : "";
        sql += name(distinct.Get(k));
        sql += " ON ";
        sql += m;
        sql += ".R_E_C_N_O_ = ";
        sql += name(distinct.Get(k));
        sql += ".R_E_C_N_O_";
    }
    sql += " )\n";
    statements.Add(sql.c_str());
    // With one table and a record number the client supplies, the view alone is enough. Several
    // tables need triggers to spread a write over them, and an automatic number needs them to
    // leave R_E_C_N_O_ out of the insert.
    if (!automatic && distinct.Count() <= 1)
        return true;

    // One variable per view field (@v + its name); C[i] is where its value goes.
    const char *recnoType = large ? "BIGINT" : "INT";
    tString declarations, variables, cursorColumns;
    // variables and cursorColumns must grow in the same order, here and for the control columns
    // below, because FETCH assigns by position.
    for (size_t i = 0; i < count; ++i) {
        tString type, dbType;
        GetFieldType(type, fields[i]->Type, fields[i]->Length, fields[i]->Decimals, dbType, large);
        declarations += "  DECLARE @v";
        declarations += fields[i]->Name;
        declarations += " ";
        declarations += type;
        declarations += ";\n";
        if (i > 0) {
            variables += ",";
            cursorColumns += ",";
        }
        variables += "@v";
        variables += fields[i]->Name;
        cursorColumns += fields[i]->Name;
    }
    if (hasDeleted) {
        declarations += "  DECLARE @vD_E_L_E_T_ CHAR(1);\n";
        variables += ",@vD_E_L_E_T_";
        cursorColumns += ",D_E_L_E_T_";
    }
    if (hasRecDel) {
        declarations += "  DECLARE @vR_E_C_D_E_L_ ";
        declarations += recnoType;
        declarations += ";\n";
        variables += ",@vR_E_C_D_E_L_";
        cursorColumns += ",R_E_C_D_E_L_";
    }
    declarations += "  DECLARE @vR_E_C_N_O_ ";
    declarations += recnoType;
    declarations += ";\n\n";
    variables += ",@vR_E_C_N_O_";
    cursorColumns += ",R_E_C_N_O_";
    tString cursor(master);
    cursor += "_CURSOR";
    const tString g = name(cursor.c_str());
    // A trigger fires once per statement, however many rows it writes, so a cursor walks INSERTED.
    // open ends inside the WHILE loop, and what follows it runs once per row; close fetches the
    // next row and ends the loop, the cursor and the trigger body. Each use of open needs its
    // close.
    tString open;
    open += declarations;
    open += "  DECLARE " + g + " CURSOR FOR\n";
    open += "  SELECT " + cursorColumns + "\n";
    open += "  FROM INSERTED FOR READ ONLY;\n\n";
    open += "  OPEN " + g + ";\n";
    open += "  FETCH NEXT FROM " + g + " INTO " + variables + ";\n";
    open += "  WHILE @@FETCH_STATUS = 0 BEGIN \n";
    tString close;
    close += "    FETCH NEXT FROM " + g + " INTO " + variables + ";\n";
    close += "  END;\n";
    close += "  CLOSE " + g + ";\n";
    close += "  DEALLOCATE  " + g + ";\n\n";
    close += "END;\n";
    // For a view V1 the suffix _INS gives [V1_INS], which is why CheckName keeps 4 characters free
    // in the view's name.
    auto trigger = [&](const char *suffix, const char *kind) {
        tString text("CREATE TRIGGER ");
        tString triggerName(view);
        triggerName += suffix;
        text += name(triggerName.c_str());
        text += " ON ";
        text += name(view);
        text += "\n";
        text += kind;
        text += "BEGIN\n";
        return text;
    };

    tString insert = trigger("_INS", "INSTEAD OF INSERT AS\n");
    insert += open;
    // The master must come first: its insert settles the record number that the auxiliary rows
    // then share.
    for (int32_t k = 0; k < distinct.Count(); ++k) {
        const char *target = distinct.Get(k);
        tString list, values;
        for (size_t i = 0; i < count; ++i) {
            if (std::strcmp(table(i), target) != 0)
                continue;
            if (!list.IsEmpty()) {
                list += ",";
                values += ",\n      ";
            }
            list += column(i);
            // A field the client's INSERT left out arrives as NULL and is stored as its empty
            // value; memos keep the NULL.
            const tString value = empty(i);
            if (value.IsEmpty()) {
                values += "@v";
                values += fields[i]->Name;
            } else {
                values += "COALESCE(@v";
                values += fields[i]->Name;
                values += ",";
                values += value;
                values += ")";
            }
        }
        if (k > 0) {
            list += ",R_E_C_N_O_";
            values += ",\n      @vR_E_C_N_O_";
        } else {
            if (hasDeleted) {
                list += ",D_E_L_E_T_";
                values += ",\n      COALESCE(@vD_E_L_E_T_ ,' ')";
            }
            if (hasRecDel) {
                list += ",R_E_C_D_E_L_";
                values += ",\n      COALESCE(@vR_E_C_D_E_L_ ,0)";
            }
            if (!automatic) {
                list += ",R_E_C_N_O_";
                values += ",\n      @vR_E_C_N_O_";
            }
        }
        insert += "    INSERT INTO " + name(target) + " ( " + list + " )\n";
        insert += "      VALUES (" + values + " );\n\n";
        // Read straight after the master's insert, before another insert in this scope can change
        // it. If the server assigns 57, every auxiliary row is written with R_E_C_N_O_ 57.
        if (k == 0 && automatic)
            insert += "    SET @vR_E_C_N_O_ = SCOPE_IDENTITY();\n";
    }
    insert += close;
    statements.Add(insert.c_str());

    tString update = trigger("_UPD", "INSTEAD OF UPDATE AS\n");
    update += open;
    // INSERTED holds all columns of the updated row, changed or not, so every column is set again
    // in every table. targets and values are gathered alongside for the insert that may follow.
    for (int32_t k = 0; k < distinct.Count(); ++k) {
        const char *target = distinct.Get(k);
        tString set, targets, values;
        for (size_t i = 0; i < count; ++i) {
            if (std::strcmp(table(i), target) != 0)
                continue;
            if (!set.IsEmpty()) {
                set += ",\n      ";
                targets += ",";
                values += ",";
            }
            set += column(i);
            set += " = @v";
            set += fields[i]->Name;
            targets += column(i);
            values += "@v";
            values += fields[i]->Name;
        }
        if (k == 0) {
            if (hasDeleted)
                set += ",\n      D_E_L_E_T_ = @vD_E_L_E_T_";
            if (hasRecDel)
                set += ",\n      R_E_C_D_E_L_ = @vR_E_C_D_E_L_";
        }
        update += "    UPDATE " + name(target) + " SET " + set + "\n";
        update += "      WHERE " + name(target) + ".R_E_C_N_O_ = @vR_E_C_N_O_;\n\n";
        if (k > 0) {
            // An auxiliary table may have no row for this record yet, as a view of type 0 allows;
            // the update then touches 0 rows and the row is inserted. The test must directly
            // follow the UPDATE, since the next statement resets @@ROWCOUNT.
            update += "    IF @@ROWCOUNT = 0 BEGIN\n";
            update += "      INSERT INTO " + name(target) + " ( " + targets + ",R_E_C_N_O_ )\n";
            update += "      VALUES ( " + values + ",@vR_E_C_N_O_ );\n";
            update += "    END\n";
        }
    }
    update += close;
    statements.Add(update.c_str());

    tString remove = trigger("_DEL", "INSTEAD OF DELETE AS\n");
    // No cursor is needed, as one DELETE per table covers all record numbers in DELETED. Rows are
    // removed physically, not marked in D_E_L_E_T_.
    for (int32_t k = 0; k < distinct.Count(); ++k)
        remove += "  DELETE FROM " + name(distinct.Get(k)) +
                  " WHERE R_E_C_N_O_ IN ( SELECT R_E_C_N_O_ FROM DELETED );\n";
    remove += "END;\n";
    statements.Add(remove.c_str());
    return true;
}

} // namespace vandrel
