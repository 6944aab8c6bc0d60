// labels: e2e
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/lib_vandrel/dbserver/tableserver.h"

namespace vandrel::test {
namespace {

using ::testing::HasSubstr;

// The real server on the MSSQL stand-in: a table of 100 records opened, walked both ways across pages of 40
// written with TOP.
TEST(MsWalkE2E, OpenAndWalkBothWays) {
    tTableServer server("", tDbms::StandIn("MSSQL"));
    ASSERT_TRUE(server.Start()) << server.Failure();
    ASSERT_EQ(server.MakeTable("T_WALK", 100), "");
    tTableClient client;
    ASSERT_TRUE(client.Login(server.Port(), server.Environment()));
    const size_t mark = server.Log().Mark();
    ASSERT_EQ(client.Open("T_WALK"), 0) << server.Log().Text(mark) << server.Process().Output();
    std::vector<long> forward = client.Walk(1);
    std::vector<long> backward = client.Walk(-1);
    std::vector<long> expected;
    for (long r = 1; r <= 100; ++r)
        expected.push_back(r);
    EXPECT_EQ(forward, expected) << server.Log().Text(mark);
    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(backward, expected);
    EXPECT_THAT(server.Log().Text(mark),
                HasSubstr("SELECT  TOP 40 R_E_C_N_O_ FROM dbo.T_WALK WHERE R_E_C_N_O_  > 40"));
}

// UseLockInDB in a transaction: the engine's lock, then the row's UPDLOCK; a lock time-out of the database
// refuses the lock with -31 and names the holder from the lock rows; a deadlock ends the transaction.
TEST(MsWalkE2E, LocksInTheDatabase) {
    tTableServer server("", tDbms::StandIn("MSSQL"));
    server.AddEnvironment("E2ELK", {{"UseLockInDB", "1"}, {"LockTimeout", "3"}});
    ASSERT_TRUE(server.Start()) << server.Failure();
    ASSERT_EQ(server.MakeTable("T_LOCK", 10), "");
    tStandinScript rules;
    rules.On("SELECT R_E_C_N_O_ FROM dbo.[T_LOCK] WITH (UPDLOCK) WHERE R_E_C_N_O_ = 3")
        .Diag("HY000", 1222, "Lock request time out period exceeded.");
    rules.On("SELECT R_E_C_N_O_ FROM dbo.[T_LOCK] WITH (UPDLOCK) WHERE R_E_C_N_O_ = 4")
        .Diag("40001", 1205, "Transaction was deadlocked and has been chosen as the deadlock victim.");
    rules.On("FROM sys.dm_tran_locks").Columns({"S:I", "M:C:60"}).Row({"53", "'U'"});
    ASSERT_EQ(server.AddStandinRules(rules), "");

    tTableClient a;
    ASSERT_TRUE(a.Login(server.Port(), server.Environment("E2ELK")));
    ASSERT_EQ(a.Open("T_LOCK"), 0);
    const size_t mark = server.Log().Mark();
    ASSERT_EQ(a.Transaction(OP_STRCMTCTL), 0);
    ASSERT_EQ(a.Lock(2), 0);
    EXPECT_THAT(server.Log().Text(mark),
                HasSubstr("SELECT R_E_C_N_O_ FROM dbo.[T_LOCK] WITH (UPDLOCK) WHERE R_E_C_N_O_ = 2"));
    std::string message;
    EXPECT_EQ(a.Lock(3, false, &message), -31);
    EXPECT_EQ(message, "#LOCKFAILED|TABLE HAS LOCK(S)U HELD BY SPID 53");
    EXPECT_THAT(server.Log().Text(mark),
                HasSubstr("SELECT request_session_id,request_mode FROM sys.dm_tran_locks  "
                          "WHERE resource_associated_entity_id = object_id(N'dbo.T_LOCK') "
                          "and request_session_id != @@SPID"));
    EXPECT_EQ(a.Lock(4, false, &message), -31);
    EXPECT_EQ(message.rfind("#ROLLBACK|#LOCKFAILED|", 0), 0u) << message;
}

} // namespace
} // namespace vandrel::test
