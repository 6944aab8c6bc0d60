#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib_vandrel/dbconn/datafields.h"
#include "lib_vandrel/drivers/oracle/oracleconnection.h"
#include "tests/lib_vandrel/drivers/oracle/ocistandin.h"
#include "tests/support/standinstrict.h"

namespace vandrel {
namespace {

using test::tStandinScript;

test::tOCIStandinEnvironment *g_standin = static_cast<test::tOCIStandinEnvironment *>(
    ::testing::AddGlobalTestEnvironment(new test::tOCIStandinEnvironment));

// A Tibero 6 server whose procedure P1 takes (IN NUMBER, OUT VARCHAR2, IN VARCHAR2, IN/OUT NUMBER, IN/OUT
// VARCHAR2) and whose procedure P2 takes one argument of the type given. P1 answers only the IN/OUT values
// 7 and 'ab', which it changes.
tStandinScript Tibero(const char *p2Type, const char *p2InOut) {
    const char *const arguments =
        "SELECT ARGUMENT_NAME, CAST ( DATA_TYPE AS VARCHAR(64) ), IN_OUT, DATA_LENGTH, "
        "DATA_PRECISION, DATA_SCALE, POSITION FROM USER_ARGUMENTS WHERE OBJECT_NAME = "
        ":1 ORDER BY 7";
    const char *const procedures = "SELECT OBJECT_NAME FROM USER_PROCEDURES WHERE OBJECT_NAME = :1";
    return test::TiberoLoginRules("6", "1,2,1")
        .On(procedures)
        .ParamIs(1, "'P1'")
        .Columns({"N:#1:128"})
        .Row({"'P1'"})
        .On(procedures)
        .ParamIs(1, "'P2'")
        .Columns({"N:#1:128"})
        .Row({"'P2'"})
        .On(procedures)
        .Columns({"N:#1:128"})
        .On(arguments)
        .ParamIs(1, "'P1'")
        .Columns({"A:#1:30", "T:#1:64", "IO:#1:10", "L:#2:22", "P:#2:22", "S:#2:22", "POS:#2:22"})
        .Row({"'N_IN'", "'NUMBER'", "'IN'", "22", "NULL", "NULL", "1"})
        .Row({"'MSG'", "'VARCHAR2'", "'OUT'", "100", "NULL", "NULL", "2"})
        .Row({"'C_IN'", "'VARCHAR2'", "'IN'", "10", "NULL", "NULL", "3"})
        .Row({"'TOTAL'", "'NUMBER'", "'IN/OUT'", "22", "NULL", "NULL", "4"})
        .Row({"'LABEL'", "'VARCHAR2'", "'IN/OUT'", "200", "NULL", "NULL", "5"})
        .On(arguments)
        .ParamIs(1, "'P2'")
        .Columns({"A:#1:30", "T:#1:64", "IO:#1:10", "L:#2:22", "P:#2:22", "S:#2:22", "POS:#2:22"})
        .Row({"'X'", std::string("'") + p2Type + "'", std::string("'") + p2InOut + "'", "22", "NULL", "NULL",
              "1"})
        .On("begin P1(:1,:2,:3,:4,:5); end;")
        .ParamIs(4, "'7.0000000000'")
        .ParamIs(5, "'ab'")
        .Line("  out 2 'hello'")
        .Line("  out 4 42.5")
        .Line("  out 5 '" + std::string(200, 'L') + "'");
}

std::vector<std::string> Calls(size_t mark) {
    std::vector<std::string> out;
    for (const auto &st : g_standin->Log().Statements(mark))
        if (st.Sql.rfind("begin ", 0) == 0)
            out.push_back(st.Sql);
    return out;
}

// The IN/OUT arguments take the next inputs and come back as the procedure changed them, a text longer
// than the client's input too: the buffer bound is the output field's, not the client's field.
TEST(OracleProcTest, TiberoCallsTheFoundNameAndItsOutAndInOutValuesArrive) {
    ASSERT_TRUE(g_standin->Rules(Tibero("NUMBER", "IN")));
    tOracleConnection conn("TIBERO", "ENV", "scott", "tiger");
    conn.SetUp();
    ASSERT_TRUE(conn.Connect());
    ASSERT_TRUE(conn.IsTibero());
    tDATAFieldList input, output;
    // The client's values as the request handler makes them: texts as long as the value sent.
    for (const char *value : {"5", "ab", "7", "ab"}) {
        if (std::isdigit(static_cast<unsigned char>(value[0]))) {
            auto *n = new tNumericField("N", 'N', 8);
            n->SetDouble(std::atof(value));
            input.Add(n);
        } else {
            auto *c = new tCharField("C", 'C', static_cast<uint16_t>(std::strlen(value)));
            c->SetText(value);
            input.Add(c);
        }
    }
    size_t mark = g_standin->Log().Mark();
    ASSERT_EQ(conn.SPExec("p1", &input, &output), 0)
        << conn.GetLastErrorText() << g_standin->Log().Text(mark);
    EXPECT_EQ(Calls(mark), std::vector<std::string>{"begin P1(:1,:2,:3,:4,:5); end;"});
    ASSERT_EQ(output.Count(), 3);
    EXPECT_EQ(output[0]->Type, 'C');
    EXPECT_STREQ(static_cast<tCharField *>(output[0])->GetText(), "hello");
    EXPECT_EQ(output[1]->Type, 'N');
    EXPECT_DOUBLE_EQ(static_cast<tNumericField *>(output[1])->GetDouble(), 42.5);
    EXPECT_EQ(output[2]->Type, 'C');
    EXPECT_EQ(std::string(static_cast<tCharField *>(output[2])->GetText()), std::string(200, 'L'));
}

TEST(OracleProcTest, TiberoRefusals) {
    struct Case {
        const char *procedure;
        const char *p2Type;
        const char *p2InOut;
        std::vector<char> inputs;
        int16_t status;
        const char *message;
    } cases[] = {
        {"P9", "NUMBER", "IN", {'N'}, -19, "Stored Procedure P9 not found."},
        {"P1", "NUMBER", "IN", {'N'}, -41, "Insufficient number of parameters (1)."},
        // An IN/OUT argument takes an input as an IN one does.
        {"P1", "NUMBER", "IN", {'N', 'C', 'N'}, -41, "Insufficient number of parameters (3)."},
        {"P2", "VARCHAR2", "IN/OUT", {}, -41, "Insufficient number of parameters (0)."},
        {"P2", "VARCHAR2", "IN/OUT", {'N'}, -41, "Invalid parameter type (N - C)"},
        {"P2", "VARCHAR2", "IN/OUT", {'L'}, -41, "Input value of IN/OUT Param (X) longer than 255."},
        {"P2", "NUMBER", "IN", {'C'}, -41, "Invalid parameter type (C - N)"},
        {"P2", "DATE", "IN", {'C'}, -41, "Unsupported Input Param (X) as (DATE)."},
        {"P2", "DATE", "OUT", {}, -41, "Unsupported Output Param (X) as (DATE)."},
        {"P1;X", "NUMBER", "IN", {}, -19, "Invalid object name [P1;X]."},
        {"P1@LINK", "NUMBER", "IN", {}, -19, "Invalid object name [P1@LINK]."},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.message);
        ASSERT_TRUE(g_standin->Rules(Tibero(k.p2Type, k.p2InOut)));
        tOracleConnection conn("TIBERO", "ENV", "scott", "tiger");
        conn.SetUp();
        ASSERT_TRUE(conn.Connect());
        tDATAFieldList input, output;
        for (char type : k.inputs) {
            if (type == 'N') {
                input.Add(new tNumericField("A", 'N', 8));
            } else if (type == 'L') { // a text longer than an output field holds
                auto *c = new tCharField("B", 'C', 256);
                c->SetText(std::string(256, 'y').c_str());
                input.Add(c);
            } else {
                input.Add(new tCharField("B", 'C', 10));
            }
        }
        size_t mark = g_standin->Log().Mark();
        EXPECT_EQ(conn.SPExec(k.procedure, &input, &output), k.status);
        EXPECT_NE(std::string(conn.GetLastErrorText()).find(k.message), std::string::npos)
            << conn.GetLastErrorText();
        EXPECT_EQ(Calls(mark), std::vector<std::string>{});
    }
}

} // namespace
} // namespace vandrel
