// labels: e2e
#include "tests/lib_vandrel/lockcli/linktest.h"

namespace vandrel::linktest {
namespace {

class Failover : public ::testing::Test {
protected:
    void SetUp() override {
        a_ = MakeNode();
        b_ = MakeNode();
        NamePartner(*a_, b_->Port());
        NamePartner(*b_, a_->Port());
    }

    static bool Paired(test::tVandrelProcess &mirror, double seconds) {
        return mirror.WaitForOutput("RET 0:RELEASELOCKSYNC OK", static_cast<int>(seconds * 1000));
    }

    // The pinned record's holder is session 1; session 2 must be refused it, with the lock server's refusal.
    void ExpectPinnedHeld(tRecordLockClient &other) {
        EXPECT_FALSE(other.RLock(102, TableKeyHash(kTable), kTable, 1, 0));
        EXPECT_EQ(other.LastStatus(), RECORD_LOCKED);
    }

    // Kills the master and checks the mirror's takeover: MASTER within 7 s, both sessions granted again
    // within 15 s. The kill's time.
    double KillMaster(test::tVandrelProcess &master, test::tVandrelProcess &mirror) {
        const double killed = Now();
        EXPECT_TRUE(master.Signal(SIGKILL));
        int code = 0;
        EXPECT_TRUE(master.WaitExit(10000, code));
        EXPECT_TRUE(WaitUntil([&] { return MasterState(mirror.Port()) == kMasterStateMaster; }, 7.0))
            << mirror.Output();
        EXPECT_LE(Now() - killed, 7.0);
        std::printf("the mirror answers as MASTER %.1f s after the kill\n", Now() - killed);
        ExpectSessionsLockAgain(killed);
        return killed;
    }

    void ExpectSessionsLockAgain(double since) {
        for (int session : {1, 2}) {
            EXPECT_TRUE(WaitUntil([&] { return history_.FirstGrantAfter(session, since) < 1e300; }, 15.0))
                << "session " << session;
            EXPECT_LE(history_.FirstGrantAfter(session, since) - since, 15.0) << "session " << session;
            std::printf("session %d granted again %.1f s after the kill\n", session,
                        history_.FirstGrantAfter(session, since) - since);
        }
    }

    std::unique_ptr<test::tVandrelProcess> a_, b_;
    tHistory history_;
};

// Master A, mirror B, the SLAVE's sessions contending for records through A. The mirror takes over when
// the master is killed, with every lock the master held; the killed node comes back as mirror; the mirror
// killed in turn leaves the master serving alone after its hold; the master killed again hands over the
// other way. No record ever has two holders.
TEST_F(Failover, MirrorTakesOverWithTheLocksOfItsMaster) {
    ASSERT_TRUE(a_->Start()) << a_->Output();
    ASSERT_TRUE(WaitUntil([&] { return MasterState(a_->Port()) == kMasterStateMaster; }, 10)) << a_->Output();

    tTestSlave slave(a_->Port(), b_->Port());
    ASSERT_TRUE(slave.WaitLinkOK(15)) << "the SLAVE's link to its master";
    tRecordLockClient &pin = slave.NewEngine();
    tRecordLockClient &probe = slave.NewEngine();
    // A lock taken on the master before the mirror exists reaches the mirror through the pairing copy.
    ASSERT_TRUE(pin.RLock(101, TableKeyHash(kTable), kTable, 1, 0));
    history_.Add({tOp::Lock, 1, 1, Now(), Now(), tOp::Granted, 0});

    ASSERT_TRUE(b_->Start()) << b_->Output();
    ASSERT_TRUE(Paired(*b_, 30)) << b_->Output();
    EXPECT_EQ(MasterState(b_->Port()), kMasterStateMirror);

    tContender one(slave.NewEngine(), 1, history_, 2, 5);
    tContender two(slave.NewEngine(), 2, history_, 2, 5);
    one.Start();
    two.Start();
    std::this_thread::sleep_for(std::chrono::seconds(2));

    // The master goes: the mirror serves with the lock it copied and every lock forwarded since.
    KillMaster(*a_, *b_);
    ExpectPinnedHeld(probe);
    EXPECT_TRUE(b_->WaitForOutput("MIRROR NOW ARE THE NEW MASTER", 1000));

    // The old master comes back as the mirror of the new one.
    ASSERT_TRUE(a_->Start()) << a_->Output();
    ASSERT_TRUE(Paired(*a_, 30)) << a_->Output();
    EXPECT_EQ(MasterState(a_->Port()), kMasterStateMirror);

    // The mirror goes: the master ends mirror sync and serves alone after its hold.
    const double mirrorKilled = Now();
    ASSERT_TRUE(a_->Signal(SIGKILL));
    int code = 0;
    ASSERT_TRUE(a_->WaitExit(10000, code));
    EXPECT_TRUE(b_->WaitForOutput("before serving alone", 15000)) << b_->Output();
    ExpectSessionsLockAgain(mirrorKilled);
    EXPECT_EQ(MasterState(b_->Port()), kMasterStateMaster);

    // Paired again, and the master killed: the first node takes over.
    ASSERT_TRUE(a_->Start()) << a_->Output();
    ASSERT_TRUE(Paired(*a_, 30)) << a_->Output();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    KillMaster(*b_, *a_);
    ExpectPinnedHeld(probe);

    one.Stop();
    two.Stop();
    EXPECT_EQ(history_.Violations(), "");
    size_t granted = 0;
    for (const tOp &op : history_.Ops())
        granted += op.kind == tOp::Lock && op.outcome == tOp::Granted;
    EXPECT_GT(granted, 20u);

    // The pinned lock is released and then free for the other session.
    EXPECT_TRUE(pin.RUnLock(101, TableKeyHash(kTable), kTable, 1, 0));
    EXPECT_TRUE(probe.RLock(102, TableKeyHash(kTable), kTable, 1, 0));

    // The node that took over stops without deleting its link while its lock server still refers to it.
    EXPECT_EQ(a_->Stop(), 0);
    EXPECT_EQ(a_->CountOutput("ACTIVE REFERENCES"), 0) << a_->Output();
}

// Two nodes started together, each naming the other: both see the other still starting, both become MASTER,
// and their links settle the conflict: the node with the lower process id becomes the mirror of the other
// and copies its lock state.
TEST_F(Failover, TwoMastersStartedTogetherSettleOnOneMirror) {
    ASSERT_TRUE(a_->Launch());
    ASSERT_TRUE(b_->Launch());
    test::tVandrelProcess &lower = a_->Pid() < b_->Pid() ? *a_ : *b_;
    test::tVandrelProcess &higher = a_->Pid() < b_->Pid() ? *b_ : *a_;
    ASSERT_TRUE(Paired(lower, 40)) << lower.Output() << higher.Output();
    EXPECT_EQ(MasterState(lower.Port()), kMasterStateMirror);
    EXPECT_EQ(MasterState(higher.Port()), kMasterStateMaster);
    EXPECT_TRUE(lower.WaitForOutput("MASTER MODE STARTUP CONFLICT", 1000)) << lower.Output();
}

} // namespace
} // namespace vandrel::linktest
