// Names and values in the SQL texts of the MSSQL connection.

#include <cstring>

#include "lib_base/translate.h"
#include "lib_vandrel/dbconn/sqlident.h"
#include "lib_vandrel/drivers/mssql/mssqlconnection.h"

namespace vandrel {

// Quotes names and values for SQL texts by doubling the closing character: AppendLiteral turns
// it's into N'it''s', and AppendName turns a]b into [a]]b]. A null pointer gives an empty literal
// or empty brackets. CheckName tests a name's characters and length beforehand and records the
// error when it refuses one.
void tMSSQLConnection::AppendLiteral(tString &sql, const char *value) {
    sql += "N'";
    for (const char *p = value ? value : ""; *p != '\0'; ++p) {
        if (*p == '\'')
            sql += '\'';
        sql += *p;
    }
    sql += '\'';
}

bool tMSSQLConnection::IsSafeName(const char *name, bool allowOwner) {
    return name != nullptr && IsSafeSQLName(name, allowOwner) &&
           static_cast<int>(std::strlen(name)) <= kMaxSQLNameLength;
}

bool tMSSQLConnection::CheckName(const char *name, const char *where, int room) {
    // room keeps space for a suffix the caller adds later: with a room of 4, a name may have at
    // most kMaxSQLNameLength - 4 characters.
    if (IsSafeName(name, false) && static_cast<int>(std::strlen(name)) + room <= kMaxSQLNameLength)
        return true;
    tString text;
    text.sprintf(Translate("tMSSQLConnection", "Invalid object name [%.*s] refused."), 2 * kMaxSQLNameLength,
                 name ? name : "");
    SetError(-19, where, text.c_str(), true);
    return false;
}

void tMSSQLConnection::AppendName(tString &sql, const char *name) {
    sql += '[';
    for (const char *p = name ? name : ""; *p != '\0'; ++p) {
        if (*p == ']')
            sql += ']';
        sql += *p;
    }
    sql += ']';
}

tString tMSSQLConnection::Bracketed(const char *name) {
    tString out;
    AppendName(out, name);
    return out;
}

tString tMSSQLConnection::QualifiedName(const char *name) {
    tString out(GetOwner());
    AppendName(out, name);
    return out;
}

} // namespace vandrel
