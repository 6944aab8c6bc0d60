/*
 * Runs a real listener and its worker threads on a loopback port and checks what clients receive,
 * how the listener ends and when it checks its pool. A started listener deletes itself, so the
 * tests watch a State object that outlives it rather than the listener. SockServerTest starts a
 * TestServer, whose pool check adds TestWorker threads; each accepted socket goes to a new
 * TestConn, which acts as State::mode says at that moment. A test therefore sets the mode before
 * it connects, and stops using the server pointer once Terminate may have taken effect.
 */
#include "lib_base/sockserver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "lib_base/consolelog.h"

namespace vandrel {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Read once, when a session starts, so a change of mode affects later sessions and not the one
// already running.
enum class ConnMode { ConnectOk, RefuseBusy, RefuseBusyQuiet, HoldUntilClientCloses };

// What the test observes of a listener that deletes itself.
struct State {
    // Set in the body of ~TestServer, before the tSockServer destructor runs.
    std::atomic<bool> destroyed{false};
    std::atomic<int> checks{0};
    std::mutex mutex;
    // The value of checks at each Housekeeping call; guarded by the mutex because the test thread
    // polls it.
    std::vector<int> housekeepingAtCheck;
    // How many attached workers that serve nobody checkInstances keeps ready.
    std::atomic<int> idleTarget{1};
    std::atomic<int> workersEnded{0};
    // Stays -1 until a first session has stored its timeout.
    std::atomic<int> connTimeout{-1};
    std::atomic<ConnMode> mode{ConnMode::ConnectOk};
    // Set by the test while the listener runs: read and written under the mutex.
    void SetOnCheck(std::function<void()> fn) {
        std::lock_guard<std::mutex> lock(mutex);
        onCheck = std::move(fn);
    }
    // Returns a copy, so the hook runs without the mutex held. A test can then replace the hook
    // while the old one is still running; calling it under the lock would block SetOnCheck until
    // the hook ended.
    std::function<void()> OnCheck() {
        std::lock_guard<std::mutex> lock(mutex);
        return onCheck;
    }

private:
    std::function<void()> onCheck;
};

class TestConn : public tSockConn {
public:
    // A null state makes Execute return at once, for tests that call the connection's methods
    // directly.
    explicit TestConn(State *state) : state_(state) {}
    int32_t GetThreadType() override { return 24; }
    bool GetStatusFlag() override { return false; }
    void StatusNotifyA() override {}
    void StatusNotifyB() override {}
    void StatusNotifyC() override {}
    tString GetStatusText() override { return tString("(unknown)"); }
    tString GetStatusText2() override { return tString("(unknown)"); }
    void Execute() override {
        if (state_ == nullptr)
            return;
        state_->connTimeout = GetTimeout();
        switch (state_->mode.load()) {
        case ConnMode::ConnectOk:
            tSockConn::Execute();
            break;
        case ConnMode::RefuseBusy:
            RefuseBusy();
            break;
        case ConnMode::RefuseBusyQuiet:
            // The client in this mode sends nothing, so the receive timeout is lowered before
            // RefuseBusy starts to wait for its hello.
            SetRecvTimeout(300);
            quietResult = RefuseBusy();
            break;
        case ConnMode::HoldUntilClientCloses: {
            char c;
            while (!IsTerminated()) {
                int n = Receive(&c, 1, 0, 1);
                // A result of 0 while still connected means that nothing arrived during the wait.
                // The loop then goes round again, which also gives IsTerminated a regular look.
                if (n < 0 || (n == 0 && !IsConnected()))
                    break;
            }
            break;
        }
        }
    }
    // Static because the test has no pointer to the connection the worker creates. It starts at 1
    // so that the expected -1 must have been written by a session.
    static std::atomic<int> quietResult;

private:
    State *state_;
};
std::atomic<int> TestConn::quietResult{1};

class TestWorker : public tWThreadBase {
public:
    TestWorker(tThreadList *registry, tSockServer *server, State *state)
        : tWThreadBase(registry, server), state_(state) {}
    const char *GetClassName() override { return "TestWorker"; }
    void Execute() override { RunWorkerLoop(0); }
    // Counted on destruction, not at the end of Execute, so a worker that failed to start and was
    // deleted counts as well.
    ~TestWorker() override { ++state_->workersEnded; }

protected:
    void ServeSocket(tSocketBase *socket) override { ServeConnection(new TestConn(state_), socket); }

private:
    State *state_;
};

class TestServer : public tSockServer {
public:
    TestServer(tThreadList *registry, State *state) : tSockServer(registry), state_(state) {}
    ~TestServer() override { state_->destroyed = true; }
    int32_t GetThreadType() override { return 7; }
    const char *GetClassName() override { return "TestServer"; }
    bool GetStatusFlag() override { return false; }
    void StatusNotifyA() override {}
    void StatusNotifyB() override {}
    void StatusNotifyC() override {}
    tString GetStatusText() override { return tString(); }
    tString GetStatusText2() override { return tString(); }
    // Counts the check, runs the hook, then fills the pool. With a target of 1, one attached
    // worker that is serving gives 1 - 1 = 0 idle, so one more is started. A hook that throws
    // skips the filling. The loop relies on each started worker raising GetAttachedWorkers.
    void checkInstances() override {
        ++state_->checks;
        if (auto hook = state_->OnCheck())
            hook();
        while (GetAttachedWorkers() - GetServingWorkers() < state_->idleTarget.load()) {
            auto *w = new TestWorker(GetRegistry(), this, state_);
            // A worker that did not start is still owned here. Leaving the loop keeps a lasting
            // failure from spinning; the next check tries again.
            if (!w->Start(1)) {
                delete w;
                break;
            }
        }
    }
    void Housekeeping() override {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->housekeepingAtCheck.push_back(state_->checks.load());
    }

private:
    State *state_;
};

class SockServerTest : public testing::Test {
protected:
    SockServerTest() { registry_.SetShutdownTiming(10, 300, 300); }
    // Shutdown must run in this body: members go in reverse order, so state_ is destroyed before
    // registry_, and threads still running would write to a dead State.
    ~SockServerTest() override { registry_.Shutdown(); }

