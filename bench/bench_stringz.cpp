// tString against std::string on the same work, in the same run: appending byte by byte and in pieces,
// formatting short texts, copying and assigning. Every text of the system is a tString.
#include "lib_base/stringz.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using vandrel::tString;

// Each iteration starts from an empty string, so the time covers every growth step from nothing to
// n bytes and the release at the end. `i & 15` cycles through 'a' to 'p'; i = 17 gives 'b'.
void BM_std_AppendChar(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += static_cast<char>('a' + (i & 15));
        benchmark::DoNotOptimize(s.data());
    }
}

void BM_tString_AppendChar(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        tString s;
        for (int i = 0; i < n; ++i)
            s += static_cast<char>('a' + (i & 15));
        benchmark::DoNotOptimize(s.c_str());
    }
}

void BM_std_AppendPiece(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::string s;
        // The test comes before the append and a piece has 12 characters, so the text ends at the
        // first multiple of 12 that reaches n: for 1024 that is 86 pieces and 1032 bytes.
        while (static_cast<int>(s.size()) < n)
            s += "FIELD_0123, ";
        benchmark::DoNotOptimize(s.data());
    }
}

void BM_tString_AppendPiece(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        tString s;
        // Must stop by the same rule as the std::string loop, or the two runs would append a
        // different number of pieces and their ratio would mean nothing.
        while (s.Length() < n)
            s += "FIELD_0123, ";
        benchmark::DoNotOptimize(s.c_str());
    }
}

void BM_std_Format(benchmark::State &state) {
    // Declared outside the loop so that its storage is reused: the time is mostly formatting, not
    // allocation.
    std::string s;
    int i = 0;
    for (auto _ : state) {
        char buffer[256];
        // The fixed text and name take 40 characters and the number at most 10, so nothing is cut
        // at 256 and n stays a valid length for the assign below.
        int n = std::snprintf(buffer, sizeof buffer, "SELECT * FROM %s WHERE R_E_C_N_O_ = %d", "SA1010", ++i);
        s.assign(buffer, static_cast<std::size_t>(n));
        benchmark::DoNotOptimize(s.data());
    }
}

void BM_tString_Format(benchmark::State &state) {
    tString s;
    int i = 0;
    for (auto _ : state) {
        s.sprintf("SELECT * FROM %s WHERE R_E_C_N_O_ = %d", "SA1010", ++i);
        benchmark::DoNotOptimize(s.c_str());
    }
}

void BM_std_Copy(benchmark::State &state) {
    // Built before the timed loop; only the copy and its destruction are measured.
    const std::string source(static_cast<std::size_t>(state.range(0)), 'c');
    for (auto _ : state) {
        std::string copy(source);
        benchmark::DoNotOptimize(copy.data());
    }
}

void BM_tString_Copy(benchmark::State &state) {
    const tString source(std::string(static_cast<std::size_t>(state.range(0)), 'c'));
    for (auto _ : state) {
        tString copy(source);
        benchmark::DoNotOptimize(copy.c_str());
    }
}

void BM_std_Assign(benchmark::State &state) {
    std::string s;
    // Texts of 10 and 21 characters. The pre-increment takes the longer one first and then
    // alternates, so each assignment replaces a text of the other length.
    const char *texts[2] = {"DBMS/ALIAS", "General/MaxStringSize"};
    int i = 0;
    for (auto _ : state) {
        s = texts[++i & 1];
        benchmark::DoNotOptimize(s.data());
    }
}

void BM_tString_Assign(benchmark::State &state) {
    tString s;
    const char *texts[2] = {"DBMS/ALIAS", "General/MaxStringSize"};
    int i = 0;
    for (auto _ : state) {
        s = texts[++i & 1];
        benchmark::DoNotOptimize(s.c_str());
    }
}

// The names registered here matter: the reporter pairs runs by what follows BM_std_ or
// BM_tString_, arguments included, so both sides need the same suffix and the same Arg list.
BENCHMARK(BM_std_AppendChar)->Arg(1024)->Arg(65536)->Arg(1 << 20);
BENCHMARK(BM_tString_AppendChar)->Arg(1024)->Arg(65536)->Arg(1 << 20);
BENCHMARK(BM_std_AppendPiece)->Arg(1024)->Arg(65536)->Arg(1 << 20);
BENCHMARK(BM_tString_AppendPiece)->Arg(1024)->Arg(65536)->Arg(1 << 20);
BENCHMARK(BM_std_Format);
BENCHMARK(BM_tString_Format);
BENCHMARK(BM_std_Copy)->Arg(8)->Arg(100)->Arg(4000);
BENCHMARK(BM_tString_Copy)->Arg(8)->Arg(100)->Arg(4000);
BENCHMARK(BM_std_Assign);
BENCHMARK(BM_tString_Assign);

// Pairs each tString run with the std::string run of the same name and prints the ratio after the table.
class tRatioReporter : public benchmark::ConsoleReporter {
public:
    // Prints the usual table first, then keeps the time of each measured run. Aggregate rows and
    // runs without iterations are left out; a repeated name keeps its last time.
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations == 0)
                continue;
            std::string name = run.benchmark_name();
            // 7 and 11 are the lengths of the two prefixes, so BM_std_Copy/100 and
            // BM_tString_Copy/100 both become the key Copy/100.
            if (name.rfind("BM_std_", 0) == 0)
                plain_[name.substr(7)] = run.GetAdjustedRealTime();
            else if (name.rfind("BM_tString_", 0) == 0)
                ours_[name.substr(11)] = run.GetAdjustedRealTime();
        }
    }

    // To be called after the benchmarks have run. A std::string run with no tString partner, as
    // under a filter, is skipped, and so is a zero time that would be a divisor. 40 ns against 50
    // ns prints 0.80x.
    void PrintRatios() const {
        std::printf("\ntString against std::string (time ratio, below 1 is faster)\n");
        for (const auto &[key, plain] : plain_) {
            auto it = ours_.find(key);
            if (it == ours_.end() || plain <= 0)
                continue;
            std::printf("  %-22s std::string %10.1f ns  tString %10.1f ns  ratio %.2fx\n", key.c_str(), plain,
                        it->second, it->second / plain);
        }
    }

private:
    std::map<std::string, double> plain_;
    std::map<std::string, double> ours_;
};

} // namespace

int main(int argc, char **argv) {
    // The byte-by-byte runs build texts up to 1 MB; give this thread the session threads' limit.
    vandrel::SetStringSizeLimit(50 * 1048576 + 1024);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    tRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
