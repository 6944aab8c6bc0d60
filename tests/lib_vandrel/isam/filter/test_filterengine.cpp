/*
 * Feeds filter expressions to the filter engine and compares both the SQL text it yields and its
 * flag for complete translation. The suite's settings are installed before the first file is made,
 * and each test gets a fresh file over its own connection. Most expressions go through the
 * fixture's Translate, which adds the outer quotes the engine looks for. Where a part cannot be
 * expressed, the expected SQL holds 1=1 and the flag is false.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lib_vandrel/isam/filter/filterengine.h"
#include "lib_vandrel/isam/filter/filterparser.h"
#include "tests/lib_vandrel/isam/standinfile.h"

namespace vandrel {
namespace {

// An ISAM file over a stand-in connection whose dialect hooks are the base ones: contains, substrings and
// calls are never translated, and the base connection has no date-to-text expression.
class FilterEngine : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The section name is the environment and alias of a connection, so a file made with alias
        // NULLS finds the switch and one made with PLAIN does not.
        settings_ = new test::tIsamTestSettings("[TEST/NULLS]\nAcceptNullContent=1\n");
    }
    static void TearDownTestSuite() { delete settings_; }

    void SetUp() override { file_ = MakeFile("PLAIN"); }

    // Both aliases get the same fields, so a difference in their SQL comes from the settings.
    // JOINED is the one field whose last argument is false, and a condition on it is expected to
    // become 1=1.
    std::unique_ptr<tISAMFile> MakeFile(const char *alias) {
        auto definition = std::make_unique<tTableDefinition>("T1", alias);
        definition->AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
        for (const char *name : {"A", "B", "C", "X"})
            definition->AddField(name, 'C', 10, 0, true, true);
        definition->AddField("N", 'N', 12, 2, true, true);
        definition->AddField("L", 'L', 1, 0, true, true);
        definition->AddField("D", 'D', 8, 0, true, true);
        definition->AddField("J", 'J', 8, 0, true, true);
        definition->AddField("M", 'M', 10, 0, true, true);
        definition->AddField("NUL", 'C', 3, 0, true, true)->Nullable = true;
        definition->AddField("JOINED", 'C', 5, 0, true, false);
        return files_.Make(alias, std::move(definition));
    }

    struct tResult {
        std::string sql;
        bool translated;
    };
    // Inner quotes need no escaping because only the outermost pair counts: A *NE 'x' is passed as
    // 'A *NE 'x'' and gives A <> 'x'.
    static tResult Translate(tISAMFile *file, const std::string &expression) {
        std::string text = "'" + expression + "'";
        tFilterEngine engine(file, text);
        tString out;
        engine.Translate(out);
        return {out.c_str(), engine.IsFullyTranslated()};
    }

    static inline test::tIsamTestSettings *settings_ = nullptr;
    // Declared before file_ so that it is destroyed after it: the file is made on a raw pointer to
    // a connection that this member owns.
    test::tStandInFiles files_;
    std::unique_ptr<tISAMFile> file_;
};

// Sql is compared exactly, blanks included, as in " - N = 1". Translated is false as soon as one
// part was replaced, even if the rest was rendered.
struct tCase {
    const char *Expression;
    const char *Sql;
    bool Translated;
};

// A lost conjunct costs only itself: A *AND B *EQ 1 gives 1=1 AND B = 1, which lets more rows
// through but drops none that match. Under *NOT the same replacement would exclude matching rows,
// so the whole negation becomes 1=1. A text that does not parse also yields a single 1=1, with
// nothing kept of its valid beginning: A *EQ 1 *AND does not give A = 1.
TEST_F(FilterEngine, RendersExpressions) {
    const tCase cases[] = {
        {"A *EQ 1", "A = 1", true},
        {"A *eq 1", "A = 1", true},
        {"a *Eq 1", "A = 1", true},
        {"A *NE 'x'", "A <> 'x'", true},
        {"A *LT 3", "A < 3", true},
        {"A *GT 3 *AND A *LE 9", "A > 3 AND A <= 9", true},
        {"X *EQ .5", "X = 0.5", true},
        {"X *EQ 12.50", "X = 12.50", true},
        {"X *EQ ''", "X = ''", true},
        {"X *EQ \"\"", "X = ''", true},
        {"A *EQ \"It's\"", "A = 'It''s'", true},
        {"A *EQ 1 *OR B *EQ 2 *AND C *EQ 3", "A = 1 OR B = 2 AND C = 3", true},
        {"( A *EQ 1 *OR B *EQ 2 ) *AND C *EQ 3", "( A = 1 OR B = 2 ) AND C = 3", true},
        {"A *EQ 1 *ANDX *EQ 2", "A = 1 AND X = 2", true},
        {"- N *EQ 1", " - N = 1", true},
        {"D *GE '20200101'", "D >= '20200101'", true},
        // Ranges fold into equalities among the conjuncts only.
        {"A *GE 5 *AND A *LE 5", "A = 5 AND A = 5", true},
        {"a *GE 5 *AND A *LE 5", "A = 5 AND A = 5", true},
        {"A *GE '5' *AND A *LE 5", "A = '5' AND A = 5", true},
        {"( A *GE 5 ) *AND A *LE 5", "( A = 5 ) AND A = 5", true},
        {"A *GE 5 *OR A *LE 5", "A >= 5 OR A <= 5", true},
        {"A *GE 5 *AND B *LE 5", "A >= 5 AND B <= 5", true},
        {"A *GE 5 *AND A *LE 6", "A >= 5 AND A <= 6", true},
        // *NOT of a whole translated condition only.
        {"*NOT ( A *EQ 1 )", " NOT ( ( A = 1 ) )", true},
        {"*NOT ( A + 1 *EQ 2 )", "1=1", false},
        {"*NOT ( A *EQ 1 *AND M *EQ 'x' )", "1=1", false},
        // Logical fields stand alone as conditions; other values do not.
        {"L", "L = 'T'", true},
        {"*NOT L", " NOT ( L = 'T' )", true},
        {"L *AND A *EQ 1", "L = 'T' AND A = 1", true},
        {"A", "1=1", false},
        {"A *AND B *EQ 1", "1=1 AND B = 1", false},
        // What SQL cannot express becomes 1=1.
        {"A + 1 *GT 2", "1=1", false},
        {"M *EQ 'x'", "1=1", false},
        {"A *CT 'x'", "1=1", false},
        {"%SST(A 1 2) *EQ 'X'", "1=1", false},
        {"UPPER(A) *EQ 'X'", "1=1", false},
        {"J *EQ '20200101'", "1=1", false},
        {"JOINED *EQ 'x'", "1=1", false},
        {"A *EQ B *EQ C", "1=1", false},
        {"*NOT A *EQ B", "1=1", false},
        // Unknown fields never reach SQL.
        {"NOSUCH *EQ 1", "1=1", false},
        {"A *EQ 1 *AND NOSUCH *EQ 2", "A = 1 AND 1=1", false},
        // Texts that do not parse.
        {"%SST(A,1,2) *EQ 'X'", "1=1", false},
        {"A *EQ [1]", "1=1", false},
        {"A *EQ {1}", "1=1", false},
        {"A *EQ\n1", "1=1", false},
        {"A *EQ 1 *AND", "1=1", false},
        {"A = 1", "1=1", false},
        {"A *EQ 1 )", "1=1", false},
        {"A *EQ + - 1", "1=1", false},
    };
    for (const tCase &c : cases) {
        tResult result = Translate(file_.get(), c.Expression);
        EXPECT_EQ(result.sql, c.Sql) << c.Expression;
        EXPECT_EQ(result.translated, c.Translated) << c.Expression;
    }
}

// NUL is three characters wide, hence the three blanks that stand in for a null.
TEST_F(FilterEngine, NullableFieldsUseTheNullFunctionWhenTheEnvironmentAcceptsNulls) {
    auto nulls = MakeFile("NULLS");
    EXPECT_EQ(Translate(nulls.get(), "NUL *EQ 'a'").sql, "coalesce(NUL,'   ') = 'a'");
    EXPECT_EQ(Translate(file_.get(), "NUL *EQ 'a'").sql, "NUL = 'a'");
}

TEST_F(FilterEngine, TheExpressionLiesBetweenTheFirstAndTheLastQuote) {
    // Builds the engine directly, since the fixture's Translate would add quotes of its own.
    auto translate = [&](const std::string &text) {
        tFilterEngine engine(file_.get(), text);
        tString out;
        engine.Translate(out);
        return std::make_pair(std::string(out.c_str()), engine.IsFullyTranslated());
    };
    // Without a quote there is no expression at all, and the SQL is empty rather than 1=1.
    EXPECT_EQ(translate("A *EQ 1"), std::make_pair(std::string(), false));
    EXPECT_EQ(translate("prefix 'A *EQ 'b'' suffix"), std::make_pair(std::string("A = 'b'"), true));
    // A lone quote is both first and last; the expression then runs to the end of the text.
    EXPECT_EQ(translate("'A *EQ 1"), std::make_pair(std::string("A = 1"), true));
}

TEST_F(FilterEngine, DeepNestingIsRefusedAndLongChainsAreNot) {
    // The comparison inside is valid and the parentheses balance, so depth is the only reason for
    // the 1=1.
    std::string deep(filterYaccClass::kMaxDepth + 10, '(');
    deep += "A *EQ 1" + std::string(filterYaccClass::kMaxDepth + 10, ')');
    EXPECT_EQ(Translate(file_.get(), deep).sql, "1=1");

    std::string chain = "A *EQ 0";
    std::string expected = "A = 0";
    // Odd numbers join with *OR and even ones with *AND, giving A = 0 OR A = 1 AND A = 2 OR A = 3
    // and so on. The chain is 20000 comparisons long but has no parentheses, so the depth limit
    // must not apply to it.
    for (int i = 1; i < 20000; ++i) {
        chain += (i % 2 ? " *OR A *EQ " : " *AND A *EQ ") + std::to_string(i);
        expected += (i % 2 ? " OR A = " : " AND A = ") + std::to_string(i);
    }
    tResult result = Translate(file_.get(), chain);
    EXPECT_TRUE(result.translated);
    EXPECT_EQ(result.sql, expected);
}

// Strings that hold only line feeds give the parser no token: a text of nothing but such strings, as long as
// a filter request may be, is an empty expression and no deeper a call than one string.
TEST_F(FilterEngine, ARunOfLineFeedStringsOfTheLargestFilterIsAnEmptyExpression) {
    constexpr size_t kLargestFilter = 1048576;
    for (const char *piece : {"\"\n\"", "'\n'", "\"\n\n\n\n\"", "\"\"\"\n\""}) {
        SCOPED_TRACE(piece);
        std::string run;
        // The 2 leaves room for the quotes Translate adds. A piece of 3 characters fits 349524
        // times, making 1048572 characters and 1048574 with the quotes.
        while (run.size() + std::char_traits<char>::length(piece) <= kLargestFilter - 2)
            run += piece;
        EXPECT_EQ(Translate(file_.get(), run).sql, "1=1");
        // With the run skipped, the comparison has no right side and does not parse.
        EXPECT_EQ(Translate(file_.get(), "A *EQ " + run).sql, "1=1");
    }
    // The strings between tokens do not change what the tokens say.
    EXPECT_EQ(Translate(file_.get(), "A \"\n\"\"\n\" *EQ \"\n\"'x'").sql, "A = 'x'");
}

} // namespace
} // namespace vandrel
