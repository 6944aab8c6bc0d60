// The listeners in this process over loopback: the pool plan, the pool's growth, and the admission states
// that only the global state's switches give (connections disabled, critical memory).
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib_base/threads.h"
#include "lib_common/configcache.h"
#include "lib_common/errorlog.h"
#include "lib_common/format.h"
#include "lib_vandrel/dbserver/sockdbserver.h"
#include "lib_vandrel/listeners/listenerparts.h"
#include "lib_vandrel/listeners/qorsockserver.h"
#include "lib_vandrel/lockconn/lockconnparts.h"
#include "lib_vandrel/monitor/monitorparts.h"
#include "lib_vandrel/qorglobals/qorglobals.h"
#include "lib_vandrel/qorglobals/serverparts.h"
#include "tests/support/rawclient.h"
#include "tests/support/socketoptions.h"
#include "tests/support/vandrelprocess.h"

namespace vandrel {
namespace {

using test::tDataHelloFields;
using test::tFrame;
using test::tRawClient;

TEST(PoolPlan, Passes) {
    struct Case {
        const char *name;
        tThreadPoolSettings settings;
        int32_t workers, busy, starting;
        tPoolPass::tAction action;
        int32_t count;
    };
    const Case cases[] = {
        {"empty pool fills to ThreadMin", {10, 5, 0}, 0, 0, 0, tPoolPass::AddStart, 10},
        {"starting threads count towards ThreadMin", {10, 5, 0}, 4, 0, 3, tPoolPass::AddStart, 3},
        {"enough idle workers", {10, 5, 0}, 10, 5, 0, tPoolPass::Nothing, 0},
        {"6 of 10 busy adds one", {10, 5, 0}, 10, 6, 0, tPoolPass::AddExtra, 1},
        {"starting threads count as available", {10, 5, 0}, 10, 6, 1, tPoolPass::Nothing, 0},
        {"ThreadMax caps the extra workers", {10, 5, 12}, 10, 10, 0, tPoolPass::AddExtra, 2},
        {"ThreadMax reached", {10, 5, 12}, 12, 12, 0, tPoolPass::TooMany, 0},
        {"more starting than ThreadInc waits", {10, 5, 0}, 0, 0, 6, tPoolPass::WaitStarting, 0},
        {"ThreadMin far above any sane count", {1000000, 5, 0}, 0, 0, 0, tPoolPass::AddStart, 1024},
        {"ThreadMin and ThreadInc above ThreadMax", {50, 40, 20}, 20, 20, 0, tPoolPass::TooMany, 0},
        {"ThreadInc above ThreadMax", {2, 40, 20}, 2, 0, 0, tPoolPass::AddExtra, 18},
    };
    for (const Case &c : cases) {
        // The pool runs on the settings as the listener loads them.
        tPoolPass pass = PlanPoolPass(BoundPoolSettings(c.settings), c.workers, c.busy, c.starting);
        EXPECT_EQ(pass.Action, c.action) << c.name;
        EXPECT_EQ(pass.Count, c.count) << c.name;
    }
}

// A global state and the data and monitor listeners of this process, on free loopback ports.
class Listeners : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vandrel-listeners-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        SetProgramDir((dir_ + "/vandrel").c_str());
        SetErrorLogPath((dir_ + "/vandrel.log").c_str());
        std::ofstream(dir_ + "/vandrel.ini") << "[General]\nThreadMin=3\nThreadInc=2\n";
        registry_ = std::make_unique<tThreadList>();
        registry_->SetShutdownTiming(100, 100, 100);
        globals_ = std::make_unique<tQORGlobals>((dir_ + "/vandrel.ini").c_str(), registry_.get());
        SetQORGlobals(globals_.get());
        ServerParts() = tServerParts();
        InstallListenerParts(ServerParts());
        InstallDataSessionParts(ServerParts());
        InstallMonitorSessionParts(ServerParts());
        ServerParts().sessionMakers.lock = &MakeLockSession;
        dataPort_ = test::FreeLoopbackPort();
        data_ = ServerParts().startDataListener(*globals_, dataPort_, false);
        ASSERT_NE(data_, nullptr);
        monitorPort_ = test::FreeLoopbackPort();
        ASSERT_NE(ServerParts().startMonitorListener(*globals_, monitorPort_), nullptr);
    }
    void TearDown() override {
        registry_->Shutdown();
        SetQORGlobals(nullptr);
        globals_->ReleaseAll();
        globals_.reset();
        registry_.reset();
        ServerParts() = tServerParts();
        std::filesystem::remove_all(dir_);
    }

