#pragma once

#include "lib_base/stringz.h"

namespace vandrel {

// The process heap (glibc malloc) as the housekeeping sees it. Any thread may call both.
// Appends "%30s ... %11.2f Kb. Count %u\n" for the default pool (arena and mapped bytes, their block count),
// "\n", then "%30s ... %11.2f Kb.\n" for the total.
void AppendMemoryPoolInfo(tString &text);
// Gives wholly free heap memory back to the system.
void ShrinkMemoryPool();

} // namespace vandrel
