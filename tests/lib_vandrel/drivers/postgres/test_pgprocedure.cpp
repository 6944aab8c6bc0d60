// labels: pg
#include <string>

#include "lib_vandrel/dbconn/datafields.h"
#include "tests/lib_vandrel/drivers/postgres/pgtestenv.h"

namespace vandrel::test {
namespace {

using PgProcedureTest = PgTest;

// The field is exactly as long as the text, so "hi" gives a two-character field with no room to
// spare. The value must not be null, as strlen reads it, and a length above 65535 would wrap in
// the cast to uint16_t.
tDATAField *Text(const char *value) {
    auto *field = new tCharField("P", 'C', static_cast<uint16_t>(std::strlen(value)));
    field->SetText(value);
    return field;
}

tDATAField *Number(double value) {
    auto *field = new tNumericField("P", 'N', 15, 2);
    field->SetDouble(value);
    return field;
}

// The SQL function joins b, an exclamation mark and the formatted d into s, and doubles a into n.
// The outputs are read by position in the order of the out parameters: s at 0, n at 1 (21 * 2 =
// 42).
TEST_F(PgProcedureTest, OutputsComeFromTheResultRow) {
    std::string f = Name("pf");
    ASSERT_TRUE(
        Exec("create function " + f +
             " (a float8, b varchar, d timestamp, out s varchar, out n float8) as 'select b || ''!'' || "
             "to_char(d, ''YYYY-MM-DD HH24:MI''), a * 2' language sql"));
    std::unique_ptr<tPostgresStmt> stmt(db_->NewStmt());
    tDATAFieldList input, output;
    input.Add(Number(21));
    input.Add(Text("hi"));
    // The timestamp parameter is given as eight digits without a time, which is why the expected
    // text ends in 00:00.
    input.Add(Text("20220317"));
    ASSERT_EQ(stmt->SPExec(f.c_str(), "", &input, &output), 0) << db_->GetLastErrorText();
    ASSERT_EQ(output.Count(), 2);
    EXPECT_STREQ(static_cast<tCharField *>(output.Get(0))->GetText(), "hi!2022-03-17 00:00");
    EXPECT_EQ(static_cast<tNumericField *>(output.Get(1))->GetDouble(), 42);

    // One value for three input parameters: the call answers -21 and the error text names the
    // shortage.
    tDATAFieldList few, none;
    few.Add(Number(1));
    EXPECT_EQ(stmt->SPExec(f.c_str(), "", &few, &none), -21);
    EXPECT_NE(std::string(db_->GetLastErrorText()).find("Insufficient number of parameters."),
              std::string::npos);
    // The count is right here, but "x" stands where the float8 parameter expects a number, so the
    // refusal comes from the value.
    tDATAFieldList wrong;
    wrong.Add(Text("x"));
    wrong.Add(Text("y"));
    wrong.Add(Text("20220317"));
    EXPECT_EQ(stmt->SPExec(f.c_str(), "", &wrong, &none), -21);
    // The input list is the one that succeeded above, so only the name differs from a good call.
    EXPECT_EQ(stmt->SPExec("pf; drop table x", "", &input, &none), -21);
    // All three refused calls shared this list, so a zero count shows that none of them left an
    // output behind.
    EXPECT_EQ(none.Count(), 0);
    stmt.reset();
    // PostgreSQL identifies a function by its input types, so the out parameters are not listed in
    // the drop.
    EXPECT_TRUE(Exec("drop function " + f + "(float8, varchar, timestamp)"));
}

// An INOUT text whose output is far longer than the input: the driver writes it into a buffer of the call's
// own, never into the caller's two-byte input field, and the output comes from the result row.
TEST_F(PgProcedureTest, AnInOutTextLongerThanItsInputLeavesTheInputFieldAlone) {
    const std::string f = Name("pio");
    // The result is 200 letters Z followed by "ab", 202 characters from an input of two.
    ASSERT_TRUE(Exec("create function " + f + " (inout a varchar) as 'select repeat(''Z'', 200) || a' " +
                     "language sql"));
    std::unique_ptr<tPostgresStmt> stmt(db_->NewStmt());
    tDATAFieldList input, output;
    input.Add(Text("ab"));
    ASSERT_EQ(stmt->SPExec(f.c_str(), "", &input, &output), 0) << db_->GetLastErrorText();
    EXPECT_STREQ(static_cast<tCharField *>(input.Get(0))->GetText(), "ab");
    ASSERT_EQ(output.Count(), 1);
    // The input starts with "ab", so a leading "ZZZ" can only come from the function's result.
    EXPECT_EQ(std::string(static_cast<tCharField *>(output.Get(0))->GetText()).substr(0, 3), "ZZZ");
    stmt.reset();
    EXPECT_TRUE(Exec("drop function " + f + "(varchar)"));
}

// A function of the same name in a schema off the search path (another application's) does not lend the
// call its parameters.
TEST_F(PgProcedureTest, TheParametersAreThoseOfTheFunctionTheSearchPathReaches) {
    const std::string f = Name("pw");
    const std::string other = f + "_other";
    ASSERT_TRUE(Exec("create schema " + other));
    // This namesake takes two inputs, so a lookup that mixed in its parameters would not match the
    // single value passed below.
    ASSERT_TRUE(Exec("create function " + other + "." + f +
                     " (a numeric, b numeric, out r numeric) as 'select a + b' language sql"));
    ASSERT_TRUE(Exec("create function " + f + " (a numeric, out r numeric) as 'select a * 2' language sql"));
    std::unique_ptr<tPostgresStmt> stmt(db_->NewStmt());
    tDATAFieldList input, output;
    input.Add(Number(21));
    EXPECT_EQ(stmt->SPExec(f.c_str(), "", &input, &output), 0) << db_->GetLastErrorText();
    ASSERT_EQ(output.Count(), 1);
    // The reachable function doubles its input, 21 * 2 = 42, while the other one adds two numbers.
    EXPECT_EQ(static_cast<tNumericField *>(output.Get(0))->GetDouble(), 42);
    stmt.reset();
    // The cascade removes the namesake together with its schema, which leaves the reachable
    // function to be dropped by its own signature.
    EXPECT_TRUE(Exec("drop schema " + other + " cascade"));
    EXPECT_TRUE(Exec("drop function " + f + "(numeric)"));
}

} // namespace
} // namespace vandrel::test
