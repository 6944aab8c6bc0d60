// DB2 files: ISAM tables, query files (the client's text run as it is, its values bound when it has some)
// and prepared statements; and the date expressions the ISAM layer asks for.

#include <strings.h>

#include <cctype>
#include <cstring>
#include <memory>

#include "lib_vandrel/drivers/db2/db2connection.h"
#include "lib_vandrel/drivers/db2/db2isamfile.h"
#include "lib_vandrel/drivers/db2/db2statement.h"
#include "lib_vandrel/isam/queryfile.h"

namespace vandrel {

tISAMFile *tDB2Connection::CreateISAMFile(tCommBuffer *request, tTableDefinition *definition, int32_t mode) {
    if (definition == nullptr)
        return nullptr;
    return new tDB2ISAMFile(this, CopyTableDef(*definition), request, static_cast<uint32_t>(mode));
}

// Adds DB2's standalone VALUES to what the ODBC base class recognises as a query; the skipped
// blanks and opening parentheses serve this test only, as both checks get the whole text.
bool tDB2Connection::IsQueryStatement(const char *sql) {
    if (sql == nullptr)
        return false;
    const char *p = sql;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '(')
        ++p;
    // The character after the word must be a blank or a parenthesis, so VALUES(1) matches and
    // VALUESX does not; p[6] is read only once six characters matched, never past the terminator.
    if (strncasecmp(p, "VALUES", 6) == 0 &&
        (p[6] == ' ' || p[6] == '\t' || p[6] == '\r' || p[6] == '\n' || p[6] == '('))
        return IsOneQuery(sql);
    return tODBCConnection::IsQueryStatement(sql);
}

tQueryFile *tDB2Connection::GetQueryFile(tCommBuffer *request, int32_t mode, const char *sql,
                                         tBindParamList *params) {
    // Owned before the first return, so the list is freed even when the connection is closed or
    // sql is null.
    std::unique_ptr<tBindParamList> ownedParams(params);
    if (!IsConnected() || sql == nullptr)
        return nullptr;
    return RunQueryFile(*this, std::unique_ptr<tStatement>(CreateStatement()), request, mode, sql,
                        std::move(ownedParams), "tDB2Connection::GetQueryFile", "tDB2Connection");
}

tQueryFile *tDB2Connection::PrepareStmt(tCommBuffer *request, int32_t mode, const char *sql) {
    if (!IsConnected() || sql == nullptr)
        return nullptr;
    std::unique_ptr<tStatement> statement(CreateStatement());
    if (!statement->Prepare(sql, "tDB2Connection::PrepareStmt"))
        return nullptr;
    return new tQueryFile(this, std::make_unique<tTableDefinition>("", GetAlias()), request,
                          static_cast<uint32_t>(mode), std::move(statement), sql);
}

// 5 March 2024 becomes 20240305: DIGITS pads month and day to ten digits and SUBSTR from 9 keeps
// the last two. A NULL date makes the concatenation NULL, which COALESCE turns into eight blanks.
void tDB2Connection::DateToCharExpr(tString &out, const char *column) {
    out += "coalesce(rtrim(char(year( ";
    out += column;
    out += " ))) || substr( digits (month( ";
    out += column;
    out += " )),9) ||  substr( digits (day( ";
    out += column;
    out += " )),9), '        ')";
}

void tDB2Connection::CharToDateExpr(tString &out, const char *literal) {
    if (literal == nullptr || *literal == '\0' || *literal == ' ' || std::strcmp(literal, "NULL") == 0) {
        out += "NULL";
        return;
    }
    tString copy(literal);
    // The positions count the literal's opening quote: '20240305' becomes '202403-05' here, then
    // '2024-03-05'. The later hyphen goes in first because the other would shift its position.
    if (copy.Length() > 7)
        copy.Insert(7, "-");
    if (copy.Length() > 5)
        copy.Insert(5, "-");
    out += copy;
}

} // namespace vandrel