    // A started listener on a port of the system's choice.
    TestServer *StartServer(int cycleMs = 20) {
        auto *s = new TestServer(&registry_, &state_);
        tSockServerTiming t;
        t.cycleMs = cycleMs;
        s->SetTiming(t);
        // Port 0 lets the system choose. The real port is read before Start, while no other thread
        // can end the listener.
        EXPECT_TRUE(s->ConnectToPort(0));
        port_ = static_cast<uint16_t>(s->GetPort());
        EXPECT_GT(port_, 0);
        EXPECT_TRUE(s->Start(1));
        return s;
    }
    // Returns silently when the time is up, so callers check the condition again afterwards.
    void WaitFor(const std::function<bool()> &cond, int ms = 3000) {
        auto end = Clock::now() + milliseconds(ms);
        while (!cond() && Clock::now() < end)
            std::this_thread::sleep_for(milliseconds(5));
    }
    std::unique_ptr<tDBSocket> Connect() {
        auto s = std::make_unique<tDBSocket>(kAddrFamilyInet, "127.0.0.1", port_, kSockStream, 0);
        EXPECT_TRUE(s->Connect());
        return s;
    }
    // Everything the server sends until it closes; reset counts as a failure.
    std::string ReadAll(tDBSocket &s, bool *orderly) {
        std::string all;
        char buf[256];
        for (;;) {
            // A result of 0 is not enough for an orderly end, since a wait that runs out can give
            // 0 too; the last error must also be clear.
            int n = s.Receive(buf, sizeof(buf), 0, 5);
            if (n <= 0) {
                *orderly = n == 0 && s.GetLastError() == 0;
                return all;
            }
            all.append(buf, n);
        }
    }

