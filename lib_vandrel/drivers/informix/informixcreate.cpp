// Informix table creation and field registration: the forward type mapping and column DDL, CREATE [TEMP]
// TABLE with extents and dbspaces, the index dbspace, the record-number primary key, emptying a table, the
// session-parameter table QOR_PARAM, the field metadata rows of QOR_FIELD, the serial of the last insert,
// native temporary names and the date conversions.

#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "lib_base/consolelog.h"
#include "lib_base/translate.h"
#include "lib_vandrel/dbconn/columnddl.h"
#include "lib_vandrel/dbconn/sessionservices.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/drivers/informix/informixconnection.h"
#include "lib_vandrel/drivers/informix/informixstatement.h"

namespace vandrel {

namespace {

// Looks the text up under the context tInformixConnection, so a message changed here must also be
// changed in that context's translations.
const char *Tr(const char *text) {
    return Translate("tInformixConnection", text);
}

// The statement attribute that holds the serial an insert generated.
constexpr SQLINTEGER kSerialAttribute = 1049;

} // namespace

// Decides for the column type, its default and the error branch of GetColumnDDL alike, so the
// three can't disagree on whether the server numbers the column. The name is compared with its
// case: r_e_c_n_o_ is no match. A temporary table gets a serial whatever the connection's mode.
bool tInformixConnection::IsSerialRecno(const char *column, bool temporary) const {
    return std::strcmp(column, "R_E_C_N_O_") == 0 && (GetUnifiedMode() == 2 || m_autoRecnoMode || temporary);
}

// Appends the type to out and gives its bare name, without the length, in nativeType. An unknown
// type returns false with both left as they were.
bool tInformixConnection::AppendColumnType(tString &out, char type, int32_t length, const char *column,
                                           tString &nativeType, bool temporary, bool largeRecno) {
    tString text;
    switch (type) {
    case 'A':
    case 'C':
        // A length of 255 still fits the ordinary string type; 256 becomes LVARCHAR(256).
        if (length > 255) {
            text.sprintf("LVARCHAR(%d)", length);
            nativeType = "LVARCHAR";
        } else {
            text.sprintf("%s(%d)", GetStringTypeName(), length);
            nativeType = GetStringTypeName();
        }
        break;
    case 'B':
    case 'F':
    case 'N':
    case 'P':
    case 'Z':
        // Every numeric kind is stored as FLOAT, which keeps no count of decimals. That is why
        // GetColumnDDL ignores its decimals argument and why the filter's EMPTY rounds before
        // comparing with zero.
        text = "FLOAT";
        nativeType = text;
        break;
    case 'D':
    case 'L':
        text.sprintf("VARCHAR(%d)", length);
        nativeType = "VARCHAR";
        break;
    case 'J':
        text = "DATE";
        nativeType = text;
        break;
    case 'M':
        // A memo of length 11 stays TEXT even when memos are kept as BYTE.
        text = m_memoAsByte && length != 11 ? "BYTE" : "TEXT";
        nativeType = text;
        break;
    case 'R':
        // The serial test comes first, so a serial record number stays SERIAL even with
        // largeRecno. SERIAL is 32 bits wide, the width GetInsertedRecno reads back. Other R
        // columns are BIGINT or INTEGER by largeRecno alone.
        text = IsSerialRecno(column, temporary) ? "SERIAL" : largeRecno ? "BIGINT" : "INTEGER";
        nativeType = text;
        break;
    default:
        ConsoleLogPrintf("[tInformixConnection::GetFieldType] Unknown field type %c\n", type);
        return false;
    }
    out += text;
    return true;
}

// Writes what follows the column name in the order Informix expects: type, default, NOT NULL, then
// the primary key. For the record number of a permanent table, table must be a real name, as the
// constraint is named after it: ORDERS gives PRIMARY KEY CONSTRAINT ORDERS_PK.
void tInformixConnection::GetColumnDDL(tString &out, char type, int32_t length, int32_t decimals,
                                       const char *column, tString &nativeType, bool temporary,
                                       const char *table, bool largeRecno, const char *ownDefault,
                                       std::optional<bool> nullable, bool hadDefault) {
    (void)decimals;
    AppendColumnType(out, type, length, column, nativeType, temporary, largeRecno);
    // A text or a blob takes no default; a serial none either.
    const bool own =
        ownDefault != nullptr && *ownDefault != '\0' && type != 'M' && !IsSerialRecno(column, temporary);
    if (own) {
        out += " DEFAULT ";
        out += ownDefault;
    }
    // Memos and native dates end here: they get no empty default and no NOT NULL. A native date
    // can still carry a default of its own, written just above.
    if (type == 'M' || type == 'J')
        return;
    const bool recno = type == 'R' && std::strcmp(column, "R_E_C_N_O_") == 0;
    // A nullable value given by the caller wins over the AcceptNullContent setting, but a column
    // that IsNotNullControl names refuses NULL in either case.
    const bool acceptNull = nullable.value_or(GetSettings().AcceptNullContent) && !IsNotNullControl(column);
    if (own) {
        // Informix refuses a NULL default on a column that takes none.
        if (!acceptNull && tString(ownDefault).CompareNoCase("NULL") != 0)
            out += " NOT NULL";
    } else if (!acceptNull || hadDefault) {
        // A serial takes no default.
        if (!(type == 'R' && IsSerialRecno(column, temporary)) &&
            !AppendEmptyDefault(out, type, GetSettings().TrimRightSpace ? 1 : length))
            ConsoleLogPrintf("[tInformixConnection::GetFieldDefValue] Unknown field type %c\n", type);
        // A column that accepts NULL gets here only through hadDefault: it keeps an empty default
        // but stays nullable.
        if (!acceptNull)
            out += " NOT NULL";
    }
    if (recno) {
        out += " PRIMARY KEY";
        // The key of a temporary table goes unnamed; only a permanent one is called <table>_PK,
        // the name GetRecnoIndex uses too.
        if (!temporary) {
            out += " CONSTRAINT ";
            out += table;
            out += "_PK";
        }
    }
}

// Reads the setting <table>_def of the section INFORMIX, a comma-separated list whose meaning lies
// in the position: extent size, next extent size, table dbspace, index dbspace. No setting gives
// an empty list, which callers take as leave to use the general settings.
std::vector<std::string> tInformixConnection::TableDefSetting(const char *table) const {
    std::vector<std::string> items;
    if (table == nullptr || *table == '\0')
        return items;
    tString key(table);
    key += "_def";
    tString value;
    GetConfigStr("INFORMIX", "", key.c_str(), "", value);
    value.Trim();
    if (value.IsEmpty())
        return items;
    std::stringstream in(value.c_str());
    std::string item;
    // Empty items in the middle are kept, so positions hold: "64,,dbs1" gives "64", "" and "dbs1".
    // A trailing comma adds no item: "64," gives just "64".
    while (std::getline(in, item, ','))
        items.push_back(item);
    return items;
}

// Builds the whole statement in out and fills each field's DBTypeName on the way. An empty out
// means a name was refused. With a restructure plan the fields' own Nullable flags and former
// defaults count; without one the connection's settings decide.
void tInformixConnection::GetCreateTableSQL(tString &out, tTableDefinition *definition,
                                            const tRestructurePlan *plan) {
    const bool temporary = definition->IsTemporary();
    out.Clear();
    // No text for a table or field name that is no plain name, or a table whose key name <T>_PK is too long.
    tString name(definition->GetName());
    // The 3 leaves room for the suffix _PK of the key name.
    if (!CheckName(name, "tInformixConnection::GetCreateTableSQL", 3))
        return;
    for (int32_t i = 0; i < definition->GetFieldCount(); ++i) {
        tString field(definition->GetField(i)->Name);
        if (!CheckName(field, "tInformixConnection::GetCreateTableSQL"))
            return;
    }
    out = temporary ? "CREATE TEMP TABLE " : "CREATE TABLE ";
    out += temporary ? GetTempOwner() : GetOwner();
    out += definition->GetName();
    out += "(";
    for (int32_t i = 0; i < definition->GetFieldCount(); ++i) {
        tField *field = definition->GetField(i);
        if (i > 0)
            out += ", ";
        out += field->Name;
        out += " ";
        GetColumnDDL(out, field->Type, field->Length, field->Decimals, field->Name.c_str(), field->DBTypeName,
                     temporary, definition->GetName(), definition->IsLargeRecno(), field->Default.c_str(),
                     plan != nullptr ? std::optional<bool>(field->Nullable) : std::nullopt,
                     plan != nullptr && plan->HasDefault(field->Name.c_str()));
    }
    out += ")";
    GetPartKeyClause(out);
    std::vector<std::string> items = TableDefSetting(definition->GetName());
    tString extent, next;
    // A setting of the table replaces the general extent sizes as a whole: when it holds only the
    // first extent, NextExtent is not consulted.
    if (!items.empty()) {
        extent = items[0].c_str();
        if (items.size() > 1)
            next = items[1].c_str();
        if (items.size() > 2 && IsSafeName(items[2].c_str(), false))
            Settings().TableSpace = items[2].c_str();
    } else {
        ConfigStr("ExtentSize", "", extent);
        ConfigStr("NextExtent", "", next);
    }
    // The dbspace, extent and lock clauses below are for permanent tables only.
    if (temporary)
        return;
    if (!GetSettings().TableSpace.IsEmpty()) {
        out += " IN ";
        out += GetSettings().TableSpace;
    }
    tString number;
    // Text that is no number counts as 0 in atoi and, like zero or a negative size, writes no
    // clause, which leaves the size to the server. "64" gives EXTENT SIZE 64.
    if (!extent.IsEmpty() && std::atoi(extent.c_str()) > 0) {
        number.sprintf(" EXTENT SIZE %i", std::atoi(extent.c_str()));
        out += number;
    }
    if (!next.IsEmpty() && std::atoi(next.c_str()) > 0) {
        number.sprintf(" NEXT SIZE %i", std::atoi(next.c_str()));
        out += number;
    }
    // Without this clause the server's default lock mode applies, which can lock a whole page and
    // so hold up sessions working on neighbouring rows.
    out += " LOCK MODE ROW";
}

// Appends the dbspace for an index of the table. As with the extents, a table setting rules alone:
// "64,32,dbs1" has no fourth item, so no clause is written and the general IndexSpace is not used.
// A name that IsSafeName refuses is left out without an error, and the index then goes where the
// server puts it.
void tInformixConnection::GetIndexStorageClause(tString &out, const char *table) {
    tString space;
    std::vector<std::string> items = TableDefSetting(table);
    if (!items.empty()) {
        if (items.size() > 3)
            space = items[3].c_str();
    } else {
        space = GetSettings().IndexSpace;
    }
    space.Trim();
    if (!space.IsEmpty() && IsSafeName(space.c_str(), false)) {
        out += " IN ";
        out += space;
    }
}

void tInformixConnection::GetRecnoIndex(tString &out, tTableDefinition *definition) {
    GetRecnoIndex(definition ? definition->GetName() : "", out, false);
}

// Writes the statement that adds the record-number key to an existing table, under the same
// constraint name that GetColumnDDL gives it at creation. With skip set, out comes back empty.
void tInformixConnection::GetRecnoIndex(const char *table, tString &out, bool skip) {
    out.Clear();
    if (skip)
        return;
    out = "ALTER TABLE ";
    out += m_ownerPrefix;
    out += table;
    out += " ADD CONSTRAINT PRIMARY KEY (R_E_C_N_O_) CONSTRAINT ";
    out += table;
    out += "_PK";
}

// Empties the table and, where the server numbers its records, also starts the numbering anew. A
// temporary table is dropped and created again; a permanent one keeps its structure and loses its
// rows by DELETE. The steps are separate statements, and the first failure ends the method with
// false.
bool tInformixConnection::ClearTable(const char *table, bool temporary) {
    const char *where = "tInformixConnection::ClearTable";
    tString name(table ? table : "");
    if (!CheckName(name, where))
        return false;
    tString prefixed(m_ownerPrefix);
    prefixed += name;
    if (temporary) {
        // The definition is fetched before the drop, since the table is rebuilt from it; an
        // unknown table is left as it is.
        tTableDefinition *definition =
            GetDBServer() ? GetDBServer()->FindTempTableDef(name.c_str()) : nullptr;
        if (definition == nullptr)
            return false;
        tString sql("DROP TABLE ");
        sql += prefixed;
        if (!Exec(sql.c_str(), where))
            return false;
        GetCreateTableSQL(sql, definition);
        return Exec(sql.c_str(), where);
    }
    tTableDefPtr definition = GetCacheTableDef(name.c_str(), GetAlias(), true);
    if (!definition)
        return false;
    const bool autoRecno = definition->IsAutoRecno();
    tString version;
    // A version that can't be read doesn't equal "14", so the table then takes the general path
    // below.
    QueryText("SELECT DBINFO('version', 'major') FROM systables WHERE tabid = 1", {}, where, version);
    version.Trim();
    tString sql;
    // 2147483647 is the highest value a SERIAL holds. Inserting it moves the counter to its end,
    // so that the next generated number wraps round to 1, and the DELETE then removes that row
    // with all the others. The insert must come first: after the DELETE the marker row would stay
    // in the table.
    if (version == "14" && autoRecno) {
        sql = "INSERT INTO ";
        sql += prefixed;
        sql += " (R_E_C_N_O_, D_E_L_E_T_) VALUES(2147483647, '*')";
        if (!Exec(sql.c_str(), where))
            return false;
        sql = "DELETE FROM ";
        sql += prefixed;
        return Exec(sql.c_str(), where);
    }
    sql = "DELETE FROM ";
    sql += prefixed;
    if (!Exec(sql.c_str(), where))
        return false;
    if (!autoRecno)
        return true;
    // DELETE leaves the serial counter where it was: after record 500 the next would be 501.
    // Changing the column to INTEGER and back to SERIAL gives the emptied table a new counter.
    // MODIFY drops the column attributes it doesn't restate, so PRIMARY KEY is written again. If
    // the second ALTER fails, the column remains an INTEGER.
    sql = "ALTER TABLE ";
    sql += prefixed;
    sql += " MODIFY ( R_E_C_N_O_ INTEGER )";
    if (!Exec(sql.c_str(), where))
        return false;
    sql = "ALTER TABLE ";
    sql += prefixed;
    sql += " MODIFY ( R_E_C_N_O_ SERIAL PRIMARY KEY )";
    return Exec(sql.c_str(), where);
}

// The index is tried only once the table exists. Its columns are the two that SetParam searches
// by, session and name.
bool tInformixConnection::CreateQORParam() {
    const char *where = "tInformixConnection::CreateQORParam";
    return Exec("create table QOR_PARAM(PARAM_NAME VarChar(50) not null,PARAM_SESSION int not null, "
                "PARAM_VALUE "
                "VarChar(50) not null)",
                where) &&
           Exec("create index QOR_PARAM1 on QOR_PARAM( PARAM_SESSION, PARAM_NAME )", where);
}

// Tells whether param_session has the type CreateQORParam gives it: 258 is 2 for an integer plus
// 256 for NOT NULL. The catalog keeps unquoted names in lower case, hence the spelling in the
// query. No row or a failed query gives false.
bool tInformixConnection::CheckQORParam() {
    tString coltype;
    return QueryText(
               "SELECT coltype FROM syscolumns INNER JOIN systables ON (syscolumns.tabid=systables.tabid) "
               "WHERE colname='param_session' ",
               {}, "tInformixConnection::CheckQORParam", coltype) &&
           std::atof(coltype.c_str()) == 258;
}

// Keeps one value for each name and session: a lookup decides between UPDATE and INSERT. Name and
// value are bound, with NULL taken as empty text, while the session number is written into the
// statement.
bool tInformixConnection::SetParam(const char *name, const char *value) {
    const char *where = "tInformixConnection::SetParam";
    const std::string key = name ? name : "";
    const std::string text = value ? value : "";
    tString sql("SELECT * FROM QOR_PARAM WHERE PARAM_NAME = ? AND PARAM_SESSION = ");
    sql += m_sessionId;
    const bool exists = QueryHasRow(sql.c_str(), {key}, where);
    std::unique_ptr<tInformixStmt> stmt(NewStmt());
    if (exists) {
        sql = "UPDATE QOR_PARAM SET PARAM_VALUE = ? WHERE PARAM_NAME = ? AND PARAM_SESSION = ";
        sql += m_sessionId;
        // Values are bound in marker order, so the value comes before the name here and after it
        // in the INSERT.
        return stmt->ExecTextParams(sql.c_str(), {text, key}, where);
    }
    sql = "INSERT INTO QOR_PARAM(PARAM_NAME,PARAM_VALUE,PARAM_SESSION) VALUES(?,?,";
    sql += m_sessionId;
    sql += ")";
    return stmt->ExecTextParams(sql.c_str(), {key, text}, where);
}

// Asks the statement that ran the INSERT for its serial, so it must be called before that
// statement is used again. A result of zero or less means failure.
int64_t tInformixConnection::GetInsertedRecno(tStatement *statement, tTableDefinition *) {
    const char *where = "tInformixConnection::GetInsertedRecno";
    if (statement == nullptr)
        return -1;
    // The attribute is a 32-bit integer: the guard around it keeps a wider write from reaching the stack.
    struct {
        SQLINTEGER value = 0;
        SQLINTEGER guard = 0;
    } serial;
    // Without SQLGetStmtAttr in the loaded driver, rc stays SQL_ERROR and the value 0, so the call
    // ends in the errors below.
    SQLRETURN rc = SQL_ERROR;
    if (Api().SQLGetStmtAttr != nullptr)
        rc = Api().SQLGetStmtAttr(static_cast<SQLHSTMT>(statement->GetHandle()), kSerialAttribute,
                                  &serial.value, sizeof serial.value, nullptr);
    m_lastRC = rc;
    if (rc != SQL_SUCCESS)
        HandleError(statement, where, "SQLGetStmtAttr", rc, true, nullptr);
    const int64_t value = serial.value;
    if (value <= 0) {
        tString text;
        text.sprintf(Tr("Failed to retrieve last inserted record number -- Unexpected value %lld\n"),
                     static_cast<long long>(value));
        SetError(-19, where, text.c_str(), true);
    }
    return value;
}

// Gives a date as eight characters, year, month and day: 31 January 2024 becomes 20240131. A NULL
// date becomes eight blanks, the same width.
void tInformixConnection::DateToCharExpr(tString &out, const char *expression) {
    out += " NVL( TO_CHAR( ";
    out += expression ? expression : "";
    out += " , '%Y%m%d' ) , '        ' ) ";
}

void tInformixConnection::CharToDateExpr(tString &out, const char *expression) {
    // A blank at the start is taken as an empty date. The expression must therefore begin with its
    // first real character, such as the quote of '20240131'.
    if (expression == nullptr || *expression == '\0' || *expression == ' ' ||
        std::strcmp(expression, "NULL") == 0) {
        out += "NULL";
        return;
    }
    out += " TO_DATE( ";
    out += expression;
    out += " , '%Y%m%d' ) ";
}

// Puts the session number into the name so that sessions using the same temporary name don't
// collide: work in session 57 becomes TMPWORK_57. When the result is refused, name keeps its
// upper-case form without prefix or suffix.
bool tInformixConnection::MakeNativeTempName(tString &name) {
    name.Upper();
    tString native("TMP");
    native += name;
    native += "_";
    native += m_sessionId;
    if (!CheckName(native, "tInformixConnection::MakeNativeTempName"))
        return false;
    name = native;
    return true;
}

bool tInformixConnection::ToNativeTempName(tString &name) {
    name.Upper();
    // A name already in native form loses its first character before the prefix and session number
    // are added.
    if (IsNativeTempName(name.c_str()))
        name = tString(name.c_str() + 1);
    return MakeNativeTempName(name);
}

bool tInformixConnection::FieldTableAccepted(const char *table) {
    tString name(table ? table : "");
    return CheckName(name, "tInformixConnection::RegisterFields");
}

// A null list removes all rows of the table; an empty list removes none and succeeds. FIELD_TABLE
// holds the catalog owner prefix plus the table name, so the key must be built just as
// InsertFieldRows builds it.
bool tInformixConnection::DeleteFieldRows(const char *table, const std::vector<tString> *fields) {
    const char *where =
        fields == nullptr ? "tInformixConnection::Unregister" : "tInformixConnection::UnregisterFields";
    tString name(table ? table : "");
    if (!CheckName(name, where))
        return false;
    tString key(m_catalogOwnerPrefix);
    key += name;
    if (fields == nullptr) {
        std::unique_ptr<tInformixStmt> stmt(NewStmt());
        return stmt->ExecTextParams("DELETE FROM QOR_FIELD WHERE FIELD_TABLE = ?", {key.c_str()}, where);
    }
    bool ok = true;
    // Stops at the first failure; rows deleted before it are not put back here.
    for (size_t i = 0; ok && i < fields->size(); ++i) {
        std::unique_ptr<tInformixStmt> one(NewStmt());
        ok = one->ExecTextParams("DELETE FROM QOR_FIELD WHERE FIELD_TABLE = ? AND FIELD_NAME = ?",
                                 {key.c_str(), (*fields)[i].c_str()}, where);
    }
    return ok;
}

// Writes one row for each registered field whose type the column alone doesn't tell: dates,
// logicals, memos and numbers. Other types are passed over, as are fields that the list leaves
// out.
bool tInformixConnection::InsertFieldRows(const tTableDefinition &definition,
                                          const std::vector<tString> *only) {
    const char *where = "tInformixConnection::RegisterFields";
    tString table(definition.GetName());
    if (!CheckName(table, where))
        return false;
    bool ok = true;
    {
        std::unique_ptr<tInformixStmt> stmt(NewStmt());
        for (int32_t i = 0; i < definition.GetFieldCount() && ok; ++i) {
            const tField &field = *definition.GetField(i);
            if (!field.Registered ||
                (field.Type != 'D' && field.Type != 'L' && field.Type != 'M' && field.Type != 'N') ||
                !FieldNamed(only, field.Name))
                continue;
            // The name goes into the statement as text, so it is tested first. CheckName is called
            // for its error report; the result is false in any case.
            if (!IsSafeName(field.Name.c_str(), false)) {
                tString bad(field.Name);
                CheckName(bad, where);
                ok = false;
                break;
            }
            tString sql(
                "INSERT INTO QOR_FIELD(FIELD_TABLE,FIELD_NAME,FIELD_TYPE,FIELD_PREC,FIELD_DEC) VALUES('");
            sql += m_catalogOwnerPrefix;
            sql += table;
            sql += "','";
            sql += field.Name;
            tString rest;
            // Type N is recorded as P: a number of length 15 with 2 decimals gives 'P','15','2'.
            rest.sprintf("','%c','%d','%d')", field.Type == 'N' ? 'P' : field.Type, field.Length,
                         field.Decimals);
            sql += rest;
            ok = stmt->ExecDirect(sql.c_str(), where, true, false);
        }
    }
    return ok;
}

} // namespace vandrel
