// labels: pg e2e
// A client whose network vanishes without a word (no FIN, no reset, no acknowledgement ever again) while it
// holds a record lock inside a transaction and a lock of the lock protocol: within the dead-peer bounds the
// server ends both sessions as for a lost client, its transaction rolled back and its locks freed, so that
// another client takes them. The client sits in a network namespace of its own behind a veth pair, and the
// pair is deleted; the test process and the server run in a network namespace of their own, so that nothing
// of the machine's network changes, and reach PostgreSQL through its Unix socket.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "client/include/kvapi.h"
#include "lib_common/tablekeyhash.h"
#include "lib_vandrel/odbc/connstring.h"
#include "tests/client/kvapidir.h"
#include "tests/support/pgserver.h"
#include "tests/support/rawodbc.h"
#include "tests/support/testenv.h"
#include "tests/support/vandrelprocess.h"

namespace vandrel::test {
namespace {

constexpr const char *kServerAddress = "10.75.0.1";
constexpr const char *kClientAddress = "10.75.0.2";
constexpr const char *kEnvironment = "POSTGRES/VANISH";
constexpr const char *kLockTable = "PG/VANISH|LOCKS";
constexpr const char *kSecret = "vanish-secret";

bool Eventually(const std::function<bool()> &condition, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

bool Shell(const std::string &command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// One line over a pipe.
void WriteLine(int fd, const std::string &line) {
    const std::string text = line + "\n";
    (void)!::write(fd, text.data(), text.size());
}

std::string ReadLine(int fd, int timeoutMs) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) != 1)
            return "<timeout> " + line;
        char c;
        if (::read(fd, &c, 1) != 1)
            return "<closed> " + line;
        if (c == '\n')
            return line;
        line += c;
    }
}

