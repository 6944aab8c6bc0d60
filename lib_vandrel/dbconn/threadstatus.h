#pragma once

#include <cstdint>

#include "lib_base/critsec.h"
#include "lib_base/stringz.h"

namespace vandrel {

// What the status line of a client session's thread shows. The session's properties object derives from it;
// the object is its own lock: the session thread updates the items and readers build the line under it.
// Times are seconds of the day with milliseconds.
class tThreadStatusInfo : public tCriticalSection {
public:
    int64_t ThreadId = 0;
    tString User;
    int64_t IOCount = 0;
    int32_t OpenTables = 0;
    int32_t MaxOpenTables = 0;
    tString Comment;
    tString StoredProcedure;
    bool Traced = false;
    bool SQLReplay = false;
    bool InTransaction = false;
    tString Environment;
    tString DBThread;
    tString Started;
    tString ClientAddress;
    tString ClientDetail;
    tString CurrentOperation; // empty while idle
    double LastOperationEnd = 0;
    double TransactionStart = 0;
    int64_t Memory = 0;
    double OperationStart = 0;
    int64_t BytesReceived = 0;
    int64_t BytesSent = 0;

    // Written back by every status line: the latest durations it computed.
    double LastIdleSeconds = 0;
    double LastTransactionSeconds = 0;
    double LastOperationSeconds = 0;
};

// Appends the one-line status of a session thread (items ending in "]\t", no line end) under the info's
// lock. `now` is the time of day in seconds; a start after it means the clock passed midnight.
void AppendThreadStatus(tThreadStatusInfo &info, tString &text, double now);
// The same at the current time of day.
void AppendThreadStatus(tThreadStatusInfo &info, tString &text);

} // namespace vandrel
