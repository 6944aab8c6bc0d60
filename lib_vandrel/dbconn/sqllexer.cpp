#include "lib_vandrel/dbconn/sqllexer.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>

namespace vandrel {

namespace {

constexpr size_t kNone = std::string_view::npos;

// Letters are ASCII whatever the process's locale; a byte above 127 is part of a name in every encoding.
bool IsLetter(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}
bool IsDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}
bool IsHexDigit(unsigned char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool IsBlank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool SameWord(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 'a' + 'A') : a[i];
        if (x != b[i])
            return false;
    }
    return true;
}

bool OneOf(std::string_view word, std::initializer_list<std::string_view> words) {
    for (std::string_view w : words)
        if (SameWord(word, w))
            return true;
    return false;
}

// Whether the word is one of a list of capitals parted by blanks.
bool InWords(std::string_view word, std::string_view words) {
    for (size_t at = 0; at < words.size();) {
        while (at < words.size() && words[at] == ' ')
            ++at;
        const size_t end = words.find(' ', at);
        const std::string_view listed = words.substr(at, end == std::string_view::npos ? end : end - at);
        if (!listed.empty() && SameWord(word, listed))
            return true;
        at = end == std::string_view::npos ? words.size() : end + 1;
    }
    return false;
}

// T-SQL's reserved words: none of them is a name unquoted. A batch needs no separator between statements,
// so the ones no query holds (TsqlQueryWord) begin or belong to another statement there.
bool TsqlReserved(std::string_view word) {
    static constexpr std::string_view kWords =
        " ADD ALL ALTER AND ANY AS ASC AUTHORIZATION BACKUP BEGIN BETWEEN BREAK BROWSE BULK BY CASCADE CASE "
        " CHECK CHECKPOINT CLOSE CLUSTERED COALESCE COLLATE COLUMN COMMIT COMPUTE CONSTRAINT CONTAINS "
        " CONTAINSTABLE CONTINUE CONVERT CREATE CROSS CURRENT CURRENT_DATE CURRENT_TIME CURRENT_TIMESTAMP "
        " CURRENT_USER CURSOR DATABASE DBCC DEALLOCATE DECLARE DEFAULT DELETE DENY DESC DISK DISTINCT "
        " DISTRIBUTED DOUBLE DROP DUMP ELSE END ERRLVL ESCAPE EXCEPT EXEC EXECUTE EXISTS EXIT EXTERNAL "
        " FETCH FILE FILLFACTOR FOR FOREIGN FREETEXT FREETEXTTABLE FROM FULL FUNCTION GOTO GRANT GROUP "
        " HAVING HOLDLOCK IDENTITY IDENTITY_INSERT IDENTITYCOL IF IN INDEX INNER INSERT INTERSECT INTO IS "
        " JOIN KEY KILL LEFT LIKE LINENO LOAD MERGE NATIONAL NOCHECK NONCLUSTERED NOT NULL NULLIF OF OFF "
        " OFFSETS ON OPEN OPENDATASOURCE OPENQUERY OPENROWSET OPENXML OPTION OR ORDER OUTER OVER PERCENT "
        " PIVOT PLAN PRECISION PRIMARY PRINT PROC PROCEDURE PUBLIC RAISERROR READ READTEXT RECONFIGURE "
        " REFERENCES REPLICATION RESTORE RESTRICT RETURN REVERT REVOKE RIGHT ROLLBACK ROWCOUNT ROWGUIDCOL "
        " RULE SAVE SCHEMA SECURITYAUDIT SELECT SEMANTICKEYPHRASETABLE SEMANTICSIMILARITYDETAILSTABLE "
        " SEMANTICSIMILARITYTABLE SESSION_USER SET SETUSER SHUTDOWN SOME STATISTICS SYSTEM_USER TABLE "
        " TABLESAMPLE TEXTSIZE THEN TO TOP TRAN TRANSACTION TRIGGER TRUNCATE TRY_CONVERT TSEQUAL UNION "
        " UNIQUE UNPIVOT UPDATE UPDATETEXT USE USER VALUES VARYING VIEW WAITFOR WHEN WHERE WHILE WITH "
        " WITHIN WRITETEXT ";
    return InWords(word, kWords);
}

