// The rewrite of "||" chains into CONCAT calls, on a connection that is never connected.
#include <gtest/gtest.h>

#include <strings.h>

#include <chrono>
#include <random>
#include <string>

#include "lib_vandrel/drivers/postgres/pgconnection.h"

namespace vandrel {
namespace {

// The rules of the rewrite read literally, on a plain string: slow on long texts, but easy to check
// against the rules, and the oracle for the real rewrite on short ones.
namespace reference {
bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}
bool InLiteral(const std::string &text, size_t pos) {
    size_t quotes = 0;
    for (size_t i = 0; i < pos; ++i)
        quotes += text[i] == '\'';
    return quotes % 2 == 1;
}
size_t LeftBoundary(const std::string &text, size_t op) {
    size_t limit = text.size() >= 7 && strncasecmp(text.c_str(), "select", 6) == 0 ? 6 : 0;
    if (op == 0)
        return 0;
    size_t i = op - 1;
    while (i > 0 && IsBlank(text[i]))
        --i;
    int depth = 0;
    while (i > limit) {
        char c = text[i];
        if (c == '<' || c == '=' || c == '>' || (depth == 0 && (IsBlank(c) || c == ',')))
            return i + 1;
        if (c == '(') {
            if (depth == 0)
                return i + 1;
            --depth;
        } else if (c == ')') {
            ++depth;
        } else if (c == '\'') {
            size_t j = i;
            while (j > limit && text[j - 1] != '\'')
                --j;
            if (j <= limit) {
                i = limit;
                break;
            }
            i = j - 1;
            if (i <= limit)
                break;
        }
        --i;
    }
    return i == 0 ? 0 : i + 1;
}
size_t OperandEnd(const std::string &text, size_t pos) {
    size_t n = text.size();
    while (pos < n && IsBlank(text[pos]))
        ++pos;
    int depth = 0;
    for (; pos < n; ++pos) {
        char c = text[pos];
        if ((depth == 0 && (IsBlank(c) || c == ',')) || c == '!' || c == '<' || c == '=' || c == '>')
            return pos;
        if (c == '|' && pos + 1 < n && text[pos + 1] == '|') {
            if (depth == 0)
                return pos;
            ++pos;
        } else if (c == ')') {
            if (depth <= 1)
                return strncasecmp(text.c_str() + pos, ")::bpchar", 9) == 0 ? pos + 9 : pos;
            --depth;
        } else if (c == '(') {
            ++depth;
        } else if (c == '\'') {
            size_t close = text.find('\'', pos + 1);
            if (close == std::string::npos)
                return n;
            pos = close;
        }
    }
    return n;
}
std::string Adjust(std::string text) {
    std::string original = text;
    for (size_t pos = text.find('('); pos != std::string::npos && pos > 0; pos = text.find('(', pos + 1)) {
        if (InLiteral(text, pos))
            continue;
        size_t start = pos;
        while (start > 0 && IsBlank(text[start - 1]))
            --start;
        text.erase(start, pos - start);
        pos = start;
    }
    if (text.find("||") == std::string::npos)
        return original;
    for (size_t search = 0;;) {
        size_t op = text.find("||", search);
        if (op == std::string::npos)
            return text;
        if (op == 0 || InLiteral(text, op)) {
            search = op + 2;
            continue;
        }
        text.replace(op, 2, ", ");
        size_t insertAt = LeftBoundary(text, op);
        size_t end = OperandEnd(text, op + 2);
        for (;;) {
            size_t next = end;
            while (next < text.size() && IsBlank(text[next]))
                ++next;
            if (next + 1 >= text.size() || text[next] != '|' || text[next + 1] != '|')
                break;
            text.replace(next, 2, ", ");
            end = OperandEnd(text, next + 2);
        }
        text.insert(end, ")");
        text.insert(insertAt, "CONCAT(");
        search = insertAt + 7;
    }
}
} // namespace reference

class PgAdjustSQL : public ::testing::Test {
protected:
    std::string Adjust(const std::string &text) {
        tString sql(text.c_str(), static_cast<int>(text.size()));
        db.AdjustSQL(sql);
        return std::string(sql.c_str(), static_cast<size_t>(sql.Length()));
    }
    tPostgresConnection db{"POSTGRES", "PGT", "", ""};
};

TEST_F(PgAdjustSQL, ChainsBecomeConcatCalls) {
    const struct {
        const char *input;
        const char *output;
    } cases[] = {
        {"select A || B from T", "select CONCAT(A ,  B) from T"},
        {"x = a||b||c", "x = CONCAT(a, b, c)"},
        {"select A1_COD||A1_LOJA from SA1", "select CONCAT(A1_COD, A1_LOJA) from SA1"},
        {"f( 'a||b' )", "f( 'a||b' )"},
        {"x || (a || b)", "CONCAT(x , (CONCAT(a ,  b)))"},
        {"select (A || B)::bpchar from T", "select(CONCAT(A ,  B)::bpchar) from T"},
        {"select SUBSTR(A,1,2)||B X from T", "select CONCAT(SUBSTR(A,1,2), B) X from T"},
        {"select A || 'x' || B from T", "select CONCAT(A ,  'x' ,  B) from T"},
        {"where a || b = 'x'", "where CONCAT(a ,  b) = 'x'"},
        {"a || f(b || c)", "CONCAT(a ,  f(CONCAT(b ,  c)))"},
        {"select  f (a) from T", "select  f (a) from T"},
        {"||", "||"},
        // A literal at the very start: the walk stops at the start of the text.
        {"''||", "CONCAT('', )"},
        {"'A'||B", "CONCAT('A', B)"},
        {"'A' || 'B'", "CONCAT('A' ,  'B')"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Adjust(c.input), c.output) << c.input;
}

TEST_F(PgAdjustSQL, AgreesWithTheRulesOnRandomTexts) {
    std::mt19937 random(20240229);
    const std::string pieces[] = {"a", "b", " ", "||",       "(",      ")",  "'",
                                  ",", "=", "!", "::bpchar", "select", "\t", "x y"};
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        int n = static_cast<int>(random() % 16);
        for (int i = 0; i < n; ++i)
            text += pieces[random() % (sizeof pieces / sizeof pieces[0])];
        ASSERT_EQ(Adjust(text), reference::Adjust(text)) << "[" << text << "]";
    }
}

TEST_F(PgAdjustSQL, LongTextsTakeLinearTime) {
    const std::string parens(200000, '(');
    std::string chains;
    for (int i = 0; i < 50000; ++i)
        chains += "a||b ";
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Adjust(parens + "a||b").substr(200000 - 1, 7), "(CONCAT");
    std::string rewritten = Adjust(chains);
    EXPECT_EQ(rewritten.substr(0, 26), "CONCAT(a, b) CONCAT(a, b) ");
    EXPECT_EQ(rewritten.size(), chains.size() + 50000 * 8);
    // Generous for a loaded machine; the former rewrite needed seconds for either text.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));

    // Concatenations nested far deeper than any query are left as they are, in linear time too.
    std::string nested = "a";
    for (int i = 0; i < 20000; ++i)
        nested = "(" + nested + "||b)";
    EXPECT_EQ(Adjust(nested), nested);
}

} // namespace
} // namespace vandrel
