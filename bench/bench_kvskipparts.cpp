// The parts of a ZQ_Skip walk, measured side by side in alternating slices of each round so that they meet
// the same load: ZQ_Skip through the client library; OP_SKIP of one record on a raw socket to the same
// server, on a work area opened for writing and one opened read-only, and on a table of 2,000 rows; the
// in-process tISAMFile walk; the direct keyset program (bench/keysetwalk.h) on both tables and, as
// keysetRelay, through a relay that only forwards bytes (bench/relay.h); and a loopback
// echo with its far end in a thread of this process and in a process of its own. For each it prints the time
// per row and, from /proc/<pid>/task/*/schedstat, the run time, the run-queue wait and the timeslices per row
// of this process, the server and the PostgreSQL backends. No target: it says where the time of a walk goes.
// VANDREL_PARTS_ROWS (table rows, 100000), VANDREL_PARTS_SLICE (rows a slice, 1000), VANDREL_PARTS_PER_ROUND
// (rows a round, 5000), VANDREL_PARTS_ROUNDS (4) and VANDREL_PARTS_ONLY (a list of the names to run) change
// the run. Needs the PostgreSQL server of VANDREL_TEST_PG and the vandrel binary.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/keysetwalk.h"
#include "bench/pgbench.h"
#include "bench/rawecho.h"
#include "bench/relay.h"
#include "client/include/kvapi.h"
#include "lib_common/commbuffer.h"
#include "lib_vandrel/dbconn/serverstate.h"
#include "lib_vandrel/dbconn/tablecache.h"
#include "lib_vandrel/drivers/postgres/pgconnection.h"
#include "lib_vandrel/isam/isamfile.h"
#include "lib_vandrel/lockserver/lockserver.h"
#include "tests/lib_vandrel/dbserver/tableserver.h"

using namespace vandrel;