// The reserved words a T-SQL query may hold outside parentheses.
bool TsqlQueryWord(std::string_view word) {
    static constexpr std::string_view kWords =
        " ALL AND ANY AS ASC BETWEEN BROWSE BY CASE COALESCE COLLATE CONTAINS CONTAINSTABLE CONVERT CROSS "
        " CURRENT CURRENT_DATE CURRENT_TIME CURRENT_TIMESTAMP CURRENT_USER DESC DISTINCT ELSE END ESCAPE "
        " EXCEPT EXISTS FETCH FOR FREETEXT FREETEXTTABLE FROM FULL GROUP HAVING HOLDLOCK IDENTITYCOL IN "
        " INNER INTERSECT IS JOIN LEFT LIKE NOT NULL NULLIF OF ON OPENDATASOURCE OPENQUERY OPENROWSET "
        " OPENXML OPTION OR ORDER OUTER OVER PERCENT PIVOT READ RIGHT ROWGUIDCOL SELECT "
        " SEMANTICKEYPHRASETABLE SEMANTICSIMILARITYDETAILSTABLE SEMANTICSIMILARITYTABLE SESSION_USER SOME "
        " SYSTEM_USER TABLESAMPLE THEN TOP TRY_CONVERT TSEQUAL UNION UNPIVOT USER WHEN WHERE WITH WITHIN ";
    return InWords(word, kWords);
}

// The words that begin a statement which changes data, a schema or rights, runs a procedure or ends a
// transaction: never part of a query.
bool StartsStatement(std::string_view word, const tSqlDialect &dialect) {
    if (OneOf(word, {"INSERT", "UPDATE", "DELETE", "MERGE", "UPSERT", "DROP", "CREATE", "ALTER", "TRUNCATE",
                     "RENAME", "GRANT", "REVOKE", "EXEC", "EXECUTE", "CALL", "BEGIN", "COMMIT", "ROLLBACK"}))
        return true;
    // Where statements need no separator, each of these would begin one after the query's end: the
    // reserved words no query holds, and the statements' words that are not reserved.
    return dialect.statementsWithoutSeparator &&
           ((TsqlReserved(word) && !TsqlQueryWord(word)) ||
            OneOf(word, {"DISABLE", "ENABLE", "RECEIVE", "SEND", "THROW"}));
}

bool ChangesData(std::string_view word) {
    return OneOf(word, {"INSERT", "UPDATE", "DELETE", "MERGE", "UPSERT"});
}

// The forms of the kinds that have one reading (designated fields stand in declaration order).
constexpr tSqlDialect kPostgres{.nestedComments = true, .dollarQuotes = true, .showStatement = true};
// With standard_conforming_strings off '...' takes backslash escapes; a quoted name never does.
constexpr tSqlDialect kPostgresBackslashes{.backslashEscapes = true,
                                           .doubleQuotedNames = true,
                                           .nestedComments = true,
                                           .dollarQuotes = true,
                                           .showStatement = true};
constexpr tSqlDialect kMySQL{.backslashEscapes = true,
                             .backquoteNames = true,
                             .hashComments = true,
                             .dashCommentNeedsBlank = true,
                             .executableComments = true,
                             .showStatement = true};
// A server older than a comment's version, and MySQL before "/*M!", skips its text as a plain comment.
constexpr tSqlDialect kMySQLSkipping{.backslashEscapes = true,
                                     .backquoteNames = true,
                                     .hashComments = true,
                                     .dashCommentNeedsBlank = true,
                                     .showStatement = true};
constexpr tSqlDialect kMssql{
    .bracketNames = true, .nestedComments = true, .statementsWithoutSeparator = true};