    tThreadList registry_;
    State state_;
    uint16_t port_ = 0;
};

TEST_F(SockServerTest, ConnectOkReachesTheClientBeforeTheClose) {
    TestServer *server = StartServer();
    // Several rounds show that the pool goes on serving after a session has ended.
    for (int i = 0; i < 3; ++i) {
        auto c = Connect();
        bool orderly = false;
        EXPECT_EQ(ReadAll(*c, &orderly), "Connect Successful ... Now Disconnecting.");
        EXPECT_TRUE(orderly) << "the close must not reset the connection";
    }
    EXPECT_EQ(state_.connTimeout.load(), 30000);
    server->Terminate();
    WaitFor([&] { return state_.destroyed.load(); });
    EXPECT_TRUE(state_.destroyed.load());
}

TEST_F(SockServerTest, RefuseBusyAnswersTheHello) {
    state_.mode = ConnMode::RefuseBusy;
    TestServer *server = StartServer();
    auto c = Connect();
    // The refusal is sent in answer to the client's first bytes; the quiet client below sends none
    // and reads an empty string.
    ASSERT_EQ(c->Send("hello", 5, 0), 5);
    bool orderly = false;
    EXPECT_EQ(ReadAll(*c, &orderly), "Too Many Connections, Please Try Later.");
    EXPECT_TRUE(orderly);

    state_.mode = ConnMode::RefuseBusyQuiet;
    auto quiet = Connect();
    EXPECT_EQ(ReadAll(*quiet, &orderly), "");
    EXPECT_EQ(TestConn::quietResult.load(), -1);
    server->Terminate();
}

TEST_F(SockServerTest, TerminateStopsWithinOneCycleAndWakesBlockedWorkers) {
    state_.idleTarget = 2;
    TestServer *server = StartServer(600);
    WaitFor([&] { return server->GetAttachedWorkers() == 2; });
    ASSERT_EQ(server->GetAttachedWorkers(), 2);
    std::this_thread::sleep_for(milliseconds(100)); // the workers are now blocked in accept
    auto t0 = Clock::now();
    server->Terminate();
    WaitFor([&] { return state_.destroyed.load(); });
    EXPECT_TRUE(state_.destroyed.load());
    // One cycle is 600 ms, so a stop within a cycle leaves 400 ms to spare, while one that needed
    // two cycles, 1200 ms, would fail.
    EXPECT_LT(Clock::now() - t0, milliseconds(1000));
    // Checked without a further wait: both workers must be gone before the body of ~TestServer
    // sets destroyed.
    EXPECT_EQ(state_.workersEnded.load(), 2);
}

TEST_F(SockServerTest, FailingPoolCheckStillClosesTheListener) {
    state_.idleTarget = 2;
    TestServer *server = StartServer();
    WaitFor([&] { return server->GetAttachedWorkers() == 2; });
    // An int is not a std::exception, so only a catch-all handler stops it. Nobody calls Terminate
    // here; the exception alone must end the listener and its workers.
    state_.SetOnCheck([] { throw 42; });
    testing::internal::CaptureStdout();
    WaitFor([&] { return state_.destroyed.load(); });
    // Log lines still pending must reach stdout before the capture ends.
    FlushConsoleLog();
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(state_.destroyed.load());
    EXPECT_EQ(state_.workersEnded.load(), 2);
    EXPECT_NE(log.find("*** Unexpected exception found ***"), std::string::npos);
}

TEST_F(SockServerTest, DestroyingWaitsForTheServedSession) {
    state_.mode = ConnMode::HoldUntilClientCloses;
    TestServer *server = StartServer();
    auto c = Connect();
    WaitFor([&] { return server->GetServingWorkers() == 1; });
    server->Terminate();
    // Fifteen cycles of 20 ms, ample time for the listener to notice Terminate, yet the open
    // session must keep it alive.
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_FALSE(state_.destroyed.load());
    // Closing the client ends the Receive loop in TestConn::Execute, which lets the worker and
    // then the listener finish.
    c.reset();
    WaitFor([&] { return state_.destroyed.load(); });
    EXPECT_TRUE(state_.destroyed.load());
}

TEST_F(SockServerTest, HousekeepingAfterFiftyCyclesThenEveryFiftyFirst) {
    // With cycles of 2 ms the 152 checks needed take about 0.3 s, well inside the limit of
    // WaitFor.
    TestServer *server = StartServer(2);
    WaitFor([&] {
        std::lock_guard<std::mutex> lock(state_.mutex);
        return state_.housekeepingAtCheck.size() >= 3;
    });
    server->Terminate();
    WaitFor([&] { return state_.destroyed.load(); });
    std::lock_guard<std::mutex> lock(state_.mutex);
    ASSERT_GE(state_.housekeepingAtCheck.size(), 3u);
    // The first call comes after 50 checks and the later ones 51 apart: 50, 50 + 51 = 101, 101 +
    // 51 = 152.
    EXPECT_EQ(state_.housekeepingAtCheck[0], 50);
    EXPECT_EQ(state_.housekeepingAtCheck[1], 101);
    EXPECT_EQ(state_.housekeepingAtCheck[2], 152);
}

TEST_F(SockServerTest, PoolCheckRunsOnOneThreadAtATime) {
    TestServer *server = StartServer(5);
    std::atomic<bool> inside{false}, release{false};
    // The hook holds the listener's thread inside checkInstances, so the call from the test thread
    // must return false instead of entering or waiting.
    state_.SetOnCheck([&] {
        inside = true;
        while (!release)
            std::this_thread::sleep_for(milliseconds(1));
    });
    WaitFor([&] { return inside.load(); });
    ASSERT_TRUE(inside.load());
    EXPECT_FALSE(server->RunCheckInstances());
    // Removed before the release, so later cycles do not call a hook that refers to this test's
    // local variables.
    state_.SetOnCheck(nullptr);
    release = true;
    server->Terminate();
    WaitFor([&] { return state_.destroyed.load(); });
}

TEST_F(SockServerTest, BindContentionRetriesThenGivesUp) {
    auto holder = std::make_unique<tDBSocket>(kAddrFamilyInet, 0u, 0, kSockStream, 0);
    ASSERT_TRUE(holder->Bind());
    ASSERT_TRUE(holder->Listen(5));
    uint16_t taken = holder->GetPort();

    auto *server = new TestServer(&registry_, &state_);
    tSockServerTiming t;
    t.bindRetryMs = 5;
    server->SetTiming(t);
    testing::internal::CaptureStdout();
    auto t0 = Clock::now();
    EXPECT_FALSE(server->ConnectToPort(taken));
    auto took = Clock::now() - t0;
    FlushConsoleLog();
    std::string log = testing::internal::GetCapturedStdout();
    std::string line = "[ERROR] [tSockServer::ConnectToPort] Trying connect to port " +
                       std::to_string(taken) + " - bind error #10048\n";
    size_t count = 0;
    for (size_t pos = log.find(line); pos != std::string::npos; pos = log.find(line, pos + 1))
        ++count;
    EXPECT_EQ(count, 30u) << log;
    // Thirty attempts have at least 29 pauses of 5 ms between them, 145 ms; the bound sits just
    // below.
    EXPECT_GE(took, milliseconds(140));
    // A failed call leaves no socket and no port behind, so the same object can try again below.
    EXPECT_EQ(server->GetListenSocket(), nullptr);
    EXPECT_EQ(server->GetPort(), -1);

    // Freed while the attempts go on: the next attempt binds.
    server->SetTiming(tSockServerTiming{600, 50, 30, 20});
    std::thread release([&] {
        std::this_thread::sleep_for(milliseconds(100));
        holder.reset();
    });
    testing::internal::CaptureStdout();
    EXPECT_TRUE(server->ConnectToPort(taken));
    // Ends the capture and drops the text, as bind errors are expected while the port is still
    // held.
    testing::internal::GetCapturedStdout();
    release.join();
    EXPECT_EQ(server->GetPort(), taken);
    // This server was never started, so it does not delete itself and the test has to.
    delete server;
}

TEST(SockServerShutdown, ConnectToPortDuringShutdownTriesNothing) {
    tThreadList registry;
    registry.SetShutdownTiming(1, 1, 1);
    registry.Shutdown();
    State state;
    auto *server = new TestServer(&registry, &state);
    testing::internal::CaptureStdout();
    // Port 0 would hardly fail to bind, so the false result comes from the shutdown, and the
    // missing error line shows that no attempt failed.
    EXPECT_FALSE(server->ConnectToPort(0));
    FlushConsoleLog();
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("bind error"), std::string::npos);
    delete server;
}

