// The OpenEdge catalogue: existence tests, table and index descriptions from the SYSPROGRESS views, the
// object kinds of a name, the table list, the highest record number and the SQL type of a field.

#include <cstring>
#include <memory>
#include <string>

#include "lib_base/consolelog.h"
#include "lib_base/translate.h"
#include "lib_common/format.h"
#include "lib_vandrel/dbconn/rebuildcolumns.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/drivers/openedge/oeconnection.h"
#include "lib_vandrel/drivers/openedge/oesql.h"
#include "lib_vandrel/drivers/openedge/oestatement.h"
#include "lib_vandrel/odbc/catalogrows.h"

namespace vandrel {

namespace {

const char *Tr(const char *text) {
    return Translate("tOpenEdgeConnection", text);
}

} // namespace

// With a null or empty index the question is about the table alone; otherwise one row must match
// index, table and owner together, so an index of the same name on another table does not count.
// False covers a refused name, a failed query and a missing object alike, because QueryRow folds
// failure into "no row".
bool tOpenEdgeConnection::CanOpen(const char *table, const char *index) {
    const char *where = "tOpenEdgeConnection::CanOpen";
    const bool withIndex = index != nullptr && index[0] != '\0';
    if (!CheckName(table, where) || (withIndex && !CheckName(index, where)))
        return false;
    const tString owner = OwnerName();
    tString sql;
    if (withIndex) {
        sql = "SELECT IDXNAME FROM SYSPROGRESS.SYSINDEXES WHERE IDXNAME = ";
        AppendLiteral(sql, index);
        sql += " AND TBL = ";
        AppendLiteral(sql, table);
        sql += " AND IDXOWNER = ";
        AppendLiteral(sql, owner.c_str());
        sql += "  WITH (NOLOCK)";
    } else {
        sql = "SELECT TBL FROM SYSPROGRESS.SYSTABLES WHERE TBL = ";
        AppendLiteral(sql, table);
        sql += " AND TBLTYPE = 'T'  AND OWNER = ";
        AppendLiteral(sql, owner.c_str());
        sql += "  WITH (NOLOCK)";
    }
    // The conversion is given the finished statement, after the literals are in it, so the names
    // searched for pass through it as well as the keywords.
    OeUpperAscii(sql);
    return QueryRow(sql.c_str(), where);
}

bool tOpenEdgeConnection::SPExist(const char *procedure) {
    const char *where = "tOpenEdgeConnection::SPExist";
    if (!CheckName(procedure, where))
        return false;
    tString sql("SELECT PROC_NAME FROM SYSPROGRESS.SYSPROCEDURES WHERE OWNER = ");
    AppendLiteral(sql, OwnerName().c_str());
    sql += " and PROC_NAME = ";
    AppendLiteral(sql, procedure);
    sql += " WITH (NOLOCK)";
    OeUpperAscii(sql);
    return QueryRow(sql.c_str(), where);
}

// Unlike the table and procedure tests, this one sends the name in the case the caller gave and
// sets no condition on the owner.
bool tOpenEdgeConnection::isSequence(const char *name) {
    const char *where = "tOpenEdgeConnection::isSequence";
    if (!CheckName(name, where))
        return false;
    tString sql("SELECT \"SEQ-NAME\" FROM SYSPROGRESS.SYSSEQUENCES WHERE \"SEQ-NAME\" = ");
    AppendLiteral(sql, name);
    return QueryRow(sql.c_str(), where);
}

// Only builds the text and replaces what out held; nothing is run here. Tables whose names end in
// FK are left out of the list.
void tOpenEdgeConnection::GetTableListSQL(tString &out) {
    out = "SELECT TBL FNAMF1 FROM SYSPROGRESS.SYSTABLES WHERE TBLTYPE = 'T' AND TBL NOT LIKE '%FK' AND OWNER "
          "= ";
    AppendLiteral(out, OwnerName().c_str());
    out += " ORDER BY TBL WITH (NOLOCK)";
    OeUpperAscii(out);
}

void tOpenEdgeConnection::GetRecnoIndex(tString &out, tTableDefinition *definition) {
    GetRecnoIndex(definition != nullptr ? definition->GetName() : "", out);
}

// The table name goes into the statement unchecked, so a caller that runs the text must have
// passed the name through CheckName first, as DescribeIndexes does. With the prefix "ADM." and the
// table SA1010 the result is "ALTER TABLE ADM.SA1010 ADD PRIMARY KEY (R_E_C_N_O_)".
void tOpenEdgeConnection::GetRecnoIndex(const char *table, tString &out) {
    out = "ALTER TABLE ";
    out += m_ownerPrefix;
    out += table;
    out += " ADD PRIMARY KEY (R_E_C_N_O_)";
}

// The answer is the highest record number, not a count of rows: a table holding records 1, 2 and 9
// gives 9. The flag is ignored, and a refused name gives -1.
int64_t tOpenEdgeConnection::GetRecCount(const char *table, bool) {
    const char *where = "tOpenEdgeConnection::GetRecCount";
    if (!CheckName(table, where))
        return -1;
    std::unique_ptr<tOpenEdgeStmt> stmt(NewStmt());
    return ReadHighestRecno(*stmt, m_ownerPrefix.c_str(), table, where);
}

namespace {

struct tOeColumnType {
    char type;
    int32_t length;
    int32_t decimals;
};

// The field a catalogue column type stands for; 'X' for one the table model cannot carry.
tOeColumnType MapColumnType(const tString &coltype, int32_t width, bool recno) {
    // The comparisons are exact and in lower case, so the caller has to trim and lower the
    // catalogue's type first; "VARCHAR" would fall through to 'X'.
    const std::string t(coltype.c_str());
    // Only this type uses the width passed in. The others get fixed lengths, which is why
    // DescribeTable can leave the width at 0 for them.
    if (t == "varchar")
        return {'C', width, 0};
    // The lengths 10 and 11 tell a binary memo from a text one. GetFieldType makes the same
    // distinction when it writes the column: 11 becomes CLOB, anything else LVARBINARY.
    if (t == "lvarbinary")
        return {'M', 10, 0};
    if (t == "lvarchar" || t == "clob")
        return {'M', 11, 0};
    if (t == "float" || t == "integer" || t == "numeric")
        return {'N', 15, 6};
    // A bigint is a record number only in the R_E_C_N_O_ column; elsewhere it is an ordinary
    // number of 15 digits without decimals.
    if (t == "bigint")
        return recno ? tOeColumnType{'R', 15, 0} : tOeColumnType{'N', 15, 0};
    if (t == "date")
        return {'J', 8, 0};
    return {'X', 0, 0};
}

} // namespace

// The column list is pasted in as it stands, so it must be text written in the driver, never
// input. Its order fixes the positions the callers read with FieldText, and ORDER BY ID makes the
// rows arrive in the order of the catalogue's column ids. The table name is expected to have been
// checked already.
tString tOpenEdgeConnection::ColumnsQuery(const char *columns, const char *table) {
    tString sql("SELECT ");
    sql += columns;
    sql += " FROM SYSPROGRESS.SYSCOLUMNS WHERE TBL = ";
    AppendLiteral(sql, table);
    sql += " AND OWNER = ";
    AppendLiteral(sql, OwnerName().c_str());
    sql += " ORDER BY ID  WITH (NOLOCK)";
    OeUpperAscii(sql);
    return sql;
}

// Adds one field for each catalogue row, then looks for the sequence and trigger that number the
// table's records. Several failures come after fields have been added, so on false the definition
// may be partly filled and must not be used as a description.
bool tOpenEdgeConnection::DescribeTable(tTableDefinition *definition) {
    const char *where = "tOpenEdgeConnection::DescribeTable";
    if (definition == nullptr)
        return false;
    const char *table = definition->GetName();
    if (!CheckName(table, where))
        return false;
    const tString owner = OwnerName();
    const tString sql = ColumnsQuery("COL, COLTYPE, WIDTH, NULLFLAG", table);
    {
        // The enclosing block releases this statement before the sequence and trigger look-ups
        // open their own.
        std::unique_ptr<tOpenEdgeStmt> stmt(NewStmt());
        stmt->SetLongAsChar(true);
        // When the query fails or returns too few columns, the answer depends on whether the
        // definition already held fields when it came in.
        if (!stmt->ExecDirect(sql.c_str(), where, true, false) || stmt->GetColumnCount() < 4)
            return definition->GetFieldCount() > 0;
        while (stmt->Fetch()) {
            tString name = stmt->FieldText(0);
            name.Trim();
            tString coltype = stmt->FieldText(1);
            coltype.Trim();
            coltype.Lower();
            tString nullflag = stmt->FieldText(3);
            const bool recno = name == "R_E_C_N_O_";
            // Only a varchar's width is a length of the record (65535 at most).
            int32_t width = 0;
            // The short-circuit means the width is read for a varchar alone. If it is not a whole
            // number in the range, the whole description fails rather than going on with a wrong
            // length.
            if (coltype == "varchar" &&
                !TakeWholeNumber(stmt->FieldAsDouble(2), 0, 65535, width, where, table,
                                 (tString("column [") + name + "] WIDTH").c_str()))
                return false;
            const tOeColumnType t = MapColumnType(coltype, width, recno);
            // Only a bigint R_E_C_N_O_ maps to 'R', so a record number column of another type
            // leaves the large-number flag as it was.
            if (t.type == 'R' && recno)
                definition->SetLargeRecno(true);
            const bool control = recno || name == "R_E_C_D_E_L_" || name == "R_E_C_I_N_P_";
            // An unsupported type warns but does not stop the description: the column is still
            // passed to AddField, as an 'X' of length 0.
            if (t.type == 'X') {
                tString text;
                text.sprintf(Tr("[WARNING] (tOpenEdgeConnection::DescribeTable) Table [%s] unsupported field "
                                "[%s] type [%s].\n"),
                             table, name.c_str(), coltype.c_str());
                ConsoleLogPrintf("[WARN] %s", text.c_str());
            }
            tField *field = definition->AddField(name.c_str(), t.type, t.length, t.decimals,
                                                 !control && t.type != 'X', true);
            // Without a field there is nowhere to keep the native type and nullability, so the row
            // is passed over.
            if (field == nullptr)
                continue;
            field->DBTypeName = coltype;
            field->Nullable = nullflag.c_str()[0] == 'Y' || nullflag.c_str()[0] == 'y';
        }
        // A fetch that failed part way (reported) leaves a description without the columns after it.
        if (!stmt->Drained())
            return false;
    }

    // A table whose sequence name would be too long has none: it is not looked up.
    const tString seq = SequenceName(table);
    // Two names must fit: the sequence's own, and the table's with room left for what the insert
    // trigger adds. If either is too long the sequence state is taken as 0, which also skips the
    // trigger look-up.
    const bool seqNameFits = OeIsIdentifier(seq.c_str(), 0) && OeIsIdentifier(table, kOeInsertTriggerRoom);
    tString seqSql("SELECT \"SEQ-NAME\" FROM SYSPROGRESS.SYSSEQUENCES WHERE \"SEQ-NAME\" = ");
    AppendLiteral(seqSql, seq.c_str());
    tString trigger(table);
    trigger += "_BIR";
    tString trigSql("SELECT TRIGGERNAME FROM SYSPROGRESS.SYSTRIGGER WHERE TRIGGERNAME = ");
    AppendLiteral(trigSql, trigger.c_str());
    trigSql += " AND OWNER=";
    AppendLiteral(trigSql, owner.c_str());
    // A failed look-up fails the description: a numbered table taken for a plain one would insert without it.
    const int sequence = seqNameFits ? QueryRowState(seqSql.c_str(), where) : 0;
    // The states are -1 for a failed query, 0 for no row and 1 for a row. The trigger is asked for
    // only when the sequence exists, and both must be there: a sequence of 1 with a trigger of 0
    // leaves the table without automatic numbering.
    const int withTrigger = sequence > 0 ? QueryRowState(trigSql.c_str(), where) : 0;
    if (sequence < 0 || withTrigger < 0)
        return false;
    if (sequence > 0 && withTrigger > 0) {
        definition->SetAutoRecno(true);
        if (GetConfigBool("General", "", "ThreadInfo", false))
            ConsoleLogPrintf("[INFO] Table [%s] using AUTORECNO SEQUENCE .\n", table);
    }
    // Catches a table that has columns but none that adds length to the record, such as one made
    // up only of 'X' fields, and also a catalogue answer without rows when no field was there
    // before.
    if (definition->GetRecordLength() == 0) {
        tString text;
        text.sprintf(Tr("Table [%s] DOES NOT HAVE ANY SUPPORTED COLUMN.\n"), table);
        SetError(-19, where, text.c_str(), true);
        return false;
    }
    return definition->GetFieldCount() > 0;
}

// Fills out with pairs of column name and default text. Left out are columns without a default,
// control columns, those whose default came cut and those for which OeDefaultText gives nothing. A
// failure part way leaves the pairs read so far in out, so they count only when the method returns
// true.
bool tOpenEdgeConnection::ReadDefaults(const char *table, std::vector<std::pair<tString, tString>> &out,
                                       const char *where) {
    out.clear();
    if (!CheckName(table, where))
        return false;
    const tString sql = ColumnsQuery("COL, COLTYPE, DFLT_VALUE", table);
    std::unique_ptr<tOpenEdgeStmt> stmt(NewStmt());
    stmt->SetLongAsChar(true);
    stmt->SetCutsChecked(true);
    if (!stmt->ExecDirect(sql.c_str(), where, true, false))
        return false;
    while (stmt->Fetch()) {
        if (!stmt->RowHasShape("CCc")) {
            RefuseAnswerShape(where, table);
            return false;
        }
        // The length indicator gives the full length of the value, and a text buffer also needs
        // its terminator, so a length equal to the size is already cut: with a size of 256, 255 is
        // whole and 256 is not. SQL_NO_TOTAL means the driver could not tell the length. It is
        // negative, as the null indicator is, so the test for a missing default below must also
        // ask cut(2) or it would take such a value for none.
        const auto cut = [&](int16_t column) {
            const tColumnRecord &value = stmt->GetColumn(column);
            return value.LengthInd == SQL_NO_TOTAL || value.LengthInd >= value.Size;
        };
        // Only the default may come cut (the fetch lets it through); a cut name or type is no answer.
        if (cut(0) || cut(1)) {
            RefuseAnswerShape(where, table);
            return false;
        }
        // A column without a default reads NULL.
        if (stmt->GetColumn(2).LengthInd <= 0 && !cut(2))
            continue;
        tString name = stmt->FieldText(0), coltype = stmt->FieldText(1);
        name.Trim();
        coltype.Trim();
        coltype.Lower();
        // Control columns are passed over before the cut default is looked at, so an overlong
        // default on one of them causes no warning.
        if (IsRecordControl(name.c_str()) || IsCarriedControl(name.c_str()))
            continue;
        // A default longer than the bound text arrives cut: the column takes the gateway's empty value
        // rather than the part that came.
        if (cut(2)) {
            tString text;
            text.sprintf(Tr("The default of column [%s] of table [%s] is longer than the gateway reads; the "
                            "column takes the gateway's empty default.\n"),
                         name.c_str(), table);
            LogWarning(where, text.c_str());
            continue;
        }
        // The catalogue's text is converted according to the column type; an empty result means
        // there is nothing to carry, and the column is not listed.
        const tString text = OeDefaultText(coltype.c_str(), stmt->FieldText(2).c_str());
        if (!text.IsEmpty())
            out.emplace_back(name, text);
    }
    return stmt->Drained();
}

// Builds the indexes from rows of one key column each. Keys are resolved against the definition's
// fields, so DescribeTable has to fill them first; without them an index on ordinary columns would
// be dropped as broken. It can also change the database, by adding a primary key on R_E_C_N_O_
// when no index serves as one.
bool tOpenEdgeConnection::DescribeIndexes(tTableDefinition *definition) {
    const char *where = "tOpenEdgeConnection::DescribeIndexes";
    if (definition == nullptr)
        return false;
    const char *table = definition->GetName();
    if (!CheckName(table, where))
        return false;
    tString sql("SELECT IDXNAME, COLNAME FROM SYSPROGRESS.SYSINDEXES WHERE TBL = ");
    AppendLiteral(sql, table);
    sql += " AND IDXOWNER = ";
    AppendLiteral(sql, OwnerName().c_str());
    // The grouping below depends on this order: rows of one index must be adjacent, and IDXSEQ
    // gives its keys their sequence.
    sql += " AND COLNAME <> '' ORDER BY IDXNAME, IDXSEQ WITH (NOLOCK)";
    std::unique_ptr<tOpenEdgeStmt> stmt(NewStmt());
    stmt->SetLongAsChar(true);
    if (!stmt->ExecDirect(sql.c_str(), where, true, false) || stmt->GetColumnCount() < 2)
        return false;
    const tField *recnoField = definition->FindField("R_E_C_N_O_");
    // With no such column the number is -1, which stands for no field, so the primary key test in
    // finish has nothing to match.
    const int16_t recnoNo =
        recnoField != nullptr ? static_cast<int16_t>(definition->GetFieldNo("R_E_C_N_O_")) : -1;
    bool recnoKey = false;
    std::unique_ptr<tIndexDefinition> index;
    bool broken = false;
    // Closes the index being gathered. A broken one is reported and dropped, one keyed on
    // R_E_C_N_O_ alone is only noted as the record key, and any other with at least one key goes
    // to the definition. Clearing index and broken afterwards lets the next one start afresh and
    // makes a call with nothing gathered harmless.
    auto finish = [&]() {
        if (!index)
            return;
        if (broken) {
            tString text;
            text.sprintf(
                Tr("Index [%s] of table [%s] has a column the table does not hold; it is left out.\n"),
                index->Name.c_str(), table);
            LogWarning(where, text.c_str());
        } else if (index->GetKeyCount() == 1 && index->GetKey(0) == recnoNo) {
            recnoKey = true;
        } else if (index->GetKeyCount() > 0) {
            definition->AddIndex(std::move(index));
        }
        index.reset();
        broken = false;
    };
    while (stmt->Fetch()) {
        tString name = stmt->FieldText(0);
        name.Trim();
        tString column = stmt->FieldText(1);
        column.Trim();
        // A change of name ends the previous index. Rows (A1, F1), (A1, F2), (A2, F3) close A1
        // with two keys when the third row arrives; A2 is closed by the call after the loop.
        if (!index || !(index->Name == name.c_str())) {
            finish();
            index = std::make_unique<tIndexDefinition>(name.c_str(), false);
        }
        // Passed over before the field look-up, so it neither breaks an index nor counts as a key:
        // an index on R_E_C_N_O_ and D_E_L_E_T_ is still taken for the record key.
        if (column == "D_E_L_E_T_")
            continue;
        if (definition->FindField(column.c_str()) == nullptr) {
            broken = true;
            continue;
        }
        index->AddKey(static_cast<int16_t>(definition->GetFieldNo(column.c_str())));
    }
    // This must come before the last finish. After a broken fetch the last index may lack keys,
    // and a record key not yet read would look missing and set off the ALTER TABLE below.
    if (!stmt->Drained())
        return false;
    finish();
    // The key is added only if the column exists and the connection may write; the outcome of the
    // ALTER TABLE then becomes the outcome of the whole description.
    if (!recnoKey && recnoField != nullptr && !IsReadOnly()) {
        tString add;
        GetRecnoIndex(table, add);
        return Exec(add.c_str(), where);
    }
    return true;
}

// Gives the distinct kinds of object bearing the name as a comma-separated list, "TABLE,INDEX" for
// instance. All owners are searched, the name is compared in the case given, and out is left alone
// unless something was found.
bool tOpenEdgeConnection::GetObject(const char *name, tString &out) {
    const char *where = "tOpenEdgeConnection::GetObject";
    if (!CheckName(name, where))
        return false;
    tString sql("SELECT OBJECT, TYPE FROM ( SELECT STR.TRIGGERNAME AS OBJECT, 'TRIGGER' AS TYPE FROM "
                "SYSPROGRESS.SYSTRIGGER STR UNION SELECT STB.TBL AS OBJECT, 'TABLE' AS TYPE FROM "
                "SYSPROGRESS.SYSTABLES STB UNION SELECT SID.IDXNAME AS OBJECT, 'INDEX' AS TYPE FROM "
                "SYSPROGRESS.SYSINDEXES SID UNION SELECT SSE.\"SEQ-NAME\" AS OBJECT, 'SEQUENCE' AS TYPE FROM "
                "SYSPROGRESS.SYSSEQUENCES SSE UNION SELECT SDT.DHTYPENAME AS OBJECT, 'TYPE' AS TYPE FROM "
                "SYSPROGRESS.SYSDATATYPES SDT UNION SELECT SPR.PROC_NAME AS OBJECT, 'PROCEDURE' AS TYPE FROM "
                "SYSPROGRESS.SYSPROCEDURES SPR ) O WHERE O.OBJECT = ");
    AppendLiteral(sql, name);
    std::unique_ptr<tOpenEdgeStmt> stmt(NewStmt());
    stmt->SetLongAsChar(true);
    if (!stmt->ExecDirect(sql.c_str(), where, true, false) || stmt->GetColumnCount() < 2)
        return false;
    bool any = false;
    tString kinds;
    while (stmt->Fetch()) {
        tString kind = stmt->FieldText(1);
        kind.TrimRight();
        if (!any) {
            kinds = kind;
        } else {
            // Whole parts between commas are compared, so a kind whose name lies inside another's
            // is not taken for a repeat. For "TABLE,TRIGGER" the comma is at 5, so the second part
            // starts at 6.
            bool seen = false;
            int start = 0;
            const std::string all(kinds.c_str());
            while (start <= static_cast<int>(all.size())) {
                size_t comma = all.find(',', static_cast<size_t>(start));
                const std::string part = all.substr(
                    static_cast<size_t>(start),
                    comma == std::string::npos ? std::string::npos : comma - static_cast<size_t>(start));
                seen = seen || part == kind.c_str();
                if (comma == std::string::npos)
                    break;
                start = static_cast<int>(comma) + 1;
            }
            if (!seen) {
                kinds += ",";
                kinds += kind;
            }
        }
        any = true;
    }
    // A fetch that failed part way (reported) cut the list: no answer rather than the kinds before it.
    if (!stmt->Drained())
        return false;
    if (any)
        out = kinds;
    return any;
}

// The SQL type is appended to out, while nativeType is replaced and lowered to match the form
// DescribeTable stores in DBTypeName. An unknown type letter is logged and leaves both untouched.
void tOpenEdgeConnection::GetFieldType(tString &out, char type, int32_t length, int32_t decimals,
                                       tString &nativeType, bool largeRecno) {
    tString text;
    switch (type) {
    case 'A':
    case 'C':
        text.sprintf("%s(%d)", GetStringTypeName(), static_cast<int>(length));
        nativeType = GetStringTypeName();
        break;
    case 'B':
    case 'F':
    case 'N':
    case 'P':
    case 'Z':
        // With decimals enabled an 'N' of 14,2 becomes NUMERIC(14,2); otherwise it is FLOAT and
        // the sizes are dropped. DescribeTable reads either back as 15,6, so the declared size
        // does not survive the trip.
        if (m_enableDecimal) {
            text.sprintf("NUMERIC(%d,%d)", static_cast<int>(length), static_cast<int>(decimals));
            nativeType = "NUMERIC";
        } else {
            text = "FLOAT";
            nativeType = "FLOAT";
        }
        break;
    // These two are kept as text of the given length; only 'J' becomes a real DATE column.
    case 'D':
    case 'L':
        text.sprintf("VARCHAR(%d)", static_cast<int>(length));
        nativeType = "VARCHAR";
        break;
    case 'J':
        text = "DATE";
        nativeType = "DATE";
        break;
    case 'M':
        // The declared size stays 1024 below the string limit: a limit of 32000 would give 30976.
        text.sprintf("%s(%d)", length == 11 ? "CLOB" : "LVARBINARY",
                     static_cast<int>(GetStringSizeLimit() - 1024));
        nativeType = length == 11 ? "CLOB" : "LVARBINARY";
        break;
    case 'R':
        text = largeRecno ? "BIGINT" : "INTEGER";
        nativeType = text;
        break;
    default:
        ConsoleLogPrintf("[tOpenEdgeConnection::GetFieldType] UNKNOWN FIELD TYPE %c\n", type);
        return;
    }
    out += text;
    nativeType.Lower();
}

} // namespace vandrel
