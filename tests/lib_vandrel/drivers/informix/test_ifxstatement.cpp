// The Informix statement over the stand-in ODBC driver: the padded fetch, stored procedures described from
// sysproccolumns and called with their inputs bound, and the query files and their statement kinds.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "lib_common/commbuffer.h"
#include "lib_vandrel/dbconn/datafields.h"
#include "lib_vandrel/isam/queryfile.h"
#include "tests/lib_vandrel/drivers/informix/ifxtestenv.h"

namespace vandrel::test {
namespace {

using S = tStandinScript;
using Lines = std::vector<std::string>;

class IfxStatement : public IfxTest {
protected:
    // The description rows of a procedure: name, kind, type code, length.
    static S Procedure(const std::string &name,
                       const std::vector<std::tuple<std::string, int, int, int>> &rows) {
        S s;
        s.On("from sysproccolumns where procid").ParamIs(1, S::LoggedText(name));
        s.Columns({"PARAMNAME:C:128", "PARAMATTR:I", "PARAMTYPE:I", "PARAMLEN:I"});
        for (const auto &[param, kind, type, length] : rows)
            s.Row({S::Value(param), std::to_string(kind), std::to_string(type), std::to_string(length)});
        return s;
    }
};

TEST_F(IfxStatement, CharacterColumnsFetchPaddedToTheirWidth) {
    Script(S().On("SELECT A FROM P").Columns({"A:C:10"}).Row({"'AB'"}).Row({"NULL"}));
    tInformixConnection *db = Make();
    std::unique_ptr<tInformixStmt> stmt(db->NewStmt());
    ASSERT_TRUE(stmt->ExecDirect("SELECT A FROM P", "test", true, false));
    ASSERT_TRUE(stmt->Fetch());
    EXPECT_STREQ(stmt->FieldAsPChar(0), "AB        ");
    ASSERT_TRUE(stmt->Fetch());
    EXPECT_STREQ(stmt->FieldAsPChar(0), "          ");
    EXPECT_FALSE(stmt->Fetch());
}

TEST_F(IfxStatement, ProceduresAreCalledWithAMarkerPerInput) {
    S s = Procedure("P0", {});
    s.Append(Procedure("P1", {{"a", 1, 0, 10}, {"b", 4, 2, 4}, {"c", 1, 13, 20}}));
    s.On("{ call P0}").Columns({"R:I"}).Row({"7"}).More().Columns({"X:I"}).Row({"1"}).Row({"2"});
    s.Append(Procedure("P2", {}));
    s.On("{ call P2}").Columns({"R:T"}).Row({"'no stamp'"});
    s.On("{ call P1(?,?)}").Columns({"OUT1:C:5", "OUT2:N:15:2"}).Row({"'ok'", "2.5"});
    Script(s);
    tInformixConnection *db = Make();

    size_t mark = Mark();
    tDATAFieldList in, out;
    EXPECT_EQ(db->SPExec("P0", &in, &out), 0) << db->GetLastErrorText();
    ASSERT_EQ(out.Count(), 1);
    EXPECT_EQ(Sent(mark).back(), "{ call P0}");
    // The second result set is passed over, to the end.
    const Lines lines = log_.Lines(mark);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "MORERESULTS"), 2) << ::testing::PrintToString(lines);

    // A result row the fetch cannot read fails the call.
    tDATAFieldList cutIn, cutOut;
    EXPECT_EQ(db->SPExec("P2", &cutIn, &cutOut), -21);

    auto text = [](const char *name, const char *value) {
        auto *f = new tCharField(name, 'C', 10);
        f->SetText(value);
        return f;
    };
    tDATAFieldList in1, out1;
    in1.Add(text("a", "first"));
    in1.Add(text("c", "it's"));
    mark = Mark();
    EXPECT_EQ(db->SPExec("P1", &in1, &out1), 0) << db->GetLastErrorText();
    EXPECT_EQ(Sent(mark).back(), "{ call P1(?,?)} ['first','it's']");
    ASSERT_EQ(out1.Count(), 2);
    EXPECT_STREQ(static_cast<tCharField *>(out1.Get(0))->GetText(), "ok   ");
    EXPECT_DOUBLE_EQ(static_cast<tNumericField *>(out1.Get(1))->GetDouble(), 2.5);

    // One input short: nothing is called.
    tDATAFieldList in2, out2;
    in2.Add(text("a", "first"));
    mark = Mark();
    EXPECT_EQ(db->SPExec("P1", &in2, &out2), -21);
    EXPECT_EQ(log_.Find({"{ call"}, mark).size(), 0u);
}

TEST_F(IfxStatement, ADateInputGivenAsTextBecomesADate) {
    S s = Procedure("PD", {{"d", 1, 7, 4}});
    s.On("{ call PD(?)}").Columns({"R:I"}).Row({"1"});
    Script(s);
    tInformixConnection *db = Make();
    tDATAFieldList in, out;
    auto *f = new tCharField("d", 'C', 8);
    f->SetText("20240131");
    in.Add(f);
    EXPECT_EQ(db->SPExec("PD", &in, &out), 0) << db->GetLastErrorText();
    auto *date = dynamic_cast<tDateTimeField *>(in.Get(0));
    ASSERT_NE(date, nullptr);
    EXPECT_EQ(date->GetStamp().year, 2024);
    EXPECT_EQ(date->GetStamp().month, 1);
    EXPECT_EQ(date->GetStamp().day, 31);
}

TEST_F(IfxStatement, ProcedureNamesThatAreNoPlainNamesAreRefusedBeforeAnySQL) {
    tInformixConnection *db = Make();
    for (const std::string &bad :
         {std::string("P'X"), std::string("P\"X"), std::string("P;X"), std::string("P]X"), std::string("P--"),
          std::string("P{X"), std::string("P X"), std::string(129, 'P')}) {
        SCOPED_TRACE(bad);
        const size_t mark = Mark();
        tDATAFieldList in, out;
        EXPECT_EQ(db->SPExec(bad.c_str(), &in, &out), -21);
        EXPECT_EQ(Sent(mark), Lines{});
    }
}

TEST_F(IfxStatement, QueryFilesAndTheirStatementKinds) {
    Script(S().On("SELECT A1_COD FROM SA1010").Columns({"A1_COD:C:6", "A1_VAL:N:15:2"}).Row({"'X'", "1"}));
    tInformixConnection *db = Make();
    tCommBuffer buffer;
    std::unique_ptr<tQueryFile> file(db->GetQueryFile(&buffer, 1, "SELECT A1_COD FROM SA1010", nullptr));
    ASSERT_NE(file, nullptr) << db->GetLastErrorText();
    EXPECT_EQ(file->GetTableDef()->GetFieldCount(), 2);
    EXPECT_EQ(db->GetQueryFile(&buffer, 1, "SELECT 1 FROM SB1010 WHERE 1=0", nullptr), nullptr);
    EXPECT_NE(std::string(db->GetLastErrorText()).find("Query does not return any supported column."),
              std::string::npos);

    struct {
        const char *sql;
        bool query;
    } cases[] = {{"SELECT * FROM T", true},         {"EXECUTE PROCEDURE P(1)", true},
                 {" execute\tprocedure p", true},   {"EXECUTE FUNCTION F()", false},
                 {"EXECUTE IMMEDIATE 'x'", false},  {"UPDATE T SET A = 1", false},
                 {"SELECT A INTO B FROM T", false}, {"EXECUTEPROCEDURE P", false}};
    for (const auto &c : cases)
        EXPECT_EQ(db->IsQueryStatement(c.sql), c.query) << c.sql;
}

} // namespace
} // namespace vandrel::test
