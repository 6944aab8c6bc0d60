/*
 * Distributes one finished request to the trace outputs that are switched on: monitor queue,
 * replay queue, slow-request warning and trace log. Write takes a snapshot of the session record's
 * switches under its lock and then works from the copies. The trace log goes to the session's own
 * file, which OpenFile creates on first need, or to the console log while no file is open.
 */
#include "lib_vandrel/dbserver/tracelog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "lib_base/consolelog.h"
#include "lib_common/codenames.h"
#include "lib_common/errorlog.h"
#include "lib_common/format.h"
#include "lib_vandrel/dbserver/dbproperties.h"
#include "lib_vandrel/dbserver/traceserver.h"

namespace vandrel {

namespace {

tString StatusLine(tDBProperties &properties) {
    tString line;
    AppendThreadStatus(properties, line);
    return line;
}

} // namespace

tSessionTrace::~tSessionTrace() {
    Close();
}

void tSessionTrace::Close() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

bool tSessionTrace::IsActive(tDBProperties &properties) {
    // The session's own switches are tested first, so the record's lock is taken only when they do
    // not already settle the answer.
    if (UseTraceLog || MaxOperationTimer > 0)
        return true;
    tWaiting record(properties);
    return properties.Traced || properties.SQLReplay;
}

void tSessionTrace::Write(tDBProperties &properties, int16_t code, const char *source, double seconds,
                          const char *text) {
    tString label(GetOpName(code));
    if (source != nullptr && *source != '\0') {
        label += " [";
        label += source;
        label += "]";
    }
    bool traced, replay;
    int64_t thread;
    tString replayData;
    {
        // The lock lasts only for this block. Queueing, error logging and file output below run
        // after its release, so slow output does not hold up other users of the record.
        tWaiting record(properties);
        traced = properties.Traced;
        replay = properties.SQLReplay;
        thread = properties.ThreadId;
        if (replay)
            replayData = properties.DBThread;
    }
    if (traced)
        properties.MonitorQueue().Add(label.c_str(), seconds, text);
    if (replay)
        properties.ReplayQueue().AddReplay(label.c_str(), seconds, text, replayData.c_str());
    // Zero turns the warning off, and the limit itself counts as exceeded: with 2.0 set, 2.0
    // seconds warns and 1.99 does not. It does not depend on UseTraceLog.
    if (MaxOperationTimer > 0 && seconds >= MaxOperationTimer) {
        tString warning;
        warning.sprintf("[WARNING] %s Time Exceeded -- Spent %.2f s.\n", GetOpName(code), seconds);
        if (text != nullptr)
            warning += text;
        warning += "\n";
        warning += StatusLine(properties);
        warning += "\n";
        LogError(warning.c_str(), false, 0, 1);
    }
    if (!UseTraceLog)
        return;
    // When opening fails, file_ stays null: this entry goes to the console log and the next one
    // tries to open the file again.
    if (TraceLogPerThread && file_ == nullptr)
        OpenFile(properties, thread);
    WriteLog(thread, source, seconds, text);
}

void tSessionTrace::WriteReport(const char *text) {
    if (file_ == nullptr) {
        ConsoleLogPrintf("%s", text);
        return;
    }
    tString copy(text);
    copy.ReplaceChar('\t', '\n');
    std::fputs(copy.c_str(), file_);
    std::fflush(file_);
}

bool tSessionTrace::OpenFile(tDBProperties &properties, int64_t thread) {
    // The name is built once and kept, so reopening after Close appends to the same file. Colons
    // are removed and spaces become underscores to suit a file name: "10:11:12" gives "101112".
    if (fileName_.IsEmpty()) {
        tString stamp;
        stamp.FormatTimestampMs();
        stamp.ReplaceAll(":", "");
        stamp.ReplaceChar(' ', '_');
        tString name;
        name.sprintf("DBTraceLog_%s_%" PRId64 ".log", stamp.c_str(), thread);
        fileName_ = GetProgramDir() + name.c_str();
    }
    int fd = ::open(fileName_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    if (fd >= 0) {
        file_ = ::fdopen(fd, "a");
        // Until fdopen succeeds the descriptor is still ours to close; afterwards fclose in Close
        // releases it.
        if (file_ == nullptr)
            ::close(fd);
    }
    if (file_ == nullptr) {
        ConsoleLogPrintf("[ERROR] [DBTRACELOG] Thread %" PRId64
                         " OS Error %d -- failed to create TraceLog [%s]\n",
                         thread, errno, fileName_.c_str());
        return false;
    }
    ConsoleLogPrintf("[INFO] [DBTRACELOG] Thread %" PRId64 " stored in [%s]\n", thread, fileName_.c_str());
    tString heading("-- Running at ");
    heading += StatusLine(properties);
    heading.ReplaceChar('\t', '\n');
    std::fputs(heading.c_str(), file_);
    std::fputs("\n", file_);
    std::fflush(file_);
    return true;
}

void tSessionTrace::WriteLog(int64_t thread, const char *source, double seconds, const char *text) {
    tString copy(text);
    copy.ReplaceChar('\t', '\n');
    tString when;
    when.FormatDateTime();
    const char *p = copy.c_str();
    bool first = true;
    while (true) {
        const char *end = std::strchr(p, '\n');
        size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
        // Only the first line may be empty, so an entry without text still gets its header line.
        // The text "a\tb\n\nc" logs "a" with time, source and seconds, then "b" with the short
        // prefix, and stops before "c".
        if (n == 0 && !first)
            break; // an empty line ends the entry
        tString line;
        if (first)
            line.sprintf("[TRACELOG][Thread %" PRId64 "][%s][%s][%.3f] ", thread, when.c_str(),
                         source ? source : "", seconds);
        else
            line.sprintf("[TRACELOG][Thread %" PRId64 "][...][...] ", thread);
        line += tString(p, static_cast<int>(n));
        line += "\n";
        if (file_ != nullptr)
            std::fputs(line.c_str(), file_);
        else
            ConsoleLogPrintf("%s", line.c_str());
        first = false;
        if (end == nullptr)
            break;
        p = end + 1;
    }
    // One flush per entry, after its last line, hands the whole entry to the system.
    if (file_ != nullptr)
        std::fflush(file_);
}

} // namespace vandrel
