// DB2 table creation: the type mapping, column clauses, CREATE TABLE and DECLARE GLOBAL TEMPORARY TABLE,
// the record-number key, the sequence and trigger of tables with automatic record numbers, the number of
// the row just inserted, temporary-table names and the session-parameter table QOR_PARAM.

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "lib_base/consolelog.h"
#include "lib_base/translate.h"
#include "lib_vandrel/dbconn/columnddl.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/drivers/db2/db2connection.h"
#include "lib_vandrel/drivers/db2/db2sql.h"
#include "lib_vandrel/drivers/db2/db2statement.h"
#include "lib_vandrel/isam/genericfile.h"

namespace vandrel {

namespace {

const char *Tr(const char *text) {
    return Translate("tDB2Connection", text);
}

} // namespace

// Appends the DB2 column type to out and, when typeName is given, stores the bare name without its
// length: a 'C' of width 10 adds GetStringTypeName() followed by "(10)" but stores the name alone.
// The decimals argument is unnamed because no type uses it; numeric types all become DOUBLE.
void tDB2Connection::GetFieldType(tString &out, char type, int32_t width, int32_t, tString *typeName,
                                  bool large) {
    char text[64];
    const char *name = nullptr;
    switch (type) {
    case 'A':
    case 'C':
        name = GetStringTypeName();
        std::snprintf(text, sizeof text, "%s(%u)", name, static_cast<unsigned>(width));
        break;
    case 'D':
    case 'L':
        name = "VARCHAR";
        std::snprintf(text, sizeof text, "VARCHAR(%u)", static_cast<unsigned>(width));
        break;
    case 'B':
    case 'F':
    case 'N':
    case 'P':
    case 'Z':
        name = "DOUBLE";
        std::snprintf(text, sizeof text, "DOUBLE");
        break;
    case 'J':
        name = "DATE";
        std::snprintf(text, sizeof text, "DATE");
        break;
    case 'M':
        // A memo's width does not set its size, which comes from MemoSize(); it only picks the
        // type. Width 11 gives CLOB, and every other width, such as 10, gives BLOB.
        name = width == 11 ? "CLOB" : "BLOB";
        std::snprintf(text, sizeof text, "%s(%lld)", name, static_cast<long long>(MemoSize()));
        break;
    case 'R':
        name = large ? "BIGINT" : "INTEGER";
        std::snprintf(text, sizeof text, "%s", name);
        break;
    default:
        // An unknown type is only logged: out and typeName stay as they were, and the caller gets
        // no sign of it from the void return.
        ConsoleLogPrintf("[tDB2Connection::GetFieldType] UNKNOWN FIELD TYPE %c\n", type);
        return;
    }
    out += text;
    if (typeName != nullptr)
        *typeName = name;
}

// Writes one column clause in the order name, type, nullability, default. The type comes from
// GetFieldType, which also fills typeName. A null name writes the clause without one, and the name
// tests below then see an empty string. An engaged nullable overrides the AcceptNullContent
// setting.
void tDB2Connection::GetCreateField(tString &out, const char *name, char type, int32_t width,
                                    int32_t decimals, bool temporary, tString *typeName, bool large,
                                    const tString &kept, std::optional<bool> nullable, bool hadDefault) {
    if (name != nullptr) {
        out += name;
        out += " ";
    }
    GetFieldType(out, type, width, decimals, typeName, large);
    const char *n = name ? name : "";
    // A kept default is ignored for the columns IsNotNullControl names; these go on to the NOT
    // NULL branch and the defaults below it, unless their type is 'M' or 'J'.
    const bool ownDefault = !kept.IsEmpty() && !IsNotNullControl(n);
    // Memos and native dates are nullable whatever the setting or the nullable argument says, so
    // they never get NOT NULL or the generated empty default. An empty 'J' date is held as NULL.
    if (type == 'M' || type == 'J' ||
        (nullable.value_or(GetSettings().AcceptNullContent) && !IsNotNullControl(n))) {
        if (ownDefault) {
            out += " DEFAULT ";
            out += kept;
            return;
        }
        // A nullable column normally ends here without a default. Only one that had a default
        // before, and is neither memo nor native date, goes on to get the empty default.
        if (!hadDefault || type == 'M' || type == 'J')
            return;
    } else {
        out += " NOT NULL ";
    }
    if (ownDefault) {
        out += " DEFAULT ";
        out += kept;
        return;
    }
    if (strcasecmp(n, "R_E_C_N_O_") == 0 && (GetUnifiedMode() == 2 || m_autoRecnoMode || temporary)) {
        // DB2 itself numbers the rows of a temporary table, so AfterCreateTable makes no sequence
        // for one and GetInsertedRecno reads its number with IDENTITY_VAL_LOCAL().
        if (temporary)
            out += " GENERATED ALWAYS AS IDENTITY ";
        if (ThreadInfo())
            ConsoleLogPrintf("[INFO] GetCreateField [%s] as IDENTITY.\n", n);
        return;
    }
    // The length passed for the empty value is 1 with TrimRightSpace on, otherwise the width held
    // within 0 to 252: width 10 stays 10, width 300 becomes 252 and a negative width becomes 0.
    AppendEmptyDefault(out, type, GetSettings().TrimRightSpace ? 1 : std::min(std::max(width, 0), 252));
}

// Adds INDEX IN only when a table space is configured too, since DB2 takes that clause as a
// companion of IN. With an index space alone the error is logged, nothing is appended and the
// statement is still built.
void tDB2Connection::GetIndexSpace(tString &out) {
    if (GetSettings().IndexSpace.IsEmpty())
        return;
    if (!GetSettings().TableSpace.IsEmpty()) {
        out += " INDEX IN ";
        out += GetSettings().IndexSpace;
        return;
    }
    ConsoleLogPrintf("[ERROR] (tDB2Connection::GetIndexSpace) Tablespace key is not defined in %s\n",
                     "vandrel.ini");
}

// Builds the statement without running it. Since out is cleared first and all names are checked
// before any text is added, a null definition or a refused name leaves it empty.
void tDB2Connection::GetCreateTableSQL(tString &out, tTableDefinition *definition,
                                       const tRestructurePlan *plan) {
    const char *where = "tDB2Connection::GetCreateTableSQL";
    out.Clear();
    if (definition == nullptr || !CheckName(definition->GetName(), where, 7))
        return;
    for (int32_t i = 0; i < definition->GetFieldCount(); ++i)
        if (!CheckName(definition->GetField(i)->Name.c_str(), where))
            return;
    // A configured space name passes if it is empty, if Db2IsIdentifier accepts it or if CheckName
    // does; only a name that fails all three stops the build.
    for (const tString *space : {&GetSettings().TableSpace, &GetSettings().IndexSpace})
        if (!space->IsEmpty() && !Db2IsIdentifier(space->c_str()))
            if (!CheckName(space->c_str(), where))
                return;
    const bool temporary = definition->IsTemporary();
    out += temporary ? "DECLARE GLOBAL TEMPORARY TABLE " : "CREATE TABLE ";
    out += temporary ? GetTempOwner() : GetOwner();
    out += definition->GetName();
    out += "(";
    for (int32_t i = 0; i < definition->GetFieldCount(); ++i) {
        tField *field = definition->GetField(i);
        if (i > 0)
            out += ",";
        // Building the text also changes the definition: each field's DBTypeName receives the type
        // chosen here. With a restructure plan the field's own Nullable decides on NULL; without
        // one the setting does.
        GetCreateField(out, field->Name.c_str(), field->Type, field->Length, field->Decimals, temporary,
                       &field->DBTypeName, definition->IsLargeRecno(), field->Default,
                       plan != nullptr ? std::optional<bool>(field->Nullable) : std::nullopt,
                       plan != nullptr && plan->HasDefault(field->Name.c_str()));
    }
    out += ")";
    GetPartKeyClause(out);
    if (temporary) {
        // Without this clause DB2 would empty the temporary table at every commit. Compression and
        // table spaces are left out for it by the return.
        out += " ON COMMIT PRESERVE ROWS";
        return;
    }
    if (m_compression == 1)
        out += " COMPRESS YES";
    if (!GetSettings().TableSpace.IsEmpty()) {
        out += " IN ";
        out += GetSettings().TableSpace;
    }
    GetIndexSpace(out);
}

void tDB2Connection::GetRecnoIndex(tString &out, tTableDefinition *definition) {
    out.Clear();
    if (definition != nullptr)
        GetRecnoIndex(definition->GetName(), out, definition->IsTemporary());
}

// Does the key in two halves: the unique index is created here at once, while the ALTER TABLE that
// adds the primary key is only returned in out for the caller to run. For a table T the index is
// T_PK. An empty out means there is nothing to run, because the table is temporary or its name was
// refused.
void tDB2Connection::GetRecnoIndex(const char *table, tString &out, bool temporary) {
    const char *where = "tDB2Connection::GetRecnoIndex";
    out.Clear();
    if (temporary || !CheckName(table, where, 3))
        return;
    tString sql("CREATE UNIQUE INDEX ");
    sql += table;
    sql += "_PK ON ";
    sql += table;
    sql += "(R_E_C_N_O_ ASC) PCTFREE 10 MINPCTUSED 10";
    GetIndexStorageClause(sql);
    // The result is not tested, so the ALTER TABLE text is returned even if the index exists
    // already, as it can for a table emptied in place.
    Exec(sql.c_str(), where);
    out = "ALTER TABLE ";
    out += GetOwner();
    out += table;
    out += " ADD PRIMARY KEY (R_E_C_N_O_)";
}

// Finishes a table that has just been made: first the record-number key, then, for a permanent
// table with automatic record numbers, the sequence and the trigger that draws from it. Returns 0
// on success and -19 on failure; steps done before a failure are not undone here.
int32_t tDB2Connection::AfterCreateTable(tTableDefinition *definition) {
    const char *where = "tDB2Connection::AfterCreateTable";
    if (definition == nullptr)
        return -19;
    const char *table = definition->GetName();
    if (!CheckName(table, where, 4))
        return -19;
    tString text;
    GetRecnoIndex(table, text, definition->IsTemporary());
    if (!text.IsEmpty()) {
        // A table emptied in place (ZAP) has its key already, which DB2 refuses to add twice (42889): that
        // table is made; any other refusal leaves a table without its record-number key, which is not.
        std::unique_ptr<tDB2Stmt> stmt(NewStmt());
        if (!stmt->ExecDirect(text.c_str(), "AfterCreateTable", true, false) &&
            std::strcmp(stmt->GetSQLState(), "42889") != 0)
            return -19;
    }
    if (!definition->IsAutoRecno() || definition->IsTemporary())
        return 0;
    // The new sequence must start above the highest record number in use, or it would hand out
    // numbers that the primary key refuses. With 120 as the highest it starts at 121, with 0 at 1.
    // A negative answer means the number is unknown, so no sequence is made.
    const int64_t n = GetRecCount(table, false);
    if (n < 0) {
        tString message;
        message.sprintf(Tr("Table [%s]: the highest record number could not be read; no sequence made.\n"),
                        table);
        SetError(-19, where, message.c_str(), true);
        return -19;
    }
    DropSequence(table, where);
    DropInsertTrigger(table, where);
    tString sql;
    sql.sprintf("CREATE SEQUENCE %s_SEQ AS BIGINT START WITH %lld ORDER", table,
                static_cast<long long>(n + 1));
    if (!Exec(sql.c_str(), where))
        return -19;
    // The trigger's body names the sequence, so the sequence has to exist first. It sets
    // R_E_C_N_O_ on every inserted row, replacing a number the INSERT may have supplied.
    // GetInsertedRecno relies on the same _SEQ name.
    sql.sprintf("CREATE TRIGGER %s_BIR\nBEFORE INSERT ON %s\nREFERENCING NEW AS NEWREC\nFOR EACH ROW\nSET "
                "NEWREC.R_E_C_N_O_ = %s_SEQ.NEXTVAL\n",
                table, table, table);
    if (!Exec(sql.c_str(), where))
        return -19;
    return 0;
}

// Looks in the catalogue for a trigger named after the view with _INS added. The result has three
// states: true, false and no answer. Only a real answer is stored in the definition's facts, so a
// failed lookup is repeated next time.
std::optional<bool> tDB2Connection::ReadInsertTrigger(const tTableDefinition &definition) {
    const std::optional<bool> inTrigger = TriggerExists((std::string(definition.GetName()) + "_INS").c_str());
    if (inTrigger)
        definition.Facts().Set(tCatalogueFacts::kInsertNumberedInTrigger, *inTrigger);
    return inTrigger;
}

// Reports error -19 for such a view. The sent flag picks the wording: true when the row has
// already been written, false when the insert was held back. Both texts take the view's name first
// and the master's second.
void tDB2Connection::RefuseTriggerNumbered(const tTableDefinition &definition, const char *source, bool sent) {
    tString text;
    text.sprintf(
        sent ? Translate("tDB2Connection",
                         "View [%s] numbers its rows in an insert trigger over IDENTITY master [%s], so the "
                         "number of the row just written through it cannot be read. Made again, the view "
                         "is written through directly.\n")
             : Translate("tDB2Connection",
                         "View [%s] numbers its rows in an insert trigger over IDENTITY master [%s], so the "
                         "number of a row written through it cannot be read: nothing inserted. Made again, "
                         "the view is written through directly.\n"),
        definition.GetName(), definition.GetMasterName());
    SetError(-19, source, text.c_str(), true);
}

bool tDB2Connection::InsertNumberReadable(const tTableDefinition &definition, const char *source) {
    if (!definition.IsView() || !definition.IsIdentityRecno())
        return true;
    // A view over an IDENTITY master that an insert trigger writes (made so by an earlier release) numbers
    // the row inside the trigger, where IDENTITY_VAL_LOCAL() of the insert's own level does not see it: the
    // row would be stored and its number unknown. A trigger found is kept with the view's description, so
    // that later inserts are refused before anything is sent; a view found without one may be made again
    // outside this server, which the number read back after the insert shows (GetInsertedRecno).
    std::optional<bool> inTrigger = definition.Facts().Get(tCatalogueFacts::kInsertNumberedInTrigger);
    if (!inTrigger) {
        inTrigger = ReadInsertTrigger(definition);
        // Without an answer from the catalogue the insert is refused too, since its number might
        // turn out unreadable.
        if (!inTrigger)
            return false;
    }
    if (!*inTrigger)
        return true;
    RefuseTriggerNumbered(definition, source, false);
    return false;
}

// Reads the number DB2 gave the last insert of this connection, so it must be called right after
// that insert and before another one. Identity and temporary tables are read with
// IDENTITY_VAL_LOCAL(), the others from their sequence's CURRVAL.
int64_t tDB2Connection::GetInsertedRecno(tStatement *, tTableDefinition *definition) {
    const char *where = "tDB2Connection::GetInsertedRecno";
    if (definition == nullptr)
        return -1;
    tString sql;
    const bool identity = definition->IsTemporary() || definition->IsIdentityRecno();
    if (identity) {
        sql = "SELECT IDENTITY_VAL_LOCAL() AS LASTID FROM SYSIBM.SYSDUMMY1 FOR READ ONLY";
    } else {
        // The sequence carries the name of the table that holds the rows, so for a view with a
        // master the master's name is used.
        const char *base = definition->IsView() && *definition->GetMasterName() != '\0'
                               ? definition->GetMasterName()
                               : definition->GetName();
        if (!CheckName(base, where, 4))
            return -1;
        sql.sprintf("SELECT %s_SEQ.CURRVAL AS LASTID FROM SYSIBM.SYSDUMMY1 FOR READ ONLY", base);
    }
    int64_t result = -1;
    {
        std::unique_ptr<tDB2Stmt> stmt(NewStmt());
        // The result stays -1 if the query fails, returns no row or yields something that is not a
        // whole number within plus or minus kDbMaxRecno.
        if (stmt->ExecDirect(sql.c_str(), where, true, false) && stmt->GetColumnCount() > 0 && stmt->Fetch())
            if (!DbWholeNumber(stmt->FieldAsDouble(0), -kDbMaxRecno, kDbMaxRecno, result))
                result = -1;
    }
    if (identity && definition->IsView() && (result < 1 || result == m_lastIdentity)) {
        // No number, or the one an earlier insert of this connection got: the insert may have been numbered
        // at another level, in an insert trigger the view was given since it was last asked. The catalogue
        // is asked again; a trigger found (or no answer) refuses this write and the next insert before it
        // is sent. With no trigger the number is the row's own: two IDENTITY tables often hand out the same
        // number, and the row is stored whatever the client is told.
        if (ReadInsertTrigger(*definition).value_or(true)) {
            RefuseTriggerNumbered(*definition, where, true);
            return -1;
        }
    }
    if (result < 1) {
        tString text;
        text.sprintf("Failed to retrieve last inserted record number -- Unexpected value %lld\n%s",
                     static_cast<long long>(result), sql.c_str());
        SetError(-19, where, text.c_str(), true);
        return result;
    }
    // Remembered for the comparison above. If an insert got 57 and a later one through a view
    // reads 57 again, the value may be a leftover, and the catalogue is asked.
    if (identity)
        m_lastIdentity = result;
    return result;
}

// Creates the table and then its index, which covers the session and name that SetParam searches
// by; if the table fails, the index is not tried. A space name that is not an identifier is left
// out here, and the table is still created.
bool tDB2Connection::CreateQORParam() {
    const char *where = "tDB2Connection::CreateQORParam";
    tString sql("create table QOR_PARAM(PARAM_NAME VarChar(50) not null,PARAM_SESSION VarChar(50) not null, "
                "PARAM_VALUE VarChar(50) not null)");
    if (!GetSettings().TableSpace.IsEmpty() && Db2IsIdentifier(GetSettings().TableSpace.c_str())) {
        sql += " IN ";
        sql += GetSettings().TableSpace;
        if (Db2IsIdentifier(GetSettings().IndexSpace.c_str()))
            GetIndexSpace(sql);
    }
    return Exec(sql.c_str(), where) &&
           Exec("create index QOR_PARAM1 on QOR_PARAM( PARAM_SESSION, PARAM_NAME )", where);
}

// Stores one value per name and session, with m_applId as the session. The index on QOR_PARAM is
// not unique, so the SELECT before the write is what prevents a second row. Null arguments are
// stored as empty strings, and values are bound, so quotes in them need no escaping.
bool tDB2Connection::SetParam(const char *name, const char *value) {
    const char *where = "tDB2Connection::SetParam";
    const std::string n = name ? name : "";
    const std::string v = value ? value : "";
    const std::string session = m_applId.c_str();
    std::unique_ptr<tDB2Stmt> stmt(NewStmt());
    if (!stmt->ExecTextParams("SELECT 1 FROM QOR_PARAM  WHERE PARAM_NAME = ? AND PARAM_SESSION = ?",
                              {n, session}, where, true, true))
        return false;
    const bool found = stmt->GetColumnCount() > 0 && stmt->Fetch();
    // The answer is already in found, so the SELECT's statement can be replaced by a fresh one for
    // the write.
    stmt.reset(NewStmt());
    if (found)
        return stmt->ExecTextParams(
            "UPDATE QOR_PARAM SET PARAM_VALUE = ? WHERE PARAM_NAME = ? AND PARAM_SESSION = ?",
            {v, n, session}, where, true, true);
    return stmt->ExecTextParams(
        "INSERT INTO QOR_PARAM(PARAM_NAME,PARAM_VALUE,PARAM_SESSION) VALUES( ? , ? , ? )", {n, v, session},
        where, true, true);
}

// Upper-cases the name and puts TMP in front, in place: "ab1" becomes "TMPAB1".
bool tDB2Connection::MakeNativeTempName(tString &name) {
    name.Upper();
    name.Insert(0, "TMP");
    return true;
}

} // namespace vandrel
