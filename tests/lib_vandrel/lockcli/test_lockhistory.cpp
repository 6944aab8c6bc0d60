// labels: e2e
// The history of record locks across the failures a lock group meets: master A with mirror B as real
// processes, the SLAVE of this test process (its real link thread, one remote engine per session) reaching
// B through a second loopback address, and sessions contending for a few records all along. The test kills
// the master, stops the next one with SIGSTOP long enough to be replaced and lets it run again, and starts
// both nodes together afresh; every grant and release is recorded with its time, and the checker finds no
// record held by two sessions at once. A lock held from before the first failure is still held after the
// takeovers that keep the lock state (it may go only when both nodes are gone).
#include <csignal>

#include "tests/lib_vandrel/lockcli/linktest.h"

namespace vandrel::linktest {
namespace {

bool Paired(test::tVandrelProcess &mirror, double seconds, size_t from = 0) {
    return mirror.WaitForOutput("RET 0:RELEASELOCKSYNC OK", static_cast<int>(seconds * 1000), from);
}

// Seconds from since until the node answers as MASTER; infinity when it does not within limit.
double UntilMaster(test::tVandrelProcess &node, double since, double limit) {
    if (!WaitUntil([&] { return MasterState(node.Port()) == kMasterStateMaster; }, limit))
        return std::numeric_limits<double>::infinity();
    return Now() - since;
}

TEST(LockHistory, NoRecordHasTwoHoldersAcrossKillStopAndJointStart) {
    auto a = MakeNode();
    auto b = MakeNode();
    NamePartner(*a, b->Port());
    NamePartner(*b, a->Port());
    ASSERT_TRUE(a->Start()) << a->Output();
    ASSERT_TRUE(WaitUntil([&] { return MasterState(a->Port()) == kMasterStateMaster; }, 20)) << a->Output();
    ASSERT_TRUE(b->Start()) << b->Output();
    ASSERT_TRUE(Paired(*b, 60)) << b->Output();

    tHistory history;
    // The SLAVE names A as master and B, through 127.0.0.2, as mirror.
    tTestSlave slave(a->Port(), b->Port(), "127.0.0.2");
    ASSERT_TRUE(slave.WaitLinkOK(30)) << "the SLAVE's link to its master";
    tRecordLockClient &pin = slave.NewEngine();
    tRecordLockClient &probe = slave.NewEngine();
    ASSERT_TRUE(pin.RLock(101, TableKeyHash(kTable), kTable, 1, 0));
    history.Add({tOp::Lock, 1, 1, Now(), Now(), tOp::Granted, 0});

    std::vector<std::unique_ptr<tContender>> sessions;
    for (int session = 2; session <= 4; ++session)
        sessions.push_back(std::make_unique<tContender>(slave.NewEngine(), session, history, 2, 4));
    for (auto &s : sessions)
        s->Start();
    auto grantsResume = [&](double since, const char *what) {
        for (int session = 2; session <= 4; ++session) {
            EXPECT_TRUE(WaitUntil([&] { return history.FirstGrantAfter(session, since) < 1e300; }, 60.0))
                << what << ": session " << session;
        }
        double last = 0;
        for (int session = 2; session <= 4; ++session)
            last = std::max(last, history.FirstGrantAfter(session, since) - since);
        std::printf("%s: every session granted again %.1f s after it\n", what, last);
    };
    std::this_thread::sleep_for(std::chrono::seconds(2));

    // 1. The master is killed: its mirror takes over with the lock state.
    double t = Now();
    ASSERT_TRUE(a->Signal(SIGKILL));
    int code = 0;
    ASSERT_TRUE(a->WaitExit(10000, code));
    double took = UntilMaster(*b, t, 30);
    std::printf("kill -9 of the master: the mirror answers as MASTER %.1f s after it\n", took);
    ASSERT_LT(took, 30) << b->Output();
    grantsResume(t, "kill -9 of the master");
    EXPECT_FALSE(probe.RLock(102, TableKeyHash(kTable), kTable, 1, 0))
        << "the pinned lock survived the takeover";

    // The killed node comes back as the mirror of the new master.
    ASSERT_TRUE(a->Start()) << a->Output();
    ASSERT_TRUE(Paired(*a, 60)) << a->Output();
    std::this_thread::sleep_for(std::chrono::seconds(3));

    // 2. The master hangs (SIGSTOP) beyond the takeover window: its mirror takes over; woken, the old master
    // grants nothing beside the new one and becomes its mirror.
    t = Now();
    const size_t bOutput = b->Output().size();
    ASSERT_TRUE(b->Signal(SIGSTOP));
    took = UntilMaster(*a, t, 40);
    std::printf("SIGSTOP of the master: the mirror answers as MASTER %.1f s after it\n", took);
    EXPECT_LT(took, 40) << a->Output();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    ASSERT_TRUE(b->Signal(SIGCONT));
    EXPECT_TRUE(Paired(*b, 60, bOutput)) << b->Output();
    EXPECT_TRUE(WaitUntil([&] { return MasterState(b->Port()) == kMasterStateMirror; }, 30)) << b->Output();
    grantsResume(t, "SIGSTOP of the master");
    EXPECT_FALSE(probe.RLock(102, TableKeyHash(kTable), kTable, 1, 0)) << "the pinned lock survived the stop";

    // 3. Both nodes go and start again together: one ends MASTER, the other its mirror (the locks of the old
    // group are gone with both nodes, which the history allows: the pinned hold ends here).
    for (test::tVandrelProcess *node : {a.get(), b.get()}) {
        ASSERT_TRUE(node->Signal(SIGKILL));
        ASSERT_TRUE(node->WaitExit(10000, code));
    }
    history.Add({tOp::Unlock, 1, 1, Now(), Now(), tOp::Granted, 0});
    t = Now();
    ASSERT_TRUE(a->Launch());
    ASSERT_TRUE(b->Launch());
    EXPECT_TRUE(WaitUntil(
        [&] {
            int states[2] = {MasterState(a->Port()), MasterState(b->Port())};
            return (states[0] == kMasterStateMaster && states[1] == kMasterStateMirror) ||
                   (states[1] == kMasterStateMaster && states[0] == kMasterStateMirror);
        },
        90))
        << a->Output() << b->Output();
    std::printf("joint start: one MASTER and its mirror %.1f s after the start\n", Now() - t);
    grantsResume(t, "joint start");

    for (auto &s : sessions)
        s->Stop();
    EXPECT_EQ(history.Violations(), "");
    size_t granted = 0;
    for (const tOp &op : history.Ops())
        granted += op.kind == tOp::Lock && op.outcome == tOp::Granted;
    std::printf("%zu grants in the history\n", granted);
    EXPECT_GT(granted, 50u);
}

} // namespace
} // namespace vandrel::linktest
