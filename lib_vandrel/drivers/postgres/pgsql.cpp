#include "lib_vandrel/drivers/postgres/pgsql.h"

#include <cstring>

namespace vandrel {

namespace {
bool IsAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}
} // namespace

bool PgIsIdentifier(const char *name) {
    if (name == nullptr || !(IsAsciiLetter(name[0]) || name[0] == '_'))
        return false;
    size_t n = 0;
    for (const char *p = name; *p; ++p, ++n) {
        if (n >= 63)
            return false;
        char c = *p;
        if (!(IsAsciiLetter(c) || IsAsciiDigit(c) || c == '_' || c == '$'))
            return false;
    }
    return true;
}

void PgAppendLiteral(tString &sql, const char *value) {
    if (value == nullptr)
        value = "";
    bool backslash = std::strchr(value, '\\') != nullptr;
    if (backslash)
        sql += 'E';
    sql += '\'';
    for (const char *p = value; *p; ++p) {
        if (*p == '\'')
            sql += '\'';
        else if (*p == '\\')
            sql += '\\';
        sql += *p;
    }
    sql += '\'';
}

tString PgLower(const char *text) {
    tString copy(text ? text : "");
    char *p = copy.Data();
    for (int i = 0; i < copy.Length(); ++i)
        if (p[i] >= 'A' && p[i] <= 'Z')
            p[i] = static_cast<char>(p[i] - 'A' + 'a');
    return copy;
}

bool PgIsWholeNumber(const char *text) {
    if (text == nullptr)
        return false;
    const char *p = text;
    if (*p == '-')
        ++p;
    size_t digits = 0;
    for (; *p; ++p, ++digits)
        if (!IsAsciiDigit(*p) || digits >= 18)
            return false;
    return digits > 0;
}

} // namespace vandrel
