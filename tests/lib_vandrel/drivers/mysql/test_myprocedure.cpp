// labels: mariadb
// MySQL stored procedures against the real MariaDB: inputs bound, outputs through session variables.

#include <algorithm>
#include <string>
#include <vector>

#include "lib_vandrel/dbconn/datafields.h"
#include "tests/lib_vandrel/drivers/mysql/mytestenv.h"

namespace vandrel::test {
namespace {

// Calls stored procedures through SPExec and checks its return code, the output fields it builds
// and what the procedure did to the database. SetUp creates the procedures, each aimed at one
// situation: mixed parameter directions, decimals and dates, no outputs, extra result sets, an
// output never set. Tests fill an input list in parameter order and read the outputs back by
// position, where an in/out parameter counts as an output. Return code 0 means the call ran; -21
// is expected when it could not.
class MyProcedureTest : public MyTest {
protected:
    void SetUp() override {
        MyTest::SetUp();
        // The base SetUp can leave db_ empty, and the statements below need a connection.
        if (!db_)
            return;
        ASSERT_TRUE(Exec("create table T (A int)"));
        // With a = 7 this yields c = 14 and e = 1.75. The coalesce makes the starting value of d
        // visible: a NULL shows up as the text 'null' in front of the plus sign.
        ASSERT_TRUE(
            Exec("create procedure P_MIX(IN a INT, IN b VARCHAR(30), OUT c INT, INOUT d VARCHAR(40), OUT "
                 "e DOUBLE) begin set c = a * 2; set d = concat(coalesce(d, 'null'), '+', b); set e = a / "
                 "4; end"));
        ASSERT_TRUE(Exec("create procedure P_DEC(IN x DECIMAL(10,2), IN d DATE, OUT y DECIMAL(10,2), OUT s "
                         "VARCHAR(10)) begin set y = x * 2; set s = date_format(d, '%d/%m/%Y'); end"));
        ASSERT_TRUE(Exec("create procedure P_NONE(IN a INT) begin insert into T values (a); end"));
        // The two selects send result sets to the client ahead of the output value, so the call
        // must get past both before c can be read.
        ASSERT_TRUE(
            Exec("create procedure P_ROWS(OUT c INT) begin select 1; select 2 from dual; set c = 5; end"));
        ASSERT_TRUE(Exec("create procedure P_NOSET(OUT c INT) begin end"));
    }
    // The tests hand the new field to a tDATAFieldList and do not delete it themselves.
    static tNumericField *Number(double value) {
        auto *field = new tNumericField("N", 'N', 15);
        field->SetDouble(value);
        return field;
    }
    static tCharField *Text(const char *value) {
        auto *field = new tCharField("C", 'C', 30);
        field->SetText(value);
        return field;
    }
    // The cast is unchecked: position i must hold an integer output, or the behaviour is
    // undefined. The same goes for Double and Chars with their own field types.
    static int32_t Int(tDATAFieldList &list, int32_t i) {
        return static_cast<tIntegerField *>(list.Get(i))->GetValue();
    }
    static double Double(tDATAFieldList &list, int32_t i) {
        return static_cast<tNumericField *>(list.Get(i))->GetDouble();
    }
    static std::string Chars(tDATAFieldList &list, int32_t i) {
        return static_cast<tCharField *>(list.Get(i))->GetText();
    }
};

TEST_F(MyProcedureTest, InputsOutputsAndInOuts) {
    tDATAFieldList in, out;
    in.Add(Number(7));
    // Spliced into the call as plain text, this value would close the string and drop T. The count
    // on T further down proves that the table is still there and empty.
    in.Add(Text("x'); drop table T; --"));
    // The procedure was created as P_MIX; the lower-case name must find it too, and the logged
    // call is expected to carry the upper-case one.
    ASSERT_EQ(db_->SPExec("p_mix", &in, &out), 0) << db_->GetLastErrorText();
    ASSERT_EQ(out.Count(), 3);
    EXPECT_EQ(out.Get(0)->Type, 'I');
    EXPECT_EQ(Int(out, 0), 14);
    // An in/out parameter is passed as its variable, which starts as NULL.
    EXPECT_EQ(Chars(out, 1), "null+x'); drop table T; --");
    EXPECT_DOUBLE_EQ(Double(out, 2), 1.75);
    EXPECT_EQ(Value("select count(*) from T"), "0");
    // The server logs the executed call with the values in place of the markers.
    const std::string call = "call `" + tMyTestEnv::Get().Database() + "`.P_MIX('7',";
    const std::vector<std::string> sent = tMyTestEnv::Statements(*db_);
    if (!EnvOrEmpty("VANDREL_TEST_MYSQL_LOG").empty()) {
        EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [&](const std::string &s) {
            return s.find(call) == 0 && s.find(",@a,@b,@c)") != std::string::npos;
        })) << call;
    }