constexpr tSqlDialect kOracle{.qQuotes = true};

} // namespace

std::vector<tSqlDialect> SqlReadingsOf(DBMSType kind) {
    tSqlDialect plain;
    switch (kind) {
    case DBMS_POSTGRES:
        // standard_conforming_strings is a session's own setting: a database, a role or the session may
        // switch it off, whatever the gateway set.
        return {kPostgres, kPostgresBackslashes};
    case DBMS_MYSQL:
        // The session's sql_mode decides backslashes and "..." (tMySQLConnection::GetSqlReadings).
        return {kMySQL, kMySQLSkipping};
    case DBMS_MSSQL:
        return {kMssql};
    case DBMS_ORACLE:
    case DBMS_TIBERO:
        return {kOracle};
    case DBMS_DB2:
        // Whether its bracketed comments nest depends on the server's level.
        return {plain, tSqlDialect{.nestedComments = true}};
    case DBMS_INFORMIX:
        // A backslash escapes in its literals or not, as the server is set up; with DELIMIDENT "..." is a
        // name, where no backslash escapes.
        return {tSqlDialect{.braceComments = true},
                tSqlDialect{.backslashEscapes = true, .braceComments = true},
                tSqlDialect{.backslashEscapes = true, .doubleQuotedNames = true, .braceComments = true}};
    case DBMS_OPENEDGE:
        return {plain};
    default: {
        // Any DBMS may be behind a generic ODBC source, MySQL in any sql_mode; braces there are the
        // driver's escapes ({fn ...}).
        std::vector<tSqlDialect> readings{
            plain, tSqlDialect{.nestedComments = true}, kPostgres, kPostgresBackslashes, kMssql, kOracle};
        for (tSqlDialect mysql : {kMySQL, kMySQLSkipping})
            for (bool backslashes : {true, false})
                for (bool quotedNames : {false, true}) {
                    mysql.backslashEscapes = backslashes;
                    mysql.doubleQuotedNames = quotedNames;
                    readings.push_back(mysql);
                }
        return readings;
    }
    }
}

size_t tSqlLexer::QuotedEnd(size_t open, char quote, bool backslash) const {
    for (size_t j = open + 1; j < m_text.size(); ++j) {
        if (backslash && m_text[j] == '\\') {
            ++j;
        } else if (m_text[j] == quote) {
            if (j + 1 < m_text.size() && m_text[j + 1] == quote) {
                ++j;
                continue;
            }
            return j + 1;
        }
    }
    return kNone;
}

size_t tSqlLexer::CommentEnd(size_t open) const {
    int64_t depth = 1;
    for (size_t j = open + 2; j + 1 < m_text.size(); ++j) {
        if (m_dialect.nestedComments && m_text[j] == '/' && m_text[j + 1] == '*') {
            ++depth;
            ++j;
        } else if (m_text[j] == '*' && m_text[j + 1] == '/') {
            ++j;
            if (--depth == 0)
                return j + 1;
        }
    }
    return kNone;
}

// At a "$": the end of the dollar-quoted text it opens ($$...$$, $tag$...$tag$); kNone when it opens none
// (a parameter $1, a lone "$"), or, with the tag read, when the text ends before the closing tag (then
// m_text.size() + 1).
size_t tSqlLexer::DollarEnd(size_t open) const {
    size_t j = open + 1;
    if (j < m_text.size() && IsLetter(static_cast<unsigned char>(m_text[j])))
        while (j < m_text.size() && (IsLetter(static_cast<unsigned char>(m_text[j])) ||
                                     IsDigit(static_cast<unsigned char>(m_text[j]))))
            ++j;
    if (j >= m_text.size() || m_text[j] != '$')
        return kNone;
    const std::string_view tag = m_text.substr(open, j - open + 1);
    const size_t close = m_text.find(tag, j + 1);
    return close == kNone ? m_text.size() + 1 : close + tag.size();
}

