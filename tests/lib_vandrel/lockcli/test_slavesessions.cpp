// labels: pg e2e
// Data sessions of a real SLAVE process on PostgreSQL keep their record locks on the real master.
#include "tests/lib_vandrel/dbserver/tableserver.h"
#include "tests/lib_vandrel/lockcli/linktest.h"
#include "tests/support/testenv.h"

namespace vandrel::linktest {
namespace {

// The master's count of granted record locks, from its lock statistics.
int64_t GrantedOnMaster(int port) {
    tLockClient client(static_cast<uint16_t>(port));
    client.SetLockSecret(kSecret);
    if (client.RealConnect("127.0.0.1", 0, 0) != 0)
        return -1;
    char text[4096] = {};
    int16_t status = client.LockStats(text, sizeof text, 0);
    client.Disconnect();
    if (status != 0)
        return -1;
    // The first figure of the statistics is the count of granted locks.
    const char *p = text;
    while (*p != '\0' && (*p < '0' || *p > '9'))
        ++p;
    return std::atoll(p);
}

TEST(SlaveSessions, RecordLocksOfASlaveLiveOnItsMaster) {
    VANDREL_REQUIRE_ENV(pg, "VANDREL_TEST_PG");
    auto master = MakeNode();
    ASSERT_TRUE(master->Start()) << master->Output();
    ASSERT_TRUE(WaitUntil([&] { return MasterState(master->Port()) == kMasterStateMaster; }, 10));

    // The environment is made and checked up by a plain server first, which then comes back as a SLAVE.
    test::tTableServer slave(pg);
    ASSERT_TRUE(slave.Start()) << slave.Failure();
    ASSERT_EQ(slave.MakeTable("T_SLAVELOCKS", 5), "");
    slave.Process().Stop();
    slave.Process().Set("General", "Mode", "SLAVE");
    slave.Process().Set("General", "LockSecret", kSecret);
    slave.Process().Set("General", "MasterServer", "127.0.0.1");
    slave.Process().Set("General", "MasterPort", std::to_string(master->Port()));
    ASSERT_TRUE(slave.Process().Start()) << slave.Process().Output();

    test::tTableClient one, two;
    ASSERT_TRUE(one.Login(slave.Port(), test::tTableServer::kEnvironment)) << slave.Process().Output();
    ASSERT_TRUE(two.Login(slave.Port(), test::tTableServer::kEnvironment));
    ASSERT_EQ(one.Open("T_SLAVELOCKS"), 0) << one.Error();
    ASSERT_EQ(two.Open("T_SLAVELOCKS"), 0) << two.Error();

    const int64_t before = GrantedOnMaster(master->Port());
    ASSERT_GE(before, 0);
    EXPECT_EQ(one.Lock(3), 0) << one.Error();
    EXPECT_GT(GrantedOnMaster(master->Port()), before) << "the grant was made by the master's engine";
    std::string message;
    EXPECT_EQ(two.Lock(3, false, &message), RECORD_LOCKED);
    EXPECT_EQ(two.Lock(4), 0) << two.Error();
    EXPECT_EQ(one.Unlock(3), 0);
    EXPECT_EQ(two.Lock(3), 0) << two.Error();
    EXPECT_TRUE(slave.Process().WaitForOutput("Current Location", 1000)) << "the SLAVE's link to its master";
}

} // namespace
} // namespace vandrel::linktest