    // The hello of a connection kind and what comes back before the server closes.
    std::string Answer(int port, const tFrame &hello) {
        tRawClient client;
        EXPECT_TRUE(client.Connect(static_cast<uint16_t>(port)));
        EXPECT_TRUE(client.Send(hello));
        std::string bytes, more;
        while (client.ReceiveRaw(more, 1, 3000))
            bytes += more;
        return bytes;
    }

    std::string dir_;
    std::unique_ptr<tThreadList> registry_;
    std::unique_ptr<tQORGlobals> globals_;
    tSockServer *data_ = nullptr;
    int dataPort_ = 0;
    int monitorPort_ = 0;
};

tFrame DataHello() {
    tDataHelloFields fields;
    fields.Environment = tRawClient::EncipherEnvironment("POSTGRES/DEMO");
    return tRawClient::DataHello(fields);
}

tFrame LockHello() {
    tFrame hello;
    const char signature[6] = {'\xAE', 'Q', 'O', 'R', '\xAE', '\0'};
    hello.Bytes(signature, 6).Char('1').Char('2').Text("20220303").Short(0).Int(0);
    return hello;
}

TEST_F(Listeners, DisabledConnectionsRefuseDataSessionsOnly) {
    globals_->SetConnectionsEnabled(false);
    EXPECT_EQ(Answer(dataPort_, DataHello()), std::string("\x06\0\0\0\xDC\xFF", 6));
    // A lock-server peer is admitted (its hello answered 0) and a monitor gets its first reply.
    EXPECT_EQ(Answer(dataPort_, LockHello()), std::string("\x06\0\0\0\0\0", 6));
    std::string monitor = Answer(dataPort_, tRawClient::MonitorHello(""));
    ASSERT_GE(monitor.size(), 6u);
    EXPECT_EQ(monitor.substr(4, 2), std::string("\0\0", 2));
    // On the monitor port a data hello is refused for being one, whatever the switch.
    EXPECT_EQ(Answer(monitorPort_, DataHello()), std::string("\x06\0\0\0\xF3\0", 6));
}

TEST_F(Listeners, CriticalMemoryAdmitsOnlyTheMonitor) {
    globals_->SetMemoryCritical(true);
    EXPECT_EQ(Answer(dataPort_, DataHello()), std::string("\x06\0\0\0\xFA\0", 6));
    EXPECT_EQ(Answer(dataPort_, LockHello()), std::string("\x06\0\0\0\xFA\0", 6));
    std::string monitor = Answer(dataPort_, tRawClient::MonitorHello(""));
    ASSERT_GE(monitor.size(), 6u);
    EXPECT_EQ(monitor.substr(4, 2), std::string("\0\0", 2));
}

TEST_F(Listeners, AKindWithoutASessionMakerIsClosedWithALogLine) {
    // A listener started while this process has no lock-protocol session.
    ServerParts().sessionMakers.lock = nullptr;
    int port = test::FreeLoopbackPort();
    ASSERT_NE(ServerParts().startDataListener(*globals_, port, false), nullptr);
    testing::internal::CaptureStdout();
    std::string lock = Answer(port, LockHello());
    std::string monitor = Answer(port, tRawClient::MonitorHello(""));
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(lock, "");
    EXPECT_NE(log.find("No session for Client Connection Type [50] from [127.0.0.1]. (CLOSED)"),
              std::string::npos)
        << log;
    // The kinds that have their session are served as before.
    ASSERT_GE(monitor.size(), 6u);
    EXPECT_EQ(monitor.substr(4, 2), std::string("\0\0", 2));
}

