// A walk over 100,000 rows with Skip(1) through an ISAM file in record-number order, against, in the same
// run and on the same table of the server of VANDREL_TEST_PG (a message and nothing run when it is not set):
// a direct program on the driver manager doing the same work (keyset pages of 40 record numbers from a
// prepared SELECT, then one prepared SELECT per record), and a batched read of the same rows through a
// server-side cursor (FETCH 1000). Prints rows per second of each and the ratios; the target is at least 1.0
// against the keyset program.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/bestround.h"
#include "bench/keysetwalk.h"
#include "bench/pgbench.h"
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

constexpr int kRows = 100000;
constexpr int kRounds = 3;

struct tBenchState {
    std::unique_ptr<tConfigCache> config;
    tTableCache cache;
    tRecordLockServer engine;
    bench::tEngineSession session{&engine};
    std::unique_ptr<tPostgresConnection> isam;
    std::unique_ptr<tPostgresConnection> raw; // its handle only serves the direct calls
    std::unique_ptr<tISAMFile> file;
    tCommBuffer buffer;
    std::string table;
};

tBenchState *g_state = nullptr;

using bench::RunSql;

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
    s.table = "bench_skip_" + std::to_string(getpid());
    if (!RunSql(*s.isam,
                "create table " + s.table +
                    " (code char(10) not null default ' ', name char(30) not null default ' ', val float8 "
                    "not null default 0, d_e_l_e_t_ char(1) not null default ' ', r_e_c_n_o_ int4 primary "
                    "key)") ||
        !RunSql(*s.isam, "insert into " + s.table +
                             " select lpad(g::text, 10, '0'), 'NAME ' || g::text, g * 0.25, ' ', g from "
                             "generate_series(1, " +
                             std::to_string(kRows) + ") g") ||
        !RunSql(*s.isam, "analyze " + s.table))
        return false;
    tTableDefPtr def = s.isam->GetCacheTableDef(s.table.c_str(), "BENCH", true);
    if (!def)
        return false;
    s.engine.SetRecCount(def->GetHashId(), def->GetFullName(), kRows);
    s.file.reset(s.isam->CreateISAMFile(&s.buffer, const_cast<tTableDefinition *>(def.get()), 1));
    return s.file && s.file->Open(s.buffer, 1) == 0;
}

void TearDownState() {
    if (g_state == nullptr)
        return;
    g_state->file.reset();
    if (g_state->isam && g_state->isam->IsConnected() && !g_state->table.empty())
        RunSql(*g_state->isam, "drop table if exists " + g_state->table);
    SetGlobalTableCache(nullptr);
    delete g_state;
    g_state = nullptr;
}

void BM_IsamSkip(benchmark::State &state) {
    tISAMFile &file = *g_state->file;
    int64_t rows = 0;
    for (auto _ : state) {
        bool ok = file.GoTop();
        while (ok) {
            ++rows;
            ok = file.Skip(1);
        }
    }
    if (rows != kRows * static_cast<int64_t>(state.iterations()))
        state.SkipWithError("the walk missed rows");
    state.SetItemsProcessed(rows);
}

// What the walk does, written directly on the driver manager (bench/keysetwalk.h).
void BM_KeysetDirect(benchmark::State &state) {
    const tODBCApi &api = tODBCConnection::Api();
    SQLHDBC hdbc = static_cast<SQLHDBC>(g_state->raw->GetConnHandle());
    int64_t rows = 0;
    for (auto _ : state) {
        int64_t walked = bench::KeysetWalk(api, hdbc, g_state->table,
                                           {{"CODE", SQL_C_CHAR}, {"NAME", SQL_C_CHAR}, {"VAL", SQL_C_DOUBLE},
                                            {"D_E_L_E_T_", SQL_C_CHAR}});
        if (walked < 0) {
            state.SkipWithError("the keyset program failed");
            return;
        }
        rows += walked;
    }
    state.SetItemsProcessed(rows);
}

// The same rows in batches of 1000 from a server-side cursor.
void BM_CursorBatched(benchmark::State &state) {
    const tODBCApi &api = tODBCConnection::Api();
    SQLHDBC hdbc = static_cast<SQLHDBC>(g_state->raw->GetConnHandle());
    SQLHSTMT h = SQL_NULL_HSTMT;
    api.SQLAllocHandle(SQL_HANDLE_STMT, hdbc, &h);
    auto exec = [&](const std::string &sql) {
        return SQL_SUCCEEDED(api.SQLExecDirect(h, (SQLCHAR *)sql.c_str(), SQL_NTS));
    };
    char code[64], name[128], deleted[8];
    double val = 0;
    SQLLEN ind1 = 0, ind2 = 0, ind3 = 0, ind4 = 0;
    int64_t rows = 0;
    for (auto _ : state) {
        exec("BEGIN");
        api.SQLFreeStmt(h, SQL_CLOSE);
        exec("DECLARE bench_c NO SCROLL CURSOR FOR SELECT CODE,NAME,VAL,D_E_L_E_T_ FROM " + g_state->table +
             " ORDER BY R_E_C_N_O_");
        api.SQLFreeStmt(h, SQL_CLOSE);
        for (;;) {
            if (!exec("FETCH 1000 FROM bench_c")) {
                state.SkipWithError("fetch failed");
                return;
            }
            api.SQLBindCol(h, 1, SQL_C_CHAR, code, sizeof code, &ind1);
            api.SQLBindCol(h, 2, SQL_C_CHAR, name, sizeof name, &ind2);
            api.SQLBindCol(h, 3, SQL_C_DOUBLE, &val, 0, &ind3);
            api.SQLBindCol(h, 4, SQL_C_CHAR, deleted, sizeof deleted, &ind4);
            int n = 0;
            while (SQL_SUCCEEDED(api.SQLFetch(h)))
                ++n;
            api.SQLFreeStmt(h, SQL_CLOSE);
            api.SQLFreeStmt(h, SQL_UNBIND);
            rows += n;
            if (n == 0)
                break;
        }
        exec("CLOSE bench_c");
        api.SQLFreeStmt(h, SQL_CLOSE);
        exec("COMMIT");
        api.SQLFreeStmt(h, SQL_CLOSE);
    }
    api.SQLFreeHandle(SQL_HANDLE_STMT, h);
    state.SetItemsProcessed(rows);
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
    for (int round = 0; round < kRounds; ++round) {
        benchmark::RegisterBenchmark("BM_KeysetDirect", BM_KeysetDirect)->UseRealTime()->Iterations(1);
        benchmark::RegisterBenchmark("BM_IsamSkip", BM_IsamSkip)->UseRealTime()->Iterations(1);
        benchmark::RegisterBenchmark("BM_CursorBatched", BM_CursorBatched)->UseRealTime()->Iterations(1);
    }
    vandrel::bench::tBestRoundReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double isam = reporter.Best("BM_IsamSkip"), keyset = reporter.Best("BM_KeysetDirect"),
           cursor = reporter.Best("BM_CursorBatched");
    if (isam > 0 && keyset > 0 && cursor > 0) {
        auto perSecond = [](double ns) { return kRows / (ns / 1e9); };
        std::printf(
            "Skip(1) over %d rows (best of %d rounds): tISAMFile %.0f rows/s, keyset program %.0f rows/s, "
            "server-side cursor %.0f rows/s\n",
            kRows, kRounds, perSecond(isam), perSecond(keyset), perSecond(cursor));
        std::printf("ratio to the keyset program %.2f (target at least 1.0), to the cursor %.3f\n",
                    keyset / isam, cursor / isam);
    }
    TearDownState();
    benchmark::Shutdown();
    return 0;
}
