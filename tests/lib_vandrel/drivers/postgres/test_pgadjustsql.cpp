// The rewrite of "||" chains into CONCAT calls, on a connection that is never connected.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <random>
#include <string>

#include "lib_vandrel/drivers/postgres/pgconnection.h"
#include "tests/lib_vandrel/drivers/postgres/concatcheck.h"

namespace vandrel {
namespace {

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
        {"select (A || B)::bpchar from T", "select(CONCAT(A ,  B))::bpchar from T"},
        {"select (a || b) || c", "select CONCAT((CONCAT(a ,  b)) ,  c)"},
        {"select ((a) || (b || c)) || d x", "select CONCAT((CONCAT((a) , (CONCAT(b ,  c)))) ,  d) x"},
        {"select(a||b)||c from t", "select CONCAT((CONCAT(a, b)), c) from t"},
        {"select SUBSTR(A,1,2)||B X from T", "select CONCAT(SUBSTR(A,1,2), B) X from T"},
        {"select A || 'x' || B from T", "select CONCAT(A ,  'x' ,  B) from T"},
        {"where a || b = 'x'", "where CONCAT(a ,  b) = 'x'"},
        {"a || f(b || c)", "CONCAT(a ,  f(CONCAT(b ,  c)))"},
        {"select  f (a) from T", "select  f (a) from T"},
        {"||", "||"},
        // A chain needs an operand on either side of each "||".
        {"''||", "''||"},
        {"a || , b", "a || , b"},
        {"'A'||B", "CONCAT('A', B)"},
        {"'A' || 'B'", "CONCAT('A' ,  'B')"},
        // A line end separates like a blank: a statement written on several lines keeps its words apart.
        {"select a || b\nfrom t", "select CONCAT(a ,  b)\nfrom t"},
        {"select a || b\r\nfrom t", "select CONCAT(a ,  b)\r\nfrom t"},
        {"select\na ||\nb from t", "select\nCONCAT(a , \nb) from t"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Adjust(c.input), c.output) << c.input;
}

// Literals, quoted names, comments and dollar-quoted text come out byte for byte, whatever they hold and
// whatever touches them; only the "||" outside them are rewritten.
TEST_F(PgAdjustSQL, OpaquePartsStayAsTheyAre) {
    const struct {
        const char *input;
        const char *output;
    } cases[] = {
        {"select'a''b' || c", "select CONCAT('a''b' ,  c)"},
        {"select $$x || y$$ || \"q||\" || E'\\'||' || c",
         "select CONCAT($$x || y$$ ,  \"q||\" ,  E'\\'||' ,  c)"},
        {"select a /* || ( */ || b", "select CONCAT(a /* || ( */ ,  b)"},
        {"select '\x01' || $t$\x01 || $t$ || x", "select CONCAT('\x01' ,  $t$\x01 || $t$ ,  x)"},
        {"select E'it''s' || 'x' -- tail ||\n", "select CONCAT(E'it''s' ,  'x') -- tail ||\n"},
        // An unclosed parenthesis ends before a comment that ends the text: the chain's ")" stays out of it.
        {"select a\340\326* || ( */ || b --x", "select CONCAT(a\340\326* , ( CONCAT(*/ ,  b)) --x"},
        {"x || (a /* c */ ", "CONCAT(x , (a) /* c */ "},
        // A line comment ends at a carriage return as at a line feed.
        {"select a -- x\r|| b", "select CONCAT(a -- x\r,  b)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Adjust(c.input), c.output) << c.input;
}

// Random nestings of names, parentheses and "||": the rewritten text reads as CONCAT calls whose value is
// the original's, and its opaque parts and words are the original's.
TEST_F(PgAdjustSQL, EveryNestingConcatenatesWhatTheOperatorDoes) {
    std::mt19937 random(20240229);
    const std::string pieces[] = {"a", "b", "c", " ", "(", ")", "||", "||", "'x'", "select "};
    int checked = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        int n = static_cast<int>(random() % 18);
        for (int i = 0; i < n; ++i)
            text += pieces[random() % (sizeof pieces / sizeof pieces[0])];
        const std::string out = Adjust(text);
        ASSERT_EQ(test::OpaqueParts(out), test::OpaqueParts(text)) << "[" << text << "] -> [" << out << "]";
        ASSERT_EQ(test::PlainWords(out, {"CONCAT"}), test::PlainWords(text, {"CONCAT"}))
            << "[" << text << "]";
        std::string before, after;
        if (text.find('\'') == std::string::npos && test::tConcatValue::Of(text, before)) {
            ++checked;
            ASSERT_TRUE(test::tConcatValue::Of(out, after)) << "[" << text << "] -> [" << out << "]";
            ASSERT_EQ(after, before) << "[" << text << "] -> [" << out << "]";
            if (text.find("||") != std::string::npos) {
                ASSERT_EQ(out.find("||"), std::string::npos) << "[" << text << "] -> [" << out << "]";
            }
        }
    }
    EXPECT_GT(checked, 500);
}

// Each text four times as long costs about four times as much, where a rewrite that scans again per operator
// would cost sixteen. What is timed is the least processor time of five runs of each size (the thread's own
// time, so that waiting for a core on a busy machine counts for neither), on texts whose work fits in a
// processor's cache: on a machine busy with other work, larger ones meet its misses in the longer text only.
TEST_F(PgAdjustSQL, LongTextsTakeLinearTime) {
    auto threadSeconds = [] {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
    };
    auto fastest = [&](const std::string &text) {
        double best = 1e30;
        for (int run = 0; run < 5; ++run) {
            const double start = threadSeconds();
            for (int again = 0; again < 4; ++again)
                Adjust(text);
            best = std::min(best, threadSeconds() - start);
        }
        return best;
    };
    auto chains = [](int n) {
        std::string text;
        for (int i = 0; i < n; ++i)
            text += "a||b ";
        return text;
    };
    const std::string parens(200000, '(');
    EXPECT_EQ(Adjust(parens + "a||b").substr(200000 - 1, 7), "(CONCAT");
    const std::string longChains = chains(50000);
    std::string rewritten = Adjust(longChains);
    EXPECT_EQ(rewritten.substr(0, 26), "CONCAT(a, b) CONCAT(a, b) ");
    EXPECT_EQ(rewritten.size(), longChains.size() + 50000 * 8);

    const double parensRatio =
        fastest(std::string(40000, '(') + "a||b") / fastest(std::string(10000, '(') + "a||b");
    EXPECT_LT(parensRatio, 10.0);
    const double chainsRatio = fastest(chains(8000)) / fastest(chains(2000));
    EXPECT_LT(chainsRatio, 10.0);

    // Concatenations nested far deeper than any query are rewritten whole.
    std::string nested(20000, '('), expected;
    nested += "a";
    for (int i = 0; i < 20000; ++i) {
        nested += "||b)";
        expected += "(CONCAT(";
    }
    expected += "a";
    for (int i = 0; i < 20000; ++i)
        expected += ", b))";
    EXPECT_EQ(Adjust(nested), expected);
}

} // namespace
} // namespace vandrel
