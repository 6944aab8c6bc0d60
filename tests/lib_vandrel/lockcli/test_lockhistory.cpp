// labels: e2e
// The history of record locks across the failures a lock group meets: master A with mirror B as real
// processes, the SLAVE of this test process (its real link thread, one remote engine per session) reaching
// B through a second loopback address, sessions contending for a few records all along and a client
// connected straight to each node. The test kills the master, stops the next one with SIGSTOP long enough
// to be replaced and lets it run again, and starts both nodes together afresh; every grant and release is
// recorded with its time, and the checker finds no record held by two sessions at once. A lock held from
// before the first failure is still held after the takeovers that keep the lock state (it may go only when
// both nodes are gone).
#include <csignal>
#include <sstream>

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

// A client process's lock connection straight to one node, contending for the same records as the SLAVE's
// sessions: a node that does not serve refuses it (and ends the connection, which is made again).
class tNodeClient {
public:
    tNodeClient(int port, int session, tHistory &history)
        : port_(port), session_(session), history_(history) {}
    ~tNodeClient() { Stop(); }
    void Start() {
        thread_ = std::thread([this] { Run(); });
    }
    void Stop() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }

private:
    void Run() {
        unsigned seed = static_cast<unsigned>(session_ * 104729);
        const int32_t bucket = TableKeyHash(kTable);
        const uint32_t owner = static_cast<uint32_t>(100 + session_);
        std::unique_ptr<tLockClient> client;
        while (!stop_) {
            if (!client || !client->IsConnected()) {
                client = std::make_unique<tLockClient>(static_cast<uint16_t>(port_));
                client->SetLockSecret(kSecret);
                if (client->RealConnect("127.0.0.1", 0, 0) != 0) {
                    client.reset();
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    continue;
                }
            }
            const int64_t recno = 2 + rand_r(&seed) % 3;
            tOp op{tOp::Lock, session_, recno, Now(), 0, tOp::Refused, 0};
            op.status = client->RLock(owner, bucket, kTable, recno, 0);
            op.complete = Now();
            op.outcome = LockOutcome(op.status == 0, op.status);
            op.node = port_;
            history_.Add(op);
            if (op.outcome != tOp::Refused) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5 + rand_r(&seed) % 10));
                tOp un{tOp::Unlock, session_, recno, Now(), 0, tOp::Granted, 0};
                un.status = client->RUnLock(owner, bucket, kTable, recno, 0);
                un.complete = Now();
                un.outcome = un.status == 0 ? tOp::Granted : tOp::Unknown;
                history_.Add(un);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    }

    int port_;
    int session_;
    tHistory &history_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The lines of a node's console log stamped within a second of the overlaps a violation text names.
std::string LogAround(test::tVandrelProcess &node, const std::string &violations) {
    std::vector<std::string> times;
    for (size_t at = violations.find(" from "); at != std::string::npos;
         at = violations.find(" from ", at + 1))
        times.push_back(violations.substr(at + 6, 8)); // HH:MM:SS
    std::istringstream lines(node.ReadFile("dbconsole.log"));
    std::string line, out;
    auto seconds = [](const std::string &hms) {
        return std::atoi(hms.c_str()) * 3600 + std::atoi(hms.c_str() + 3) * 60 + std::atoi(hms.c_str() + 6);
    };
    while (std::getline(lines, line)) {
        if (line.size() < 19)
            continue;
        const int at = seconds(line.substr(10, 8));
        for (const std::string &t : times)
            if (std::abs(at - seconds(t)) <= 1) {
                out += line + "\n";
                break;
            }
    }
    return out;
}

TEST(LockHistory, NoRecordHasTwoHoldersAcrossKillStopAndJointStart) {
    auto a = MakeNode();
    auto b = MakeNode();
    ASSERT_TRUE(StartPaired(*a, *b));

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
    tNodeClient onA(a->Port(), 10, history), onB(b->Port(), 11, history);
    onA.Start();
    onB.Start();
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
    std::printf("A is node %d, B is node %d\n", a->Port(), b->Port());
    double t = Now();
    std::printf("%s kill -9 of A\n", WallText(t).c_str());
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
    std::printf("%s A starts again\n", WallText(Now()).c_str());
    ASSERT_TRUE(a->Start()) << a->Output();
    ASSERT_TRUE(Paired(*a, 60)) << a->Output();
    std::this_thread::sleep_for(std::chrono::seconds(3));

    // 2. The master hangs (SIGSTOP) beyond the takeover window: its mirror takes over; woken, the old master
    // grants nothing beside the new one and becomes its mirror.
    t = Now();
    const size_t bOutput = b->Output().size();
    std::printf("%s SIGSTOP of B\n", WallText(t).c_str());
    ASSERT_TRUE(b->Signal(SIGSTOP));
    took = UntilMaster(*a, t, 40);
    std::printf("SIGSTOP of the master: the mirror answers as MASTER %.1f s after it\n", took);
    EXPECT_LT(took, 40) << a->Output();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    std::printf("%s SIGCONT of B\n", WallText(Now()).c_str());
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
    std::printf("%s joint start\n", WallText(t).c_str());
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
    onA.Stop();
    onB.Stop();
    const std::string violations = history.Violations();
    EXPECT_EQ(violations, "");
    if (!violations.empty())
        std::printf("node %d (A) around the overlaps:\n%s\nnode %d (B) around the overlaps:\n%s\n", a->Port(),
                    LogAround(*a, violations).c_str(), b->Port(), LogAround(*b, violations).c_str());
    size_t granted = 0;
    for (const tOp &op : history.Ops())
        granted += op.kind == tOp::Lock && op.outcome == tOp::Granted;
    std::printf("%zu grants in the history\n", granted);
    EXPECT_GT(granted, 50u);
}

} // namespace
} // namespace vandrel::linktest
