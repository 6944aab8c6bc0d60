// MySQL catalogue queries: existence of tables and indexes, the description of a table's columns and indexes
// into a definition (the reverse type mapping), object kinds, routines and triggers, the table list and the
// highest record number. Everything is looked up in the connection's current database.

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "lib_base/consolelog.h"
#include "lib_vandrel/drivers/mysql/mysqlconnection.h"
#include "lib_vandrel/drivers/mysql/mysqlsql.h"
#include "lib_vandrel/drivers/mysql/mysqlstatement.h"

namespace vandrel {

namespace {

// Turns the answers of SHOW statements and information_schema queries into yes/no results or into
// a table definition. A name from a caller first passes CheckName, which upper-cases it and
// refuses what is no plain identifier, because SHOW takes the name as part of its text.
// DescribeTable has to run before DescribeIndexes: the first adds the fields, by way of MapColumn,
// and the second resolves index columns to the numbers of those fields. DescribeIndexes gets its
// rows from ShowIndexes, which folds one row per index column into one entry per index. Failures
// come back as false or -1.
const char *const kDescribe = "tMySQLConnection::DescribeTable";

// The comparison is case-sensitive and looks only at the start, so "int" accepts "int(11)" and
// "int(10) unsigned" alike, but not "tinyint(4)".
bool StartsWith(const tString &text, const char *prefix) {
    return std::strncmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

struct tColumnType {
    // 'X' marks a type the driver does not support. It stays when no branch of MapColumn applies,
    // as for "decimal(10,2)" or "mediumtext".
    char type = 'X';
    int32_t length = 0;
    int32_t decimals = 0;
    // Set only for a bigint R_E_C_N_O_; DescribeTable passes it on to the definition.
    bool largeRecno = false;
};

// The field of a column type as SHOW COLUMNS reports it (lower case: "varchar(40)", "int(11)", "longblob").
tColumnType MapColumn(const tString &name, const tString &type) {
    tColumnType t;
    if (StartsWith(type, "text") || StartsWith(type, "longtext")) {
        t.type = 'M';
        t.length = 11;
    } else if (StartsWith(type, "blob") || StartsWith(type, "longblob")) {
        t.type = 'M';
        t.length = 10;
    } else if (StartsWith(type, "varchar") || StartsWith(type, "char")) {
        t.type = 'C';
        int open = type.FindChar('(');
        // "varchar(40)" is read from just after the parenthesis and gives 40; a type without a
        // parenthesis keeps the length 1.
        int64_t length = 1;
        // A length past any field's is no character field.
        if (open >= 0 && !DbLeadingNumber(type.c_str() + open + 1, 0, 65535, length))
            t.type = 'X';
        // The length is cleared together with the type, so a refused character field carries no
        // size into the definition.
        t.length = t.type == 'C' ? static_cast<int32_t>(length) : 0;
    } else if (StartsWith(type, "double") || StartsWith(type, "int") || StartsWith(type, "smallint") ||
               StartsWith(type, "bigint")) {
        // The display width is ignored: "int(11)" and "double" both give length 15, and 6 decimals
        // unless the column is the record number.
        t.length = 15;
        // The match is exact, so the caller has to pass the name in upper case, as DescribeTable
        // does.
        if (name == "R_E_C_N_O_") {
            t.type = 'R';
            t.largeRecno = StartsWith(type, "bigint");
        } else {
            t.type = 'N';
            t.decimals = 6;
        }
    } else if (StartsWith(type, "date")) {
        t.type = 'J';
        t.length = 8;
    }
    return t;
}

// The position of the result column of that name (any case), -1 when there is none.
int16_t ColumnNamed(tStatement &stmt, const char *name) {
    for (int16_t c = 0; c < stmt.GetColumnCount(); ++c)
        if (strcasecmp(stmt.GetColumn(c).Name, name) == 0)
            return c;
    // Callers treat -1 either as a failure or as an optional column the server does not report; it
    // must not reach FieldText.
    return -1;
}

} // namespace

// With no index name the question is whether the table exists, otherwise whether it has that
// index. The statements run with reporting off, because a missing table is an ordinary answer here
// and not an error to report.
bool tMySQLConnection::CanOpen(const char *table, const char *index) {
    const char *where = "tMySQLConnection::CanOpen";
    tString name(table ? table : "");
    tString key(index ? index : "");
    if (!CheckName(name, where) || (!key.IsEmpty() && !CheckName(key, where)))
        return false;
    std::unique_ptr<tMySQLStmt> stmt(NewStmt());
    stmt->SetLongAsChar(true);
    // A table or view has at least one column, so the first fetched row already proves that it
    // exists.
    if (key.IsEmpty()) {
        tString sql("show columns from ");
        sql += name;
        return stmt->ExecDirect(sql.c_str(), where, false, false) && stmt->GetColumnCount() > 0 &&
               stmt->Fetch();
    }
    tString sql("show index from ");
    sql += name;
    if (!stmt->ExecDirect(sql.c_str(), where, false, false) || stmt->GetColumnCount() < 3)
        return false;
    while (stmt->Fetch()) {
        // Column 2 of SHOW INDEX is the key name. An index over several columns repeats it on each
        // of its rows, and the first match is enough.
        tString found = stmt->FieldText(2);
        found.TrimRight();
        if (found.CompareNoCase(key.c_str()) == 0)
            return true;
    }
    return false;
}

// Adds one field per row of SHOW COLUMNS, in the server's column order. Unsupported columns are
// added too, as type 'X' and unregistered, so the definition still knows them. When AddField
// fails, the fields added before it stay in the definition.
bool tMySQLConnection::DescribeTable(tTableDefinition *definition) {
    if (definition == nullptr)
        return false;
    tString table(definition->GetName());
    if (!CheckName(table, kDescribe))
        return false;
    tString sql("show columns from ");
    sql += table;
    std::unique_ptr<tMySQLStmt> stmt(NewStmt());
    stmt->SetLongAsChar(true);
    if (!stmt->ExecDirect(sql.c_str(), kDescribe, true, false))
        return false;
    const int16_t fieldColumn = ColumnNamed(*stmt, "field");
    const int16_t typeColumn = ColumnNamed(*stmt, "type");
    const int16_t nullColumn = ColumnNamed(*stmt, "null");
    const int16_t extraColumn = ColumnNamed(*stmt, "extra");
    // Name and type are indispensable. Without "null" a field counts as not nullable, and without
    // "extra" no identity is looked for.
    if (fieldColumn < 0 || typeColumn < 0)
        return false;
    const bool threadInfo = GetConfigBool("General", "", "ThreadInfo", false);
    while (stmt->Fetch()) {
        tString name = stmt->FieldText(fieldColumn);
        name.TrimRight();
        // Upper case is what the comparisons with R_E_C_N_O_ below rely on, and DescribeIndexes
        // later looks fields up by upper-case names.
        name.Upper();
        tString type = stmt->FieldText(typeColumn);
        type.TrimRight();
        tString nullText = nullColumn >= 0 ? stmt->FieldText(nullColumn) : tString();

        tColumnType t = MapColumn(name, type);
        if (!MyIsIdentifier(name.c_str())) {
            // A name the driver could not write into SQL: kept out of the record image.
            ConsoleLogPrintf(
                "[WARN] [WARNING] (tMySQLConnection::DescribeTable) Table [%s] field [%s] name not "
                "supported.\n",
                table.c_str(), name.c_str());
            // Resets the whole mapping, not just the type, so that length, decimals and the large
            // record number flag go as well.
            t = tColumnType();
        } else if (t.type == 'X') {
            ConsoleLogPrintf(
                "[WARN] [WARNING] (tMySQLConnection::DescribeTable) Table [%s] unsupported field "
                "[%s] type [%s].\n",
                table.c_str(), name.c_str(), type.c_str());
        }
        if (t.largeRecno)
            definition->SetLargeRecno(true);
        // The three control columns are added to the definition like the others, but not as
        // registered fields.
        const bool registered =
            t.type != 'X' && name != "R_E_C_N_O_" && name != "R_E_C_D_E_L_" && name != "R_E_C_I_N_P_";
        tField *field = definition->AddField(name.c_str(), t.type, t.length, t.decimals, registered, true);
        if (field == nullptr) {
            tString text;
            text.sprintf("Table [%s] field [%s]: %s", table.c_str(), name.c_str(),
                         definition->GetLastError());
            SetError(-19, kDescribe, text.c_str(), true);
            return false;
        }
        // The server answers "YES" or "NO", so the first letter decides; an empty text gives its
        // terminator and so false.
        field->Nullable = nullText.c_str()[0] == 'Y';
        // Keeps the server's own wording, such as "varchar(40)", which the one-letter type cannot
        // give back.
        field->DBTypeName = type;

        if (extraColumn >= 0 && stmt->FieldText(extraColumn).Find("auto_increment") >= 0) {
            // Only the record number may be numbered by the server; auto_increment on another
            // column is warned about, and the field stays as it was added.
            if (name == "R_E_C_N_O_") {
                definition->SetAutoRecno(true);
                if (threadInfo)
                    ConsoleLogPrintf("[INFO] Table [%s] using IDENTITY field [%s].\n", table.c_str(),
                                     name.c_str());
            } else {
                ConsoleLogPrintf(
                    "[WARN] [WARNING] (tMySQLConnection::DescribeTable) Table [%s] INVALID IDENTITY "
                    "field [%s].\n",
                    table.c_str(), name.c_str());
            }
        }
    }
    return true;
}

// Does not check the table name: the caller must have passed it through CheckName. In each entry,
// columns, descending and prefixes run in parallel, one element per key column. An index on CODE
// and NAME(10) gives columns CODE, NAME and prefixes 0, 10.
bool tMySQLConnection::ShowIndexes(const tString &table, const char *where, std::vector<tShownIndex> &out) {
    out.clear();
    tString sql("show index from ");
    sql += table;
    std::unique_ptr<tMySQLStmt> stmt(NewStmt());
    stmt->SetLongAsChar(true);
    // Five columns are needed because the column name is read at position 4; the collation at
    // position 5 is tested for separately.
    if (!stmt->ExecDirect(sql.c_str(), where, true, false) || stmt->GetColumnCount() < 5)
        return false;
    const int16_t subPart = ColumnNamed(*stmt, "sub_part");
    const int16_t indexType = ColumnNamed(*stmt, "index_type");
    const int16_t comment = ColumnNamed(*stmt, "index_comment");
    const int16_t ignored = ColumnNamed(*stmt, "ignored");
    // MySQL lists the columns of one index on consecutive rows, in key order.
    while (stmt->Fetch()) {
        tString shown = stmt->FieldText(2);
        shown.TrimRight();
        tString key(shown);
        key.Upper();
        tString column = stmt->FieldText(4);
        column.TrimRight();
        column.Upper();
        // A change of name starts a new entry, so this depends on the rows of one index being
        // adjacent.
        if (out.empty() || out.back().name != key.c_str()) {
            tShownIndex index;
            index.name = key.c_str();
            index.shownName = shown.c_str();
            // Column 1 is Non_unique: 0 means that the index is unique.
            index.unique = stmt->FieldAsDouble(1) == 0;
            if (indexType >= 0) {
                tString kind = stmt->FieldText(indexType);
                kind.Trim();
                kind.Upper();
                index.kind = kind.c_str();
            }
            if (comment >= 0)
                index.comment = stmt->FieldText(comment).c_str();
            if (ignored >= 0) {
                tString flag = stmt->FieldText(ignored);
                flag.Trim();
                index.ignored = flag.CompareNoCase("YES") == 0;
            }
            out.push_back(std::move(index));
        }
        // Taken after the push_back, which may move the elements and would leave an earlier
        // reference dangling.
        tShownIndex &index = out.back();
        index.columns.push_back(column.c_str());
        tString collation = stmt->GetColumnCount() > 5 ? stmt->FieldText(5) : tString();
        collation.Trim();
        // "D" is a descending key column; "A" or no value counts as not descending.
        index.descending.push_back(collation == "D");
        int64_t prefix = 0;
        tString part = subPart >= 0 ? stmt->FieldText(subPart) : tString();
        part.Trim();
        // Sub_part is NULL when the whole column is indexed, which is kept as 0; an unreadable
        // number is set back to 0 too.
        if (part.IsEmpty() || !DbLeadingNumber(part.c_str(), 0, 65535, prefix))
            prefix = 0;
        index.prefixes.push_back(static_cast<int32_t>(prefix));
    }
    return true;
}

// Needs a definition whose fields are already filled in, since columns are resolved through
// GetFieldNo and GetRecnoPos.
bool tMySQLConnection::DescribeIndexes(tTableDefinition *definition) {
    const char *where = "tMySQLConnection::Indexes";
    if (definition == nullptr)
        return false;
    tString table(definition->GetName());
    std::vector<tShownIndex> shown;
    if (!CheckName(table, where) || !ShowIndexes(table, where, shown))
        return false;

    const int16_t recnoPos = definition->GetRecnoPos();
    bool hasRecnoIndex = false;
    for (const tShownIndex &index : shown) {
        auto built = std::make_unique<tIndexDefinition>(index.name.c_str(), false);
        bool usable = true;
        for (const std::string &column : index.columns) {
            // The deletion mark is left out of the keys: an index on D_E_L_E_T_ and CODE enters
            // the definition with CODE alone.
            if (column == "D_E_L_E_T_")
                continue;
            uint16_t number = definition->GetFieldNo(column.c_str());
            // A key on a column the definition lacks (an expression) cannot serve a seek.
            if (number == 0xFFFF)
                usable = false;
            else
                built->AddKey(static_cast<int16_t>(number));
        }
        // An index on the record number alone, or with D_E_L_E_T_ beside it, is only noted here
        // and does not become an index of the definition.
        if (recnoPos >= 0 && built->GetKeyCount() == 1 && built->GetKey(0) == recnoPos)
            hasRecnoIndex = true;
        else if (usable)
            definition->AddIndex(std::move(built));
    }

    // Describing a table can therefore change it: a missing record number index is created, except
    // on a read-only connection or a view. The result of Exec is not looked at, so a failed
    // creation still returns true.
    if (!hasRecnoIndex && recnoPos >= 0 && !IsReadOnly() && !definition->IsView()) {
        tString sql;
        GetRecnoIndex(table.c_str(), sql, false);
        if (!sql.IsEmpty())
            Exec(sql.c_str(), "tMySQLConnection::DescribeIndexes");
    }
    return true;
}

// One name can belong to several kinds of object, so the kinds are joined by commas, for example
// "BASE TABLE,index". When nothing is found the result is false and the output text is left
// untouched.
bool tMySQLConnection::GetObject(const char *name, tString &out) {
    const char *where = "tMySQLConnection::GetObject";
    tString object(name ? name : "");
    if (!CheckName(object, where))
        return false;
    std::unique_ptr<tMySQLStmt> stmt(NewStmt());
    stmt->SetLongAsChar(true);
    if (!stmt->ExecTextParams(
            "select distinct(object_type) from ( "
            "select table_type as object_type, table_name as object_name, table_schema as object_schema from "
            "information_schema.tables "
            "union "
            "select 'view' as object_type, table_name as object_name, table_schema as object_schema from "
            "information_schema.views "
            "union "
            "select constraint_type as object_type, constraint_name as object_name, table_schema as "
            "object_schema from information_schema.table_constraints "
            "union "
            "select routine_type as object_type, routine_name as object_name, routine_schema as "
            "object_schema "
            "from information_schema.routines "
            "union "
            "select 'trigger' as object_type, trigger_name as object_name, trigger_schema as object_schema "
            "from "
            "information_schema.triggers "
            "union "
            "select 'index' as object_type, index_name as object_name, index_schema as object_schema from "
            "information_schema.statistics "
            ") O where object_schema = DATABASE() and object_name = ?",
            {object.c_str()}, where) ||
        stmt->GetColumnCount() < 1)
        return false;
    bool any = false;
    while (stmt->Fetch()) {
        tString kind = stmt->FieldText(0);
        kind.TrimRight();
        // The first row replaces whatever text the caller passed in; later ones are appended
        // unless their text already occurs in it.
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

// The routine type is not asked for, so a stored function of that name counts as well as a
// procedure.
bool tMySQLConnection::SPExist(const char *procedure) {
    const char *where = "tMySQLConnection::SPExist";
    tString name(procedure ? procedure : "");
    return CheckName(name, where) &&
           QueryHasRow(
               "SELECT ROUTINE_NAME FROM INFORMATION_SCHEMA.ROUTINES WHERE ROUTINE_SCHEMA=SCHEMA() AND "
               "ROUTINE_NAME = ?",
               {name.c_str()}, where);
}

bool tMySQLConnection::isTrigger(const char *trigger) {
    const char *where = "tMySQLConnection::isTrigger";
    tString name(trigger ? trigger : "");
    // The query runs only when the name is accepted; the name then goes in as a parameter, not as
    // part of the text.
    return CheckName(name, where) &&
           QueryHasRow(
               "SELECT TRIGGER_NAME FROM INFORMATION_SCHEMA.TRIGGERS WHERE TRIGGER_SCHEMA=SCHEMA() AND "
               "TRIGGER_NAME = ?",
               {name.c_str()}, where);
}

void tMySQLConnection::GetTableListSQL(tString &out) {
    // SHOW TABLES lists views along with the base tables.
    out = "show tables";
}

// Rows are not counted: a table holding the records 1, 2 and 900 gives 900. A refused name, a
// failed query or a value that TakeHighestRecno rejects gives -1.
int64_t tMySQLConnection::GetRecCount(const char *table, bool) {
    const char *where = "tMySQLConnection::GetRecCount";
    tString name(table ? table : "");
    if (!CheckName(name, where))
        return -1;
    tString sql("select max(R_E_C_N_O_) AS MAXIMO from ");
    sql += name;
    std::unique_ptr<tMySQLStmt> stmt(NewStmt());
    int64_t count = 0;
    // An aggregate without GROUP BY returns one row even from an empty table, so a failing Fetch
    // means an error here and not a lack of records.
    if (!stmt->ExecDirect(sql.c_str(), where, true, false) || stmt->GetColumnCount() < 1 || !stmt->Fetch() ||
        !TakeHighestRecno(stmt->FieldAsDouble(0), count, where, name.c_str(), "MAX(R_E_C_N_O_)"))
        return -1;
    return count;
}

} // namespace vandrel
