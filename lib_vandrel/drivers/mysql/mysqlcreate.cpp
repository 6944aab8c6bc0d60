// MySQL table creation: the type mapping from fields to columns, CREATE TABLE texts with the record-number
// column, primary key and defaults, the number of an inserted record, date expressions, native temporary
// names and the session-parameter table QOR_PARAM.

#include <cstring>
#include <memory>

#include "lib_base/consolelog.h"
#include "lib_base/translate.h"
#include "lib_vandrel/drivers/mysql/mysqlconnection.h"
#include "lib_vandrel/drivers/mysql/mysqlsql.h"
#include "lib_vandrel/drivers/mysql/mysqlstatement.h"

namespace vandrel {

namespace {

const char *Tr(const char *text) {
    return Translate("tMySQLConnection", text);
}

bool IsControlName(const tString &name) {
    return name == "R_E_C_N_O_" || name == "R_E_C_D_E_L_" || name == "D_E_L_E_T_" || name == "R_E_C_I_N_P_";
}

} // namespace

// Appends the column's SQL type to out and returns the bare type name, without length, in
// nativeType. For 'J', out gets "DATE" and nativeType "date". Decimals play no part, since numbers
// become double whatever their scale. An unknown type is logged and appends nothing.
void tMySQLConnection::GetFieldType(tString &out, char type, int32_t length, int32_t, tString &nativeType,
                                    bool largeRecno) {
    tString len;
    len.sprintf("(%d)", static_cast<int16_t>(length));
    switch (type) {
    case 'A':
    case 'C':
        out += GetStringTypeName();
        out += len;
        nativeType = GetStringTypeName();
        break;
    case 'B':
    case 'F':
    case 'N':
    case 'P':
    case 'Z':
        out += "double";
        nativeType = "double";
        break;
    case 'D':
    case 'L': {
        tString charType;
        GetCharTypeName(charType, length);
        out += charType;
        out += len;
        nativeType = charType;
        break;
    }
    case 'J':
        out += "DATE";
        nativeType = "date";
        break;
    case 'M':
        // A memo of length 11 is text even when m_memoAsBlob is on; any other length follows that
        // switch.
        nativeType = (length != 11 && m_memoAsBlob) ? "longblob" : "text";
        out += nativeType;
        break;
    case 'R':
        nativeType = largeRecno ? "bigint" : "int";
        out += nativeType;
        break;
    default:
        ConsoleLogPrintf("[tMySQLConnection::GetFieldType] UNKNOWN FIELD TYPE %c\n", type);
        break;
    }
    nativeType.Lower();
}

void tMySQLConnection::GetFieldDefValue(tString &out, char type, int32_t length) {
    AppendDefaultClause(out, type, length, "tMySQLConnection::GetFieldDefValue");
}

// True when the server itself numbers the records; GetCreateTableSQL then gives R_E_C_N_O_
// auto_increment in place of a default clause.
bool tMySQLConnection::DatabaseNumbers(const tTableDefinition &definition) const {
    return GetUnifiedMode() == 2 || m_autoRecnoMode || definition.IsTemporary();
}

// Builds the text in a local string and assigns out only at the end, so a null definition or a
// refused name leaves out empty. The names go into the text unquoted, which is why each is checked
// before anything is built. As a side effect each field's DBTypeName receives its native type.
void tMySQLConnection::GetCreateTableSQL(tString &out, tTableDefinition *definition) {
    const char *where = "tMySQLConnection::GetCreateTableSQL";
    out.Clear();
    if (definition == nullptr)
        return;
    tString table(definition->GetName());
    if (!CheckName(table, where, 3))
        return;
    for (int32_t i = 0; i < definition->GetFieldCount(); ++i) {
        tString name(definition->GetField(i)->Name);
        if (!CheckName(name, where))
            return;
    }
    tString sql(definition->IsTemporary() ? "CREATE TEMPORARY TABLE " : "CREATE TABLE ");
    sql += table;
    sql += "(";
    bool hasRecnoType = false;
    for (int32_t i = 0; i < definition->GetFieldCount(); ++i) {
        tField *field = definition->GetField(i);
        if (i > 0)
            sql += ", ";
        // Noted before the continue statements below, so a record-number field counts even when
        // its column takes no "not null".
        hasRecnoType = hasRecnoType || field->Type == 'R';
        sql += field->Name;
        sql += " ";
        GetFieldType(sql, field->Type, field->Length, field->Decimals, field->DBTypeName,
                     definition->IsLargeRecno());
        // Memo and date columns stay nullable and carry no default, as in "F1 text"; MySQL takes
        // no literal default on a text or blob column.
        if (field->Type == 'M' || field->Type == 'J')
            continue;
        // With AcceptNullContent on, only the control columns keep "not null" and a default.
        if (GetSettings().AcceptNullContent && !IsControlName(field->Name))
            continue;
        sql += " not null ";
        // MySQL refuses a default on an auto_increment column, so it is one or the other. It also
        // demands that such a column be a key, which the primary key added after the loop
        // provides.
        if (field->Type == 'R' && field->Name.CompareNoCase("R_E_C_N_O_") == 0 &&
            DatabaseNumbers(*definition))
            sql += "auto_increment";
        else
            GetFieldDefValue(sql, field->Type, field->Length);
    }
    if (hasRecnoType) {
        sql += ", CONSTRAINT ";
        sql += table;
        sql += "_PK PRIMARY KEY (R_E_C_N_O_) ";
    }
    sql += ") ";
    GetPartKeyClause(sql);
    sql += " ENGINE=InnoDB";
    out = sql;
}

void tMySQLConnection::GetRecnoIndex(tString &out, tTableDefinition *definition) {
    out.Clear();
    if (definition != nullptr)
        GetRecnoIndex(definition->GetName(), out, false);
}

// An empty out means there is no statement to run: the server numbers the records, the caller
// asked to skip, or the name was refused.
void tMySQLConnection::GetRecnoIndex(const char *table, tString &out, bool skip) {
    out.Clear();
    if (GetUnifiedMode() == 2 || m_autoRecnoMode || skip)
        return;
    tString name(table ? table : "");
    if (!CheckName(name, "tMySQLConnection::GetRecnoIndex"))
        return;
    out = "ALTER TABLE ";
    out += name;
    out += " ADD PRIMARY KEY (R_E_C_N_O_)";
}

bool tMySQLConnection::CreateQORParam() {
    const char *where = "tMySQLConnection::CreateQORParam";
    // The index is tried only once the table exists. MySQL commits DDL at once, so a failure of
    // the index returns false but leaves the table in place.
    return Exec("create table QOR_PARAM(PARAM_NAME char(50) not null,PARAM_SESSION int not null, PARAM_VALUE "
                "char(50) not null) ENGINE=InnoDB",
                where) &&
           Exec("create index QOR_PARAM1 on QOR_PARAM( PARAM_SESSION, PARAM_NAME )", where);
}

// Updates the row of this name and session, or inserts it when there is none. The index on
// QOR_PARAM is not unique, so this look-up is what keeps a single row per name and session.
// Without a session number nothing is sent.
bool tMySQLConnection::SetParam(const char *name, const char *value) {
    const char *where = "tMySQLConnection::SetParam";
    if (m_sessionId.IsEmpty())
        return false;
    // An empty text would bind NULL; char(50) keeps no trailing blank, so a blank stores the empty value.
    std::string n = name && *name ? name : " ";
    std::string v = value && *value ? value : " ";
    tString sql("select PARAM_NAME from QOR_PARAM where PARAM_NAME = ? and PARAM_SESSION = ");
    sql += m_sessionId;
    std::unique_ptr<tMySQLStmt> stmt(NewStmt());
    if (QueryHasRow(sql.c_str(), {n}, where)) {
        sql = "update QOR_PARAM set PARAM_VALUE = ? where PARAM_NAME = ? and PARAM_SESSION = ";
        sql += m_sessionId;
        // Values are bound in the order of the markers: value then name here, name then value in
        // the insert below.
        return stmt->ExecTextParams(sql.c_str(), {v, n}, where);
    }
    sql = "insert into QOR_PARAM(PARAM_NAME,PARAM_VALUE,PARAM_SESSION) values(?, ?, ";
    sql += m_sessionId;
    sql += " )";
    return stmt->ExecTextParams(sql.c_str(), {n, v}, where);
}

// LAST_INSERT_ID() is kept by the server per connection, so this must run on the connection that
// did the insert. Both arguments are ignored.
int64_t tMySQLConnection::GetInsertedRecno(tStatement *, tTableDefinition *) {
    const char *where = "tMySQLConnection::GetInsertedRecno";
    const char *sql = "SELECT LAST_INSERT_ID() AS LASTID";
    int64_t value = -1;
    {
        std::unique_ptr<tMySQLStmt> stmt(NewStmt());
        if (stmt->ExecDirect(sql, where, true, false) && stmt->GetColumnCount() > 0 && stmt->Fetch())
            DbWholeNumber(stmt->FieldAsDouble(0), -kDbMaxRecno, kDbMaxRecno, value);
    }
    // The server answers 0 when the connection has generated no number, and -1 remains when no row
    // was read. Both set error -19 and are still returned, so a caller must test for a value above
    // zero.
    if (value <= 0) {
        tString text;
        text.sprintf(Tr("Failed to retrieve last inserted record number -- Unexpected value %lld\n"),
                     static_cast<long long>(value));
        text += sql;
        SetError(-19, where, text.c_str(), true);
    }
    return value;
}

// Appends an expression that yields eight characters: 2024-03-05 gives '20240305', and a NULL date
// gives eight blanks through COALESCE.
void tMySQLConnection::DateToCharExpr(tString &out, const char *expression) {
    out += "COALESCE( DATE_FORMAT( ";
    out += expression ? expression : "";
    out += " , '%Y%m%d' ), '        ' )";
}

// Appends the reverse conversion. Only the first character is looked at for a blank, so an
// expression with a leading blank becomes NULL whatever follows it.
void tMySQLConnection::CharToDateExpr(tString &out, const char *expression) {
    if (expression == nullptr || *expression == '\0' || *expression == ' ' ||
        std::strcmp(expression, "NULL") == 0) {
        out += "NULL";
        return;
    }
    out += "STR_TO_DATE( ";
    out += expression;
    out += " , '%Y%m%d' ) ";
}

bool tMySQLConnection::MakeNativeTempName(tString &name) {
    name.Upper();
    name.Insert(0, "TMP");
    return true;
}

// A name that IsNativeTempName accepts loses its first character before the prefix goes on; any
// other is prefixed whole, so "abc" becomes "TMPABC".
bool tMySQLConnection::ToNativeTempName(tString &name) {
    name.Upper();
    if (IsNativeTempName(name.c_str()))
        name.Delete(0, 1);
    name.Insert(0, "TMP");
    return true;
}

} // namespace vandrel
