// The statement-kind test and the raw SQL filter check over any text: the first two bytes choose the
// dialect's forms (any mix of them) and a DBMS kind, the rest is the text. Read-back invariants: the pieces
// lie in order inside the text with only blanks between them; a condition that passes the check, set in a
// page select's parentheses, leaves the rest of the select to be read as SQL; a text that passes as a query
// is none once a separator and a second statement follow it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib_vandrel/dbconn/sqllexer.h"
#include "tests/lib_vandrel/dbconn/standin_connection.h"

using namespace vandrel;

namespace {

void Fail(const char *what, const std::string &text) {
    std::fprintf(stderr, "%s\n  text: [%s]\n", what, text.c_str());
    std::abort();
}

tSqlDialect DialectOf(unsigned bits) {
    tSqlDialect d;
    d.backslashEscapes = bits & 1;
    d.doubleQuotedNames = bits & 2;
    d.backquoteNames = bits & 4;
    d.bracketNames = bits & 8;
    d.hashComments = bits & 16;
    d.dashCommentNeedsBlank = bits & 32;
    d.executableComments = bits & 64;
    d.nestedComments = bits & 128;
    d.braceComments = bits & 256;
    d.dollarQuotes = bits & 512;
    d.qQuotes = bits & 1024;
    d.statementsWithoutSeparator = bits & 2048;
    return d;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::vector<tSqlPiece> Pieces(const std::string &text, const tSqlDialect &dialect) {
    tSqlLexer lexer(text, dialect);
    std::vector<tSqlPiece> out;
    tSqlPiece piece;
    size_t end = 0;
    while (lexer.Next(piece)) {
        if (piece.Start < end || piece.Start + piece.Length > text.size() ||
            (piece.Length == 0 && piece.Kind != tSqlPieceKind::Unterminated))
            Fail("a piece outside the text or before the last one", text);
        for (size_t i = end; i < piece.Start; ++i)
            if (!IsBlank(text[i]))
                Fail("a byte between pieces that is no blank", text);
        end = piece.Start + piece.Length;
        out.push_back(piece);
        if (out.size() > text.size() + 1)
            Fail("more pieces than bytes", text);
    }
    for (size_t i = end; i < text.size(); ++i)
        if (!IsBlank(text[i]))
            Fail("a byte after the last piece that is no blank", text);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    const unsigned bits = (static_cast<unsigned>(data[0]) << 8 | data[1]) & 0xfff;
    static const char *const kKinds[] = {"POSTGRES", "MYSQL",    "MSSQL",    "ORACLE", "TIBERO",
                                         "DB2",      "INFORMIX", "OPENEDGE", "ODBC"};
    const size_t kind = data[0] >> 4 < 9 ? data[0] >> 4 : 8;
    // The server's texts are C texts.
    std::string text(reinterpret_cast<const char *>(data + 2), size - 2);
    text.resize(std::min(text.find('\0'), text.size()));

    const tSqlDialect dialect = DialectOf(bits);
    Pieces(text, dialect);

    if (SqlConditionFault(text, dialect) == nullptr) {
        const std::string prefix = "SELECT A FROM T WHERE D_E_L_E_T_ = ' ' AND (";
        const std::string select = prefix + text + ") AND R_E_C_N_O_ > 5 ORDER BY R_E_C_N_O_";
        const std::vector<tSqlPiece> pieces = Pieces(select, dialect);
        static const std::vector<std::string> kTail = {")", "AND",   "R_E_C_N_O_", ">",
                                                       "5", "ORDER", "BY",         "R_E_C_N_O_"};
        if (pieces.size() < kTail.size())
            Fail("a condition that stays hides the rest of the select", text);
        int64_t depth = 0;
        for (size_t i = 0; i + kTail.size() < pieces.size(); ++i)
            depth += pieces[i].Kind == tSqlPieceKind::OpenParen    ? 1
                     : pieces[i].Kind == tSqlPieceKind::CloseParen ? -1
                                                                   : 0;
        for (size_t i = 0; i < kTail.size(); ++i) {
            const tSqlPiece &p = pieces[pieces.size() - kTail.size() + i];
            if (select.compare(p.Start, p.Length, kTail[i]) != 0 || p.Kind == tSqlPieceKind::Unterminated)
                Fail("a condition that stays hides the rest of the select", text);
        }
        if (depth != 1)
            Fail("a condition that stays leaves its parentheses", text);
    }
    if (SqlIsOneQuery(text, dialect) && SqlIsOneQuery(text + "\n; DROP TABLE T", dialect))
        Fail("a query followed by a second statement is still one query", text);

    // The kind's own test, the first word's and the plan marker's included, over all its readings.
    static test::tStandInConnection *connections[9] = {};
    test::tStandInConnection *&connection = connections[kind];
    if (connection == nullptr)
        connection = new test::tStandInConnection(kKinds[kind], "FUZZ");
    if (connection->IsQueryStatement(text.c_str()) &&
        connection->IsQueryStatement((text + "\n; DROP TABLE T").c_str()))
        Fail("a query of the kind followed by a second statement is still one query", text);
    SqlConditionFault(text, connection->GetSqlReadings());
    return 0;
}
