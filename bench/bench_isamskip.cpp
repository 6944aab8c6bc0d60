// A walk over 100,000 rows with Skip(1) through an ISAM file in record-number order, against, in the same
// run and on the same table of the server of VANDREL_TEST_PG (a message and nothing run when it is not set):
// a direct program on the driver manager doing the same work (keyset pages of 40 record numbers from a
// prepared SELECT, then one prepared SELECT per record), and a batched read of the same rows through a
// server-side cursor (FETCH 1000). The ISAM walk and the keyset program run in alternating slices of each
// round, so that they meet the same load, and on the same connection, so that one server process answers
// both: two processes that the machine placed differently gave either walk a lead of a few per cent that
// changed from round to round. Prints rows per second of each and the ratios; the target is at least 1.0
// against the keyset program.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/keysetwalk.h"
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

constexpr int kRows = 100000;
constexpr int kRounds = vandrel::bench::kVerdictRounds;

struct tBenchState {
    std::unique_ptr<tConfigCache> config;
    tTableCache cache;
    tRecordLockServer engine;
    bench::tEngineSession session{&engine};
    std::unique_ptr<tPostgresConnection> isam;
    std::unique_ptr<tPostgresConnection> raw; // its handle only serves the cursor's walk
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

// The same rows in batches of 1000 from a server-side cursor; the rows read, or -1 when a statement failed.
int64_t CursorWalk() {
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
    exec("BEGIN");
    api.SQLFreeStmt(h, SQL_CLOSE);
    exec("DECLARE bench_c NO SCROLL CURSOR FOR SELECT CODE,NAME,VAL,D_E_L_E_T_ FROM " + g_state->table +
         " ORDER BY R_E_C_N_O_");
    api.SQLFreeStmt(h, SQL_CLOSE);
    for (;;) {
        if (!exec("FETCH 1000 FROM bench_c")) {
            rows = -1;
            break;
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
    api.SQLFreeHandle(SQL_HANDLE_STMT, h);
    return rows;
}

// Nanoseconds of one walk of each kind in a round.
struct tRound {
    double isam = 0;
    double keyset = 0;
    double cursor = 0;
};

constexpr int kSlice = 1000;

// One round: the walk through tISAMFile and the keyset program's walk (bench/keysetwalk.h) in alternating
// slices of kSlice rows, so that the load of the machine, which changes from second to second, falls on both
// alike; each side's time is the sum of its slices. Then the cursor's walk.
bool RunRound(bench::tKeysetWalker &keyset, tRound &round, std::string &why) {
    using clock = std::chrono::steady_clock;
    auto ns = [](clock::duration d) { return std::chrono::duration<double, std::nano>(d).count(); };
    tISAMFile &file = *g_state->file;
    double isamNs = 0, keysetNs = 0;
    int64_t isamRows = 0, keysetRows = 0;
    keyset.Restart();
    auto t0 = clock::now();
    bool ok = file.GoTop();
    isamNs += ns(clock::now() - t0);
    bool keysetDone = false;
    while (ok || !keysetDone) {
        if (!keysetDone) {
            t0 = clock::now();
            int64_t step = keyset.Step(kSlice);
            keysetNs += ns(clock::now() - t0);
            if (step < 0) {
                why = "the keyset program failed";
                return false;
            }
            keysetRows += step;
            keysetDone = step < kSlice;
        }
        if (ok) {
            t0 = clock::now();
            for (int i = 0; i < kSlice && ok; ++i) {
                ++isamRows;
                ok = file.Skip(1);
            }
            isamNs += ns(clock::now() - t0);
        }
    }
    t0 = clock::now();
    int64_t cursorRows = CursorWalk();
    round.cursor = ns(clock::now() - t0);
    if (isamRows != kRows || keysetRows != kRows || cursorRows != kRows) {
        why = "a walk missed rows";
        return false;
    }
    round.isam = isamNs;
    round.keyset = keysetNs;
    return true;
}

// The rounds and the figures; false with why when a walk failed.
bool Measure(std::string &why) {
    bench::tKeysetWalker keyset(
        tODBCConnection::Api(), static_cast<SQLHDBC>(g_state->isam->GetConnHandle()), g_state->table,
        {{"CODE", SQL_C_CHAR}, {"NAME", SQL_C_CHAR}, {"VAL", SQL_C_DOUBLE}, {"D_E_L_E_T_", SQL_C_CHAR}});
    auto perSecond = [](double ns) { return kRows / (ns / 1e9); };
    tRound best;
    std::vector<double> speeds;
    for (int round = 0; round < kRounds; ++round) {
        tRound r;
        if (!RunRound(keyset, r, why))
            return false;
        if (r.isam > 0)
            speeds.push_back(r.keyset / r.isam);
        std::printf("round %d: tISAMFile %.0f rows/s, keyset program %.0f rows/s, server-side cursor %.0f "
                    "rows/s\n",
                    round + 1, perSecond(r.isam), perSecond(r.keyset), perSecond(r.cursor));
        if (round == 0 || r.isam < best.isam)
            best.isam = r.isam;
        if (round == 0 || r.keyset < best.keyset)
            best.keyset = r.keyset;
        if (round == 0 || r.cursor < best.cursor)
            best.cursor = r.cursor;
    }
    std::printf(
        "Skip(1) over %d rows (best of %d rounds): tISAMFile %.0f rows/s, keyset program %.0f rows/s, "
        "server-side cursor %.0f rows/s\n",
        kRows, kRounds, perSecond(best.isam), perSecond(best.keyset), perSecond(best.cursor));
    std::printf("ratio to the keyset program %.2f (target at least 1.0), to the cursor %.3f\n",
                best.keyset / best.isam, best.cursor / best.isam);
    const bench::tSpread speed = bench::Spread(speeds);
    bench::Verdict(bench::Text("%.3fx the keyset program", speed.Median), ">= 1.0x", speed, 1.0, false,
                   "%.3f");
    return true;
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
    std::string why;
    bool measured = Measure(why);
    if (!measured)
        std::printf("bench_isamskip: %s\n", why.c_str());
    TearDownState();
    benchmark::Shutdown();
    return measured ? 0 : 1;
}
