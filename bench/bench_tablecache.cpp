// The cost of handing out a cached table definition: the connection's lookup (key building, one binary
// search under the cache's lock, a shared snapshot handed back), on 1 and 8 threads, beside a mutex-guarded
// hash map of shared pointers keyed by the same text. The SLAVE path, which reads and parses the definition
// string from the lock engine on every lookup, is shown for contrast. With VANDREL_TEST_PG set, a cold build
// of a definition from PostgreSQL (description, indexes, QOR_FIELD and QOR_VIRTUALIDX reads, record count)
// runs beside the same catalogue queries issued directly on the same connection.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/bestround.h"
#include "bench/pgbench.h"
#include "bench/verdict.h"
#include "lib_common/configcache.h"
#include "lib_common/errorlog.h"
#include "lib_common/tablekeyhash.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbconn/serverstate.h"
#include "lib_vandrel/dbconn/tablecache.h"
#include "lib_vandrel/drivers/postgres/pgconnection.h"
#include "lib_vandrel/lockserver/lockserver.h"

namespace {

using namespace vandrel;

// Number of distinct definitions the lookups cycle through, SA0000 to SA0199. The cache, the hash
// map and the lock engine are all filled with this count, and each lookup takes its index modulo
// it, so a name asked for is one that was stored.
constexpr int kTables = 200;

// A connection that never talks to a DBMS: lookups only.
class tLookupConnection : public tDBConnection {
public:
    // The overrides below only satisfy the abstract interface: they report success or hand back
    // nothing. CreateStatement gives null, so a benchmark on this class must stay with lookups
    // that are answered without a statement.
    explicit tLookupConnection(const char *alias) : tDBConnection("POSTGRES", alias, "u", "p") {}
    tStatement *CreateStatement() override { return nullptr; }
    void GetCharTypeName(tString &out, int32_t) override { out = "char"; }
    void GetVarCharTypeName(tString &out, int32_t) override { out = "varchar"; }
    bool Connect() override { return true; }
    bool Disconnect() override { return true; }
    void *GetConnHandle() override { return nullptr; }
    bool StrCmtCtl() override { return true; }
    bool EndCmtCtl() override { return true; }
    bool Commit() override { return true; }
    bool Rollback() override { return true; }
    bool CanOpen(const char *) override { return true; }
    bool SPExist(const char *) override { return false; }
    bool CreateQORParam() override { return true; }
    tISAMFile *CreateISAMFile(tCommBuffer *, tTableDefinition *, int32_t) override { return nullptr; }
    tQueryFile *GetQueryFile(tCommBuffer *, int32_t, const char *, tBindParamList *) override {
        return nullptr;
    }
    int64_t GetRecCount(const char *, bool) override { return 0; }
    void GetDBAddr(tString &out) override { out.Clear(); }
    bool Ping() override { return true; }
};

using vandrel::bench::tEngineSession;

// Builds a definition of 62 fields: 60 data fields plus the deletion mark and the record number.
// Every third field, from F0 on, is numeric with two decimals and the other two are character,
// which gives 20 numeric and 40 character fields.
std::unique_ptr<tTableDefinition> Definition(const std::string &name) {
    auto definition = std::make_unique<tTableDefinition>(name.c_str(), "BENCH");
    for (int i = 0; i < 60; ++i)
        definition->AddField(("F" + std::to_string(i)).c_str(), i % 3 ? 'C' : 'N', 12, i % 3 ? 0 : 2, true,
                             true);
    definition->AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
    definition->AddField("R_E_C_N_O_", 'R', 15, 0, true, true);
    return definition;
}

// Pads the index to four digits, so 7 becomes SA0007. The benchmarks call it inside the timed
// loops, on the cache side and on the baseline side alike, so its cost is in both figures.
std::string TableName(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "SA%04d", i);
    return name;
}

// Built on the first call; initialization of a function static is thread-safe, so the 8-thread
// runs can all arrive here together. The object is never deleted, which keeps it valid for
// whatever still holds its address while the process exits.
tTableCache &Cache() {
    static tTableCache *cache = [] {
        auto *c = new tTableCache();
        for (int i = 0; i < kTables; ++i)
            c->AddTable(Definition(TableName(i)), "BENCH");
        return c;
    }();
    return *cache;
}

