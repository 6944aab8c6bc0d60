// The catalogue of the MSSQL connection: table and index descriptions, object types, the table list, the
// record count, lock rows and the existence tests.

#include <strings.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib_base/consolelog.h"
#include "lib_base/translate.h"
#include "lib_common/errorlog.h"
#include "lib_vandrel/dbconn/rebuildcolumns.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/drivers/mssql/mssqlconnection.h"

namespace vandrel {

namespace {

// Origin handed to the checks, logs and errors of DescribeTable and of its addColumn step, so that
// they all name the same method.
constexpr const char *kDescribe = "tMSSQLConnection::DescribeTable";
// The readers take these columns by position: 0 name, 1 type code, 2 length, 3 nullable, 4
// default, 5 status, 6 precision, 7 type name. DescribeTable uses all eight and RebuildControls
// only the name, so a column put in the middle would shift both. The order by colid is also the
// order in which fields are added to the definition.
constexpr const char *kColumnRead =
    "SELECT c.name, t.type, c.length , c.isnullable , c.cdefault , c.status , c.prec, t.name from "
    "syscolumns c , systypes t WHERE c.id = object_id(?) AND c.xusertype = t.xusertype ORDER BY "
    "colid ASC";
// Each column's default as SQL Server keeps its text ("('X')", "((0))"), for the columns that have one, and
// whether it is a default constraint (1) or a default bound to the column, and the default object's own
// schema and name (a bound default's definition keeps the name it was made with, whatever it is renamed to).
constexpr const char *kDefaultRead =
    "SELECT c.name, CAST(OBJECT_DEFINITION(c.cdefault) AS NVARCHAR(4000)), "
    "OBJECTPROPERTY(c.cdefault, 'IsDefaultCnst'), OBJECT_SCHEMA_NAME(c.cdefault), OBJECT_NAME(c.cdefault) "
    "FROM syscolumns c WHERE c.id = object_id(?) AND c.cdefault <> 0 ORDER BY c.colid";

const char *Tr(const char *text) {
    return Translate("tMSSQLConnection", text);
}

// Exact, case-sensitive match. D_E_L_E_T_ is not in the list, so a caller that must leave it out
// as well tests for it separately, as RebuildControls does.
bool IsControlName(const char *name) {
    for (const char *control : {"R_E_C_N_O_", "R_E_C_D_E_L_", "R_E_C_I_N_P_", "S_T_A_M_P_", "I_N_S_D_T_"})
        if (std::strcmp(name, control) == 0)
            return true;
    return false;
}

// A bound default's definition as SQL Server keeps it, "CREATE DEFAULT name AS value": the name as written
// (plain, [bracketed] or "quoted" parts joined by dots) and the value. False where the text is no such
// statement.
bool ParseBoundDefault(const std::string &text, std::string &name, std::string &value) {
    // `i` is the one read position shared by the two lambdas and the loops below; it never passes
    // text.size(), which keeps the subtraction in `word` from wrapping round.
    size_t i = 0;
    // The cast matters: isspace is undefined for a negative char, which a byte above 127 is where
    // char is signed.
    auto blank = [&](size_t at) { return at < text.size() && std::isspace(static_cast<unsigned char>(text[at])); };
    // Skips blanks, then moves `i` past the keyword only if it matches, in any case. A failed
    // match leaves `i` at the first character that is not blank.
    auto word = [&](const char *keyword) {
        while (blank(i))
            ++i;
        const size_t n = std::strlen(keyword);
        if (text.size() - i < n || strncasecmp(text.c_str() + i, keyword, n) != 0)
            return false;
        // The keyword must end where an identifier would: AS matches in "AS 'X'" and in "AS(0)",
        // but not in "ASC" or "AS_1".
        const size_t after = i + n;
        if (after < text.size() && (std::isalnum(static_cast<unsigned char>(text[after])) ||
                                    std::strchr("_@#$", text[after]) != nullptr))
            return false;
        i = after;
        return true;
    };
    if (!word("CREATE") || !word("DEFAULT"))
        return false;
    while (blank(i))
        ++i;
    // Each part as written, the blanks around the dots left out.
    name.clear();
    // One part of the name per turn, going on while a dot follows. "CREATE DEFAULT [own] . [a]]b]
    // AS 'S'" gives the name "[own].[a]]b]" and the value "'S'"; brackets and doubled closers stay
    // as written.
    for (;;) {
        const size_t start = i;
        if (i >= text.size())
            return false;
        if (text[i] == '[' || text[i] == '"') {
            const char close = text[i] == '[' ? ']' : '"';
            // Inside brackets or quotes, blanks and dots belong to the name. A doubled closing
            // character stands for itself and does not end the part; text that runs out before the
            // closer is refused.
            for (++i;; ++i) {
                if (i >= text.size())
                    return false;
                if (text[i] != close)
                    continue;
                if (i + 1 < text.size() && text[i + 1] == close) {
                    ++i;
                    continue;
                }
                ++i;
                break;
            }
        } else {
            while (i < text.size() && !blank(i) && std::strchr(".[\"", text[i]) == nullptr)
                ++i;
            // A part with no characters, as between the dots of "a..b", makes the text no valid
            // statement.
            if (i == start)
                return false;
        }
        name += text.substr(start, i - start);
        // Looks past the blanks with a separate index, so `i` stays at the end of the part unless
        // a dot really follows.
        size_t next = i;
        while (blank(next))
            ++next;
        if (next >= text.size() || text[next] != '.')
            break;
        name += '.';
        for (i = next + 1; blank(i);)
            ++i;
    }
    if (!word("AS"))
        return false;
    // Only the blanks around the value go; those inside it, as in "'A  B'", are kept. A statement
    // with nothing after AS gives false.
    size_t end = text.size();
    while (blank(i))
        ++i;
    while (end > i && blank(end - 1))
        --end;
    value = text.substr(i, end - i);
    return !value.empty();
}

// The type codes that DescribeTable turns into numeric fields. A code missing here and from the
// other branches there ends as an unsupported column.
bool IsNumericCode(int code) {
    return code == 48 || code == 52 || code == 56 || code == 62 || code == 63;
}

} // namespace

// Fills the definition from the catalogue and then, where the settings ask for it, changes the
// table itself: it can add the stamp and insertion-date columns, an index and a trigger. Odd
// columns only cause warnings. On false the definition may already hold some of the fields, so it
// is not to be used as a description.
bool tMSSQLConnection::DescribeTable(tTableDefinition *definition) {
    if (definition == nullptr || !CheckName(definition->GetName(), kDescribe))
        return false;
    const char *table = definition->GetName();
    std::unique_ptr<tODBCStatement> stmt(NewStmt());
    if (!ExecParams(*stmt, kColumnRead, {std::string(GetOwner()) + table}, kDescribe))
        return false;
    tString text;
    // The first fetch doubles as the existence test: object_id gives NULL for an unknown table, so
    // no row comes back. That row is already loaded, which is why the loop below tests at its end.
    if (stmt->GetColumnCount() < 8 || !stmt->Fetch()) {
        text.sprintf(Tr("Table [%s] NOT FOUND IN DATABASE.\n"), table);
        LogWarning(kDescribe, text.c_str());
        return false;
    }
    // Both counts are compared after the loop: a table is refused when every column read was
    // unsupported.
    int columns = 0;
    int unsupported = 0;
    do {
        ++columns;
        tString name = stmt->FieldText(0);
        name.TrimRight();
        // Kept as the double it was read as, because the messages below print it with %4.0f.
        const double code = stmt->FieldAsDouble(1);
        // systypes.type and syscolumns.status are tinyint, length and prec smallint (-1: max).
        int32_t type = 0, length = 0, status = 0, prec = 0;
        const tString column = tString("column [") + name + "]";
        // Each number must pass with its own range before it is used as an integer; one that does
        // not pass ends the whole description. The column's name is built first so that the report
        // can say which one it was.
        if (!TakeWholeNumber(code, 0, 255, type, kDescribe, table, (column + " type").c_str()) ||
            !TakeWholeNumber(stmt->FieldAsDouble(2), -1, INT16_MAX, length, kDescribe, table,
                             (column + " length").c_str()) ||
            !TakeWholeNumber(stmt->FieldAsDouble(5), 0, 255, status, kDescribe, table,
                             (column + " status").c_str()) ||
            !TakeWholeNumber(stmt->FieldAsDouble(6), -1, INT16_MAX, prec, kDescribe, table,
                             (column + " precision").c_str()))
            return false;
        const bool nullable = stmt->FieldAsDouble(3) > 0;
        // cdefault is the id of the default object and 0 when the column has none.
        const bool hasDefault = stmt->FieldAsDouble(4) > 0;
        // Bit 128 of syscolumns.status marks an identity column; the other bits are masked out, so
        // a status of 136 counts as well as 128.
        const bool identity = (status & 128) != 0;
        tString typeName = stmt->FieldText(7);
        typeName.TrimRight();
        const bool stamp = name.CompareNoCase("S_T_A_M_P_") == 0;
        const bool insDt = name.CompareNoCase("I_N_S_D_T_") == 0;
        // These two flags keep the steps after the loop from adding a column that the table
        // already has.
        if (stamp)
            definition->SetRowStamp(true);
        if (insDt)
            definition->SetRowInsDt(true);
        const bool uuid = typeName.CompareNoCase("uniqueidentifier") == 0;
        char letter = 'X';
        int fieldLength = 0;
        int decimals = 0;
        // Tested by type name and ahead of the type codes, so that no code branch can claim the
        // column. 36 is the length of a GUID written as text, hyphens included.
        if (uuid) {
            letter = 'C';
            fieldLength = 36;
        } else if (type == 34 || type == 37) {
            letter = 'M';
            fieldLength = 10;
        } else if (type == 35 || (type == 39 && length == -1)) {
            // The length of -1 has to be caught here: in the plain type 39 branch below it would
            // become the field's length.
            letter = 'M';
            fieldLength = 11;
        } else if (type == 39) {
            letter = 'C';
            // The length is in bytes and the precision in characters. A column of 20 two-byte
            // characters has length 40 and prec 20, which gives 20; with one byte per character
            // both are 20. A precision of 0 falls back on the length.
            fieldLength = prec != 0 && prec < length ? prec : length;
        } else if (IsNumericCode(type)) {
            // Only the record number gets the letter R and no decimals. Every other numeric column
            // is described as 15 with 6 decimals, whatever its own precision.
            letter = name == "R_E_C_N_O_" ? 'R' : 'N';
            fieldLength = 15;
            decimals = name == "R_E_C_N_O_" ? 0 : 6;
        } else if (type == 61) {
            letter = 'J';
            fieldLength = length;
        }
        // 'X' is still there when no branch above took the column. It is passed to AddField all
        // the same, with length 0 and the image flag off, and counted for the test after the loop.
        if (letter == 'X') {
            text.sprintf(Tr("Table [%s] UNSUPPORTED FIELD [%s] type [%4.0f] - IGNORED.\n"), table,
                         name.c_str(), code);
            LogWarning(kDescribe, text.c_str());
            ++unsupported;
        }
        const bool image = letter != 'X' && !IsControlName(name.c_str());
        tField *field = definition->AddField(name.c_str(), letter, fieldLength, decimals, image, true);
        // With no field to complete, the rest of the turn is skipped, its warnings included. The
        // column stays in the count of columns.
        if (field == nullptr)
            continue;
        // The type code does not single out bigint among the numeric types, so the type name
        // decides. The field must also have come out of AddField as 'R'.
        if (typeName.CompareNoCase("bigint") == 0 && name == "R_E_C_N_O_" && field->Type == 'R')
            definition->SetLargeRecno(true);
        field->Nullable = nullable;
        field->DBTypeName = typeName;
        // An identity is accepted on R_E_C_N_O_ only, where it means that the server numbers the
        // records. On another column it is reported, and the description goes on.
        if (identity) {
            if (name == "R_E_C_N_O_") {
                definition->SetAutoRecno(true);
                if (GetConfigBool("General", nullptr, "ThreadInfo", false)) {
                    text.sprintf("[INFO] Table [%s] using IDENTITY field [%s].\n", table, name.c_str());
                    ConsoleLogPrintf("%s", text.c_str());
                }
            } else {
                text.sprintf(Tr("Table [%s] INVALID IDENTITY field [%s].\n"), table, name.c_str());
                LogWarning(kDescribe, text.c_str());
            }
        }
        // The same types that became 'M' above. A uniqueidentifier is kept out, as its name
        // decided its letter and not its code.
        const bool isLong = !uuid && (type == 34 || type == 35 || type == 37 || (type == 39 && length == -1));
        // Long, type 61 and control date columns are exempt; addColumn below itself declares the
        // dates as NULL. For the rest, a nullable column or one without a default is only warned
        // about. An identity column needs no default, since the server supplies its value.
        if (!isLong && type != 61 && !stamp && !insDt) {
            if (nullable) {
                text.sprintf(Tr("ACCEPT NULL found in table [%s] field [%s] type [%4.0f].\n"), table,
                             name.c_str(), code);
                LogWarning(kDescribe, text.c_str());
            }
            if (!hasDefault && !identity) {
                text.sprintf(Tr("DEFAULT CONSTRAINT UNDEFINED in table [%s] field [%s] type [%4.0f].\n"),
                             table, name.c_str(), code);
                LogWarning(kDescribe, text.c_str());
            }
        }
        if (name.CompareNoCase("R_E_C_N_O_") == 0 && type != 56 && type != 63) {
            text.sprintf(Tr("EXPECTED INTEGER field on table [%s] field [%s] type [%4.0f].\n"), table,
                         name.c_str(), code);
            LogWarning(kDescribe, text.c_str());
        }
    } while (stmt->Fetch());
    // The cursor is released before the ALTER TABLE, index and trigger statements below run on the
    // same connection.
    stmt.reset();

    // Unlike the warnings above, this is set as an error: without one supported column, or with a
    // record length of 0, there is no record to work with.
    if (unsupported == columns || definition->GetRecordLength() == 0) {
        text.sprintf(Tr("Table [%s] DOES NOT HAVE ANY SUPPORTED COLUMN.\n"), table);
        SetError(-19, kDescribe, text.c_str(), true);
        return false;
    }
    // The steps below that change the table are all tied to this: a table without a record number
    // is described and left as it is.
    const bool hasRecno = definition->GetRecnoPos() >= 0;
    const tConnectionSettings &s = GetSettings();
    // Adds one of the two date columns to the table and then to the definition. For a table T1 the
    // constraint is called T1_S_T_A_M_P__DF; its name is checked first, so a name that cannot be
    // used stops the work before anything is logged or altered.
    auto addColumn = [&](const char *column) {
        tString info;
        info.sprintf(Tr("[INFO] MSSQL - Env %s Table %s - Add %s Column.\n"), GetAlias(), table,
                     std::strcmp(column, "S_T_A_M_P_") == 0 ? "STAMP" : "INSDT");
        tString constraint(table);
        constraint += "_";
        constraint += column;
        constraint += "_DF";
        if (!CheckName(constraint.c_str(), kDescribe))
            return false;
        LogError(info.c_str(), false, 0, 1);
        tString sql("ALTER TABLE ");
        AppendName(sql, table);
        sql += " ADD ";
        sql += column;
        // A nullable column added with a default, but without WITH VALUES, leaves NULL in the rows
        // already there. Only rows inserted later without a value of their own get the UTC time.
        sql += " DATETIME NULL CONSTRAINT ";
        AppendName(sql, constraint.c_str());
        sql += " DEFAULT GETUTCDATE()";
        if (!Exec(sql.c_str(), kDescribe))
            return false;
        // Brings the definition in line with the altered table without reading the catalogue
        // again: letter 'J' as in the type 61 branch, and outside the image like the other control
        // columns.
        definition->AddField(column, 'J', 8, 0, false, true);
        return true;
    };
    if (s.UseRowStamp && GetAutoStampAdjust() && !definition->HasRowStamp() && !definition->IsTemporary() &&
        hasRecno) {
        // Inside a transaction the column is not added; the table is still described, only without
        // its stamp, and the method can still return true.
        if (IsInTransaction()) {
            text.sprintf(
                Tr("WARNING - MSSQL - Env %s Table %s - Unable to ADD STAMP COLUMN WITHIN A TRANSACION.\n"),
                GetAlias(), table);
            LogWarning(kDescribe, text.c_str());
        } else {
            if (!CheckName(table, kDescribe, 16) || !addColumn("S_T_A_M_P_"))
                return false;
            // Set only after the column exists; the trigger step below relies on it to cover a
            // column added just now.
            definition->SetRowStamp(true);
            tString index;
            // The index text may come back empty, and then no index is made. A failure to create
            // one fails the description, although the column is already in the table.
            CreateStampIndex(index, table);
            if (!index.IsEmpty() && !Exec(index.c_str(), kDescribe))
                return false;
        }
    }
    // Covers a stamp column found in the catalogue as well as one just added, so a table that lost
    // its trigger gets it back. For T1 the name looked for is T1_STAMP; MakeStampTrigger reports
    // success with 0.
    if (definition->HasRowStamp() && hasRecno) {
        tString trigger(table);
        trigger += "_STAMP";
        if (!isTrigger(trigger.c_str()) && MakeStampTrigger(table) != 0)
            return false;
    }
    // The insertion date needs neither trigger nor index here: the column's default fills it when
    // a row is inserted.
    if (s.UseRowInsDt && GetAutoInsDtAdjust() && !definition->HasRowInsDt() && !definition->IsTemporary() &&
        hasRecno) {
        if (!CheckName(table, kDescribe, 16) || !addColumn("I_N_S_D_T_"))
            return false;
        definition->SetRowInsDt(true);
    }
    return true;
}

// Needs a definition whose fields are already described, since key columns are turned into field
// numbers and compared with the record number's position. It can also change the database: a table
// found without an index on its record number gets one.
bool tMSSQLConnection::DescribeIndexes(tTableDefinition *definition) {
    const char *where = "tMSSQLConnection::DescribeIndexes";
    if (definition == nullptr || !CheckName(definition->GetName(), where))
        return false;
    const char *table = definition->GetName();
    std::unique_ptr<tODBCStatement> stmt(NewStmt());
    // sysindexes also holds a row for a heap (indid 0) and rows for statistics, hence the tests on
    // indid and on the two statistics properties. The order by indid and keyno is what the
    // grouping below depends on.
    if (!ExecParams(
            *stmt,
            "SELECT x.name as indexname, c.name as fieldname FROM sysindexes x, syscolumns c , sysindexkeys "
            "k "
            "WHERE x.id = object_id(?) AND c.id = x.id AND k.id = x.id AND c.colid = k.colid AND k.indid = "
            "x.indid  AND x.indid > 0 AND SUBSTRING(x.name,1,1) != '_' AND INDEXPROPERTY(x.id, x.name, "
            "'IsStatistics') = 0 AND INDEXPROPERTY(x.id, x.name, 'IsAutoStatistics') = 0 AND k.keyno > 0  "
            "ORDER BY x.indid, k.keyno",
            {std::string(GetOwner()) + table}, where))
        return false;
    struct tRead {
        std::string name;
        std::vector<std::string> columns;
    };
    // All the rows are gathered before any is used, so the statement is closed by the time the
    // record-number index may have to be created.
    std::vector<tRead> indexes;
    while (stmt->GetColumnCount() >= 2 && stmt->Fetch()) {
        tString index = stmt->FieldText(0);
        index.TrimRight();
        tString column = stmt->FieldText(1);
        column.TrimRight();
        // One row comes per key column, and a change of name starts the next index. The rows
        // (I1,A), (I1,B), (I2,A) give I1 with A and B, and I2 with A.
        if (indexes.empty() || indexes.back().name != index.c_str())
            indexes.push_back({index.c_str(), {}});
        indexes.back().columns.emplace_back(column.c_str());
    }
    // A failed fetch (reported) ends the loop as the last row would; a short list would lose indexes.
    if (stmt->GetLastError() != 0)
        return false;
    stmt.reset();
    bool recnoIndex = false;
    for (const tRead &read : indexes) {
        auto index = std::make_unique<tIndexDefinition>(read.name.c_str(), false);
        bool complete = true;
        for (const std::string &column : read.columns) {
            // The deletion mark is left out of the described key: an index on A and D_E_L_E_T_ is
            // described as one on A.
            if (column == "D_E_L_E_T_")
                continue;
            const uint16_t no = definition->GetFieldNo(column.c_str());
            // A catalogue row is DBMS input: a column the description lacks is logged, not asserted.
            if (no == 0xFFFF) {
                tString text;
                text.sprintf(
                    Tr("Index %s of table %s names the column %s, which the table lacks; index skipped.\n"),
                    read.name.c_str(), table, column.c_str());
                LogWarning(where, text.c_str());
                complete = false;
                break;
            }
            index->AddKey(static_cast<int16_t>(no));
        }
        // An index with an unknown column is dropped whole; described by its remaining keys it
        // would promise an order that it does not have.
        if (!complete)
            continue;
        // The deletion mark is already out, so an index on R_E_C_N_O_ and D_E_L_E_T_ counts here
        // too. It is noted rather than added, and so does not appear among the definition's
        // indexes.
        if (index->GetKeyCount() == 1 && index->GetKey(0) == definition->GetRecnoPos()) {
            recnoIndex = true;
        } else if (index->GetKeyCount() > 0) {
            definition->AddIndex(std::move(index));
        } else {
            // Reached when the deletion mark was the only key column, which leaves nothing to
            // describe.
            ConsoleLogPrintf("[MSSQL] Index Definition IGNORED -- Index %s of table %s\n", read.name.c_str(),
                             table);
        }
    }
    // Only a table that has the record number, is no view and is open for writing gets the index;
    // otherwise its absence is accepted. The result of creating it becomes the result of the
    // method.
    if (!recnoIndex && definition->GetRecnoPos() >= 0 && !IsReadOnly() && !definition->IsView()) {
        if (!CheckName(table, where, 3))
            return false;
        tString sql;
        GetRecnoIndex(table, sql, false);
        return Exec(sql.c_str(), where);
    }
    return true;
}

// Looks the name up among objects, indexes and triggers of the connection's schema; one name can
// be several things, so the types are joined with commas. False means either that nothing was
// found or that the query failed, and `out` is then left as it was unless a row was read.
bool tMSSQLConnection::GetObject(const char *name, tString &out) {
    const char *where = "tMSSQLConnection::GetObject";
    std::unique_ptr<tODBCStatement> stmt(NewStmt());
    if (!ExecParams(
            *stmt,
            "SELECT DISTINCT OBJ_TYPE FROM ( SELECT o.name AS OBJ_NAME, o.type_desc AS OBJ_TYPE, "
            "SCHEMA_NAME(o.schema_id) AS OBJ_SCHEMA FROM sys.objects o UNION ALL SELECT i.name, i.type_desc "
            "+ "
            "' INDEX', SCHEMA_NAME(o.schema_id) FROM sys.indexes i INNER JOIN sys.objects o ON i.object_id = "
            "o.object_id UNION ALL SELECT t.name, t.type_desc, SCHEMA_NAME(o.schema_id) FROM sys.triggers t "
            "INNER JOIN sys.objects o ON t.object_id = o.object_id ) X WHERE OBJ_SCHEMA = ? AND OBJ_NAME = ?",
            {m_schema.c_str(), name ? name : ""}, where))
        return false;
    bool found = false;
    while (stmt->GetColumnCount() > 0 && stmt->Fetch()) {
        tString type = stmt->FieldText(0);
        type.TrimRight();
        if (!found)
            out = type;
        else if (out.Find(type.c_str()) < 0) {
            out += ",";
            out += type;
        }
        found = true;
    }
    return found;
}

// The low four bits of sysstat give the kind of object: 3 is a table and 2 a view, which is listed
// only when views are enabled. Names that begin with # or end in FK are left out.
void tMSSQLConnection::GetTableListSQL(tString &out) {
    out = "SELECT name FNAMF1 FROM sysobjects ";
    out += m_viewEnabled ? "WHERE sysstat & 0xf in (2,3) " : "WHERE sysstat & 0xf in (3) ";
    out += "and name not like '#%' and name not like '%FK' ORDER BY name";
}

// Answers with the highest record number, not with the number of rows: records 1, 2 and 10 give
// 10. GetTableCount does the real counting. The second parameter is not used, and -1 means
// failure.
int64_t tMSSQLConnection::GetRecCount(const char *table, bool) {
    const char *where = "tMSSQLConnection::GetRecCount";
    if (!CheckName(table, where))
        return -1;
    tString upper(table);
    upper.Upper();
    tString sql("SELECT MAX(R_E_C_N_O_) MAX_RECNO FROM ");
    sql += QualifiedName(upper.c_str());
    double highest = 0;
    int64_t count = 0;
    if (!QueryNumber(sql.c_str(), {}, where, highest) ||
        !TakeHighestRecno(highest, count, where, table, "MAX(R_E_C_N_O_)"))
        return -1;
    return count;
}

// Appends to `out` without clearing it, one entry per lock, such as
// "spid=57,restype=OBJECT,reqmode=IX,reqtype=LOCK,reqstat=GRANT;". Matching the entity with the
// object id finds locks on the table as a whole; row and page locks carry another id. No lock at
// all is still true.
bool tMSSQLConnection::GetObjectLockInfo(const char *table, tString &out) {
    std::unique_ptr<tODBCStatement> stmt(NewStmt());
    if (!ExecParams(
            *stmt,
            "SELECT request_session_id, resource_type, request_mode, request_type, request_status FROM "
            "sys.dm_tran_locks WHERE resource_associated_entity_id = object_id(?)",
            {table ? table : ""}, "tMSSQLConnection::GetObjectLockInfo"))
        return false;
    while (stmt->GetColumnCount() >= 5 && stmt->Fetch()) {
        tString row;
        row.sprintf("spid=%.0f,restype=%s,reqmode=%s,reqtype=%s,reqstat=%s;", stmt->FieldAsDouble(0),
                    stmt->FieldText(1).c_str(), stmt->FieldText(2).c_str(), stmt->FieldText(3).c_str(),
                    stmt->FieldText(4).c_str());
        out += row;
    }
    return true;
}

// With an index name it tests for that index on that table; with a null or empty one it tests for
// the table, or for a view where views are enabled. A failed query gives false, just as a missing
// object does.
bool tMSSQLConnection::CanOpen(const char *table, const char *index) {
    const char *where = "tMSSQLConnection::CanOpen";
    const std::string object = std::string(GetOwner()) + (table ? table : "");
    std::unique_ptr<tODBCStatement> stmt(NewStmt());
    bool ok;
    if (index != nullptr && *index != '\0')
        ok = ExecParams(*stmt,
                        "SELECT name FROM sysindexes WHERE name = ? AND id = object_id( ?) AND indid > 0 ",
                        {index, object}, where);
    else
        ok = ExecParams(*stmt,
                        m_viewEnabled
                            ? "SELECT name FROM sysobjects WHERE sysstat & 0xf IN (2,3) AND id = object_id(?)"
                            : "SELECT name FROM sysobjects WHERE sysstat & 0xf IN (3) AND id = object_id(?)",
                        {object}, where);
    return ok && stmt->GetColumnCount() > 0 && stmt->Fetch();
}

// The name is put in upper case before the lookup, which matters where the database's collation
// tells cases apart. The type test keeps a table or view of the same name from passing as a
// procedure.
bool tMSSQLConnection::SPExist(const char *procedure) {
    if (procedure == nullptr)
        return false;
    tString upper(procedure);
    upper.Upper();
    std::unique_ptr<tODBCStatement> stmt(NewStmt());
    return ExecParams(*stmt, "SELECT name FROM sysobjects  WHERE id = object_id(?)  AND type = 'P'",
                      {std::string(GetOwner()) + upper.c_str()}, "tMSSQLConnection::SPExist") &&
           stmt->GetColumnCount() > 0 && stmt->Fetch();
}

} // namespace vandrel

