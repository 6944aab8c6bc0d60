// PostgreSQL table creation: CREATE TABLE texts with the record-number column, primary key and defaults, the
// stamp trigger and index that follow it, and the table-level operations on the same objects.

#include <cstring>
#include <memory>

#include "lib_vandrel/drivers/postgres/pgconnection.h"
#include "lib_vandrel/drivers/postgres/pgsql.h"
#include "lib_vandrel/drivers/postgres/pgstatement.h"

namespace vandrel {

// Builds the SQL that creates a table from its definition and runs the statements that look after
// the objects around it: the stamp trigger and its function, the stamp index and the record-number
// sequence. Building the CREATE TABLE text executes nothing, but it does write the chosen database
// type back into each field. AfterCreateTable needs the table to exist already, and it makes the
// trigger before the index. Trigger, function and sequence names are derived from the table name
// wherever they are needed, so the creating and the dropping code must change together.
void tPostgresConnection::GetCreateTableSQL(tString &out, tTableDefinition *definition) {
    GetCreateTableSQL(out, definition, nullptr);
}

// kept gives the default text to carry over for a field, and rule says whether the column may be
// null and whether it had a default. Either may be empty, in which case a blank text or a
// default-built rule is used. A serial column consults neither.
void tPostgresConnection::GetCreateTableSQL(tString &out, tTableDefinition *definition,
                                            const std::function<tString(const tField &field)> &kept,
                                            const std::function<tPgColumnRule(const tField &field)> &rule) {
    out.Clear();
    if (definition == nullptr || !CheckName(definition->GetName(), "tPostgresConnection::GetCreateTableSQL"))
        return;
    // The names go into the SQL unquoted, so they are all checked before any text is written. A
    // refused name leaves out empty, not half built.
    for (int32_t i = 0; i < definition->GetFieldCount(); ++i)
        if (!CheckName(definition->GetField(i)->Name.c_str(), "tPostgresConnection::GetCreateTableSQL"))
            return;
    const char *table = definition->GetName();
    const bool temporary = definition->IsTemporary();
    out += temporary ? "CREATE TEMPORARY TABLE " : "CREATE TABLE ";
    out += table;
    out += "(";
    bool hasRecnoType = false;
    for (int32_t i = 0; i < definition->GetFieldCount(); ++i) {
        tField *field = definition->GetField(i);
        if (i > 0)
            out += ", ";
        if (field->Type == 'R')
            hasRecnoType = true;
        // Type and name must both match, and one of four conditions must ask for automatic
        // numbering. Otherwise the record number is written like an ordinary column by
        // GetColumnDefinition.
        bool serial = field->Type == 'R' && field->Name.CompareNoCase("R_E_C_N_O_") == 0 &&
                      (GetUnifiedMode() == 2 || m_autoRecnoMode || definition->IsAutoRecno() || temporary);
        if (serial) {
            out += field->Name;
            const char *type = definition->IsLargeRecno() ? "bigserial" : "serial";
            out += " ";
            out += type;
            field->DBTypeName = type;
        } else {
            GetColumnDefinition(out, field, definition->IsLargeRecno(), kept ? kept(*field) : tString(),
                                rule ? rule(*field) : tPgColumnRule());
        }
    }
    // A field of type R brings the primary key whether or not it was written as serial. Table
    // ORDERS gets the constraint ORDERS_PK.
    if (hasRecnoType) {
        out += ", CONSTRAINT ";
        out += table;
        out += "_PK PRIMARY KEY (R_E_C_N_O_) ";
    }
    out += ")";
    GetPartKeyClause(out);
    // PostgreSQL's grammar wants ON COMMIT before TABLESPACE, so these two clauses cannot be
    // swapped.
    if (temporary)
        out += " ON COMMIT PRESERVE ROWS";
    if (!GetSettings().TableSpace.IsEmpty()) {
        out += " TABLESPACE ";
        out += GetSettings().TableSpace;
    }
}

// Appends name, type and at most one default. The first matching case returns, so the order of the
// tests is their precedence, and only the last case writes not null.
void tPostgresConnection::GetColumnDefinition(tString &out, tField *field, bool largeRecno,
                                              const tString &kept, const tPgColumnRule &rule) {
    const tString &name = field->Name;
    out += name;
    out += " ";
    const bool uuid = IsUUIDField(name.c_str());
    if (uuid) {
        out += "uuid";
        field->DBTypeName = "uuid";
    } else {
        GetFieldType(out, field->Type, field->Length, field->Decimals, field->DBTypeName, largeRecno);
    }
    // A memo gets no default of the gateway's, but keeps one a DBA gave it.
    if (field->Type == 'M') {
        if (!kept.IsEmpty())
            out += " default " + kept + " ";
        return;
    }
    // The stamps are the database's to write: a new row takes the time of its insert.
    if (name == "S_T_A_M_P_" || name == "I_N_S_D_T_") {
        out += " default timezone('utc', now()) ";
        return;
    }
    if (uuid) {
        out += " default gen_random_uuid() ";
        return;
    }
    if (field->Type == 'J')
        return;
    // The rule's own Nullable wins, and AcceptNullContent decides only when the rule has none. The
    // four names listed here fall through to the not null case even when nulls are accepted.
    if (rule.Nullable.value_or(GetSettings().AcceptNullContent) && name != "R_E_C_N_O_" &&
        name != "R_E_C_D_E_L_" && name != "D_E_L_E_T_" && name != "R_E_C_I_N_P_") {
        // A nullable column gets a default only if it had one: the kept text if there is any,
        // otherwise the usual one for its type. With neither, an insert that omits the column
        // stores null.
        if (!kept.IsEmpty())
            out += " default " + kept + " ";
        else if (rule.HadDefault) {
            out += " ";
            GetFieldDefValue(out, field->Type, field->Length);
            out += " ";
        }
        return;
    }
    out += " not null ";
    if (kept.IsEmpty())
        GetFieldDefValue(out, field->Type, field->Length);
    else
        out += "default " + kept;
}

void tPostgresConnection::GetFieldDefValue(tString &out, char type, int32_t length) {
    AppendDefaultClause(out, type, length, "tPostgresConnection::GetFieldDefValue");
}

void tPostgresConnection::GetRecnoIndex(tString &out, tTableDefinition *definition) {
    out.Clear();
    if (definition != nullptr)
        GetRecnoIndex(definition->GetName(), out, false);
}

// Empty text means that no key is to be added, so callers test for it before executing.
void tPostgresConnection::GetRecnoIndex(const char *table, tString &out, bool suppress) {
    out.Clear();
    if (GetUnifiedMode() == 2 || m_autoRecnoMode || suppress || !PgIsIdentifier(table))
        return;
    out = "ALTER TABLE ";
    out += table;
    out += " ADD PRIMARY KEY (R_E_C_N_O_)";
}

void tPostgresConnection::GetIndexStorageClause(tString &out) {
    if (!GetSettings().IndexSpace.IsEmpty()) {
        out += " TABLESPACE ";
        out += GetSettings().IndexSpace;
    }
}

// Returns 0 also when there is nothing to do, as for a temporary table or one without a stamp or
// record number.
int32_t tPostgresConnection::AfterCreateTable(tTableDefinition *definition) {
    if (definition == nullptr || !definition->HasRowStamp() || definition->IsTemporary() ||
        definition->GetRecnoPos() < 0)
        return 0;
    int16_t status = CreateStampTriggerStatus(definition->GetName());
    if (status != 0)
        return status;
    tString sql;
    CreateStampIndex(sql, definition->GetName());
    if (!sql.IsEmpty() && !Exec(sql.c_str(), "tPostgresConnection::AfterCreateTable"))
        return -19;
    return 0;
}

// Only builds the text. Table ORDERS gives CREATE INDEX ORDERS_ST ON ORDERS(S_T_A_M_P_), and
// setting StampIndex to false gives empty text.
void tPostgresConnection::CreateStampIndex(tString &out, const char *table) {
    out.Clear();
    if (!PgIsIdentifier(table) || !GetConfigBool(GetDBMSName(), GetAlias(), "StampIndex", true))
        return;
    out = "CREATE INDEX ";
    out += table;
    out += "_ST ON ";
    out += table;
    out += "(S_T_A_M_P_)";
}

// The trigger covers updates only, because the column's default already stamps a new row.
int16_t tPostgresConnection::CreateStampTriggerStatus(const char *table) {
    const char *where = "tPostgresConnection::CreateStampTrigger";
    if (!CheckName(table, where))
        return -19;
    tString trigger(table);
    trigger += "_STAMP";
    tString sql;
    // CREATE TRIGGER fails if the name is already taken on this table, so an old trigger goes
    // first. The result of the drop is not tested, as a trigger left behind makes the create below
    // fail.
    if (isTrigger(trigger.c_str())) {
        sql.sprintf("DROP TRIGGER %s ON %s", trigger.c_str(), table);
        Exec(PgLower(sql.c_str()).c_str(), where);
    }
    // The function must exist before the trigger that names it. Lower-casing the whole statement
    // does not change its meaning, since the names are unquoted and the only literal is already in
    // lower case.
    sql = "CREATE OR REPLACE FUNCTION ";
    sql += table;
    sql += "_FN_STAMP() RETURNS trigger AS $$\nBEGIN\n   NEW.S_T_A_M_P_ = timezone('utc', now());    RETURN "
           "NEW;\nEND;\n$$ LANGUAGE plpgsql;";
    if (!Exec(PgLower(sql.c_str()).c_str(), where))
        return -19;
    // BEFORE lets the function change NEW while the row is still to be stored.
    sql = "CREATE TRIGGER ";
    sql += trigger;
    sql += " \n   BEFORE UPDATE ON ";
    sql += table;
    sql += "\n   FOR EACH ROW\n   EXECUTE PROCEDURE ";
    sql += table;
    sql += "_FN_STAMP();\n";
    return Exec(PgLower(sql.c_str()).c_str(), where) ? 0 : -19;
}

// The trigger goes before the function, because PostgreSQL refuses to drop a function that a
// trigger still uses. Finding neither counts as success.
bool tPostgresConnection::DropStampTrigger(const char *table, const char *label) {
    if (!CheckName(table, label))
        return false;
    tString trigger(table);
    trigger += "_STAMP";
    tString sql;
    std::vector<std::string> values{PgLower(table).c_str()};
    // The trigger goes with its table; it is only dropped here when the table is still there.
    if (isTrigger(trigger.c_str()) &&
        QueryHasRow("select relname from pg_class where oid = to_regclass(?)", values, label)) {
        sql.sprintf("DROP TRIGGER %s ON %s", trigger.c_str(), table);
        if (!Exec(PgLower(sql.c_str()).c_str(), label))
            return false;
    }
    tString function(table);
    function += "_FN_STAMP";
    // Dropping a table does not drop the function, so it is looked for even when the table is
    // gone.
    if (!isFunction(function.c_str()))
        return true;
    sql = "DROP FUNCTION ";
    sql += function;
    sql += "()";
    return Exec(PgLower(sql.c_str()).c_str(), label);
}

bool tPostgresConnection::ClearTable(const char *table, bool) {
    const char *where = "tPostgresConnection::ClearTable";
    if (!CheckName(table, where))
        return false;
    tString sql("DELETE FROM ");
    sql += table;
    if (!Exec(sql.c_str(), where))
        return false;
    // PostgreSQL names a serial column's sequence table_column_seq, so ORDERS gives
    // orders_r_e_c_n_o__seq, with two underscores before seq.
    tString sequence(PgLower(table));
    sequence += "_r_e_c_n_o__seq";
    std::vector<std::string> values{sequence.c_str()};
    if (!QueryHasRow("select relname from pg_class where oid = to_regclass(?) and relkind = 'S'", values,
                     where))
        return true;
    sql = "ALTER SEQUENCE ";
    sql += sequence;
    sql += " RESTART WITH 1";
    return Exec(sql.c_str(), where);
}

// Returns the highest record number, not the number of rows: records 1, 2 and 9 give 9. An empty
// table gives 0 and a failure -1, and AdjustRecnoSequence builds on these values.
int64_t tPostgresConnection::GetRecCount(const char *table, bool) {
    const char *where = "tPostgresConnection::GetRecCount";
    if (!CheckName(table, where))
        return -1;
    tString sql("SELECT R_E_C_N_O_ FROM ");
    sql += table;
    sql += " ORDER BY R_E_C_N_O_ DESC LIMIT 1";
    std::unique_ptr<tPostgresStmt> stmt(NewStmt());
    if (!stmt || !stmt->ExecDirect(sql.c_str(), where, true, false))
        return -1;
    if (stmt->GetColumnCount() < 1 || !stmt->Fetch())
        return 0;
    int64_t count = 0;
    if (!TakeHighestRecno(stmt->FieldAsDouble(0), count, where, table, "R_E_C_N_O_"))
        return -1;
    return count;
}

} // namespace vandrel
