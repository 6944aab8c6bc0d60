#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "lib_vandrel/dbconn/dbtypes.h"

namespace vandrel {

// How one DBMS reads the text of a statement: which quotes open literals and names, which comments it knows
// and whether a backslash escapes inside quotes. A plain value; every DBMS also knows '...' with '' for a
// quote, "..." with "" for one, "--" and "/* */".
struct tSqlDialect {
    bool backslashEscapes = false;      // '...' (and "..." unless doubleQuotedNames) take \x escapes
    bool doubleQuotedNames = false;     // "..." is a name even where strings take backslashes
    bool backquoteNames = false;        // `name`
    bool bracketNames = false;          // [name]
    bool hashComments = false;          // # to the end of the line
    bool dashCommentNeedsBlank = false; // "--" opens a comment only before a blank or a control character
    bool executableComments = false;    // /*! ... */ and /*M! ... */ are run, not skipped
    bool nestedComments = false;        // /* /* */ */
    bool braceComments = false;         // { ... }
    bool dollarQuotes = false;          // $tag$ ... $tag$, and E'...' with backslash escapes
    bool qQuotes = false;               // q'<...>', q'[...]', q'{...}', q'(...)', q'!...!' (and nq'...')
    bool statementsWithoutSeparator = false; // a statement may follow another with no ";" between them
    bool showStatement = false;              // SHOW ... is a statement of its own that only tells

    bool operator==(const tSqlDialect &) const = default;
};

// The readings of a kind's text: one for most kinds; where a server setting decides or the DBMS behind a
// generic ODBC source is unknown, each reading the text may get. A check holds only when it holds in all.
std::vector<tSqlDialect> SqlReadingsOf(DBMSType kind);

enum class tSqlPieceKind : uint8_t {
    Word, // a name or keyword without quotes
    Number,
    Literal, // a quoted literal, with its prefix (E'', q'[]', N'') or a dollar-quoted text
    Name,    // a quoted name
    Comment, // a comment, or the start or end mark of an executable comment
    OpenParen,
    CloseParen,
    Separator, // ;
    Dot,
    Other,        // any other byte, one at a time
    Unterminated, // a literal, name or comment the text ends inside; runs to the end of the text
};

struct tSqlPiece {
    tSqlPieceKind Kind = tSqlPieceKind::Other;
    size_t Start = 0;
    size_t Length = 0;
};

// Reads a statement's text piece by piece as one dialect does; blanks between pieces are skipped. Pure text
// work, on a view the caller keeps alive.
class tSqlLexer {
public:
    tSqlLexer(std::string_view text, const tSqlDialect &dialect) : m_text(text), m_dialect(dialect) {}
    // The next piece; false at the end of the text.
    bool Next(tSqlPiece &piece);
    std::string_view Text(const tSqlPiece &piece) const { return m_text.substr(piece.Start, piece.Length); }

private:
    size_t QuotedEnd(size_t open, char quote, bool backslash) const;
    size_t CommentEnd(size_t open) const;
    size_t DollarEnd(size_t open) const;
    size_t QQuoteEnd(size_t quote) const;
    bool OpensEscape(size_t brace) const;

    std::string_view m_text;
    tSqlDialect m_dialect;
    size_t m_at = 0;
    bool m_inExecutable = false;
};

// Whether the text is one statement that only reads, its first word already taken for a query's: no
// separator with text after it, no ")" before its "(", no INTO, no data-changing, DDL, rights,
// procedure or transaction word at depth 0 after the first word (FOR UPDATE and its kin aside), and no
// data-changing word inside parentheses; every literal, name and comment closed. A first word SHOW is a
// query's only where the dialect has that statement. Where statements need no separator, no word at depth
// 0 but those a query may hold, and a text another server runs (OPENQUERY, OPENROWSET) is itself a query.
bool SqlIsOneQuery(std::string_view sql, const tSqlDialect &dialect);
bool SqlIsOneQuery(std::string_view sql, const std::vector<tSqlDialect> &readings);

// Whether the text names one of the names, or a name that begins with one of the prefixes (letter case
// aside; both lists of capitals parted by blanks), as a word or a quoted name in any of its readings; or a
// name it spells with escapes (U&"..."), which may be any of them.
bool SqlNamesAny(std::string_view sql, const std::vector<tSqlDialect> &readings, std::string_view names,
                 std::string_view prefixes);

// Whether the text holds the words of the phrase (capitals parted by blanks) one after another, with only
// blanks or comments between them and none of them after a qualifier's dot, in any of its readings.
bool SqlHasPhrase(std::string_view sql, const std::vector<tSqlDialect> &readings, std::string_view phrase);

// The places of the "?" parameter markers of a text, outside literals, quoted names and comments.
std::vector<size_t> SqlParamMarkers(std::string_view sql, const tSqlDialect &dialect);
// The count of "?" markers the text has in every reading of it; -1 when the readings count differently.
int64_t SqlParamMarkerCount(std::string_view sql, const std::vector<tSqlDialect> &readings);
// The places of the ":name" and ":n" markers of Oracle's own form (a colon right before a name, a quoted
// name or a number), outside literals, quoted names and comments; and their count in every reading, as above.
std::vector<size_t> SqlBindNames(std::string_view sql, const tSqlDialect &dialect);
int64_t SqlBindNameCount(std::string_view sql, const std::vector<tSqlDialect> &readings);

// Why a condition written into another statement's parentheses would not stay there: a separator, a
// comment, a ")" before its "(", a "(" left open, or a literal, name or comment left open. Null when it
// stays.
const char *SqlConditionFault(std::string_view sql, const tSqlDialect &dialect);
const char *SqlConditionFault(std::string_view sql, const std::vector<tSqlDialect> &readings);

} // namespace vandrel
