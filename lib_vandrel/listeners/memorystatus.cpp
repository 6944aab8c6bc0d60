/*
 * Builds a text report of machine and process memory. GetMemoryStatusInfo gathers the figures into
 * a tMemoryStatusInputs and FormatMemoryStatus turns them into text, so the wording and limits can
 * be exercised with made-up figures. Both append to the caller's text and leave what it already
 * holds.
 */
#include "lib_vandrel/listeners/memorystatus.h"

#include <unistd.h>

#include <algorithm>

#include "lib_base/translate.h"
#include "lib_common/format.h"
#include "lib_vandrel/qorglobals/qorglobals.h"

namespace vandrel {

namespace {

const char *Tr(const char *text) {
    return Translate("tMemoryStatus", text);
}

const char *kClosingLine =
    "-------------------------------------------------------------------------------\n";

// One figure through its line format ("... %15s").
void AppendAmount(tString &text, const char *format, int64_t bytes) {
    char amount[64];
    FormatMegabytes(bytes, amount);
    tString piece;
    // The translated text serves as the format, so a translation must keep exactly one string
    // placeholder.
    piece.sprintf(Tr(format), amount);
    text += piece;
}

// Puts total, used and free on one line; only the last piece ends it. Used is derived: 16 GB in
// total with 10 GB available shows 6 GB used.
void AppendRow(tString &text, const char *label, int64_t total, int64_t available) {
    AppendAmount(text, label, total);
    AppendAmount(text, "   Used %15s", total - available);
    AppendAmount(text, "   Free %15s\n", available);
}

} // namespace

void FormatMemoryStatus(const tMemoryStatusInputs &in, tString &text) {
    tString report;
    if (in.HaveSystem) {
        const tSystemMemoryFigures &s = in.System;
        report += Tr("\n---------------- Global Memory Status -----------------------------------------\n");
        AppendRow(report, "Physical memory . %15s", s.PhysicalTotal, s.PhysicalAvailable);
        // Committed bytes may pass the limit (overcommit): nothing is then free.
        AppendRow(report, "Paging file ..... %15s", s.CommitLimit,
                  std::max<int64_t>(0, s.CommitLimit - s.Committed));
        // Held at zero so that a process size above the total does not show as negative free
        // space.
        int64_t virtualFree = std::max<int64_t>(0, in.VirtualTotal - in.Process.VirtualSize);
        AppendRow(report, "Virtual memory .. %15s", in.VirtualTotal, virtualFree);
        double load = s.CommitLoad();
        // Strictly above: a load of exactly 90 percent adds no critical lines.
        if (load > 90.0) {
            tString line;
            line.sprintf(Tr("*** SYSTEM MEMORY CRITICAL : Not enough free Paged Memory (%6.2f percent)\n"),
                         load);
            report += line;
            report += Tr("*** THIS MAY CAUSE SERIOUS SYSTEM INSTABILITY. ***\n");
        }
        report += kClosingLine;
        report += "\n";
    }
    report += Tr("---------------- Application Memory Status ------------------------------------\n");
    if (!in.HaveProcess) {
        tString line;
        line.sprintf(Tr("*** UNABLE TO READ CURRENT PROCCESS INFO - PID %ld ***\n"), in.Pid);
        report += line;
    } else {
        // Widened before multiplying, since 2048 MB is already 2147483648 bytes, one more than
        // int32_t holds.
        const int64_t limit = static_cast<int64_t>(in.MemLimit) * 1048576;
        // Zero or a negative setting means no limit: the line reads UNDEFINED and the comparison
        // further down is skipped.
        if (in.MemLimit > 0) {
            AppendAmount(report, "Application Limit %15s\n", limit);
        } else {
            tString line;
            line.sprintf(Tr("Application Limit %15s\n"), Tr("UNDEFINED"));
            report += line;
        }
        AppendAmount(report, "Work Memory ..... %15s\n", in.Process.WorkingSet);
        AppendAmount(report, "Paged Memory .... %15s\n", in.Process.PrivateBytes);
        if (in.MemLimit > 0) {
            // The larger of the two figures is judged. With a limit of 1000 MB, 900 MB gives no
            // line, 950 MB the warning, exactly 1000 MB still the warning and 1001 MB the critical
            // line.
            int64_t used = std::max(in.Process.WorkingSet, in.Process.PrivateBytes);
            if (used > limit)
                report += Tr("*** APPLICATION MEMORY CRITICAL : MEMORY ALLOCATED OVER SAFE LIMIT.\n");
            else if (static_cast<double>(used) > 0.9 * static_cast<double>(limit))
                report += Tr("*** APPLICATION MEMORY WARNING : MEMORY ALLOCATED CLOSER TO SAFE LIMIT.\n");
        }
    }
    report += kClosingLine;
    text += report;
}

void GetMemoryStatusInfo(tString &text, const tProcFileReader &reader) {
    tMemoryStatusInputs in;
    // A failed read is not an error here: the flag only decides which parts of the report appear.
    in.HaveSystem = ReadSystemMemory(in.System, reader);
    in.HaveProcess = ReadProcessMemory(in.Process, reader);
    in.VirtualTotal = kUserAddressSpace;
    in.Pid = static_cast<long>(::getpid());
    // Without a global state MemLimit keeps its 0, which reports the limit as UNDEFINED.
    if (tQORGlobals *globals = QORGlobals())
        in.MemLimit = globals->Settings().MemLimit;
    FormatMemoryStatus(in, text);
}

void GetMemoryStatusInfo(tString &text) {
    GetMemoryStatusInfo(text, nullptr);
}

} // namespace vandrel
