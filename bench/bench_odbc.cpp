// A single-row prepared SELECT by primary key through tODBCStatement (ExecRecnoStmt, Fetch, the FieldAs
// readers, cursor release), against the same ODBC calls made directly on the driver manager, in the same
// run, against the PostgreSQL server of VANDREL_TEST_PG (skipped with a message when it is not set).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "bench/bestround.h"
#include "bench/pgbench.h"
#include "bench/verdict.h"
#include "lib_common/configcache.h"
#include "lib_vandrel/odbc/connstring.h"
#include "lib_vandrel/odbc/odbcconnection.h"
#include "lib_vandrel/odbc/odbcstatement.h"
#include "tests/support/plainodbcconn.h"

using namespace vandrel;

namespace {

// Both the number of rows inserted and the point where the ids wrap, so ids 1 to 1000 all exist
// and each lookup should find its row. Changing it in one role only would make fetches fail.
constexpr int kRows = 1000;

using tBenchConnection = vandrel::test::tTestODBCConnection;

struct tBenchState {
    // Declared first so that it is destroyed last: members go in reverse order, which closes both
    // connections before the settings they were set up under disappear.
    std::unique_ptr<tConfigCache> config;
    std::unique_ptr<tBenchConnection> layer; // the connection under test
    std::unique_ptr<tBenchConnection> raw;   // its handles only serve the direct calls
    std::string table;
    std::string sql;
};

// Set by SetUpState and read by both benchmark functions, which receive nothing but the library's
// own state argument.
tBenchState *g_state = nullptr;

using vandrel::bench::RunSql;

bool SetUpState(const std::string &pg) {
    auto *s = new tBenchState;
    // Published before anything can fail, so that main can call TearDownState after a false return
    // and release whatever was built by then.
    g_state = s;
    tConnString conn(pg);
    std::string user = conn.Get("UID"), password = conn.Get("PWD");
    // The credentials are taken out before the string goes into the bench settings; the
    // connections get them as constructor arguments instead.
    conn.Remove("UID");
    conn.Remove("PWD");
    s->config = vandrel::bench::InstallBenchSettings("POSTGRES", conn.ToString());
    s->layer = std::make_unique<tBenchConnection>("POSTGRES", "BENCH", user.c_str(), password.c_str());
    s->raw = std::make_unique<tBenchConnection>("POSTGRES", "BENCH", user.c_str(), password.c_str());
    s->layer->SetUp();
    s->raw->SetUp();
    if (!s->layer->Connect() || !s->raw->Connect()) {
        std::fprintf(stderr, "cannot connect: %s\n", s->layer->GetLastErrorText());
        return false;
    }
    // The process id keeps simultaneous runs on one server apart. The name stays empty until both
    // connections are up, which TearDownState relies on to know whether there may be a table to
    // drop.
    s->table = "vandrel.bench_" + std::to_string(getpid());
    s->sql = "SELECT id, name, amount FROM " + s->table + " WHERE id = ?";
    return RunSql(*s->layer, "CREATE TABLE " + s->table +
                                 " (id int primary key, name varchar(20), amount numeric(10,2))") &&
           RunSql(*s->layer, "INSERT INTO " + s->table +
                                 " SELECT g, 'name ' || g, g * 1.5 FROM generate_series(1, " +
                                 std::to_string(kRows) + ") g");
}

void TearDownState() {
    if (g_state == nullptr)
        return;
    // The order of the tests matters: after a failed setup the layer may be null or not connected,
    // and no statement can be sent then.
    if (g_state->layer && g_state->layer->IsConnected() && !g_state->table.empty())
        RunSql(*g_state->layer, "DROP TABLE IF EXISTS " + g_state->table);
    delete g_state;
    g_state = nullptr;
}

void BM_ODBCStatement(benchmark::State &state) {
    // Constructed and prepared once per call, outside the timed loop, so the figure covers
    // execute, fetch, field reads and release but not the prepare.
    tODBCStatement st(g_state->layer.get());
    if (!st.Prepare(g_state->sql.c_str(), "bench")) {
        state.SkipWithError("prepare failed");
        return;
    }
    int64_t id = 0;
    double sum = 0;
    for (auto _ : state) {
        // Cycles through the keys: 0 gives 1, 999 gives 1000, and 1000 gives 1 again.
        id = id % kRows + 1;
        if (!st.ExecRecnoStmt(g_state->sql.c_str(), id, "bench") || !st.Fetch()) {
            state.SkipWithError("execute failed");
            return;
        }
        // Fields count from 0 here, while SQLBindCol below counts from 1. Summing one value of
        // each column forces all three to be read and, with DoNotOptimize after the loop, keeps
        // the reads from being discarded.
        sum += st.FieldAsDouble(0) + st.FieldAsDouble(2) + static_cast<double>(st.FieldAsPChar(1)[0]);
        st.ReleasePreparedStmt();
    }
    benchmark::DoNotOptimize(sum);
}

// The same ODBC calls the statement makes, straight on the driver manager's entry points.
void BM_DirectODBC(benchmark::State &state) {
    const tODBCApi &api = tODBCConnection::Api();
    SQLHSTMT h = SQL_NULL_HSTMT;
    api.SQLAllocHandle(SQL_HANDLE_STMT, g_state->raw->GetConnHandle(), &h);
    // Tells the driver not to look for ODBC escape sequences in the SQL; it has to be set before
    // SQLPrepare to affect this text.
    api.SQLSetStmtAttr(h, SQL_ATTR_NOSCAN, reinterpret_cast<SQLPOINTER>(SQL_NOSCAN_ON), SQL_IS_INTEGER);
    if (!SQL_SUCCEEDED(api.SQLPrepare(h, (SQLCHAR *)g_state->sql.c_str(), SQL_NTS))) {
        state.SkipWithError("prepare failed");
        return;
    }
    char recno[30];
    // Parameter buffers are read at SQLExecute, not when bound, so this and recno must outlive the
    // bind call.
    SQLLEN nts = SQL_NTS;
    double idValue = 0, amount = 0;
    char name[81];
    SQLLEN ind[3];
    bool bound = false;
    int64_t id = 0;
    double sum = 0;
    for (auto _ : state) {
        id = id % kRows + 1;
        std::snprintf(recno, sizeof recno, "%lld", static_cast<long long>(id));
        // The key travels as text and is bound again on every pass, so that cost is part of the
        // direct figure.
        api.SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 30, 0, recno, 30, &nts);
        if (!SQL_SUCCEEDED(api.SQLExecute(h))) {
            state.SkipWithError("execute failed");
            return;
        }
        // Columns are bound once, after the first execute. Closing the cursor with SQL_CLOSE
        // leaves the bindings in place, so later fetches fill the same variables.
        if (!bound) {
            SQLSMALLINT count = 0;
            api.SQLNumResultCols(h, &count);
            api.SQLBindCol(h, 1, SQL_C_DOUBLE, &idValue, 8, &ind[0]);
            api.SQLBindCol(h, 2, SQL_C_CHAR, name, sizeof name, &ind[1]);
            api.SQLBindCol(h, 3, SQL_C_DOUBLE, &amount, 8, &ind[2]);
            bound = true;
        }
        if (!SQL_SUCCEEDED(api.SQLFetch(h))) {
            state.SkipWithError("fetch failed");
            return;
        }
        sum += idValue + amount + static_cast<double>(name[0]);
        // Closes the cursor but keeps the prepared statement; without it the next SQLExecute would
        // fail with an invalid cursor state.
        api.SQLFreeStmt(h, SQL_CLOSE);
    }
    api.SQLFreeHandle(SQL_HANDLE_STMT, h);
    benchmark::DoNotOptimize(sum);
}

