// labels: e2e
#include "tests/lib_vandrel/lockcli/linktest.h"
#include "tests/support/socketoptions.h"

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

    // limit: seconds after since.
    void ExpectSessionsLockAgain(double since, const char *event = "the kill", double limit = 15.0) {
        for (int session : {1, 2}) {
            EXPECT_TRUE(WaitUntil([&] { return history_.FirstGrantAfter(session, since) < 1e300; }, limit))
                << "session " << session;
            EXPECT_LE(history_.FirstGrantAfter(session, since) - since, limit) << "session " << session;
            std::printf("session %d granted again %.1f s after %s\n", session,
                        history_.FirstGrantAfter(session, since) - since, event);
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
    // A lock taken on the master before the mirror exists reaches the mirror through the pairing copy. A
    // master that missed its partner at the start grants once its link has asked the partner again.
    ASSERT_TRUE(WaitUntil([&] { return pin.RLock(101, TableKeyHash(kTable), kTable, 1, 0); }, 30));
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

// Two nodes started together, each naming the other: whichever way their starts interleave (one finds the
// other serving and mirrors it, or both start as MASTER and their links settle the conflict), exactly one
// ends MASTER and the other is its mirror in step.
TEST_F(Failover, TwoMastersStartedTogetherSettleOnOneMirror) {
    ASSERT_TRUE(a_->Launch());
    ASSERT_TRUE(b_->Launch());
    test::tVandrelProcess *mirror = nullptr;
    // Generous: under a sanitizer on a loaded machine a pairing can take many link cycles.
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (test::tVandrelProcess *node : {a_.get(), b_.get()})
                if (node->CountOutput("RET 0:RELEASELOCKSYNC OK") > 0)
                    mirror = node;
            return mirror != nullptr;
        },
        120))
        << a_->Output() << b_->Output();
    test::tVandrelProcess &master = mirror == a_.get() ? *b_ : *a_;
    EXPECT_TRUE(WaitUntil([&] { return MasterState(mirror->Port()) == kMasterStateMirror; }, 30))
        << mirror->Output();
    EXPECT_TRUE(WaitUntil([&] { return MasterState(master.Port()) == kMasterStateMaster; }, 30))
        << master.Output();
    EXPECT_EQ(master.CountOutput("RET 0:RELEASELOCKSYNC OK"), 0) << master.Output();
}

// One lock of record recno asked by a client connected straight to the node at port, released again when
// granted: the node's answer (LOCKCLIENT_FAILED when it could not be reached).
int16_t LockStraight(int port, int64_t recno) {
    tLockClient client(static_cast<uint16_t>(port));
    client.SetLockSecret(kSecret);
    client.SetReplyTimeout(3);
    if (client.RealConnect("127.0.0.1", 0, 0) != 0)
        return LOCKCLIENT_FAILED;
    const int16_t status = client.RLock(401, TableKeyHash(kTable), kTable, recno, 0);
    if (status == 0)
        client.RUnLock(401, TableKeyHash(kTable), kTable, recno, 0);
    client.Disconnect();
    return status;
}