// At the quote of q'...': the end of the literal. Its delimiter is the byte after the quote; a bracket
// closes with its partner, and the literal ends at the closing delimiter that a quote follows.
size_t tSqlLexer::QQuoteEnd(size_t quote) const {
    if (quote + 1 >= m_text.size())
        return kNone;
    const char open = m_text[quote + 1];
    // A delimiter of several bytes in the session's character set cannot be told byte by byte.
    if (IsBlank(static_cast<unsigned char>(open)) || static_cast<unsigned char>(open) >= 0x80)
        return kNone;
    const char close = open == '(' ? ')' : open == '[' ? ']' : open == '{' ? '}' : open == '<' ? '>' : open;
    for (size_t j = quote + 2; j + 1 < m_text.size(); ++j)
        if (m_text[j] == close && m_text[j + 1] == '\'')
            return j + 2;
    return kNone;
}

// At a "{": whether it opens an ODBC escape ({oj ...}, {fn ...}, {call ...}, {?= call ...}, {d '...'} and the
// like), which the driver rewrites into SQL before the server sees it.
bool tSqlLexer::OpensEscape(size_t brace) const {
    size_t j = brace + 1;
    while (j < m_text.size() && IsBlank(static_cast<unsigned char>(m_text[j])))
        ++j;
    if (j < m_text.size() && m_text[j] == '?')
        return true;
    size_t end = j;
    while (end < m_text.size() && IsLetter(static_cast<unsigned char>(m_text[end])))
        ++end;
    return end > j && OneOf(m_text.substr(j, end - j),
                            {"OJ", "FN", "CALL", "D", "T", "TS", "ESCAPE", "INTERVAL", "GUID"});
}

