// labels: e2e
// The Oracle orphan clean-up of a SLAVE through its link to a real master: the master's list gives one turn
// per environment across the instances, the job runs in the SLAVE, and its end (command 12) reaches the
// master also when the job's work asserted.

#include <atomic>
#include <chrono>
#include <thread>
#include <memory>
#include <string>

#include "lib_base/assertexp.h"
#include "lib_vandrel/dbconn/driverregistry.h"
#include "lib_vandrel/dbserver/connectionjob.h"
#include "tests/lib_vandrel/lockcli/linktest.h"
#include "tests/support/plainodbcconn.h"

namespace vandrel::linktest {
namespace {

std::atomic<int> g_runs{0};
// When set, the clean-up holds until the test lets it go (the session's end comes first).
std::atomic<bool> g_hold{false};
std::atomic<bool> g_holding{false};

// A connection that needs no database; its first clean-up asserts.
class tCleaningConnection : public test::tTestODBCConnection {
public:
    using tTestODBCConnection::tTestODBCConnection;
    bool Connect() override { return true; }
    int32_t CleanOrphanTables() override {
        if (++g_runs == 1)
            DoAssert("oraclecleanuplink", 1, "orphan list broken");
        g_holding = true;
        for (int i = 0; g_hold && i < 2000; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        g_holding = false;
        return 0;
    }
};

// The master's answer to command 10 from a client of its own (another instance): "1" gives it the turn.
std::string Turn(int port, const char *key) {
    tLockClient client(static_cast<uint16_t>(port));
    client.SetLockSecret(kSecret);
    client.SetReplyTimeout(3);
    if (client.RealConnect("127.0.0.1", 0, 0) != 0)
        return "?";
    char text[64] = {};
    const int16_t status = client.LockCommand(10, key, text, sizeof text);
    client.Disconnect();
    return status == 0 ? std::string(text) : "?";
}

TEST(OracleCleanupLink, OneTurnAcrossTheInstancesAndTheEndReachesTheMasterAfterAnAssertion) {
    std::unique_ptr<test::tVandrelProcess> master = MakeNode();
    ASSERT_TRUE(master->Start()) << master->Output();
    ASSERT_TRUE(WaitUntil([&] { return MasterState(master->Port()) == kMasterStateMaster; }, 10));
    RegisterDriver("FAKEORA", {[](const char *dbms, const char *alias, const char *user,
                                  const char *password) -> std::unique_ptr<tDBConnection> {
                       return std::make_unique<tCleaningConnection>(dbms, alias, user, password);
                   }});
    {
        tTestSlave slave(master->Port(), 0);
        ASSERT_TRUE(slave.WaitLinkOK(10));
        tCleaningConnection session("FAKEORA", "ORA1", "scott", "tiger");
        tRecordLockEngine &first = slave.NewEngine();
        tRecordLockEngine &second = slave.NewEngine();
        // Commands 10 and 11 through the link, then the job.
        ASSERT_TRUE(StartOracleCleanupRound(session, 2, first));
        // Neither another session of this instance nor another instance gets a turn meanwhile.
        EXPECT_FALSE(StartOracleCleanupRound(session, 2, second));
        EXPECT_EQ(Turn(master->Port(), "ORA1,2"), "0");
        // The job asserted; its command 12 still reached the master, whose next turn comes after the
        // interval (an environment still cleaning never gets one).
        EXPECT_TRUE(WaitUntil([&] { return Turn(master->Port(), "ORA1,2") == "1"; }, 15));
        EXPECT_EQ(g_runs.load(), 1);

        // The session that started a round ends (its own engine with it) while the job still cleans: the job
        // ends the round through an engine of its own, and the next turn comes after the interval again.
        g_hold = true;
        {
            std::unique_ptr<tRecordLockEngine> own = slave.Link()->CreateRemoteEngine(false);
            ASSERT_TRUE(StartOracleCleanupRound(session, 2, *own));
            EXPECT_TRUE(WaitUntil([&] { return g_holding.load(); }, 10));
        }
        g_hold = false;
        EXPECT_TRUE(WaitUntil([&] { return Turn(master->Port(), "ORA1,2") == "1"; }, 15));
        EXPECT_EQ(g_runs.load(), 2);
    }
    UnregisterDriver("FAKEORA");
    master->Stop();
}

} // namespace
} // namespace vandrel::linktest