    // A missing input goes as NULL.
    tDATAFieldList one, again;
    // Only a is given, so b is NULL. In MySQL concat with a NULL argument is NULL, so d comes back
    // NULL and reads as empty text, while c is still 2 * 2 = 4.
    one.Add(Number(2));
    ASSERT_EQ(db_->SPExec("P_MIX", &one, &again), 0) << db_->GetLastErrorText();
    EXPECT_EQ(Int(again, 0), 4);
    EXPECT_EQ(Chars(again, 1), "");
}

TEST_F(MyProcedureTest, DecimalsAndDatesKeepTheirValue) {
    tDATAFieldList in, out;
    // 12.75 doubled is 25.5, which a binary double holds exactly. The date goes in as year, month,
    // day without separators and comes back rearranged by date_format, which shows that the server
    // took it as a date.
    in.Add(Number(12.75));
    in.Add(Text("20240131"));
    ASSERT_EQ(db_->SPExec("P_DEC", &in, &out), 0) << db_->GetLastErrorText();
    ASSERT_EQ(out.Count(), 2);
    EXPECT_DOUBLE_EQ(Double(out, 0), 25.5);
    EXPECT_EQ(Chars(out, 1), "31/01/2024");
}

TEST_F(MyProcedureTest, ProceduresWithoutOutputsWithRowsAndLeavingOutputsUnset) {
    tDATAFieldList in, out;
    in.Add(Number(3));
    EXPECT_EQ(db_->SPExec("P_NONE", &in, &out), 0) << db_->GetLastErrorText();
    EXPECT_EQ(out.Count(), 0);
    EXPECT_EQ(Value("select A from T"), "3");

    tDATAFieldList none, rows;
    EXPECT_EQ(db_->SPExec("P_ROWS", &none, &rows), 0) << db_->GetLastErrorText();
    ASSERT_EQ(rows.Count(), 1);
    EXPECT_EQ(Int(rows, 0), 5);
    // @a still holds 5 from that call; this one must not see it.
    tDATAFieldList unset;
    EXPECT_EQ(db_->SPExec("P_NOSET", &none, &unset), 0) << db_->GetLastErrorText();
    ASSERT_EQ(unset.Count(), 1);
    // The unset output is NULL on the server and reads as 0 in an integer field.
    EXPECT_EQ(Int(unset, 0), 0);

    EXPECT_EQ(db_->SPExec("P_MISSING", &none, &unset), -21);
}

TEST_F(MyProcedureTest, MoreThanTwentySixOutputsAreRefused) {
    std::string params, body;
    // Builds o0 to o26, which is 27 outputs and one past the limit. After two rounds params reads
    // "OUT o0 INT, OUT o1 INT". The procedure itself is valid, as its creation is asserted, so the
    // refusal comes from SPExec.
    for (int i = 0; i < 27; ++i) {
        params += std::string(i ? ", " : "") + "OUT o" + std::to_string(i) + " INT";
        body += "set o" + std::to_string(i) + " = " + std::to_string(i) + "; ";
    }
    ASSERT_TRUE(Exec("create procedure P_WIDE(" + params + ") begin " + body + "end"));
    tDATAFieldList none, out;
    EXPECT_EQ(db_->SPExec("P_WIDE", &none, &out), -21);
}

} // namespace
} // namespace vandrel::test