// The baseline: the same snapshots in a hash map under one mutex.
struct tMapCache {
    std::mutex lock;
    std::unordered_map<std::string, tTableDefPtr> items;
    // Copies the shared pointer while the lock is held, so the caller has its own reference before
    // another thread can touch the map. Returns null for an unknown key.
    tTableDefPtr Find(const std::string &key) {
        std::lock_guard<std::mutex> guard(lock);
        auto it = items.find(key);
        return it == items.end() ? nullptr : it->second;
    }
};

// Filled from Cache() itself, so both sides of the comparison hand out the same definitions and
// differ only in the lookup. Keys have the form BENCH/SA0007.
tMapCache &Map() {
    static tMapCache *map = [] {
        auto *m = new tMapCache();
        for (int i = 0; i < kTables; ++i)
            m->items["BENCH/" + TableName(i)] = Cache().FindTable(TableName(i).c_str(), "BENCH");
        return m;
    }();
    return *map;
}

// The whole body runs once in each benchmark thread: every thread sets the same global cache again
// and has a connection of its own, so what the threads share is the cache. Thread 3 starts at
// SA0003 and walks on from there, which keeps the threads from asking for the same name in step.
void BM_CacheHit(benchmark::State &state) {
    SetGlobalTableCache(&Cache());
    tLookupConnection connection("BENCH");
    int i = state.thread_index();
    for (auto _ : state) {
        tTableDefPtr definition =
            connection.GetCacheTableDef(TableName(i++ % kTables).c_str(), "BENCH", false);
        benchmark::DoNotOptimize(definition.get());
    }
    // Makes the table show lookups per second, which lets the 1-thread and 8-thread rows be
    // compared as throughput.
    state.SetItemsProcessed(state.iterations());
}

void BM_Baseline_HashMap(benchmark::State &state) {
    // Builds the map, and through it the cache, before the timed loop; otherwise the first lookup
    // would carry the cost of 200 definitions.
    Map();
    int i = state.thread_index();
    for (auto _ : state) {
        std::string key = "BENCH/" + TableName(i++ % kTables);
        tTableDefPtr definition = Map().Find(key);
        benchmark::DoNotOptimize(definition.get());
    }
    state.SetItemsProcessed(state.iterations());
}

// The library may call this function several times while it settles the iteration count. The
// engine and the fill are static so that the 200 definition strings are written once, by the first
// call.
void BM_SlaveStringLookup(benchmark::State &state) {
    static tRecordLockServer engine;
    static bool stored = [] {
        for (int i = 0; i < kTables; ++i) {
            auto definition = Definition(TableName(i));
            tString text;
            definition->GetDefStr(text);
            // Stored under the hash of the full name together with the name itself; the text is
            // the definition's own string form, which the timed lookup has to parse back.
            engine.SetStruct(TableKeyHash(definition->GetFullName()), definition->GetFullName(),
                             text.c_str());
        }
        return true;
    }();
    benchmark::DoNotOptimize(stored);
    // The mode is set here and put back to standalone after the loop, so that the benchmarks that
    // run later in this process do not work as a slave. An early return added in between would
    // have to restore it too.
    SetServerMode(SERVER_SLAVE);
    // Declared before the connection that receives its address, so it is destroyed after it.
    tEngineSession session(&engine);
    tLookupConnection connection("BENCH");
    connection.SetDBServer(&session);
    int i = 0;
    for (auto _ : state) {
        tTableDefPtr definition = connection.FindCacheTableDef(TableName(i++ % kTables).c_str(), "BENCH");
        benchmark::DoNotOptimize(definition.get());
    }
    SetServerMode(SERVER_STANDALONE);
    state.SetItemsProcessed(state.iterations());
}

