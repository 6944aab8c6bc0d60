/*
 * Checks how memory figures are worked out from the text of /proc/self/status and /proc/meminfo.
 * Both tests pass a fake file reader with known kB values and compare the resulting byte counts;
 * the first one also reads the running process.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "lib_vandrel/qorglobals/procfigures.h"

using namespace vandrel;

namespace {

// The map is captured by value, so the reader stays usable after the argument is gone. A path
// missing from the map acts as a file that cannot be read.
tProcFileReader Files(std::map<std::string, std::string> files) {
    return [files](const char *path, std::string &out) {
        auto found = files.find(path);
        if (found == files.end())
            return false;
        out = found->second;
        return true;
    };
}

TEST(ProcFigures, ProcessMemory) {
    tProcessMemoryFigures f;
    ASSERT_TRUE(
        ReadProcessMemory(f, Files({{"/proc/self/status", "Name:\tvandrel\nVmSize:\t    5000 kB\n"
                                                          "VmRSS:\t    1000 kB\nRssAnon:\t     800 kB\n"
                                                          "VmSwap:\t     300 kB\n"}})));
    EXPECT_EQ(f.WorkingSet, 1000 * 1024);
    // RssAnon plus VmSwap: 800 + 300 = 1100 kB.
    EXPECT_EQ(f.PrivateBytes, 1100 * 1024);
    EXPECT_EQ(f.VirtualSize, 5000 * 1024);
    // A readable file without the memory lines fails just like a missing file.
    EXPECT_FALSE(ReadProcessMemory(f, Files({{"/proc/self/status", "Name:\tvandrel\n"}})));
    EXPECT_FALSE(ReadProcessMemory(f, Files({})));
    // The real one.
    ASSERT_TRUE(ReadProcessMemory(f));
    EXPECT_GT(f.WorkingSet, 0);
    EXPECT_GE(f.VirtualSize, f.WorkingSet);
}

TEST(ProcFigures, SystemMemoryWithAndWithoutACommitLimit) {
    tSystemMemoryFigures f;
    ASSERT_TRUE(ReadSystemMemory(f, Files({{"/proc/meminfo", "MemTotal: 8000 kB\nMemFree: 100 kB\n"
                                                             "MemAvailable: 2000 kB\nCommitLimit: 4000 kB\n"
                                                             "Committed_AS: 1000 kB\n"}})));
    EXPECT_EQ(f.PhysicalTotal, 8000 * 1024);
    EXPECT_EQ(f.PhysicalAvailable, 2000 * 1024);
    // 1000 kB committed of a 4000 kB limit gives 25 percent.
    EXPECT_DOUBLE_EQ(f.CommitLoad(), 25.0);
    // A machine without a commit limit (and without swap) must not divide by zero.
    ASSERT_TRUE(ReadSystemMemory(f, Files({{"/proc/meminfo", "MemTotal: 8000 kB\nMemFree: 100 kB\n"}})));
    // MemFree is used when MemAvailable is absent.
    EXPECT_EQ(f.PhysicalAvailable, 100 * 1024);
    EXPECT_EQ(f.CommitLoad(), 0);
}

} // namespace
