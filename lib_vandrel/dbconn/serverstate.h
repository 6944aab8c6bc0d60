#pragma once

#include <cstdint>

namespace vandrel {

class tTableCache;

// Process-wide facts the server sets once at start-up and the connection model reads from any thread.
enum tServerMode : int32_t {
    SERVER_STANDALONE = 0,
    SERVER_MASTER = 1,
    SERVER_SLAVE = 2,
};

void SetServerMode(int32_t mode);
int32_t GetServerMode();
inline bool IsSlaveServer() {
    return GetServerMode() == SERVER_SLAVE;
}

// TestLargeRecno: record numbers of tables with large record numbers start at 3000000000.
void SetTestLargeRecno(bool on);
bool GetTestLargeRecno();

// The process-wide definition cache; owned by whoever created it (the server's global state). Null until set:
// connections then find nothing cached and store nothing locally.
void SetGlobalTableCache(tTableCache *cache);
tTableCache *GetGlobalTableCache();

// The summary log (General/LogSummary): the server installs its writer; without one lines are dropped.
using tSummaryLogWriter = void (*)(const char *text);
void SetSummaryLogWriter(tSummaryLogWriter writer);
void WriteSummaryLog(const char *text);

} // namespace vandrel