// The vanishing client, in the child process: a network namespace of its own, then (told the server's port)
// its address on the veth end it was given, a data session that locks record 1 and changes it inside a
// transaction, and a lock-protocol session that holds a record lock. It reports "held <status...>" and then
// waits to be killed, its sockets open.
[[noreturn]] void RunVanishingClient(int toParent, int fromParent) {
    if (::unshare(CLONE_NEWNET) != 0) {
        WriteLine(toParent, "no namespace");
        ::_exit(1);
    }
    WriteLine(toParent, "ready");
    const int port = std::atoi(ReadLine(fromParent, 60000).c_str());
    if (!Shell(std::string("ip link set lo up && ip addr add ") + kClientAddress +
               "/24 dev vdp1 && ip link set vdp1 up")) {
        WriteLine(toParent, "no link");
        ::_exit(1);
    }
    // The veth link may need a moment before it carries packets.
    void *data = ZQ_GetQorConn(0, static_cast<int16_t>(port));
    int16_t connect = -1;
    for (int i = 0; i < 50 && (connect = ZQ_Connect(data, kServerAddress, kEnvironment, "vanishing")) != 0;
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int16_t wa = ZQ_Open(data, "T_VANISH", 0, 0);
    const int16_t begin = ZQ_StrCmtCtl(data);
    const int16_t lock = ZQ_Lock(data, wa, 1);
    const int16_t go = ZQ_ChainR(data, wa, 0, 1);
    ZQ_SetInternalFld(data, wa, "UL_NAME", "VANISHED            ");
    const int16_t update = ZQ_UpdateR(data, wa, 0, 1);

    void *locks = ZQ_GetLockClient(static_cast<int16_t>(port));
    const int16_t lockConnect = ZQ_ConnectLockClient(locks, kServerAddress, 0, 0);
    const int16_t rlock = ZQ_LockClientRLock(locks, 4711, TableKeyHash(kLockTable), kLockTable, 7, 0);
    char line[160];
    const bool held = connect == 0 && wa > 0 && begin == 0 && lock == 0 && go == 0 && update == 0 &&
                      lockConnect == 0 && rlock == 0;
    std::snprintf(line, sizeof line,
                  "%s connect %d open %d begin %d lock %d chain %d update %d lock link %d %d",
                  held ? "held" : "failed", connect, wa, begin, lock, go, update, lockConnect, rlock);
    WriteLine(toParent, line);
    for (;;)
        ::pause();
}

class VanishedPeer : public ::testing::Test {
protected:
    void TearDown() override {
        if (child_ > 0) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
    }

    pid_t child_ = -1;
};

TEST_F(VanishedPeer, ItsTransactionAndLocksAreFreedWithinTheBounds) {
    VANDREL_REQUIRE_ENV(tcpConn, "VANDREL_TEST_PG");
    const std::string pgLog = EnvOrEmpty("VANDREL_TEST_PG_LOG");
    if (::geteuid() != 0 || !Shell("unshare --net true") || !Shell("ip -V") || pgLog.empty())
        GTEST_SKIP() << "needs network namespaces and veth links (root, unshare, ip) and the PostgreSQL "
                        "socket folder";
    // PostgreSQL listens on 127.0.0.1 of the machine, which this namespace does not see; its Unix socket is
    // beside its log.
    tConnString socketConn(tcpConn);
    socketConn.Set("SERVER", std::filesystem::path(pgLog).parent_path().string());
    const std::string conn = socketConn.ToString();

    ASSERT_EQ(::unshare(CLONE_NEWNET), 0);
    ASSERT_TRUE(Shell("ip link set lo up"));
    std::string error, probe;
    ASSERT_TRUE(RawOdbcQueryFirstValue(conn, "select 1", probe, error)) << error;

    // The lock service admits a peer that is not on loopback only with the secret, and this test's clients
    // give it (kvapi.ini of the current folder, the child's too).
    tKvapiDir kvapi(std::string("[GENERAL]\nLockSecret=") + kSecret + "\n");
    int up[2], down[2];
    ASSERT_EQ(::pipe2(up, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(down, O_CLOEXEC), 0);
    child_ = ::fork();
    ASSERT_GE(child_, 0);
    if (child_ == 0)
        RunVanishingClient(up[1], down[0]);
    ASSERT_EQ(ReadLine(up[0], 30000), "ready");
    ASSERT_TRUE(Shell("ip link add vdp0 type veth peer name vdp1 netns " + std::to_string(child_)));
    ASSERT_TRUE(Shell(std::string("ip addr add ") + kServerAddress + "/24 dev vdp0 && ip link set vdp0 up"));

    tVandrelProcess server;
    ASSERT_TRUE(AddPgEnvironment(server, conn, "VANISH", error, "vanish")) << error;
    // The client library asks the monitor protocol for the server's build before it logs in.
    server.Set("General", "AllowHosts", std::string("127.0.0.1,") + kClientAddress);
    server.Set("General", "MonitorAllowHosts", std::string("127.0.0.1,") + kClientAddress);
    server.Set("General", "LockSecret", kSecret);
    // Short bounds, so that the case runs in seconds: probes after 1 s of silence, 1 s apart, and nothing
    // unanswered for longer than 3 s.
    server.Set("General", "TCPKeepAliveIdle", "1");
    server.Set("General", "TCPKeepAliveInterval", "1");
    server.Set("General", "TCPKeepAliveCount", "2");
    server.Set("General", "TCPUserTimeout", "3");
    ASSERT_TRUE(server.Start()) << server.Output();

    // The table, with the record the vanishing client changes.
    void *other = ZQ_GetQorConn(0, static_cast<int16_t>(server.Port()));
    ASSERT_EQ(ZQ_Connect(other, "127.0.0.1", kEnvironment, "other"), 0) << server.Output();
    void *d = ZQ_GetCreateStruct(2, 0, 0);
    ZQ_SetCreateField(d, 0, "UL_COD", 'C', 6, 0, 0);
    ZQ_SetCreateField(d, 1, "UL_NAME", 'C', 20, 0, 0);
    ZQ_DeleteFile(other, "T_VANISH");
    ASSERT_EQ(ZQ_CreateFile(other, "T_VANISH", d), 0);
    const int16_t wa = ZQ_Open(other, "T_VANISH", 0, 0);
    ASSERT_GT(wa, 0);
    ZQ_InitRecord(other, wa);
    ZQ_SetInternalFld(other, wa, "UL_COD", "A1    ");
    ZQ_SetInternalFld(other, wa, "UL_NAME", "FIRST               ");
    ASSERT_EQ(ZQ_Write(other, wa), 0);
    ASSERT_EQ(ZQ_UnLock(other, wa, 0), 0);

    WriteLine(down[1], std::to_string(server.Port()));
    const std::string report = ReadLine(up[0], 60000);
    ASSERT_EQ(report.rfind("held", 0), 0u) << report << "\n" << server.Output();
    const std::string inTransaction =
        "select count(*) from pg_stat_activity where application_name = 'vanish' "
        "and state like 'idle in transaction%'";
    const std::string inSchema =
        conn + ";ConnSettings={set search_path to " + tPgSchema::Name(conn, error) + "}";
    auto db = [&](const std::string &sql) {
        std::string value, failure;
        return RawOdbcQueryFirstValue(inSchema, sql, value, failure) ? value : "<failed> " + failure;
    };
    void *locks = ZQ_GetLockClient(static_cast<int16_t>(server.Port()));
    ASSERT_EQ(ZQ_ConnectLockClient(locks, "127.0.0.1", 0, 0), 0);
    const int32_t bucket = TableKeyHash(kLockTable);
    // Held: the record, the lock-protocol lock, the open transaction.
    EXPECT_EQ(ZQ_Lock(other, wa, 1), -31);
    EXPECT_EQ(ZQ_LockClientRLock(locks, 99, bucket, kLockTable, 7, 0), -31);
    EXPECT_EQ(db(inTransaction), "1");

    // The link goes, and with it every packet: the client's host is gone without a word.
    ASSERT_TRUE(Shell("ip link del vdp0"));
    const auto vanished = std::chrono::steady_clock::now();
    EXPECT_TRUE(Eventually([&] { return ZQ_Lock(other, wa, 1) == 0; }, 30000)) << server.Output();
    EXPECT_TRUE(
        Eventually([&] { return ZQ_LockClientRLock(locks, 99, bucket, kLockTable, 7, 0) == 0; }, 30000));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - vanished).count();
    EXPECT_LT(seconds, 20) << "the bounds are about 4 seconds";
    EXPECT_TRUE(Eventually([&] { return db(inTransaction) == "0"; }, 10000)) << db(inTransaction);
    // Its change was rolled back.
    EXPECT_EQ(db("select trim(ul_name) from t_vanish where r_e_c_n_o_ = 1"), "FIRST");

    ZQ_DisconnectLockClient(locks);
    ZQ_ReleaseLockClient(locks);
    ZQ_Close(other, wa);
    ZQ_DisConnect(other);
    ZQ_Release(other);
    EXPECT_EQ(server.Stop(), 0);
}

} // namespace
} // namespace vandrel::test
