#include "lib_vandrel/drivers/openedge/oesql.h"

#include <cstdint>
#include <cstring>

#include "lib_vandrel/dbconn/sqlident.h"

namespace vandrel {

bool OeIsIdentifier(const char *name, int room, bool allowOwner) {
    if (name == nullptr || !IsSafeSQLName(name, allowOwner))
        return false;
    const char *dot = std::strchr(name, '.');
    const size_t whole = std::strlen(name);
    const size_t last = dot == nullptr ? whole : whole - static_cast<size_t>(dot - name) - 1;
    const size_t first = dot == nullptr ? whole : static_cast<size_t>(dot - name);
    const size_t limit = static_cast<size_t>(kOeMaxNameLength);
    return first <= limit && last + static_cast<size_t>(room < 0 ? 0 : room) <= limit;
}

tString OeDigest(const char *text, int length) {
    uint64_t hash = 1469598103934665603ull;
    for (const char *p = text ? text : ""; *p != '\0'; ++p)
        hash = (hash ^ static_cast<unsigned char>(*p)) * 1099511628211ull;
    const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    tString out;
    for (int i = 0; i < length; ++i, hash /= 36)
        out += digits[hash % 36];
    return out;
}

void OeAppendLiteral(tString &sql, const char *value) {
    sql += '\'';
    for (const char *p = value ? value : ""; *p != '\0'; ++p) {
        if (*p == '\'')
            sql += '\'';
        sql += *p;
    }
    sql += '\'';
}

void OeUpperAscii(tString &text) {
    if (text.IsEmpty())
        return;
    char *p = text.Data();
    for (int i = 0; i < text.Length(); ++i)
        if (p[i] >= 'a' && p[i] <= 'z')
            p[i] = static_cast<char>(p[i] - 'a' + 'A');
}

} // namespace vandrel