// Master A hangs (SIGSTOP) with its mirror in step and the SLAVE's sessions contending through it: the mirror
// takes over with the locks A held and the sessions lock again there; A, woken, finds it was stopped longer
// than the takeover window, grants nothing beside the new master (a record the new master holds, or any
// other) and pairs again as its mirror. The stop comes as soon as the mirror is in step and the sessions
// are granted, before the master's stall watch has beaten once since the pairing.
TEST_F(Failover, AHungMasterIsTakenOverAndGrantsNothingWhenItWakes) {
    ASSERT_TRUE(a_->Start()) << a_->Output();
    ASSERT_TRUE(WaitUntil([&] { return MasterState(a_->Port()) == kMasterStateMaster; }, 10)) << a_->Output();
    tTestSlave slave(a_->Port(), b_->Port());
    ASSERT_TRUE(slave.WaitLinkOK(15)) << "the SLAVE's link to its master";
    tRecordLockClient &pin = slave.NewEngine();
    tRecordLockClient &probe = slave.NewEngine();
    ASSERT_TRUE(WaitUntil([&] { return pin.RLock(101, TableKeyHash(kTable), kTable, 1, 0); }, 30));
    history_.Add({tOp::Lock, 1, 1, Now(), Now(), tOp::Granted, 0});
    ASSERT_TRUE(b_->Start()) << b_->Output();
    ASSERT_TRUE(Paired(*b_, 30)) << b_->Output();

    tContender one(slave.NewEngine(), 1, history_, 2, 5);
    tContender two(slave.NewEngine(), 2, history_, 2, 5);
    const double contending = Now();
    one.Start();
    two.Start();
    ASSERT_TRUE(WaitUntil(
        [&] {
            return history_.FirstGrantAfter(1, contending) < 1e300 &&
                   history_.FirstGrantAfter(2, contending) < 1e300;
        },
        15));

    const size_t aOutput = a_->Output().size();
    const double stopped = Now();
    ASSERT_TRUE(a_->Signal(SIGSTOP));
    // The SLAVE's link gives its silent master up as the mirror does (the kernel still accepts connections
    // to a stopped process, so only the silence tells), and no call waits on the hung master beyond that.
    ASSERT_TRUE(WaitUntil([&] { return slave.Link()->GetStatus() != kLinkOK; }, 40));
    const double gaveUp = Now();
    const double bound = tLockServiceHost::kTakeoverWindow + 2;
    std::printf("the SLAVE's link gives its master up %.1f s after the SIGSTOP (bound %.1f s)\n",
                gaveUp - stopped, bound);
    EXPECT_LE(gaveUp - stopped, bound);
    ASSERT_TRUE(WaitUntil([&] { return MasterState(b_->Port()) == kMasterStateMaster; }, 40)) << b_->Output();
    const double tookOver = Now();
    const double took = tookOver - stopped;
    std::printf("the mirror answers as MASTER %.1f s after the SIGSTOP of its master\n", took);
    // The silence is found by the SYNC connection's watch and the link's probe alike, then the takeover
    // attempts run out.
    EXPECT_LE(took, 20.0) << b_->Output();
    // The SLAVE's link has asked the mirror since it gave the master up: the sessions lock there at once.
    // Counted from the takeover: a grant the master sent as the stop came is recorded after it.
    ExpectSessionsLockAgain(tookOver, "the takeover", 5.0);
    // Every call made within the window after the stop went to the hung master (the link could not have
    // given it up before) and has its answer by now. A lock is answered when the link gives the master up;
    // a release whose transfer broke there is sent again to the new master and answered by it, so it waits
    // for the takeover, and its outcome is known.
    const double onHungUntil = std::min(gaveUp, stopped + tLockServiceHost::kTakeoverWindow - 1);
    const double longestOnHung = history_.LongestWait(stopped - 1, onHungUntil, tOp::Lock);
    const double longestRelease = history_.LongestWait(stopped - 1, onHungUntil, tOp::Unlock);
    std::printf("the longest lock call on the hung master waited %.1f s (bound %.1f s), the longest release "
                "%.1f s (bound %.1f s)\n",
                longestOnHung, bound, longestRelease, took + bound);
    EXPECT_LE(longestOnHung, bound);
    EXPECT_LE(longestRelease, took + bound);
    EXPECT_EQ(history_.UnknownReleases(stopped - 1, onHungUntil), 0);
    ExpectPinnedHeld(probe);
    // A record of the new master's, held there by a client of its own.
    tLockClient holder(static_cast<uint16_t>(b_->Port()));
    holder.SetLockSecret(kSecret);
    ASSERT_EQ(holder.RealConnect("127.0.0.1", 0, 0), 0);
    ASSERT_EQ(holder.RLock(301, TableKeyHash(kTable), kTable, 10, 0), 0);

    const double woken = Now();
    ASSERT_TRUE(a_->Signal(SIGCONT));
    int granted = 0;
    const bool mirrored = WaitUntil(
        [&] {
            const bool mirror = MasterState(a_->Port()) == kMasterStateMirror;
            for (int64_t recno : {10, 11})
                granted += LockStraight(a_->Port(), recno) == 0;
            return mirror;
        },
        60);
    EXPECT_TRUE(mirrored) << a_->Output();
    EXPECT_EQ(granted, 0) << a_->Output();
    EXPECT_TRUE(a_->WaitForOutput("IT STOPS GRANTING LOCKS", 1000, aOutput)) << a_->Output();
    EXPECT_TRUE(Paired(*a_, 30)) << a_->Output();
    // The new master stops granting only while the woken node copies its state and the pair's links settle:
    // the longest stretch without a grant from the SIGCONT until both sessions were granted after the
    // pairing.
    const double paired = Now();
    ExpectSessionsLockAgain(paired, "the pairing", 10.0);
    const double settled = std::max(history_.FirstGrantAfter(1, paired), history_.FirstGrantAfter(2, paired));
    const double pause = history_.LongestWithoutGrant(woken, std::min(settled, Now()));
    std::printf("the new master granted nothing for at most %.1f s while the woken master became its mirror "
                "(paired %.1f s after the SIGCONT)\n",
                pause, paired - woken);
    // The woken node's copy holds the new master's engine from its freeze until the new master's own link to
    // the node is up again: every grant after the copy must reach the mirror, so none is made meanwhile. On a
    // loaded machine that takes seconds, instrumented or not: the pause may be as long as the handover, and
    // no longer.
    EXPECT_LE(pause, paired - woken + 3.0) << a_->Output() << b_->Output();
    EXPECT_EQ(MasterState(b_->Port()), kMasterStateMaster);
    ExpectPinnedHeld(probe);

    one.Stop();
    two.Stop();
    EXPECT_EQ(history_.Violations(), "") << "A:\n" << a_->Output() << "B:\n" << b_->Output();
}

