// labels: pg e2e
// Data sessions of a real SLAVE process on PostgreSQL keep their record locks on the real master, and the
// master's monitor lists and reaches them.
#include <csignal>
#include <fstream>
#include <sstream>

#include "client/include/kvapi.h"
#include "client/managerclient.h"
#include "lib_common/passwords.h"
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

constexpr const char *kAdminPassword = "gr0up admin";

// The administrator of the group, set alike on master and slave.
void SetAdministrator(test::tVandrelProcess &node) {
    tString stored;
    EncodeStoredPassword(tString(kAdminPassword), stored, BuiltInPasswordKeys());
    node.Set("General", "user", "admin");
    node.Set("General", "password", stored.c_str());
}

// A master and a real SLAVE of it on PostgreSQL with the table T_SLAVELOCKS of five records.
class SlaveSessions : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(PrepareSlave());
        if (IsSkipped())
            return;
        master_ = MakeNode();
        SetAdministrator(*master_);
        ASSERT_TRUE(master_->Start()) << master_->Output();
        ASSERT_TRUE(WaitUntil([&] { return MasterState(master_->Port()) == kMasterStateMaster; }, 10));
        ASSERT_NO_FATAL_FAILURE(StartSlave(master_->Port(), 0));
    }

    // The environment is made and checked up by a plain server first, which then comes back as a SLAVE.
    void PrepareSlave() {
        VANDREL_REQUIRE_ENV(pg, "VANDREL_TEST_PG");
        slave_ = std::make_unique<test::tTableServer>(pg);
        ASSERT_TRUE(slave_->Start()) << slave_->Failure();
        ASSERT_EQ(slave_->MakeTable("T_SLAVELOCKS", 8), "");
        slave_->Process().Stop();
    }
    // The SLAVE of the master and, above 0, its mirror.
    void StartSlave(int masterPort, int mirrorPort) {
        test::tVandrelProcess &process = slave_->Process();
        process.Set("General", "Mode", "SLAVE");
        process.Set("General", "LockSecret", kSecret);
        process.Set("General", "MasterServer", "127.0.0.1");
        process.Set("General", "MasterPort", std::to_string(masterPort));
        if (mirrorPort > 0) {
            process.Set("General", "MirrorServer", "127.0.0.1");
            process.Set("General", "MirrorPort", std::to_string(mirrorPort));
        }
        SetAdministrator(process);
        ASSERT_TRUE(process.Start()) << process.Output();
        // Sessions log in once the link serves: an open before that answers the lock engine's absence. The
        // link is made by the listener's first housekeeping, 50 supervision cycles of 0.6 s after the start (a
        // cycle cut short by a wake-up does not count), so on a loaded machine it comes well after 30 s.
        ASSERT_TRUE(process.WaitForOutput("Set Lock Client Status to 0", 90000)) << process.Output();
    }

    std::unique_ptr<test::tVandrelProcess> master_;
    std::unique_ptr<test::tTableServer> slave_;
};