bool tSqlLexer::Next(tSqlPiece &piece) {
    const size_t n = m_text.size();
    while (m_at < n && IsBlank(static_cast<unsigned char>(m_text[m_at])))
        ++m_at;
    if (m_at >= n) {
        if (!m_inExecutable)
            return false;
        m_inExecutable = false;
        piece = {tSqlPieceKind::Unterminated, n, 0};
        return true;
    }
    const size_t start = m_at;
    const unsigned char c = static_cast<unsigned char>(m_text[start]);
    const char next = start + 1 < n ? m_text[start + 1] : '\0';
    auto emit = [&](tSqlPieceKind kind, size_t end) {
        if (end == kNone || end > n) {
            kind = tSqlPieceKind::Unterminated;
            end = n;
        }
        piece = {kind, start, end - start};
        m_at = end;
        return true;
    };
    // Some servers end a line comment at a carriage return, others only at a line feed: one that a
    // carriage return alone would end is read as left open.
    auto lineEnd = [&] {
        const size_t eol = m_text.find_first_of("\n\r", start);
        if (eol == kNone)
            return n;
        return m_text[eol] == '\r' && eol + 1 < n && m_text[eol + 1] != '\n' ? kNone : eol;
    };

    if (c == '-' && next == '-' &&
        (!m_dialect.dashCommentNeedsBlank || start + 2 >= n ||
         static_cast<unsigned char>(m_text[start + 2]) <= ' ' || m_text[start + 2] == '\x7f'))
        return emit(tSqlPieceKind::Comment, lineEnd());
    if (c == '#' && m_dialect.hashComments)
        return emit(tSqlPieceKind::Comment, lineEnd());
    if (c == '*' && next == '/' && m_inExecutable) {
        m_inExecutable = false;
        return emit(tSqlPieceKind::Comment, start + 2);
    }
    if (c == '/' && next == '*') {
        const size_t mark = start + 2 < n && m_text[start + 2] == 'M' ? start + 3 : start + 2;
        if (m_dialect.executableComments && !m_inExecutable && mark < n && m_text[mark] == '!') {
            // Its text is run: only the marks and the version number after them are skipped.
            size_t end = mark + 1;
            while (end < n && IsDigit(static_cast<unsigned char>(m_text[end])))
                ++end;
            m_inExecutable = true;
            return emit(tSqlPieceKind::Comment, end);
        }
        return emit(tSqlPieceKind::Comment, CommentEnd(start));
    }
    if (c == '{' && m_dialect.braceComments && !OpensEscape(start)) {
        const size_t close = m_text.find('}', start + 1);
        return emit(tSqlPieceKind::Comment, close == kNone ? kNone : close + 1);
    }
    if (c == '\'')
        return emit(tSqlPieceKind::Literal, QuotedEnd(start, '\'', m_dialect.backslashEscapes));
    if (c == '"')
        return emit(tSqlPieceKind::Name,
                    QuotedEnd(start, '"', m_dialect.backslashEscapes && !m_dialect.doubleQuotedNames));
    if (c == '`' && m_dialect.backquoteNames)
        return emit(tSqlPieceKind::Name, QuotedEnd(start, '`', false));
    if (c == '[' && m_dialect.bracketNames)
        return emit(tSqlPieceKind::Name, QuotedEnd(start, ']', false));
    if (c == '$' && m_dialect.dollarQuotes) {
        // A "$" inside a name belongs to the name, read below; here it follows no name.
        if (const size_t end = DollarEnd(start); end != kNone)
            return emit(tSqlPieceKind::Literal, end);
    }
    if (IsLetter(c) || c == '@' || (c == '#' && !m_dialect.hashComments)) {
        size_t end = start + 1;
        while (end < n) {
            const unsigned char d = static_cast<unsigned char>(m_text[end]);
            if (!(IsLetter(d) || IsDigit(d) || d == '$' || d == '@' || (d == '#' && !m_dialect.hashComments)))
                break;
            ++end;
        }
        if (end < n && m_text[end] == '\'') {
            const std::string_view word = m_text.substr(start, end - start);
            if (m_dialect.dollarQuotes && OneOf(word, {"E"}))
                return emit(tSqlPieceKind::Literal, QuotedEnd(end, '\'', true));
            if (m_dialect.qQuotes && OneOf(word, {"Q", "NQ"}))
                return emit(tSqlPieceKind::Literal, QQuoteEnd(end));
        }
        return emit(tSqlPieceKind::Word, end);
    }
    if (IsDigit(c) || (c == '.' && IsDigit(static_cast<unsigned char>(next)))) {
        size_t end = start;
        if (c == '0' && (next == 'x' || next == 'X')) {
            end += 2;
            while (end < n && IsHexDigit(static_cast<unsigned char>(m_text[end])))
                ++end;
            return emit(tSqlPieceKind::Number, end);
        }
        while (end < n && IsDigit(static_cast<unsigned char>(m_text[end])))
            ++end;
        if (end < n && m_text[end] == '.')
            for (++end; end < n && IsDigit(static_cast<unsigned char>(m_text[end]));)
                ++end;
        if (end < n && (m_text[end] == 'e' || m_text[end] == 'E')) {
            size_t digits = end + 1;
            if (digits < n && (m_text[digits] == '+' || m_text[digits] == '-'))
                ++digits;
            if (digits < n && IsDigit(static_cast<unsigned char>(m_text[digits]))) {
                end = digits;
                while (end < n && IsDigit(static_cast<unsigned char>(m_text[end])))
                    ++end;
            }
        }
        return emit(tSqlPieceKind::Number, end);
    }
    switch (c) {
    case '(':
        return emit(tSqlPieceKind::OpenParen, start + 1);
    case ')':
        return emit(tSqlPieceKind::CloseParen, start + 1);
    case ';':
        return emit(tSqlPieceKind::Separator, start + 1);
    case '.':
        return emit(tSqlPieceKind::Dot, start + 1);
    default:
        return emit(tSqlPieceKind::Other, start + 1);
    }
}

