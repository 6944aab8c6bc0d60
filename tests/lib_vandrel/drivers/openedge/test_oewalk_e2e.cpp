// labels: e2e
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/lib_vandrel/dbserver/sessionclient.h"
#include "tests/lib_vandrel/dbserver/tableserver.h"

namespace vandrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The log since the mark of the one connection that sent a statement holding the fragment: other
// connections of the server write in between.
std::string ConnectionText(const tStandinLog &log, size_t mark, const std::string &fragment) {
    const std::vector<tStandinStatement> found = log.Find({fragment}, mark);
    if (found.empty())
        return "<no statement with " + fragment + ">\n" + log.Text(mark);
    std::string text;
    for (const std::string &line : log.Lines(mark, found.front().Conn))
        text += line + "\n";
    return text;
}

// The ordinal of a field of the open reply (0 when it has none).
int16_t Ordinal(const tTableClient &client, const std::string &name) {
    for (size_t i = 0; i < client.Fields.size(); ++i)
        if (client.Fields[i].Name == name)
            return static_cast<int16_t>(i + 1);
    return 0;
}

std::vector<long> Longs(const std::vector<int> &values) {
    return std::vector<long>(values.begin(), values.end());
}

// The real server on the OPENEDGE stand-in: a table of 100 records walked both ways across pages of 40, in
// record-number order and in the order of its index, each page a TOP 40 select read WITH (NOLOCK), the key
// of the last record of a page written as a plain literal.
TEST(OeWalkE2E, WalksBothWaysAcrossPagesInBothOrders) {
    tTableServer server("", tDbms::StandIn("OPENEDGE"));
    ASSERT_TRUE(server.Start()) << server.Failure();
    ASSERT_EQ(server.MakeTable("T_WALK", 100), "");
    const tStandinTable &table = server.StandinTable("T_WALK");
    const size_t mark = server.Log().Mark();
    // Each walk on a session of its own, so that no page comes from an earlier walk's cache.
    for (const int order : {0, 1})
        for (const int step : {1, -1}) {
            SCOPED_TRACE(std::to_string(order) + (step > 0 ? " forward" : " backward"));
            tTableClient client;
            ASSERT_TRUE(client.Login(server.Port(), server.Environment()));
            ASSERT_EQ(client.Open("T_WALK"), 0) << client.Error();
            ASSERT_EQ(client.SetOrder(static_cast<int16_t>(order)), 0);
            std::vector<long> expected = Longs(table.Order(order - 1));
            if (step < 0)
                std::reverse(expected.begin(), expected.end());
            EXPECT_EQ(client.Walk(step), expected);
        }
    const std::string text = server.Log().Text(mark);
    for (const std::string page :
         {"SELECT  TOP 40 R_E_C_N_O_ FROM STANDIN.T_WALK WHERE R_E_C_N_O_  > 40 ORDER BY R_E_C_N_O_ WITH "
          "(NOLOCK)",
          "SELECT  TOP 40 R_E_C_N_O_ FROM STANDIN.T_WALK WHERE R_E_C_N_O_  < 61 ORDER BY R_E_C_N_O_ DESC "
          "WITH (NOLOCK)",
          "SELECT  TOP 40 R_E_C_N_O_ FROM STANDIN.T_WALK WHERE  A1_COD = 'C040  ' AND R_E_C_N_O_  > 61 ORDER "
          "BY A1_COD,R_E_C_N_O_ WITH (NOLOCK)",
          "SELECT  TOP 40 R_E_C_N_O_ FROM STANDIN.T_WALK WHERE  A1_COD  > 'C040  ' ORDER BY "
          "A1_COD,R_E_C_N_O_ WITH (NOLOCK)"})
        EXPECT_THAT(text, HasSubstr(page)) << text.substr(0, 3000);
    EXPECT_THAT(text, Not(HasSubstr("LIMIT")));
    EXPECT_THAT(text, Not(HasSubstr("CAST(")));
}

