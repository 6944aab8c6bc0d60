// The Informix statement over the stand-in ODBC driver: the padded fetch, stored procedures described from
// sysproccolumns and called with their inputs bound, bulk inserts with memos, and the query files and their
// statement kinds.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib_common/commbuffer.h"
#include "lib_vandrel/dbconn/datafields.h"
#include "lib_vandrel/isam/queryfile.h"
#include "tests/lib_vandrel/drivers/informix/ifxtestenv.h"
#include "tests/support/bulkrows.h"

namespace vandrel::test {
namespace {

using S = tStandinScript;
using Lines = std::vector<std::string>;

class IfxStatement : public IfxTest {
protected:
    // What a bulk insert sent since the mark: the prepare, the executions and their parameters, the data
    // asked for at execution and the array size set.
    Lines Bulk(size_t mark) const {
        Lines out;
        for (const std::string &line : log_.Lines(mark))
            for (const char *head : {"PREPARE", "EXEC", "PARAM", "NEEDDATA", "STMTATTR 22 "})
                if (line.rfind(head, 0) == 0) {
                    out.push_back(line);
                    break;
                }
        return out;
    }

    // The description rows of a procedure: name, kind, type code, length.
    static S Procedure(const std::string &name,
                       const std::vector<std::tuple<std::string, int, int, int>> &rows) {
        S s;
        s.Contains("from sysproccolumns where procid").ParamIs(1, S::LoggedText(name));
        s.Columns({"PARAMNAME:C:128", "PARAMATTR:I", "PARAMTYPE:I", "PARAMLEN:I"});
        for (const auto &[param, kind, type, length] : rows)
            s.Row({S::Value(param), std::to_string(kind), std::to_string(type), std::to_string(length)});
        return s;
    }
};

TEST_F(IfxStatement, CharacterColumnsFetchPaddedToTheirWidth) {
    Script(S().Contains("SELECT A FROM P").Columns({"A:C:10"}).Row({"'AB'"}).Row({"NULL"}));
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
    s.Contains("{ call P0}").Columns({"R:I"}).Row({"7"}).More().Columns({"X:I"}).Row({"1"}).Row({"2"});
    s.Append(Procedure("P2", {}));
    s.Contains("{ call P2}").Columns({"R:T"}).Row({"'no stamp'"});
    s.Contains("{ call P1(?,?)}").Columns({"OUT1:C:5", "OUT2:N:15:2"}).Row({"'ok'", "2.5"});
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

// An input-output text is bound to a buffer as long as the procedure declares it, not to the client's
// shorter input field: a long output comes back whole after the result row's fields. A procedure without
// a result set, or whose call ends with a warning, has run and answers 0.
TEST_F(IfxStatement, InputOutputTextsComeBackWholeAndCallsThatRanAnswerZero) {
    const std::string longOut(200, 'X');
    S s = Procedure("PIO", {{"io", 2, 13, 255}, {"n", 1, 0, 10}});
    s.Contains("{ call PIO(?,?)}").Columns({"R:N:15:2"}).Row({"7"}).Line("  out 1 '" + longOut + "'");
    s.Append(Procedure("PNONE", {{"io", 2, 0, 20}}));
    s.Contains("{ call PNONE(?)}").Line("  out 1 'changed'");
    s.Append(Procedure("PWARN", {}));
    s.Contains("{ call PWARN}").Diag("01000", 0, "procedure said something").Result("info");
    Script(s);
    tInformixConnection *db = Make();
    auto text = [](const char *name, const char *value, uint16_t length) {
        auto *f = new tCharField(name, 'C', length);
        f->SetText(value);
        return f;
    };

    tDATAFieldList in, out;
    in.Add(text("io", "ab", 2));
    in.Add(text("n", "x", 1));
    size_t mark = Mark();
    ASSERT_EQ(db->SPExec("PIO", &in, &out), 0) << db->GetLastErrorText();
    EXPECT_EQ(Sent(mark).back(), "{ call PIO(?,?)} ['ab','x']");
    ASSERT_EQ(out.Count(), 2);
    EXPECT_DOUBLE_EQ(static_cast<tNumericField *>(out.Get(0))->GetDouble(), 7);
    EXPECT_EQ(out.Get(1)->Name, "io");
    EXPECT_EQ(std::string(static_cast<tCharField *>(out.Get(1))->GetText()), longOut);
    EXPECT_STREQ(static_cast<tCharField *>(in.Get(0))->GetText(), "ab");

    tDATAFieldList noneIn, noneOut;
    noneIn.Add(text("io", "a", 1));
    EXPECT_EQ(db->SPExec("PNONE", &noneIn, &noneOut), 0) << db->GetLastErrorText();
    ASSERT_EQ(noneOut.Count(), 1);
    EXPECT_STREQ(static_cast<tCharField *>(noneOut.Get(0))->GetText(), "changed");

    tDATAFieldList warnIn, warnOut;
    mark = Mark();
    EXPECT_EQ(db->SPExec("PWARN", &warnIn, &warnOut), 0) << db->GetLastErrorText();
    EXPECT_EQ(log_.Find({"{ call PWARN}"}, mark).size(), 1u);
    EXPECT_EQ(warnOut.Count(), 0);
}

// Input-output numbers of every width take the client's numbers, and what the procedure left in them comes
// back after the result row's fields, in the order of the parameters; inputs beyond the described ones
// refuse the call before it runs.
TEST_F(IfxStatement, InputOutputNumbersComeBackAndExtraInputsAreRefused) {
    S s = Procedure("PNUM", {{"i", 2, 2, 4}, {"t", 1, 0, 5}, {"d", 2, 5, 8}, {"f", 2, 3, 8}});
    s.Contains("{ call PNUM(?,?,?,?)}").Line("  out 1 42").Line("  out 3 3.25").Line("  out 4 NULL");
    s.Append(Procedure("PONE", {{"a", 1, 0, 10}}));
    s.Contains("{ call PONE(?)}");
    Script(s);
    tInformixConnection *db = Make();
    auto number = [](const char *name, double value) {
        auto *f = new tNumericField(name, 'N', 15, 8);
        f->SetDouble(value);
        return f;
    };
    auto text = [](const char *name, const char *value) {
        auto *f = new tCharField(name, 'C', 10);
        f->SetText(value);
        return f;
    };
    tDATAFieldList in, out;
    in.Add(number("i", 5));
    in.Add(text("t", "tx"));
    in.Add(number("d", 2.5));
    in.Add(number("f", 0.5));
    size_t mark = Mark();
    ASSERT_EQ(db->SPExec("PNUM", &in, &out), 0) << db->GetLastErrorText();
    EXPECT_EQ(Sent(mark).back(), "{ call PNUM(?,?,?,?)} [5,'tx',2.5,0.5]");
    ASSERT_EQ(out.Count(), 3);
    EXPECT_EQ(out.Get(0)->Name, "i");
    EXPECT_EQ(static_cast<tIntegerField *>(out.Get(0))->GetValue(), 42);
    EXPECT_EQ(out.Get(1)->Name, "d");
    EXPECT_DOUBLE_EQ(static_cast<tNumericField *>(out.Get(1))->GetDouble(), 3.25);
    EXPECT_EQ(out.Get(2)->Name, "f");
    EXPECT_DOUBLE_EQ(static_cast<tNumericField *>(out.Get(2))->GetDouble(), 0);

    // An integer parameter takes whole numbers of its range only.
    tDATAFieldList fraction, fractionOut;
    fraction.Add(number("i", 1.5));
    fraction.Add(text("t", "tx"));
    fraction.Add(number("d", 1));
    fraction.Add(number("f", 1));
    mark = Mark();
    EXPECT_EQ(db->SPExec("PNUM", &fraction, &fractionOut), -21);
    EXPECT_NE(std::string(db->GetLastErrorText()).find("Invalid parameter type."), std::string::npos);
    EXPECT_EQ(log_.Find({"{ call"}, mark).size(), 0u);

    tDATAFieldList extra, extraOut;
    extra.Add(text("a", "first"));
    extra.Add(text("b", "second"));
    mark = Mark();
    EXPECT_EQ(db->SPExec("PONE", &extra, &extraOut), -21);
    EXPECT_NE(std::string(db->GetLastErrorText()).find("Too many parameters."), std::string::npos)
        << db->GetLastErrorText();
    EXPECT_EQ(log_.Find({"{ call"}, mark).size(), 0u);
}

// An owner-qualified procedure is described by its name and its owner, and called with its markers.
TEST_F(IfxStatement, OwnerQualifiedProceduresAreDescribed) {
    S s;
    s.On("select paramname, paramattr, paramtype, paramlen from sysproccolumns where procid == (select "
         "sysprocedures.procid from sysprocedures where upper(sysprocedures.procname) == upper(?) and "
         "upper(sysprocedures.owner) == upper(?)) order by paramid asc")
        .ParamIs(1, S::LoggedText("PX"))
        .ParamIs(2, S::LoggedText("sales"))
        .Columns({"PARAMNAME:C:128", "PARAMATTR:I", "PARAMTYPE:I", "PARAMLEN:I"})
        .Row({S::Value("a"), "1", "0", "10"});
    s.Contains("{ call sales.PX(?)}").Columns({"R:I"}).Row({"3"});
    Script(s);
    tInformixConnection *db = Make();
    tDATAFieldList in, out;
    auto *f = new tCharField("a", 'C', 5);
    f->SetText("v");
    in.Add(f);
    const size_t mark = Mark();
    ASSERT_EQ(db->SPExec("sales.PX", &in, &out), 0) << db->GetLastErrorText();
    EXPECT_EQ(Sent(mark).back(), "{ call sales.PX(?)} ['v']");
    ASSERT_EQ(out.Count(), 1);
    EXPECT_DOUBLE_EQ(static_cast<tNumericField *>(out.Get(0))->GetDouble(), 3);
}

TEST_F(IfxStatement, ADateInputGivenAsTextBecomesADate) {
    S s = Procedure("PD", {{"d", 1, 7, 4}});
    s.Contains("{ call PD(?)}").Columns({"R:I"}).Row({"1"});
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

// Rows with memos go one by one on one prepared text: the record numbers counted from the first, a memo
// longer than the ones before it whole (its buffer grown), an empty memo as NULL, text memos as text and
// the others as bytes; none is asked for at execution.
TEST_F(IfxStatement, BulkInsertsWithMemosGoRowByRow) {
    Script(S().On("INSERT INTO T (NAME,TXT,BIN,R_E_C_N_O_) VALUES (?,?,?,?)")
               .RowCount(1)
               .On("INSERT INTO T (NAME) VALUES (?)")
               .RowCount(2));
    tInformixConnection *db = Make();
    tBulk bulk;
    bulk.Field("R_E_C_N_O_", 'R').Field("NAME", 'C', 4).Field("TXT", 'M', 11).Field("BIN", 'M', 10);
    bulk.Value("a").Value("abc").Value(std::string("\0\x01", 2));
    bulk.Value("b b").Value("abcde").Value("");
    bulk.Value("").Value("").Value(std::string(3000, 'z'));
    const char *insert = "INSERT INTO T (NAME,TXT,BIN,R_E_C_N_O_) VALUES (?,?,?,?)";
    const size_t mark = Mark();
    std::unique_ptr<tInformixStmt> stmt(db->NewStmt());
    ASSERT_TRUE(stmt->ExecArrayFromStream(insert, "test", bulk.Fields(), bulk.Stream(), 3, true, 100))
        << db->GetLastErrorText();
    EXPECT_EQ(stmt->GetArrayRowCount(), 3);
    EXPECT_EQ(bulk.Stream().GetDataLength(), 0u) << "the stream is emptied";
    const Lines expected = {"PREPARE " + std::string(insert),
                            "EXECUTE",
                            "PARAM 1 1 '100'",
                            "PARAM 1 2 'a'",
                            "PARAM 1 3 'abc'",
                            "PARAM 1 4 x'0001'",
                            "EXECUTE",
                            "PARAM 1 1 '101'",
                            "PARAM 1 2 'b b'",
                            "PARAM 1 3 'abcde'",
                            "PARAM 1 4 NULL",
                            "EXECUTE",
                            "PARAM 1 1 '102'",
                            "PARAM 1 2 ''",
                            "PARAM 1 3 NULL",
                            "PARAM 1 4 " + S::Bytes(std::string(3000, 'z'))};
    EXPECT_EQ(Bulk(mark), expected);

    // Without a memo the rows go in one array execution.
    tBulk plain;
    plain.Field("NAME", 'C', 4).Value("x").Value("y");
    const size_t arrayMark = Mark();
    ASSERT_TRUE(stmt->ExecArrayFromStream("INSERT INTO T (NAME) VALUES (?)", "test", plain.Fields(),
                                          plain.Stream(), 2, false, 0));
    EXPECT_EQ(Bulk(arrayMark), (Lines{"STMTATTR 22 2", "EXEC INSERT INTO T (NAME) VALUES (?)",
                                      "PARAM 1 1 'x'", "PARAM 2 1 'y'"}));
}

// What a bulk insert with memos refuses, and where it stops: a stream that does not hold its rows (a value
// wider than its field, a length past the stream's end, fewer rows than counted) and a native date before any
// row is sent, a row the DBMS refuses after the rows before it, named in the report.
TEST_F(IfxStatement, BulkInsertsWithMemosStopAtTheFirstFault) {
    Script(S().Contains("INSERT INTO T")
               .ParamIs(1, "'dup'")
               .Diag("23000", -268, "Unique constraint violated.")
               .On("INSERT INTO T {*}")
               .RowCount(1));
    tInformixConnection *db = Make();
    struct tCase {
        const char *what;
        std::function<void(tBulk &)> build;
        int32_t rows;
        int32_t code;
        const char *text;
        int executed; // rows sent
        int stored;   // rows the DBMS took
    };
    const tCase cases[] = {
        {"value wider than its field",
         [](tBulk &b) {
             b.Field("A", 'C', 2).Field("M", 'M', 11).Value("ok").Value("m").Value("long").Value("m");
         },
         2, -19, "Invalid bind parameter size 4 - Expected 2 (Row 2 Col 1)", 0, 0},
        {"fewer rows than counted",
         [](tBulk &b) { b.Field("A", 'C', 3).Field("M", 'M', 11).Value("a").Value("m"); }, 2, -19,
         "the stream ends before the length of a value (Row 2 Col 1)", 0, 0},
        {"memo of a later row past the end",
         [](tBulk &b) { b.Field("A", 'C', 3).Field("M", 'M', 11).Value("a").Value("m").Value("b").Raw(9); },
         2, -19, "value length 9 with 0 bytes left (Row 2 Col 2)", 0, 0},
        {"native date",
         [](tBulk &b) { b.Field("M", 'M', 11).Field("J", 'J', 8).Value("m").Value("20240101"); }, 1, -19,
         "Native Date not supported.", 0, 0},
        {"memo past the end",
         [](tBulk &b) { b.Field("A", 'C', 3).Field("M", 'M', 10).Value("a").Raw(70000); }, 1, -19,
         "value length 70000", 0, 0},
        {"row refused",
         [](tBulk &b) {
             b.Field("A", 'C', 3).Field("M", 'M', 10).Value("a").Value("m").Value("dup").Value("m");
         },
         2, -268, "Row 2 Execute Error", 2, 1},
    };
    for (const tCase &c : cases) {
        SCOPED_TRACE(c.what);
        tBulk bulk;
        c.build(bulk);
        const size_t mark = Mark();
        std::unique_ptr<tInformixStmt> stmt(db->NewStmt());
        EXPECT_FALSE(stmt->ExecArrayFromStream("INSERT INTO T VALUES (?,?)", "test", bulk.Fields(),
                                               bulk.Stream(), c.rows, false, 0));
        EXPECT_EQ(db->GetLastErrorCode(), c.code);
        EXPECT_NE(std::string(db->GetLastErrorText()).find(c.text), std::string::npos)
            << db->GetLastErrorText();
        const Lines sent = Bulk(mark);
        EXPECT_EQ(std::count(sent.begin(), sent.end(), "EXECUTE"), c.executed)
            << ::testing::PrintToString(sent);
        EXPECT_EQ(stmt->GetArrayRowCount(), c.stored);
        EXPECT_EQ(stmt->GetHandle(), nullptr) << "closed";
    }
}

TEST_F(IfxStatement, QueryFilesAndTheirStatementKinds) {
    Script(S().Contains("SELECT A1_COD FROM SA1010")
               .Columns({"A1_COD:C:6", "A1_VAL:N:15:2"})
               .Row({"'X'", "1"})
               .On("SELECT 1 FROM SB1010 WHERE 1=0"));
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
    } cases[] = {{"SELECT * FROM T", true},
                 {"EXECUTE PROCEDURE P(1)", true},
                 {" execute\tprocedure p", true},
                 {"EXECUTE FUNCTION F()", false},
                 {"EXECUTE IMMEDIATE 'x'", false},
                 {"UPDATE T SET A = 1", false},
                 {"SELECT A INTO B FROM T", false},
                 {"EXECUTEPROCEDURE P", false},
                 {"EXECUTE PROCEDURE P(1); DROP TABLE T", false},
                 {"EXECUTE PROCEDURE P('; {')", true}};
    for (const auto &c : cases)
        EXPECT_EQ(db->IsQueryStatement(c.sql), c.query) << c.sql;
}

} // namespace
} // namespace vandrel::test