// A private schema with one ISAM table and the metadata tables, on a connection with a session.
struct tPgBench {
    // The constructor either completes or stops early with `error` set, and then `db` may be null
    // or not connected. Users of this struct must test `error` before they touch `db`. The config,
    // the engine and the session are declared before the connection that works with them.
    std::filesystem::path dir;
    std::unique_ptr<tConfigCache> config;
    tRecordLockServer engine;
    std::unique_ptr<tEngineSession> session;
    std::unique_ptr<tPostgresConnection> db;
    // The process id keeps the schemas of benchmarks running at the same time apart.
    std::string schema = "vb_" + std::to_string(::getpid());
    std::string error;

    // Holds the one instance in a pointer instead of a plain static object, so that Release can
    // destroy it at a chosen moment. A Get after Release would build a new one.
    static std::unique_ptr<tPgBench> &Instance() {
        static std::unique_ptr<tPgBench> bench;
        return bench;
    }
    static tPgBench &Get() {
        if (!Instance())
            Instance() = std::make_unique<tPgBench>();
        return *Instance();
    }
    // Drops the schema and the scratch directory; called before the process ends.
    static void Release() { Instance().reset(); }
    // Without VANDREL_TEST_PG it returns before anything is created, so `dir` stays empty and `db`
    // null, and the destructor has nothing to drop or delete.
    tPgBench() {
        const char *conn = std::getenv("VANDREL_TEST_PG");
        if (!conn || !*conn) {
            error = "VANDREL_TEST_PG not set";
            return;
        }
        dir = std::filesystem::temp_directory_path() / ("vandrel-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        SetErrorLogPath((dir / "vandrel.log").c_str());
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // the config cache below opens the file.
        std::ofstream(dir / "vandrel.ini")
            << "[General]\nODBC30=1\n[POSTGRES/BENCH]\nConnectionMode=2\n"
            << "ConnectionString=" << conn << ";ConnSettings=set search_path to " << schema << "\n";
        config = std::make_unique<tConfigCache>((dir / "vandrel.ini").c_str());
        tDBConnection::SetConfigCache(config.get());
        session = std::make_unique<tEngineSession>(&engine);
        db = std::make_unique<tPostgresConnection>("POSTGRES", "BENCH", "", "");
        db->SetUp();
        db->SetDBServer(session.get());
        if (!db->Connect()) {
            error = "connect failed";
            return;
        }
        // Clears what an earlier process with the same id may have left behind. The three
        // statements must keep this order, since the unqualified table names below depend on the
        // search path pointing to the new schema.
        Exec("drop schema if exists " + schema + " cascade");
        Exec("create schema " + schema);
        Exec("set search_path to " + schema);
        tString report;
        // Runs after the search path is set, so that unqualified names it uses resolve in the
        // private schema.
        if (!db->InitialCheckUp(report)) {
            error = "check-up failed";
            return;
        }
        // Columns f0, f3 and so on to f39 are floats, 14 of them, and the other 26 are varchar,
        // among them the indexed f1, f2 and f4. All have a default, which lets the insert below
        // name only the record number.
        std::string columns;
        for (int i = 0; i < 40; ++i)
            columns += "f" + std::to_string(i) +
                       (i % 3 ? " varchar(12) not null default ' '," : " float8 not null default 0,");
        Exec("create table sa1010 (" + columns +
             " d_e_l_e_t_ char(1) not null default ' ', r_e_c_n_o_ bigint not null, primary key "
             "(r_e_c_n_o_))");
        Exec("create index sa10101 on sa1010 (f1, r_e_c_n_o_, d_e_l_e_t_)");
        Exec("create index sa10102 on sa1010 (f2, f4, r_e_c_n_o_, d_e_l_e_t_)");
        Exec("insert into sa1010 (r_e_c_n_o_) select g from generate_series(1, 1000) g");
    }
    // Also has to cope with an instance that stopped halfway, hence the test of `db`. The schema
    // is dropped while the connection is still open, and the connection is gone before the global
    // config pointer is cleared; the config object itself is destroyed last, as a member, when
    // nothing global points to it.
    ~tPgBench() {
        if (db && db->IsConnected()) {
            Exec("drop schema if exists " + schema + " cascade");
            db->Disconnect();
        }
        db.reset();
        tDBConnection::SetConfigCache(nullptr);
        // The overload with an error code does not throw on a file system error, which would end
        // the process if it left a destructor.
        std::error_code ec;
        if (!dir.empty())
            std::filesystem::remove_all(dir, ec);
    }
    bool Exec(const std::string &sql) {
        tAutoStatement statement(db->CreateStatement());
        return statement->ExecDirect(sql.c_str(), "bench", false, false);
    }
    // Runs a query and reads every row.
    int Rows(const std::string &sql) {
        // Fetches to the end so that the baseline also pays for receiving the rows, not just for
        // running the query. Returns the number of rows, or -1 when the query fails.
        tAutoStatement statement(db->CreateStatement());
        if (!statement->ExecDirect(sql.c_str(), "bench", false, false))
            return -1;
        int rows = 0;
        while (statement->Fetch())
            ++rows;
        return rows;
    }
};

// Get() is called ahead of the timed loop, so connecting and creating the schema are not measured.
// Each iteration owns the definition it builds and frees it at its end, so the release is part of
// the time.
void BM_ColdBuildPg(benchmark::State &state) {
    tPgBench &pg = tPgBench::Get();
    if (!pg.error.empty()) {
        state.SkipWithError(pg.error.c_str());
        return;
    }
    for (auto _ : state) {
        std::unique_ptr<tTableDefinition> definition = pg.db->NewCacheTableDef("SA1010", "BENCH");
        if (!definition) {
            // SkipWithError only marks the run as failed; the break is what leaves the loop.
            state.SkipWithError(pg.db->GetLastErrorText());
            break;
        }
        benchmark::DoNotOptimize(definition.get());
    }
}

void BM_Baseline_CatalogueQueriesPg(benchmark::State &state) {
    tPgBench &pg = tPgBench::Get();
    if (!pg.error.empty()) {
        state.SkipWithError(pg.error.c_str());
        return;
    }
    // The names match the table tPgBench makes: lower case for the PostgreSQL catalogue, upper
    // case for the values in the QOR_ tables. to_regclass resolves through the search path and so
    // finds the private schema's table. The two-character flag in the first query tells a view and
    // a record number sequence; for this plain table with a bigint key it is "--". The last query
    // yields 1000.
    const char *const queries[] = {
        "select b.attname, b.atttypid, b.attlen, b.atttypmod, cast(b.attnotnull as char(1)), c.typname, "
        "cast((select case when count(*) > 0 then 'v' else '-' end from pg_class where relname = 'sa1010' "
        "and "
        "relkind = 'v' and pg_table_is_visible(oid)) || (select case when count(*) > 0 then 'S' else '-' end "
        "from pg_class where oid = to_regclass('sa1010_r_e_c_n_o__seq') and relkind = 'S') as char(2)) from "
        "pg_attribute b, pg_type c where b.attrelid = to_regclass('sa1010') and b.atttypid = c.oid and "
        "b.attnum > 0 and not b.attisdropped order by b.attnum",
        "select c.relname, cast( pg_get_indexdef( i.indexrelid ) as varchar(2047) ) from pg_index i, "
        "pg_class c "
        "where c.oid = i.indexrelid and i.indrelid = to_regclass('sa1010') order by i.indexrelid",
        "SELECT FIELD_TABLE , FIELD_NAME , FIELD_TYPE , FIELD_PREC , FIELD_DEC FROM QOR_FIELD WHERE "
        "FIELD_TABLE "
        "='SA1010' ORDER BY 1,2",
        "SELECT IDX_NAME,IDX_KEY FROM QOR_VIRTUALIDX WHERE IDX_ENV = 'BENCH' AND IDX_TABLE = 'SA1010' ORDER "
        "BY 1",
        "select max(r_e_c_n_o_) from sa1010",
    };
    // One iteration runs all five queries, the counterpart of one whole cold build.
    for (auto _ : state)
        for (const char *sql : queries)
            benchmark::DoNotOptimize(pg.Rows(sql));
}

// UseRealTime and Threads become part of the run's name, as in BM_CacheHit/real_time/threads:8.
// Finalize looks the results up by these exact names, so a change here needs the same change
// there.
BENCHMARK(BM_CacheHit)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_Baseline_HashMap)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_SlaveStringLookup)->UseRealTime();