constexpr int kRounds = vandrel::bench::kShortVerdictRounds;

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    const char *pg = vandrel::bench::PgServer();
    if (pg == nullptr)
        return 0;
    if (!SetUpState(pg)) {
        TearDownState();
        return 1;
    }
    // The direct calls are the baseline and the statement class the subject, so a ratio of 1.10
    // means the class takes 10% longer.
    vandrel::bench::tPairTimes t = vandrel::bench::RunAlternating(
        "BM_DirectODBC", BM_DirectODBC, "BM_ODBCStatement", BM_ODBCStatement, kRounds, 0.3);
    const vandrel::bench::tSpread ratio = t.Ratio();
    if (t.baseline > 0 && t.subject > 0)
        std::printf("prepared SELECT by key (best of %d rounds): tODBCStatement %.2f us, direct ODBC %.2f "
                    "us; ratio of "
                    "the rounds %.3f / %.3f / %.3f (min / median / max, target <= 1.10)\n",
                    kRounds, t.subject / 1000.0, t.baseline / 1000.0, ratio.Min, ratio.Median, ratio.Max);
    // The flag after the limit marks it as an upper bound: the median ratio should stay at or
    // below 1.10.
    if (t.baseline > 0 && t.subject > 0)
        vandrel::bench::Verdict(vandrel::bench::Text("%.3fx direct ODBC", ratio.Median), "<= 1.10x", ratio,
                                1.10, true, "%.3f");
    TearDownState();
    benchmark::Shutdown();
    return 0;
}