namespace {

int kRows = 100000;
const char *kTable = "BENCH_KVPARTS";

int EnvInt(const char *name, int fallback) {
    const char *value = std::getenv(name);
    return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

// Sum of run time, run-queue wait (ns) and timeslices of every thread of the processes.
struct tSched {
    double run = 0, wait = 0, slices = 0;
};
void AddTasks(int pid, tSched &s) {
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (auto &e : std::filesystem::directory_iterator(dir, ec)) {
        std::ifstream in(e.path() / "schedstat");
        double a = 0, b = 0, c = 0;
        if (in >> a >> b >> c)
            s.run += a, s.wait += b, s.slices += c;
    }
}
// The processes whose parent is `parent`.
std::vector<int> ChildrenOf(int parent) {
    std::vector<int> out;
    for (auto &e : std::filesystem::directory_iterator("/proc")) {
        std::string n = e.path().filename();
        if (n.empty() || !std::isdigit(static_cast<unsigned char>(n[0])))
            continue;
        std::ifstream in(e.path() / "stat");
        std::string line;
        std::getline(in, line);
        auto close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        char state;
        int ppid = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
            out.push_back(std::atoi(n.c_str()));
    }
    return out;
}
int g_serverPid = 0, g_postmaster = 0;
// The sums of this process, the server and every child of the PostgreSQL postmaster, in that order.
void Snapshot(tSched (&g)[3]) {
    g[0] = g[1] = g[2] = tSched{};
    AddTasks(getpid(), g[0]);
    if (g_serverPid)
        AddTasks(g_serverPid, g[1]);
    if (g_postmaster)
        for (int c : ChildrenOf(g_postmaster))
            AddTasks(c, g[2]);
}

// One part: its name, the step that reads n more rows (from the top again at the end) and its sums.
struct tVariant {
    tVariant(std::string n, std::function<bool(int)> s) : name(std::move(n)), step(std::move(s)) {}
    std::string name;
    std::function<bool(int)> step;
    double ns = 0;
    int64_t rows = 0;
    std::vector<double> perRound;
    tSched acc[3];
};

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    const char *pg = bench::PgServer();
    if (pg == nullptr)
        return 0;
    kRows = EnvInt("VANDREL_PARTS_ROWS", kRows);
    const int slice = EnvInt("VANDREL_PARTS_SLICE", 1000);
    const int perRound = EnvInt("VANDREL_PARTS_PER_ROUND", 5000);
    const int rounds = EnvInt("VANDREL_PARTS_ROUNDS", 4);
    const std::string only = std::getenv("VANDREL_PARTS_ONLY") ? std::getenv("VANDREL_PARTS_ONLY") : "";
    // Forked before the server and the echo start threads.
    bench::tRelayProcess relay(pg);
    auto server = std::make_unique<test::tTableServer>(pg);
    if (!server->Start()) {
        std::printf("server: %s\n", server->Failure().c_str());
        return 1;
    }
    if (std::string out = server->MakeTable(kTable, kRows); !out.empty()) {
        std::printf("table: %s\n", out.c_str());
        return 1;
    }
    server->Db().Run(std::string("analyze ") + kTable);
    if (std::string out = server->MakeTable("BENCH_KVPARTS2K", 2000); !out.empty()) {
        std::printf("table2: %s\n", out.c_str());
        return 1;
    }
    server->Db().Run("analyze BENCH_KVPARTS2K");
    void *conn = ZQ_GetQorConn(0, static_cast<int16_t>(server->Port()));
    int16_t wa = 0;
    if (ZQ_Connect(conn, "127.0.0.1", test::tTableServer::kEnvironment, "bench") != 0 ||
        (wa = ZQ_Open(conn, kTable, 1, 0)) <= 0) {
        std::printf("client open failed\n");
        return 1;
    }
    test::tTableClient rw, ro;
    if (!rw.Login(server->Port(), test::tTableServer::kEnvironment) || rw.Open(kTable) != 0 ||
        rw.First() != 0 || !ro.Login(server->Port(), test::tTableServer::kEnvironment) ||
        ro.Open(kTable, true) != 0 || ro.First() != 0) {
        std::printf("raw open failed\n");
        return 1;
    }
    test::tTableClient small;
    if (!small.Login(server->Port(), test::tTableServer::kEnvironment) ||
        small.Open("BENCH_KVPARTS2K", true) != 0 || small.First() != 0) {
        std::printf("raw open 2 failed\n");
        return 1;
    }
    auto config = bench::InstallBenchSettings("POSTGRES", server->ConnectionString());
    tTableCache cache;
    SetGlobalTableCache(&cache);
    tRecordLockServer engine;
    bench::tEngineSession session(&engine);
    tPostgresConnection raw("POSTGRES", "BENCH", server->User().c_str(), server->Password().c_str());
    raw.SetUp();
    raw.SetDBServer(&session);
    if (!raw.Connect()) {
        std::printf("direct failed\n");
        return 1;
    }
    tPostgresConnection raw2("POSTGRES", "BENCH", server->User().c_str(), server->Password().c_str());
    raw2.SetUp();
    raw2.SetDBServer(&session);
    if (!raw2.Connect()) {
        std::printf("direct2 failed\n");
        return 1;
    }
    tTableDefPtr definition = raw2.GetCacheTableDef(kTable, "BENCH", true);
    if (!definition) {
        std::printf("no def\n");
        return 1;
    }
    engine.SetRecCount(definition->GetHashId(), definition->GetFullName(), kRows);
    tCommBuffer buffer;
    std::unique_ptr<tISAMFile> file(
        raw2.CreateISAMFile(&buffer, const_cast<tTableDefinition *>(definition.get()), 1));
    if (!file || file->Open(buffer, 1) != 0 || !file->GoTop()) {
        std::printf("in-process open failed\n");
        return 1;
    }
    bench::tRawEcho echo(80);
    // The same echo with its far end in a process of its own.
    int procClient = -1;
    pid_t echoChild = -1;
    {
        int far = -1;
        bench::LoopbackPair(procClient, far);
        echoChild = ::fork();
        if (echoChild == 0) {
            ::close(procClient);
            for (int fd = 3; fd < 1024; ++fd)
                if (fd != far)
                    ::close(fd);
            char b[4096];
            while (bench::ReadFully(far, b, 80) && bench::WriteFully(far, b, 80)) {
            }
            ::_exit(0);
        }
        ::close(far);
    }
    // The columns of the bench tables that every keyset walk reads.
    const std::vector<bench::tKeysetColumn> columns = {{"A1_COD", SQL_C_CHAR},
                                                       {"A1_NOME", SQL_C_CHAR},
                                                       {"A1_VAL", SQL_C_DOUBLE},
                                                       {"D_E_L_E_T_", SQL_C_CHAR}};
    bench::tKeysetWalker keyset(tODBCConnection::Api(), static_cast<SQLHDBC>(raw.GetConnHandle()), kTable,
                                columns);
    std::unique_ptr<bench::tDirectOdbc> relayed = bench::ConnectThroughRelay(
        tODBCConnection::Api(), relay, server->ConnectionString(), server->User(), server->Password());
    std::unique_ptr<bench::tKeysetWalker> keysetRelay;
    if (relayed)
        keysetRelay = std::make_unique<bench::tKeysetWalker>(tODBCConnection::Api(), relayed->Handle(),
                                                             kTable, columns);
    bench::tKeysetWalker keyset2(tODBCConnection::Api(), static_cast<SQLHDBC>(raw.GetConnHandle()),
                                 "BENCH_KVPARTS2K", columns);
    keyset2.Restart();
    const std::string smallReq = small.Request(OP_SKIP).Short(small.Area).Int(1).Wire();
    keyset.Restart();
    ZQ_First(conn, wa);
    const std::string rwReq = rw.Request(OP_SKIP).Short(rw.Area).Int(1).Wire();
    const std::string roReq = ro.Request(OP_SKIP).Short(ro.Area).Int(1).Wire();

    std::vector<tVariant> v;
    v.push_back({"echo", [&](int n) {
                     for (int i = 0; i < n; ++i)
                         if (!echo.RoundTrip())
                             return false;
                     return true;
                 }});
    v.push_back({"echoProc", [&](int n) {
                     char out[80] = {7}, in[80];
                     for (int i = 0; i < n; ++i)
                         if (!bench::WriteFully(procClient, out, 80) || !bench::ReadFully(procClient, in, 80))
                             return false;
                     return true;
                 }});
    // A keyset walk of n more rows, from the top again at the end of the table.
    auto walk = [](bench::tKeysetWalker &walker) {
        return [&walker](int n) {
            while (n > 0) {
                int64_t s = walker.Step(n);
                if (s < 0)
                    return false;
                n -= static_cast<int>(s);
                if (n > 0)
                    walker.Restart();
            }
            return true;
        };
    };
    v.push_back({"keyset", walk(keyset)});
    if (keysetRelay) {
        keysetRelay->Restart();
        v.push_back({"keysetRelay", walk(*keysetRelay)});
    }
    v.push_back({"ZQ_Skip", [&](int n) {
                     for (int i = 0; i < n; ++i) {
                         int16_t st = ZQ_Skip(conn, wa, 0, 1);
                         if (st != 0 && ZQ_First(conn, wa) != 0)
                             return false;
                     }
                     return true;
                 }});
    v.push_back({"rawRW", [&](int n) {
                     for (int i = 0; i < n; ++i) {
                         int16_t st = bench::FramedExchange(rw.Client.Handle(), rwReq);
                         if (st == -25)
                             st = rw.First();
                         if (st != 0)
                             return false;
                     }
                     return true;
                 }});
    v.push_back({"rawRO", [&](int n) {
                     for (int i = 0; i < n; ++i) {
                         int16_t st = bench::FramedExchange(ro.Client.Handle(), roReq);
                         if (st == -25)
                             st = ro.First();
                         if (st != 0)
                             return false;
                     }
                     return true;
                 }});
    v.push_back({"raw2k", [&](int n) {
                     for (int i = 0; i < n; ++i) {
                         int16_t st = bench::FramedExchange(small.Client.Handle(), smallReq);
                         if (st == -25)
                             st = small.First();
                         if (st != 0)
                             return false;
                     }
                     return true;
                 }});
    v.push_back({"keyset2k", walk(keyset2)});
    v.push_back({"inproc", [&](int n) {
                     for (int i = 0; i < n; ++i) {
                         buffer.Reset();
                         if (!file->Skip(1) && !file->GoTop())
                             return false;
                         file->SendRecord(buffer);
                         file->SendStatus(buffer);
                     }
                     return true;
                 }});
    if (!only.empty())
        v.erase(std::remove_if(v.begin(), v.end(),
                               [&](const tVariant &x) { return only.find(x.name) == std::string::npos; }),
                v.end());
    for (int c : ChildrenOf(getpid())) {
        std::ifstream comm("/proc/" + std::to_string(c) + "/comm");
        std::string name;
        comm >> name;
        if (name == "vandrel")
            g_serverPid = c;
    }
    if (const char *log = std::getenv("VANDREL_TEST_PG_LOG")) {
        std::ifstream in(std::filesystem::path(log).parent_path() / "data" / "postmaster.pid");
        in >> g_postmaster;
    }
    std::printf("server pid %d postmaster %d\n", g_serverPid, g_postmaster);
    using clock = std::chrono::steady_clock;
    for (int r = 0; r < rounds; ++r) {
        for (auto &x : v)
            x.ns = 0, x.rows = 0, x.acc[0] = x.acc[1] = x.acc[2] = tSched{};
        for (int done = 0; done < perRound; done += slice)
            for (auto &x : v) {
                tSched a[3], b[3];
                Snapshot(a);
                auto t0 = clock::now();
                if (!x.step(slice)) {
                    std::printf("%s failed\n", x.name.c_str());
                    return 1;
                }
                x.ns += std::chrono::duration<double, std::nano>(clock::now() - t0).count();
                x.rows += slice;
                Snapshot(b);
                for (int k = 0; k < 3; ++k) {
                    x.acc[k].run += b[k].run - a[k].run;
                    x.acc[k].wait += b[k].wait - a[k].wait;
                    x.acc[k].slices += b[k].slices - a[k].slices;
                }
            }
        std::printf("round %d:", r + 1);
        for (auto &x : v) {
            x.perRound.push_back(x.ns / x.rows);
            std::printf(" %s %.2f", x.name.c_str(), x.ns / x.rows / 1000.0);
        }
        std::printf("\n");
        for (auto &x : v)
            std::printf("  %-8s per row us: wall %.1f | run bench %.1f server %.1f pg %.1f | wait bench %.1f "
                        "server %.1f pg %.1f | slices bench %.2f server %.2f pg %.2f\n",
                        x.name.c_str(), x.ns / x.rows / 1000, x.acc[0].run / x.rows / 1000,
                        x.acc[1].run / x.rows / 1000, x.acc[2].run / x.rows / 1000,
                        x.acc[0].wait / x.rows / 1000, x.acc[1].wait / x.rows / 1000,
                        x.acc[2].wait / x.rows / 1000, x.acc[0].slices / x.rows, x.acc[1].slices / x.rows,
                        x.acc[2].slices / x.rows);
        std::fflush(stdout);
    }
    std::printf("best:");
    for (auto &x : v)
        std::printf(" %s %.2f", x.name.c_str(),
                    *std::min_element(x.perRound.begin(), x.perRound.end()) / 1000.0);
    std::printf("\nmedian:");
    for (auto &x : v) {
        auto c = x.perRound;
        std::sort(c.begin(), c.end());
        std::printf(" %s %.2f", x.name.c_str(), c[c.size() / 2] / 1000.0);
    }
    std::printf("\n");
    ::close(procClient); // the echo process ends at the end of its stream
    if (echoChild > 0)
        ::waitpid(echoChild, nullptr, 0);
    file.reset();
    ZQ_DisConnect(conn);
    ZQ_Release(conn);
    tDBConnection::SetConfigCache(nullptr);
    SetGlobalTableCache(nullptr);
    return 0;
}