namespace {

// Texts for other servers inside such texts deeper than this are refused: each level doubles the quotes of
// the one inside it, and none of them needs so many.
constexpr int kMaxRemoteLevels = 4;

bool OneQuery(std::string_view sql, const tSqlDialect &dialect, int remoteLevel);

// The text of a literal of OPENQUERY or OPENROWSET, which another server runs: a query there too, read in
// every way any DBMS may read it.
bool IsRemoteQuery(std::string_view literal, int remoteLevel) {
    if (remoteLevel >= kMaxRemoteLevels || literal.size() < 2 || literal.front() != '\'' ||
        literal.back() != '\'')
        return false;
    std::string text;
    for (size_t i = 1; i + 1 < literal.size(); ++i) {
        text += literal[i];
        if (literal[i] == '\'' && literal[i + 1] == '\'')
            ++i;
    }
    size_t start = 0;
    while (start < text.size() && (IsBlank(static_cast<unsigned char>(text[start])) || text[start] == '('))
        ++start;
    size_t end = start;
    while (end < text.size() && IsLetter(static_cast<unsigned char>(text[end])))
        ++end;
    const std::string_view first = std::string_view(text).substr(start, end - start);
    if (!SameWord(first, "SELECT") && !SameWord(first, "WITH"))
        return false;
    for (const tSqlDialect &dialect : SqlReadingsOf(DBMS_ODBC))
        if (!OneQuery(text, dialect, remoteLevel + 1))
            return false;
    return true;
}

bool OneQuery(std::string_view sql, const tSqlDialect &dialect, int remoteLevel) {
    tSqlLexer lexer(sql, dialect);
    tSqlPiece piece;
    int64_t depth = 0;
    bool firstWord = true;
    bool afterDot = false; // the last piece was a qualifier's dot: the word is a name
    bool ended = false;    // a separator was read
    bool showing = false;  // the first word is SHOW
    // OPENQUERY or OPENROWSET: read before its "(" (pending), then the depth outside its parentheses and the
    // last literal read inside them.
    bool remotePending = false;
    int64_t remoteDepth = -1;
    std::string_view remoteLiteral;
    // The words just before this one, with no other piece between them (nearest first).
    std::string_view previous[3];
    while (lexer.Next(piece)) {
        if (piece.Kind == tSqlPieceKind::Comment)
            continue;
        if (ended || piece.Kind == tSqlPieceKind::Unterminated)
            return false;
        if (remotePending && piece.Kind != tSqlPieceKind::OpenParen)
            remotePending = false;
        switch (piece.Kind) {
        case tSqlPieceKind::Separator:
            ended = true;
            break;
        case tSqlPieceKind::OpenParen:
            if (remotePending) {
                remotePending = false;
                remoteDepth = depth;
                remoteLiteral = std::string_view();
            }
            ++depth;
            afterDot = false;
            previous[0] = previous[1] = previous[2] = std::string_view();
            continue;
        case tSqlPieceKind::CloseParen:
            if (--depth < 0)
                return false;
            if (depth == remoteDepth) {
                if (!IsRemoteQuery(remoteLiteral, remoteLevel))
                    return false;
                remoteDepth = -1;
            }
            break;
        case tSqlPieceKind::Literal:
            if (remoteDepth >= 0 && depth == remoteDepth + 1)
                remoteLiteral = lexer.Text(piece);
            break;
        case tSqlPieceKind::Word: {
            const std::string_view word = lexer.Text(piece);
            if (firstWord && SameWord(word, "SHOW") && !dialect.showStatement)
                return false;
            if (!afterDot && dialect.statementsWithoutSeparator) {
                // Service Broker's END, MOVE and GET CONVERSATION; a file OPENROWSET reads in bulk.
                if (SameWord(word, "CONVERSATION") &&
                    (SameWord(previous[0], "END") || SameWord(previous[0], "MOVE") ||
                     SameWord(previous[0], "GET")))
                    return false;
                if (remoteDepth >= 0 && depth == remoteDepth + 1 && SameWord(word, "BULK"))
                    return false;
                if (remoteDepth < 0 && OneOf(word, {"OPENQUERY", "OPENROWSET"}))
                    remotePending = true;
            }
            if (!afterDot) {
                // FOR UPDATE, FOR NO KEY UPDATE, USE AND KEEP UPDATE LOCKS lock rows the query reads; the
                // whole phrase, since a name ("... BETWEEN 1 AND keep") may stand before a statement.
                const bool locking = SameWord(word, "UPDATE") &&
                                     (SameWord(previous[0], "FOR") ||
                                      (SameWord(previous[0], "KEY") && SameWord(previous[1], "NO") &&
                                       SameWord(previous[2], "FOR")) ||
                                      (SameWord(previous[0], "KEEP") && SameWord(previous[1], "AND") &&
                                       SameWord(previous[2], "USE")));
                // Inside parentheses a data-changing word opens a statement whatever comes before it
                // ("(WITH d AS (...) DELETE ...)").
                if (SameWord(word, "INTO") || (depth > 0 && !locking && ChangesData(word)))
                    return false;
                // SHOW CREATE TABLE and the like only tell.
                if (!firstWord && depth == 0 && !locking && !showing && StartsStatement(word, dialect))
                    return false;
            }
            if (firstWord)
                showing = SameWord(word, "SHOW");
            firstWord = false;
            previous[2] = previous[1];
            previous[1] = previous[0];
            previous[0] = afterDot ? std::string_view() : word;
            afterDot = false;
            continue;
        }
        default:
            break;
        }
        previous[0] = previous[1] = previous[2] = std::string_view();
        afterDot = piece.Kind == tSqlPieceKind::Dot;
    }
    // A parenthesis left open is the DBMS's syntax error, before anything runs.
    return true;
}

} // namespace

