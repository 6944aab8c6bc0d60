#pragma once

#include <cstdint>
#include <string_view>

namespace vandrel {

// Token numbers of the filter language. Keywords match in either letter case; the longest match wins.
enum tFilterToken : int32_t {
    FLT_ERROR = -2,    // a character outside the language
    FLT_EOF = -1,      // end of the text
    FLT_NULLSTR = 52,  // '' or "": the empty string
    FLT_EQ = 55,       // *EQ
    FLT_GT = 56,       // *GT
    FLT_LT = 57,       // *LT
    FLT_GE = 58,       // *GE
    FLT_LE = 59,       // *LE
    FLT_NE = 60,       // *NE
    FLT_AND = 61,      // *AND
    FLT_OR = 62,       // *OR
    FLT_NOT = 63,      // *NOT
    FLT_CT = 64,       // *CT (contains)
    FLT_NONNULL = 65,  // %NONNULL
    FLT_DTOS = 66,     // never produced: DTOS is an identifier
    FLT_SST = 67,      // %SST (substring)
    FLT_LPAREN = 68,   // (
    FLT_RPAREN = 69,   // )
    FLT_LBRACE = 70,   // {
    FLT_RBRACE = 71,   // }
    FLT_LBRACKET = 72, // [
    FLT_RBRACKET = 73, // ]
    FLT_FRACT = 74,    // a point and digits; the token text is the digits
    FLT_NUMBER = 75,   // digits, optionally a point and digits
    FLT_IDENT = 76,    // a letter or '_', then letters, digits and '_'
    FLT_PLUS = 77,     // +
    FLT_CAT = 78,      // *CAT
    FLT_MINUS = 79,    // -
    FLT_SLASH = 80,    // /
    FLT_STAR = 81,     // *
    FLT_PERCENT = 82,  // %
    FLT_POWER = 83,    // ** or ^
    FLT_COMMA = 84,    // ,
    FLT_STRING = 85,   // the characters of a quoted string, without its quotes
};

// One token and its text, a view into the lexer's source text.
struct tFilterLexeme {
    tFilterToken Token = FLT_EOF;
    std::string_view Text;
};

// The lexer of the filter language over one text (not copied: the text must outlive the lexer). Blanks, tabs
// and carriage returns between tokens are skipped; a line feed outside a string is an error. A single or a
// double quote opens a string that ends at the same quote; there is no escape, and a line feed inside a
// string splits it into two STRING tokens. The end of the text also ends an open string. Used by one thread.
class filterLexClass {
public:
    explicit filterLexClass(std::string_view text) : m_text(text) {}

    // The next token; FLT_EOF at the end (again on every later call), FLT_ERROR at a character outside the
    // language (the lexer then stays there).
    tFilterLexeme Next();

private:
    enum class tMode { Main, SingleQuoted, DoubleQuoted };

    // Inside a string: true with its next token (its text up to a line feed or the closing quote, or the
    // end of the text); false at the closing quote, which ends the string.
    bool NextInString(char quote, tFilterLexeme &lexeme);
    tFilterLexeme Make(tFilterToken token, size_t start, size_t length);
    // The longest keyword starting with '*' or '%' at the position, with its length; FLT_ERROR for none.
    tFilterToken MatchKeyword(size_t &length) const;

    std::string_view m_text;
    size_t m_pos = 0;
    tMode m_mode = tMode::Main;
};

} // namespace vandrel
