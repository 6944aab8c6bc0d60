// The SQL rewrites of the PostgreSQL driver over any text: the query-file rewrites, the "||" rewrite and the
// literal and name helpers. Read-back invariants: the literals, quoted names, comments and dollar-quoted
// texts of the result are those of the input, byte for byte and in order; its words are the input's, less
// the ones the rewrites add; the "||" rewrite keeps the balance of parentheses. And from the same bytes, an
// expression of names, parentheses and "||": its rewrite reads as CONCAT calls of the same value.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib_vandrel/drivers/postgres/pgconnection.h"
#include "lib_vandrel/drivers/postgres/pgquery.h"
#include "lib_vandrel/drivers/postgres/pgsql.h"
#include "tests/lib_vandrel/drivers/postgres/concatcheck.h"

using namespace vandrel;

namespace {

long Balance(const std::string &text) {
    const pgtext::tTextMap map(text);
    long balance = 0;
    for (size_t i = 0; i < text.size(); ++i)
        if (map.IsPlain(i))
            balance += text[i] == '(' ? 1 : text[i] == ')' ? -1 : 0;
    return balance;
}

void Fail(const char *what, const std::string &in, const std::string &out) {
    std::fprintf(stderr, "%s\n  in:  [%s]\n  out: [%s]\n", what, in.c_str(), out.c_str());
    std::abort();
}

std::string Adjust(tPostgresConnection &db, const std::string &text) {
    tString sql(text.c_str(), static_cast<int>(text.size()));
    db.AdjustSQL(sql);
    return std::string(sql.c_str(), static_cast<size_t>(sql.Length()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static tPostgresConnection *db = new tPostgresConnection("POSTGRES", "FUZZ", "", "");
    // The connection gets C texts.
    std::string text(reinterpret_cast<const char *>(data), size);
    text.resize(std::min(text.find('\0'), text.size()));

    const std::string adjusted = Adjust(*db, text);
    if (test::OpaqueParts(adjusted) != test::OpaqueParts(text))
        Fail("the || rewrite changed an opaque part", text, adjusted);
    if (test::PlainWords(adjusted, {"CONCAT"}) != test::PlainWords(text, {"CONCAT"}))
        Fail("the || rewrite changed the words", text, adjusted);
    if (Balance(adjusted) != Balance(text))
        Fail("the || rewrite changed the balance of parentheses", text, adjusted);

    std::string rewritten;
    tPgPlanMode plan;
    if (text.compare(0, 5, "#PLAN") != 0 && PgRewriteQuery(text, rewritten, plan) == tPgRewriteStatus::Ok) {
        static const std::vector<std::string> kAdded = {"CAST", "AS", "CHAR", "FLOAT8", "BPCHAR", "CONCAT"};
        const std::string full = Adjust(*db, rewritten);
        if (test::OpaqueParts(full) != test::OpaqueParts(text, false))
            Fail("the query rewrites changed an opaque part", text, full);
        if (test::PlainWords(full, kAdded) != test::PlainWords(text, kAdded))
            Fail("the query rewrites changed the words", text, full);
    }

    // Names, blanks, parentheses and "||", one piece per byte.
    static const char *const kPieces[] = {"a", "b", "c", " ", "(", ")", "||", "select "};
    std::string expression;
    for (size_t i = 0; i < size && i < 64; ++i)
        expression += kPieces[data[i] % 8];
    std::string before, after;
    if (test::tConcatValue::Of(expression, before)) {
        const std::string out = Adjust(*db, expression);
        if (!test::tConcatValue::Of(out, after) || after != before ||
            (expression.find("||") != std::string::npos && out.find("||") != std::string::npos))
            Fail("the || rewrite changed the value of an expression", expression, out);
    }

    tString literal;
    PgAppendLiteral(literal, text.c_str());
    if (literal.Length() < 2 || literal[literal.Length() - 1] != '\'')
        abort();
    PgLower(text.c_str());
    PgIsIdentifier(text.c_str());
    PgIsWholeNumber(text.c_str());
    return 0;
}