bool SqlIsOneQuery(std::string_view sql, const tSqlDialect &dialect) {
    return OneQuery(sql, dialect, 0);
}

bool SqlIsOneQuery(std::string_view sql, const std::vector<tSqlDialect> &readings) {
    for (const tSqlDialect &dialect : readings)
        if (!SqlIsOneQuery(sql, dialect))
            return false;
    return !readings.empty();
}

bool SqlNamesAny(std::string_view sql, const std::vector<tSqlDialect> &readings, std::string_view names,
                 std::string_view prefixes) {
    auto named = [&](std::string_view name) {
        if (InWords(name, names))
            return true;
        for (size_t at = 0; at < prefixes.size();) {
            const size_t end = std::min(prefixes.find(' ', at), prefixes.size());
            const std::string_view prefix = prefixes.substr(at, end - at);
            if (!prefix.empty() && name.size() >= prefix.size() &&
                SameWord(name.substr(0, prefix.size()), prefix))
                return true;
            at = end + 1;
        }
        return false;
    };
    for (const tSqlDialect &dialect : readings) {
        tSqlLexer lexer(sql, dialect);
        tSqlPiece piece;
        while (lexer.Next(piece)) {
            if (piece.Kind == tSqlPieceKind::Word && named(lexer.Text(piece)))
                return true;
            if (piece.Kind != tSqlPieceKind::Name || piece.Length < 2)
                continue;
            if (piece.Start >= 2 && sql[piece.Start - 1] == '&' &&
                (sql[piece.Start - 2] == 'U' || sql[piece.Start - 2] == 'u'))
                return true;
            const std::string_view quoted = lexer.Text(piece);
            std::string name;
            for (size_t i = 1; i + 1 < quoted.size(); ++i) {
                name += quoted[i];
                if (quoted[i] == quoted.back() && quoted[i + 1] == quoted.back())
                    ++i;
            }
            if (named(name))
                return true;
        }
    }
    return false;
}

