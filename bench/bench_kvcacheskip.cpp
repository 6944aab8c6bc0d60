// ZQ_Skip(1) over 100,000 rows through the client library, the real server and PostgreSQL with the client
// cache off, on (the first walk, which fills it) and on (the second walk, answered from it), beside, in the same
// run and on the same table, the direct keyset program on the driver manager (bench/keysetwalk.h). Target: the
// second walk at least twice as fast as the keyset program. Also printed: the first walk against the uncached
// one, and how long after another connection's unlock the cache is freed, beside a raw TCP round trip. Needs
// the PostgreSQL server of VANDREL_TEST_PG (a message and nothing run when it is not set) and the vandrel
// binary.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bestround.h"
#include "bench/keysetwalk.h"
#include "bench/pgbench.h"
#include "bench/rawecho.h"
#include "bench/verdict.h"
#include "client/include/kvapi.h"
#include "lib_vandrel/drivers/postgres/pgconnection.h"
#include "tests/lib_vandrel/dbserver/tableserver.h"

using namespace vandrel;

namespace {

// Times full walks of one 100,000-row table over several routes and prints their per-row costs
// side by side. SetUp starts the server, fills the table and stores three client connections, a
// direct PostgreSQL connection and an echo pair in g_state, which the benchmark functions and
// helpers share. Each registered round runs echo, keyset, uncached, first and second walk in that
// order, and the last depends on the cache its predecessor filled. The notice delay is measured
// after the benchmarks, while the connections are still open, and TearDown then releases
// everything.
constexpr int kRows = 100000;
constexpr const char *kTable = "BENCH_KVCACHE";
constexpr int kRounds = vandrel::bench::kVerdictRounds;
constexpr int kEchoBytes = 80;
// Also the number of records touched: round i uses record 1 + i, so records 1 to 20 are locked
// once each.
constexpr int kNotices = 20;

struct tBenchState {
    // Declared first, so it is destroyed last: the direct connection and the settings go while the
    // server object still exists. The client handles below are plain pointers that TearDown has to
    // release.
    std::unique_ptr<test::tTableServer> server;
    void *plain = nullptr; // caching off
    int16_t plainWa = 0;
    void *cached = nullptr; // caching on
    int16_t cachedWa = 0;
    void *changer = nullptr; // locks and unlocks for the notice delay
    int16_t changerWa = 0;
    std::unique_ptr<tConfigCache> config;
    std::unique_ptr<tPostgresConnection> raw;
    std::unique_ptr<bench::tRawEcho> echo;
};

tBenchState *g_state = nullptr;

// Connects a client, switches caching on if asked, then opens the table and leaves its work area
// in wa. A failure is reported through why, and the handle is returned even then, so that TearDown
// can release it.
void *Open(int port, int16_t &wa, bool cache, std::string &why) {
    void *conn = ZQ_GetQorConn(0, static_cast<int16_t>(port));
    if (ZQ_Connect(conn, "127.0.0.1", test::tTableServer::kEnvironment, "bench") != 0) {
        why = "the client could not connect";
        return conn;
    }
    // With cache false the loop body does not run at all. Otherwise up to 50 attempts with 100 ms
    // pauses give the switch about five seconds to succeed.
    for (int attempt = 0; cache && attempt < 50; ++attempt) {
        char *reply = nullptr;
        const int16_t status = ZQ_APICache(conn, "SET_CACHE=ON", &reply);
        // The reply text is copied into why before the reply buffer is freed on the next line.
        why = status == 0 ? "" : std::string("caching could not be switched on: ") + (reply ? reply : "");
        ZQ_FreeMem(reply);
        if (status == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // A work area number is positive; zero or below means the open failed.
    if ((wa = ZQ_Open(conn, kTable, 0, 0)) <= 0)
        why = "the client could not open the table";
    return conn;
}

bool SetUp(const std::string &pg, std::string &why) {
    // Stored before the first step that can fail, so TearDown can clean up a setup that stopped
    // halfway.
    g_state = new tBenchState;
    tBenchState &s = *g_state;
    s.server = std::make_unique<test::tTableServer>(pg);
    if (!s.server->Start()) {
        why = "the server did not start: " + s.server->Failure();
        return false;
    }
    if (std::string out = s.server->MakeTable(kTable, kRows); !out.empty()) {
        why = "the table could not be made: " + out;
        return false;
    }
    // A freshly filled table has no planner statistics until it is analyzed, and the plans behind
    // the walks would otherwise rest on guesses.
    s.server->Db().Run(std::string("analyze ") + kTable);
    s.plain = Open(s.server->Port(), s.plainWa, false, why);
    s.cached = Open(s.server->Port(), s.cachedWa, true, why);
    s.changer = Open(s.server->Port(), s.changerWa, false, why);
    if (!why.empty())
        return false;
    s.config = bench::InstallBenchSettings("POSTGRES", s.server->ConnectionString());
    s.raw = std::make_unique<tPostgresConnection>("POSTGRES", "BENCH", s.server->User().c_str(),
                                                  s.server->Password().c_str());
    s.raw->SetUp();
    if (!s.raw->Connect()) {
        why = std::string("the direct connection failed: ") + s.raw->GetLastErrorText();
        return false;
    }
    s.echo = std::make_unique<bench::tRawEcho>(kEchoBytes);
    return true;
}

void TearDown() {
    if (g_state == nullptr)
        return;
    // After an early setup failure some or all of these are still null and are passed over.
    for (void *conn : {g_state->plain, g_state->cached, g_state->changer}) {
        if (conn != nullptr) {
            ZQ_DisConnect(conn);
            ZQ_Release(conn);
        }
    }
    // The direct connection closes while its settings are still installed. The shared settings
    // pointer is cleared next, before the delete frees the object that config owns.
    g_state->raw.reset();
    tDBConnection::SetConfigCache(nullptr);
    delete g_state;
    g_state = nullptr;
}

void BM_RawEcho(benchmark::State &state) {
    for (auto _ : state)
        if (!g_state->echo->RoundTrip()) {
            // SkipWithError does not leave the loop by itself, so the break or return after it is
            // needed.
            state.SkipWithError("echo failed");
            break;
        }
}

void BM_KeysetDirect(benchmark::State &state) {
    const tODBCApi &api = tODBCConnection::Api();
    SQLHDBC hdbc = static_cast<SQLHDBC>(g_state->raw->GetConnHandle());
    int64_t rows = 0;
    for (auto _ : state) {
        int64_t walked = bench::KeysetWalk(api, hdbc, kTable,
                                           {{"A1_COD", SQL_C_CHAR}, {"A1_NOME", SQL_C_CHAR},
                                            {"A1_VAL", SQL_C_DOUBLE}, {"D_E_L_E_T_", SQL_C_CHAR}});
        // A short walk would look fast, so any count other than the full table voids the
        // measurement.
        if (walked != kRows) {
            state.SkipWithError("the keyset program failed");
            return;
        }
        rows += walked;
    }
    state.SetItemsProcessed(rows);
}

// Walks the table from the top and tells whether it saw exactly kRows rows. Any non-zero status
// ends the loop, so an error and the end of the table differ only in the count. A full walk is one
// ZQ_First and 100,000 ZQ_Skip calls, the last of which finds no row.
bool Walk(void *conn, int16_t wa) {
    int16_t status = ZQ_First(conn, wa);
    int64_t walked = 0;
    while (status == 0) {
        ++walked;
        status = ZQ_Skip(conn, wa, 0, 1);
    }
    return walked == kRows;
}

void BM_SkipCacheOff(benchmark::State &state) {
    for (auto _ : state)
        if (!Walk(g_state->plain, g_state->plainWa)) {
            state.SkipWithError("the walk missed rows");
            return;
        }
    state.SetItemsProcessed(kRows);
}

// The first walk starts from an empty cache; the second walk right after it is answered from the cache.
void BM_SkipFirstWalk(benchmark::State &state) {
    for (auto _ : state) {
        // The clear is a call of its own and is kept out of the measured time.
        state.PauseTiming();
        char *reply = nullptr;
        ZQ_APICache(g_state->cached, "ISAM_CLEAR_ALL", &reply);
        ZQ_FreeMem(reply);
        state.ResumeTiming();
        if (!Walk(g_state->cached, g_state->cachedWa)) {
            state.SkipWithError("the walk missed rows");
            return;
        }
    }
    state.SetItemsProcessed(kRows);
}

// Clears nothing beforehand, so it measures cached reads only when BM_SkipFirstWalk has just run
// on the same connection. A benchmark filter that drops the first walk changes what this one
// measures.
void BM_SkipSecondWalk(benchmark::State &state) {
    for (auto _ : state)
        if (!Walk(g_state->cached, g_state->cachedWa)) {
            state.SkipWithError("the walk missed rows");
            return;
        }
    state.SetItemsProcessed(kRows);
}

// The record-cache clears of the table's status line.
int Clears() {
    char *info = nullptr;
    ZQ_APICache(g_state->cached, "GET_ISAM_INFO", &info);
    const char *clears = info != nullptr ? std::strstr(info, "clears:") : nullptr;
    const char *comma = clears != nullptr ? std::strchr(clears, ',') : nullptr;
    // Takes the number after the first comma that follows the label: "clears:3,7" gives 7. A
    // missing reply, label or comma gives -1. The number is read before the reply is freed.
    const int n = comma != nullptr ? std::atoi(comma + 1) : -1;
    ZQ_FreeMem(info);
    return n;
}

// Microseconds from the other connection's unlock to the free in the cache, median of kNotices.
double NoticeDelay() {
    std::vector<double> delays;
    for (int i = 0; i < kNotices; ++i) {
        ZQ_ChainR(g_state->cached, g_state->cachedWa, 0, 1 + i); // something to free
        // Taken before the unlock, as the baseline that the polling below must see exceeded.
        const int before = Clears();
        if (ZQ_Lock(g_state->changer, g_state->changerWa, 1 + i) != 0)
            return -1;
        const auto start = std::chrono::steady_clock::now();
        ZQ_UnLock(g_state->changer, g_state->changerWa, 1 + i);
        // Polls without sleeping, so the delay includes at least one status call and is no finer
        // than the time such a call takes. After ten seconds without a clear the result is -1, as
        // it is for a failed lock.
        while (Clears() <= before) {
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds(10))
                return -1;
        }
        delays.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(delays.begin(), delays.end());
    // With 20 delays this is index 10, the upper of the two middle values.
    return delays[delays.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    const char *pg = bench::PgServer();
    if (pg == nullptr)
        return 0;
    std::string why;
    if (!SetUp(pg, why)) {
        std::printf("bench_kvcacheskip: %s\n", why.c_str());
        TearDown();
        return 1;
    }
    // Registering the whole set once per round interleaves the variants, so a slow spell of the
    // machine does not fall on one of them alone.
    for (int round = 0; round < kRounds; ++round) {
        benchmark::RegisterBenchmark("BM_RawEcho", BM_RawEcho)->UseRealTime()->MinTime(0.3);
        // One iteration is one whole walk. For the cached pair this also keeps each first walk
        // directly followed by its second.
        benchmark::RegisterBenchmark("BM_KeysetDirect", BM_KeysetDirect)->UseRealTime()->Iterations(1);
        benchmark::RegisterBenchmark("BM_SkipCacheOff", BM_SkipCacheOff)->UseRealTime()->Iterations(1);
        benchmark::RegisterBenchmark("BM_SkipFirstWalk", BM_SkipFirstWalk)->UseRealTime()->Iterations(1);
        benchmark::RegisterBenchmark("BM_SkipSecondWalk", BM_SkipSecondWalk)->UseRealTime()->Iterations(1);
    }
    bench::tBestRoundReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double echo = reporter.Best("BM_RawEcho");
    // Times are in nanoseconds per iteration, here per walk: 500 ms is 500,000,000 ns, which over
    // 100,000 rows gives 5,000 ns, printed as 5.00 us. The echo is already per round trip and is
    // not divided.
    const double keyset = reporter.Best("BM_KeysetDirect") / kRows;
    const double off = reporter.Best("BM_SkipCacheOff") / kRows;
    const double first = reporter.Best("BM_SkipFirstWalk") / kRows;
    const double second = reporter.Best("BM_SkipSecondWalk") / kRows;
    const double delay = NoticeDelay();
    // The zero checks keep a missing time from dividing by zero; the ratio then prints as 0.0 and
    // the target as not met.
    std::printf("ZQ_Skip(1) per row over %d rows (best of %d rounds): keyset program %.2f us, cache off %.2f us, "
                "first walk %.2f us (%.2fx the uncached walk), second walk %.3f us = %.1fx faster than the keyset "
                "program; target >= 2x: %s\n",
                kRows, kRounds, keyset / 1000.0, off / 1000.0, first / 1000.0, off > 0 ? first / off : 0.0,
                second / 1000.0, second > 0 ? keyset / second : 0.0, second > 0 && keyset / second >= 2.0 ? "met" : "NOT met");
    const bench::tSpread faster = bench::Spread(reporter.Ratios("BM_KeysetDirect", "BM_SkipSecondWalk"));
    bench::Verdict(bench::Text("second walk %.1fx faster than the keyset program", faster.Median), ">= 2x",
                   faster, 2.0, false, "%.1f");
    // The delay is in microseconds and the echo in nanoseconds, hence the factor 1000: 120 us
    // against 30,000 ns is 4.0 round trips. A negative delay means the measurement failed.
    std::printf("Unlock-to-free delay (median of %d): %.1f us, raw TCP round trip %.1f us (%.1f round trips)\n",
                kNotices, delay, echo / 1000.0, echo > 0 ? delay * 1000.0 / echo : 0.0);
    TearDown();
    benchmark::Shutdown();
    return 0;
}
