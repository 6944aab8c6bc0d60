// The cost of handing out a cached table definition: the connection's lookup (key building, one binary
// search under the cache's lock, a shared snapshot handed back), on 1 and 8 threads, beside a mutex-guarded
// hash map of shared pointers keyed by the same text. The SLAVE path, which reads and parses the definition
// string from the lock engine on every lookup, is shown for contrast.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbconn/serverstate.h"
#include "lib_vandrel/dbconn/tablecache.h"
#include "lib_vandrel/dbconn/tablekeyhash.h"
#include "lib_vandrel/lockserver/lockserver.h"

namespace {

using namespace vandrel;

constexpr int kTables = 200;

// A connection that never talks to a DBMS: lookups only.
class tLookupConnection : public tDBConnection {
public:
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

class tEngineSession : public tDBSessionServices {
public:
    explicit tEngineSession(tRecordLockEngine *engine) : m_engine(engine) {}
    bool IsTraceActive() override { return false; }
    void TraceLog(const char *, double, const char *, bool) override {}
    void AppendThreadStatus(tString &) override {}
    tRecordLockEngine *GetLockEngine() override { return m_engine; }

private:
    tRecordLockEngine *m_engine;
};

std::unique_ptr<tTableDefinition> Definition(const std::string &name) {
    auto definition = std::make_unique<tTableDefinition>(name.c_str(), "BENCH");
    for (int i = 0; i < 60; ++i)
        definition->AddField(("F" + std::to_string(i)).c_str(), i % 3 ? 'C' : 'N', 12, i % 3 ? 0 : 2, true,
                             true);
    definition->AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
    definition->AddField("R_E_C_N_O_", 'R', 15, 0, true, true);
    return definition;
}

std::string TableName(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "SA%04d", i);
    return name;
}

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
    tTableDefPtr Find(const std::string &key) {
        std::lock_guard<std::mutex> guard(lock);
        auto it = items.find(key);
        return it == items.end() ? nullptr : it->second;
    }
};

tMapCache &Map() {
    static tMapCache *map = [] {
        auto *m = new tMapCache();
        for (int i = 0; i < kTables; ++i)
            m->items["BENCH/" + TableName(i)] = Cache().FindTable(TableName(i).c_str(), "BENCH");
        return m;
    }();
    return *map;
}

void BM_CacheHit(benchmark::State &state) {
    SetGlobalTableCache(&Cache());
    tLookupConnection connection("BENCH");
    int i = state.thread_index();
    for (auto _ : state) {
        tTableDefPtr definition =
            connection.GetCacheTableDef(TableName(i++ % kTables).c_str(), "BENCH", false);
        benchmark::DoNotOptimize(definition.get());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Baseline_HashMap(benchmark::State &state) {
    Map();
    int i = state.thread_index();
    for (auto _ : state) {
        std::string key = "BENCH/" + TableName(i++ % kTables);
        tTableDefPtr definition = Map().Find(key);
        benchmark::DoNotOptimize(definition.get());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_SlaveStringLookup(benchmark::State &state) {
    static tRecordLockServer engine;
    static bool stored = [] {
        for (int i = 0; i < kTables; ++i) {
            auto definition = Definition(TableName(i));
            tString text;
            definition->GetDefStr(text);
            engine.SetStruct(TableKeyHash(definition->GetFullName()), definition->GetFullName(),
                             text.c_str());
        }
        return true;
    }();
    benchmark::DoNotOptimize(stored);
    SetServerMode(SERVER_SLAVE);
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

BENCHMARK(BM_CacheHit)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_Baseline_HashMap)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_SlaveStringLookup)->UseRealTime();

// Prints the usual table, then the lookups as microseconds each beside the baseline.
class tRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            auto it = run.counters.find("items_per_second");
            if (it != run.counters.end() && it->second.value > 0)
                m_micros[run.benchmark_name()] = 1e6 / it->second.value * (run.threads > 0 ? run.threads : 1);
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        printf("\ndefinition lookup, microseconds per lookup per thread (cache vs mutex-guarded hash map, "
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
    }

private:
    std::map<std::string, double> m_micros;
};

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    tRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
