// A cold build of a table definition from PostgreSQL (tPostgresConnection::DescribeTable and DescribeIndexes
// of a 40-column table with three indexes), against the same catalogue queries issued directly on the
// driver manager in the same run, against the server of VANDREL_TEST_PG (a message and nothing run when it
// is not set). The cache hit that spares this work is measured by bench_tablecache.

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
#include "lib_vandrel/drivers/postgres/pgconnection.h"
#include "lib_vandrel/drivers/postgres/pgstatement.h"

using namespace vandrel;

namespace {

constexpr int kColumns = 40;
constexpr int kRounds = vandrel::bench::kShortVerdictRounds;

struct tBenchState {
    std::unique_ptr<tConfigCache> config;
    std::unique_ptr<tPostgresConnection> driver;
    std::unique_ptr<tPostgresConnection> raw; // its handle only serves the direct calls
    std::string table;
    std::vector<std::string> queries;
};

tBenchState *g_state = nullptr;

using vandrel::bench::RunSql;

bool SetUpState(const std::string &pg) {
    g_state = new tBenchState;
    tBenchState &s = *g_state;
    s.config = vandrel::bench::InstallBenchSettings("POSTGRES", pg, "IsamConnection=0\n");
    s.driver = std::make_unique<tPostgresConnection>("POSTGRES", "BENCH", "", "");
    s.raw = std::make_unique<tPostgresConnection>("POSTGRES", "BENCH", "", "");
    s.driver->SetUp();
    s.raw->SetUp();
    if (!s.driver->Connect() || !s.raw->Connect()) {
        std::fprintf(stderr, "cannot connect: %s\n", s.driver->GetLastErrorText());
        return false;
    }
    s.table = "bench_describe_" + std::to_string(getpid());
    std::string create = "create table " + s.table + " (";
    for (int i = 0; i < kColumns; ++i)
        create += "c" + std::to_string(i) + (i % 3 == 0 ? " float8 not null default 0.0, " : " char(10), ");
    create += "d_e_l_e_t_ char(1) not null default ' ', r_e_c_n_o_ int4 primary key)";
    if (!RunSql(*s.driver, create) ||
        !RunSql(*s.driver, "create index " + s.table + "_1 on " + s.table + " (c1, c2)") ||
        !RunSql(*s.driver, "create index " + s.table + "_2 on " + s.table + " (c3, r_e_c_n_o_, d_e_l_e_t_)"))
        return false;
    const std::string name = "'" + s.table + "'";
    s.queries = {
        "select b.attname, b.atttypid, b.attlen, b.atttypmod, cast(b.attnotnull as char(1)), c.typname, "
        "cast((select case when count(*) > 0 then 'v' else '-' end from pg_class where relname = " +
            name +
            " and relkind = 'v' and pg_table_is_visible(oid)) || (select case when count(*) > 0 then 'S' "
            "else "
            "'-' end from pg_class where oid = to_regclass('" +
            s.table +
            "_r_e_c_n_o__seq') and relkind = 'S') as char(2)) from pg_attribute b, pg_type c where "
            "b.attrelid "
            "= to_regclass(" +
            name + ") and b.atttypid = c.oid and b.attnum > 0 and not b.attisdropped order by b.attnum",
        "select c.relname, cast( pg_get_indexdef( i.indexrelid ) as varchar(2047) ) from pg_index i, "
        "pg_class c "
        "where c.oid = i.indexrelid and i.indrelid = to_regclass(" +
            name + ") order by i.indexrelid",
    };
    return true;
}

void TearDownState() {
    if (g_state == nullptr)
        return;
    if (g_state->driver && g_state->driver->IsConnected() && !g_state->table.empty())
        RunSql(*g_state->driver, "drop table if exists " + g_state->table);
    delete g_state;
    g_state = nullptr;
}

void BM_DescribeTable(benchmark::State &state) {
    for (auto _ : state) {
        tTableDefinition def(g_state->table.c_str(), "BENCH");
        if (!g_state->driver->DescribeTable(&def) || !g_state->driver->DescribeIndexes(&def)) {
            state.SkipWithError("describe failed");
            return;
        }
        benchmark::DoNotOptimize(def.GetFieldCount());
    }
}

// The catalogue queries the description sends, executed and read column by column on the driver manager.
void BM_DirectCatalogue(benchmark::State &state) {
    const tODBCApi &api = tODBCConnection::Api();
    SQLHDBC hdbc = static_cast<SQLHDBC>(g_state->raw->GetConnHandle());
    char buffer[2048];
    SQLLEN ind = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        for (const std::string &sql : g_state->queries) {
            SQLHSTMT h = SQL_NULL_HSTMT;
            api.SQLAllocHandle(SQL_HANDLE_STMT, hdbc, &h);
            if (!SQL_SUCCEEDED(api.SQLExecDirect(h, (SQLCHAR *)sql.c_str(), SQL_NTS))) {
                state.SkipWithError("query failed");
                api.SQLFreeHandle(SQL_HANDLE_STMT, h);
                return;
            }
            SQLSMALLINT columns = 0;
            api.SQLNumResultCols(h, &columns);
            while (SQL_SUCCEEDED(api.SQLFetch(h)))
                for (SQLUSMALLINT c = 1; c <= columns; ++c)
                    if (SQL_SUCCEEDED(api.SQLGetData(h, c, SQL_C_CHAR, buffer, sizeof buffer, &ind)))
                        bytes += ind > 0 ? static_cast<size_t>(ind) : 0;
            api.SQLFreeHandle(SQL_HANDLE_STMT, h);
        }
    }
    benchmark::DoNotOptimize(bytes);
}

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
    vandrel::bench::tPairTimes t = vandrel::bench::RunAlternating(
        "BM_DirectCatalogue", BM_DirectCatalogue, "BM_DescribeTable", BM_DescribeTable, kRounds, 0.2);
    const vandrel::bench::tSpread ratio = t.Ratio();
    if (t.baseline > 0 && t.subject > 0)
        std::printf("cold definition build (best of %d rounds): DescribeTable+DescribeIndexes %.1f us, the "
                    "same catalogue queries direct %.1f us; ratio of the rounds %.2f / %.2f / %.2f (min / "
                    "median / max)\n",
                    kRounds, t.subject / 1000.0, t.baseline / 1000.0, ratio.Min, ratio.Median, ratio.Max);
    if (t.baseline > 0 && t.subject > 0)
        vandrel::bench::Verdict(vandrel::bench::Text("%.2fx the catalogue queries direct", ratio.Median),
                                "<= 1.3x", ratio, 1.3, true);
    TearDownState();
    benchmark::Shutdown();
    return 0;
}
