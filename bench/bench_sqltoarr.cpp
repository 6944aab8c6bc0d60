// A primary-key query with one value answered in one request, ZQ_SqlToArr, through the client library, the
// real server and PostgreSQL, beside the same statement prepared once on psqlODBC and executed with a new
// value per round (execute, fetch, close the cursor), in the same run and on the same table. Target:
// ZQ_SqlToArr at most 1.5 times the prepared statement. ZQ_Query2 with ZQ_First and ZQ_Close, the same query
// as a work area, and a raw loopback TCP round trip (the cost of the extra hop through the server) are
// printed beside them. Needs the PostgreSQL server of VANDREL_TEST_PG (a message and nothing run when it is
// not set) and the vandrel binary.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "bench/bestround.h"
#include "bench/pgbench.h"
#include "bench/rawecho.h"
#include "bench/verdict.h"
#include "client/include/kvapi.h"
#include "lib_vandrel/drivers/postgres/pgconnection.h"
#include "tests/lib_vandrel/dbserver/tableserver.h"

using namespace vandrel;

namespace {

constexpr int kRows = 10000;
constexpr const char *kTable = "BENCH_SQLARR";
constexpr const char *kQuery = "select A1_COD, A1_NOME, A1_VAL from BENCH_SQLARR where R_E_C_N_O_ = ?";
constexpr int kRounds = 3;
constexpr double kMinTime = 0.5;
// About the size of the request and of the reply.
constexpr int kEchoBytes = 120;

struct tBenchState {
    std::unique_ptr<test::tTableServer> server;
    void *conn = nullptr;
    std::unique_ptr<tConfigCache> config;
    std::unique_ptr<tPostgresConnection> raw; // its handle only serves the direct calls
    std::unique_ptr<bench::tRawEcho> echo;
    SQLHSTMT prepared = SQL_NULL_HSTMT;
    char key[16] = {};
    SQLLEN keyLength = SQL_NTS;
    char code[16] = {};
    char name[32] = {};
    double value = 0;
    SQLLEN indicators[3] = {};
    int next = 0;
};

tBenchState *g_state = nullptr;

// The next key of the round robin over the table, as text.
const char *NextKey() {
    g_state->next = g_state->next % kRows + 1;
    std::snprintf(g_state->key, sizeof g_state->key, "%d", g_state->next);
    return g_state->key;
}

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
    // The baseline: prepared once, the key bound as text as the server binds the value list.
    const tODBCApi &api = tODBCConnection::Api();
    SQLHDBC hdbc = static_cast<SQLHDBC>(s.raw->GetConnHandle());
    api.SQLAllocHandle(SQL_HANDLE_STMT, hdbc, &s.prepared);
    if (!SQL_SUCCEEDED(api.SQLPrepare(s.prepared, (SQLCHAR *)kQuery, SQL_NTS))) {
        why = "the baseline statement did not prepare";
        return false;
    }
    api.SQLBindParameter(s.prepared, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, sizeof s.key, 0, s.key,
                         sizeof s.key, &s.keyLength);
    api.SQLBindCol(s.prepared, 1, SQL_C_CHAR, s.code, sizeof s.code, &s.indicators[0]);
    api.SQLBindCol(s.prepared, 2, SQL_C_CHAR, s.name, sizeof s.name, &s.indicators[1]);
    api.SQLBindCol(s.prepared, 3, SQL_C_DOUBLE, &s.value, 0, &s.indicators[2]);
    s.echo = std::make_unique<bench::tRawEcho>(kEchoBytes);
    return true;
}

void TearDown() {
    if (g_state == nullptr)
        return;
    if (g_state->prepared != SQL_NULL_HSTMT)
        tODBCConnection::Api().SQLFreeHandle(SQL_HANDLE_STMT, g_state->prepared);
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

void BM_PreparedOdbc(benchmark::State &state) {
    const tODBCApi &api = tODBCConnection::Api();
    for (auto _ : state) {
        NextKey();
        if (!SQL_SUCCEEDED(api.SQLExecute(g_state->prepared)) ||
            !SQL_SUCCEEDED(api.SQLFetch(g_state->prepared))) {
            state.SkipWithError("the prepared statement failed");
            break;
        }
        api.SQLFreeStmt(g_state->prepared, SQL_CLOSE);
    }
}

void BM_SqlToArr(benchmark::State &state) {
    for (auto _ : state) {
        char *structure = nullptr;
        char *rows = nullptr;
        int32_t length = 0;
        if (ZQ_SqlToArr(g_state->conn, kQuery, NextKey(), &structure, &rows, &length) != 0 ||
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
        const int16_t wa = ZQ_Query2(g_state->conn, kQuery, NextKey());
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
    const double ratio = prepared > 0 ? arrays / prepared : 0;
    std::printf("Primary-key query of one value (best of %d rounds): ZQ_SqlToArr %.1f us, prepared psqlODBC "
                "statement %.1f us: ratio %.2f, target <= 1.50: %s. ZQ_Query2 + ZQ_First + ZQ_Close %.1f us "
                "(%.2f x the prepared statement). Raw loopback round trip %.1f us: ZQ_SqlToArr = prepared + "
                "%.1f round trips\n",
                kRounds, arrays / 1000.0, prepared / 1000.0, ratio,
                ratio > 0 && ratio <= 1.5 ? "met" : "NOT met", query / 1000.0,
                prepared > 0 ? query / prepared : 0.0, echo / 1000.0,
                echo > 0 ? (arrays - prepared) / echo : 0.0);
    bench::Verdict(bench::Text("%.2fx the prepared statement (prepared + %.1f round trips)", ratio,
                               echo > 0 ? (arrays - prepared) / echo : 0.0),
                   "<= 1.5x", ratio > 0 && ratio <= 1.5);
    TearDown();
    benchmark::Shutdown();
    return 0;
}
