#include "lib_base/consolelog.h"
#include "tests/lib_vandrel/lockserver/lockfixture.h"

namespace vandrel::locktest {
namespace {

const char *const T1 = "PG/PROD|T1";
const char *const T2 = "PG/PROD|T2";

// A (owner 1) holds T1/1 and wants T2/2; B (owner 2) holds T2/2 and wants T1/1.
class DeadlockTest : public LockEngineTest {
protected:
    void SetUp() override {
        engine.SetCheckDeadlock(true);
        engine.SetOwnerInfo(1, "A-INFO", 0);
        engine.SetOwnerInfo(2, "B-INFO", 0);
        ASSERT_TRUE(Lock(1, T1, 1));
        ASSERT_TRUE(Lock(2, T2, 2));
    }
    bool ATries(bool multi = false) {
        if (!multi)
            return Lock(1, T2, 2);
        tString holder;
        return engine.RMultLock(1, B(T2), T2, "2", holder, 0);
    }
    bool BTries() { return Lock(2, T1, 1); }
    // Both retry every half second; B stops after bStops seconds.
    void Retry(double seconds, double bStops, bool multi = false) {
        for (double t = 0; t <= seconds; t += 0.5) {
            EXPECT_FALSE(ATries(multi));
            if (t <= bStops) {
                EXPECT_FALSE(BTries());
            }
            clock.Advance(0.5);
        }
    }
    std::string HolderInfoOfB() {
        tString info;
        engine.LockOwnerInfo(B(T2), T2, 2, info);
        return info.c_str();
    }
};

TEST_F(DeadlockTest, CycleOfRetryingOwnersIsReportedOnce) {
    Retry(6, 6);
    auto errors = host.Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0],
              "#DEADLOCK|DEADLOCK FOUND BETWEEN PROCESSES (1) [A-INFO] [TABLE PG/PROD|T2 RECORD 2] "
              "AND (2) [B-INFO] [TABLE PG/PROD|T1 RECORD 1]");
    EXPECT_EQ(HolderInfoOfB(), errors[0]);
    // A lock granted to B clears its waiting state and the message with it.
    ASSERT_TRUE(Unlock(1, T1, 1));
    ASSERT_TRUE(BTries());
    EXPECT_EQ(HolderInfoOfB(), "B-INFO");
}

TEST_F(DeadlockTest, MultiLockReportHasItsOwnSpacing) {
    Retry(6, 6, true);
    auto errors = host.Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(
        errors[0].rfind("#DEADLOCK|DEADLOCK FOUND BETWEEN PROCESSES  (1) [A-INFO] [TABLEPG/PROD|T2 RECORD 2]"
                        " AND (2)",
                        0),
        0u)
        << errors[0];
}

TEST_F(DeadlockTest, OwnerThatStoppedRetryingIsNoLink) {
    Retry(8, 3);
    EXPECT_TRUE(host.Errors().empty());
    EXPECT_EQ(HolderInfoOfB(), "B-INFO");
}

TEST_F(DeadlockTest, OffMeansNoBookkeeping) {
    engine.SetCheckDeadlock(false);
    Retry(8, 8);
    EXPECT_TRUE(host.Errors().empty());
    EXPECT_EQ(HolderInfoOfB(), "B-INFO");
}

TEST_F(DeadlockTest, OnlyOwnersWithInformationTakePart) {
    // Owner 3 never set its information: nothing is kept for it, whatever it waits for.
    ASSERT_TRUE(Lock(3, T1, 3));
    ::testing::internal::CaptureStdout();
    for (int i = 0; i < 16; ++i) {
        EXPECT_FALSE(Lock(3, T2, 2));
        EXPECT_FALSE(Lock(2, T1, 3));
        clock.Advance(0.5);
    }
    FlushConsoleLog();
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(host.Errors().empty());
    // B waits for the unknown owner 3: the check warns on the console, without the lock log's tags, and
    // finds nothing.
    EXPECT_NE(out.find("[WARN] [tLockServerNode::DeadLockCheck] Owner Node [3] Location [0] NOT FOUND."),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("[tLockServerNode][WARN]"), std::string::npos);
}

// The wall clock set an hour forward while both have waited one second: no cycle yet, as in steady time; it
// is reported once they have really waited five seconds.
TEST_F(DeadlockTest, WallClockStepIsNoWaitingTime) {
    Retry(1, 1);
    clock.StepWall(3600);
    Retry(1.5, 1.5);
    EXPECT_TRUE(host.Errors().empty());
    Retry(4, 4);
    EXPECT_EQ(host.Errors().size(), 1u);
}

} // namespace
} // namespace vandrel::locktest
