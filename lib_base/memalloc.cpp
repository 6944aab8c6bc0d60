#include "lib_base/memalloc.h"

#include "lib_base/assertexp.h"
#include "lib_base/translate.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>

extern "C" void *__libc_malloc(std::size_t size);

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

// How requests are served, read once per request so that the common case costs one load and one branch.
enum : uint8_t {
    kHeapCall = 0,   // the heap, sizes through malloc_usable_size
    kHeapHeader = 1, // the heap, sizes read from the block header
    kHooks = 2,      // at least one hook is installed
};
std::atomic<uint8_t> gMode{kHeapCall};
// Set by the first request; hooks that must see every block are installed only before it.
std::atomic<bool> gRequested{false};

inline void NoteRequest() {
    if (!gRequested.load(std::memory_order_relaxed)) [[unlikely]]
        gRequested.store(true, std::memory_order_relaxed);
}
bool gHeaderSizeOk = false;

// Initial-exec keeps the counter a plain offset from the thread pointer instead of a call per request.
__attribute__((tls_model("initial-exec"))) thread_local int64_t tAllocated = 0;
// Set while this thread reports a failure: a failure inside the report (the translator allocating) must not
// translate again.
thread_local bool tReporting = false;

// The heap keeps each block's size in the word before it (low bits are flags; bit 1 marks a block mapped on
// its own). Reading it directly spares a library call on every request; it is used only when it agreed with
// malloc_usable_size at start.
inline uint64_t HeaderUsableSize(void *block) {
    auto header = reinterpret_cast<std::uintptr_t>(block) - sizeof(std::size_t);
    std::size_t word = *reinterpret_cast<const std::size_t *>(header);
    std::size_t chunk = word & ~static_cast<std::size_t>(7);
    return (word & 2) != 0 ? chunk - 2 * sizeof(std::size_t) : chunk - sizeof(std::size_t);
}

void UpdateMode() {
    bool hooked = gAllocHook.load() != nullptr || gReallocHook.load() != nullptr ||
                  gFreeHook.load() != nullptr || gSizeHook.load() != nullptr;
    gMode.store(hooked ? kHooks : gHeaderSizeOk ? kHeapHeader : kHeapCall);
}

__attribute__((constructor)) void CheckHeaderSize() {
    // Only glibc's own heap has that layout; a replaced malloc (preloaded allocator, checker, sanitizer)
    // keeps the library call, and the probe must not even read before such a block.
    const char *preload = std::getenv("LD_PRELOAD");
    bool ok = (preload == nullptr || *preload == '\0') &&
              reinterpret_cast<void *>(&std::malloc) == reinterpret_cast<void *>(&__libc_malloc);
    for (std::size_t size : {1, 24, 100, 1000, 5000, 300000}) {
        void *block = std::malloc(size);
        ok = ok && block != nullptr && HeaderUsableSize(block) == malloc_usable_size(block);
        std::free(block);
    }
    gHeaderSizeOk = ok;
    UpdateMode();
}

uint64_t SlowBlockSize(void *block) {
    tMemSizeHook sizeHook = gSizeHook.load(std::memory_order_relaxed);
    if (sizeHook != nullptr)
        return sizeHook(block);
    return gHeaderSizeOk ? HeaderUsableSize(block) : malloc_usable_size(block);
}

inline uint64_t BlockSize(void *block) {
    if (gMode.load(std::memory_order_relaxed) == kHeapHeader) [[likely]]
        return HeaderUsableSize(block);
    return SlowBlockSize(block);
}

// Clears a new block. Most requests are small, and for those plain 16-byte stores (overlapping at the end)
// beat a call into the library's memset by a wide margin.
inline void ZeroFill(void *block, uint64_t size) {
    auto p = static_cast<char *>(block);
    static constexpr char kZero[16] = {};
    if (size < 16) {
        if (size >= 8) {
            std::memcpy(p, kZero, 8);
            std::memcpy(p + size - 8, kZero, 8);
        } else {
            for (uint64_t i = 0; i < size; ++i)
                p[i] = 0;
        }
    } else if (size <= 128) {
        for (uint64_t i = 0; i + 16 < size; i += 16)
            std::memcpy(p + i, kZero, 16);
        std::memcpy(p + size - 16, kZero, 16);
    } else {
        std::memset(p, 0, size);
    }
}

// Blocks this large are mapped fresh by the heap, already zero: calloc then skips the clearing.
constexpr uint64_t kFreshMapSize = 128 * 1024;

__attribute__((noinline)) void *SlowAlloc(uint64_t size, int32_t category, const char *sourceFile,
                                          uint32_t sourceLine) {
    void *block;
    tMemAllocHook allocHook = gAllocHook.load(std::memory_order_relaxed);
    if (allocHook != nullptr) {
        block = allocHook(size, category, sourceFile, sourceLine);
        if (block == nullptr)
            return nullptr;
        ZeroFill(block, size);
    } else {
        block = std::calloc(1, size);
        if (block == nullptr)
            return nullptr;
    }
    tAllocated += static_cast<int64_t>(SlowBlockSize(block));
    return block;
}

// Takes a zero-filled block, counted, or null.
inline void *RawAlloc(uint64_t size, int32_t category, const char *sourceFile, uint32_t sourceLine) {
    NoteRequest();
    if (gMode.load(std::memory_order_relaxed) != kHeapHeader || size >= kFreshMapSize) [[unlikely]]
        return SlowAlloc(size, category, sourceFile, sourceLine);
    // malloc plus clearing is cheaper than calloc for small blocks (calloc skips the heap's per-thread
    // cache); the empty asm keeps the compiler from fusing the two back into calloc.
    void *block = std::malloc(size);
    if (block == nullptr) [[unlikely]]
        return nullptr;
    asm("" : "+r"(block));
    ZeroFill(block, size);
    tAllocated += static_cast<int64_t>(HeaderUsableSize(block));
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
    NoteRequest();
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
    if (gMode.load(std::memory_order_relaxed) == kHeapHeader) [[likely]] {
        tAllocated -= static_cast<int64_t>(HeaderUsableSize(block));
        std::free(block);
        return;
    }
    tAllocated -= static_cast<int64_t>(SlowBlockSize(block));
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
    gAllocHook.store(allocHook);
    gReallocHook.store(reallocHook);
    gFreeHook.store(freeHook);
    gSizeHook.store(sizeHook);
    UpdateMode();
}

bool SetMemoryHooksBeforeUse(tMemAllocHook allocHook, tMemReallocHook reallocHook, tMemFreeHook freeHook,
                             tMemSizeHook sizeHook) {
    if (gRequested.load())
        return false;
    SetMemoryHooks(allocHook, reallocHook, freeHook, sizeHook);
    return true;
}

} // namespace vandrel
