// The memory status report over fake /proc figures: the commit-limit threshold, the application limit and
// the layout of the figures.
#include "lib_vandrel/listeners/memorystatus.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace vandrel {
namespace {

// A /proc of a machine with the given commit figures (kB) and a process with the given memory (MB).
tProcFileReader FakeProc(int64_t commitLimitKb, int64_t committedKb, int64_t rssMb, int64_t anonMb,
                         bool withSwapLines = true) {
    // Only these two paths exist in the fake. The process figures are given in MB and written in
    // kB, as /proc has them.
    std::map<std::string, std::string> files;
    files["/proc/meminfo"] =
        "MemTotal:       16000000 kB\nMemFree:         1000000 kB\n"
        "MemAvailable:    8000000 kB\n" +
        std::string(withSwapLines ? "SwapTotal:             0 kB\nSwapFree:              0 kB\n" : "") +
        "CommitLimit:    " + std::to_string(commitLimitKb) + " kB\n" +
        "Committed_AS:   " + std::to_string(committedKb) + " kB\n";
    files["/proc/self/status"] = "Name:\tvandrel\nVmSize:\t 2000000 kB\nVmRSS:\t " +
                                 std::to_string(rssMb * 1024) + " kB\nRssAnon:\t " +
                                 std::to_string(anonMb * 1024) + " kB\nVmSwap:\t 0 kB\n";
    // The map is captured by value because the reader is used after this function has returned.
    return [files](const char *path, std::string &out) {
        auto f = files.find(path);
        if (f == files.end())
            return false;
        out = f->second;
        return true;
    };
}

std::string Report(const tProcFileReader &reader, int32_t memLimit) {
    tMemoryStatusInputs in;
    in.HaveSystem = ReadSystemMemory(in.System, reader);
    // Both flags come from the readers' own results, so a figure that cannot be read reaches the
    // formatter as missing. The address space and process id are fixed to keep the report
    // independent of the machine.
    in.HaveProcess = ReadProcessMemory(in.Process, reader);
    in.VirtualTotal = kUserAddressSpace;
    in.MemLimit = memLimit;
    in.Pid = 4242;
    tString text;
    FormatMemoryStatus(in, text);
    return text.c_str();
}

bool Has(const std::string &text, const std::string &piece) {
    return text.find(piece) != std::string::npos;
}

TEST(MemoryStatus, CommitLoadAboveNinetyPercentIsCritical) {
    struct Case {
        int64_t limit, committed;
        bool critical;
        const char *percent;
    } cases[] = {
        {1000000, 900000, false, nullptr},  // exactly 90.00
        {1000000, 900100, true, " 90.01"},  // 90.01
        {1000000, 1200000, true, "120.00"}, // overcommitted
        {0, 500000, false, nullptr},        // no limit read: counts as 0
    };
    // The load is Committed_AS over CommitLimit: 900100 / 1000000 gives 90.01 percent and is
    // critical, while exactly 90 is not. A limit of 0 must not raise the alarm, whatever is
    // committed.
    for (const Case &c : cases) {
        std::string text = Report(FakeProc(c.limit, c.committed, 10, 10), 0);
        EXPECT_EQ(Has(text, "*** SYSTEM MEMORY CRITICAL"), c.critical) << c.committed;
        EXPECT_EQ(Has(text, "*** THIS MAY CAUSE SERIOUS SYSTEM INSTABILITY. ***\n"), c.critical)
            << c.committed;
        // The percentage is checked only for the critical cases; its text is six wide, hence the
        // blank in " 90.01".
        if (c.percent != nullptr) {
            EXPECT_TRUE(Has(text, std::string("Paged Memory (") + c.percent + " percent)\n")) << text;
        }
    }
}

TEST(MemoryStatus, ApplicationLimitWarningsAndLayout) {
    struct Case {
        int32_t memLimit;
        int64_t rssMb, anonMb;
        const char *limitLine;
        bool warning, critical;
    } cases[] = {
        {0, 5000, 5000, "Application Limit       UNDEFINED\n", false, false},
        {1000, 950, 100, "Application Limit     1000.00 Mb.\n", true, false},
        {1000, 100, 1001, "Application Limit     1000.00 Mb.\n", false, true},
        {1000, 900, 900, "Application Limit     1000.00 Mb.\n", false, false},
        {8192, 8192, 10, "Application Limit     8192.00 Mb.\n", true, false},
        {8192, 8193, 10, "Application Limit     8192.00 Mb.\n", false, true},
    };
    // Either figure can raise a message: 950 resident MB of 1000 warn, and 1001 anonymous MB are
    // critical although only 100 are resident. Reaching the limit exactly (8192 of 8192) is still
    // a warning, one MB more is critical, and the critical text then replaces the warning. At 900
    // of 1000 nothing is said, and without a limit 5000 MB pass unremarked.
    for (const Case &c : cases) {
        std::string text = Report(FakeProc(1000000, 1000, c.rssMb, c.anonMb), c.memLimit);
        EXPECT_TRUE(Has(text, c.limitLine)) << text;
        EXPECT_EQ(Has(text, "*** APPLICATION MEMORY WARNING"), c.warning) << c.memLimit << " " << c.rssMb;
        EXPECT_EQ(Has(text, "*** APPLICATION MEMORY CRITICAL"), c.critical) << c.memLimit << " " << c.anonMb;
    }
    // This time the swap lines are left out of meminfo, and the layout must not depend on them.
    std::string text = Report(FakeProc(1000000, 250000, 950, 100, false), 1000);
    auto row = [](const char *label, const char *total, const char *used, const char *free) {
        // Right-aligns to 15 columns. The text may not be longer than that, since the unsigned
        // subtraction would wrap round to a huge count.
        auto pad = [](std::string s) { return std::string(15 - s.size(), ' ') + s; };
        return std::string(label) + pad(total) + "   Used " + pad(used) + "   Free " + pad(free) + "\n";
    };
    // 16000000 kB / 1024 is 15625.00. The free part follows MemAvailable (8000000 kB, 7812.50),
    // not MemFree, and the used part is the difference.
    std::string physical = row("Physical memory . ", "15625.00 Mb.", "7812.50 Mb.", "7812.50 Mb.");
    // The paging row shows the commit figures: 1000000 kB is 976.56, 250000 kB committed is
    // 244.14, and the remaining 750000 kB is 732.42.
    std::string paging = row("Paging file ..... ", "976.56 Mb.", "244.14 Mb.", "732.42 Mb.");
    const char *ordered[] = {
        "\n---------------- Global Memory Status -----------------------------------------\n",
        physical.c_str(),
        paging.c_str(),
        "Virtual memory .. ",
        "-------------------------------------------------------------------------------\n\n",
        "---------------- Application Memory Status ------------------------------------\n",
        "Work Memory .....      950.00 Mb.\n",
        "Paged Memory ....      100.00 Mb.\n",
    };
    // Each search starts where the previous piece was found, so the pieces must appear in this
    // order, though other text may stand between them.
    size_t at = 0;
    for (const char *piece : ordered) {
        size_t found = text.find(piece, at);
        ASSERT_NE(found, std::string::npos) << piece << "\n" << text;
        at = found;
    }
    // The report closes with a rule of 79 dashes and a newline, 80 characters in all.
    EXPECT_EQ(text.substr(text.size() - 80), std::string(79, '-') + "\n");
}

TEST(MemoryStatus, UnreadableFiguresAreReportedInTheText) {
    tString text;
    // With every read failing, the system block is left out altogether, while the process block
    // gives way to an error line. The expected text has to match the report's spelling letter for
    // letter.
    GetMemoryStatusInfo(text, [](const char *, std::string &) { return false; });
    std::string report = text.c_str();
    EXPECT_FALSE(Has(report, "Global Memory Status"));
    EXPECT_TRUE(Has(report, "*** UNABLE TO READ CURRENT PROCCESS INFO - PID ")) << report;

    // Without a reader argument the figures are those of the running test process, so only a label
    // can be compared.
    tString real;
    GetMemoryStatusInfo(real);
    EXPECT_TRUE(Has(real.c_str(), "Work Memory ....."));
}

} // namespace
} // namespace vandrel
