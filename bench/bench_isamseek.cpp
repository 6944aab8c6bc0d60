// Seeks on an index through an ISAM file against, in the same run and on the same table of the server of
// VANDREL_TEST_PG (a message and nothing run when it is not set), a prepared single-row SELECT of the record
// on the same index through the driver manager. Prints operations per second and the ratio; the target is at
// most 1.3 times the time of the prepared SELECT. (Inserts and updates: bench_isamwrite.)

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "bench/bestround.h"
#include "bench/pgbench.h"
#include "bench/verdict.h"
#include "lib_common/commbuffer.h"
#include "lib_common/configcache.h"
#include "lib_vandrel/dbconn/serverstate.h"
#include "lib_vandrel/dbconn/tablecache.h"
#include "lib_vandrel/drivers/postgres/pgconnection.h"
#include "lib_vandrel/drivers/postgres/pgisamfile.h"
#include "lib_vandrel/drivers/postgres/pgstatement.h"
#include "lib_vandrel/lockserver/lockserver.h"

using namespace vandrel;

namespace {

// Times the same 2,000 key lookups two ways and compares them. main builds one shared state,
// registers both benchmarks once per round, collects the times in a reporter, prints the figures
// and tears the state down. The file and the prepared statement read one table over separate
// connections. Both benchmarks reach the state through g_state, so setup must have succeeded
// before either runs, and teardown waits until the figures are printed.
constexpr int kRows = 100000;
constexpr int kSeeks = 2000;
constexpr int kRounds = vandrel::bench::kShortVerdictRounds;

// Members are destroyed in reverse order, so the session goes before the engine it points to, and
// the file before the connections. buffer would also go before file, which was created with its
// address, so TearDownState resets the file first.
struct tBenchState {
    std::unique_ptr<tConfigCache> config;
    tTableCache cache;
    tRecordLockServer engine;
    bench::tEngineSession session{&engine};
    std::unique_ptr<tPostgresConnection> isam;
    std::unique_ptr<tPostgresConnection> raw;
    std::unique_ptr<tISAMFile> file;
    tCommBuffer buffer;
    std::string table;
};

// The benchmark functions receive only a benchmark::State, so they reach the table through this
// pointer. SetUpState sets it even when it then fails, and the caller must run TearDownState in
// that case too.
tBenchState *g_state = nullptr;

using bench::RunSql;

// The key of the i-th seek: spread over the table, each a code that exists.
std::string KeyOf(int i) {
    char key[16];
    // 7919 shares no factor with 100000, so no key repeats within the first 100000 values of i.
    // For example, i = 1 gives 0000007920, and i = 13 gives 102947, which wraps to 2947 and
    // becomes 0000002948.
    std::snprintf(key, sizeof key, "%010d", 1 + static_cast<int>((static_cast<int64_t>(i) * 7919) % kRows));
    return key;
}

bool SetUpState(const std::string &pg) {
    g_state = new tBenchState;
    tBenchState &s = *g_state;
    s.config = bench::InstallBenchSettings("POSTGRES", pg);
    SetGlobalTableCache(&s.cache);
    s.isam = std::make_unique<tPostgresConnection>("POSTGRES", "BENCH", "", "");
    s.raw = std::make_unique<tPostgresConnection>("POSTGRES", "BENCH", "", "");
    s.isam->SetUp();
    s.raw->SetUp();
    if (!s.isam->Connect() || !s.raw->Connect()) {
        std::fprintf(stderr, "cannot connect: %s\n", s.isam->GetLastErrorText());
        return false;
    }
    s.isam->SetDBServer(&s.session);
    tString report;
    s.isam->InitialCheckUp(report);
    // The process id keeps runs that go on at the same time from sharing a table.
    s.table = "bench_seek_" + std::to_string(getpid());
    // Codes run against the record numbers: record 1 gets 0000100000 and record 100000 gets
    // 0000000001, so key order is not record order. The chain stops at the first failing
    // statement, and analyze comes last so that its statistics cover the filled table.
    if (!RunSql(*s.isam,
                "create table " + s.table +
                    " (code char(10) not null default ' ', name char(30) not null default ' ', val float8 "
                    "not null default 0, d_e_l_e_t_ char(1) not null default ' ', r_e_c_n_o_ int4 primary "
                    "key)") ||
        !RunSql(*s.isam, "insert into " + s.table +
                             " select lpad((" + std::to_string(kRows + 1) +
                             " - g)::text, 10, '0'), 'NAME ' || g::text, g * 0.25, ' ', g from "
                             "generate_series(1, " +
                             std::to_string(kRows) + ") g") ||
        !RunSql(*s.isam, "create index " + s.table + "_1 on " + s.table + " (code, r_e_c_n_o_, d_e_l_e_t_)") ||
        !RunSql(*s.isam, "analyze " + s.table))
        return false;
    tTableDefPtr def = s.isam->GetCacheTableDef(s.table.c_str(), "BENCH", true);
    if (!def)
        return false;
    // The rows came in by plain SQL, so the engine is told their count, which is also the highest
    // record number.
    s.engine.SetRecCount(def->GetHashId(), def->GetFullName(), kRows);
    s.file.reset(s.isam->CreateISAMFile(&s.buffer, const_cast<tTableDefinition *>(def.get()), 1));
    return s.file && s.file->Open(s.buffer, 1) == 0 && s.file->SetOrder(1) == 0;
}

void TearDownState() {
    if (g_state == nullptr)
        return;
    g_state->file.reset();
    // The name is still empty when connecting failed, and then there is nothing to drop.
    if (g_state->isam && g_state->isam->IsConnected() && !g_state->table.empty())
        RunSql(*g_state->isam, "drop table if exists " + g_state->table);
    // The global pointer refers to a member of the state, so it is cleared before the state is
    // deleted.
    SetGlobalTableCache(nullptr);
    delete g_state;
    g_state = nullptr;
}

void BM_IsamSeek(benchmark::State &state) {
    tISAMFile &file = *g_state->file;
    int found = 0;
    for (auto _ : state)
        for (int i = 0; i < kSeeks; ++i) {
            // Both benchmarks build the key inside the timed loop, so its cost weighs on both
            // sides.
            const std::string key = KeyOf(i);
            if (file.KeyToRecord(key.c_str(), static_cast<int32_t>(key.size()), false) == 0)
                ++found;
        }
    if (found != kSeeks * static_cast<int>(state.iterations()))
        state.SkipWithError("a seek missed its key");
    state.SetItemsProcessed(found);
}

// The record of a key on the same index, in one prepared statement, its columns bound.
void BM_PreparedSelect(benchmark::State &state) {
    const tODBCApi &api = tODBCConnection::Api();
    SQLHDBC hdbc = static_cast<SQLHDBC>(g_state->raw->GetConnHandle());
    SQLHSTMT h = SQL_NULL_HSTMT;
    api.SQLAllocHandle(SQL_HANDLE_STMT, hdbc, &h);
    const std::string sql = "SELECT R_E_C_N_O_,CODE,NAME,VAL,D_E_L_E_T_ FROM " + g_state->table +
                            " WHERE CODE = ? ORDER BY CODE,R_E_C_N_O_ LIMIT 1";
    api.SQLPrepare(h, (SQLCHAR *)sql.c_str(), SQL_NTS);
    // The driver keeps the address of this buffer and reads it at each execute, so a new key needs
    // no new bind.
    char key[16] = {};
    SQLLEN keyInd = SQL_NTS;
    api.SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 10, 0, key, sizeof key, &keyInd);
    SQLINTEGER recno = 0;
    char code[64], name[128], deleted[8];
    double val = 0;
    SQLLEN i0 = 0, i1 = 0, i2 = 0, i3 = 0, i4 = 0;
    api.SQLBindCol(h, 1, SQL_C_SLONG, &recno, 0, &i0);
    api.SQLBindCol(h, 2, SQL_C_CHAR, code, sizeof code, &i1);
    api.SQLBindCol(h, 3, SQL_C_CHAR, name, sizeof name, &i2);
    api.SQLBindCol(h, 4, SQL_C_DOUBLE, &val, 0, &i3);
    api.SQLBindCol(h, 5, SQL_C_CHAR, deleted, sizeof deleted, &i4);
    int found = 0;
    for (auto _ : state)
        for (int i = 0; i < kSeeks; ++i) {
            std::snprintf(key, sizeof key, "%s", KeyOf(i).c_str());
            if (SQL_SUCCEEDED(api.SQLExecute(h)) && SQL_SUCCEEDED(api.SQLFetch(h)))
                ++found;
            // Closes the cursor but keeps the prepared statement and its bindings; with the cursor
            // left open, the next SQLExecute would fail.
            api.SQLFreeStmt(h, SQL_CLOSE);
        }
    api.SQLFreeHandle(SQL_HANDLE_STMT, h);
    if (found != kSeeks * static_cast<int>(state.iterations()))
        state.SkipWithError("a select missed its key");
    state.SetItemsProcessed(found);
}

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    const char *pg = bench::PgServer();
    if (pg == nullptr)
        return 0;
    if (!SetUpState(pg)) {
        TearDownState();
        return 1;
    }
    // Registering in pairs makes the two sides alternate, so a change in load tends to meet both.
    // Wall time is used because much of the work happens in the server process.
    for (int round = 0; round < kRounds; ++round) {
        benchmark::RegisterBenchmark("BM_PreparedSelect", BM_PreparedSelect)->UseRealTime()->Iterations(1);
        benchmark::RegisterBenchmark("BM_IsamSeek", BM_IsamSeek)->UseRealTime()->Iterations(1);
    }
    vandrel::bench::tBestRoundReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double seek = reporter.Best("BM_IsamSeek"), select = reporter.Best("BM_PreparedSelect");
    if (seek > 0 && select > 0) {
        auto perSecond = [](double ns, int n) { return n / (ns / 1e9); };
        std::printf("Seek by key on an index (%d seeks, best of %d rounds): tISAMFile %.0f seeks/s, prepared "
                    "SELECT %.0f rows/s\n",
                    kSeeks, kRounds, perSecond(seek, kSeeks), perSecond(select, kSeeks));
        std::printf("ratio of the seek to the prepared SELECT %.2f (target at most 1.3)\n", seek / select);
        // The ratio printed above divides the best times, while the verdict takes the median of
        // the ratios per round, so the two can differ. Missing the target does not change the exit
        // code.
        const bench::tSpread ratio = bench::Spread(reporter.Ratios("BM_IsamSeek", "BM_PreparedSelect"));
        bench::Verdict(bench::Text("seek %.2fx the prepared SELECT", ratio.Median), "<= 1.3x", ratio, 1.3,
                       true);
    }
    TearDownState();
    benchmark::Shutdown();
    return 0;
}
