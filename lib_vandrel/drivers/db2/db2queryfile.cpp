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

namespace {

// Whether the text holds a data-change table reference, "FINAL TABLE (UPDATE ...)", "OLD TABLE (DELETE ...)"
// and the like: a SELECT that writes. Literals, quoted names and comments are no words; any number of
// parentheses may stand between TABLE and the statement.
bool ChangesData(const char *sql) {
    auto wordChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    bool afterTable = false;
    for (const char *p = sql; *p;) {
        const char c = *p;
        if (c == '\'' || c == '"') {
            const char *end = std::strchr(p + 1, c);
            p = end != nullptr ? end + 1 : p + std::strlen(p);
            afterTable = false;
        } else if (c == '-' && p[1] == '-') {
            const char *end = std::strchr(p, '\n');
            p = end != nullptr ? end : p + std::strlen(p);
        } else if (c == '/' && p[1] == '*') {
            const char *end = std::strstr(p + 2, "*/");
            p = end != nullptr ? end + 2 : p + std::strlen(p);
        } else if (c == '(') {
            ++p;
        } else if (wordChar(c)) {
            const char *start = p;
            while (wordChar(*p))
                ++p;
            const size_t n = static_cast<size_t>(p - start);
            auto is = [&](const char *word) {
                return n == std::strlen(word) && strncasecmp(start, word, n) == 0;
            };
            if (afterTable && (is("INSERT") || is("UPDATE") || is("DELETE") || is("MERGE")))
                return true;
            afterTable = is("TABLE");
        } else {
            if (!std::isspace(static_cast<unsigned char>(c)))
                afterTable = false;
            ++p;
        }
    }
    return false;
}

} // namespace

bool tDB2Connection::IsQueryStatement(const char *sql) {
    if (sql == nullptr || ChangesData(sql))
        return false;
    const char *p = sql;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '(')
        ++p;
    if (strncasecmp(p, "VALUES", 6) == 0 &&
        (p[6] == ' ' || p[6] == '\t' || p[6] == '\r' || p[6] == '\n' || p[6] == '('))
        return true;
    return tODBCConnection::IsQueryStatement(sql);
}

tQueryFile *tDB2Connection::GetQueryFile(tCommBuffer *request, int32_t mode, const char *sql,
                                         tBindParamList *params) {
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
    if (copy.Length() > 7)
        copy.Insert(7, "-");
    if (copy.Length() > 5)
        copy.Insert(5, "-");
    out += copy;
}

} // namespace vandrel
