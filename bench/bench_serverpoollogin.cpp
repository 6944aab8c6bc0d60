// Logins per second through the real server on the test PostgreSQL and the test MariaDB: a session that logs
// in and ends, with UseDBPool on (the connection comes from the pool and goes back, its session reset at the
// end) and off (every login connects), beside a direct ODBC connect and disconnect of the same database.
// Rounds alternate; the best of each is printed, the verdict of each DBMS is the median of the rounds'
// speed-ups.
// Run with VANDREL_TEST_PG and VANDREL_TEST_MYSQL set (scripts/test sets them for the tests); a DBMS whose
// variable is not set is left out. MariaDB's environments work in a database of their own, dropped at the
// end.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bestround.h"
#include "bench/pgbench.h"
#include "bench/verdict.h"
#include "lib_vandrel/odbc/connstring.h"
#include "tests/support/pgserver.h"
#include "tests/support/rawclient.h"
#include "tests/support/rawodbc.h"
#include "tests/support/vandrelprocess.h"

using namespace vandrel;

namespace {

constexpr int kRounds = vandrel::bench::kVerdictRounds;

struct Environment {
    test::tVandrelProcess server;
    std::string pg; // the ODBC connection of each DBMS measured; empty when left out
    std::string my;
    std::string myServer; // the MariaDB server, outside the benchmark's database
    std::string myDatabase;
    bool ok = false;

    Environment() {
        if (const char *conn = std::getenv("VANDREL_TEST_PG"); conn != nullptr && *conn != '\0')
            pg = conn;
        if (const char *conn = std::getenv("VANDREL_TEST_MYSQL"); conn != nullptr && *conn != '\0')
            myServer = conn;
        if (pg.empty() && myServer.empty()) {
            std::printf(
                "Neither VANDREL_TEST_PG nor VANDREL_TEST_MYSQL is set: no server to measure against, "
                "nothing run.\n");
            return;
        }
        std::string error;
        server.Set("General", "ODBC30", "1");
        // A worker serves one connection; the supervisor replaces used ones every 600 ms, which would cap the
        // logins per second of both sides well below what the logins cost.
        server.Set("General", "ThreadMin", "300");
        server.Set("General", "ThreadInc", "300");
        std::string pools;
        if (!pg.empty()) {
            if (!test::AddPgEnvironment(server, pg, "POOLED", error, "vb_pooled") ||
                !test::AddPgEnvironment(server, pg, "DIRECT", error, "vb_direct")) {
                std::fprintf(stderr, "no schema: %s\n", error.c_str());
                return;
            }
            Pooled("POSTGRES/POOLED");
            pools = "POSTGRES/POOLED";
        }
        if (!myServer.empty()) {
            myDatabase = "vandrel_bench_" + std::to_string(::getpid());
            if (!test::RawOdbcExec(myServer, "create database " + myDatabase, error)) {
                std::fprintf(stderr, "no database: %s\n", error.c_str());
                return;
            }
            tConnString conn(myServer);
            conn.Set("DATABASE", myDatabase);
            my = conn.ToString();
            // Aliases of their own: a connection name (and a pool) belongs to one database.
            for (const char *section : {"MYSQL/MYPOOLED", "MYSQL/MYDIRECT"}) {
                server.Set(section, "ConnectionMode", "2");
                server.Set(section, "ConnectionString", my);
                server.Set(section, "CheckSharedTempInterval", "0");
            }
            Pooled("MYSQL/MYPOOLED");
            pools += pools.empty() ? "MYSQL/MYPOOLED" : ",MYSQL/MYPOOLED";
        }
        server.Set("General", "POOLS", pools);
        if (!server.Start()) {
            std::fprintf(stderr, "the server did not start:\n%s\n", server.Output().c_str());
            return;
        }
        // The first logins run the check-ups; the pools fill meanwhile.
        ok = (pg.empty() || (LoginOnce("POSTGRES/DIRECT") && LoginOnce("POSTGRES/POOLED"))) &&
             (my.empty() || (LoginOnce("MYSQL/MYDIRECT") && LoginOnce("MYSQL/MYPOOLED")));
        ::sleep(1);
    }

    ~Environment() {
        server.Stop();
        std::string error;
        if (!myDatabase.empty())
            test::RawOdbcExec(myServer, "drop database if exists " + myDatabase, error);
    }

