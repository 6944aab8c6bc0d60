// labels: pg e2e
// The real server under hostile and failing conditions: peers that never finish their hello do not keep a
// real client out and are closed after their 5 seconds; reads whose database connection is lost (its
// backend terminated, or PostgreSQL stopped) answer -35 or -19 with the DBMS's text, never "no record"; and
// once PostgreSQL is back new sessions log in and read. The PostgreSQL that is stopped is a private one of
// this test, started the way scripts/test starts its own.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/include/kvapi.h"
#include "tests/lib_vandrel/dbserver/tableserver.h"
#include "tests/support/pgserver.h"
#include "tests/support/privatepg.h"
#include "tests/support/rawclient.h"
#include "tests/support/testenv.h"
#include "tests/support/vandrelprocess.h"

namespace vandrel::test {
namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// True when the server has closed the connection (end of stream or reset) without waiting.
bool ClosedNow(int fd) {
    char byte;
    ssize_t r = ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    return r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

bool Ping(tRawClient &client) {
    tFrame reply;
    return client.Call(client.Request(OP_PING).Int(1), reply, 60000) && reply.Remaining() >= 4;
}

TEST(ServingUnderLoad, PeersWithoutHelloDoNotKeepARealClientOut) {
    VANDREL_REQUIRE_ENV(pg, "VANDREL_TEST_PG");
    tVandrelProcess server;
    std::string error;
    ASSERT_TRUE(AddPgEnvironment(server, pg, "GATE", error)) << error;
    ASSERT_TRUE(server.Start()) << server.Output();
    const uint16_t port = static_cast<uint16_t>(server.Port());
    {
        // The environment's first login runs its check-up; it is not what this test measures.
        tRawClient warm;
        ASSERT_TRUE(warm.Connect(port));
        ASSERT_EQ(warm.Login("POSTGRES/GATE"), 0) << server.Output();
    }

    // Far more silent peers than the pool's workers, and peers that send a hello one byte at a time.
    constexpr int kSilent = 150;
    constexpr int kSlow = 20;
    std::vector<std::unique_ptr<tRawClient>> silent, slow;
    const Clock::time_point opened = Clock::now();
    for (int i = 0; i < kSilent; ++i) {
        silent.push_back(std::make_unique<tRawClient>());
        ASSERT_TRUE(silent.back()->Connect(port));
    }
    tDataHelloFields fields;
    fields.Environment = tRawClient::EncipherEnvironment("POSTGRES/GATE");
    const std::string hello = tRawClient::DataHello(fields).Wire();
    for (int i = 0; i < kSlow; ++i) {
        slow.push_back(std::make_unique<tRawClient>());
        ASSERT_TRUE(slow.back()->Connect(port));
    }
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        // One byte per peer every 400 ms: the hello cannot be whole within 5 seconds.
        for (size_t at = 0; at < hello.size() && !stop.load(); ++at) {
            for (auto &peer : slow)
                if (!ClosedNow(peer->Handle()))
                    peer->SendRaw(&hello[at], 1);
            for (int i = 0; i < 8 && !stop.load(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });

    // A real client logs in while every one of those peers still sits on the port.
    tRawClient real;
    ASSERT_TRUE(real.Connect(port));
    EXPECT_EQ(real.Login("POSTGRES/GATE"), 0) << server.Output();
    const double loggedIn = SecondsSince(opened);
    int closedEarly = 0;
    for (auto &peer : silent)
        closedEarly += ClosedNow(peer->Handle()) ? 1 : 0;
    EXPECT_EQ(closedEarly, 0);
    EXPECT_LT(loggedIn, 4.5) << "the login waited for the silent peers";
    EXPECT_TRUE(Ping(real));

    // Every silent and slow peer is closed once its 5 seconds have passed, not before.
    auto closedAfter = [&](tRawClient &peer) {
        const bool closed = peer.WaitClosed(60000);
        return closed ? SecondsSince(opened) : -1.0;
    };
    for (auto *group : {&silent, &slow}) {
        for (auto &peer : *group) {
            const double at = closedAfter(*peer);
            ASSERT_GT(at, 0.0) << "a peer without a hello was never closed";
            EXPECT_GE(at, 4.9);
        }
    }
    stop.store(true);
    trickle.join();
    // The real session was not disturbed.
    EXPECT_TRUE(Ping(real));
}

class LostDatabase : public ::testing::Test {
protected:
    void SetUp() override {
        VANDREL_REQUIRE_ENV(pg, "VANDREL_TEST_PG");
        pg_ = std::make_unique<tPrivatePg>(pg);
        ASSERT_TRUE(pg_->Start()) << "private PostgreSQL did not start";
        std::string error;
        ASSERT_TRUE(AddPgEnvironment(server_, pg_->Conn(), "LOSS", error)) << error;
        server_.Set("POSTGRES/LOSS", "TempTableConn", "1");
        ASSERT_TRUE(server_.Start()) << server_.Output();
        std::string schema = tPgSchema::Name(pg_->Conn(), error);
        ASSERT_FALSE(schema.empty()) << error;
        db_ = std::make_unique<tDbShell>(pg_->Conn(), schema);
    }
    void TearDown() override {
        for (void *c : conns_) {
            ZQ_DisConnect(c);
            ZQ_Release(c);
        }
    }

    void *Connect() {
        void *conn = ZQ_GetQorConn(0, static_cast<int16_t>(server_.Port()));
        if (ZQ_Connect(conn, "127.0.0.1", "POSTGRES/LOSS", "capp") != 0) {
            ZQ_Release(conn);
            return nullptr;
        }
        conns_.push_back(conn);
        return conn;
    }
    static std::string Error(void *conn) {
        char text[2048] = "";
        ZQ_GetError(conn, text, static_cast<int16_t>(sizeof text));
        return text;
    }
    // Each read of a fresh work area after the loss: -35 or -19, and the library's last error holds a text.
    void ExpectFailedRead(void *conn, int16_t wa, const char *what) {
        const int16_t status = ZQ_First(conn, wa);
        EXPECT_TRUE(status == -35 || status == -19) << what << ": status " << status;
        EXPECT_NE(status, -25) << what;
        EXPECT_FALSE(Error(conn).empty()) << what << ": no error text";
    }

    std::unique_ptr<tPrivatePg> pg_;
    tVandrelProcess server_;
    std::unique_ptr<tDbShell> db_;
    std::vector<void *> conns_;
};

TEST_F(LostDatabase, ReadsFailWithTheirTextAndNewSessionsWorkOnceItIsBack) {
    void *setup = Connect();
    ASSERT_NE(setup, nullptr) << server_.Output();
    void *d = ZQ_GetCreateStruct(1, 0, 0);
    ZQ_SetCreateField(d, 0, "LS_COD", 'C', 6, 0, 0);
    ASSERT_EQ(ZQ_CreateFile(setup, "LS_T", d), 0) << Error(setup);
    ASSERT_EQ(db_->Run("insert into ls_t (ls_cod, d_e_l_e_t_, r_e_c_n_o_, r_e_c_d_e_l_) values "
                       "('A', ' ', 1, 0), ('B', ' ', 2, 0), ('C', ' ', 3, 0)"),
              "");

    // Two sessions with a table open; the first loses its backend, the second loses the whole server.
    void *killed = Connect();
    void *stopped = Connect();
    ASSERT_NE(killed, nullptr);
    ASSERT_NE(stopped, nullptr);
    const int16_t killedWa = ZQ_Open(killed, "LS_T", 1, 0);
    const int16_t stoppedWa = ZQ_Open(stopped, "LS_T", 1, 0);
    ASSERT_GT(killedWa, 0) << Error(killed);
    ASSERT_GT(stoppedWa, 0) << Error(stopped);
    // A third session with a shared temporary table, which moves on a connection of its own
    // (TempTableConn).
    void *temp = Connect();
    ASSERT_NE(temp, nullptr);
    void *sharedDef = ZQ_GetCreateStruct(1, 0, 0);
    ZQ_SetCreateField(sharedDef, 0, "LS_COD", 'C', 6, 0, 0);
    ASSERT_EQ(ZQ_CreateFile(temp, "%SHTMP%", sharedDef), 0) << Error(temp);
    char shared[256] = "%SHTMP%";
    ASSERT_GT(ZQ_InternalF(temp, 32, shared, static_cast<int16_t>(std::strlen(shared)), sizeof shared), 1);
    ASSERT_EQ(std::strncmp(shared, "SH__", 4), 0) << shared;
    const int16_t sharedWa = ZQ_Open(temp, shared, 1, 0);
    ASSERT_GT(sharedWa, 0) << Error(temp);

    ASSERT_NE(
        db_->Run("select count(pg_terminate_backend(pid)) from pg_stat_activity where application_name = "
                 "'loss' and pid <> pg_backend_pid()"),
        "0");
    // Read before the session's own connection has met the loss.
    ExpectFailedRead(temp, sharedWa, "a shared temporary table after pg_terminate_backend");
    ExpectFailedRead(killed, killedWa, "after pg_terminate_backend");

    ASSERT_TRUE(pg_->Stop());
    ExpectFailedRead(stopped, stoppedWa, "while PostgreSQL is stopped");
    // A login meanwhile is refused with a status, not left hanging.
    void *refused = ZQ_GetQorConn(0, static_cast<int16_t>(server_.Port()));
    EXPECT_NE(ZQ_Connect(refused, "127.0.0.1", "POSTGRES/LOSS", "capp"), 0);
    ZQ_Release(refused);

    ASSERT_TRUE(pg_->Start());
    void *fresh = Connect();
    ASSERT_NE(fresh, nullptr) << server_.Output();
    const int16_t wa = ZQ_Open(fresh, "LS_T", 1, 0);
    ASSERT_GT(wa, 0) << Error(fresh);
    EXPECT_EQ(ZQ_First(fresh, wa), 0) << Error(fresh);
    EXPECT_EQ(ZQ_RecNo(fresh, wa), 1);
    EXPECT_EQ(ZQ_Skip(fresh, wa, 0, 2), 0) << Error(fresh);
    EXPECT_EQ(ZQ_RecNo(fresh, wa), 3);
}

// Moves that the page cache answers still read the new current record from the DBMS: when that read fails
// the move fails with it, instead of answering 0 with the record image of the record it came from. The same
// on a shared temporary table, whose moves and seeks run on a connection of its own.
TEST_F(LostDatabase, MovesInsideTheCachedWindowFailWhenTheirReadFails) {
    void *setup = Connect();
    ASSERT_NE(setup, nullptr) << server_.Output();
    void *d = ZQ_GetCreateStruct(1, 0, 0);
    ZQ_SetCreateField(d, 0, "LW_COD", 'C', 6, 0, 0);
    ASSERT_EQ(ZQ_CreateFile(setup, "LW_T", d), 0) << Error(setup);
    ASSERT_EQ(db_->Run("insert into lw_t (lw_cod, d_e_l_e_t_, r_e_c_n_o_, r_e_c_d_e_l_) values "
                       "('A', ' ', 1, 0), ('B', ' ', 2, 0), ('C', ' ', 3, 0)"),
              "");
    // Skip forward inside the window, and First while the window holds the top and the session stands on
    // another record.
    void *skip = Connect();
    void *top = Connect();
    ASSERT_NE(skip, nullptr);
    ASSERT_NE(top, nullptr);
    const int16_t skipWa = ZQ_Open(skip, "LW_T", 1, 0);
    const int16_t topWa = ZQ_Open(top, "LW_T", 1, 0);
    ASSERT_GT(skipWa, 0) << Error(skip);
    ASSERT_GT(topWa, 0) << Error(top);
    ASSERT_EQ(ZQ_First(skip, skipWa), 0) << Error(skip);
    ASSERT_EQ(ZQ_First(top, topWa), 0) << Error(top);
    ASSERT_EQ(ZQ_Skip(top, topWa, 0, 2), 0) << Error(top);
    ASSERT_EQ(ZQ_RecNo(top, topWa), 3);
    // A lock whose record read fails.
    void *locker = Connect();
    ASSERT_NE(locker, nullptr);
    const int16_t lockWa = ZQ_Open(locker, "LW_T", 1, 0);
    ASSERT_GT(lockWa, 0) << Error(locker);

    // A shared temporary table with an index and two records, read once.
    void *temp = Connect();
    ASSERT_NE(temp, nullptr);
    void *sharedDef = ZQ_GetCreateStruct(1, 0, 0);
    ZQ_SetCreateField(sharedDef, 0, "LW_COD", 'C', 6, 0, 0);
    ASSERT_EQ(ZQ_CreateFile(temp, "%SHTMP%", sharedDef), 0) << Error(temp);
    char shared[256] = "%SHTMP%";
    ASSERT_GT(ZQ_InternalF(temp, 32, shared, static_cast<int16_t>(std::strlen(shared)), sizeof shared), 1);
    const int16_t sharedWa = ZQ_Open(temp, shared, 0, 1);
    ASSERT_GT(sharedWa, 0) << Error(temp);
    for (const char *code : {"X     ", "Y     "}) {
        ASSERT_EQ(ZQ_InitRecord(temp, sharedWa), 0) << Error(temp);
        ASSERT_GE(ZQ_SetInternalFld(temp, sharedWa, "LW_COD", code), 0) << Error(temp);
        ASSERT_EQ(ZQ_Write(temp, sharedWa), 0) << Error(temp);
    }
    ASSERT_EQ(ZQ_CreateIndex(temp, sharedWa, "LW_IDX", "LW_COD"), 0) << Error(temp);
    ASSERT_EQ(ZQ_First(temp, sharedWa), 0) << Error(temp);
    ASSERT_EQ(ZQ_SetKey(temp, sharedWa, 2), 0) << Error(temp);

    ASSERT_NE(
        db_->Run("select count(pg_terminate_backend(pid)) from pg_stat_activity where application_name = "
                 "'loss' and pid <> pg_backend_pid()"),
        "0");
    auto expectFailed = [](int16_t status, const std::string &text, const char *what) {
        EXPECT_TRUE(status == -35 || status == -19) << what << ": status " << status;
        EXPECT_FALSE(text.empty()) << what << ": no error text";
    };
    int16_t status = ZQ_Skip(skip, skipWa, 0, 1);
    expectFailed(status, Error(skip), "a skip inside the window");
    status = ZQ_First(top, topWa);
    expectFailed(status, Error(top), "First with the top in the window");
    status = ZQ_Lock(locker, lockWa, 2);
    expectFailed(status, Error(locker), "a lock whose record read fails");
    // A seek on a shared temporary table fails on the table's own connection, whose text OP_GETERROR reads
    // on the session's; the session goes on, and the next move fails as well.
    status = ZQ_Seek2(temp, sharedWa, "Y", 1, 0);
    expectFailed(status, Error(temp), "a seek on a shared temporary table");
    status = ZQ_First(temp, sharedWa);
    expectFailed(status, Error(temp), "First on a shared temporary table after the seek");
}

} // namespace
} // namespace vandrel::test
