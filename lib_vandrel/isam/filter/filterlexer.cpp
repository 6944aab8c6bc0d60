/*
 * Cuts a filter text into tokens on demand, handing out their text as views into the source. The
 * position and the string mode carry over between calls: a call that finds the lexer inside a
 * quoted string goes on reading that string, any other skips blanks and decides by the first
 * character. Words starting with * or % are looked up in the keyword table. An error token leaves
 * the position where it is, so a caller has to stop at it.
 */
#include "lib_vandrel/isam/filter/filterlexer.h"

#include <strings.h>

namespace vandrel {

namespace {

// Compares byte ranges, so the locale plays no part and a negative char is simply no digit.
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsIdentStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool IsIdentChar(char c) {
    return IsIdentStart(c) || IsDigit(c);
}

struct tKeyword {
    const char *Spelling;
    tFilterToken Token;
};

// Longest spellings first, so that the first match is the longest.
constexpr tKeyword kKeywords[] = {
    {"%NONNULL", FLT_NONNULL}, {"*AND", FLT_AND}, {"*CAT", FLT_CAT}, {"*NOT", FLT_NOT},
    {"%SST", FLT_SST},         {"*EQ", FLT_EQ},   {"*GT", FLT_GT},   {"*LT", FLT_LT},
    {"*GE", FLT_GE},           {"*LE", FLT_LE},   {"*NE", FLT_NE},   {"*OR", FLT_OR},
    {"*CT", FLT_CT},           {"**", FLT_POWER}, {"*", FLT_STAR},   {"%", FLT_PERCENT},
};

} // namespace

// Also moves the position past the token, so callers pass start and length and leave m_pos alone.
tFilterLexeme filterLexClass::Make(tFilterToken token, size_t start, size_t length) {
    m_pos = start + length;
    return {token, m_text.substr(start, length)};
}

tFilterToken filterLexClass::MatchKeyword(size_t &length) const {
    std::string_view rest = m_text.substr(m_pos);
    for (const tKeyword &k : kKeywords) {
        size_t n = std::char_traits<char>::length(k.Spelling);
        // The length is tested first because the view need not end in a zero byte. What follows a
        // match does not matter: *EQ5 gives *EQ and then the number 5.
        if (rest.size() >= n && strncasecmp(rest.data(), k.Spelling, n) == 0) {
            length = n;
            return k.Token;
        }
    }
    return FLT_ERROR;
}

bool filterLexClass::NextInString(char quote, tFilterLexeme &lexeme) {
    while (m_pos < m_text.size()) {
        char c = m_text[m_pos];
        if (c == quote) {
            ++m_pos;
            m_mode = tMode::Main;
            return false;
        }
        if (c == '\n') {
            ++m_pos;
            continue;
        }
        size_t start = m_pos;
        // Stops before the quote or line feed and stays in string mode, so the next call begins on
        // that character and deals with it.
        while (m_pos < m_text.size() && m_text[m_pos] != quote && m_text[m_pos] != '\n')
            ++m_pos;
        lexeme = Make(FLT_STRING, start, m_pos - start);
        return true;
    }
    // The text ran out inside the string. Back in main mode, later calls answer FLT_EOF from
    // there.
    m_mode = tMode::Main;
    lexeme = {FLT_EOF, {}};
    return true;
}

tFilterLexeme filterLexClass::Next() {
    // Strings that hold nothing but line feeds give no token: they are passed over in this loop, never by
    // a call per string, so that a text of any number of them needs no more stack than one.
    for (;;) {
        if (m_mode != tMode::Main) {
            tFilterLexeme lexeme;
            if (NextInString(m_mode == tMode::SingleQuoted ? '\'' : '"', lexeme))
                return lexeme;
            continue;
        }
        while (m_pos < m_text.size() &&
               (m_text[m_pos] == ' ' || m_text[m_pos] == '\t' || m_text[m_pos] == '\r'))
            ++m_pos;
        if (m_pos >= m_text.size())
            return {FLT_EOF, {}};
        const char c = m_text[m_pos];
        if (c != '\'' && c != '"')
            break;
        // The empty string is caught before string mode starts, since a string that closes at once
        // would give no token. A doubled quote inside a string is no such case: 'ab''cd' gives the
        // two strings ab and cd.
        if (m_pos + 1 < m_text.size() && m_text[m_pos + 1] == c) {
            m_pos += 2;
            return {FLT_NULLSTR, {}};
        }
        ++m_pos;
        m_mode = c == '\'' ? tMode::SingleQuoted : tMode::DoubleQuoted;
    }

    const size_t start = m_pos;
    const char c = m_text[start];
    const char next = start + 1 < m_text.size() ? m_text[start + 1] : '\0';
    switch (c) {
    case '*':
    case '%': {
        size_t length = 0;
        tFilterToken token = MatchKeyword(length);
        // The table ends with the bare * and %, so there is a match here and the length is at
        // least 1.
        return Make(token, start, length);
    }
    case '^':
        return Make(FLT_POWER, start, 1);
    case '(':
        return Make(FLT_LPAREN, start, 1);
    case ')':
        return Make(FLT_RPAREN, start, 1);
    case '{':
        return Make(FLT_LBRACE, start, 1);
    case '}':
        return Make(FLT_RBRACE, start, 1);
    case '[':
        return Make(FLT_LBRACKET, start, 1);
    case ']':
        return Make(FLT_RBRACKET, start, 1);
    case '+':
        return Make(FLT_PLUS, start, 1);
    case '-':
        return Make(FLT_MINUS, start, 1);
    case '/':
        return Make(FLT_SLASH, start, 1);
    case ',':
        return Make(FLT_COMMA, start, 1);
    case '.':
        if (IsDigit(next)) {
            size_t end = start + 1;
            while (end < m_text.size() && IsDigit(m_text[end]))
                ++end;
            m_pos = end;
            return {FLT_FRACT, m_text.substr(start + 1, end - start - 1)};
        }
        return {FLT_ERROR, m_text.substr(start, 1)};
    default:
        break;
    }
    if (IsDigit(c)) {
        size_t end = start;
        while (end < m_text.size() && IsDigit(m_text[end]))
            ++end;
        // The point belongs to the number only when a digit follows: 12.5 is one token, 12. gives
        // the number 12 and then an error at the point, and 1.2.3 gives 1.2 and the fraction 3.
        if (end + 1 < m_text.size() && m_text[end] == '.' && IsDigit(m_text[end + 1])) {
            ++end;
            while (end < m_text.size() && IsDigit(m_text[end]))
                ++end;
        }
        return Make(FLT_NUMBER, start, end - start);
    }
    if (IsIdentStart(c)) {
        size_t end = start + 1;
        while (end < m_text.size() && IsIdentChar(m_text[end]))
            ++end;
        return Make(FLT_IDENT, start, end - start);
    }
    return {FLT_ERROR, m_text.substr(start, 1)};
}

} // namespace vandrel