TEST_F(SlaveSessions, ASlaveWithoutAMirrorServesAndItsRecordLocksLiveOnItsMaster) {
    test::tVandrelProcess *master = master_.get();
    test::tTableServer &slave = *slave_;
    // A client of the library logs in, opens and reads: the SLAVE's empty answer to GET_MIRROR is an answer.
    {
        void *conn = ZQ_GetQorConn(0, static_cast<int16_t>(slave.Port()));
        EXPECT_EQ(ZQ_Connect(conn, "127.0.0.1", test::tTableServer::kEnvironment, "kvapi"), 0);
        EXPECT_EQ(ZQ_IsConnected(conn), 1);
        const int16_t wa = ZQ_Open(conn, "T_SLAVELOCKS", 0, 0);
        EXPECT_GT(wa, 0);
        EXPECT_EQ(ZQ_First(conn, wa), 0);
        const char *name = ZQ_GetInternalFld(conn, wa, "A1_NOME");
        EXPECT_EQ(name != nullptr ? std::string(name, 5) : "", "NAME1");
        ZQ_DisConnect(conn);
        ZQ_Release(conn);
    }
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
    // The SLAVE's manager client read the master's own mode at the start, as the group's administrator.
    EXPECT_TRUE(slave.Process().WaitForOutput("[VANDREL] Master Mode = MASTER", 1000))
        << slave.Process().Output();

    // A login while the master is away waits for the link instead of being refused.
    master->Signal(SIGKILL);
    int exitCode = 0;
    ASSERT_TRUE(master->WaitExit(10000, exitCode));
    test::tTableClient late;
    std::atomic<bool> loggedIn{false};
    std::thread login([&] { loggedIn = late.Login(slave.Port(), test::tTableServer::kEnvironment); });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(loggedIn.load());
    ASSERT_TRUE(master->Start()) << master->Output();
    login.join();
    ASSERT_TRUE(loggedIn.load()) << slave.Process().Output();
    EXPECT_TRUE(slave.Process().WaitForOutput("Waiting for LockClient Thread", 1000));
    ASSERT_EQ(late.Open("T_SLAVELOCKS"), 0) << late.Error();
    EXPECT_EQ(late.Lock(5), 0) << late.Error();
}

// What happens to the master while a session of its SLAVE holds a record.
enum class tMasterFate { Restarted, Killed, Stopped };

struct tFateCase {
    tMasterFate Fate;
    const char *Name;
};

class SlaveMasterFate : public SlaveSessions, public ::testing::WithParamInterface<tFateCase> {};

// Session one holds record 1 through the master. A master that comes back as a new process has lost that
// lock: session one is ended, its request gets no grant, and a new session gets record 1. A master that was
// only stopped and woken is the same process with the same locks: session one serves on, still holding
// record 1, and nobody else gets it.
TEST_P(SlaveMasterFate, SessionsEndExactlyWhenTheirLocksAreGone) {
    const tMasterFate fate = GetParam().Fate;
    test::tTableClient one, other;
    ASSERT_TRUE(one.Login(slave_->Port(), test::tTableServer::kEnvironment)) << slave_->Process().Output();
    ASSERT_EQ(one.Open("T_SLAVELOCKS"), 0) << one.Error();
    ASSERT_EQ(one.Lock(1), 0) << one.Error();
    ASSERT_TRUE(slave_->Process().WaitForOutput("Current Location", 5000));
    const size_t mark = slave_->Process().Output().size();

    int exitCode = 0;
    switch (fate) {
    case tMasterFate::Restarted:
        ASSERT_EQ(master_->Stop(20000), 0);
        ASSERT_TRUE(master_->Start()) << master_->Output();
        break;
    case tMasterFate::Killed:
        ASSERT_TRUE(master_->Signal(SIGKILL));
        ASSERT_TRUE(master_->WaitExit(10000, exitCode));
        ASSERT_TRUE(master_->Start()) << master_->Output();
        break;
    case tMasterFate::Stopped:
        ASSERT_TRUE(master_->Signal(SIGSTOP));
        // Long enough for the SLAVE's link to give the silent master up.
        EXPECT_TRUE(slave_->Process().WaitForOutput("Set Lock Client Status to 4", 30000, mark))
            << slave_->Process().Output().substr(mark);
        ASSERT_TRUE(master_->Signal(SIGCONT));
        break;
    }
    ASSERT_TRUE(slave_->Process().WaitForOutput("Set Lock Client Status to 0", 30000, mark))
        << slave_->Process().Output().substr(mark);

    ASSERT_TRUE(other.Login(slave_->Port(), test::tTableServer::kEnvironment)) << slave_->Process().Output();
    ASSERT_EQ(other.Open("T_SLAVELOCKS"), 0) << other.Error();
    if (fate == tMasterFate::Stopped) {
        EXPECT_EQ(other.Lock(1), RECORD_LOCKED) << "the woken master still holds session one's lock";
        EXPECT_EQ(one.Lock(2), 0) << one.Error();
        EXPECT_EQ(one.Unlock(1), 0);
        EXPECT_EQ(other.Lock(1), 0) << other.Error();
        const std::string after = slave_->Process().Output().substr(mark);
        EXPECT_EQ(after.find("LOCK LOCATION CHANGED"), std::string::npos) << after;
        EXPECT_EQ(after.find("KILLED / TERMINATED"), std::string::npos) << after;
        return;
    }
    // Session one was ended before the link served anybody at the new master: never two holders of record 1.
    const std::string after = slave_->Process().Output().substr(mark);
    const size_t ended = after.find("KILLED / TERMINATED");
    ASSERT_NE(ended, std::string::npos) << after;
    EXPECT_LT(ended, after.find("Set Lock Client Status to 0")) << after;
    EXPECT_TRUE(one.Client.WaitClosed(10000)) << "the session is ended";
    EXPECT_EQ(other.Lock(1), 0) << other.Error() << "\n" << after;
    EXPECT_NE(one.Lock(2), 0) << "a session whose locks are gone is granted nothing more";
    EXPECT_EQ(other.Lock(2), 0) << other.Error();
}

