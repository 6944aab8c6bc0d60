#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What every byte of a PostgreSQL text is: plain SQL, or inside a literal, a quoted name, a comment or
// dollar-quoted text. The rewrites of the driver search and change plain bytes only. Pure text work.
namespace vandrel::pgtext {

enum tRegion : uint8_t {
    kPlain = 0,
    kLiteral,     // '...', E'...'
    kIdentifier,  // "..."
    kComment,     // /* ... */, nested
    kDollar,      // $tag$ ... $tag$
    kLineComment, // -- to the end of the line (a line feed or a carriage return, included)
};

// Letters are ASCII whatever the process's locale; every byte above 127 is a letter of a name, as PostgreSQL
// reads it in any encoding.
inline bool IsAsciiLetter(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

inline bool IsTagStart(unsigned char c) {
    return IsAsciiLetter(c) || c == '_' || c >= 0x80;
}

inline bool IsIdentChar(unsigned char c) {
    return IsTagStart(c) || (c >= '0' && c <= '9') || c == '$';
}

inline char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Whether two texts are equal when ASCII letters are compared without case.
inline bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiUpper(a[i]) != AsciiUpper(b[i]))
            return false;
    return true;
}

// Whether the literal opening at the quote `at` is an escape string E'...' (the E a word of its own), in
// which a backslash escapes the next character.
inline bool IsEscapeString(std::string_view text, size_t at) {
    return at > 0 && (text[at - 1] == 'E' || text[at - 1] == 'e') &&
           (at < 2 || !IsIdentChar(static_cast<unsigned char>(text[at - 2])));
}

// The region of every byte of a text, and whether the text ends inside a region.
class tTextMap {
public:
    explicit tTextMap(std::string_view text) : m_kind(text.size(), kPlain) {
        const size_t n = text.size();
        size_t i = 0;
        while (i < n) {
            const char c = text[i];
            const char next = i + 1 < n ? text[i + 1] : '\0';
            size_t end = std::string_view::npos; // last byte of the region
            tRegion kind = kPlain;
            if (c == '\'') {
                kind = kLiteral;
                const bool escapes = IsEscapeString(text, i);
                for (size_t j = i + 1; j < n; ++j) {
                    if (escapes && text[j] == '\\') {
                        ++j;
                    } else if (text[j] == '\'') {
                        if (j + 1 < n && text[j + 1] == '\'') {
                            ++j;
                            continue;
                        }
                        end = j;
                        break;
                    }
                }
            } else if (c == '"') {
                kind = kIdentifier;
                for (size_t j = i + 1; j < n; ++j) {
                    if (text[j] == '"') {
                        if (j + 1 < n && text[j + 1] == '"') {
                            ++j;
                            continue;
                        }
                        end = j;
                        break;
                    }
                }
            } else if (c == '/' && next == '*') {
                kind = kComment;
                int depth = 1;
                for (size_t j = i + 2; j + 1 < n; ++j) {
                    if (text[j] == '/' && text[j + 1] == '*') {
                        ++depth;
                        ++j;
                    } else if (text[j] == '*' && text[j + 1] == '/') {
                        ++j;
                        if (--depth == 0) {
                            end = j;
                            break;
                        }
                    }
                }
            } else if (c == '-' && next == '-') {
                kind = kLineComment;
                const size_t eol = text.find_first_of("\n\r", i);
                end = eol == std::string_view::npos ? n - 1 : eol;
            } else if (c == '$' && (i == 0 || !IsIdentChar(static_cast<unsigned char>(text[i - 1])))) {
                size_t j = i + 1;
                if (j < n && IsTagStart(static_cast<unsigned char>(text[j])))
                    while (j < n && IsIdentChar(static_cast<unsigned char>(text[j])) && text[j] != '$')
                        ++j;
                if (j < n && text[j] == '$') {
                    kind = kDollar;
                    std::string_view tag = text.substr(i, j - i + 1);
                    size_t close = text.find(tag, j + 1);
                    if (close != std::string_view::npos)
                        end = close + tag.size() - 1;
                }
            }
            if (kind == kPlain) {
                ++i;
                continue;
            }
            if (end == std::string_view::npos) {
                m_unterminated = true;
                end = n - 1;
            }
            std::fill(m_kind.begin() + static_cast<std::ptrdiff_t>(i),
                      m_kind.begin() + static_cast<std::ptrdiff_t>(end) + 1, kind);
            i = end + 1;
        }
    }

    bool IsPlain(size_t i) const { return m_kind[i] == kPlain; }
    tRegion Kind(size_t i) const { return static_cast<tRegion>(m_kind[i]); }
    bool IsPlainRange(size_t from, size_t count) const {
        for (size_t i = from; i < from + count; ++i)
            if (m_kind[i] != kPlain)
                return false;
        return true;
    }
    // The first byte of the region that holds byte i.
    size_t RegionStart(size_t i) const {
        const uint8_t kind = m_kind[i];
        while (i > 0 && m_kind[i - 1] == kind)
            --i;
        return i;
    }
    bool Unterminated() const { return m_unterminated; }

private:
    std::vector<uint8_t> m_kind;
    bool m_unterminated = false;
};

} // namespace vandrel::pgtext
