// Lock plus unlock pairs per second through the in-process lock engine, on 1 and 8 threads, each thread on
// its own table or all of them on one hot table; beside the same grant and release done by a mutex-guarded
// hash map. The engine's figures are the in-process ceiling of the lock server. Then the cost of one release
// while one owner holds 200,000 locks of a table against while it holds 1,000, released in the order taken.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/verdict.h"
#include "lib_common/tablekeyhash.h"
#include "lib_vandrel/lockserver/lockserver.h"

namespace {

using namespace vandrel;

constexpr int kRecordsPerThread = 1024;

std::string TableFor(int thread, bool hot) {
    return hot ? "PG/PROD|HOT" : "PG/PROD|T" + std::to_string(thread);
}

// The baseline: one mutex over table key -> record number -> owner.
class tMapLocks {
public:
    bool Lock(uint32_t owner, const std::string &table, int64_t recno) {
        std::lock_guard<std::mutex> guard(m_mutex);
        auto &records = m_tables[table];
        auto [it, inserted] = records.try_emplace(recno, owner);
        return inserted || it->second == owner;
    }
    void Unlock(uint32_t owner, const std::string &table, int64_t recno) {
        std::lock_guard<std::mutex> guard(m_mutex);
        auto t = m_tables.find(table);
        if (t == m_tables.end())
            return;
        auto it = t->second.find(recno);
        if (it != t->second.end() && it->second == owner)
            t->second.erase(it);
    }

private:
    std::mutex m_mutex;
    std::unordered_map<std::string, std::unordered_map<int64_t, uint32_t>> m_tables;
};

tRecordLockServer &Engine() {
    static tRecordLockServer *engine = new tRecordLockServer();
    return *engine;
}

tMapLocks &Map() {
    static tMapLocks *map = new tMapLocks();
    return *map;
}

void EnginePairs(benchmark::State &state, bool hot) {
    const int thread = state.thread_index();
    const std::string table = TableFor(thread, hot);
    const int32_t bucket = TableKeyHash(table);
    const uint32_t owner = 1000 + thread;
    // Each thread keeps to its own records, so a hot table costs contention, not refusals.
    const int64_t base = 1 + static_cast<int64_t>(thread) * kRecordsPerThread;
    // A few locks held by each thread keep the table's lock list realistic.
    for (int i = 0; i < 16; ++i)
        Engine().RLock(owner, bucket, table.c_str(), base + kRecordsPerThread - 1 - i, 0);
    int64_t i = 0;
    for (auto _ : state) {
        int64_t recno = base + (i++ % (kRecordsPerThread - 16));
        bool granted = Engine().RLock(owner, bucket, table.c_str(), recno, 0);
        benchmark::DoNotOptimize(granted);
        Engine().RUnLock(owner, bucket, table.c_str(), recno, 0);
    }
    Engine().RUnLock(owner, bucket, table.c_str(), 0, 0);
    state.SetItemsProcessed(state.iterations());
}

void MapPairs(benchmark::State &state, bool hot) {
    const int thread = state.thread_index();
    const std::string table = TableFor(thread, hot);
    const uint32_t owner = 1000 + thread;
    const int64_t base = 1 + static_cast<int64_t>(thread) * kRecordsPerThread;
    for (int i = 0; i < 16; ++i)
        Map().Lock(owner, table, base + kRecordsPerThread - 1 - i);
    int64_t i = 0;
    for (auto _ : state) {
        int64_t recno = base + (i++ % (kRecordsPerThread - 16));
        bool granted = Map().Lock(owner, table, recno);
        benchmark::DoNotOptimize(granted);
        Map().Unlock(owner, table, recno);
    }
    for (int k = 0; k < 16; ++k)
        Map().Unlock(owner, table, base + kRecordsPerThread - 1 - k);
    state.SetItemsProcessed(state.iterations());
}

void BM_Engine_DistinctTables(benchmark::State &state) {
    EnginePairs(state, false);
}
void BM_Engine_HotTable(benchmark::State &state) {
    EnginePairs(state, true);
}
void BM_Baseline_DistinctTables(benchmark::State &state) {
    MapPairs(state, false);
}
void BM_Baseline_HotTable(benchmark::State &state) {
    MapPairs(state, true);
}

BENCHMARK(BM_Engine_DistinctTables)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_Baseline_DistinctTables)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_Engine_HotTable)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_Baseline_HotTable)->Threads(1)->Threads(8)->UseRealTime();

// Prints the usual table, then each engine figure as pairs per second beside its baseline.
class tRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            auto it = run.counters.find("items_per_second");
            if (it != run.counters.end())
                m_rates[run.benchmark_name()] = it->second.value;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        printf("\nlock+unlock pairs per second (engine vs mutex-guarded hash map, same run)\n");
        for (const char *shape : {"DistinctTables", "HotTable"})
            for (int threads : {1, 8}) {
                std::string suffix = std::string(shape) + "/real_time/threads:" + std::to_string(threads);
                double engine = m_rates["BM_Engine_" + suffix];
                double base = m_rates["BM_Baseline_" + suffix];
                printf("  %-15s %d thread%s: engine %12.0f  baseline %12.0f  ratio %.2f\n", shape, threads,
                       threads == 1 ? " " : "s", engine, base, base > 0 ? engine / base : 0.0);
            }
    }

private:
    std::map<std::string, double> m_rates;
};

// Microseconds one release takes on average when held locks of one owner, taken in ascending order, are
// released in that order (each release the first still held); take-and-release cycles until 200,000 releases
// are timed.
double ReleaseMicros(int held) {
    tRecordLockServer engine;
    const std::string table = "PG/PROD|RELEASE";
    const int32_t bucket = TableKeyHash(table);
    const int cycles = std::max(1, 200000 / held);
    double spent = 0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        for (int64_t r = 1; r <= held; ++r)
            engine.RLock(7, bucket, table.c_str(), r, 0);
        const auto start = std::chrono::steady_clock::now();
        for (int64_t r = 1; r <= held; ++r)
            engine.RUnLock(7, bucket, table.c_str(), r, 0);
        spent += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    }
    return spent / (static_cast<double>(cycles) * held);
}

void ReleaseCostRounds() {
    std::vector<double> ratios, many, few;
    for (int round = 0; round < vandrel::bench::kShortVerdictRounds; ++round) {
        few.push_back(ReleaseMicros(1000));
        many.push_back(ReleaseMicros(200000));
        ratios.push_back(many.back() / few.back());
    }
    const auto ratio = vandrel::bench::Spread(ratios);
    printf("\none release, one owner, one table, in the order taken (%d rounds, medians)\n", ratio.Rounds);
    printf("  1000 held: %.3f us   200000 held: %.3f us   ratio %.2f\n", vandrel::bench::Spread(few).Median,
           vandrel::bench::Spread(many).Median, ratio.Median);
    vandrel::bench::Verdict(
        vandrel::bench::Text("release with 200000 locks held: %.2fx one with 1000 held", ratio.Median),
        "<= 4x", ratio, 4.0, true);
}

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    tRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    ReleaseCostRounds();
    return 0;
}