INSTANTIATE_TEST_SUITE_P(, SlaveMasterFate,
                         ::testing::Values(tFateCase{tMasterFate::Restarted, "Restarted"},
                                           tFateCase{tMasterFate::Killed, "Killed"},
                                           tFateCase{tMasterFate::Stopped, "Stopped"}),
                         [](const auto &info) { return std::string(info.param.Name); });

// A SLAVE killed while a session holds records comes back as a new process: its master drops the dead
// process's locations as the new one's link registers, so a session of the restarted SLAVE gets the records
// within seconds, not after the reclaim time of 90 s.
TEST_F(SlaveSessions, ASlaveKilledAndStartedAgainLeavesNoLockOfItsDeadProcess) {
    test::tVandrelProcess &slave = slave_->Process();
    test::tTableClient one, other;
    ASSERT_TRUE(one.Login(slave_->Port(), test::tTableServer::kEnvironment)) << slave.Output();
    ASSERT_EQ(one.Open("T_SLAVELOCKS"), 0) << one.Error();
    ASSERT_EQ(one.Lock(1), 0) << one.Error();
    ASSERT_EQ(one.Lock(2), 0) << one.Error();
    const size_t mark = master_->Output().size();

    ASSERT_TRUE(slave.Signal(SIGKILL));
    int exitCode = 0;
    ASSERT_TRUE(slave.WaitExit(10000, exitCode));
    ASSERT_TRUE(master_->WaitForOutput("kept for its SLAVE to reclaim", 10000, mark))
        << master_->Output().substr(mark);
    ASSERT_TRUE(slave.Start()) << slave.Output();

    ASSERT_TRUE(other.Login(slave_->Port(), test::tTableServer::kEnvironment)) << slave.Output();
    ASSERT_EQ(other.Open("T_SLAVELOCKS"), 0) << other.Error();
    int16_t status = -1;
    EXPECT_TRUE(WaitUntil([&] { return (status = other.Lock(1, false)) == 0; }, 20)) << status;
    EXPECT_EQ(other.Lock(2), 0) << other.Error() << "\n" << master_->Output().substr(mark);
    EXPECT_TRUE(master_->WaitForOutput("came back as a new process", 1000, mark));
}

// The bytes waiting unread in the sockets of a local TCP port, from /proc/net/tcp: what a stopped process has
// been sent and not yet read.
long UnreadOnPort(int port) {
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line);
    long total = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        const size_t colon = local.find(':');
        const size_t split = queues.find(':');
        if (colon == std::string::npos || split == std::string::npos || state != "01")
            continue;
        if (std::stol(local.substr(colon + 1), nullptr, 16) == port)
            total += std::stol(queues.substr(split + 1), nullptr, 16);
    }
    return total;
}

