// Informix catalogue queries: existence of tables, indexes and procedures, the description of a table's
// columns (systables, syscolumns) and indexes (sysindexes) into a definition, object kinds, the table list,
// the highest record number, and the view and trigger tests. Catalogue names are lower case.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "lib_base/consolelog.h"
#include "lib_base/translate.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/drivers/informix/informixconnection.h"
#include "lib_vandrel/drivers/informix/informixstatement.h"
#include "lib_vandrel/odbc/catalogrows.h"

namespace vandrel {

namespace {

// Every report, query and range check of DescribeTable passes this one text, so its errors and
// warnings carry the same origin.
const char *const kDescribe = "tInformixConnection::DescribeTable";

const char *Tr(const char *text) {
    return Translate("tInformixConnection", text);
}

// Expects the type code alone: DescribeTable masks off the flag bits first, since 258 passed
// unmasked would fall to the default. The results are string literals, so the pointers stay valid
// for the whole run.
const char *TypeName(int code) {
    switch (code) {
    case 0:
        return "CHARACTER";
    case 1:
        return "SMALLINT";
    case 2:
        return "INTEGER";
    case 3:
        return "FLOAT";
    case 4:
        return "SMALLFLOAT";
    case 5:
        return "DECIMAL";
    case 6:
        return "SERIAL";
    case 7:
        return "DATE";
    case 8:
        return "MONEY";
    case 10:
        return "DATETIME";
    case 11:
        return "BYTE";
    case 12:
        return "TEXT";
    case 13:
        return "CHARACTER VARYING";
    case 14:
        return "INTERVAL";
    case 15:
        return "NCHAR";
    case 16:
        return "NVCHAR";
    case 17:
        return "INTEGER8";
    case 18:
        return "SERIAL8";
    case 19:
        return "SET";
    case 20:
        return "MULTISET";
    case 21:
        return "LIST";
    case 22:
        return "ROW";
    case 23:
        return "COLLECTION";
    case 24:
        return "ROWREF";
    case 40:
        return "OPAQUE VARIABLE";
    case 41:
        return "OPAQUE FIXED";
    case 42:
        return "REFSERIAL8";
    case 52:
        return "BIGINT";
    case 53:
        return "BIGSERIAL";
    default:
        return "UNKNOWN DATA TYPE";
    }
}

// Works on a copy and takes null as the empty text, so callers may pass a name they have not
// tested.
tString Lower(const char *text) {
    tString out(text ? text : "");
    out.Lower();
    return out;
}

} // namespace

// Builds the tail of a WHERE clause that decides which owner's table a name means. The alias must
// be that of systables in the caller's query, and the text starts with " and", so a condition has
// to stand before it. Callers that lower their SQL do so before adding this, because the owner may
// be a literal in capitals compared with upper(owner), and lowering it would match nothing.
tString tInformixConnection::OwnerCondition(const char *alias) {
    tString owner("upper(USER)");
    if (!m_catalogOwnerPrefix.IsEmpty()) {
        // The login's user in capitals, its trailing dot off.
        tString name(m_catalogOwnerPrefix);
        if (name.Length() > 0 && name.c_str()[name.Length() - 1] == '.')
            name.Delete(name.Length() - 1, 1);
        // AppendLiteral adds to the text it is given, so the default upper(USER) has to be emptied
        // first.
        owner = "";
        AppendLiteral(owner, name.c_str());
    }
    const tString a(alias);
    tString out(" and (upper(");
    out += a + ".owner) = " + owner;
    // The fallback takes another owner's table only when the session's owner has none of the name
    // and exactly one exists. If only ANN owns "orders", BOB gets ANN's; if ANN and CARL both own
    // one, the count is 2 and BOB gets neither, rather than an arbitrary one.
    out += " or (not exists (select O.tabid from informix.systables O where O.tabname = ";
    out += a + ".tabname and upper(O.owner) = " + owner;
    out += ") and (select count(*) from informix.systables O where O.tabname = ";
    out += a + ".tabname) = 1))";
    return out;
}

// A non-empty index name settles the question by itself; the table name is looked up only when no
// index is given. Null and empty mean the same for both arguments.
bool tInformixConnection::CanOpen(const char *table, const char *index) {
    const char *where = "tInformixConnection::CanOpen";
    tString name(table ? table : "");
    tString key(index ? index : "");
    if (!key.IsEmpty()) {
        if (!CheckName(key, where))
            return false;
        tString sql("SELECT idxname FROM sysindexes b, systables a WHERE idxname = ");
        AppendLiteral(sql, key.c_str());
        sql += " and b.tabid = a.tabid";
        // Lowers the literal along with the keywords, which is what makes the name match the
        // lower-case catalogue. The owner condition must follow this step, not precede it.
        sql.Lower();
        sql += OwnerCondition("a");
        return QueryHasRow(sql.c_str(), {}, where, false);
    }
    if (!CheckName(name, where))
        return false;
    tString sql("SELECT tabname FROM systables a WHERE tabname = ");
    AppendLiteral(sql, name.c_str());
    sql.Lower();
    sql += OwnerCondition("a");
    return QueryHasRow(sql.c_str(), {}, where, false);
}

// Here both sides are compared in capitals: the query takes UPPER(procname), and raising the whole
// text raises the literal as well. Null is turned away before the name test reads it.
bool tInformixConnection::SPExist(const char *procedure) {
    const char *where = "tInformixConnection::SPExist";
    if (procedure == nullptr || !IsSafeName(procedure, true))
        return false;
    tString sql("SELECT procname FROM sysprocedures WHERE UPPER(procname) = ");
    AppendLiteral(sql, procedure);
    sql.Upper();
    return QueryHasRow(sql.c_str(), {}, where, false);
}

// Fills the definition from the catalogue in two steps: a check that the name is a real table with
// columns, then one field per syscolumns row. Fields may already have been added when it returns
// false, so a definition is usable only after true.
bool tInformixConnection::DescribeTable(tTableDefinition *definition) {
    if (definition == nullptr || definition->IsTemporary())
        return false;
    tString table(definition->GetName());
    if (!CheckName(table, kDescribe))
        return false;
    const tString lower = Lower(table.c_str());
    {
        // Only tabtype 'T' passes, so a view ends here. An empty ncols reads as 0 through atof and
        // is refused like a table without columns.
        tString sql("SELECT ncols from systables a where tabtype = 'T' and tabname = ");
        AppendLiteral(sql, lower.c_str());
        sql += OwnerCondition("a");
        tString ncols;
        if (!QueryText(sql.c_str(), {}, kDescribe, ncols) || std::atof(ncols.c_str()) == 0)
            return false;
    }
    tString sql("SELECT colname as colname, collength, coltype, colno from systables a, syscolumns b WHERE "
                "a.tabname = ");
    AppendLiteral(sql, lower.c_str());
    sql += " and a.tabid = b.tabid";
    sql.Lower();
    sql += OwnerCondition("a");
    // The order matters beyond this method: DescribeIndexes turns column number n of a key into
    // field n - 1, so the fields must be added in column order.
    sql += " order by colno asc";
    std::unique_ptr<tInformixStmt> stmt(NewStmt());
    if (!stmt->ExecDirect(sql.c_str(), kDescribe, true, false) || stmt->GetColumnCount() < 3)
        return false;
    const bool threadInfo = GetConfigBool("General", "", "ThreadInfo", false);
    while (stmt->Fetch()) {
        tString name = stmt->FieldText(0);
        name.Trim();
        name.Upper();
        // collength and coltype are smallint.
        int32_t length = 0, coltype = 0;
        const tString column = tString("column [") + name + "]";
        // The values arrive as doubles and are accepted only within the smallint range; a refused
        // one ends the whole description rather than skipping the column, which would shift the
        // positions after it.
        if (!TakeWholeNumber(stmt->FieldAsDouble(1), INT16_MIN, INT16_MAX, length, kDescribe, table.c_str(),
                             (column + " collength").c_str()) ||
            !TakeWholeNumber(stmt->FieldAsDouble(2), INT16_MIN, INT16_MAX, coltype, kDescribe, table.c_str(),
                             (column + " coltype").c_str()))
            return false;
        // The low byte is the type and the bits above it are flags. A coltype of 258 is 256 + 2:
        // code 2, an INTEGER, with the not-null bit set.
        const int32_t code = coltype & 255;
        // 'X' marks a column that cannot be used and stays unless a case below picks a type, so
        // DECIMAL (5) or SMALLINT (1) ends up as 'X'.
        char type = 'X';
        int32_t fieldLength = 0;
        int32_t decimals = 0;
        switch (code) {
        case 0:
        case 13:
        case 40:
            type = 'C';
            fieldLength = length;
            break;
        case 11:
        case 12:
            type = 'M';
            fieldLength = 10;
            break;
        case 2:
        case 3:
        case 6:
            type = 'N';
            fieldLength = 15;
            decimals = 6;
            break;
        case 52:
            // A BIGINT becomes the record number type only under this exact name, compared in
            // capitals because the name was raised above; any other BIGINT is a number without
            // decimals.
            type = name == "R_E_C_N_O_" ? 'R' : 'N';
            fieldLength = 15;
            break;
        case 7:
            // Such a field can be described, but ExecArrayFromStream refuses it when the rows also
            // carry a memo.
            type = 'J';
            fieldLength = 8;
            break;
        default:
            break;
        }
        // A name the driver could not write into SQL is kept out of the record image.
        if (type != 'X' && !IsSafeName(name.c_str(), false))
            type = 'X';
        if (type == 'X') {
            tString text;
            text.sprintf("[WARNING] (tInformixConnection::DescribeTable) Table [%s] unsupported field [%s] "
                         "type [%d].\n",
                         table.c_str(), name.c_str(), code);
            LogWarning(kDescribe, text.c_str());
            // Matters for a column rejected by its name: a CHARACTER of 30 arrives here with
            // length 30 already set, while an unsupported type still has 0.
            fieldLength = 0;
            decimals = 0;
        }
        if (code == 52 && name == "R_E_C_N_O_")
            definition->SetLargeRecno(true);
        const bool registered =
            type != 'X' && name != "R_E_C_N_O_" && name != "R_E_C_D_E_L_" && name != "R_E_C_I_N_P_";
        // Unsupported columns are added too, as 'X' with length 0, instead of being dropped. They
        // hold their place, so the column numbers in sysindexes still point at the right fields.
        tField *field = definition->AddField(name.c_str(), type, fieldLength, decimals, registered, true);
        if (field == nullptr) {
            tString text;
            text.sprintf("Table [%s] field [%s]: %s", table.c_str(), name.c_str(),
                         definition->GetLastError());
            SetError(-19, kDescribe, text.c_str(), true);
            return false;
        }
        // Any SERIAL column turns this on, whatever its name; the name is used only for the
        // console line.
        if (code == 6) {
            definition->SetAutoRecno(true);
            if (threadInfo)
                ConsoleLogPrintf("[INFO] Table [%s] using SERIAL field [%s].\n", table.c_str(), name.c_str());
        }
        // Bit 256 set means NOT NULL: 258 gives false, a plain 2 gives true.
        field->Nullable = (coltype & 256) == 0;
        field->DBTypeName = TypeName(code);
    }
    // A fetch that failed part way (reported) leaves a description without the columns after it.
    if (!stmt->Drained())
        return false;
    if (definition->GetRecordLength() <= 0) {
        tString text;
        text.sprintf(Tr("Table [%s] DOES NOT HAVE ANY SUPPORTED COLUMN.\n"), table.c_str());
        SetError(-19, kDescribe, text.c_str(), true);
        return false;
    }
    return true;
}

// Needs a definition whose fields are already filled, since key parts are checked against the
// field count and the record number and deletion positions. It adds the indexes the driver can use
// and, where no index on the record number alone was found, runs the statement that GetRecnoIndex
// supplies.
bool tInformixConnection::DescribeIndexes(tTableDefinition *definition) {
    const char *where = "tInformixConnection::DescribeIndexes";
    if (definition == nullptr)
        return false;
    tString table(definition->GetName());
    if (!CheckName(table, where, 3))
        return false;
    const tString lower = Lower(table.c_str());
    tString count;
    {
        tString sql("SELECT nindexes from systables a where tabtype = 'T' and tabname = ");
        AppendLiteral(sql, lower.c_str());
        sql += OwnerCondition("a");
        std::unique_ptr<tInformixStmt> stmt(NewStmt());
        if (!stmt->ExecDirect(sql.c_str(), "tInformixConnection::Indexes", true, false))
            return false;
        // Without a row the count stays empty, which atof reads as 0, and the index query is then
        // skipped without an error.
        if (stmt->GetColumnCount() > 0 && stmt->Fetch())
            count = stmt->FieldText(0);
    }
    bool recnoKey = false;
    if (std::atof(count.c_str()) != 0) {
        tString sql(
            "SELECT B.idxname, B.owner, B.tabid, B.part1, B.part2, B.part3, B.part4, B.part5, B.part6, "
            "B.part7, B.part8, B.part9, B.part10, B.part11, B.part12, B.part13, B.part14, B.part15, "
            "B.part16 from informix.systables A, informix.sysindexes B WHERE A.tabname = ");
        AppendLiteral(sql, lower.c_str());
        sql += " and B.tabid=A.tabid";
        sql.Lower();
        sql += OwnerCondition("a");
        std::unique_ptr<tInformixStmt> stmt(NewStmt());
        // Three leading columns and part1 to part16 make 19; fewer would put the part loop out of
        // range.
        if (!stmt->ExecDirect(sql.c_str(), where, true, false) || stmt->GetColumnCount() < 19)
            return false;
        const int16_t recnoPos = definition->GetRecnoPos();
        while (stmt->Fetch()) {
            tString name = stmt->FieldText(0);
            name.Trim();
            name.Upper();
            auto index = std::make_unique<tIndexDefinition>(name.c_str(), false);
            bool usable = IsSafeName(name.c_str(), false);
            // Result column 3 is part1 and column 18 is part16, hence the part - 2 in the message.
            for (int16_t part = 3; part < 19 && usable; ++part) {
                int32_t value = 0;
                tString what;
                what.sprintf("index [%s] part%d", name.c_str(), part - 2);
                if (!TakeWholeNumber(stmt->FieldAsDouble(part), INT16_MIN, INT16_MAX, value, where,
                                     table.c_str(), what.c_str()))
                    return false;
                // Unused parts hold 0 and follow the used ones, so the first 0 ends the key.
                if (value == 0)
                    break;
                // With 12 fields, a part of 13 or of -2 drops the whole index, since a key missing
                // one of its columns would describe a different order.
                if (value < 0 || value > definition->GetFieldCount()) {
                    // A descending column (negative) or one the description does not hold.
                    tString text;
                    text.sprintf(Tr("Index [%s] of table [%s] has a key part [%d] that is not supported; the "
                                    "index is left out.\n"),
                                 name.c_str(), table.c_str(), value);
                    LogWarning(where, text.c_str());
                    usable = false;
                    break;
                }
                // The deletion mark is left out of the key while the other parts stay. With the
                // mark at field 4, parts 2, 5 and 0 give a key of field 1 alone.
                if (value - 1 == definition->GetDeletedPos())
                    continue;
                index->AddKey(static_cast<int16_t>(value - 1));
            }
            // An index made only of the deletion mark reaches this point with no keys and is
            // passed over.
            if (!usable || index->GetKeyCount() == 0)
                continue;
            // An index on the record number alone is not listed in the definition; it is only
            // remembered, so that the end of the method does not create another.
            if (index->GetKeyCount() == 1 && index->GetKey(0) == recnoPos) {
                recnoKey = true;
                continue;
            }
            definition->AddIndex(std::move(index));
        }
        // Must come before the creation below: after a fetch that broke off, a record number index
        // may simply not have been read yet.
        if (!stmt->Drained())
            return false;
    }
    // Also reached when the table has no indexes at all. The outcome of Exec does not change the
    // return value, so the indexes already described still count.
    if (!recnoKey && definition->GetRecnoPos() >= 0 && !IsReadOnly() && !definition->IsView()) {
        tString sql;
        GetRecnoIndex(table.c_str(), sql, false);
        Exec(sql.c_str(), where);
    }
    return true;
}

// Returns the kinds of object bearing the name, joined by commas: a table and a procedure of one
// name give both, in the order the rows arrive. Without a row, out is left as it was; after a
// failed fetch it may hold part of the list, so it counts only when the result is true.
bool tInformixConnection::GetObject(const char *name, tString &out) {
    const char *where = "tInformixConnection::GetObject";
    // The tables, views, sequences and synonyms of the name are the owner's (another owner's table of the
    // name in an ANSI database is none of the session's), as every catalogue read of a table takes them.
    tString sql(
        "select distinct(object_type) from ( select tabname as object_name, case tabtype when 'T' then "
        "'TABLE' when 'E' then 'EXTERNAL TABLE' when 'V' then 'VIEW' when 'Q' then 'SEQUENCE' when 'P' "
        "then 'PRIVATE SYNONYM' when 'S' then 'PUBLIC SYNONYM' else upper(tabtype) end as object_type "
        "from systables a where tabtype <> ''");
    // Added before the union, so the owner rule limits the systables part only; constraints,
    // indexes, triggers and procedures are taken from any owner.
    sql += OwnerCondition("a");
    sql += " union select name as object_name, case objtype when 'C' then 'CONSTRAINT' when 'I' then "
           "'INDEX' when 'T' then 'TRIGGER' else upper(objtype) end as object_type from sysobjstate union "
           "select procname as object_name, case isproc when 't' then 'PROCEDURE' when 'f' then 'FUNCTION' "
           "end as object_ytpe from sysprocedures ) O where object_name = lower(?)";
    std::unique_ptr<tInformixStmt> stmt(NewStmt());
    if (!stmt->ExecTextParams(sql.c_str(), {name ? name : ""}, where) || stmt->GetColumnCount() < 1)
        return false;
    bool any = false;
    while (stmt->Fetch()) {
        tString kind = stmt->FieldText(0);
        // Trailing blanks would otherwise end up inside the list and spoil the search for a kind
        // already in it.
        kind.TrimRight();
        if (!any) {
            out = kind;
        } else if (out.Find(kind.c_str()) < 0) {
            out += ",";
            out += kind;
        }
        any = true;
    }
    return any && stmt->Drained();
}

// Applies no owner condition, so a name held by two owners is listed twice. Names ending in "fk"
// are left out.
void tInformixConnection::GetTableListSQL(tString &out) {
    out =
        "SELECT tabname FNAMF1 FROM systables WHERE tabtype = 'T' and tabname not like '%fk' and tabid > 99 "
        "ORDER BY tabname";
}

// The result is the highest record number, not a count of rows: records 1, 2 and 9 give 9. A
// refused name gives -1, and the flag is ignored.
int64_t tInformixConnection::GetRecCount(const char *table, bool) {
    const char *where = "tInformixConnection::GetRecCount";
    tString name(table ? table : "");
    if (!CheckName(name, where))
        return -1;
    std::unique_ptr<tInformixStmt> stmt(NewStmt());
    return ReadHighestRecno(*stmt, m_ownerPrefix.c_str(), name.c_str(), where);
}

bool tInformixConnection::isView(const char *name) {
    const char *where = "tInformixConnection::hasView";
    tString view(name ? name : "");
    if (!CheckName(view, where))
        return false;
    // Names are kept lower-cased, the table kinds in capitals: lowering the whole text would ask for a
    // tabtype 'v' that no row has. The view is the owner's: another owner's view of the name is none of the
    // session's, nor is a view of the name where the owner has a table of it.
    tString sql("select count(tabname) from systables a where tabname = ");
    AppendLiteral(sql, Lower(view.c_str()).c_str());
    sql += " and tabtype = 'V'";
    sql += OwnerCondition("a");
    tString count;
    // A count query returns a row even when nothing matches, so the value has to be tested;
    // QueryHasRow would be true for every name.
    return QueryText(sql.c_str(), {}, where, count) && std::atof(count.c_str()) > 0;
}

// The lowered name is a temporary that lives until the call returns, long enough for the parameter
// taken from it. No owner condition applies, so a trigger of any owner counts.
bool tInformixConnection::isTrigger(const char *name) {
    return QueryHasRow("select trigname from systriggers where trigname = ? for read only",
                       {Lower(name).c_str()}, "tInformixConnection::isTrigger");
}

} // namespace vandrel
