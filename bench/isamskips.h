#pragma once

#include <benchmark/benchmark.h>

#include "lib_vandrel/isam/isamfile.h"

namespace vandrel::bench {

// Skip(1) through an ISAM file as a session drives it, one step per iteration from the first record, back
// to the first at the end of the table.
inline void SkipWalk(benchmark::State &state, tISAMFile &file) {
    if (!file.GoTop()) {
        state.SkipWithError("GoTop failed");
        return;
    }
    for (auto _ : state) {
        if (!file.Skip(1) && !file.GoTop()) {
            state.SkipWithError("Skip failed");
            return;
        }
        benchmark::DoNotOptimize(file.GetCurrentImage()[0]);
    }
}

} // namespace vandrel::bench