    void Pooled(const char *section) {
        server.Set(section, "UseDBPool", "1");
        server.Set(section, "DBPoolMin", "2");
        server.Set(section, "DBPoolMax", "4");
    }

    bool LoginOnce(const char *environment) {
        test::tRawClient client;
        std::string text;
        if (!client.Connect(static_cast<uint16_t>(server.Port())) || client.Login(environment, &text) != 0) {
            std::fprintf(stderr, "login to %s failed: %s\n%s\n", environment, text.c_str(),
                         server.Output().c_str());
            return false;
        }
        return client.Disconnect() && client.WaitClosed();
    }
};

Environment &Env() {
    static Environment env;
    return env;
}

void Logins(benchmark::State &state, const char *environment) {
    for (auto _ : state)
        if (!Env().LoginOnce(environment)) {
            state.SkipWithError("login failed");
            break;
        }
}

void DirectConnects(benchmark::State &state, const std::string &conn) {
    for (auto _ : state) {
        std::string value, error;
        if (!test::RawOdbcQueryFirstValue(conn, "select 1", value, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
}

void BM_LoginPooled(benchmark::State &state) {
    Logins(state, "POSTGRES/POOLED");
}

void BM_LoginUnpooled(benchmark::State &state) {
    Logins(state, "POSTGRES/DIRECT");
}

void BM_DirectConnect(benchmark::State &state) {
    DirectConnects(state, Env().pg);
}

void BM_MyLoginPooled(benchmark::State &state) {
    Logins(state, "MYSQL/MYPOOLED");
}

void BM_MyLoginUnpooled(benchmark::State &state) {
    Logins(state, "MYSQL/MYDIRECT");
}

void BM_MyDirectConnect(benchmark::State &state) {
    DirectConnects(state, Env().my);
}

// The figures and the verdict of one DBMS's three benchmarks.
void Report(const bench::tBestRoundReporter &reporter, const char *dbms, const std::string &prefix,
            const char *driver) {
    const double direct = reporter.Best("BM_" + prefix + "DirectConnect");
    const double unpooled = reporter.Best("BM_" + prefix + "LoginUnpooled");
    const double pooled = reporter.Best("BM_" + prefix + "LoginPooled");
    if (direct <= 0 || unpooled <= 0 || pooled <= 0)
        return;
    std::printf(
        "%s logins per second (best of %d rounds): pooled %.0f, unpooled %.0f, direct %s connect %.0f; "
        "pooled / unpooled %.2f (target >= 5.00)\n",
        dbms, kRounds, 1e9 / pooled, 1e9 / unpooled, driver, 1e9 / direct, unpooled / pooled);
    const bench::tSpread faster =
        bench::Spread(reporter.Ratios("BM_" + prefix + "LoginUnpooled", "BM_" + prefix + "LoginPooled"));
    bench::Verdict(bench::Text("%s pooled logins %.2fx faster", dbms, faster.Median), ">= 5.00x", faster, 5.0,
                   false);
}

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (!Env().ok)
        return Env().pg.empty() && Env().myServer.empty() ? 0 : 1;
    for (int round = 0; round < kRounds; ++round) {
        if (!Env().pg.empty()) {
            benchmark::RegisterBenchmark("BM_DirectConnect", BM_DirectConnect)->UseRealTime()->MinTime(0.5);
            benchmark::RegisterBenchmark("BM_LoginUnpooled", BM_LoginUnpooled)->UseRealTime()->MinTime(0.5);
            benchmark::RegisterBenchmark("BM_LoginPooled", BM_LoginPooled)->UseRealTime()->MinTime(0.5);
        }
        if (!Env().my.empty()) {
            benchmark::RegisterBenchmark("BM_MyDirectConnect", BM_MyDirectConnect)
                ->UseRealTime()
                ->MinTime(0.5);
            benchmark::RegisterBenchmark("BM_MyLoginUnpooled", BM_MyLoginUnpooled)
                ->UseRealTime()
                ->MinTime(0.5);
            benchmark::RegisterBenchmark("BM_MyLoginPooled", BM_MyLoginPooled)->UseRealTime()->MinTime(0.5);
        }
    }
    bench::tBestRoundReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (!Env().pg.empty())
        Report(reporter, "PostgreSQL", "", "psqlODBC");
    if (!Env().my.empty())
        Report(reporter, "MariaDB", "My", "MariaDB Connector/ODBC");
    benchmark::Shutdown();
    return 0;
}
