// Cost of one allocate/free pair through the tracked allocator against plain malloc/free, measured in the
// same run and interleaved in short batches, so that load from other processes falls on both alike. Every new
// and delete of the process goes through the tracked allocator; target: at most 1.3 times malloc/free.
#include "lib_base/memalloc.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

namespace {

// Blocks of a few neighbouring sizes are held a few at a time, as strings and small objects are.
constexpr int kLive = 16;
constexpr int kBatch = 512;

struct tPlain {
    static void *Alloc(std::size_t size) { return std::malloc(size); }
    static void Free(void *block) { std::free(block); }
};

// The same blocks zero-filled by the heap: what clearing alone costs, since tracked blocks are always zero.
struct tCleared {
    static void *Alloc(std::size_t size) { return std::calloc(1, size); }
    static void Free(void *block) { std::free(block); }
};

struct tTracked {
    static void *Alloc(std::size_t size) {
        return vandrel::MemAlloc(size, vandrel::MC_Other_Objects, "bench", __LINE__);
    }
    static void Free(void *block) { vandrel::MemFree(block, vandrel::MC_Other_Objects, "bench", __LINE__); }
};

template <class Heap> double Batch(std::size_t size, void **live) {
    auto start = std::chrono::steady_clock::now();
    for (int n = 0; n < kBatch; ++n) {
        int i = n % kLive;
        Heap::Free(live[i]);
        live[i] = Heap::Alloc(size + static_cast<std::size_t>(i) * 4);
        benchmark::DoNotOptimize(live[i]);
    }
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

void BM_AllocFreePair(benchmark::State &state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    void *plainLive[kLive] = {};
    void *clearedLive[kLive] = {};
    void *trackedLive[kLive] = {};
    double plainNs = 0;
    double clearedNs = 0;
    double trackedNs = 0;
    for (auto _ : state) {
        plainNs += Batch<tPlain>(size, plainLive);
        clearedNs += Batch<tCleared>(size, clearedLive);
        double tracked = Batch<tTracked>(size, trackedLive);
        trackedNs += tracked;
        state.SetIterationTime(tracked * 1e-9);
    }
    for (int i = 0; i < kLive; ++i) {
        std::free(plainLive[i]);
        std::free(clearedLive[i]);
        vandrel::MemFree(trackedLive[i]);
    }
    double pairs = static_cast<double>(state.iterations()) * kBatch;
    state.counters["malloc_ns"] = benchmark::Counter(plainNs / pairs, benchmark::Counter::kAvgThreads);
    state.counters["calloc_ns"] = benchmark::Counter(clearedNs / pairs, benchmark::Counter::kAvgThreads);
    state.counters["MemAlloc_ns"] = benchmark::Counter(trackedNs / pairs, benchmark::Counter::kAvgThreads);
    state.counters["ratio"] =
        benchmark::Counter(plainNs > 0 ? trackedNs / plainNs : 0, benchmark::Counter::kAvgThreads);
    state.counters["ratio_to_calloc"] =
        benchmark::Counter(clearedNs > 0 ? trackedNs / clearedNs : 0, benchmark::Counter::kAvgThreads);
    state.SetLabel("target ratio <= 1.30");
}

BENCHMARK(BM_AllocFreePair)->Arg(16)->Arg(64)->Arg(256)->Arg(1024)->Arg(8192)->UseManualTime();
BENCHMARK(BM_AllocFreePair)->Arg(64)->Threads(4)->UseManualTime();

} // namespace

BENCHMARK_MAIN();