// An open whose call to the master is on its way when the master dies answers the lock engine's loss (-44)
// with its text, at once, and not FILE_IN_USE: nobody holds the table.
TEST_F(SlaveSessions, AnOpenInFlightWhenTheMasterDiesAnswersTheLockEnginesLoss) {
    test::tTableClient one;
    ASSERT_TRUE(one.Login(slave_->Port(), test::tTableServer::kEnvironment)) << slave_->Process().Output();
    // The owner text is sent: the next open's first message to the master asks for the table's definition.
    ASSERT_EQ(one.Open("T_SLAVELOCKS"), 0) << one.Error();

    ASSERT_TRUE(master_->Signal(SIGSTOP));
    // Counted once no thread of the master runs: until then it may still read what reaches it.
    ASSERT_TRUE(master_->WaitStopped(10000)) << "the master did not stop";
    const long before = UnreadOnPort(master_->Port());
    ASSERT_TRUE(one.Client.Send(one.Request(OP_OPEN).Text("T_SLAVELOCKS").Char(0).Char(0)));
    // The open's message names the table: more bytes than the link's own probe.
    ASSERT_TRUE(WaitUntil([&] { return UnreadOnPort(master_->Port()) >= before + 24; }, 20))
        << "the open never reached the master";
    ASSERT_TRUE(master_->Signal(SIGKILL));
    int exitCode = 0;
    ASSERT_TRUE(master_->WaitExit(10000, exitCode));

    test::tFrame reply;
    ASSERT_TRUE(one.Client.Receive(reply, 20000)) << "no answer while the link waits for a master";
    EXPECT_EQ(reply.GetShort(), -44);
    std::string text;
    EXPECT_EQ(one.LastError(text), 44);
    EXPECT_NE(text.find("LOCK ENGINE NOT AVAILABLE"), std::string::npos) << text;
}

// The user list as lines of fields.
std::vector<std::vector<std::string>> Lines(const tString &list) {
    std::vector<std::vector<std::string>> lines;
    std::string all = list.c_str();
    for (size_t start = 0; start < all.size();) {
        size_t end = std::min(all.find('\x01', start), all.size());
        std::vector<std::string> fields;
        for (size_t f = start; f < end;) {
            size_t e = std::min(all.find('\x02', f), end);
            fields.push_back(all.substr(f, e - f));
            f = e + 1;
        }
        lines.push_back(fields);
        start = end + 1;
    }
    return lines;
}

