// labels: pg mariadb
// Stored-procedure calls: the parameter description, the call text, input and output binding; against
// PostgreSQL functions and procedures, and through the stand-in driver for the description rules.

#include <gtest/gtest.h>

#include <cstring>

#include "lib_vandrel/dbconn/datafields.h"
#include "tests/lib_vandrel/odbc/odbctestconn.h"

namespace vandrel::test {
namespace {

class ODBCProcTest : public tODBCTestBase {
protected:
    // A scripted description of procedure P: one line per parameter, "name|type|data type|buffer length".
    static std::string Described(std::initializer_list<const char *> params) {
        // Each row added below must supply nine values in exactly this column order.
        std::string script =
            "on catalog SQLProcedureColumns\n  columns PROCEDURE_CAT:C:128 PROCEDURE_SCHEM:C:128 "
            "PROCEDURE_NAME:C:128 COLUMN_NAME:C:128 COLUMN_TYPE:I DATA_TYPE:I "
            "TYPE_NAME:C:128 COLUMN_SIZE:I BUFFER_LENGTH:I\n";
        for (const char *p : params) {
            std::string line = p;
            size_t bar = line.find('|');
            std::string name = line.substr(0, bar);
            std::string rest = line.substr(bar + 1);
            size_t last = rest.rfind('|');
            // "@IN_DAY|0|93|16" becomes the row NULL|'dbo'|'P'|'@IN_DAY'|0|93|'t'|0|16. The first
            // bar ends the name and the last one starts the buffer length; the two numbers between
            // them are copied together. COLUMN_SIZE is 0 throughout, so a size the code arrives at
            // must come from the buffer length.
            script += "  row NULL|'dbo'|'P'|'" + name + "'|" + rest.substr(0, last) + "|'t'|0|" +
                      rest.substr(last + 1) + "\n";
        }
        return script;
    }
};

// A statement class whose DBMS writes "()" in a call without parameters.
class tParenStmt : public tODBCStatement {
public:
    using tODBCStatement::tODBCStatement;
    const char *GetProcCallSuffix() override { return "()"; }
};

// The first four members go into the tODBCParam constructor, and the others are what it must make
// of them.
struct tParamCase {
    const char *name;
    double paramType, dataType, bufferLength;
    SQLSMALLINT direction;
    char kind;
    SQLSMALLINT cType;
    SQLULEN columnSize;
    SQLLEN bufferSize;
    bool returnValue;
};

// Inputs are matched to the IN parameters by position, since their names are empty. The OUT
// parameters come back as new fields in the output list, in the order of their declaration.
TEST_F(ODBCProcTest, MariaDBProcedureWithInAndOutParameters) {
    VANDREL_REQUIRE_ENV(my, "VANDREL_TEST_MYSQL");
    auto conn = ServerConnection("MYSQL", my);
    ASSERT_TRUE(conn->Connect()) << conn->GetLastErrorText();
    const std::string name = Unique("twice");
    ASSERT_TRUE(Exec(*conn, "CREATE PROCEDURE " + name +
                                "(IN a INT, IN b VARCHAR(10), OUT doubled INT, OUT label VARCHAR(20)) "
                                "BEGIN SET doubled = a * 2; SET label = CONCAT(b, '!'); END"))
        << conn->GetLastErrorText();
    tDATAFieldList input, output;
    auto *a = new tNumericField("", 'N', 15);
    a->SetDouble(21);
    input.Add(a);
    auto *b = new tCharField("", 'C', 3);
    b->SetText("abc");
    input.Add(b);
    tODBCStatement st(conn.get());
    EXPECT_EQ(st.SPExec(name.c_str(), "", &input, &output), 0) << conn->GetLastErrorText();
    ASSERT_EQ(output.Count(), 2);
    // The input was a double, but the OUT INT comes back as an integer field: 21 * 2 = 42.
    EXPECT_EQ(dynamic_cast<tIntegerField *>(output.Get(0))->GetValue(), 42);
    EXPECT_STREQ(DataFieldText(output.Get(1)), "abc!");
    Exec(*conn, "DROP PROCEDURE " + name);
}

// Needs no connection: tODBCParam derives everything from the four described values.
TEST_F(ODBCProcTest, DescribedParametersBecomeDirectionKindAndSizes) {
    // When the catalog doesn't know the direction, the name helps: @OUT_CODE becomes an output,
    // @IN_CODE and in_lower inputs. An SQL_INTEGER input is bound as a double of kind 'N', while
    // the same type as an output becomes a long of kind 'I'. SQL_LONGVARBINARY gets neither a kind
    // nor a C type.
    const tParamCase cases[] = {
        {"@RETURN_VALUE", SQL_RETURN_VALUE, SQL_INTEGER, 4, SQL_PARAM_OUTPUT, 'I', SQL_C_LONG, 0, 4, true},
        {"", SQL_RESULT_COL, SQL_VARCHAR, 20, SQL_PARAM_OUTPUT, 'C', SQL_C_CHAR, 20, 21, false},
        {"@IN_CODE", SQL_PARAM_TYPE_UNKNOWN, SQL_INTEGER, 4, SQL_PARAM_INPUT, 'N', SQL_C_DOUBLE, 8, 0, false},
        {"@OUT_CODE", SQL_PARAM_TYPE_UNKNOWN, SQL_INTEGER, 4, SQL_PARAM_OUTPUT, 'I', SQL_C_LONG, 4, 4, false},
        {"in_lower", SQL_PARAM_TYPE_UNKNOWN, SQL_CHAR, 3, SQL_PARAM_INPUT, 'C', SQL_C_CHAR, 3, 0, false},
        {"amount", SQL_PARAM_INPUT_OUTPUT, SQL_DECIMAL, 17, SQL_PARAM_INPUT_OUTPUT, 'N', SQL_C_DOUBLE, 8, 8,
         false},
        {"day", SQL_PARAM_INPUT, SQL_TYPE_TIMESTAMP, 16, SQL_PARAM_INPUT, 'J', SQL_C_TIMESTAMP, 16, 0, false},
        {"blob", SQL_PARAM_INPUT, SQL_LONGVARBINARY, 100, SQL_PARAM_INPUT, 0, 0, 100, 0, false},
        {"unknown", SQL_PARAM_OUTPUT, SQL_VARCHAR, -1, SQL_PARAM_OUTPUT, 'C', SQL_C_CHAR, 0, 1, false},
    };
    for (const tParamCase &c : cases) {
        SCOPED_TRACE(c.name);
        tODBCParam p(c.name, c.paramType, c.dataType, c.bufferLength);
        // A result column without a name is called "Result".
        EXPECT_STREQ(p.Name.c_str(), *c.name ? c.name : "Result");
        EXPECT_EQ(p.Direction, c.direction);
        EXPECT_EQ(p.Kind, c.kind);
        EXPECT_EQ(p.CType, c.cType);
        EXPECT_EQ(p.ColumnSize, c.columnSize);
        // Pure inputs need no buffer and expect 0. A text output gets one byte more than its
        // described length, so 20 gives 21; an unknown length of -1 counts as 0 and gives 1.
        EXPECT_EQ(p.BufferLength, c.bufferSize);
        EXPECT_EQ(p.ReturnValue, c.returnValue);
    }
}

// Five parameters are described but the call has four markers, because the return value gets none.
// @IN_DAY and @OUT_NAME have the unknown type 0, so their names decide the direction.
TEST_F(ODBCProcTest, CallTextMarkersAndBoundValues) {
    auto conn = StandinConnection("MSSQL", Described({"@RETURN_VALUE|5|4|4", "@IN_DAY|0|93|16",
                                                      "@COUNT|1|4|4", "@OUT_NAME|0|12|30", "@TOTAL|4|4|4"}) +
                                               "on { call dbo.P(?,?,?,?) }\n");
    ASSERT_TRUE(conn->Connect()) << conn->GetLastErrorText();
    tDATAFieldList input, output;
    auto *day = new tCharField("", 'C', 8);
    // A date given as plain text for a timestamp parameter; SPExec has to convert it before
    // binding.
    day->SetText("20240131");
    input.Add(day);
    auto *count = new tNumericField("", 'N', 15);
    count->SetInt32(5); // a number held as an int32 still reaches the driver as a double
    input.Add(count);
    tODBCStatement st(conn.get());
    ASSERT_EQ(st.SPExec("P", "dbo.", &input, &output), 0) << conn->GetLastErrorText();

    std::string log = StandinLog();
    // The schema is passed as "dbo." with its dot and put straight before the procedure name.
    EXPECT_NE(log.find("CATALOG SQLProcedureColumns dbo.P."), std::string::npos) << log;
    EXPECT_NE(log.find("PREPARE { call dbo.P(?,?,?,?) }"), std::string::npos) << log;
    EXPECT_NE(log.find("PARAM 1 1 ts'2024-01-31 00:00:00.000000000'"), std::string::npos) << log;
    // The line end is part of the search text, so a value such as 50 or 5.5 would not match.
    EXPECT_NE(log.find("PARAM 1 2 5\n"), std::string::npos) << log;
    // The text date was replaced in the caller's list by the date-time field that was bound.
    ASSERT_NE(dynamic_cast<tDateTimeField *>(input.Get(0)), nullptr);
    EXPECT_EQ(input.Get(0)->Length, 24);
    // The outputs are @OUT_NAME and @TOTAL; the return value is not among them.
    ASSERT_EQ(output.Count(), 2);
    EXPECT_STREQ(output.Get(0)->Name.c_str(), "@OUT_NAME");
    // The described 30 bytes plus one.
    EXPECT_EQ(output.Get(0)->Length, 31);
    EXPECT_NE(dynamic_cast<tIntegerField *>(output.Get(1)), nullptr);
}

// Both calls run against the same description, which holds nothing but a return value, so no
// markers are written. The script lists both spellings, and the log shows which one each class
// prepared.
TEST_F(ODBCProcTest, CallWithoutParametersUsesTheStatementsSuffix) {
    auto conn =
        StandinConnection("MSSQL", Described({"@RETURN_VALUE|5|4|4"}) + "on { call P }\non { call P() }\n");
    ASSERT_TRUE(conn->Connect()) << conn->GetLastErrorText();
    tDATAFieldList input, output;
    tODBCStatement plain(conn.get());
    EXPECT_EQ(plain.SPExec("P", "", &input, &output), 0) << conn->GetLastErrorText();
    tParenStmt paren(conn.get());
    EXPECT_EQ(paren.SPExec("P", "", &input, &output), 0) << conn->GetLastErrorText();
    std::string log = StandinLog();
    EXPECT_NE(log.find("PREPARE { call P }\n"), std::string::npos) << log;
    EXPECT_NE(log.find("PREPARE { call P() }\n"), std::string::npos) << log;
    // The described return value adds no field to the output list, even after two calls.
    EXPECT_EQ(output.Count(), 0);
}

// 01004 is the SQLSTATE for truncated data and comes with success and information, not with an
// error. SPExec must still fail, or the caller would take a shortened text for the whole value.
TEST_F(ODBCProcTest, AnOutputCutToItsBufferFailsTheCall) {
    auto conn =
        StandinConnection("MSSQL", Described({"@NAME|4|12|5"}) +
                                       "contains { call P\n  diag 01004 0 String data, right truncated\n"
                                       "  result info\n");
    ASSERT_TRUE(conn->Connect()) << conn->GetLastErrorText();
    tDATAFieldList input, output;
    tODBCStatement st(conn.get());
    EXPECT_EQ(st.SPExec("P", "", &input, &output), -21);
    EXPECT_NE(std::string(conn->GetLastErrorText()).find("01004"), std::string::npos)
        << conn->GetLastErrorText();
}

// Wrong input must be found from the description alone, before a call is prepared.
TEST_F(ODBCProcTest, RefusalsBeforeTheCall) {
    struct tCase {
        const char *what;
        std::vector<const char *> params;
        const char *procedure;
        char inputType; // 0: no input value
        const char *text;
    };
    // The first case needs two inputs and gets one. In the third, @D is an output, so the single
    // input given is already one too many. The fourth fails on an output of a date-time type,
    // which is accepted as an input elsewhere in these tests.
    const tCase cases[] = {
        {"missing input", {"@A|1|4|4", "@B|1|4|4"}, "P", 'N', "Insufficient number of parameters."},
        {"mistyped input", {"@A|1|4|4"}, "P", 'C', "Invalid parameter type."},
        {"input beyond the procedure's", {"@D|4|4|4"}, "P", 'N', "Too many parameters."},
        {"unsupported output", {"@D|4|93|16"}, "P", 0, "Unsupported Input Parameter @D Type J"},
        {"name with SQL", {"@A|1|4|4"}, "P }; DROP TABLE X; {", 'N', "Invalid procedure name"},
    };
    for (const tCase &c : cases) {
        SCOPED_TRACE(c.what);
        std::string script = "on catalog SQLProcedureColumns\n  columns A:C B:C C:C COLUMN_NAME:C:128 "
                             "COLUMN_TYPE:I DATA_TYPE:I G:C H:I BUFFER_LENGTH:I\n";
        for (const char *p : c.params) {
            std::string line = p;
            // For "@A|1|4|4" the bars are at 2, 4 and 6, which yields the name @A, parameter type
            // 1, data type 4 and buffer length 4.
            size_t a = line.find('|'), b = line.find('|', a + 1), d = line.find('|', b + 1);
            script += "  row NULL|NULL|'P'|'" + line.substr(0, a) + "'|" + line.substr(a + 1, b - a - 1) +
                      "|" + line.substr(b + 1, d - b - 1) + "|'t'|0|" + line.substr(d + 1) + "\n";
        }
        // The description is part of the script, so each case needs a connection of its own.
        auto conn = StandinConnection("MSSQL", script);
        ASSERT_TRUE(conn->Connect()) << conn->GetLastErrorText();
        tDATAFieldList input, output;
        if (c.inputType == 'N') {
            auto *n = new tNumericField("", 'N', 15);
            n->SetDouble(1);
            input.Add(n);
        } else if (c.inputType == 'C') {
            auto *t = new tCharField("", 'C', 3);
            t->SetText("abc");
            input.Add(t);
        }
        tODBCStatement st(conn.get());
        // SPExec returns -21 for the failed call, while the connection keeps -19 as the reason;
        // the two are not interchangeable.
        EXPECT_EQ(st.SPExec(c.procedure, "", &input, &output), -21);
        EXPECT_EQ(conn->GetLastErrorCode(), -19);
        EXPECT_NE(std::string(conn->GetLastErrorText()).find(c.text), std::string::npos)
            << conn->GetLastErrorText();
        // Matters most for the name with SQL in it: its text must not get as far as a prepared
        // statement.
        EXPECT_EQ(StandinLog().find("PREPARE"), std::string::npos) << StandinLog();
    }
}

// Runs the same kind of call on functions, whose parameters the real driver describes.
TEST_F(ODBCProcTest, PostgresFunctionWithInAndOutParameters) {
    VANDREL_REQUIRE_ENV(pg, "VANDREL_TEST_PG");
    auto conn = ServerConnection("POSTGRES", pg);
    ASSERT_TRUE(conn->Connect()) << conn->GetLastErrorText();
    // A schema of its own holds both functions, so the single DROP with CASCADE at the end removes
    // them together.
    const std::string schema = Unique("sp");
    ASSERT_TRUE(Exec(*conn, "CREATE SCHEMA " + schema)) << conn->GetLastErrorText();
    ASSERT_TRUE(Exec(*conn, "CREATE FUNCTION " + schema +
                                ".calc(a integer, b varchar, OUT total integer, OUT label varchar) AS "
                                "$$ SELECT a * 2, b || '!' $$ LANGUAGE sql"))
        << conn->GetLastErrorText();

    tDATAFieldList input, output;
    auto *a = new tNumericField("", 'N', 15);
    a->SetDouble(21);
    input.Add(a);
    auto *b = new tCharField("", 'C', 5);
    b->SetText("hello");
    input.Add(b);
    tODBCStatement st(conn.get());
    EXPECT_EQ(st.SPExec("calc", (schema + ".").c_str(), &input, &output), 0) << conn->GetLastErrorText();
    ASSERT_EQ(output.Count(), 2);
    // The names come from the server's description, as the caller gave none.
    EXPECT_STREQ(output.Get(0)->Name.c_str(), "total");
    EXPECT_STREQ(output.Get(1)->Name.c_str(), "label");
    ASSERT_NE(dynamic_cast<tIntegerField *>(output.Get(0)), nullptr);
    EXPECT_EQ(dynamic_cast<tIntegerField *>(output.Get(0))->GetValue(), 42);
    EXPECT_STREQ(DataFieldText(output.Get(1)), "hello!");

    // An INOUT parameter comes back as an output; inputs are consumed by the IN ones only. A text output
    // of no declared size still arrives whole.
    ASSERT_TRUE(Exec(*conn, "CREATE FUNCTION " + schema +
                                ".bump(IN a integer, INOUT b integer, OUT note text) LANGUAGE plpgsql AS "
                                "$$ BEGIN b := a + 1; note := repeat('x', 300); END $$"))
        << conn->GetLastErrorText();
    tDATAFieldList input2, output2;
    auto *n = new tNumericField("", 'N', 15);
    n->SetDouble(6);
    // One input is enough for three parameters: 6 goes to a, and the function sets b to 6 + 1 = 7.
    input2.Add(n);
    // The statement that already called calc is used again, so nothing of its bindings may reach
    // this call.
    EXPECT_EQ(st.SPExec("bump", (schema + ".").c_str(), &input2, &output2), 0) << conn->GetLastErrorText();
    ASSERT_EQ(output2.Count(), 2);
    EXPECT_EQ(dynamic_cast<tIntegerField *>(output2.Get(0))->GetValue(), 7);
    // The 300 characters are compared in full, so a text cut to some assumed buffer size would
    // fail here.
    EXPECT_EQ(std::string(DataFieldText(output2.Get(1))), std::string(300, 'x'));

    Exec(*conn, "DROP SCHEMA " + schema + " CASCADE");
}

} // namespace
} // namespace vandrel::test
