// labels: e2e
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/lib_vandrel/dbserver/tableserver.h"

namespace vandrel::test {
namespace {

// Index of the first statement of connection `conn` (any connection when 0) holding `text`, or -1.
int Find(const std::vector<tStandinStatement> &statements, const std::string &text, int conn = 0) {
    for (size_t i = 0; i < statements.size(); ++i)
        if (statements[i].Sql.find(text) != std::string::npos && (conn == 0 || statements[i].Conn == conn))
            return static_cast<int>(i);
    return -1;
}

// Two sessions insert into one auto-numbered table at once, through the real server: the first INSERT is
// slow, and the second waits on the table's named lock until the first has read its number back, so each
// session's CURRVAL is its own insert's (the stand-in answers a CURRVAL with the number of its connection).
TEST(OeInsertLockE2E, TwoSessionsInsertingAtOnceGetTheirOwnNumbers) {
    tTableServer server("", tDbms::StandIn("OPENEDGE"));
    ASSERT_TRUE(server.Start()) << server.Failure();
    ASSERT_EQ(server.MakeTable("T1", 0), "");
    tStandinScript rules;
    rules.Contains("SYSPROGRESS.SYSSEQUENCES").Columns({"S:C:32"}).Row({"'T1_STANDIN_SEQ'"});
    rules.Contains("SYSPROGRESS.SYSTRIGGER").Columns({"T:C:32"}).Row({"'T1_BIR'"});
    rules.Contains("INSERT INTO STANDIN.T1").Times(1).Delay(1500).RowCount(1);
    rules.Contains("INSERT INTO STANDIN.T1").RowCount(1);
    rules.Contains("T1_STANDIN_SEQ.CURRVAL").Columns({"C:I"}).Row({"$conn"});
    ASSERT_TRUE(rules.AppendTo(server.ScriptPath()));

    tTableClient a, b;
    for (tTableClient *s : {&a, &b}) {
        ASSERT_TRUE(s->Login(server.Port(), server.Environment())) << server.Process().Output();
        ASSERT_EQ(s->Open("T1"), 0) << s->Error();
    }
    const tStandinLog &log = server.Log();
    const size_t mark = log.Mark();
    double first = -1, second = -1;
    int16_t firstStatus = -1, secondStatus = -1;
    std::thread one([&] { firstStatus = a.Write(a.Image({{"A1_COD", "A01"}}), &first); });
    // The second insert starts while the first is in the DBMS.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Find(log.Statements(mark), "INSERT INTO STANDIN.T1") < 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::thread two([&] { secondStatus = b.Write(b.Image({{"A1_COD", "B01"}}), &second); });
    one.join();
    two.join();
    ASSERT_EQ(firstStatus, 0) << a.Error();
    ASSERT_EQ(secondStatus, 0) << b.Error();
    EXPECT_GT(first, 0);
    EXPECT_GT(second, 0);
    EXPECT_NE(first, second);

    const std::vector<tStandinStatement> st = log.Statements(mark);
    const int insertA = Find(st, "INSERT INTO STANDIN.T1");
    ASSERT_GE(insertA, 0) << log.Text(mark);
    const int connA = st[static_cast<size_t>(insertA)].Conn;
    const int readA = Find(st, "CURRVAL", connA);
    int insertB = -1;
    for (size_t i = static_cast<size_t>(insertA) + 1; i < st.size() && insertB < 0; ++i)
        if (st[i].Sql.find("INSERT INTO STANDIN.T1") != std::string::npos)
            insertB = static_cast<int>(i);
    ASSERT_GE(readA, 0) << log.Text(mark);
    ASSERT_GE(insertB, 0) << log.Text(mark);
    EXPECT_GT(insertB, readA) << log.Text(mark);
    EXPECT_EQ(first, static_cast<double>(connA));
}

} // namespace
} // namespace vandrel::test