// Master A hangs (SIGSTOP) while clients connected straight to it keep locking new records: some of their
// requests were taken in before the stop and are still inside A when it wakes. The mirror takes over and a
// client of its own locks the record each of those requests asks for. A, woken, must grant none of them: a
// grant would give one record to two holders.
TEST_F(Failover, AWokenMasterGrantsNoRequestItTookInBeforeTheStop) {
    ASSERT_TRUE(a_->Start()) << a_->Output();
    ASSERT_TRUE(WaitUntil([&] { return MasterState(a_->Port()) == kMasterStateMaster; }, 10)) << a_->Output();
    ASSERT_TRUE(b_->Start()) << b_->Output();
    ASSERT_TRUE(Paired(*b_, 30)) << b_->Output();

    constexpr int kClients = 8;
    struct tAsked {
        int64_t recno;
        double complete;
        int16_t status;
    };
    std::atomic<bool> woken{false};
    std::atomic<int64_t> target[kClients];
    std::atomic<int> grants[kClients];
    std::mutex asked;
    std::vector<tAsked> history;
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        target[i] = 0;
        grants[i] = 0;
        clients.emplace_back([&, i] {
            tLockClient client(static_cast<uint16_t>(a_->Port()));
            client.SetLockSecret(kSecret);
            client.SetReplyTimeout(180);
            if (client.RealConnect("127.0.0.1", 0, 0) != 0)
                return;
            // Every request a fresh record, so that each one is forwarded to the mirror.
            for (int64_t n = 0; !woken; ++n) {
                const int64_t recno = 1000000 * (i + 1) + n;
                target[i] = recno;
                const int16_t status = client.RLock(500 + i, TableKeyHash(kTable), kTable, recno, 0);
                {
                    std::lock_guard<std::mutex> guard(asked);
                    history.push_back({recno, Now(), status});
                }
                if (status != 0)
                    break; // sent away or refused: this client is done
                ++grants[i];
            }
        });
    }
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (int i = 0; i < kClients; ++i)
                if (grants[i] < 3)
                    return false;
            return true;
        },
        30));

    ASSERT_TRUE(a_->Signal(SIGSTOP));
    ASSERT_TRUE(WaitUntil([&] { return MasterState(b_->Port()) == kMasterStateMaster; }, 40)) << b_->Output();
    // The new master's own client takes every record a request inside A asks for, unless A's forward of
    // that request reached the mirror before the stop.
    tLockClient holder(static_cast<uint16_t>(b_->Port()));
    holder.SetLockSecret(kSecret);
    ASSERT_EQ(holder.RealConnect("127.0.0.1", 0, 0), 0);
    std::vector<int64_t> held;
    for (int i = 0; i < kClients; ++i)
        if (holder.RLock(301, TableKeyHash(kTable), kTable, target[i], 0) == 0)
            held.push_back(target[i]);
    std::printf("the new master's client holds %zu of the %d records asked inside the stopped master\n",
                held.size(), kClients);

    woken = true;
    const double resumed = Now();
    ASSERT_TRUE(a_->Signal(SIGCONT));
    for (auto &client : clients)
        client.join();
    EXPECT_TRUE(WaitUntil([&] { return MasterState(a_->Port()) == kMasterStateMirror; }, 60)) << a_->Output();

    int twice = 0;
    for (const tAsked &op : history)
        if (op.status == 0 && op.complete >= resumed &&
            std::find(held.begin(), held.end(), op.recno) != held.end()) {
            ++twice;
            std::printf("record %lld granted by the woken master %.1f s after it resumed, held on the new "
                        "master\n",
                        static_cast<long long>(op.recno), op.complete - resumed);
        }
    EXPECT_EQ(twice, 0) << a_->Output();
}

