/*
 * Checks PgRewriteQuery as a function from text to text, with no database connection. A table of
 * cases feeds one parameterized test, which compares the rewritten query exactly and expects no
 * plan mode. Separate tests cover the plan markers, select lists that never close and a call left
 * open after the list. Each call reports through three channels: the returned status, the output
 * text and the plan mode.
 */
#include <gtest/gtest.h>

#include <string>

#include "lib_vandrel/drivers/postgres/pgquery.h"

namespace vandrel {
namespace {

// Expected is compared character for character, so doubled spaces, such as the two after an
// inserted "as", are part of the result.
struct tRewriteCase {
    const char *Input;
    const char *Expected;
};

class RewriteTest : public ::testing::TestWithParam<tRewriteCase> {};

// Each case must be accepted as a plain query. The input is printed with a failure because the
// cases carry no names of their own.
TEST_P(RewriteTest, RewritesTheText) {
    std::string out;
    tPgPlanMode plan;
    // A status other than Ok ends the case here, so the text and mode are compared only after a
    // successful rewrite.
    ASSERT_EQ(PgRewriteQuery(GetParam().Input, out, plan), tPgRewriteStatus::Ok) << GetParam().Input;
    EXPECT_EQ(out, GetParam().Expected) << GetParam().Input;
    // The variable is declared without a value, so this check relies on the call setting the mode
    // even when the text has no marker.
    EXPECT_EQ(plan, tPgPlanMode::None);
}

// A literal column is cast to its own length, with the number padded to four places: 'ABC' gives
// CHAR(3   ), and an empty literal still gets 1. SUM and COUNT gain a FLOAT8 cast after their
// closing parenthesis, though not before OVER, and MAX gains none. UPPER gains bpchar, also
// outside the list. In the list, tabs and line breaks become single spaces, so a "--" comment is
// removed up to its line end; left in place, it would swallow the text that follows. Line breaks
// inside literals stay.
INSTANTIATE_TEST_SUITE_P(
    Rewrites, RewriteTest,
    ::testing::Values(
        // Whole texts: the select list upper-cased, the rest in the client's case.
        tRewriteCase{"select a1_cod, sum(a1_val) tot from sa1 where upper(a1_nome) like 'A%' group by a1_cod",
                     "select A1_COD, SUM(A1_VAL)::FLOAT8 as  TOT from sa1 where UPPER(a1_nome)::bpchar  like "
                     "'A%' group by a1_cod"},
        tRewriteCase{"select count(*) from t", "select COUNT(*)::FLOAT8 from t"},
        tRewriteCase{"select 1 x", "select 1 as  X"},
        tRewriteCase{"select\ta,\r\n b from t", "select A,   B from t"},
        // Select lists.
        tRewriteCase{"select a1_cod, a1_nome from t", "select A1_COD, A1_NOME from t"},
        tRewriteCase{"select sum(a.x) total from t", "select SUM(A.X)::FLOAT8 as  TOTAL from t"},
        tRewriteCase{"select a1_cod as cod from t", "select A1_COD AS COD from t"},
        tRewriteCase{"select 'ABC' from t", "select cast('ABC' as CHAR(3   ))  from t"},
        tRewriteCase{"select 'ABC' x from t", "select cast('ABC' as CHAR(3   ))  as X from t"},
        tRewriteCase{"select '' x from t", "select cast('' as CHAR(1   ))  as X from t"},
        // What touches a literal column's closing quote stays: a name as its alias, a cast after the cast.
        tRewriteCase{"SELECT 'a'x FROM t", "SELECT cast('a' as CHAR(1   ))  as X FROM t"},
        tRewriteCase{"SELECT 'a'\"q r\", 'b'::text FROM t",
                     "SELECT cast('a' as CHAR(1   ))  as \"q r\", cast('b' as CHAR(1   )) ::TEXT FROM t"},
        tRewriteCase{"select a || b from t", "select A || B from t"},
        tRewriteCase{"select x || 'a' from t", "select X || 'a' from t"},
        tRewriteCase{"select 'a' || x y from t", "select 'a' || X as  Y from t"},
        tRewriteCase{"select 'a' as x from t", "select cast('a' as CHAR(1   ))  as X from t"},
        tRewriteCase{"select a, (select max(x) from t2) m from t",
                     "select A, (SELECT MAX(X) FROM T2) as  M from t"},
        tRewriteCase{"select distinct a b from t", "select distinct A as  B from t"},
        tRewriteCase{"select sum(coalesce(x,0)) from t", "select SUM(COALESCE(X,0))::FLOAT8 from t"},
        tRewriteCase{"select a from t where b in (select c d from u)",
                     "select A from t where b in (select C as  D from u)"},
        tRewriteCase{"select a from t union select b from u", "select A from t union select B from u"},
        // Expressions without an alias keep their text; clauses with FROM inside calls stay in the list.
        tRewriteCase{"select a + b from t", "select A + B from t"},
        tRewriteCase{"select case when a = 1 then 'x' else 'y' end from t",
                     "select CASE WHEN A = 1 THEN 'x' ELSE 'y' END from t"},
        tRewriteCase{"select a is null from t", "select A IS NULL from t"},
        tRewriteCase{"select extract(year from d) y from t", "select EXTRACT(YEAR FROM D) as  Y from t"},
        tRewriteCase{"select count(*) over (partition by a) from t",
                     "select COUNT(*) OVER (PARTITION BY A) from t"},
        tRewriteCase{"select distinct on (a) a, b from t", "select distinct on (a) A, B from t"},
        // Opaque text: literals, quoted identifiers, comments and dollar quoting are never touched.
        tRewriteCase{"select 'sum(x), from' v from t",
                     "select cast('sum(x), from' as CHAR(12  ))  as V from t"},
        tRewriteCase{"select sum(\"Val\") \"Total\" from \"T\"",
                     "select SUM(\"Val\")::FLOAT8 as  \"Total\" from \"T\""},
        tRewriteCase{"select upper(e'a\\'b') from t", "select UPPER(E'a\\'b')::BPCHAR  from t"},
        tRewriteCase{"select $q$it's, (x$q$ v from t", "select $q$it's, (x$q$ as  V from t"},
        tRewriteCase{"select a /* sum(x), y */ from t", "select A /* sum(x), y */ from t"},
        tRewriteCase{"select a -- sum(x)\nfrom t", "select A  from t"},
        tRewriteCase{"select 'line\nbreak' from t", "select cast('line\nbreak' as CHAR(10  ))  from t"},
        tRewriteCase{"select a -- x\r, b from t", "select A  , B from t"},
        // A cast never joins what touches the call's ")": a name, a dollar quote, an E'' string.
        tRewriteCase{"select sum(x)total from t", "select SUM(X)::FLOAT8 as  TOTAL from t"},
        tRewriteCase{"select sum(x)\340 from t", "select SUM(X)::FLOAT8 as  \340 from t"},
        tRewriteCase{"select sum(x)$a$ from $a$ from t", "select SUM(X)::FLOAT8 $a$ from $a$ from t"},
        tRewriteCase{"select count(*)e'\\' from ' from t", "select COUNT(*)::FLOAT8 E'\\' from ' from t"},
        // Names that only end in a rewritten word are other names, whatever bytes they hold.
        tRewriteCase{"select checksum(x), \340sum(y) from t where xupper(a) = 1",
                     "select CHECKSUM(X), \340SUM(Y) from t where xupper(a) = 1"},
        tRewriteCase{"xselect a b", "xselect a b"},
        tRewriteCase{"select all'a'x, distinct'b'", "select all cast('a' as CHAR(1   ))  as X, DISTINCT'b'"},
        // A marker that is not at the start is left in the text.
        tRewriteCase{" #PLAN1#select 1", " #PLAN1#select 1"}));

// A marker at the very start selects the mode and is cut from the text, so only "select 1" remains
// to run. Both accepted calls reuse the same variables, which shows that each call replaces the
// earlier mode.
TEST(PgRewriteQuery, PlanMarkers) {
    std::string out;
    tPgPlanMode plan;
    ASSERT_EQ(PgRewriteQuery("#PLAN1#select 1", out, plan), tPgRewriteStatus::Ok);
    EXPECT_EQ(plan, tPgPlanMode::Explain);
    EXPECT_EQ(out, "select 1");
    ASSERT_EQ(PgRewriteQuery("#PLAN2#select 1", out, plan), tPgRewriteStatus::Ok);
    EXPECT_EQ(plan, tPgPlanMode::ExplainAnalyze);
    // An unknown number and a marker without its closing # are both refused, rather than passed on
    // as query text.
    EXPECT_EQ(PgRewriteQuery("#PLAN3#select 1", out, plan), tPgRewriteStatus::InvalidPlanMode);
    EXPECT_EQ(PgRewriteQuery("#PLANX select 1", out, plan), tPgRewriteStatus::InvalidPlanMode);
}

// An open literal, parenthesis or quoted name hides the FROM that would end the list. In "select
// (a from t" the FROM still lies inside the parenthesis, so the end of the list is never found and
// the status is InvalidFields.
TEST(PgRewriteQuery, RefusesListsThatDoNotClose) {
    std::string out;
    tPgPlanMode plan;
    for (const char *text : {"select 'abc from t", "select (a from t", "select \"a from t"})
        EXPECT_EQ(PgRewriteQuery(text, out, plan), tPgRewriteStatus::InvalidFields) << text;
}

// Unlike an open select list, a call left open in the WHERE clause is not an error. The list was
// already finished, so x is upper-cased, while upper(a keeps its case and gets no cast because
// there is no closing parenthesis to put it after.
TEST(PgRewriteQuery, UnclosedCallEndsThePass) {
    std::string out;
    tPgPlanMode plan;
    ASSERT_EQ(PgRewriteQuery("select x from t where upper(a", out, plan), tPgRewriteStatus::Ok);
    EXPECT_EQ(out, "select X from t where upper(a");
}

} // namespace
} // namespace vandrel
