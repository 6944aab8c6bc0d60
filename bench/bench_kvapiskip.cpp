// ZQ_Skip over 100,000 rows through the client library, the real server and PostgreSQL, beside, in the same
// run and on the same table: the direct keyset program on the driver manager (bench/keysetwalk.h) and a raw
// TCP echo round trip on loopback. Target: ZQ_Skip's time per row at most the keyset program's plus 1.2 raw
// round trips. Needs the PostgreSQL server of VANDREL_TEST_PG (a message and nothing run when it is not set)
// and the vandrel binary.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "bench/bestround.h"
#include "bench/keysetwalk.h"
#include "bench/pgbench.h"
#include "bench/rawecho.h"
#include "client/include/kvapi.h"
#include "lib_vandrel/drivers/postgres/pgconnection.h"
#include "tests/lib_vandrel/dbserver/tableserver.h"

using namespace vandrel;

namespace {

constexpr int kRows = 100000;
constexpr const char *kTable = "BENCH_KVSKIP";
constexpr int kRounds = 3;
// About the size of an OP_SKIP reply of the bench table.
constexpr int kEchoBytes = 80;

struct tBenchState {
    std::unique_ptr<test::tTableServer> server;
    void *conn = nullptr;
    int16_t wa = 0;
    std::unique_ptr<tConfigCache> config;
    std::unique_ptr<tPostgresConnection> raw; // its handle only serves the direct calls
    std::unique_ptr<bench::tRawEcho> echo;
};

tBenchState *g_state = nullptr;

bool SetUp(const std::string &pg, std::string &why) {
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
    s.server->Db().Run(std::string("analyze ") + kTable);
    s.conn = ZQ_GetQorConn(0, static_cast<int16_t>(s.server->Port()));
    if (ZQ_Connect(s.conn, "127.0.0.1", test::tTableServer::kEnvironment, "bench") != 0 ||
        (s.wa = ZQ_Open(s.conn, kTable, 1, 0)) <= 0) {
        why = "the client could not open the table";
        return false;
    }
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
    if (g_state->conn != nullptr) {
        ZQ_DisConnect(g_state->conn);
        ZQ_Release(g_state->conn);
    }
    g_state->raw.reset();
    tDBConnection::SetConfigCache(nullptr);
    delete g_state;
    g_state = nullptr;
}

void BM_RawEcho(benchmark::State &state) {
    for (auto _ : state)
        if (!g_state->echo->RoundTrip()) {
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
        if (walked != kRows) {
            state.SkipWithError("the keyset program failed");
            return;
        }
        rows += walked;
    }
    state.SetItemsProcessed(rows);
}

void BM_KvapiSkip(benchmark::State &state) {
    int64_t rows = 0;
    for (auto _ : state) {
        int16_t status = ZQ_First(g_state->conn, g_state->wa);
        int64_t walked = 0;
        while (status == 0) {
            ++walked;
            status = ZQ_Skip(g_state->conn, g_state->wa, 0, 1);
        }
        if (walked != kRows) {
            state.SkipWithError("the walk missed rows");
            return;
        }
        rows += walked;
    }
    state.SetItemsProcessed(rows);
}

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    const char *pg = bench::PgServer();
    if (pg == nullptr)
        return 0;
    std::string why;
    if (!SetUp(pg, why)) {
        std::printf("bench_kvapiskip: %s\n", why.c_str());
        TearDown();
        return 1;
    }
    for (int round = 0; round < kRounds; ++round) {
        benchmark::RegisterBenchmark("BM_RawEcho", BM_RawEcho)->UseRealTime()->MinTime(0.3);
        benchmark::RegisterBenchmark("BM_KeysetDirect", BM_KeysetDirect)->UseRealTime()->Iterations(1);
        benchmark::RegisterBenchmark("BM_KvapiSkip", BM_KvapiSkip)->UseRealTime()->Iterations(1);
    }
    bench::tBestRoundReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double echo = reporter.Best("BM_RawEcho");
    const double keyset = reporter.Best("BM_KeysetDirect") / kRows;
    const double kvapi = reporter.Best("BM_KvapiSkip") / kRows;
    const double target = keyset + 1.2 * echo;
    std::printf("ZQ_Skip per row over %d rows (best of %d rounds): client %.2f us, keyset program %.2f us, raw "
                "round trip %.2f us; target <= %.2f us (keyset + 1.2 round trips): %s; client = keyset + %.2f "
                "round trips\n",
                kRows, kRounds, kvapi / 1000.0, keyset / 1000.0, echo / 1000.0, target / 1000.0,
                kvapi <= target ? "met" : "NOT met", echo > 0 ? (kvapi - keyset) / echo : 0.0);
    TearDown();
    benchmark::Shutdown();
    return 0;
}
