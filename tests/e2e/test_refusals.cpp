// labels: e2e pg
// What a peer that has not logged in, or a read-only session, can never do, against the real server and the
// test PostgreSQL: the administrator check without a usable configured password, unknown requests before the
// check, frames announced before and after a login, pools for environments a client names, and the writes,
// queries and raw filters a read-only or query-only path must refuse. The monitor cases run over the monitor
// port and over the data port.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib_common/opcodes.h"
#include "lib_common/passwords.h"
#include "tests/lib_vandrel/dbserver/tableserver.h"
#include "tests/support/rawclient.h"
#include "tests/support/testenv.h"
#include "tests/support/vandrelprocess.h"

namespace vandrel::test {
namespace {

using tClock = std::chrono::steady_clock;

bool Eventually(const std::function<bool()> &condition, int timeoutMs = 30000) {
    auto deadline = tClock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (tClock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// The private writable memory of a process in KiB (VmData): what it has allocated, touched or not. Not the
// whole virtual size: each thread the server starts meanwhile (a spare worker of its pool) has its malloc
// arena reserve 64 MB of address space that it cannot write, which VmSize counts and VmData does not.
long VmDataKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmData:", 0) == 0)
            return std::atol(line.c_str() + 7);
    return -1;
}

std::string LengthWord(uint32_t length) {
    return std::string(reinterpret_cast<const char *>(&length), 4);
}

constexpr uint32_t kFiftyMB = 50u * 1048576u;

// A raw monitor session up to its first reply.
bool OpenMonitor(tRawClient &c, int port) {
    if (!c.Connect(static_cast<uint16_t>(port)) || !c.Send(tRawClient::MonitorHello("20220303")) ||
        !c.AnswerChallenge())
        return false;
    tFrame first;
    return c.Receive(first) && first.GetShort() == 0;
}

int16_t Status(tRawClient &c, const tFrame &request) {
    tFrame reply;
    if (!c.Call(request, reply))
        return -32768;
    return reply.GetShort();
}

// The two ports a monitor peer reaches: General/MonitorPort and the data port.
enum class tPort { Monitor, Data };

std::string PortName(const ::testing::TestParamInfo<tPort> &info) {
    return info.param == tPort::Monitor ? "MonitorPort" : "DataPort";
}

// A server without a database for the monitor cases, with General/user set and the configured password as
// given (nullptr: no key at all), on a data port and a monitor port with workers for 200 peers.
struct tMonitorServer {
    tVandrelProcess process;
    int monitorPort = FreeLoopbackPort();

    explicit tMonitorServer(const char *storedPassword) {
        process.Set("General", "user", "admin");
        if (storedPassword != nullptr)
            process.Set("General", "password", storedPassword);
        process.Set("General", "MonitorPort", std::to_string(monitorPort));
        process.Set("General", "ThreadMin", "220");
        process.Set("General", "ThreadInc", "50");
    }
    int Port(tPort port) const { return port == tPort::Monitor ? monitorPort : process.Port(); }
    // The monitor port opens after the data port, which the process's start waits for.
    bool Start() { return process.Start() && process.WaitListening(monitorPort); }
};

class MonitorBeforeLogin : public ::testing::TestWithParam<tPort> {
protected:
    static void SetUpTestSuite() {
        server_ = std::make_unique<tMonitorServer>(nullptr);
        started_ = server_->Start();
    }
    static void TearDownTestSuite() { server_.reset(); }
    void SetUp() override { ASSERT_TRUE(started_) << server_->process.Output(); }
    int Port() const { return server_->Port(GetParam()); }

    static inline std::unique_ptr<tMonitorServer> server_;
    static inline bool started_ = false;
};

INSTANTIATE_TEST_SUITE_P(Ports, MonitorBeforeLogin, ::testing::Values(tPort::Monitor, tPort::Data), PortName);

// A configured password that is missing, empty or does not decipher never matches, an empty one sent
// included; the administrative requests after such a check change neither the ini file nor the connections.
TEST(AdministratorCheck, NoUsableConfiguredPasswordNeverMatches) {
    struct tConfig {
        const char *what;
        const char *stored;
    };
    const std::string undecodable = std::string(kPasswordMarker) + "not-a-cipher-text";
    const tConfig configs[] = {{"missing", nullptr}, {"empty", ""}, {"undecodable", undecodable.c_str()}};
    for (const tConfig &config : configs) {
        tMonitorServer server(config.stored);
        ASSERT_TRUE(server.Start()) << server.process.Output();
        const std::string ini = server.process.ReadFile("vandrel.ini");
        for (tPort port : {tPort::Monitor, tPort::Data}) {
            SCOPED_TRACE(std::string(config.what) +
                         (port == tPort::Monitor ? " monitor port" : " data port"));
            tRawClient c;
            ASSERT_TRUE(OpenMonitor(c, server.Port(port)));
            for (const char *password : {"", " ", "x"})
                EXPECT_EQ(Status(c, c.Request(250).Text("admin").Text(password)), -33) << password;
            EXPECT_EQ(Status(c, c.Request(74).Text("General").Text("AllowHosts").Text("*")), -33);
            EXPECT_EQ(Status(c, c.Request(82).Short(0)), -33);
            tFrame enabled;
            ASSERT_TRUE(c.Call(c.Request(83), enabled));
            EXPECT_EQ(enabled.GetShort(), -33);
        }
        EXPECT_EQ(server.process.ReadFile("vandrel.ini"), ini);
        // Connections are still enabled: a data hello is not refused with -36.
        tRawClient data;
        ASSERT_TRUE(data.Connect(static_cast<uint16_t>(server.process.Port())));
        tDataHelloFields hello;
        hello.Environment = tRawClient::EncipherEnvironment("POSTGRES/NONE");
        ASSERT_TRUE(data.Send(tRawClient::DataHello(hello)));
        EXPECT_TRUE(data.AnswerChallenge()) << "the hello was refused";
    }
}

// Unknown requests before the check are answered -52 and write nothing to the error log, so a peer cannot
// rotate it away.
TEST_P(MonitorBeforeLogin, UnknownRequestsLeaveTheErrorLogAlone) {
    tRawClient c;
    ASSERT_TRUE(OpenMonitor(c, Port()));
    const std::string before = server_->process.ReadFile("vandrel.log");
    std::string burst;
    const int16_t codes[] = {65, 200, 300, -5};
    for (int i = 0; i < 2000; ++i)
        burst += c.Request(codes[i % 4]).Wire();
    ASSERT_TRUE(c.SendRaw(burst));
    for (int i = 0; i < 2000; ++i) {
        tFrame reply;
        ASSERT_TRUE(c.Receive(reply)) << i;
        ASSERT_EQ(reply.GetShort(), -52) << i;
    }
    EXPECT_EQ(server_->process.ReadFile("vandrel.log"), before);
    tFrame build;
    ASSERT_TRUE(c.Call(c.Request(240), build)) << "the session goes on";
    EXPECT_EQ(build.GetText(), "20220303");
}

// Before the check a frame can be no larger than the check itself: 200 peers that announce 50 MB frames are
// closed, and the server's memory does not follow what they announced.
TEST_P(MonitorBeforeLogin, AnnouncedFramesDoNotCostMemory) {
    const pid_t pid = server_->process.Pid();
    std::vector<std::unique_ptr<tRawClient>> peers;
    for (int i = 0; i < 200; ++i) {
        peers.push_back(std::make_unique<tRawClient>());
        ASSERT_TRUE(OpenMonitor(*peers.back(), Port())) << i << "\n" << server_->process.Output();
    }
    const long base = VmDataKb(pid);
    ASSERT_GT(base, 0);
    for (auto &peer : peers)
        ASSERT_TRUE(peer->SendRaw(LengthWord(kFiftyMB) + std::string(2000, 'x')));
    long peak = base;
    size_t closed = 0;
    Eventually(
        [&] {
            peak = std::max(peak, VmDataKb(pid));
            while (closed < peers.size() && peers[closed]->WaitClosed(0))
                ++closed;
            return closed == peers.size();
        },
        30000);
    EXPECT_EQ(closed, peers.size()) << "peers still connected";
    EXPECT_LT(peak - base, 512L * 1024) << "KiB allocated for frames that never came";
    // A peer that keeps to the check is still served.
    tRawClient c;
    ASSERT_TRUE(OpenMonitor(c, Port()));
    EXPECT_EQ(Status(c, c.Request(250).Text("admin").Text("")), -33);
}

// ---- With the test PostgreSQL ----

// Environments of one server: a read-only connection, a DataReadOnly one and one that allows raw SQL filters.
class ReadOnlyPaths : public tBothDbmsTest {
protected:
    static inline tServers servers_;
    tServers &Servers() override { return servers_; }
    static void TearDownTestSuite() { servers_.clear(); }
    void Configure(tTableServer &server) override {
        server.AddEnvironment("E2ERO", {{"ReadOnly", "1"}});
        server.AddEnvironment("E2EDRO", {{"DataReadOnly", "1"}});
        server.AddEnvironment("E2ESQL", {{"AllowSQLFilter", "1"}});
    }

    // The table's rows as psql sees them, and its indexes.
    std::string Snapshot(const std::string &table) {
        return Db("select string_agg(r_e_c_n_o_ || d_e_l_e_t_ || rtrim(a1_cod) || coalesce(a1_obs, '-'), ',' "
                  "order by r_e_c_n_o_) from " +
                  table) +
               " / " +
               Db("select string_agg(indexname, ',' order by indexname) from pg_indexes where tablename = "
                  "lower('" +
                  table + "')");
    }
};

INSTANTIATE_TEST_SUITE_P(Dbms, ReadOnlyPaths, ::testing::Values(tDbms::Postgres), DbmsParamName);

// Every write path refuses on a work area opened read-only, in a DataReadOnly environment and on a ReadOnly
// connection, before the DBMS sees it: psql finds the table and its indexes as they were.
TEST_P(ReadOnlyPaths, EveryWritePathRefuses) {
    const std::string t = Table(3, "RO_");
    ASSERT_EQ(Db("update " + t + " set d_e_l_e_t_ = '*', r_e_c_d_e_l_ = r_e_c_n_o_ where r_e_c_n_o_ = 3"),
              "");
    const std::string before = Snapshot(t);
    struct tSession {
        const char *what;
        const char *alias;
        bool readOnlyOpen;
    } sessions[] = {
        {"read-only open", "E2E", true}, {"DataReadOnly", "E2EDRO", false}, {"ReadOnly", "E2ERO", false}};
    for (const tSession &session : sessions) {
        SCOPED_TRACE(session.what);
        auto s = Session(session.alias);
        // Exclusive, so that deletes and recalls need no record lock.
        ASSERT_EQ(s->Open(t, session.readOnlyOpen, true), 0) << s->Error();
        ASSERT_EQ(s->Go(1), 0) << s->Error();
        const std::string image = s->Image({{"A1_COD", "NEW"}});
        const int16_t a = s->Area;
        struct tCase {
            const char *what;
            tFrame request;
            int16_t status;
        } cases[] = {
            {"write", s->Request(OP_WRITE).Short(a).Bytes(image.data(), image.size()), -27},
            {"update", s->Request(OP_UPDATE).Short(a).Double(1).Bytes(image.data(), image.size()), -29},
            {"soft flush", s->Request(OP_SOFTFLUSH).Short(a).Double(1).Bytes(image.data(), image.size()),
             -29},
            {"delete", s->Request(OP_DELETE).Short(a).Double(1), -29},
            {"recall", s->Request(OP_RECALL).Short(a).Double(3), -29},
            {"memo write", s->Request(OP_BLOBWRITE).Short(a).Short(1).Int(4).Bytes("memo", 4), -29},
            {"clear", s->Request(OP_CLEAR).Short(a), -19},
            {"pack", s->Request(OP_PACK).Short(a), -19},
            {"index", s->Request(OP_CREATEINDEX).Short(a).Text(t + "X").Text("A1_COD"), -19},
        };
        for (const tCase &c : cases) {
            tFrame reply;
            EXPECT_EQ(s->Call(c.request, reply), c.status) << c.what;
        }
        // The memo refused above is not saved by a later update either.
        tFrame reply;
        EXPECT_NE(s->Call(s->Request(OP_UPDATE).Short(a).Double(1).Bytes(image.data(), image.size()), reply),
                  0);
        EXPECT_EQ(Snapshot(t), before);
    }
    // The table-wide writes of a session, with no work area: a bulk insert and index drops.
    for (const char *alias : {"E2EDRO", "E2ERO"}) {
        SCOPED_TRACE(alias);
        auto s = Session(alias);
        std::string rows;
        for (int32_t v : {1, 1, 3})
            rows.append(reinterpret_cast<const char *>(&v), 4);
        rows += "BLK";
        struct tCase {
            const char *what;
            tFrame request;
        } cases[] = {
            {"bulk insert", s->Request(OP_DBINSERT)
                                .Text(t)
                                .Text("A1_COD")
                                .Int(static_cast<int32_t>(rows.size()))
                                .Bytes(rows.data(), rows.size())},
            {"drop all indexes", s->Request(OP_DELETEINDEX).Text(t).Text("")},
        };
        for (const tCase &c : cases) {
            tFrame reply;
            EXPECT_EQ(s->Call(c.request, reply), -19) << c.what;
        }
        EXPECT_EQ(Snapshot(t), before);
    }
}

// OP_QUERY tests the text after a plan marker; OP_QUERY2 and OP_SQLPREPARE apply the same test before
// anything runs.
TEST_P(ReadOnlyPaths, OnlyQueriesRunAsQueries) {
    const std::string t = Table(3, "RO_");
    const std::string before = Snapshot(t);
    auto s = Session();
    const std::string del = "delete from " + t;
    struct tCase {
        const char *what;
        tFrame request;
    } cases[] = {
        {"plan of a delete", s->Request(OP_QUERY).Char(0).Text("#PLAN2#" + del)},
        {"plan without its end mark", s->Request(OP_QUERY).Char(0).Text("#PLAN2 " + del)},
        {"query2", s->Request(OP_QUERY2).Text(del).Text("")},
        {"prepare", s->Request(OP_SQLPREPARE).Text(del)},
    };
    for (const tCase &c : cases) {
        tFrame reply;
        EXPECT_EQ(s->Call(c.request, reply), -19) << c.what;
        EXPECT_NE(s->Error().find("Invalid Select / Query Statement"), std::string::npos) << c.what;
    }
    EXPECT_EQ(Snapshot(t), before);
    tFrame reply;
    EXPECT_EQ(s->Call(s->Request(OP_QUERY).Char(0).Text("#PLAN1#select * from " + t), reply), 0)
        << s->Error();
}

// A raw filter whose parentheses do not balance outside its literals is refused, so the deleted-row
// condition keeps restricting the page select; a balanced one is served.
TEST_P(ReadOnlyPaths, RawFiltersStayInsideTheirParentheses) {
    const std::string t = Table(3, "RO_");
    ASSERT_EQ(Db("update " + t + " set d_e_l_e_t_ = '*', r_e_c_d_e_l_ = r_e_c_n_o_ where r_e_c_n_o_ = 2"),
              "");
    auto s = Session("E2ESQL");
    ASSERT_EQ(s->Open(t), 0) << s->Error();
    tFrame reply;
    ASSERT_EQ(s->Call(s->Request(OP_SETDELEON).Short(s->Area).Char(1), reply), 0);
    // The last of them would leave every row visible.
    for (const char *filter : {"@(1=1", "@1=1) OR (A1_COD = ')'", "@1=1) OR (1=1"})
        EXPECT_EQ(s->Filter(filter), -19) << filter;
    EXPECT_EQ(s->Walk(1), (std::vector<long>{1, 3}));
    EXPECT_NE(s->Filter("@(A1_COD = ')' OR R_E_C_N_O_ > 0) AND (1=1)"), -19) << s->Error();
    EXPECT_EQ(s->Walk(1), (std::vector<long>{1, 3}));
}

// With UseDBPool on for every environment, logins to aliases a client invents make no pool; a pool of a
// configured environment whose database never answered gives up with one line.
TEST(PoolsForNamedAliases, OnlyConfiguredOrReachedEnvironmentsGetAPool) {
    VANDREL_REQUIRE_ENV(conn, "VANDREL_TEST_PG");
    tConnString unreachable(conn);
    unreachable.Set("PORT", "1");
    tVandrelProcess server;
    server.Set("General", "UseDBPool", "1");
    server.Set("POSTGRES/POOLBAD", "ConnectionMode", "2");
    server.Set("POSTGRES/POOLBAD", "ConnectionString", unreachable.ToString());
    ASSERT_TRUE(server.Start()) << server.Output();
    for (int i = 0; i < 20; ++i) {
        tRawClient c;
        ASSERT_TRUE(c.Connect(static_cast<uint16_t>(server.Port())));
        EXPECT_NE(c.Login("POSTGRES/NOPE" + std::to_string(i)), 0);
    }
    {
        tRawClient c;
        ASSERT_TRUE(c.Connect(static_cast<uint16_t>(server.Port())));
        EXPECT_NE(c.Login("POSTGRES/POOLBAD"), 0);
    }
    const std::string gaveUp = "[DBPOOL] Pool [POOLBAD] never connected";
    ASSERT_TRUE(server.WaitForOutput(gaveUp, 60000)) << server.Output();
    EXPECT_EQ(server.CountOutput(gaveUp), 1);
    const int attempts = server.CountOutput("[DBPOOL] CONNECT ERROR (POSTGRES/POOLBAD)");
    EXPECT_EQ(attempts, 5);
    // Three retry periods later nothing has tried again.
    EXPECT_FALSE(Eventually([&] { return server.CountOutput("[DBPOOL] CONNECT ERROR") > attempts; }, 6000))
        << server.Output();
    EXPECT_EQ(server.CountOutput("CONNECT ERROR (POSTGRES/NOPE"), 0);
}

// After a login a frame costs what arrived of it: data sessions that announce 50 MB frames and send 64 KiB
// of them leave the server's memory where it was.
TEST_P(ReadOnlyPaths, AnnouncedFramesCostWhatArrived) {
    constexpr int kSessions = 16;
    const pid_t pid = server_->Process().Pid();
    std::vector<std::unique_ptr<tTableClient>> sessions;
    for (int i = 0; i < kSessions; ++i)
        sessions.push_back(Session());
    const long base = VmDataKb(pid);
    const int timeouts = server_->Process().CountOutput("receive timeout!");
    for (auto &s : sessions)
        ASSERT_TRUE(s->Client.SendRaw(LengthWord(kFiftyMB) + std::string(65536, 'x')));
    long peak = base;
    // Each session gives up on its frame after its receive wait.
    EXPECT_TRUE(Eventually(
        [&] {
            peak = std::max(peak, VmDataKb(pid));
            return server_->Process().CountOutput("receive timeout!") >= timeouts + kSessions;
        },
        60000))
        << server_->Process().Output();
    EXPECT_LT(peak - base, 256L * 1024) << "KiB allocated for frames that never came";
}

} // namespace
} // namespace vandrel::test