TEST(SockConn, SendLinesInPiecesWithLineEnds) {
    auto l = std::make_unique<tDBSocket>(kAddrFamilyInet, 0x7F000001u, 0, kSockStream, 0);
    ASSERT_TRUE(l->Bind());
    ASSERT_TRUE(l->Listen(5));
    tDBSocket client(kAddrFamilyInet, "127.0.0.1", l->GetPort(), kSockStream, 0);
    ASSERT_TRUE(client.Connect());
    TestConn conn(nullptr);
    conn.Attach(l->AcceptWait(5), nullptr);
    EXPECT_EQ(conn.GetTimeout(), 30000);
    // Pieces of 3 from 7 characters are ABC, DEF and G, each followed by two bytes of line end: 5
    // + 5 + 3 = 13.
    EXPECT_EQ(conn.SendLines("ABCDEFG", 0, 3), 13);
    EXPECT_EQ(conn.SendLines(nullptr, 0, 3), 0);
    char buf[32] = {};
    int got = 0;
    // TCP keeps no message borders, so the 13 bytes may arrive over several reads.
    while (got < 13) {
        int n = client.Receive(buf + got, sizeof(buf) - got, 0, 2);
        if (n <= 0)
            break;
        got += n;
    }
    EXPECT_EQ(std::string(buf, got), "ABC\r\nDEF\r\nG\r\n");
    char text[16];
    EXPECT_EQ(conn.CopyAddressText(text, sizeof(text)), 0);
    EXPECT_STREQ(text, "127.0.0.1");
    // The address needs 10 bytes with its terminator, so 5 are too few and an error code comes
    // back.
    EXPECT_EQ(conn.CopyAddressText(text, 5), 35);
    // The part up to the @ is skipped before the host is looked up.
    EXPECT_EQ(conn.HostToAddressText("me@127.0.0.1", text, sizeof(text)), 0);
    EXPECT_STREQ(text, "127.0.0.1");
    // The top-level name invalid is reserved and never resolves.
    EXPECT_EQ(conn.HostToAddressText("no-such-host.invalid", text, sizeof(text)), 7);
}

} // namespace
} // namespace vandrel
