// A primary-key query with one value answered in one request, ZQ_SqlToArr, through the client library, the
// real server and PostgreSQL, beside the same statement prepared once on psqlODBC and executed with a new
// value per round (execute, fetch, close the cursor), the same statement through a relay that only forwards
// bytes (bench/relay.h: what any hop in the middle costs here) and a raw loopback TCP round trip, in the same
// run and on the same table. Target: ZQ_SqlToArr at most the relayed statement plus 0.3 raw round trips,
// judged on the median of the rounds (each round's excess over the relay in its own round trip's time).
// ZQ_Query2 with ZQ_First and ZQ_Close, the same query as a work area, is printed beside them. Needs the
// PostgreSQL server of VANDREL_TEST_PG (a message and nothing run when it is not set) and the vandrel binary.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/bestround.h"
#include "bench/pgbench.h"
#include "bench/rawecho.h"
#include "bench/relay.h"
#include "bench/verdict.h"
#include "client/include/kvapi.h"
#include "lib_vandrel/drivers/postgres/pgconnection.h"
#include "tests/lib_vandrel/dbserver/tableserver.h"

using namespace vandrel;

namespace {

constexpr int kRows = 10000;
constexpr const char *kTable = "BENCH_SQLARR";
constexpr const char *kQuery = "select A1_COD, A1_NOME, A1_VAL from BENCH_SQLARR where R_E_C_N_O_ = ?";
constexpr int kRounds = vandrel::bench::kShortVerdictRounds;
constexpr double kMinTime = 0.5;
// About the size of the request and of the reply.
constexpr int kEchoBytes = 120;

// The baseline statement: prepared once on a connection, the key bound as text as the server binds the
// value list, the three columns bound.
struct tPreparedQuery {
    SQLHSTMT statement = SQL_NULL_HSTMT;
    char key[16] = {};
    SQLLEN keyLength = SQL_NTS;
    char code[16] = {};
    char name[32] = {};
    double value = 0;
    SQLLEN indicators[3] = {};

