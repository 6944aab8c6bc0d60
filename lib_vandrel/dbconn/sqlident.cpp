#include "lib_vandrel/dbconn/sqlident.h"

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
    if (p >= end || !IsFirst(*p))
        return false;
    for (++p; p < end; ++p)
        if (!IsNext(*p))
            return false;
    return true;
}

} // namespace

bool IsSafeSQLName(const char *name, bool allowOwner) {
    if (!name)
        return false;
    size_t length = std::strlen(name);
    if (length == 0 || length > static_cast<size_t>(kMaxSQLNameLength))
        return false;
    const char *end = name + length;
    const char *dot = static_cast<const char *>(std::memchr(name, '.', length));
    if (!dot)
        return IsPart(name, end);
    return allowOwner && IsPart(name, dot) && IsPart(dot + 1, end);
}

} // namespace vandrel
