// OpenEdge table creation: CREATE TABLE with its column definitions and AREA, the sequence and Java insert
// trigger that number an auto-numbered table's rows, CURRVAL of an insert, QOR_PARAM and the session
// parameters, native temporary names and the small table statements.

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "lib_base/translate.h"
#include "lib_common/format.h"
#include "lib_vandrel/dbconn/columnddl.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/drivers/openedge/oeconnection.h"
#include "lib_vandrel/drivers/openedge/oesql.h"
#include "lib_vandrel/drivers/openedge/oestatement.h"

namespace vandrel {

namespace {

// Every text goes through the one translation context "tOpenEdgeConnection", so a message used
// here has to be filed under that context to be found.
const char *Tr(const char *text) {
    return Translate("tOpenEdgeConnection", text);
}

// An empty area appends nothing, which leaves the placement to the DBMS. The clause closes a
// statement, so callers append it last.
void AppendArea(tString &out, const tString &area) {
    if (area.IsEmpty())
        return;
    out += " AREA \"";
    out += area;
    out += "\"";
}

} // namespace

// The result is the largest room that one derived name needs, not a sum, because each name is
// built from the table's name separately. For the sequence, an owner of 5 characters asks for 1 +
// 5 + 4 = 10. A longer owner counts only up to the digest length, since SequenceName falls back to
// the digest when the full name does not fit.
int tOpenEdgeConnection::NameRoom(const tTableDefinition &definition) const {
    const std::string name(definition.GetName());
    const bool backup = name.size() > 4 && name.compare(name.size() - 4, 4, "_BKP") == 0;
    // Every table has its key <T>_PK. A rebuild's backup <T>_BKP has its key only; a client's table needs
    // room for its rebuild's <T>_BKPIDX and <T>_BKP_PK.
    int room = kOeKeyRoom;
    if (!definition.IsTemporary() && !backup)
        room = kOeRebuildRoom;
    // A numbered table's sequence <T>_<OWNER>_SEQ (or with the owner's digest, SequenceName) and trigger
    // <T>_BIR.
    if (definition.IsAutoRecno())
        room = std::max({room, kOeInsertTriggerRoom,
                         1 + std::min(static_cast<int>(OwnerName().Length()), kOeOwnerDigestLength) + 4});
    return room;
}

// The name depends only on the table and the owner, so creating, reading and dropping the sequence
// all arrive at the same one without storing it. Table CUSTOMER of owner APP gives
// CUSTOMER_APP_SEQ, 16 characters, which is kept whole; a name of exactly kOeMaxNameLength is kept
// too.
tString tOpenEdgeConnection::SequenceName(const char *table) {
    const tString owner = OwnerName();
    tString seq(table ? table : "");
    seq += "_";
    seq += owner;
    seq += "_SEQ";
    OeUpperAscii(seq);
    if (seq.Length() <= kOeMaxNameLength)
        return seq;
    // A long user name leaves no room in the limit: the sequences of one table name under two owners stay
    // apart through the digest of the owner's name.
    seq = table ? table : "";
    seq += "_";
    seq += OeDigest(owner.c_str(), kOeOwnerDigestLength);
    seq += "_SEQ";
    OeUpperAscii(seq);
    return seq;
}

void tOpenEdgeConnection::AppendColumnDef(tString &out, const char *name, char type, int32_t length,
                                          int32_t decimals, tString &nativeType, bool largeRecno,
                                          const tString &kept, std::optional<bool> nullable,
                                          bool hadDefault) {
    out += name;
    out += " ";
    GetFieldType(out, type, length, decimals, nativeType, largeRecno);
    // A memo or a date takes NULLs for its type; a date keeps a default of its own.
    if (type == 'J' && !kept.IsEmpty()) {
        out += " DEFAULT ";
        out += kept;
    }
    // A memo leaves here with its type alone: no NOT NULL and no default, even when `kept` holds
    // one.
    if (type == 'M' || type == 'J')
        return;
    // The column's own rule, when given, outranks the session's AcceptNullContent, but a control
    // column for which IsNotNullControl holds stays NOT NULL under either.
    const bool nulls = nullable.value_or(GetSettings().AcceptNullContent) && !IsNotNullControl(name);
    if (!nulls)
        out += " NOT NULL ";
    if (!kept.IsEmpty()) {
        out += " DEFAULT ";
        out += kept;
        return;
    }
    // Without a DEFAULT, an insert that omits this column stores NULL. A NOT NULL column never
    // leaves here, because it needs the empty default below for such an insert to succeed.
    if (nulls && !hadDefault)
        return;
    // With TrimRightSpace the length handed on is 1 whatever the field's own is: a field of 30
    // passes 1, not 30.
    AppendEmptyDefault(out, type, GetSettings().TrimRightSpace ? 1 : length);
}

// The statement is built in a local string and handed over only at the end, so an empty `out`
// tells the caller that a check failed or that there was no definition.
void tOpenEdgeConnection::GetCreateTableSQL(tString &out, tTableDefinition *definition,
                                            const tRestructurePlan *plan) {
    out.Clear();
    if (definition == nullptr)
        return;
    const char *where = "tOpenEdgeConnection::GetCreateTableSQL";
    const char *table = definition->GetName();
    if (!CheckName(table, where, NameRoom(*definition)))
        return;
    for (int i = 0; i < definition->GetFieldCount(); ++i)
        if (!CheckName(definition->GetField(i)->Name.c_str(), where))
            return;
    tString sql("CREATE TABLE ");
    sql += m_ownerPrefix;
    sql += table;
    sql += "(";
    bool recno = false;
    for (int i = 0; i < definition->GetFieldCount(); ++i) {
        tField *field = definition->GetField(i);
        if (i > 0)
            sql += ",";
        // This also fills the field's DBTypeName in the caller's definition. The field's Default
        // is passed as the kept text with or without a plan; only the NULL rule and the
        // had-default flag depend on the plan.
        AppendColumnDef(sql, field->Name.c_str(), field->Type, field->Length, field->Decimals,
                        field->DBTypeName, definition->IsLargeRecno(), field->Default,
                        plan != nullptr ? std::optional<bool>(field->Nullable) : std::nullopt,
                        plan != nullptr && plan->HasDefault(field->Name.c_str()));
        recno = recno || field->Type == 'R';
    }
    // The key hangs on a field of type 'R', while its column is written literally as R_E_C_N_O_,
    // so type and name must go together in a definition.
    if (recno) {
        sql += ", CONSTRAINT ";
        sql += table;
        sql += "_PK PRIMARY KEY (R_E_C_N_O_) ";
    }
    sql += ")";
    GetPartKeyClause(sql);
    AppendArea(sql, GetSettings().TableSpace);
    out = sql;
}

// Appends without clearing, so the index statement already in `out` is kept.
void tOpenEdgeConnection::GetIndexStorageClause(tString &out) {
    AppendArea(out, GetSettings().IndexSpace);
}

// Runs once the table exists, as it reads the table's highest number. The sequence is made before
// the trigger, whose body names it. Leftovers of the same names are dropped first, so the call can
// be repeated for a table.
int32_t tOpenEdgeConnection::AfterCreateTable(tTableDefinition *definition) {
    const char *where = "tOpenEdgeConnection::AfterCreateTable";
    if (definition == nullptr || !definition->IsAutoRecno())
        return 0;
    const char *table = definition->GetName();
    const tString seq = SequenceName(table);
    if (!CheckName(seq.c_str(), where) || !CheckName(table, where, static_cast<int>(std::strlen("_BIR"))))
        return -19;
    // Despite its name, GetRecCount gives the highest record number, not a number of rows. With
    // 1500 as the highest, the sequence starts at 1501 and cannot run into a key already stored.
    const int64_t highest = GetRecCount(table, false);
    if (highest < 0)
        return -19;
    // The next row gets the number after the highest one: 1 in an empty table.
    const int64_t start = highest + 1;
    // The trigger addresses the column by position, counted from 1: field index 4 is written as 5.
    // This holds because GetCreateTableSQL writes the columns in the definition's order; a table
    // whose column order differs needs another position.
    tString position;
    position.sprintf("%d", static_cast<int>(definition->GetFieldNo("R_E_C_N_O_")) + 1);
    if (isSequence(seq.c_str())) {
        tString drop("DROP SEQUENCE PUB.");
        drop += seq;
        if (!Exec(drop.c_str(), where, false))
            return -19;
    }
    tString create("CREATE SEQUENCE PUB.");
    create += seq;
    create += "\r\n START WITH ";
    create += DoubleToStr(static_cast<double>(start));
    create += ",\r\n INCREMENT BY 1,\r\n NOCYCLE";
    if (!Exec(create.c_str(), where))
        return -19;
    tString trigger(m_ownerPrefix);
    trigger += table;
    trigger += "_BIR";
    tString drop("DROP TRIGGER ");
    drop += trigger;
    // The result is ignored because a new table normally has no such trigger to drop; the CREATE
    // below decides success.
    Exec(drop.c_str(), where, false);
    tString body("CREATE TRIGGER ");
    body += trigger;
    body += "\r\nBEFORE INSERT ON ";
    body += table;
    body += "\r\nREFERENCING NEWROW\r\nFOR EACH ROW\r\nIMPORT\r\nimport java.sql.*;\r\nBEGIN\r\n"
            "SQLCursor next_id_query = new SQLCursor(\"SELECT TOP 1 PUB.";
    body += seq;
    body +=
        ".NEXTVAL FROM SYSPROGRESS.SYSCALCTABLE\");\r\nnext_id_query.open();\r\nnext_id_query.fetch();\r\n";
    // The Java type has to match the column's SQL type, which GetCreateTableSQL chose from the
    // same IsLargeRecno flag.
    body += definition->IsLargeRecno() ? "Long next_id = (long)next_id_query.getValue(1,BIGINT);\r\n"
                                       : "Integer next_id = (Integer)next_id_query.getValue(1,INTEGER);\r\n";
    body += "next_id_query.close();\r\nNEWROW.setValue(";
    body += position;
    body += ", next_id);\r\nEND\r\n";
    return Exec(body.c_str(), where) ? 0 : -19;
}

tString tOpenEdgeConnection::SequenceCurrentSQL(const char *table) {
    tString sql("SELECT pub.");
    sql += SequenceName(table);
    sql += ".CURRVAL\r\nFROM SYSPROGRESS.SYSCALCTABLE";
    OeUpperAscii(sql);
    return sql;
}

bool tOpenEdgeConnection::ReadSequenceCurrent(const char *table, const char *where, bool report,
                                              int64_t &recno) {
    recno = -1;
    const tString seq = SequenceName(table);
    // With `report` the check records -19; without it the name is tested silently, so a caller
    // that is only probing leaves no error behind.
    if (report ? !CheckName(seq.c_str(), where) : !OeIsIdentifier(seq.c_str(), 0))
        return false;
    const tString sql = SequenceCurrentSQL(table);
    std::unique_ptr<tOpenEdgeStmt> stmt(NewStmt());
    // A read that failed keeps its own error (a lost connection stays one).
    if (!stmt->ExecDirect(sql.c_str(), where, report, false))
        return false;
    // A fetch without a row is either an empty result, which succeeds and leaves -1, or a failure,
    // and only the statement's last error tells them apart.
    if (stmt->GetColumnCount() > 0 && stmt->Fetch())
        DbWholeNumber(stmt->FieldAsDouble(0), -kDbMaxRecno, kDbMaxRecno, recno);
    else if (stmt->GetLastError() != 0)
        return false;
    return true;
}

// The statement is not needed, since CURRVAL belongs to the session. Call it before this session
// inserts into the same table again, or the later insert's number comes back.
int64_t tOpenEdgeConnection::GetInsertedRecno(tStatement *, tTableDefinition *definition) {
    const char *where = "tOpenEdgeConnection::GetInsertedRecno";
    if (definition == nullptr)
        return -1;
    int64_t recno = -1;
    if (!ReadSequenceCurrent(definition->GetName(), where, true, recno))
        return -1;
    // A value of 0 or below is recorded as an error but still returned as read, so callers should
    // test for a positive number rather than for -1 alone.
    if (recno <= 0) {
        tString text;
        text.sprintf(Tr("Failed to retrieve last inserted record number -- Unexpected value %lld\n"),
                     static_cast<long long>(recno));
        text += SequenceCurrentSQL(definition->GetName());
        SetError(-19, where, text.c_str(), true);
    }
    return recno;
}

bool tOpenEdgeConnection::CreateQORParam() {
    const char *where = "tOpenEdgeConnection::CreateQORParam";
    tString sql("create table ");
    sql += m_ownerPrefix;
    sql +=
        "QOR_PARAM(PARAM_NAME VarChar(50) not null,PARAM_SESSION int not null, PARAM_VALUE VarChar(50) not "
        "null)";
    AppendArea(sql, GetSettings().TableSpace);
    if (!Exec(sql.c_str(), where))
        return false;
    // The index covers the two columns SetParam searches by. It is not unique, so the DBMS does
    // not stop a second row for the same session and name.
    tString index("create index QOR_PARAM1 on ");
    index += m_ownerPrefix;
    index += "QOR_PARAM( PARAM_SESSION, PARAM_NAME )";
    AppendArea(index, GetSettings().IndexSpace);
    return Exec(index.c_str(), where);
}

// False covers a missing table, a PARAM_SESSION of another type and a failed query alike.
bool tOpenEdgeConnection::CheckQORParam() {
    tString sql(
        "SELECT coltype FROM SYSPROGRESS.SYSCOLUMNS WHERE TBL='QOR_PARAM' and COL='PARAM_SESSION' and "
        "OWNER=");
    AppendLiteral(sql, OwnerName().c_str());
    tString type;
    if (!QueryRow(sql.c_str(), "tOpenEdgeConnection::CheckQORParam", &type))
        return false;
    type.Trim();
    OeUpperAscii(type);
    return type == "INTEGER";
}

bool tOpenEdgeConnection::SetParam(const char *name, const char *value) {
    const char *where = "tOpenEdgeConnection::SetParam";
    // The session id is written into the SQL unquoted, as a number, so an empty one would leave
    // the comparison without its right side.
    if (m_sessionId.IsEmpty())
        return false;
    tString find("SELECT PARAM_NAME FROM ");
    find += m_ownerPrefix;
    find += "QOR_PARAM WHERE PARAM_NAME = ";
    AppendLiteral(find, name);
    find += " AND PARAM_SESSION = ";
    find += m_sessionId;
    tString sql;
    // A failed lookup must not pass for "no row": the INSERT could then add a second row for a
    // parameter that is already there.
    const int found = QueryRowState(find.c_str(), where);
    if (found < 0)
        return false;
    if (found > 0) {
        sql = "UPDATE ";
        sql += m_ownerPrefix;
        sql += "QOR_PARAM SET PARAM_VALUE = ";
        AppendLiteral(sql, value);
        sql += " WHERE PARAM_NAME = ";
        AppendLiteral(sql, name);
        sql += " AND PARAM_SESSION = ";
        sql += m_sessionId;
    } else {
        sql = "INSERT INTO ";
        sql += m_ownerPrefix;
        sql += "QOR_PARAM(PARAM_NAME,PARAM_VALUE,PARAM_SESSION) VALUES(";
        AppendLiteral(sql, name);
        sql += ",";
        AppendLiteral(sql, value);
        sql += ",";
        sql += m_sessionId;
        sql += ")";
    }
    return Exec(sql.c_str(), where);
}

// Deletes the rows only. The table's sequence is not reset, so a numbered table goes on counting
// from where it was.
bool tOpenEdgeConnection::ClearTable(const char *table, bool) {
    const char *where = "tOpenEdgeConnection::ClearTable";
    if (!CheckName(table, where))
        return false;
    tString sql("DELETE FROM ");
    sql += m_ownerPrefix;
    sql += table;
    return Exec(sql.c_str(), where);
}

// An empty `out` means that one of the names was refused and there is nothing to run.
void tOpenEdgeConnection::DropIndex(tString &out, const char *table, const char *index) {
    out.Clear();
    if (!CheckName(table, "tOpenEdgeConnection::DropIndex") ||
        !CheckName(index, "tOpenEdgeConnection::DropIndex"))
        return;
    out = "DROP INDEX ";
    out += index;
    out += " ON ";
    out += m_ownerPrefix;
    out += table;
}

} // namespace vandrel