// A lock command's answer from a node reached at host; "" when it does not answer.
std::string NodeCommand(const char *host, int port, int16_t command) {
    tLockClient client(static_cast<uint16_t>(port));
    client.SetLockSecret(kSecret);
    client.SetReplyTimeout(3);
    if (client.RealConnect(host, 0, 0) != 0)
        return "";
    char text[256] = {};
    int16_t status = client.LockCommand(command, "", text, sizeof text);
    client.Disconnect();
    return status == 0 ? text : "";
}

// Kills a node started as the first process of its own pid namespace, which ignores the SIGTERM of a stop,
// and waits for its launcher to end.
void KillInNamespace(test::tVandrelProcess &node) {
    const pid_t launcher = node.Pid();
    std::ifstream children("/proc/" + std::to_string(launcher) + "/task/" + std::to_string(launcher) +
                           "/children");
    long child = 0;
    if (children >> child && child > 0)
        ::kill(static_cast<pid_t>(child), SIGKILL);
    else
        node.Signal(SIGKILL);
    int code = 0;
    node.WaitExit(10000, code);
}

// A SLAVE's link to its master has the dead-peer bounds of the SLAVE's own settings: a master whose host
// vanishes is found as vandrel.ini says, not by the client library's defaults.
TEST(SlaveLink, CarriesTheServersDeadPeerBounds) {
    auto master = MakeNode();
    ASSERT_TRUE(master->Start()) << master->Output();
    ASSERT_TRUE(WaitUntil([&] { return MasterState(master->Port()) == kMasterStateMaster; }, 20));
    tTestSlave slave(master->Port(), 0, "127.0.0.1",
                     "TCPKeepAliveIdle=7\nTCPKeepAliveInterval=3\nTCPKeepAliveCount=4\nTCPUserTimeout=19\n");
    ASSERT_NE(slave.Globals(), nullptr);
    ASSERT_TRUE(slave.WaitLinkOK(30)) << master->Output();
    const int fd = test::FindOwnSocket(master->Port());
    ASSERT_GE(fd, 0);
    const test::tKeepAliveOptions got = test::KeepAliveOptionsOf(fd);
    EXPECT_TRUE(got == test::tKeepAliveOptions({1, 7, 3, 4, 19000}))
        << "keepalive " << got.KeepAlive << " idle " << got.Idle << " interval " << got.Interval << " count "
        << got.Count << " user time-out " << got.UserTimeoutMs;
}

