/*
 * Checks and prepares the pieces of text that go into PostgreSQL statements: names, literals,
 * numbers and raw bytes. The functions share no state and work byte by byte on ASCII ranges, so
 * the locale has no influence. A null pointer is refused by the tests and taken as empty text by
 * the functions that build strings.
 */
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
        // `n` counts the characters already accepted: 63 pass, PostgreSQL's usual limit for a
        // name, and the 64th is refused.
        if (n >= 63)
            return false;
        char c = *p;
        if (!(IsAsciiLetter(c) || IsAsciiDigit(c) || c == '_' || c == '$'))
            return false;
    }
    return true;
}

// Quotes and backslashes are doubled: it's becomes 'it''s', and a\b becomes E'a\\b'. The E form
// reads the same whatever standard_conforming_strings says. The text before it must not end in a
// name character, or the E would join that word.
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
    // At most 18 digits, leading zeros included, so an accepted number fits in 64 bits. A lone "-"
    // fails for want of digits.
    for (; *p; ++p, ++digits)
        if (!IsAsciiDigit(*p) || digits >= 18)
            return false;
    return digits > 0;
}

// Empty text counts as ASCII. A zero byte gives kOther even though it is valid UTF-8, because
// PostgreSQL text cannot hold one.
tPgTextBytes PgTextBytes(std::string_view text) {
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const unsigned char *end = p + text.size();
    bool ascii = true;
    while (p < end) {
        const unsigned char c = *p;
        if (c == 0)
            return tPgTextBytes::kOther;
        if (c < 0x80) {
            ++p;
            continue;
        }
        ascii = false;
        // The lead byte gives the length and the range of the second byte; the rest are 80..BF.
        size_t length;
        // The narrowed ranges shut out overlong forms (after E0 and F0), surrogates (after ED) and
        // values above U+10FFFF (after F4): ED A0 80 fails since A0 exceeds 9F.
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0)
                low = 0xA0;
            else if (c == 0xED)
                high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F;
        } else {
            return tPgTextBytes::kOther;
        }
        // The length test comes first, so a sequence cut off at the end is refused before its
        // missing bytes are read.
        if (static_cast<size_t>(end - p) < length || p[1] < low || p[1] > high)
            return tPgTextBytes::kOther;
        for (size_t i = 2; i < length; ++i)
            if (p[i] < 0x80 || p[i] > 0xBF)
                return tPgTextBytes::kOther;
        p += length;
    }
    return ascii ? tPgTextBytes::kAscii : tPgTextBytes::kUtf8;
}

} // namespace vandrel