    bool Prepare(SQLHDBC hdbc) {
        const tODBCApi &api = tODBCConnection::Api();
        api.SQLAllocHandle(SQL_HANDLE_STMT, hdbc, &statement);
        if (!SQL_SUCCEEDED(api.SQLPrepare(statement, (SQLCHAR *)kQuery, SQL_NTS)))
            return false;
        api.SQLBindParameter(statement, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, sizeof key, 0, key,
                             sizeof key, &keyLength);
        api.SQLBindCol(statement, 1, SQL_C_CHAR, code, sizeof code, &indicators[0]);
        api.SQLBindCol(statement, 2, SQL_C_CHAR, name, sizeof name, &indicators[1]);
        api.SQLBindCol(statement, 3, SQL_C_DOUBLE, &value, 0, &indicators[2]);
        return true;
    }
    // One run with the key in `key`: execute, fetch, close the cursor.
    bool Run() {
        const tODBCApi &api = tODBCConnection::Api();
        bool ok = SQL_SUCCEEDED(api.SQLExecute(statement)) && SQL_SUCCEEDED(api.SQLFetch(statement));
        api.SQLFreeStmt(statement, SQL_CLOSE);
        return ok;
    }
    void Free() {
        if (statement != SQL_NULL_HSTMT)
            tODBCConnection::Api().SQLFreeHandle(SQL_HANDLE_STMT, statement);
        statement = SQL_NULL_HSTMT;
    }
};

struct tBenchState {
    std::unique_ptr<test::tTableServer> server;
    void *conn = nullptr;
    std::unique_ptr<tConfigCache> config;
    std::unique_ptr<tPostgresConnection> raw; // its handle only serves the direct calls
    std::unique_ptr<bench::tRawEcho> echo;
    std::unique_ptr<bench::tRelayProcess> relay;
    // The direct connection through the relay, where there is one.
    std::unique_ptr<bench::tDirectOdbc> relayed;
    tPreparedQuery prepared, preparedRelayed;
    char key[16] = {};
    int next = 0;
};

tBenchState *g_state = nullptr;

// The next key of the round robin over the table, as text in `key` (16 bytes).
const char *NextKey(char *key) {
    g_state->next = g_state->next % kRows + 1;
    std::snprintf(key, 16, "%d", g_state->next);
    return key;
}

bool SetUp(const std::string &pg, std::string &why) {
    g_state = new tBenchState;
    tBenchState &s = *g_state;
    // Forked before the server and the echo start threads.
    s.relay = std::make_unique<bench::tRelayProcess>(pg);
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
    if (ZQ_Connect(s.conn, "127.0.0.1", test::tTableServer::kEnvironment, "bench") != 0) {
        why = "the client could not connect";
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
    s.relayed = bench::ConnectThroughRelay(tODBCConnection::Api(), *s.relay, s.server->ConnectionString(),
                                           s.server->User(), s.server->Password());
    if (!s.prepared.Prepare(static_cast<SQLHDBC>(s.raw->GetConnHandle())) ||
        (s.relayed && !s.preparedRelayed.Prepare(s.relayed->Handle()))) {
        why = "the baseline statement did not prepare";
        return false;
    }
    s.echo = std::make_unique<bench::tRawEcho>(kEchoBytes);
    return true;
}

void TearDown() {
    if (g_state == nullptr)
        return;
    g_state->prepared.Free();
    g_state->preparedRelayed.Free();
    if (g_state->conn != nullptr) {
        ZQ_DisConnect(g_state->conn);
        ZQ_Release(g_state->conn);
    }
    g_state->relayed.reset();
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

void RunPrepared(benchmark::State &state, tPreparedQuery &query) {
    for (auto _ : state) {
        NextKey(query.key);
        if (!query.Run()) {
            state.SkipWithError("the prepared statement failed");
            break;
        }
    }
}

void BM_PreparedOdbc(benchmark::State &state) {
    RunPrepared(state, g_state->prepared);
}

void BM_PreparedRelayed(benchmark::State &state) {
    RunPrepared(state, g_state->preparedRelayed);
}

void BM_SqlToArr(benchmark::State &state) {
    for (auto _ : state) {
        char *structure = nullptr;
        char *rows = nullptr;
        int32_t length = 0;
        if (ZQ_SqlToArr(g_state->conn, kQuery, NextKey(g_state->key), &structure, &rows, &length) != 0 ||
            rows == nullptr) {
            state.SkipWithError("ZQ_SqlToArr failed");
            break;
        }
        ZQ_FreeMem(structure);
        ZQ_FreeMem(rows);
    }
}

void BM_Query2FirstClose(benchmark::State &state) {
    for (auto _ : state) {
        const int16_t wa = ZQ_Query2(g_state->conn, kQuery, NextKey(g_state->key));
        if (wa <= 0 || ZQ_First(g_state->conn, wa) != 0) {
            state.SkipWithError("ZQ_Query2 failed");
            break;
        }
        ZQ_Close(g_state->conn, wa);
    }
}

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    const char *pg = bench::PgServer();
    if (pg == nullptr)
        return 0;
    std::string why;
    if (!SetUp(pg, why)) {
        std::printf("bench_sqltoarr: %s\n", why.c_str());
        TearDown();
        return 1;
    }
    for (int round = 0; round < kRounds; ++round) {
        benchmark::RegisterBenchmark("BM_RawEcho", BM_RawEcho)->UseRealTime()->MinTime(kMinTime);
        benchmark::RegisterBenchmark("BM_PreparedOdbc", BM_PreparedOdbc)->UseRealTime()->MinTime(kMinTime);
        benchmark::RegisterBenchmark("BM_SqlToArr", BM_SqlToArr)->UseRealTime()->MinTime(kMinTime);
        if (g_state->relayed)
            benchmark::RegisterBenchmark("BM_PreparedRelayed", BM_PreparedRelayed)
                ->UseRealTime()
                ->MinTime(kMinTime);
        benchmark::RegisterBenchmark("BM_Query2FirstClose", BM_Query2FirstClose)
            ->UseRealTime()
            ->MinTime(kMinTime);
    }
    bench::tBestRoundReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double prepared = reporter.Best("BM_PreparedOdbc");
    const double arrays = reporter.Best("BM_SqlToArr");
    const double query = reporter.Best("BM_Query2FirstClose");
    const double echo = reporter.Best("BM_RawEcho");
    const double relayed = reporter.Best("BM_PreparedRelayed");
    const double ratio = prepared > 0 ? arrays / prepared : 0;
    auto trips = [echo](double ns) { return echo > 0 ? ns / echo : 0.0; };
    std::printf("Primary-key query of one value (best of %d rounds): ZQ_SqlToArr %.1f us, prepared psqlODBC "
                "statement %.1f us (%.2fx). ZQ_Query2 + ZQ_First + ZQ_Close %.1f us (%.2fx the prepared "
                "statement). Raw loopback round trip %.1f us: ZQ_SqlToArr = prepared + %.2f round trips\n",
                kRounds, arrays / 1000.0, prepared / 1000.0, ratio, query / 1000.0,
                prepared > 0 ? query / prepared : 0.0, echo / 1000.0, trips(arrays - prepared));
    if (relayed <= 0 || prepared <= 0) {
        std::printf("verdict: %.1f us: prepared + %.2f round trips | relay + 0.3 round trips | no relay to "
                    "judge against\n",
                    arrays / 1000.0, trips(arrays - prepared));
    } else {
        std::printf("The prepared statement through a relay that only forwards bytes: %.1f us = prepared + "
                    "%.2f round trips (%.2fx), the least any hop in the middle costs here; ZQ_SqlToArr = "
                    "relay + %.2f round trips\n",
                    relayed / 1000.0, trips(relayed - prepared), relayed / prepared, trips(arrays - relayed));
        // What the client library and the server add is judged against what any hop in the middle costs:
        // each round's excess over the relayed statement, in that round's raw round trips.
        const std::vector<double> &arrayRounds = reporter.Times("BM_SqlToArr");
        const std::vector<double> &relayRounds = reporter.Times("BM_PreparedRelayed");
        const std::vector<double> &echoRounds = reporter.Times("BM_RawEcho");
        std::vector<double> overRelay;
        for (size_t r = 0; r < arrayRounds.size() && r < relayRounds.size() && r < echoRounds.size(); ++r)
            if (echoRounds[r] > 0)
                overRelay.push_back((arrayRounds[r] - relayRounds[r]) / echoRounds[r]);
        const bench::tSpread spread = bench::Spread(overRelay);
        bench::Verdict(bench::Text("%.1f us: relay + %.2f round trips (%.2fx the prepared statement)",
                                   arrays / 1000.0, spread.Median, ratio),
                       "relay + 0.3 round trips", spread, 0.3, true);
    }
    TearDown();
    benchmark::Shutdown();
    return 0;
}