// Two masters with equal process ids (each the first process of its own pid namespace), one of them reached
// by clients through a second loopback address: exactly one ends MASTER, and of two owners asking record 7,
// one on each node, one only is granted it. Before, each side ordered by its own view of the addresses,
// which the clients' address changed on one side only: both stayed MASTER and both granted record 7.
TEST(MasterConflict, EqualProcessIdsBehindAnotherAddressSettleOnOneMaster) {
    if (::geteuid() != 0 || std::system("unshare --pid --fork true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs pid namespaces (root and unshare)";
    auto a = MakeNode();
    auto b = MakeNode();
    NamePartner(*a, b->Port());
    NamePartner(*b, a->Port());
    // Both start together, each as MASTER missing the other: a launched node waits, as the first process
    // of its pid namespace, for a gate the test opens once both are launched, then becomes the server.
    const std::string gate = a->PathOf("gate");
    for (auto *node : {a.get(), b.get()})
        node->SetLauncher({"unshare", "--pid", "--fork", "--kill-child=SIGTERM", "sh", "-c",
                           "while [ ! -e '" + gate + "' ]; do sleep 0.01; done; exec \"$0\" \"$@\""});
    // Every client reaches the node with the lower port through 127.0.0.2, the other one through 127.0.0.1.
    test::tVandrelProcess *low = a->Port() < b->Port() ? a.get() : b.get();
    auto host = [&](test::tVandrelProcess *node) { return node == low ? "127.0.0.2" : "127.0.0.1"; };
    auto state = [&](test::tVandrelProcess *node) {
        const std::string text = NodeCommand(host(node), node->Port(), 7);
        return text.empty() ? -1 : std::atoi(text.c_str());
    };
    // Until the links have met, clients keep reaching that node, several at once, so that what the node
    // last saw of its own address is the second one (the partner's link reaches it through the first).
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    for (int i = 0; i < 3; ++i)
        clients.emplace_back([&] {
            while (!stop)
                if (NodeCommand("127.0.0.2", low->Port(), 7).empty())
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
        });
    struct tJoin {
        std::atomic<bool> &stop;
        std::vector<std::thread> &clients;
        ~tJoin() {
            stop = true;
            for (auto &client : clients)
                client.join();
        }
    } join{stop, clients};

    // A node slow to start may still find the other serving and become its mirror, so that the links never
    // meet as two masters: both are started again then.
    double launched = 0;
    for (int round = 1; round <= 3; ++round) {
        std::filesystem::remove(gate);
        launched = Now();
        ASSERT_TRUE(a->Launch());
        ASSERT_TRUE(b->Launch());
        std::ofstream{gate};
        const char *banner = "VANDREL MASTER MODE = ";
        ASSERT_TRUE(WaitUntil([&] { return a->CountOutput(banner) > 0 && b->CountOutput(banner) > 0; }, 60))
            << a->Output() << b->Output();
        const char *master = "VANDREL MASTER MODE = Master";
        if (a->CountOutput(master) > 0 && b->CountOutput(master) > 0)
            break;
        std::printf("round %d: one node started as the other's mirror\n", round);
        if (round == 3)
            break;
        for (auto *node : {a.get(), b.get()})
            KillInNamespace(*node);
    }

    // The links meet: each node has applied its conflict rule, or one of them has paired as the other's
    // mirror.
    auto met = [&] {
        return a->CountOutput("RET 0:RELEASELOCKSYNC OK") + b->CountOutput("RET 0:RELEASELOCKSYNC OK") > 0 ||
               (a->CountOutput("BEGIN MASTER CONFLICT SOLUTION") > 0 &&
                b->CountOutput("BEGIN MASTER CONFLICT SOLUTION") > 0);
    };
    ASSERT_TRUE(WaitUntil(met, 120)) << a->Output() << b->Output();
    stop = true;
    std::printf("the links met %.1f s after the launch\n", Now() - launched);

    // Owner 101 asks record 7 on a, owner 202 on b, until both are granted it or the roles are settled (one
    // MASTER, the other its mirror in step) with the master's owner granted. A granted lock stays held.
    std::unique_ptr<tLockClient> holders[2];
    bool granted[2] = {false, false};
    test::tVandrelProcess *nodes[2] = {a.get(), b.get()};
    const uint32_t owners[2] = {101, 202};
    auto settled = [&] {
        for (int i = 0; i < 2; ++i) {
            const int other = 1 - i;
            if (granted[i] && state(nodes[i]) == kMasterStateMaster &&
                state(nodes[other]) == kMasterStateMirror &&
                nodes[other]->CountOutput("RET 0:RELEASELOCKSYNC OK") > 0)
                return true;
        }
        return false;
    };
    WaitUntil(
        [&] {
            for (int i = 0; i < 2; ++i) {
                if (granted[i])
                    continue;
                auto asking = std::make_unique<tLockClient>(static_cast<uint16_t>(nodes[i]->Port()));
                asking->SetLockSecret(kSecret);
                asking->SetReplyTimeout(3);
                if (asking->RealConnect(host(nodes[i]), 0, 0) == 0 &&
                    asking->RLock(owners[i], TableKeyHash(kTable), kTable, 7, 0) == 0) {
                    granted[i] = true;
                    holders[i] = std::move(asking);
                }
            }
            return (granted[0] && granted[1]) || settled();
        },
        60);
    std::printf("granted on a: %d, on b: %d, %.1f s after the launch\n", granted[0], granted[1],
                Now() - launched);

    int masters = 0;
    for (auto *node : nodes)
        masters += state(node) == kMasterStateMaster;
    EXPECT_EQ(masters, 1) << a->Output() << b->Output();
    EXPECT_EQ(granted[0] + granted[1], 1)
        << "record 7 granted to owner 101 on a: " << granted[0] << ", to owner 202 on b: " << granted[1];
    EXPECT_TRUE(settled()) << a->Output() << b->Output();
    EXPECT_EQ(NodeCommand(host(a.get()), a->Port(), 8), NodeCommand(host(b.get()), b->Port(), 8));
    for (auto *node : nodes)
        KillInNamespace(*node);
}

// Releases in flight as the master is killed: each session of the SLAVE holds records of its own and gives
// them back one by one, through the kill and the takeover. A release whose transfer broke is no refusal:
// it is sent again to the new master, so it answers that it took effect, and every record released is free
// there after the takeover. A release that could not be known would answer so (a lost call), never a
// refusal.
TEST_F(Failover, ReleasesInFlightWhenTheMasterDiesAnswerTheRecordsStateAfterTheTakeover) {
    ASSERT_TRUE(StartPaired(*a_, *b_));
    tTestSlave slave(a_->Port(), b_->Port());
    ASSERT_TRUE(slave.WaitLinkOK(15)) << "the SLAVE's link to its master";
    constexpr int kSessions = 6;
    constexpr int64_t kHeld = 400;
    const int32_t bucket = TableKeyHash(kTable);
    struct tRelease {
        int64_t recno;
        double invoke, complete;
        bool released;
        int16_t status;
    };
    std::vector<tRecordLockClient *> engines;
    std::vector<std::vector<tRelease>> releases(kSessions);
    auto recnoOf = [](int session, int64_t i) { return 1000 * (session + 1) + i; };
    for (int s = 0; s < kSessions; ++s) {
        engines.push_back(&slave.NewEngine());
        for (int64_t i = 0; i < kHeld; ++i)
            ASSERT_TRUE(engines[s]->RLock(300 + s, bucket, kTable, recnoOf(s, i), 0)) << "session " << s;
    }
    // The mirror has every lock once a call after them went through the master.
    tRecordLockClient &probe = slave.NewEngine();
    ASSERT_FALSE(probe.RLock(999, bucket, kTable, recnoOf(kSessions - 1, kHeld - 1), 0));

    std::atomic<int> done{0};
    std::vector<std::thread> sessions;
    for (int s = 0; s < kSessions; ++s)
        sessions.emplace_back([&, s] {
            for (int64_t i = 0; i < kHeld; ++i) {
                tRelease r{recnoOf(s, i), Now(), 0, false, 0};
                r.released = engines[s]->RUnLock(300 + s, bucket, kTable, r.recno, 0);
                r.complete = Now();
                r.status = engines[s]->LastStatus();
                releases[s].push_back(r);
                ++done;
            }
        });
    // The kill comes with releases on the way: about a third of them answered.
    ASSERT_TRUE(WaitUntil([&] { return done.load() >= kSessions * kHeld / 3; }, 60));
    const double killed = Now();
    ASSERT_TRUE(a_->Signal(SIGKILL));
    int code = 0;
    ASSERT_TRUE(a_->WaitExit(10000, code));
    for (std::thread &t : sessions)
        t.join();
    ASSERT_TRUE(WaitUntil([&] { return MasterState(b_->Port()) == kMasterStateMaster; }, 30)) << b_->Output();

    int inFlight = 0, unknown = 0;
    for (int s = 0; s < kSessions; ++s)
        for (const tRelease &r : releases[s]) {
            SCOPED_TRACE("record " + std::to_string(r.recno));
            if (r.invoke <= killed && r.complete >= killed)
                ++inFlight;
            if (!r.released) {
                // An outcome that could not be known is told as such: the call was lost, nothing refused.
                ++unknown;
                EXPECT_TRUE(r.status == LOCKCLIENT_FAILED || r.status == COMM_PROGRAM_ERROR ||
                            r.status == NO_CONNECTION)
                    << r.status;
                continue;
            }
            // Released: free on the new master.
            EXPECT_TRUE(probe.RLock(999, bucket, kTable, r.recno, 0)) << probe.LastStatus();
            probe.RUnLock(999, bucket, kTable, r.recno, 0);
        }
    std::printf("%d releases were on the way at the kill, %d answered that their outcome is unknown\n",
                inFlight, unknown);
    EXPECT_GT(inFlight, 0) << "no release was on the way at the kill: the case tested nothing";
    // The new master was there within the link's wait: every release got its answer from it.
    EXPECT_EQ(unknown, 0);
}

} // namespace
} // namespace vandrel::linktest
