#include <gtest/gtest.h>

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

// A Tibero 6 server whose procedure P1 takes (IN NUMBER, OUT VARCHAR2, IN VARCHAR2, OUT NUMBER) and whose
// procedure P2 takes one argument of the type given.
tStandinScript Tibero(const char *p2Type, const char *p2InOut) {
    return tStandinScript()
        .Contains("select * from v$version")
        .Columns({"NAME:#1:40", "VALUE:#1:40"})
        .Row({"'PRODUCT_MAJOR'", "'6'"})
        .Contains("from gv$session")
        .Columns({"CODE:#1:64"})
        .Row({"'1,2,1'"})
        .Contains("FROM USER_PROCEDURES")
        .ParamIs(1, "'P1'")
        .Columns({"N:#1:128"})
        .Row({"'P1'"})
        .Contains("FROM USER_PROCEDURES")
        .ParamIs(1, "'P2'")
        .Columns({"N:#1:128"})
        .Row({"'P2'"})
        .Contains("FROM USER_ARGUMENTS")
        .ParamIs(1, "'P1'")
        .Columns({"A:#1:30", "T:#1:64", "IO:#1:10", "L:#2:22", "P:#2:22", "S:#2:22", "POS:#2:22"})
        .Row({"'N_IN'", "'NUMBER'", "'IN'", "22", "NULL", "NULL", "1"})
        .Row({"'MSG'", "'VARCHAR2'", "'OUT'", "100", "NULL", "NULL", "2"})
        .Row({"'C_IN'", "'VARCHAR2'", "'IN'", "10", "NULL", "NULL", "3"})
        .Row({"'TOTAL'", "'NUMBER'", "'IN/OUT'", "22", "NULL", "NULL", "4"})
        .Contains("FROM USER_ARGUMENTS")
        .ParamIs(1, "'P2'")
        .Columns({"A:#1:30", "T:#1:64", "IO:#1:10", "L:#2:22", "P:#2:22", "S:#2:22", "POS:#2:22"})
        .Row({"'X'", std::string("'") + p2Type + "'", std::string("'") + p2InOut + "'", "22", "NULL", "NULL",
              "1"})
        .Contains("begin P1(")
        .Line("  out 2 hello")
        .Line("  out 4 42.5");
}

std::vector<std::string> Calls(size_t mark) {
    std::vector<std::string> out;
    for (const auto &st : g_standin->Log().Statements(mark))
        if (st.Sql.rfind("begin ", 0) == 0)
            out.push_back(st.Sql);
    return out;
}

TEST(OracleProcTest, TiberoCallsTheFoundNameAndItsOutNumbersArrive) {
    ASSERT_TRUE(g_standin->Rules(Tibero("NUMBER", "IN")));
    tOracleConnection conn("TIBERO", "ENV", "scott", "tiger");
    conn.SetUp();
    ASSERT_TRUE(conn.Connect());
    ASSERT_TRUE(conn.IsTibero());
    tDATAFieldList input, output;
    auto *n = new tNumericField("A", 'N', 8);
    n->SetDouble(5);
    input.Add(n);
    auto *c = new tCharField("B", 'C', 10);
    c->SetText("ab");
    input.Add(c);
    size_t mark = g_standin->Log().Mark();
    ASSERT_EQ(conn.SPExec("p1", &input, &output), 0) << conn.GetLastErrorText();
    EXPECT_EQ(Calls(mark), std::vector<std::string>{"begin P1(:1,:2,:3,:4); end;"});
    ASSERT_EQ(output.Count(), 2);
    EXPECT_EQ(output[0]->Type, 'C');
    EXPECT_STREQ(static_cast<tCharField *>(output[0])->GetText(), "hello");
    EXPECT_EQ(output[1]->Type, 'N');
    EXPECT_DOUBLE_EQ(static_cast<tNumericField *>(output[1])->GetDouble(), 42.5);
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
            if (type == 'N')
                input.Add(new tNumericField("A", 'N', 8));
            else
                input.Add(new tCharField("B", 'C', 10));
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
