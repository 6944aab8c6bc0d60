#pragma once

#include <cstddef>
#include <cstdint>

namespace vandrel {

// What a heap block is for. Every request names one; the allocator uses it only in its failure report and
// hands it to an installed allocate hook. MemoryCategoryName gives the fixed text of each.
enum MemoryCategory : int32_t {
    MC_Mem_Buffer = 0,
    MC_Other_Objects = 1,
    MC_tString = 2,
    MC_StringBuffer = 3,
    MC_tCommBuffer = 4,
    MC_tCommBuffer_buffer = 5,
    MC_ClientBuffer = 6,
    MC_ClientRecordBuffer = 7,
    MC_ClientWorkArea = 8,
    MC_tAutoChar = 9,
    MC_AutoCharBuffer = 10,
    MC_TMemoryStream = 11,
    MC_tBuffer = 12,
    MC_tDBSocket = 13,
    MC_Generic_Array_Lists = 14,
    MC_tNamedLock = 15,
    MC_tDBConnection = 16,
    MC_ODBCConn = 17,
    MC_tStatement = 18,
    MC_tTableDefinition = 19,
    MC_tLockClientConnThread = 20,
    MC_tRecordLockClient = 21,
    MC_tLockServerConn = 22,
    MC_tVirtualLockNode = 23,
    MC_tOwnerNode = 24,
    MC_tLockServerNode = 25,
    MC_tNotifyNode = 26,
    MC_tRecordLockNode = 27,
    MC_tOpenCloseNode = 28,
    MC_tLocationOwner = 29,
    MC_tTableLocks = 30,
    MC_tIndexDefinition = 31,
    MC_tField = 32,
    MC_tBlobNode = 33,
    MC_tDBCallInfo = 34,
    MC_tDATAField = 35,
    MC_tTableCache = 36,
    MC_tActionField = 37,
    MC_tDBProperties = 38,
    MC_tBindParam = 39,
    MC_DATAField = 40,
    MC_FilterNode = 41,
    MC_tISAMFile = 42,
    MC_QueryFile = 43,
    MC_tCache = 44,
    MC_tDBServer = 45,
    MC_QorMonitor = 46,
    MC_Oracle_OCI_Memory = 47,
    MC_tQORClient = 48,
    MC_tManagerClient = 49,
    MC_tAuditClient = 50,
    MC_tAuditMonitorClient = 51,
    MC_tLockClient = 52,
    MC_tClientTrace = 53,
    MC_tClientField = 54,
    MC_tClientWorkArea = 55,
    MC_tISAMRecordCache = 56,
    MC_tISAMSeekData = 57,
    MC_tSortedISAMSeekData = 58,
    MC_tISAMOrderCache = 59,
    MC_tISAMFileCache = 60,
    MC_tSortedIsamCache = 61,
    MC_tQorClientEnvCache = 62,
    MC_tQorClientEnvCacheList = 63,
    MC_tCacheClientConnThread = 64,
    MC_tQueryCache = 65,
    MC_tSortedQueryCache = 66,
    MC_tCacheTimeOutJob = 67,
    MC_tCacheItem = 68,
    MC_tThread = 69,
    MC_tDB2ISAMFile = 70,
    MC_tMSSQLISAMFile = 71,
    MC_tMySQLISAMFile = 73,
    MC_tOpenEdgeISAMFile = 74,
    MC_tOracleISAMFile = 75,
    MC_tPostgresISAMFile = 76,
    MC_tODBCStatement = 77,
    MC_tOCI8 = 78,
    MC_tOCI8Stmt = 79,
    MC_filterYaccStackElement = 80,
    MC_tConfigEntry = 81,
    MC_tNamedLockNode = 82,
    MC_tTraceServer = 83,
    MC_tTraceNode = 84,
};

// The category's fixed text; "UNKNOWN" for 72, negative numbers and numbers above 84.
const char *MemoryCategoryName(int32_t category);

// The tracked allocator. Every heap block of the process comes from here (operator new included).
// Blocks are zero-filled; each thread counts the usable bytes it holds. A failed request is never returned:
// it is reported ("*** Memory Allocation Failure ***") through DoAssert, which throws tAssertException.
// Safe from any thread; takes no lock.
void *MemAlloc(uint64_t size, int32_t category, const char *sourceFile, uint32_t sourceLine);
// Contents are kept up to the smaller of the old and new sizes; bytes beyond the old size are not cleared.
// A null block allocates; a new size of 0 keeps a 1-byte block (the block is never freed here).
void *MemRealloc(void *block, uint64_t newSize, int32_t category, const char *sourceFile,
                 uint32_t sourceLine);
// A null block is ignored.
void MemFree(void *block, int32_t category = MC_Other_Objects, const char *sourceFile = nullptr,
             uint32_t sourceLine = 0);
// The block's usable size (block-size hook, else the heap); 0 for null.
uint64_t MemSize(const void *block);
// As MemAlloc, but returns null on failure instead of reporting. For the few callers that must not assert
// (nothrow operator new, the assertion's own reserve).
void *MemTryAlloc(uint64_t size, int32_t category, const char *sourceFile, uint32_t sourceLine) noexcept;

// Bytes the calling thread obtained minus those it released; negative when it frees others' blocks.
int64_t GetThreadAllocated();

// Hooks that replace the process heap (a host of the client library installs its own). Installed together,
// before the first request of the process; a null hook restores the heap for that step.
using tMemAllocHook = void *(*)(uint64_t size, int32_t category, const char *sourceFile, uint32_t sourceLine);
using tMemReallocHook = void *(*)(void *block, uint64_t newSize);
using tMemFreeHook = void (*)(void *block);
using tMemSizeHook = uint64_t (*)(void *block);
void SetMemoryHooks(tMemAllocHook allocHook, tMemReallocHook reallocHook, tMemFreeHook freeHook,
                    tMemSizeHook sizeHook);
// As SetMemoryHooks, but only while no block has been requested yet in this copy of the allocator: a hook
// that came later would be asked to free or size blocks that the heap gave. False (nothing changed) once a
// block was requested.
bool SetMemoryHooksBeforeUse(tMemAllocHook allocHook, tMemReallocHook reallocHook, tMemFreeHook freeHook,
                             tMemSizeHook sizeHook);

} // namespace vandrel
