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

// TIBERO/ODBC: Tibero in ODBC mode (OracleODBC) over the stand-in ODBC driver, with the same script and a log
// of its own.
test::tOCIStandinEnvironment *g_standin = static_cast<
    test::tOCIStandinEnvironment *>(::testing::AddGlobalTestEnvironment(new test::tOCIStandinEnvironment(
    "[TIBERO/ODBC]\nOracleODBC=1\nClientLibrary=libodbc.so.2\nConnectionMode=2\nConnectionString=DRIVER=" +
    test::StandinDriverPath() + ";SCRIPT=@DIR@/oci.script;LOG=@DIR@/odbc.log\n")));

// A Tibero 6 server whose procedure P1 takes (IN NUMBER, OUT VARCHAR2, IN VARCHAR2, IN/OUT NUMBER, IN/OUT
// VARCHAR2) and whose procedure P2 takes one argument of the type given, giving back `p2Out` in it. P1
// answers only the inputs 5 and 'ab', with empty buffers for its OUT and IN/OUT arguments.
tStandinScript Tibero(const char *p2Type, const char *p2InOut, const std::string &p2Out = "'12'") {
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
        .On("begin P2(:1); end;")
        .ParamIs(1, "''")
        .Line("  out 1 " + p2Out)
        .On("begin P1(:1,:2,:3,:4,:5); end;")
        .ParamIs(1, "'5.0000000000'")
        .ParamIs(2, "''")
        .ParamIs(3, "'ab'")
        .ParamIs(4, "''")
        .ParamIs(5, "''")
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

// The IN arguments take the client's inputs in order; the OUT and IN/OUT ones get fresh output fields that
// come back as the procedure filled them.
TEST(OracleProcTest, TiberoCallsTheFoundNameAndItsOutAndInOutValuesArrive) {
    ASSERT_TRUE(g_standin->Rules(Tibero("NUMBER", "IN")));
    tOracleConnection conn("TIBERO", "ENV", "scott", "tiger");
    conn.SetUp();
    ASSERT_TRUE(conn.Connect());
    ASSERT_TRUE(conn.IsTibero());
    tDATAFieldList input, output;
    // The client's values as the request handler makes them: texts as long as the value sent.
    for (const char *value : {"5", "ab"}) {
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

// An IN/OUT argument takes no input; a caller without an output list still gets the call made; a procedure
// that leaves an OUT argument NULL fails the call (its buffer has no indicator), its old bytes no value.
TEST(OracleProcTest, TiberoInOutWithoutInputsWithoutAnOutputListAndANullOut) {
    struct Case {
        const char *p2Type;
        const char *p2Out;
        bool outputList;
        int16_t status;
        const char *outputs; // type=value of each output
    } cases[] = {
        {"VARCHAR2", "'12'", true, 0, "C=12"},
        {"NUMBER", "'12'", true, 0, "N=12"},
        {"NUMBER", "'12'", false, 0, ""},
        {"VARCHAR2", "'12'", false, 0, ""},
        {"VARCHAR2", "NULL", true, -19, "C="},
        {"NUMBER", "NULL", true, -19, "N=0"},
        // Number types the dictionary names otherwise (an INTEGER or DECIMAL argument is a NUMBER there).
        {"FLOAT", "'2.5'", true, 0, "N=2"},
        {"BINARY_INTEGER", "'12'", true, 0, "N=12"},
        {"PL/SQL PLS_INTEGER", "'12'", true, 0, "N=12"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.p2Type) + " " + k.p2Out + (k.outputList ? "" : " without an output list"));
        ASSERT_TRUE(g_standin->Rules(Tibero(k.p2Type, "IN/OUT", k.p2Out)));
        tOracleConnection conn("TIBERO", "ENV", "scott", "tiger");
        conn.SetUp();
        ASSERT_TRUE(conn.Connect());
        tDATAFieldList input, output;
        size_t mark = g_standin->Log().Mark();
        EXPECT_EQ(conn.SPExec("P2", &input, k.outputList ? &output : nullptr), k.status)
            << conn.GetLastErrorText() << g_standin->Log().Text(mark);
        EXPECT_EQ(Calls(mark), std::vector<std::string>{"begin P2(:1); end;"});
        if (k.status != 0) {
            EXPECT_NE(std::string(conn.GetLastErrorText()).find("ORA-01405"), std::string::npos)
                << conn.GetLastErrorText();
        }
        std::string outputs;
        for (int32_t i = 0; i < output.Count(); ++i) {
            outputs += (i ? " " : "") + std::string(1, output[i]->Type) + "=";
            if (output[i]->Type == 'C')
                outputs += static_cast<tCharField *>(output[i])->GetText();
            else
                outputs += std::to_string(static_cast<int>(static_cast<tNumericField *>(output[i])->GetDouble()));
        }
        EXPECT_EQ(outputs, k.outputs);
    }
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
        {"P2", "INTERVAL DAY TO SECOND", "OUT", {}, -41, "Unsupported Output Param (X) as (INTERVAL DAY"},
        // Inputs the procedure has no IN argument for are refused, not dropped; an IN/OUT one takes none.
        {"P2", "NUMBER", "IN", {'N', 'N'}, -41, "Too many parameters."},
        {"P2", "NUMBER", "IN/OUT", {'N'}, -41, "Too many parameters."},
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

// Tibero in ODBC mode calls a procedure as Oracle in ODBC mode does: the ODBC call with "?" markers, its
// arguments and their directions from the driver's description, so that IN/OUT numbers (INTEGER, DECIMAL)
// and OUT texts come back; an input past the IN arguments is refused before anything runs.
TEST(OracleProcTest, TiberoOverOdbcCallsWithMarkersAndGetsItsOutputsBack) {
    const std::string call = "{ call SCOTT.P2(?,?,?,?) }";
    ASSERT_TRUE(g_standin->Rules(
        test::TiberoLoginRules("6", "1,2,1")
            .Line("on catalog SQLProcedureColumns")
            .Line(
                "  columns PROCEDURE_CAT:C:128 PROCEDURE_SCHEM:C:128 PROCEDURE_NAME:C:128 COLUMN_NAME:C:128 "
                "COLUMN_TYPE:I DATA_TYPE:I TYPE_NAME:C:128 COLUMN_SIZE:I BUFFER_LENGTH:I")
            .Line("  row NULL|'SCOTT'|'P2'|'X'|1|3|'NUMBER'|22|8")
            .Line("  row NULL|'SCOTT'|'P2'|'MSG'|4|12|'VARCHAR2'|100|100")
            .Line("  row NULL|'SCOTT'|'P2'|'TOTAL'|2|3|'NUMBER'|22|8")
            .Line("  row NULL|'SCOTT'|'P2'|'CNT'|2|4|'INTEGER'|10|4")
            .On(call)
            .ParamIs(1, "5")
            .Line("  out 2 'hello'")
            .Line("  out 3 42.5")
            .Line("  out 4 7")));
    const test::tStandinLog log((g_standin->dir / "odbc.log").string());
    for (int inputs : {1, 2}) {
        SCOPED_TRACE(inputs);
        tOracleConnection conn("TIBERO", "ODBC", "scott", "tiger");
        conn.SetUp();
        ASSERT_TRUE(conn.Connect()) << conn.GetLastErrorText();
        ASSERT_TRUE(conn.IsTibero());
        tDATAFieldList input, output;
        for (int i = 0; i < inputs; ++i) {
            auto *n = new tNumericField("N", 'N', 15);
            n->SetDouble(5 + i);
            input.Add(n);
        }
        const size_t mark = log.Mark();
        const int16_t status = conn.SPExec("P2", &input, &output);
        const std::string sent = log.Text(mark);
        if (inputs == 2) {
            EXPECT_EQ(status, -21);
            EXPECT_NE(std::string(conn.GetLastErrorText()).find("Too many parameters."), std::string::npos)
                << conn.GetLastErrorText();
            EXPECT_EQ(sent.find("PREPARE"), std::string::npos) << sent;
            continue;
        }
        ASSERT_EQ(status, 0) << conn.GetLastErrorText() << sent;
        EXPECT_NE(sent.find("PREPARE " + call), std::string::npos) << sent;
        EXPECT_EQ(sent.find("begin "), std::string::npos) << sent;
        std::string outputs;
        for (int32_t i = 0; i < output.Count(); ++i) {
            tDATAField *f = output[i];
            outputs += (i ? " " : "") + std::string(f->Name.c_str()) + "=";
            if (auto *c = dynamic_cast<tCharField *>(f))
                outputs += c->GetText();
            else if (auto *n = dynamic_cast<tNumericField *>(f))
                outputs += tString().sprintf("%g", n->GetDouble()).c_str();
            else if (auto *k = dynamic_cast<tIntegerField *>(f))
                outputs += std::to_string(k->GetValue());
        }
        EXPECT_EQ(outputs, "MSG=hello TOTAL=42.5 CNT=7");
    }
}

} // namespace
} // namespace vandrel
