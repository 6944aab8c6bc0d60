#include "lib_vandrel/drivers/mysql/mysqlsql.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vandrel {

namespace {
bool IsAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}
// CURRENT_TIMESTAMP, with its fractional digits or without ("CURRENT_TIMESTAMP(3)"), in any case.
bool IsCurrentTimestamp(const std::string &text) {
    static const char kWord[] = "CURRENT_TIMESTAMP";
    const size_t word = sizeof kWord - 1;
    if (text.size() < word || strncasecmp(text.c_str(), kWord, word) != 0)
        return false;
    if (text.size() == word)
        return true;
    if (text[word] != '(' || text.back() != ')')
        return false;
    for (size_t i = word + 1; i + 1 < text.size(); ++i)
        if (!IsAsciiDigit(text[i]))
            return false;
    return true;
}
} // namespace

bool MyIsIdentifier(const char *name) {
    if (name == nullptr || !(IsAsciiLetter(name[0]) || name[0] == '_'))
        return false;
    int n = 0;
    for (const char *p = name; *p; ++p, ++n) {
        if (n >= kMyMaxNameLength)
            return false;
        char c = *p;
        if (!(IsAsciiLetter(c) || IsAsciiDigit(c) || c == '_' || c == '$'))
            return false;
    }
    return true;
}

void MyAppendLiteral(tString &sql, const char *value, bool backslashEscapes) {
    sql += '\'';
    for (const char *p = value ? value : ""; *p; ++p) {
        if (*p == '\'' || (*p == '\\' && backslashEscapes))
            sql += *p;
        sql += *p;
    }
    sql += '\'';
}

void MyAppendQuotedName(tString &sql, const char *name) {
    sql += '`';
    for (const char *p = name ? name : ""; *p; ++p) {
        if (*p == '`')
            sql += '`';
        sql += *p;
    }
    sql += '`';
}

bool MyFullTextHasParser(const char *createTable, const char *shownName) {
    const std::string text(createTable ? createTable : "");
    tString key("FULLTEXT KEY ");
    MyAppendQuotedName(key, shownName);
    key += " (";
    const size_t at = text.find(key.c_str());
    if (at == std::string::npos)
        return false;
    std::string line = text.substr(at, text.find('\n', at) - at);
    // The comment comes last and may say anything.
    const size_t comment = line.find(" COMMENT '");
    if (comment != std::string::npos)
        line.resize(comment);
    return line.find("WITH PARSER") != std::string::npos;
}

void MyAppendNumber(tString &sql, double value) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.15g", value);
    if (std::strtod(buffer, nullptr) != value)
        std::snprintf(buffer, sizeof buffer, "%.17g", value);
    sql += buffer;
}

tString MyDefaultClauseText(const char *value, bool mariaDB, const char *extra, const char *dataType,
                            bool backslashEscapes) {
    const std::string text(value);
    tString out;
    if (mariaDB) {
        const char first = text.empty() ? '\0' : text[0];
        if (first == '\'' || text == "NULL" || (first >= '0' && first <= '9') || first == '-')
            out = value;
        else
            out = ("(" + text + ")").c_str();
        return out;
    }
    if (std::strstr(extra, "DEFAULT_GENERATED") != nullptr) {
        out = ("(" + text + ")").c_str();
        return out;
    }
    // Before 8.0.13 EXTRA marks no expression: a date-time's CURRENT_TIMESTAMP is the only one there is.
    if ((strcasecmp(dataType, "datetime") == 0 || strcasecmp(dataType, "timestamp") == 0) &&
        IsCurrentTimestamp(text)) {
        out = value;
        return out;
    }
    // A number's default is written as it comes, and so is a bit's literal (b'101').
    static const char *const numeric[] = {"tinyint", "smallint", "mediumint", "int",   "integer",
                                          "bigint",  "decimal",  "numeric",   "float", "double",
                                          "real",    "year",     "bit"};
    for (const char *type : numeric)
        if (strcasecmp(dataType, type) == 0) {
            out = value;
            return out;
        }
    MyAppendLiteral(out, value, backslashEscapes);
    return out;
}

} // namespace vandrel
