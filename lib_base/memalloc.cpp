#include "lib_base/memalloc.h"

#include "lib_base/assertexp.h"
#include "lib_base/translate.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>

namespace vandrel {

namespace {

const char *const kCategoryNames[85] = {
    "Mem_Buffer",
    "Other Objects",
    "tString",
    "StringBuffer",
    "tCommBuffer",
    "tCommBuffer::buffer",
    "ClientBuffer",
    "ClientRecordBuffer",
    "ClientWorkArea",
    "tAutoChar",
    "AutoCharBuffer",
    "TMemoryStream",
    "tBuffer",
    "tDBSocket",
    "Generic Array Lists",
    "tNamedLock",
    "tDBConnection",
    "ODBCConn",
    "tStatement",
    "tTableDefinition",
    "tLockClientConnThread",
    "tRecordLockClient",
    "tLockServerConn",
    "tVirtualLockNode",
    "tOwnerNode",
    "tLockServerNode",
    "tNotifyNode",
    "tRecordLockNode",
    "tOpenCloseNode",
    "tLocationOwner",
    "tTableLocks",
    "tIndexDefinition",
    "tField",
    "tBlobNode",
    "tDBCallInfo",
    "tDATAField",
    "tTableCache",
    "tActionField",
    "tDBProperties",
    "tBindParam",
    "DATAField",
    "FilterNode",
    "tISAMFile",
    "QueryFile",
    "tCache",
    "tDBServer",
    "QorMonitor",
    "Oracle OCI Memory",
    "tQORClient",
    "tManagerClient",
    "tAuditClient",
    "tAuditMonitorClient",
    "tLockClient",
    "tClientTrace",
    "tClientField",
    "tClientWorkArea",
    "tISAMRecordCache",
    "tISAMSeekData",
    "tSortedISAMSeekData",
    "tISAMOrderCache",
    "tISAMFileCache",
    "tSortedIsamCache",
    "tQorClientEnvCache",
    "tQorClientEnvCacheList",
    "tCacheClientConnThread",
    "tQueryCache",
    "tSortedQueryCache",
    "tCacheTimeOutJob",
    "tCacheItem",
    "tThread",
    "tDB2ISAMFile",
    "tMSSQLISAMFile",
    nullptr,
    "tMySQLISAMFile",
    "tOpenEdgeISAMFile",
    "tOracleISAMFile",
    "tPostgresISAMFile",
    "tODBCStatement",
    "tOCI8",
    "tOCI8Stmt",
    "filterYaccStackElement",
    "tConfigEntry",
    "tNamedLockNode",
    "tTraceServer",
    "tTraceNode",
};

std::atomic<tMemAllocHook> gAllocHook{nullptr};
std::atomic<tMemReallocHook> gReallocHook{nullptr};
std::atomic<tMemFreeHook> gFreeHook{nullptr};
std::atomic<tMemSizeHook> gSizeHook{nullptr};

// Initial-exec keeps the counter a plain offset from the thread pointer instead of a call per request.
__attribute__((tls_model("initial-exec"))) thread_local int64_t tAllocated = 0;
// Set while this thread reports a failure: a failure inside the report (the translator allocating) must not
// translate again.
thread_local bool tReporting = false;

inline uint64_t BlockSize(void *block) {
    tMemSizeHook sizeHook = gSizeHook.load(std::memory_order_relaxed);
    return sizeHook != nullptr ? sizeHook(block) : malloc_usable_size(block);
}

// Takes a zero-filled block, counted, or null.
inline void *RawAlloc(uint64_t size, int32_t category, const char *sourceFile, uint32_t sourceLine) {
    void *block;
    tMemAllocHook allocHook = gAllocHook.load(std::memory_order_relaxed);
    if (allocHook != nullptr) {
        block = allocHook(size, category, sourceFile, sourceLine);
        if (block == nullptr)
            return nullptr;
    } else {
        // malloc plus clearing is cheaper than calloc for the small blocks that dominate here.
        block = std::malloc(size);
        if (block == nullptr)
            return nullptr;
    }
    std::memset(block, 0, size);
    tAllocated += static_cast<int64_t>(BlockSize(block));
    return block;
}

struct tReportingScope {
    bool outer;
    tReportingScope() : outer(tReporting) { tReporting = true; }
    ~tReportingScope() { tReporting = outer; }
};

const char *ReportFormat(const char *text) {
    return tReporting ? text : Translate("memalloc", text);
}

[[noreturn]] __attribute__((noinline, cold)) void AllocFailure(uint64_t size, int32_t category,
                                                               const char *sourceFile, uint32_t sourceLine) {
    const char *format =
        ReportFormat("\n*** Memory Allocation Failure ***\n*** Failed to alloc %u bytes as [%s] "
                     "***\n*** Request from file [%s] line [%u] ***\n");
    tReportingScope scope;
    char report[1024];
    std::snprintf(report, sizeof report, format, static_cast<uint32_t>(size), MemoryCategoryName(category),
                  sourceFile != nullptr ? sourceFile : "(null)", sourceLine);
    DoAssert("memalloc", __LINE__, report, 0);
}

[[noreturn]] __attribute__((noinline, cold)) void ReallocFailure(uint64_t size, const char *sourceFile,
                                                                 uint32_t sourceLine) {
    const char *format = ReportFormat("\n*** Memory Allocation Failure ***\n*** Failed to realloc %u bytes ] "
                                      "***\n*** Request from file [%s] line [%u] ***\n");
    tReportingScope scope;
    char report[1024];
    std::snprintf(report, sizeof report, format, static_cast<uint32_t>(size),
                  sourceFile != nullptr ? sourceFile : "(null)", sourceLine);
    DoAssert("memalloc", __LINE__, report, 0);
}

} // namespace

const char *MemoryCategoryName(int32_t category) {
    if (category < 0 || category > 84 || kCategoryNames[category] == nullptr)
        return "UNKNOWN";
    return kCategoryNames[category];
}

void *MemAlloc(uint64_t size, int32_t category, const char *sourceFile, uint32_t sourceLine) {
    void *block = RawAlloc(size, category, sourceFile, sourceLine);
    if (block == nullptr) [[unlikely]]
        AllocFailure(size, category, sourceFile, sourceLine);
    return block;
}

void *MemTryAlloc(uint64_t size, int32_t category, const char *sourceFile, uint32_t sourceLine) noexcept {
    return RawAlloc(size, category, sourceFile, sourceLine);
}

void *MemRealloc(void *block, uint64_t newSize, int32_t /*category*/, const char *sourceFile,
                 uint32_t sourceLine) {
    // realloc to 0 would free the block and look like a failure.
    if (newSize == 0)
        newSize = 1;
    uint64_t oldSize = block != nullptr ? BlockSize(block) : 0;
    tMemReallocHook reallocHook = gReallocHook.load(std::memory_order_relaxed);
    void *moved = reallocHook != nullptr ? reallocHook(block, newSize) : std::realloc(block, newSize);
    if (moved == nullptr) [[unlikely]]
        ReallocFailure(newSize, sourceFile, sourceLine);
    tAllocated += static_cast<int64_t>(BlockSize(moved)) - static_cast<int64_t>(oldSize);
    return moved;
}

void MemFree(void *block, int32_t, const char *, uint32_t) {
    if (block == nullptr)
        return;
    tAllocated -= static_cast<int64_t>(BlockSize(block));
    tMemFreeHook freeHook = gFreeHook.load(std::memory_order_relaxed);
    if (freeHook != nullptr)
        freeHook(block);
    else
        std::free(block);
}

uint64_t MemSize(const void *block) {
    return block != nullptr ? BlockSize(const_cast<void *>(block)) : 0;
}

int64_t GetThreadAllocated() {
    return tAllocated;
}

void SetMemoryHooks(tMemAllocHook allocHook, tMemReallocHook reallocHook, tMemFreeHook freeHook,
                    tMemSizeHook sizeHook) {
    gAllocHook.store(allocHook, std::memory_order_relaxed);
    gReallocHook.store(reallocHook, std::memory_order_relaxed);
    gFreeHook.store(freeHook, std::memory_order_relaxed);
    gSizeHook.store(sizeHook, std::memory_order_release);
}

} // namespace vandrel
