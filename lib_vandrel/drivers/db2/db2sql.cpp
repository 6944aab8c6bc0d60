/*
 * Guards the text that goes into DB2 statements: names are checked byte by byte and refused rather
 * than repaired, while values are taken whole and escaped by doubling their quotes.
 */
#include "lib_vandrel/drivers/db2/db2sql.h"

namespace vandrel {

bool Db2IsIdentifier(const char *name, int room) {
    if (name == nullptr)
        return false;
    // DB2 counts $, # and @ among the letters of an ordinary identifier.
    auto letter = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' || c == '#' ||
               c == '@';
    };
    if (!letter(name[0]))
        return false;
    int n = 0;
    for (const char *p = name; *p; ++p, ++n) {
        // Tested before byte n is accepted, so a name of exactly room bytes passes and one byte
        // more fails.
        if (n >= room)
            return false;
        if (!letter(*p) && !(*p >= '0' && *p <= '9'))
            return false;
    }
    return true;
}

void Db2AppendQuoted(tString &sql, const char *value) {
    for (const char *p = value ? value : ""; *p; ++p) {
        if (*p == '\'')
            sql += '\'';
        sql += *p;
    }
}

void Db2AppendLiteral(tString &sql, const char *value) {
    sql += '\'';
    Db2AppendQuoted(sql, value);
    sql += '\'';
}

} // namespace vandrel