TEST_F(SlaveSessions, TheMastersMonitorListsTracesAndEndsTheSlavesSessions) {
    test::tTableClient one, two;
    ASSERT_TRUE(one.Login(slave_->Port(), test::tTableServer::kEnvironment)) << slave_->Process().Output();
    ASSERT_TRUE(two.Login(slave_->Port(), test::tTableServer::kEnvironment));
    ASSERT_EQ(one.Open("T_SLAVELOCKS"), 0) << one.Error();

    tManagerClient monitor(static_cast<uint16_t>(master_->Port()));
    ASSERT_EQ(monitor.RealConnect("127.0.0.1"), 0);
    ASSERT_EQ(monitor.SetAuthentication("admin", kAdminPassword), 0);
    const std::string slave = "127.0.0.1:" + std::to_string(slave_->Port());

    // The slave's sessions, each naming the slave as its server.
    uint32_t count = 0;
    tString list;
    std::vector<std::vector<std::string>> users;
    // Both sessions, the first with its open table (the lists are snapshots of a second ago).
    auto listed = [&] {
        if (monitor.Info(count, list) != 0 || (users = Lines(list)).size() != 2)
            return false;
        return std::any_of(users.begin(), users.end(),
                           [](const auto &fields) { return fields.size() > 3 && fields[3] == "1"; });
    };
    ASSERT_TRUE(WaitUntil(listed, 20)) << master_->Output();
    EXPECT_EQ(count, 2u);
    for (const auto &fields : users) {
        ASSERT_EQ(fields.size(), 18u);
        EXPECT_EQ(fields[1], "tester");
        EXPECT_EQ(fields[16], slave);
    }
    // The lock peers: the slave's link.
    ASSERT_EQ(monitor.SetMonitorAll(false), 0);
    ASSERT_TRUE(WaitUntil([&] { return monitor.Info(count, list) == 0 && !list.IsEmpty(); }, 5));
    std::vector<std::vector<std::string>> peers = Lines(list);
    ASSERT_EQ(peers.size(), 1u) << list.c_str();
    ASSERT_EQ(peers[0].size(), 13u);
    EXPECT_EQ(peers[0][4], "Vandrel Slave");
    EXPECT_EQ(peers[0][9], slave);
    EXPECT_GT(std::atoi(peers[0][2].c_str()), 0) << "its request count";
    ASSERT_EQ(monitor.SetMonitorAll(true), 0);

    // A trace of the first session through the master.
    std::string traced, killed;
    for (const auto &fields : users)
        (fields[3] == "1" ? traced : killed) = fields[0]; // the session with the open table
    ASSERT_FALSE(traced.empty() || killed.empty());
    ASSERT_EQ(monitor.StartTrace(traced.c_str(), slave.c_str()), 0) << slave_->Process().Output();
    EXPECT_EQ(one.Open("NO_SUCH_TABLE"), one.Open("NO_SUCH_TABLE"));
    EXPECT_GT(monitor.TraceCount(traced.c_str(), slave.c_str()), 0);
    std::string all;
    char entry[8192];
    double at = 0;
    while (monitor.GetTrace(traced.c_str(), slave.c_str(), entry, sizeof entry, at) == 0)
        all += std::string(entry) + "\n";
    EXPECT_NE(all.find("NO_SUCH_TABLE"), std::string::npos) << all;
    EXPECT_EQ(monitor.StopTrace(traced.c_str(), slave.c_str(), nullptr, 0), 0);

    // No slave there: -19, whatever the request.
    const std::string nowhere = "127.0.0.1:1";
    EXPECT_EQ(monitor.StartTrace(traced.c_str(), nowhere.c_str()), COMMAND_FAILED);
    EXPECT_EQ(monitor.TraceCount(traced.c_str(), nowhere.c_str()), COMMAND_FAILED);
    EXPECT_EQ(monitor.GetTrace(traced.c_str(), nowhere.c_str(), entry, sizeof entry, at), COMMAND_FAILED);
    EXPECT_EQ(monitor.KillUser2(killed.c_str(), "127.0.0.1", 1), COMMAND_FAILED);
    EXPECT_EQ(monitor.StartTrace(traced.c_str(), "no-port"), COMMAND_FAILED);

    // The kill ends the other session on the slave; the list follows.
    EXPECT_EQ(monitor.KillUser2(killed.c_str(), "127.0.0.1", slave_->Port()), 0);
    EXPECT_TRUE(two.Client.WaitClosed(20000));
    EXPECT_TRUE(WaitUntil([&] { return monitor.Info(count, list) == 0 && Lines(list).size() == 1; }, 10));
    EXPECT_EQ(one.Lock(2), 0) << "the traced session serves on";
    monitor.Disconnect();
}

// A data session of the SLAVE that contends for records first..last: lock, hold a moment, release; a lock
// whose outcome is unknown is released as well. Every operation goes into the history.
class tSessionContender {
public:
    tSessionContender(int session, tHistory &history, int64_t first, int64_t last)
        : session_(session), history_(history), first_(first), last_(last) {}
    ~tSessionContender() { Stop(); }

    bool Open(int port) {
        return client_.Login(port, test::tTableServer::kEnvironment) && client_.Open("T_SLAVELOCKS") == 0;
    }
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
        unsigned seed = static_cast<unsigned>(session_ * 7919);
        while (!stop_) {
            int64_t recno = first_ + rand_r(&seed) % (last_ - first_ + 1);
            tOp op{tOp::Lock, session_, recno, Now(), 0, tOp::Refused, 0};
            op.status = client_.Lock(static_cast<double>(recno));
            op.complete = Now();
            op.outcome = op.status == 0               ? tOp::Granted
                         : op.status == RECORD_LOCKED ? tOp::Refused
                                                      : tOp::Unknown;
            history_.Add(op);
            if (op.outcome != tOp::Refused) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5 + rand_r(&seed) % 10));
                tOp un{tOp::Unlock, session_, recno, Now(), 0, tOp::Granted, 0};
                un.status = client_.Unlock(static_cast<double>(recno));
                un.complete = Now();
                un.outcome = un.status == 0 ? tOp::Granted : tOp::Unknown;
                history_.Add(un);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    test::tTableClient client_;
    int session_;
    tHistory &history_;
    int64_t first_, last_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Master A with mirror B, the SLAVE naming both.
