// Logins per second through the real server on the test PostgreSQL: a session that logs in and ends, with
// UseDBPool on (the connection comes from the pool and goes back) and off (every login connects), beside a
// direct psqlODBC connect and disconnect of the same database. Rounds alternate; the best of each is printed,
// the verdict is the median of the rounds' speed-ups.
// Run with VANDREL_TEST_PG set (scripts/test sets it for the tests).

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bestround.h"
#include "bench/pgbench.h"
#include "bench/verdict.h"
#include "tests/support/pgserver.h"
#include "tests/support/rawclient.h"
#include "tests/support/rawodbc.h"
#include "tests/support/vandrelprocess.h"

using namespace vandrel;

namespace {

constexpr int kRounds = vandrel::bench::kVerdictRounds;

struct Environment {
    test::tVandrelProcess server;
    std::string pg;
    bool ok = false;

    Environment() {
        const char *conn = bench::PgServer();
        if (conn == nullptr)
            return;
        pg = conn;
        std::string error;
        server.Set("General", "ODBC30", "1");
        // A worker serves one connection; the supervisor replaces used ones every 600 ms, which would cap the
        // logins per second of both sides well below what the logins cost.
        server.Set("General", "ThreadMin", "300");
        server.Set("General", "ThreadInc", "300");
        if (!test::AddPgEnvironment(server, pg, "POOLED", error, "vb_pooled") ||
            !test::AddPgEnvironment(server, pg, "DIRECT", error, "vb_direct")) {
            std::fprintf(stderr, "no schema: %s\n", error.c_str());
            return;
        }
        server.Set("POSTGRES/POOLED", "UseDBPool", "1");
        server.Set("POSTGRES/POOLED", "DBPoolMin", "2");
        server.Set("POSTGRES/POOLED", "DBPoolMax", "4");
        server.Set("General", "POOLS", "POSTGRES/POOLED");
        if (!server.Start()) {
            std::fprintf(stderr, "the server did not start:\n%s\n", server.Output().c_str());
            return;
        }
        // The first logins run the check-ups; the pool fills meanwhile.
        ok = LoginOnce("POSTGRES/DIRECT") && LoginOnce("POSTGRES/POOLED");
        ::sleep(1);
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

void BM_LoginPooled(benchmark::State &state) {
    Logins(state, "POSTGRES/POOLED");
}

void BM_LoginUnpooled(benchmark::State &state) {
    Logins(state, "POSTGRES/DIRECT");
}

void BM_DirectConnect(benchmark::State &state) {
    for (auto _ : state) {
        std::string value, error;
        if (!test::RawOdbcQueryFirstValue(Env().pg, "select 1", value, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
}

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (!Env().ok)
        return Env().pg.empty() ? 0 : 1;
    for (int round = 0; round < kRounds; ++round) {
        benchmark::RegisterBenchmark("BM_DirectConnect", BM_DirectConnect)->UseRealTime()->MinTime(0.5);
        benchmark::RegisterBenchmark("BM_LoginUnpooled", BM_LoginUnpooled)->UseRealTime()->MinTime(0.5);
        benchmark::RegisterBenchmark("BM_LoginPooled", BM_LoginPooled)->UseRealTime()->MinTime(0.5);
    }
    bench::tBestRoundReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double direct = reporter.Best("BM_DirectConnect");
    double unpooled = reporter.Best("BM_LoginUnpooled");
    double pooled = reporter.Best("BM_LoginPooled");
    if (direct > 0 && unpooled > 0 && pooled > 0)
        std::printf(
            "logins per second (best of %d rounds): pooled %.0f, unpooled %.0f, direct psqlODBC connect "
            "%.0f; pooled / unpooled %.2f (target >= 5.00)\n",
            kRounds, 1e9 / pooled, 1e9 / unpooled, 1e9 / direct, unpooled / pooled);
    const bench::tSpread faster = bench::Spread(reporter.Ratios("BM_LoginUnpooled", "BM_LoginPooled"));
    if (direct > 0 && unpooled > 0 && pooled > 0)
        bench::Verdict(bench::Text("pooled logins %.2fx faster", faster.Median), ">= 5.00x", faster, 5.0,
                       false);
    benchmark::Shutdown();
    return 0;
}