TEST_F(Listeners, SilentPeersHoldNoWorkerAndServedWorkersGoBackToThePool) {
    auto *listener = static_cast<tQORSockServer *>(data_);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (listener->GetRunningWorkers() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_GE(listener->GetRunningWorkers(), 3);

    // Twice as many silent peers as the pool may keep idle: none of them takes a worker.
    std::vector<std::unique_ptr<tRawClient>> silent;
    const auto opened = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i) {
        silent.push_back(std::make_unique<tRawClient>());
        ASSERT_TRUE(silent.back()->Connect(static_cast<uint16_t>(dataPort_)));
    }
    // Meanwhile more connections than there are workers are served one after another, by the same workers.
    globals_->SetConnectionsEnabled(false);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(Answer(dataPort_, DataHello()), std::string("\x06\0\0\0\xDC\xFF", 6)) << i;
    EXPECT_LT(std::chrono::steady_clock::now() - opened, std::chrono::milliseconds(4500))
        << "the served connections waited for the silent ones";
    // The last refusals may still be draining their connections; then every worker is idle again.
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (listener->GetServingWorkers() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(listener->GetServingWorkers(), 0);
    EXPECT_EQ(listener->GetQueuedConnections(), 0);
    for (auto &peer : silent)
        EXPECT_FALSE(peer->WaitClosed(0)) << "closed before its 5 seconds";
    for (auto &peer : silent)
        EXPECT_TRUE(peer->WaitClosed(30000));
}

// The socket of a data-port connection as the server holds it, found from the client's end.
int ServerEndOf(tRawClient &client, int serverPort) {
    sockaddr_in own{};
    socklen_t length = sizeof own;
    ::getsockname(client.Handle(), reinterpret_cast<sockaddr *>(&own), &length);
    return test::FindOwnSocket(ntohs(own.sin_port), serverPort);
}

// Every accepted connection finds a vanished peer within the bounds (about two minutes by default), not the
// system's two hours of keep-alive.
TEST_F(Listeners, AcceptedSocketsCarryDeadPeerBounds) {
    struct {
        const char *name;
        std::vector<std::pair<const char *, int>> settings;
        test::tKeepAliveOptions expected;
    } cases[] = {
        {"defaults", {}, {1, 60, 10, 6, 120000}},
        {"set",
         {{"TCPKeepAliveIdle", 7},
          {"TCPKeepAliveInterval", 3},
          {"TCPKeepAliveCount", 4},
          {"TCPUserTimeout", 19}},
         {1, 7, 3, 4, 19000}},
    };
    for (const auto &c : cases) {
        for (const auto &[key, value] : c.settings)
            ASSERT_TRUE(globals_->Config().WriteInteger("General", key, value));
        tRawClient client;
        ASSERT_TRUE(client.Connect(static_cast<uint16_t>(dataPort_)));
        ASSERT_TRUE(client.Send(tRawClient::MonitorHello("")));
        const int fd = ServerEndOf(client, dataPort_);
        ASSERT_GE(fd, 0) << c.name;
        // The worker sets the options right after the hello.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (test::KeepAliveOptionsOf(fd).Idle != c.expected.Idle &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const test::tKeepAliveOptions got = test::KeepAliveOptionsOf(fd);
        EXPECT_TRUE(got == c.expected)
            << c.name << ": keepalive " << got.KeepAlive << " idle " << got.Idle << " interval "
            << got.Interval << " count " << got.Count << " user time-out " << got.UserTimeoutMs;
    }
}

// A hand edit of vandrel.ini reaches a running server only along with the server's own next write of the
// file (a monitor ini write), which reads the file first; the housekeeping alone does not read it.
TEST_F(Listeners, AFileEditTakesEffectWithTheServersNextWrite) {
    auto *listener = static_cast<tQORSockServer *>(data_);
    ASSERT_EQ(listener->GetPoolSettings().ThreadMin, 3);
    std::ofstream(dir_ + "/vandrel.ini") << "[General]\nThreadMin=7\nThreadInc=2\n";
    listener->Housekeeping();
    EXPECT_EQ(listener->GetPoolSettings().ThreadMin, 3);
    ASSERT_TRUE(globals_->Config().WriteString("General", "AuditLog", "0"));
    listener->Housekeeping();
    EXPECT_EQ(listener->GetPoolSettings().ThreadMin, 7);
}

} // namespace
} // namespace vandrel