bool SqlHasPhrase(std::string_view sql, const std::vector<tSqlDialect> &readings, std::string_view phrase) {
    std::vector<std::string_view> words;
    for (size_t at = 0; at < phrase.size();) {
        const size_t end = std::min(phrase.find(' ', at), phrase.size());
        if (end > at)
            words.push_back(phrase.substr(at, end - at));
        at = end + 1;
    }
    if (words.empty())
        return false;
    for (const tSqlDialect &dialect : readings) {
        tSqlLexer lexer(sql, dialect);
        tSqlPiece piece;
        size_t matched = 0;
        bool afterDot = false;
        while (lexer.Next(piece)) {
            if (piece.Kind == tSqlPieceKind::Comment)
                continue;
            if (piece.Kind != tSqlPieceKind::Word || afterDot) {
                matched = 0;
            } else {
                const std::string_view word = lexer.Text(piece);
                matched = SameWord(word, words[matched]) ? matched + 1 : SameWord(word, words[0]) ? 1 : 0;
                if (matched == words.size())
                    return true;
            }
            afterDot = piece.Kind == tSqlPieceKind::Dot;
        }
    }
    return false;
}

std::vector<size_t> SqlParamMarkers(std::string_view sql, const tSqlDialect &dialect) {
    std::vector<size_t> out;
    tSqlLexer lexer(sql, dialect);
    tSqlPiece piece;
    while (lexer.Next(piece))
        if (piece.Kind == tSqlPieceKind::Other && sql[piece.Start] == '?')
            out.push_back(piece.Start);
    return out;
}

std::vector<size_t> SqlBindNames(std::string_view sql, const tSqlDialect &dialect) {
    std::vector<size_t> out;
    tSqlLexer lexer(sql, dialect);
    tSqlPiece piece;
    size_t colon = kNone;
    while (lexer.Next(piece)) {
        const bool named = piece.Kind == tSqlPieceKind::Word || piece.Kind == tSqlPieceKind::Number ||
                           piece.Kind == tSqlPieceKind::Name;
        if (named && colon != kNone && piece.Start == colon + 1)
            out.push_back(colon);
        colon = piece.Kind == tSqlPieceKind::Other && sql[piece.Start] == ':' ? piece.Start : kNone;
    }
    return out;
}

namespace {

int64_t CountInEveryReading(std::string_view sql, const std::vector<tSqlDialect> &readings,
                            std::vector<size_t> (*places)(std::string_view, const tSqlDialect &)) {
    int64_t count = -1;
    for (const tSqlDialect &dialect : readings) {
        const int64_t n = static_cast<int64_t>(places(sql, dialect).size());
        if (count >= 0 && n != count)
            return -1;
        count = n;
    }
    return count;
}

} // namespace

int64_t SqlParamMarkerCount(std::string_view sql, const std::vector<tSqlDialect> &readings) {
    return CountInEveryReading(sql, readings, SqlParamMarkers);
}

int64_t SqlBindNameCount(std::string_view sql, const std::vector<tSqlDialect> &readings) {
    return CountInEveryReading(sql, readings, SqlBindNames);
}

const char *SqlConditionFault(std::string_view sql, const tSqlDialect &dialect) {
    tSqlLexer lexer(sql, dialect);
    tSqlPiece piece;
    int64_t depth = 0;
    while (lexer.Next(piece)) {
        switch (piece.Kind) {
        case tSqlPieceKind::Unterminated:
            return "it leaves a literal, quoted name or comment open";
        case tSqlPieceKind::Comment:
            return "it holds a comment";
        case tSqlPieceKind::Separator:
            return "it holds a statement separator";
        case tSqlPieceKind::OpenParen:
            ++depth;
            break;
        case tSqlPieceKind::CloseParen:
            if (--depth < 0)
                return "it closes a parenthesis it did not open";
            break;
        default:
            break;
        }
    }
    return depth == 0 ? nullptr : "it leaves a parenthesis open";
}

const char *SqlConditionFault(std::string_view sql, const std::vector<tSqlDialect> &readings) {
    for (const tSqlDialect &dialect : readings)
        if (const char *fault = SqlConditionFault(sql, dialect))
            return fault;
    return nullptr;
}

} // namespace vandrel
