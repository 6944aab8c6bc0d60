#pragma once

#include <cstdint>

#include "lib_base/stringz.h"
#include "lib_vandrel/qorglobals/procfigures.h"

namespace vandrel {

// The figures one memory status report is made of. Missing system figures leave the global block out;
// missing process figures give the "UNABLE TO READ" line in the application block.
struct tMemoryStatusInputs {
    bool HaveSystem = false;
    tSystemMemoryFigures System;
    int64_t VirtualTotal = 0; // the user address space
    bool HaveProcess = false;
    tProcessMemoryFigures Process;
    int32_t MemLimit = 0; // megabytes; 0 = no limit
    long Pid = 0;
};

// The user address space of an x86-64 process (47 bits), the "virtual memory" total of the report.
inline constexpr int64_t kUserAddressSpace = int64_t(1) << 47;

// Appends the report for the given figures: the global block (physical memory, the commit limit standing in
// for the paging file, the address space) with its critical lines above 90 percent of the commit limit in use
// (a zero limit counts as 0 percent), then the application block against MemLimit (warning above 90 percent
// of the limit, critical above it). Pure: no system call.
void FormatMemoryStatus(const tMemoryStatusInputs &in, tString &text);

// Appends the report of the running process and machine: /proc/meminfo, /proc/self/status and the global
// state's MemLimit (0 without a global state). Tests inject the /proc reader. Any thread.
void GetMemoryStatusInfo(tString &text, const tProcFileReader &reader);
void GetMemoryStatusInfo(tString &text);

} // namespace vandrel
