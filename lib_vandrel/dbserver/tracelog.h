#pragma once

#include <cstdint>
#include <cstdio>

#include "lib_base/stringz.h"

namespace vandrel {

class tDBProperties;

// The trace outputs of one data session: its switches (read at login: UseTraceLog, TraceLogPerThread,
// MaxOperationTimer) and its trace-log file, opened on the first entry that needs it and closed with the
// object. The session's request executor holds one and calls it from the session thread (Terminate, on
// another thread, writes at most one entry while the session thread is stopped in a request).
class tSessionTrace {
public:
    tSessionTrace() = default;
    ~tSessionTrace();
    tSessionTrace(const tSessionTrace &) = delete;
    tSessionTrace &operator=(const tSessionTrace &) = delete;

    bool UseTraceLog = false;
    bool TraceLogPerThread = false;
    double MaxOperationTimer = 0;

    // True when any output is on: the trace log, the slow-operation warning, or (read under the record's
    // lock) the monitor trace or the SQL replay of the session.
    bool IsActive(tDBProperties &properties);
    // One entry of request code with the source's name, the seconds it took and the text (tabs break lines):
    // to the monitor queue and the replay queue when those traces are on, a warning in the error log when
    // the request took at least MaxOperationTimer seconds, and with UseTraceLog to the trace log (the
    // session's own file with TraceLogPerThread, else the console log).
    void Write(tDBProperties &properties, int16_t code, const char *source, double seconds, const char *text);
    // A report of the session's end: to its trace-log file when that is open (tabs turned into line breaks),
    // else to the console log.
    void WriteReport(const char *text);
    void Close();
    // The file's path once opened (empty before).
    const tString &GetFileName() const { return fileName_; }

private:
    bool OpenFile(tDBProperties &properties, int64_t thread);
    void WriteLog(int64_t thread, const char *source, double seconds, const char *text);

    std::FILE *file_ = nullptr;
    tString fileName_;
};

} // namespace vandrel