// Prints the usual table, then the lookups as microseconds each beside the baseline.
class tRatioReporter : public benchmark::ConsoleReporter {
public:
    // May be called many times, once per group of results. Failed runs are left out, so a skipped
    // PostgreSQL benchmark leaves no entry.
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs)
            if (!run.error_occurred && run.iterations > 0) {
                // The reported time is in the run's own unit; dividing by the multiplier gives
                // seconds, so 250 ns becomes 0.25 us. This puts the nanosecond lookups and the
                // microsecond PostgreSQL runs on one scale.
                const double micros =
                    run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e6;
                m_micros[run.benchmark_name()] = micros;
                m_rounds[run.benchmark_name()].push_back(micros);
            }
    }
    // Called by the library after the last run, when both maps are complete. A name that did not
    // run, for instance because of a filter, reads as 0 from the map, and the ratio is then
    // printed as 0 instead of dividing by it.
    void Finalize() override {
        ConsoleReporter::Finalize();
        printf("\ndefinition lookup, microseconds of real time per lookup (cache vs mutex-guarded hash map, "
               "same run)\n");
        for (int threads : {1, 8}) {
            std::string suffix = "/real_time/threads:" + std::to_string(threads);
            double cache = m_micros["BM_CacheHit" + suffix];
            double base = m_micros["BM_Baseline_HashMap" + suffix];
            printf("  %d thread%s: cache hit %8.3f us  baseline %8.3f us  ratio %.2f\n", threads,
                   threads == 1 ? " " : "s", cache, base, base > 0 ? cache / base : 0.0);
        }
        printf("  SLAVE lookup (definition string read and parsed): %8.3f us\n",
               m_micros["BM_SlaveStringLookup/real_time"]);
        // The cold build's rounds alternate with the direct queries': each round beside its own baseline.
        const std::vector<double> &colds = m_rounds["BM_ColdBuildPg/real_time"];
        const std::vector<double> &directs = m_rounds["BM_Baseline_CatalogueQueriesPg/real_time"];
        const vandrel::bench::tSpread ratio =
            vandrel::bench::Spread(vandrel::bench::tBestRoundReporter::PairRatios(colds, directs));
        // The test also protects min_element, whose result must not be dereferenced for an empty
        // list; the direct queries have their own test because a filter can leave them out alone.
        if (!colds.empty())
            printf("  cold build from PostgreSQL %10.1f us  same queries issued directly %10.1f us  ratio "
                   "%.2f / %.2f / %.2f (min / median / max of %d rounds)\n",
                   *std::min_element(colds.begin(), colds.end()),
                   directs.empty() ? 0.0 : *std::min_element(directs.begin(), directs.end()), ratio.Min,
                   ratio.Median, ratio.Max, ratio.Rounds);
        if (ratio.Rounds > 0)
            vandrel::bench::Verdict(vandrel::bench::Text("cold build %.2fx the queries direct", ratio.Median),
                                    "<= 1.3x", ratio, 1.3, true);
        else
            printf("  cold build from PostgreSQL: not run (set VANDREL_TEST_PG)\n");
    }

private:
    // The latest time of each name, enough for the lookups; the map below keeps every round in run
    // order, which the pairing of cold builds with direct queries needs.
    std::map<std::string, double> m_micros;
    std::map<std::string, std::vector<double>> m_rounds;
};

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // Registering the same pair again in each round makes the library run them in turn, direct
    // then cold, so slow drift of the machine hits both. The rounds share one name and are
    // collected under it. They come after the lookups, which were registered during static
    // initialization.
    for (int round = 0; round < vandrel::bench::kShortVerdictRounds; ++round) {
        benchmark::RegisterBenchmark("BM_Baseline_CatalogueQueriesPg", BM_Baseline_CatalogueQueriesPg)
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("BM_ColdBuildPg", BM_ColdBuildPg)
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
    }
    tRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Must come after the runs and before the return, so that the schema is dropped over a live
    // connection and not during the destruction of statics.
    tPgBench::Release();
    benchmark::Shutdown();
    return 0;
}