namespace vandrel {

// Collects what RestructIndexText needs to write the table's indexes again. The order of the steps
// counts: the table's file group first, then the key lists, then the marks for indexes that cannot
// be rebuilt from their keys, and last the removal of the record-number key.
bool tMSSQLConnection::ReadRestructIndexes(const char *table, std::vector<tRestructIndex> &out,
                                           const char *where) {
    out.clear();
    // An index not made ON a group of its own lands in the table's: one that lives elsewhere names its own.
    tString tableGroup;
    if (!ReadTableFileGroup(table, tableGroup, where))
        return false;
    std::unique_ptr<tODBCStatement> stmt(NewStmt());
    // The primary key is excluded by name; its placement is read separately by ReadKeyPlacement.
    // The order by indid and keyno keeps each index's rows together and its keys in sequence.
    if (!stmt ||
        !ExecParams(
            *stmt,
            "SELECT x.name, c.name, INDEXPROPERTY(x.id, x.name, 'IsUnique'), "
            "INDEXKEY_PROPERTY(x.id, x.indid, k.keyno, 'IsDescending'), FILEGROUP_NAME(x.groupid) "
            "FROM sysindexes x, syscolumns c, sysindexkeys k WHERE x.id = object_id(?) AND c.id = x.id "
            "AND k.id = x.id AND c.colid = k.colid AND k.indid = x.indid AND x.indid > 0 AND k.keyno > 0 "
            "AND INDEXPROPERTY(x.id, x.name, 'IsStatistics') = 0 AND "
            "INDEXPROPERTY(x.id, x.name, 'IsAutoStatistics') = 0 AND x.name NOT IN (SELECT o.name "
            "FROM sysobjects o WHERE o.xtype = 'PK' AND o.parent_obj = x.id) ORDER BY x.indid, k.keyno",
            {std::string(GetOwner()) + table}, where))
        return false;
    while (stmt->GetColumnCount() >= 5 && stmt->Fetch()) {
        tString name = stmt->FieldText(0);
        name.TrimRight();
        tString column = stmt->FieldText(1);
        column.TrimRight();
        // What belongs to the index as a whole is taken from its first row only; later rows of the
        // same name just add a key. Without this the storage clause would be repeated for each key
        // column.
        if (out.empty() || !(out.back().Name == name)) {
            out.emplace_back();
            tRestructIndex &index = out.back();
            index.Name = name;
            index.Unique = stmt->FieldAsDouble(2) == 1;
            tString group = stmt->FieldText(4);
            group.TrimRight();
            // The compression the settings ask for, in the file group the index lives in (none named for
            // one on a partition scheme: it follows the table's).
            if (m_compression == 1)
                index.Storage += " WITH( DATA_COMPRESSION = ROW ) ";
            else if (m_compression == 2)
                index.Storage += " WITH( DATA_COMPRESSION = PAGE ) ";
            // WITH has to come before ON in CREATE INDEX, so the file group is appended after the
            // compression. An index in the table's own group gets no ON clause.
            if (!group.IsEmpty() && group.CompareNoCase(tableGroup.c_str()) != 0) {
                index.Storage += " ON ";
                AppendName(index.Storage, group.c_str());
            }
        }
        // Once set, the mark stays for the whole index: a single key column that is empty or fails
        // IsSafeName is enough, and good columns after it do not clear it.
        out.back().Expression =
            out.back().Expression || column.IsEmpty() || !IsSafeName(column.c_str(), false);
        // Keys and Descending grow together, one entry each per row, so the same position in both
        // speaks of the same column.
        out.back().Keys.push_back(column);
        out.back().Descending.push_back(stmt->FieldAsDouble(3) == 1);
    }
    // A fetch that failed ends the loop as the last row does; without this test a shortened list
    // would pass for the table's full set of indexes.
    if (stmt->GetLastError() != 0)
        return false;
    stmt.reset();
    // Must run while the record-number index is still in the list. Taken out beforehand, it would
    // be found in the catalogue but not in `read`, and be recorded as an index that lists no key
    // column.
    if (!ReadIndexesNotMadeAgain(table, out, where))
        return false;
    // The record-number key is the table's own, made with the table.
    for (size_t i = out.size(); i-- > 0;)
        if (out[i].Keys.size() == 1 && out[i].Keys[0].CompareNoCase("R_E_C_N_O_") == 0)
            out.erase(out.begin() + static_cast<std::ptrdiff_t>(i));
    return true;
}

// Records in m_indexesNotMadeAgain each index, primary key apart, that CREATE INDEX from the key
// list would not reproduce, with the reason. RefuseIndexesNotMadeAgain later decides from that
// list, so it is emptied first to leave nothing from a table read earlier.
bool tMSSQLConnection::ReadIndexesNotMadeAgain(const char *table, std::vector<tRestructIndex> &read,
                                               const char *where) {
    m_indexesNotMadeAgain.clear();
    // What the key list read above does not show: a nonclustered index (a clustered one is the table's
    // order), with its key columns only (INCLUDE columns, a filter), made with the default options; an
    // index of another kind (columnstore, XML, spatial) has no key columns there at all.
    std::unique_ptr<tODBCStatement> stmt(NewStmt());
    if (!stmt ||
        !ExecParams(
            *stmt,
            "SELECT i.name, i.type, i.has_filter, (SELECT COUNT(*) FROM sys.index_columns k WHERE "
            "k.object_id = i.object_id AND k.index_id = i.index_id AND k.is_included_column = 1), "
            "i.ignore_dup_key, i.fill_factor, i.is_padded, i.allow_row_locks, i.allow_page_locks FROM "
            "sys.indexes i WHERE i.object_id = object_id(?) AND i.index_id > 0 AND i.is_primary_key = "
            "0 AND i.is_hypothetical = 0 ORDER BY i.index_id",
            {std::string(GetOwner()) + table}, where))
        return false;
    while (stmt->GetColumnCount() >= 9 && stmt->Fetch()) {
        tString name = stmt->FieldText(0);
        name.TrimRight();
        // Points into `read`, which stays valid because this method neither adds nor removes
        // entries. It remains null when the key list has no index of this name.
        tRestructIndex *listed = nullptr;
        for (tRestructIndex &index : read)
            if (index.Name == name)
                listed = &index;
        const int type = static_cast<int>(stmt->FieldAsDouble(1));
        // The first reason that fits is the one kept. A nonclustered index (type 2) with a fill
        // factor of 80 "has options of its own"; a clustered one is reported as such whatever its
        // options. Row and page locks are compared with 1, since for them the default is on.
        const char *why = type != 1 && type != 2        ? "is not a row-store index"
                          : type == 1                   ? "is clustered"
                          : listed == nullptr           ? "lists no key column"
                          : stmt->FieldAsDouble(2) != 0 ? "is filtered"
                          : stmt->FieldAsDouble(3) != 0 ? "has INCLUDE columns"
                          : stmt->FieldAsDouble(4) != 0 || stmt->FieldAsDouble(5) != 0 ||
                                  stmt->FieldAsDouble(6) != 0 || stmt->FieldAsDouble(7) != 1 ||
                                  stmt->FieldAsDouble(8) != 1
                              ? "has options of its own"
                              : nullptr;
        if (why == nullptr)
            continue;
        // Written from its keys it would come back another index: a change that makes it again refuses.
        if (listed != nullptr)
            listed->Expression = true;
        m_indexesNotMadeAgain.emplace_back(name, why);
    }
    // A read cut short would leave an index out of the list, and the restructuring would then go
    // ahead and lose it.
    return !stmt->FetchFailed() && stmt->GetLastError() == 0;
}

// Works from the list left by the last ReadIndexesNotMadeAgain and queries nothing itself, so the
// indexes of the same table must have been read before; `table` serves the message only. Just the
// first index found is named.
bool tMSSQLConnection::RefuseIndexesNotMadeAgain(const char *table, const char *where) {
    if (m_indexesNotMadeAgain.empty())
        return true;
    const auto &[name, why] = m_indexesNotMadeAgain.front();
    tString text;
    text.sprintf(Tr("Index [%s] of table [%s] %s, which a restructuring of the whole table would not make "
                    "again; refused.\n"),
                 name.c_str(), table, Tr(why.c_str()));
    SetError(-19, where, text.c_str(), true);
    return false;
}

// Every table has one row with indid below 2, 0 for a heap or 1 for its clustered index, and that
// row tells where the data lives. A row without a group name is accepted and leaves `out` empty;
// no row at all is an error.
bool tMSSQLConnection::ReadTableFileGroup(const char *table, tString &out, const char *where) {
    out.Clear();
    std::unique_ptr<tODBCStatement> stmt(NewStmt());
    if (!stmt || !ExecParams(*stmt,
                             "SELECT FILEGROUP_NAME(groupid) FROM sysindexes WHERE id = object_id(?) AND indid < 2",
                             {std::string(GetOwner()) + table}, where))
        return false;
    bool found = false;
    if (stmt->GetColumnCount() >= 1 && stmt->Fetch()) {
        found = true;
        out = stmt->FieldText(0);
        out.TrimRight();
    }
    if (stmt->GetLastError() != 0)
        return false;
    if (!found) {
        tString text;
        text.sprintf(Tr("The file group of table [%s] cannot be read; the restructuring would move the table "
                        "and is refused.\n"),
                     table);
        SetError(-19, where, text.c_str(), true);
        return false;
    }
    return true;
}

// Notes how the primary key is placed, for use when the table is made again. The members are reset
// first, so a table without a primary key leaves m_keptKey false and no group from an earlier
// table; that case is a success, not a failure.
bool tMSSQLConnection::ReadKeyPlacement(const char *table, const char *where) {
    m_keptKey = false;
    m_keptKeyClustered = true;
    m_keptKeyGroup.Clear();
    std::unique_ptr<tODBCStatement> stmt(NewStmt());
    if (!stmt || !ExecParams(*stmt,
                             "SELECT INDEXPROPERTY(x.id, x.name, 'IsClustered'), FILEGROUP_NAME(x.groupid) FROM "
                             "sysindexes x WHERE x.id = object_id(?) AND x.name IN (SELECT o.name FROM sysobjects "
                             "o WHERE o.xtype = 'PK' AND o.parent_obj = x.id)",
                             {std::string(GetOwner()) + table}, where))
        return false;
    if (stmt->GetColumnCount() >= 2 && stmt->Fetch()) {
        m_keptKey = true;
        m_keptKeyClustered = stmt->FieldAsDouble(0) == 1;
        m_keptKeyGroup = stmt->FieldText(1);
        m_keptKeyGroup.TrimRight();
    }
    return stmt->GetLastError() == 0;
}

// A unique index with the keys A and B, B descending, becomes CREATE UNIQUE INDEX ... ON table
// (A,B DESC) followed by its storage clause. Expression is not looked at here: an index marked
// with it would be written from its keys alone.
tString tMSSQLConnection::RestructIndexText(const tRestructIndex &index, const char *table) {
    tString sql(index.Unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ");
    AppendName(sql, index.Name.c_str());
    sql += " ON ";
    sql += QualifiedName(table);
    sql += " (";
    for (size_t k = 0; k < index.Keys.size(); ++k) {
        if (k > 0)
            sql += ",";
        AppendName(sql, index.Keys[k].c_str());
        if (index.IsDescending(k))
            sql += " DESC";
    }
    sql += ")";
    sql += index.Storage;
    return sql;
}

// Counts the rows that meet the condition, or all of them when it is null or empty. The condition
// goes in as it stands, so it must be a whole T-SQL predicate without the word WHERE. A failure
// gives -1, which keeps it apart from the 0 of an empty table.
double tMSSQLConnection::GetTableCount(const char *table, const char *condition) {
    tString sql("SELECT COUNT(*) FROM ");
    sql += QualifiedName(table);
    if (condition != nullptr && *condition != '\0') {
        sql += " WHERE ";
        sql += condition;
    }
    double count = -1;
    return QueryNumber(sql.c_str(), {}, "tMSSQLConnection::GetTableCount", count) ? count : -1.0;
}

// Constraint defaults go to `out` with their text. Bound defaults go to `bound`, and also to `out`
// with their value, or with an empty text where the value is not known for certain. The rows are
// all read first; the queries that confirm doubtful names and texts follow once the statement is
// closed.
bool tMSSQLConnection::ReadColumnDefaults(const char *table, std::vector<std::pair<tString, tString>> &out,
                                          const char *where, std::vector<tBoundDefault> &bound) {
    out.clear();
    bound.clear();
    std::unique_ptr<tODBCStatement> stmt(NewStmt());
    if (!stmt || !ExecParams(*stmt, kDefaultRead, {std::string(GetOwner()) + table}, where))
        return false;
    while (stmt->Fetch()) {
        if (!stmt->RowHasShape("CcNcc")) {
            SetError(-19, where, Tr("The column defaults could not be read from the catalogue; refused.\n"),
                     true);
            return false;
        }
        tString name = stmt->FieldText(0);
        name.TrimRight();
        // A default bound to the column (sp_bindefault) is an object of its own, whose definition is a
        // CREATE DEFAULT statement. A table made again binds it again by the object's own schema and name,
        // whatever its value; the definition gives the value only (it keeps the name the default was made
        // with, whatever it is called now), which decides whether the new column can take it.
        if (stmt->FieldAsDouble(2) != 1) {
            tBoundDefault b;
            b.Column = name;
            b.Definition = stmt->FieldText(1);
            b.Definition.Trim();
            std::string written, value;
            // A definition that does not parse leaves the value empty, that is, unknown. The name
            // it was written with is read only to get past it and is then dropped.
            if (ParseBoundDefault(b.Definition.c_str(), written, value))
                b.Value = value.c_str();
            // The row is tested again with a stricter pattern for the last two columns. If it does
            // not pass, b.Name stays empty, which stands for a name that the catalogue does not
            // give.
            if (stmt->RowHasShape("CcNCC")) {
                b.Schema = stmt->FieldText(3);
                b.Object = stmt->FieldText(4);
                b.Name = Bracketed(b.Schema.c_str()) + "." + Bracketed(b.Object.c_str());
            }
            bound.push_back(std::move(b));
            continue;
        }
        tString text = stmt->FieldText(1);
        text.Trim();
        // A default whose text the catalogue keeps from this login (no VIEW DEFINITION) would be lost.
        if (text.IsEmpty()) {
            tString message;
            message.sprintf(
                Tr("Column [%s] of table [%s] has a default whose text the catalogue does not give; "
                   "the restructuring would lose it and is refused.\n"),
                name.c_str(), table);
            SetError(-19, where, message.c_str(), true);
            return false;
        }
        out.emplace_back(std::move(name), std::move(text));
    }
    // Rows missing after a failed fetch would be defaults silently lost from the new table, so a
    // partial list is not accepted.
    if (stmt->FetchFailed() || stmt->GetLastError() != 0)
        return false;
    stmt.reset();
    // A bound default's name that may have lost a character would bind another object: it is bound again
    // only where SQL Server finds it the same as its own; otherwise the name is taken as not given.
    for (tBoundDefault &b : bound) {
        if (b.Name.IsEmpty() || (ComesBackWhole(b.Schema.c_str()) && ComesBackWhole(b.Object.c_str())))
            continue;
        // Both sides are compared as bytes because a plain comparison of text follows the
        // collation, which may take different names for equal. 256 bytes hold the longest name SQL
        // Server allows, 128 characters of two bytes.
        tString sql("SELECT COUNT(*) FROM syscolumns c WHERE c.id = object_id(?) AND c.name = ? AND "
                    "CAST(OBJECT_SCHEMA_NAME(c.cdefault) AS VARBINARY(256)) = CAST(");
        AppendLiteral(sql, b.Schema.c_str());
        sql += " AS VARBINARY(256)) AND CAST(OBJECT_NAME(c.cdefault) AS VARBINARY(256)) = CAST(";
        AppendLiteral(sql, b.Object.c_str());
        sql += " AS VARBINARY(256))";
        double count = 0;
        if (!QueryNumber(sql.c_str(), {std::string(GetOwner()) + table, b.Column.c_str()}, where, count))
            return false;
        // A count of 0 means that the name, sent back to the server, no longer matched its own
        // object. Clearing it puts the default in the same state as one whose name was never
        // given.
        if (count < 1)
            b.Name.Clear();
    }
    // Whether SQL Server finds the column's default definition the same as `definition`, byte for byte.
    auto confirmed = [&](const tString &column, const tString &definition, bool &same) {
        // Gives two answers: the return value says whether the query ran, `same` whether the texts
        // match. 8000 bytes are 4000 characters of two bytes, the length to which kDefaultRead
        // casts the definition.
        tString sql("SELECT COUNT(*) FROM syscolumns c WHERE c.id = object_id(?) AND c.name = ? AND "
                    "CAST(OBJECT_DEFINITION(c.cdefault) AS VARBINARY(8000)) = CAST(");
        AppendLiteral(sql, definition.c_str());
        sql += " AS VARBINARY(8000))";
        double count = 0;
        if (!QueryNumber(sql.c_str(), {std::string(GetOwner()) + table, column.c_str()}, where, count))
            return false;
        same = count >= 1;
        return true;
    };
    // A text that may have lost a character is kept only where, written as the DDL writes it, it is the
    // catalogue's exactly.
    if (!KeepConfirmedDefaults(*this, table, out, where, confirmed))
        return false;
    // A bound default's value is never written, only judged (whether a shorter column can take it): one
    // that may have lost a character, unless its whole definition is confirmed, counts as unknown.
    for (const tBoundDefault &b : bound) {
        // The server is asked only when the value itself is in doubt, and then about the whole
        // definition, since that is the text the catalogue holds.
        bool same = ComesBackWhole(b.Value.c_str());
        if (!same && !confirmed(b.Column, b.Definition, same))
            return false;
        // Added after KeepConfirmedDefaults has run, so the bound values are not put through that
        // check, which is meant for texts that will be written.
        out.emplace_back(b.Column, same ? b.Value : tString());
    }
    return true;
}

// Bundles what a restructuring needs from this driver as functions. Some of them keep `this`, the
// pointer `where` and a reference to `bound`, so the returned object must not be used after any of
// the three is gone.
tRestructureTexts tMSSQLConnection::RestructureTexts(const char *where, std::vector<tBoundDefault> &bound) {
    tRestructureTexts texts;
    texts.ReadIndexes = [this, where](const char *table, std::vector<tRestructIndex> &out) {
        return ReadRestructIndexes(table, out, where);
    };
    // Each call empties and refills the caller's `bound` list along with `out`, so `bound`
    // describes the table that was read last.
    texts.ReadDefaults = [this, where, &bound](const char *table,
                                               std::vector<std::pair<tString, tString>> &out) {
        return ReadColumnDefaults(table, out, where, bound);
    };
    texts.CreateIndex = [this](const tRestructIndex &index, const char *table) {
        return RestructIndexText(index, table);
    };
    // Every name bracketed, as the DDL writes it: a column named KEY or PLAN is probed as well.
    texts.ColumnName = [](const char *column) { return Bracketed(column); };
    // LEN leaves trailing blanks out.
    texts.TextLength = [](const char *column) { return tString("LEN(") + Bracketed(column) + ")"; };
    // A number becomes text through cast( cast( F as decimal(38,d) ) as char( n ) ), d its decimals: FLOAT
    // holds a fraction whatever the field's decimals, which that cast rounds, and DECIMAL(38,d) holds 38 - d
    // digits before the point.
    texts.LossCondition = [](tLossTest test, const tActionField &a) -> std::optional<tString> {
        const tString name = Bracketed(a.Name.c_str());
        // With 2 decimals the test is F <> ROUND(F,2): 1.234 differs from 1.23 and is reported as
        // a loss, while 1.23 is not.
        if (test == tLossTest::Fraction) {
            tString out;
            out.sprintf("%s <> ROUND(%s,%u)", name.c_str(), name.c_str(),
                        static_cast<unsigned>(a.OldDecimals));
            return out;
        }
        // With 2 decimals the cast to decimal(38,2) leaves 38 - 2 = 36 digits before the point,
        // and that is the limit passed on.
        if (test == tLossTest::TooManyDigits)
            return DigitsLossCondition(a, name.c_str(), 38 - static_cast<int>(a.OldDecimals));
        // No condition of this driver's own for the remaining tests.
        return std::nullopt;
    };
    return texts;
}

// Puts in `out` the control columns that the rebuilt table keeps, and refuses the rebuild if the
// table has a column that the change does not mention. On a refusal `out` is already filled, so
// the return value is what counts.
bool tMSSQLConnection::RebuildControls(const tTableDefinition &definition, const tActionFieldList &actions,
                                       const char *where, std::vector<const char *> &out) {
    out.clear();
    const char *table = definition.GetName();
    std::unique_ptr<tODBCStatement> stmt(NewStmt());
    if (!ExecParams(*stmt, kColumnRead, {std::string(GetOwner()) + table}, where))
        return false;
    // The names come from the live catalogue and not from the definition, so a column added to the
    // table by other means is seen too.
    std::vector<std::string> listed;
    while (stmt->Fetch()) {
        tString name = stmt->FieldText(0);
        name.TrimRight();
        listed.emplace_back(name.c_str());
    }
    stmt.reset();
    out = KeptControls(definition, listed);
    for (const std::string &name : listed) {
        // The deletion mark, the record number and the control columns are not expected among the
        // actions. With A, B and R_E_C_N_O_ in the table and an action for A only, it is B that
        // causes the refusal.
        if (name == "D_E_L_E_T_" || name == "R_E_C_N_O_" || IsControlName(name.c_str()))
            continue;
        if (HasAction(actions, name.c_str()))
            continue;
        tString text;
        text.sprintf(Tr("Column [%s] of table [%s] is not among the fields of the change; the rebuild would "
                        "drop it with its values and is refused.\n"),
                     name.c_str(), table);
        SetError(-19, where, text.c_str(), true);
        return false;
    }
    return true;
}

} // namespace vandrel