// Writes of values a literal must not carry as they are: the insert, the update and the memo's own update
// bind them, the delete and the recall write only the record number; the transaction commits.
TEST(OeWalkE2E, WritesOfHostileValuesGoOutBound) {
    tTableServer server("", tDbms::StandIn("OPENEDGE"));
    ASSERT_TRUE(server.Start()) << server.Failure();
    ASSERT_EQ(server.MakeTable("T_WRITE", 3), "");
    tTableClient s;
    ASSERT_TRUE(s.Login(server.Port(), server.Environment()));
    ASSERT_EQ(s.Open("T_WRITE"), 0) << s.Error();
    const int16_t ordinal = Ordinal(s, "A1_OBS");
    ASSERT_GT(ordinal, 0);
    const size_t mark = server.Log().Mark();
    ASSERT_EQ(s.Transaction(OP_STRCMTCTL), 0);
    double recno = -1;
    ASSERT_EQ(s.Write(s.Image({{"A1_COD", "';--"}, {"A1_NOME", "x' OR '1'='1"}}), &recno), 0) << s.Error();
    EXPECT_EQ(recno, 4);
    ASSERT_EQ(s.Lock(2), 0) << s.Error();
    ASSERT_EQ(s.BlobWrite(ordinal, "memo's\r\nend"), 0) << s.Error();
    ASSERT_EQ(s.Update(2, s.Image({{"A1_COD", "\"; DR"}, {"A1_NOME", "a\x01\xe9"}})), 0) << s.Error();
    ASSERT_EQ(s.Lock(3), 0) << s.Error();
    ASSERT_EQ(s.Delete(3), 0) << s.Error();
    ASSERT_EQ(s.Recall(3), 0) << s.Error();
    ASSERT_EQ(s.Transaction(OP_COMMIT), 0) << s.Error();
    ASSERT_EQ(s.Transaction(OP_ENDCMTCTL), 0);

    const tStandinLog &log = server.Log();
    const std::string text = ConnectionText(log, mark, "INSERT INTO STANDIN.T_WRITE(");
    const std::vector<tStandinStatement> insert = log.Find({"INSERT INTO STANDIN.T_WRITE("}, mark);
    ASSERT_EQ(insert.size(), 1u) << text;
    EXPECT_EQ(insert[0].Sql,
              "INSERT INTO STANDIN.T_WRITE(A1_COD,A1_NOME,D_E_L_E_T_,R_E_C_N_O_) VALUES ( ?,?,?,?)");
    EXPECT_EQ(insert[0].Values(), "'';--  ','x' OR '1'='1        ',' ',4");
    const std::vector<tStandinStatement> update = log.Find({"UPDATE STANDIN.T_WRITE SET A1_COD = ?"}, mark);
    ASSERT_EQ(update.size(), 1u) << text;
    EXPECT_EQ(update[0].Values(), "'\"; DR ','a\x01\xe9                 ',0,2");
    // The memo goes out bound, line end and all, in an update of its own.
    EXPECT_THAT(text, HasSubstr("EXECUTE UPDATE STANDIN.T_WRITE SET A1_OBS = ? WHERE R_E_C_N_O_ = 2\n"
                                "PARAM 1 1 'memo's"));
    const size_t deleted = text.find(
        "EXEC UPDATE STANDIN.T_WRITE SET D_E_L_E_T_ = '*' ,R_E_C_D_E_L_ = R_E_C_N_O_ WHERE R_E_C_N_O_ = 3");
    const size_t recalled =
        text.find("EXEC UPDATE STANDIN.T_WRITE SET D_E_L_E_T_ = ' ' ,R_E_C_D_E_L_ = 0 WHERE R_E_C_N_O_ = 3");
    const size_t commit = text.find("\nCOMMIT\n");
    ASSERT_NE(deleted, std::string::npos) << text;
    EXPECT_LT(deleted, recalled) << text;
    EXPECT_LT(recalled, commit) << text;
    // No value reached a statement's text.
    for (const tStandinStatement &st : log.Statements(mark))
        for (const char *value : {"';--", "OR '1'", "\"; DR", "memo's"})
            EXPECT_EQ(st.Sql.find(value), std::string::npos) << st.Sql;
}

// A memo read back whole, line ends and quotes kept; a transaction rolled back ends with ROLLBACK and no
// COMMIT after its insert; the switches OpenEdge lacks (lock in the database, row stamps, insert dates)
// answer NOT SUPPORTED.
TEST(OeWalkE2E, MemoReadRollbackAndTheSwitchesItLacks) {
    tTableServer server("", tDbms::StandIn("OPENEDGE"));
    ASSERT_TRUE(server.Start()) << server.Failure();
    const std::string memo = "first line\r\nit's the second";
    tStandinScript rules;
    rules.Contains("SELECT A1_OBS FROM STANDIN.T_MEMO WHERE R_E_C_N_O_ = 2 WITH (NOLOCK)")
        .Columns({"A1_OBS:M:0"})
        .Row({tStandinScript::Value(memo)});
    ASSERT_EQ(server.AddStandinRules(rules), "");
    ASSERT_EQ(server.MakeTable("T_MEMO", 3), "");
    tTableClient s;
    ASSERT_TRUE(s.Login(server.Port(), server.Environment()));
    ASSERT_EQ(s.Open("T_MEMO"), 0) << s.Error();
    const int16_t ordinal = Ordinal(s, "A1_OBS");
    std::string read = "<unread>";
    EXPECT_TRUE(s.BlobRead(ordinal, 2, read)) << s.Error();
    EXPECT_EQ(read.c_str(), memo) << "the reply's text ends with its NUL";

    const size_t mark = server.Log().Mark();
    ASSERT_EQ(s.Transaction(OP_STRCMTCTL), 0);
    ASSERT_EQ(s.Write(s.Image({{"A1_COD", "R01"}})), 0) << s.Error();
    ASSERT_EQ(s.Transaction(OP_ROLLBACK), 0) << s.Error();
    ASSERT_EQ(s.Transaction(OP_ENDCMTCTL), 0);
    const std::string text = ConnectionText(server.Log(), mark, "INSERT INTO STANDIN.T_MEMO(");
    const size_t insert = text.find("EXECUTE INSERT INTO STANDIN.T_MEMO(");
    ASSERT_NE(insert, std::string::npos) << text;
    EXPECT_NE(text.find("\nROLLBACK\n", insert), std::string::npos) << text;
    EXPECT_EQ(text.find("COMMIT"), std::string::npos) << text;

    tSessionClient c;
    ASSERT_TRUE(c.Login(server.Port(), server.Environment()));
    EXPECT_EQ(c.Internal(40, "SET_USELOCKINDB_ON"), "USELOCKINDB NOT SUPPORTED");
    EXPECT_EQ(c.Internal(40, "SET_USEROWSTAMP_ON"), "ROWSTAMP NOT SUPPORTED");
    EXPECT_EQ(c.Internal(40, "SET_AUTOSTAMP_ON"), "AUTOSTAMP NOT SUPPORTED");
}

} // namespace
} // namespace vandrel::test
