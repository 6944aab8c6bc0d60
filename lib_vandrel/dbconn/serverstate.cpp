/*
 * Keeps four process-wide values, each in its own atomic, so threads can read one while another
 * thread sets it, without a lock. Setting one value is independent of the others.
 */
#include "lib_vandrel/dbconn/serverstate.h"

#include <atomic>

namespace vandrel {

namespace {
std::atomic<int32_t> g_serverMode{SERVER_STANDALONE};
std::atomic<bool> g_testLargeRecno{false};
std::atomic<tTableCache *> g_tableCache{nullptr};
std::atomic<tSummaryLogWriter> g_summaryWriter{nullptr};
} // namespace

void SetServerMode(int32_t mode) {
    g_serverMode.store(mode);
}
int32_t GetServerMode() {
    return g_serverMode.load();
}
void SetTestLargeRecno(bool on) {
    g_testLargeRecno.store(on);
}
bool GetTestLargeRecno() {
    return g_testLargeRecno.load();
}
void SetGlobalTableCache(tTableCache *cache) {
    g_tableCache.store(cache);
}
tTableCache *GetGlobalTableCache() {
    return g_tableCache.load();
}
void SetSummaryLogWriter(tSummaryLogWriter writer) {
    g_summaryWriter.store(writer);
}
void WriteSummaryLog(const char *text) {
    // Loads the pointer once, so the writer tested is the writer called even if another thread
    // replaces it in between.
    if (tSummaryLogWriter writer = g_summaryWriter.load())
        writer(text);
}

} // namespace vandrel
