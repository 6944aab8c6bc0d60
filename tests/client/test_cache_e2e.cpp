// labels: pg e2e
// The client cache end to end on the real server and PostgreSQL: a second client process caches a table
// while this process changes it; the lock server's notices free the cached data, and a cut notification
// link makes the cache stand aside until the link is back.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "client/include/kvapi.h"
#include "tests/lib_vandrel/dbserver/tableserver.h"
#include "tests/support/tcpproxy.h"
#include "tests/support/testenv.h"

namespace vandrel::test {
namespace {

// The caching program as a child process: one command a line, one answer a line.
class tCacheWalker {
public:
    tCacheWalker(uint16_t port, const char *environment) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0)
            return;
        // Nothing that allocates between fork and exec: other threads of this process may hold the heap.
        const std::string portText = std::to_string(port);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(out[1], 2);
            ::close(in[1]);
            ::close(out[0]);
            ::execl(KVAPI_CACHEWALK_PATH, KVAPI_CACHEWALK_PATH, portText.c_str(), environment, nullptr);
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    ~tCacheWalker() {
        if (pid_ > 0) {
            Send("quit");
            ::close(to_);
            int status = 0;
            for (int i = 0; i < 100 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (::waitpid(pid_, &status, WNOHANG) == 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
            }
            ::close(from_);
        }
    }
    // The next line of the program (without its line feed), "<timeout>" after 20 s.
    std::string Line() {
        for (;;) {
            const size_t feed = pending_.find('\n');
            if (feed != std::string::npos) {
                std::string line = pending_.substr(0, feed);
                pending_.erase(0, feed + 1);
                // Log lines of the library go to the same stream.
                if (line.rfind("[", 0) == 0)
                    continue;
                return line;
            }
            pollfd p{from_, POLLIN, 0};
            if (::poll(&p, 1, 20000) <= 0)
                return "<timeout>";
            char chunk[4096];
            const ssize_t n = ::read(from_, chunk, sizeof chunk);
            if (n <= 0)
                return "<closed>";
            pending_.append(chunk, static_cast<size_t>(n));
        }
    }
    void Send(const std::string &command) {
        const std::string line = command + "\n";
        [[maybe_unused]] ssize_t n = ::write(to_, line.data(), line.size());
    }
    std::string Ask(const std::string &command) {
        Send(command);
        return Line();
    }
    // Waits until the table's record-cache clears pass count.
    bool WaitForClears(int count) {
        for (int i = 0; i < 200; ++i) {
            if (std::atoi(Ask("clears").c_str()) > count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }

private:
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    std::string pending_;
};

// This process's own session, uncached: it changes the table and answers the same moves from the server.
class tSession {
public:
    explicit tSession(int port) {
        conn_ = ZQ_GetQorConn(0, static_cast<int16_t>(port));
        connected_ = ZQ_Connect(conn_, "127.0.0.1", tTableServer::kEnvironment, "changer") == 0;
    }
    ~tSession() { ZQ_Release(conn_); }
    bool Open(const char *table) {
        wa_ = ZQ_Open(conn_, table, 0, 0);
        return connected_ && wa_ > 0 && ZQ_SetKey(conn_, wa_, 2) == 0;
    }
    void SetText(const char *field, const char *text, size_t length) {
        std::string padded(text);
        padded.resize(length, ' ');
        ZQ_SetInternalFld(conn_, wa_, field, padded.c_str());
    }
    std::string Move(int16_t status) {
        auto text = [&](const char *field, size_t length) {
            const char *value = ZQ_GetInternalFld(conn_, wa_, field);
            std::string s = value != nullptr ? std::string(value, length) : "";
            while (!s.empty() && (s.back() == ' ' || s.back() == '\0'))
                s.pop_back();
            return s.empty() ? std::string("-") : s;
        };
        return std::to_string(status) + " " + std::to_string(ZQ_RecNo(conn_, wa_)) + " " +
               std::to_string(ZQ_Bof(conn_, wa_) ? 1 : 0) + std::to_string(ZQ_Eof(conn_, wa_) ? 1 : 0) + " " +
               text("A1_COD", 6) + " " + text("A1_NOME", 20);
    }
    std::string Goto(int recno) { return Move(ZQ_ChainR(conn_, wa_, 0, recno)); }
    std::string Skip(int count) { return Move(ZQ_Skip(conn_, wa_, 0, count)); }
    std::string Seek(const char *key) { return Move(ZQ_Seek2(conn_, wa_, key, static_cast<int16_t>(strlen(key)), 0)); }
    std::string First() { return Move(ZQ_First(conn_, wa_)); }
    void *conn_ = nullptr;
    int16_t wa_ = 0;
    bool connected_ = false;
};

class CacheEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string pg = EnvOrEmpty("VANDREL_TEST_PG");
        if (pg.empty())
            return;
        server_ = new tTableServer(pg);
        started_ = server_->Start();
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        VANDREL_REQUIRE_ENV(pg, "VANDREL_TEST_PG");
        ASSERT_TRUE(started_) << server_->Failure();
    }
    static tTableServer *server_;
    static bool started_;
};

tTableServer *CacheEndToEnd::server_ = nullptr;
bool CacheEndToEnd::started_ = false;

TEST_F(CacheEndToEnd, NoticesOfAnotherProcessReachTheCacheAndALostLinkBypassesIt) {
    ASSERT_EQ(server_->MakeTable("T_KVCACHE", 30), "");
    tTcpProxy proxy(static_cast<uint16_t>(server_->Port()));
    tCacheWalker a(proxy.Port(), tTableServer::kEnvironment);
    ASSERT_EQ(a.Line(), "READY");
    // The link may take longer than the command's short wait on a loaded machine: it goes on connecting, and
    // the command succeeds once it is ready.
    bool on = false;
    for (int i = 0; i < 50 && !on; ++i) {
        on = a.Ask("cache on").substr(0, 2) == "0 ";
        if (!on)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(on);
    const int link = proxy.Accepted();
    ASSERT_EQ(std::atoi(a.Ask("open T_KVCACHE").c_str()), 1);

    // A walks the table in code order and seeks: everything is cached now.
    a.Ask("first");
    for (int i = 0; i < 30; ++i)
        a.Ask("skip 1");
    a.Ask("goto 3");
    a.Ask("seek C028");
    const std::string info = a.Ask("info");
    EXPECT_NE(info.find("records:30;"), std::string::npos) << info;
    const int clears = std::atoi(a.Ask("clears").c_str());

    // B changes a record under its lock, inserts one and deletes one.
    tSession b(server_->Port());
    ASSERT_TRUE(b.Open("T_KVCACHE"));
    ASSERT_EQ(ZQ_Lock(b.conn_, b.wa_, 3), 0);
    b.SetText("A1_NOME", "CHANGED3", 20);
    ASSERT_EQ(ZQ_UpdateR(b.conn_, b.wa_, 0, 3), 0);
    ASSERT_EQ(ZQ_UnLock(b.conn_, b.wa_, 3), 0);
    ZQ_InitRecord(b.conn_, b.wa_);
    b.SetText("A1_COD", "C000", 6);
    b.SetText("A1_NOME", "INSERTED", 20);
    ASSERT_EQ(ZQ_Write(b.conn_, b.wa_), 0);
    ASSERT_EQ(ZQ_Lock(b.conn_, b.wa_, 5), 0);
    ASSERT_EQ(ZQ_DeleteR(b.conn_, b.wa_, 5), 0);
    ASSERT_EQ(ZQ_UnLock(b.conn_, b.wa_, 5), 0);
    ASSERT_TRUE(a.WaitForClears(clears)) << a.Ask("info");

    // A now answers with B's data, the same moves as B's own uncached session.
    EXPECT_EQ(a.Ask("goto 3"), b.Goto(3));
    EXPECT_NE(b.Goto(3).find("CHANGED3"), std::string::npos);
    EXPECT_EQ(a.Ask("seek C028"), b.Seek("C028"));
    EXPECT_EQ(a.Ask("first"), b.First());
    EXPECT_NE(b.First().find("INSERTED"), std::string::npos);
    EXPECT_EQ(a.Ask("goto 6"), b.Goto(6));
    EXPECT_EQ(a.Ask("skip 1"), b.Skip(1)); // over the deleted record
    EXPECT_EQ(a.Ask("skip -1"), b.Skip(-1));
    // Walked again, the table is cached again and still answers the same.
    a.Ask("goto 6");
    a.Ask("skip 1");
    a.Ask("goto 6");
    b.Goto(6);
    EXPECT_EQ(a.Ask("skip 1"), b.Skip(1));

    // The link is cut and kept down: A reads from the server, not from its cache.
    const int before = std::atoi(a.Ask("clears").c_str());
    proxy.Block(true);
    proxy.Cut(link);
    ASSERT_TRUE(a.WaitForClears(before));
    EXPECT_NE(a.Ask("goto 2").find("NAME2"), std::string::npos);
    ASSERT_EQ(server_->Db().Run("update T_KVCACHE set A1_NOME = 'SQLCHANGED' where R_E_C_N_O_ = 2"), "");
    EXPECT_NE(a.Ask("goto 2").find("SQLCHANGED"), std::string::npos);
    EXPECT_EQ(a.Ask("goto 3"), b.Goto(3));

    // Back again: a table opened anew is cached under the link's new location.
    proxy.Block(false);
    bool cachedAgain = false;
    for (int i = 0; i < 100 && !cachedAgain; ++i) {
        a.Ask("reopen");
        a.Ask("goto 3");
        cachedAgain = a.Ask("info").find("records:1;") != std::string::npos;
        if (!cachedAgain)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(cachedAgain) << a.Ask("info");
    // Its notices arrive there: a change under B's lock frees it again.
    const int cleared = std::atoi(a.Ask("clears").c_str());
    ASSERT_EQ(ZQ_Lock(b.conn_, b.wa_, 3), 0);
    b.SetText("A1_NOME", "AGAIN3", 20);
    ASSERT_EQ(ZQ_UpdateR(b.conn_, b.wa_, 0, 3), 0);
    ASSERT_EQ(ZQ_UnLock(b.conn_, b.wa_, 3), 0);
    ASSERT_TRUE(a.WaitForClears(cleared));
    EXPECT_NE(a.Ask("goto 3").find("AGAIN3"), std::string::npos);
}

} // namespace
} // namespace vandrel::test
