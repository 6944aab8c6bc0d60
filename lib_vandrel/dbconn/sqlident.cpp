/*
 * Checks SQL names and writes character values as SQL expressions, both byte by byte. The name
 * check splits at the first dot and tests each part alone, while the expression builder only
 * appends to the caller's text.
 */
#include "lib_vandrel/dbconn/sqlident.h"

#include <cstdio>
#include <cstring>

namespace vandrel {

namespace {

bool IsFirst(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '#';
}
bool IsNext(char c) {
    return IsFirst(c) || (c >= '0' && c <= '9') || c == '$';
}

// One name part from p up to (not including) end.
bool IsPart(const char *p, const char *end) {
    // An empty part fails here, which refuses "a." and ".b".
    if (p >= end || !IsFirst(*p))
        return false;
    for (++p; p < end; ++p)
        if (!IsNext(*p))
            return false;
    return true;
}

} // namespace

void AppendCharConcatenation(tString &sql, const char *value, size_t length, size_t padTo,
                             const std::function<bool(unsigned char)> &special) {
    bool first = true;
    bool inRun = false;
    auto next = [&] {
        if (!first)
            sql += " || ";
        first = false;
    };
    // With byte 10 marked as special, the bytes a, 10, b become 'a' || CHR(10) || 'b'. inRun tells
    // whether a quote is open and must be closed before a CHR piece.
    for (size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        if (special(c)) {
            if (inRun)
                sql += '\'';
            inRun = false;
            next();
            char chr[16];
            std::snprintf(chr, sizeof chr, "CHR(%d)", static_cast<int>(c));
            sql += chr;
            continue;
        }
        if (!inRun) {
            next();
            sql += '\'';
            inRun = true;
        }
        if (c == '\'')
            sql += '\'';
        sql += static_cast<char>(c);
    }
    // padTo is a total length: 2 bytes padded to 5 get three blanks, and a longer value is not
    // cut. After a CHR piece the blanks need a new run.
    if (padTo > length) {
        if (!inRun) {
            next();
            sql += '\'';
            inRun = true;
        }
        for (size_t i = length; i < padTo; ++i)
            sql += ' ';
    }
    if (inRun)
        sql += '\'';
    else if (first)
        sql += "''";
}

bool IsSafeSQLName(const char *name, bool allowOwner) {
    if (!name)
        return false;
    size_t length = std::strlen(name);
    if (length == 0 || length > static_cast<size_t>(kMaxSQLNameLength))
        return false;
    const char *end = name + length;
    // Only the first dot splits the name; a second one lands in the last part, where IsNext
    // refuses it, so "a.b.c" fails.
    const char *dot = static_cast<const char *>(std::memchr(name, '.', length));
    if (!dot)
        return IsPart(name, end);
    return allowOwner && IsPart(name, dot) && IsPart(dot + 1, end);
}

} // namespace vandrel
