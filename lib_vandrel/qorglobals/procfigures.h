#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vandrel {

// Reads a whole /proc file into out; false when it cannot. Tests inject their own.
using tProcFileReader = std::function<bool(const char *path, std::string &out)>;

// Memory of the own process from /proc/self/status, in bytes: the working set (VmRSS), the private bytes
// that would go to the paging file (RssAnon + VmSwap) and the virtual size (VmSize).
struct tProcessMemoryFigures {
    int64_t WorkingSet = 0;
    int64_t PrivateBytes = 0;
    int64_t VirtualSize = 0;
};

// Memory of the machine from /proc/meminfo, in bytes. The commit limit and the committed bytes stand in for
// the paging file's total and use.
struct tSystemMemoryFigures {
    int64_t PhysicalTotal = 0;     // MemTotal
    int64_t PhysicalAvailable = 0; // MemAvailable
    int64_t CommitLimit = 0;       // CommitLimit
    int64_t Committed = 0;         // Committed_AS
    // Percent of the commit limit in use; 0 when the limit is 0.
    double CommitLoad() const;
};

// Null reader: the real /proc. False when the file could not be read or lacks the figures.
bool ReadProcessMemory(tProcessMemoryFigures &out, const tProcFileReader &reader = nullptr);
bool ReadSystemMemory(tSystemMemoryFigures &out, const tProcFileReader &reader = nullptr);

// The standard reader.
bool ReadWholeProcFile(const char *path, std::string &out);

} // namespace vandrel
