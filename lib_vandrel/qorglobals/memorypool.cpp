/*
 * Reports the size of the glibc heap as text and trims it on request.
 */
#include "lib_vandrel/qorglobals/memorypool.h"

#include <malloc.h>

#include <cstdio>

#include "lib_base/translate.h"

namespace vandrel {

void AppendMemoryPoolInfo(tString &text) {
    struct mallinfo2 info = mallinfo2();
    // Both fields are bytes: an arena of 1048576 plus 524288 mapped gives 1536.00 Kb.
    double kb = static_cast<double>(info.arena + info.hblkhd) / 1024.0;
    unsigned count = static_cast<unsigned>(info.ordblks + info.hblks);
    char line[160];
    std::snprintf(line, sizeof line, "%30s ... %11.2f Kb. Count %u\n",
                  Translate("MemoryPool", "Default Memory Pool"), kb, count);
    text += line;
    text += "\n";
    std::snprintf(line, sizeof line, "%30s ... %11.2f Kb.\n", Translate("MemoryPool", "TOTAL POOLED MEMORY"),
                  kb);
    text += line;
}

void ShrinkMemoryPool() {
    // A pad of 0 keeps no spare room at the heap's top.
    malloc_trim(0);
}

} // namespace vandrel