class SlaveFailover : public SlaveSessions {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(PrepareSlave());
        if (IsSkipped())
            return;
        a_ = MakeNode();
        b_ = MakeNode();
        NamePartner(*a_, b_->Port());
        NamePartner(*b_, a_->Port());
        ASSERT_TRUE(a_->Start()) << a_->Output();
        ASSERT_TRUE(WaitUntil([&] { return MasterState(a_->Port()) == kMasterStateMaster; }, 10));
        ASSERT_NO_FATAL_FAILURE(StartSlave(a_->Port(), b_->Port()));
    }

    std::unique_ptr<test::tVandrelProcess> a_, b_;
};

// The SLAVE's data sessions lock through master A; A is killed and its mirror B takes over: the sessions
// lock again through B, a lock held at the kill is still held, and no record ever has two holders.
TEST_F(SlaveFailover, DataSessionsKeepLockingAcrossATakeover) {
    test::tTableClient pin, probe;
    ASSERT_TRUE(pin.Login(slave_->Port(), test::tTableServer::kEnvironment)) << slave_->Process().Output();
    ASSERT_TRUE(probe.Login(slave_->Port(), test::tTableServer::kEnvironment));
    ASSERT_EQ(pin.Open("T_SLAVELOCKS"), 0) << pin.Error();
    ASSERT_EQ(probe.Open("T_SLAVELOCKS"), 0) << probe.Error();
    // Taken before the mirror exists: it reaches the mirror with the pairing copy.
    ASSERT_EQ(pin.Lock(1), 0) << pin.Error();

    ASSERT_TRUE(b_->Start()) << b_->Output();
    ASSERT_TRUE(b_->WaitForOutput("RET 0:RELEASELOCKSYNC OK", 30000)) << b_->Output();

    tHistory history;
    tSessionContender one(1, history, 2, 5), two(2, history, 2, 5);
    ASSERT_TRUE(one.Open(slave_->Port()));
    ASSERT_TRUE(two.Open(slave_->Port()));
    one.Start();
    two.Start();
    std::this_thread::sleep_for(std::chrono::seconds(2));

    const double killed = Now();
    ASSERT_TRUE(a_->Signal(SIGKILL));
    int code = 0;
    ASSERT_TRUE(a_->WaitExit(10000, code));
    EXPECT_TRUE(WaitUntil([&] { return MasterState(b_->Port()) == kMasterStateMaster; }, 7.0))
        << b_->Output();
    for (int session : {1, 2}) {
        EXPECT_TRUE(WaitUntil([&] { return history.FirstGrantAfter(session, killed) < 1e300; }, 15.0))
            << "session " << session << "\n"
            << slave_->Process().Output();
        std::printf("session %d granted again %.1f s after the kill\n", session,
                    history.FirstGrantAfter(session, killed) - killed);
    }
    std::string message;
    EXPECT_EQ(probe.Lock(1, false, &message), RECORD_LOCKED) << message;

    one.Stop();
    two.Stop();
    EXPECT_EQ(history.Violations(), "");
    size_t granted = 0;
    for (const tOp &op : history.Ops())
        granted += op.kind == tOp::Lock && op.outcome == tOp::Granted;
    EXPECT_GT(granted, 20u);
    // The sessions live on: the pinned record is released and then free for the other session.
    EXPECT_EQ(pin.Unlock(1), 0);
    EXPECT_EQ(probe.Lock(1), 0) << probe.Error();
}

} // namespace
} // namespace vandrel::linktest
