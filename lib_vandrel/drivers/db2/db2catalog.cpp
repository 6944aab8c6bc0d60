// DB2 catalogue queries: existence of tables, indexes, views, sequences, triggers and routines, the
// description of a table's columns and indexes from SYSCAT, object kinds, the table list and the highest
// record number. Names are bound upper-cased with the connection's schema.

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib_base/consolelog.h"
#include "lib_base/translate.h"
#include "lib_common/configcache.h"
#include "lib_common/errorlog.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/drivers/db2/db2connection.h"
#include "lib_vandrel/drivers/db2/db2sql.h"
#include "lib_vandrel/drivers/db2/db2statement.h"
#include "lib_vandrel/isam/genericfile.h"
#include "lib_vandrel/odbc/catalogrows.h"

namespace vandrel {

namespace {

// Answers questions about a DB2 schema from its catalogue and fills table definitions from it. The
// existence checks test a name with Db2IsIdentifier and then ask for a single row, with name and
// schema bound as parameters. DescribeTable loads the columns and DescribeIndexes matches index
// keys against them by field number, so the columns must be in the definition first. Describing
// can also change the database: it may widen large-object columns when configured to, and it makes
// a missing record-number index. Statements built as text need a checked name or a quoted literal,
// as nothing is bound there.
std::string Upper(const char *text) {
    std::string s = text ? text : "";
    for (char &c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// A prefix test, so VARGRAP covers VARGRAPHIC. LONG VARCHAR does not begin with VARCHAR and needs
// its own branch in DescribeTable.
bool Begins(const tString &text, const char *prefix) {
    return std::strncmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

} // namespace

// With an index name the table is not looked at: the answer is whether the schema has an index of
// that name, on whatever table. Without one it is whether the table exists, or a view of that name
// where views are enabled.
bool tDB2Connection::CanOpen(const char *table, const char *index) {
    const char *where = "tDB2Connection::CanOpen";
    if (index != nullptr && *index != '\0') {
        if (!Db2IsIdentifier(index))
            return false;
        return QueryHasRow(
            "SELECT INDNAME FROM SYSCAT.INDEXES  WHERE TABSCHEMA = ? AND INDNAME = ? FOR READ ONLY",
            {m_schema.c_str(), Upper(index)}, where);
    }
    if (!Db2IsIdentifier(table))
        return false;
    std::string sql = "SELECT TABNAME FNAMF1 FROM SYSCAT.TABLES  WHERE ( TABNAME = ? AND TABSCHEMA = ? )";
    std::vector<std::string> values = {Upper(table), m_schema.c_str()};
    // The markers are filled by position, so each condition added to the text needs its two values
    // pushed in the same order, name before schema. With views enabled there are four: table,
    // schema, table, schema.
    if (m_viewEnabled) {
        sql += " UNION SELECT VIEWNAME FNAMF1 FROM SYSCAT.VIEWS  WHERE ( VIEWNAME = ? AND VIEWSCHEMA = ? )";
        values.push_back(Upper(table));
        values.push_back(m_schema.c_str());
    }
    sql += " FOR READ ONLY";
    return QueryHasRow(sql.c_str(), values, where);
}

bool tDB2Connection::SPExist(const char *procedure) {
    if (!Db2IsIdentifier(procedure))
        return false;
    return QueryHasRow("SELECT ROUTINENAME FROM SYSIBM.SYSROUTINES  WHERE ROUTINESCHEMA = ? AND ROUTINENAME "
                       "= ? FOR READ ONLY",
                       {m_schema.c_str(), Upper(procedure)}, "tDB2Connection::SPExist");
}

bool tDB2Connection::isView(const char *name) {
    return Db2IsIdentifier(name) &&
           QueryHasRow(
               "SELECT VIEWNAME FROM SYSCAT.VIEWS WHERE ( VIEWNAME = ? AND VIEWSCHEMA = ? ) FOR READ ONLY",
               {Upper(name), m_schema.c_str()}, "tDB2Connection::isView");
}

bool tDB2Connection::isSequence(const char *name) {
    return Db2IsIdentifier(name) &&
           QueryHasRow(
               "SELECT SEQNAME FROM SYSCAT.SEQUENCES WHERE ( SEQNAME = ? AND SEQSCHEMA = ?) FOR READ ONLY",
               {Upper(name), m_schema.c_str()}, "tDB2Connection::isSequence");
}

// Has three answers: true, false, and no value when the catalogue could not be read. A name that
// is no identifier is false without a query.
std::optional<bool> tDB2Connection::TriggerExists(const char *name) {
    if (!Db2IsIdentifier(name))
        return false;
    std::unique_ptr<tDB2Stmt> stmt(NewStmt());
    if (!stmt->ExecTextParams(
            "SELECT TRIGNAME FROM SYSCAT.TRIGGERS  WHERE ( TRIGNAME = ? AND TRIGSCHEMA = ? )  "
            "FOR READ ONLY",
            {Upper(name), m_schema.c_str()}, "tDB2Connection::isTrigger"))
        return std::nullopt;
    if (stmt->GetColumnCount() < 1)
        return std::nullopt;
    if (stmt->Fetch())
        return true;
    // No row is an answer only at the end of the result; a failed fetch leaves it unknown.
    if (stmt->Drained())
        return false;
    return std::nullopt;
}

// Folds the unknown answer into false. A caller that must tell a missing trigger from a failed
// read needs TriggerExists.
bool tDB2Connection::isTrigger(const char *name) {
    return TriggerExists(name).value_or(false);
}

bool tDB2Connection::ThreadInfo() {
    tConfigCache *config = GetConfigCache();
    return config != nullptr && config->GetBoolean("General", "ThreadInfo", false);
}

// The configured megabytes as bytes, held between 1 MB and the largest signed 32-bit number. The
// default 50 gives 52428800; 2048 would give 2147483648, one too many, and becomes 2147483647; 0
// or less counts as 1.
int64_t tDB2Connection::MemoSize() {
    tConfigCache *config = GetConfigCache();
    int64_t megabytes = config != nullptr ? config->GetInteger("GENERAL", "MaxStringSize", 50) : 50;
    if (megabytes < 1)
        megabytes = 1;
    int64_t bytes = megabytes * 1048576;
    return bytes > 2147483647 ? 2147483647 : bytes;
}

// Succeeds only if the columns read add up to a record length above zero. A column of unsupported
// type doesn't fail the call: it is logged and entered as type X.
bool tDB2Connection::DescribeTable(tTableDefinition *definition) {
    const char *where = "tDB2Connection::DescribeTable";
    if (definition == nullptr || !CheckName(definition->GetName(), where))
        return false;
    const bool adjust = GetConfigBool(GetDBMSName(), GetAlias(), "MEMOADJUSTMAXSIZE", false);
    const bool threadInfo = ThreadInfo();
    // The ALTER statements are only collected while the columns are being fetched, and run after
    // that statement is gone.
    std::vector<std::string> alters;
    const std::string table = definition->GetName();
    bool result = false;
    std::unique_ptr<tDB2Stmt> stmt(NewStmt());
    stmt->SetLongAsChar(true);
    if (stmt->ExecTextParams("SELECT COLNAME,TYPENAME,LENGTH,IDENTITY,NULLS  FROM SYSCAT.COLUMNS  WHERE ( "
                             "TABSCHEMA = ? AND TABNAME = ? ) ORDER BY COLNO FOR READ ONLY",
                             {m_schema.c_str(), table}, where) &&
        stmt->GetColumnCount() >= 5) {
        const int64_t memo = MemoSize();
        while (stmt->Fetch()) {
            tString column = stmt->FieldText(0);
            column.TrimRight();
            tString type = stmt->FieldText(1);
            type.TrimRight();
            const double length = stmt->FieldAsDouble(2);
            tString identity = stmt->FieldText(3);
            tString nulls = stmt->FieldText(4);
            nulls.Trim();
            nulls.Upper();
            // False for the three control columns. AddField gets it, so they enter the definition
            // marked differently from the table's own fields.
            const bool registered =
                column != "R_E_C_N_O_" && column != "R_E_C_D_E_L_" && column != "R_E_C_I_N_P_";
            // The name goes unquoted into the ALTER text below, so a column whose name is no plain
            // identifier is skipped altogether. The precision in the format caps how much of such
            // a name reaches the log.
            if (!Db2IsIdentifier(column.c_str())) {
                tString text;
                text.sprintf(Translate("tDB2Connection",
                                       "Table [%s] column [%.*s] is no plain name and is left out.\n"),
                             table.c_str(), 2 * kDb2MaxNameLength, column.c_str());
                LogWarning(where, text.c_str());
                continue;
            }
            // X stays in place when no branch takes the type, and also for a character column
            // whose length is not a whole number from 1 to kDb2MaxCharLength.
            char fieldType = 'X';
            int32_t width = 0;
            int32_t decimals = 0;
            const char *memoWord = nullptr;
            int64_t chars = 0;
            if (Begins(type, "VARCHAR") || Begins(type, "VARGRAP")) {
                if (DbWholeNumber(length, 1, kDb2MaxCharLength, chars)) {
                    fieldType = 'C';
                    width = static_cast<int32_t>(chars);
                }
            } else if (Begins(type, "LONG VARCHAR")) {
                fieldType = 'M';
                width = 10;
            } else if (Begins(type, "BLOB")) {
                fieldType = 'M';
                width = 10;
                memoWord = "BLOB";
            } else if (Begins(type, "CLOB")) {
                fieldType = 'M';
                // Both large-object kinds become type M; the width, 11 here and 10 for BLOB and
                // LONG VARCHAR, is what keeps a CLOB distinguishable.
                width = 11;
                memoWord = "CLOB";
            } else if (Begins(type, "DOUBLE")) {
                fieldType = 'N';
                width = 15;
                decimals = 6;
            } else if (Begins(type, "INTEGER")) {
                fieldType = 'N';
                width = 15;
            } else if (Begins(type, "BIGINT")) {
                // A BIGINT record number gets type R without decimals and marks the whole table as
                // having large record numbers. Any other BIGINT is a number of 15 with 6 decimals,
                // like a DOUBLE.
                fieldType = column == "R_E_C_N_O_" ? 'R' : 'N';
                width = 15;
                decimals = column == "R_E_C_N_O_" ? 0 : 6;
                if (column == "R_E_C_N_O_")
                    definition->SetLargeRecno(true);
            } else if (Begins(type, "DATE")) {
                fieldType = 'J';
                width = 8;
            }
            tField *field = nullptr;
            if (fieldType == 'X') {
                tString text;
                text.sprintf(Translate("tDB2Connection", "Table [%s] unsupported field [%s] type [%s].\n"),
                             table.c_str(), column.c_str(), type.c_str());
                LogWarning(where, text.c_str());
                field = definition->AddField(column.c_str(), 'X', 0, 0, false, true);
            } else {
                field = definition->AddField(column.c_str(), fieldType, width, decimals, registered, true);
            }
            // Concerns BLOB and CLOB only, since memoWord is null for the other types. The warning
            // is logged whether or not the adjustment is enabled; the setting decides its last
            // line and whether the collected ALTER is run.
            if (memoWord != nullptr && length < static_cast<double>(memo)) {
                tString text;
                text.sprintf("[WARNING] DB2 - Env %s Table %s %s Field %s Max Size (%.0f) is lower than "
                             "MaxStringSize (%i).\n",
                             GetAlias(), table.c_str(), memoWord[0] == 'B' ? "MEMO" : "CLOB", column.c_str(),
                             length, static_cast<int>(memo + 1024 > 2147483647 ? 2147483647 : memo + 1024));
                text += adjust ? "-- Field size will be automatically adjusted --\n"
                               : "-- To allow Vandrel to change field size, enable  MEMOADJUSTMAXSIZE "
                                 "configuration --\n";
                LogError(text.c_str(), false, 0, 1);
                char alter[512];
                std::snprintf(alter, sizeof alter, "ALTER TABLE %s ALTER COLUMN %s SET DATA TYPE %s(%lld)",
                              table.c_str(), column.c_str(), memoWord, static_cast<long long>(memo));
                alters.emplace_back(alter);
            }
            // An identity column sets kind 2 for now; the sequence and trigger test after the loop
            // can still replace it with kind 1.
            if (identity.c_str()[0] == 'Y') {
                definition->SetAutoRecnoKind(2);
                if (threadInfo)
                    ConsoleLogPrintf("[INFO] Table [%s] using IDENTITY field [%s].\n", table.c_str(),
                                     column.c_str());
            }
            if (field != nullptr) {
                field->Nullable = nulls == "Y";
                field->DBTypeName = type;
            }
        }
        if (definition->GetRecordLength() > 0) {
            result = true;
        } else {
            tString text;
            text.sprintf(Translate("tDB2Connection", "Table [%s] DOES NOT HAVE ANY SUPPORTED COLUMN.\n"),
                         table.c_str());
            SetError(-19, where, text.c_str(), true);
        }
        // A view has no numbering objects under its own name, so they are looked for under its
        // master table's name when it has one.
        const std::string base = definition->IsView() && *definition->GetMasterName() != '\0'
                                     ? definition->GetMasterName()
                                     : table;
        // The 4 characters kept free are those of the suffixes _SEQ and _BIR, so the derived names
        // stay within the limit. Kind 1 needs both objects; a sequence without its trigger does
        // not count.
        if (Db2IsIdentifier(base.c_str(), kDb2MaxNameLength - 4) && isSequence((base + "_SEQ").c_str()) &&
            isTrigger((base + "_BIR").c_str())) {
            definition->SetAutoRecnoKind(1);
        }
    }
    // Releases the catalogue statement before the table it described is altered.
    stmt.reset();
    // The result was settled above: an ALTER that fails does not make the description fail.
    if (adjust)
        for (const std::string &alter : alters) {
            std::unique_ptr<tDB2Stmt> a(NewStmt());
            a->ExecDirect(alter.c_str(), where, true, false);
        }
    return result;
}

// Joins the key columns in index order with plus signs, as in A+B, the form DescribeIndexes takes
// apart. It appends to what the caller passes, so the string should start empty. False means the
// query failed or no column was found.
bool tDB2Connection::GetIndexCols(tString &out, const char *index, const char *schema) {
    std::unique_ptr<tDB2Stmt> stmt(NewStmt());
    if (!stmt->ExecTextParams("SELECT COLNAME FROM SYSCAT.INDEXCOLUSE  WHERE INDSCHEMA = ? AND INDNAME = ? "
                              "ORDER BY COLSEQ FOR READ ONLY",
                              {Upper(schema), Upper(index)}, "tDB2Connection::GetIndexCols") ||
        stmt->GetColumnCount() < 1)
        return false;
    while (stmt->Fetch()) {
        tString column = stmt->FieldText(0);
        column.TrimRight();
        if (!out.IsEmpty())
            out += "+";
        out += column;
    }
    return !out.IsEmpty();
}

// Key columns are looked up in the definition, so its fields must be loaded already; an index with
// a column not found there is left out. For a view with a master table, that table's indexes are
// described.
bool tDB2Connection::DescribeIndexes(tTableDefinition *definition) {
    const char *where = "tDB2Connection::DescribeIndexes";
    if (definition == nullptr)
        return false;
    const std::string table = definition->IsView() && *definition->GetMasterName() != '\0'
                                  ? definition->GetMasterName()
                                  : definition->GetName();
    // The 3 leaves room for the suffix _PK of the record-number index that may be made at the end.
    if (!CheckName(table.c_str(), where, 3))
        return false;
    // COLNAMES is read only when the server version is known and below 9.01. Otherwise each index
    // costs a further query through GetIndexCols.
    const bool colnames = GetDBMSVersion() >= 0 && GetDBMSVersion() < 9.01;
    std::string sql = "SELECT INDNAME,INDSCHEMA,IID,REVERSE_SCANS";
    if (colnames)
        sql += ",COLNAMES";
    sql += " FROM SYSCAT.INDEXES WHERE TABNAME = ? AND TABSCHEMA = ? FOR READ ONLY";
    struct tRow {
        tString name, schema, reverse, columns;
        int16_t iid;
    };
    // The rows are held here so that the catalogue statement is closed before GetIndexCols opens
    // one for each index.
    std::vector<tRow> rows;
    {
        std::unique_ptr<tDB2Stmt> stmt(NewStmt());
        stmt->SetLongAsChar(true);
        if (!stmt->ExecTextParams(sql.c_str(), {table, m_schema.c_str()}, where) ||
            stmt->GetColumnCount() < (colnames ? 5 : 4))
            return false;
        while (stmt->Fetch()) {
            tRow row;
            row.name = stmt->FieldText(0);
            row.name.TrimRight();
            row.schema = stmt->FieldText(1);
            row.schema.TrimRight();
            // An IID that is no SMALLINT names no index a key violation could report.
            int64_t iid = -1;
            DbWholeNumber(stmt->FieldAsDouble(2), INT16_MIN, INT16_MAX, iid);
            row.iid = static_cast<int16_t>(iid);
            row.reverse = stmt->FieldText(3);
            row.reverse.TrimRight();
            if (colnames) {
                row.columns = stmt->FieldText(4);
                row.columns.TrimRight();
            }
            rows.push_back(row);
        }
    }
    bool recnoIndex = false;
    const uint16_t recnoPos = static_cast<uint16_t>(definition->GetRecnoPos());
    for (tRow &row : rows) {
        tString keys;
        // COLNAMES puts a sign before each column, so +A+B loses its first character and becomes
        // A+B, the same form GetIndexCols gives.
        if (colnames)
            keys = row.columns.Length() > 0 ? row.columns.Copy(1) : tString();
        else
            GetIndexCols(keys, row.name.c_str(), row.schema.c_str());
        // Owned here until AddIndex takes it over. An index that is skipped, or is the
        // record-number one, is freed at the end of its turn.
        auto index = std::make_unique<tIndexDefinition>(row.name.c_str(), row.reverse == "Y");
        bool usable = true;
        std::string rest = keys.c_str();
        while (usable && !rest.empty()) {
            // For A+B the first turn takes A and leaves B; the second finds no plus sign, takes B
            // whole and empties the rest, which ends the loop.
            size_t plus = rest.find('+');
            std::string column = rest.substr(0, plus);
            rest = plus == std::string::npos ? "" : rest.substr(plus + 1);
            // The deleted mark is not recorded as a key, so an index on R_E_C_N_O_ and D_E_L_E_T_
            // counts as one key below and passes for the record-number index.
            if (column.empty() || column == "D_E_L_E_T_")
                continue;
            uint16_t no = definition->GetFieldNo(column.c_str());
            // 0xFFFF is the answer for a name that is no field. The whole index is dropped,
            // because without that key it would describe an order the database doesn't have.
            if (no == 0xFFFF) {
                tString text;
                text.sprintf(
                    Translate("tDB2Connection",
                              "Index [%s] of table [%s] has the key column [%.*s], which is no field; the "
                              "index is left out.\n"),
                    row.name.c_str(), table.c_str(), 2 * kDb2MaxNameLength, column.c_str());
                LogWarning(where, text.c_str());
                usable = false;
                break;
            }
            index->AddKey(static_cast<int16_t>(no));
        }
        if (!usable)
            continue;
        // The record-number index is remembered by its IID and kept out of the index list. The
        // position is tested for being at least 0 because a missing one, converted to 16 unsigned
        // bits, would look like a real field number.
        if (index->GetKeyCount() == 1 && definition->GetRecnoPos() >= 0 && index->GetKey(0) == recnoPos) {
            definition->SetRecnoIndexId(row.iid);
            recnoIndex = true;
            continue;
        }
        definition->AddIndex(std::move(index));
    }
    // Read-only connections and views are excluded since this step issues DDL. GetRecnoIndex may
    // leave the text empty, and then nothing is run. The result of Exec is not taken into account:
    // the description stands either way.
    if (!recnoIndex && definition->GetRecnoPos() >= 0 && !IsReadOnly() && !definition->IsView()) {
        tString text;
        GetRecnoIndex(table.c_str(), text, definition->IsTemporary());
        if (!text.IsEmpty())
            Exec(text.c_str(), where);
    }
    return true;
}

// Gives the object's kinds joined by commas, or false if there are none. The schema is the
// session's CURRENT_SCHEMA, not m_schema, and the name is bound as given, so it must have the
// catalogue's case.
bool tDB2Connection::GetObject(const char *name, tString &out) {
    tString sql(
        "SELECT DISTINCT(OBJECT_TYPE) FROM ( SELECT OBJECTNAME AS OBJECT_NAME, OBJECTTYPE AS "
        "OBJECT_TYPE, OBJECTSCHEMA AS OBJECT_SCHEMA FROM SYSIBMADM.OBJECTOWNERS ) O WHERE OBJECT_SCHEMA = "
        "CURRENT_SCHEMA AND OBJECT_NAME = ?");
    std::unique_ptr<tDB2Stmt> stmt(NewStmt());
    if (!stmt->ExecTextParams(sql.c_str(), {name ? name : ""}, "tDB2Connection::GetObject", true, true) ||
        stmt->GetColumnCount() < 1)
        return false;
    bool any = false;
    while (stmt->Fetch()) {
        tString kind = stmt->FieldText(0);
        kind.TrimRight();
        if (!any) {
            out = kind;
            any = true;
        } else if (out.Find(kind.c_str()) < 0) {
            out += ",";
            out += kind;
        }
    }
    return any;
}

// Only the text is handed out, with no values to bind, so the schema is written in as a quoted
// literal. Tables whose names end in FK are left out, and views are joined in when enabled.
void tDB2Connection::GetTableListSQL(tString &out) {
    out = "SELECT TABNAME FNAMF1 FROM SYSCAT.TABLES WHERE (TYPE = 'T' AND TABSCHEMA = '";
    Db2AppendQuoted(out, m_schema.c_str());
    out += "' AND TABNAME NOT LIKE '%FK' ) ";
    if (m_viewEnabled) {
        out += "UNION SELECT VIEWNAME FNAMF1 FROM SYSCAT.VIEWS WHERE ( VIEWSCHEMA = '";
        Db2AppendQuoted(out, m_schema.c_str());
        out += "' ) ";
    }
    out += "ORDER BY 1 FOR READ ONLY";
    // Upper-cases the finished statement, the schema literal included.
    out.Upper();
}

// Empties the table with an unconditional DELETE and keeps the table itself. The name is pasted
// into the statement, hence the check before it.
bool tDB2Connection::ClearTable(const char *table, bool temporary) {
    if (!CheckName(table, "tDB2Connection::ClearTable"))
        return false;
    tString sql("DELETE FROM ");
    sql += temporary ? GetTempOwner() : GetOwner();
    sql += table;
    return Exec(sql.c_str(), "tDB2Connection::ClearTable");
}

// Despite its name this is the highest record number and no count of rows: a table with records 1,
// 2 and 10 gives 10. A refused name gives -1.
int64_t tDB2Connection::GetRecCount(const char *table, bool temporary) {
    const char *where = "tDB2Connection::GetRecCount";
    if (!CheckName(table, where))
        return -1;
    // Callers number and copy records from 0 up to this, the rows numbered 0 or below apart.
    std::unique_ptr<tDB2Stmt> stmt(NewStmt());
    return ReadHighestRecno(*stmt, temporary ? GetTempOwner() : GetOwner(), table, where);
}

// The name is bound without upper-casing, so it must come in the catalogue's case. False covers a
// refused name and a failed query as well as a column that takes no nulls.
bool tDB2Connection::RecnoAcceptNull(const char *table) {
    if (!Db2IsIdentifier(table))
        return false;
    tString value;
    if (!QueryText(
            "select nulls from sysibm.syscolumns  where tbname = ? and name = 'R_E_C_N_O_' and tbcreator = ?",
            {table, m_schema.c_str()}, "tDB2Connection::RecnoAcceptNull", value))
        return false;
    value.Trim();
    return value.CompareNoCase("Y") == 0;
}

} // namespace vandrel
