/*
 * kvapi.h - the client API of the Vandrel database access gateway.
 *
 * A program connects to a Vandrel server, opens tables of a database environment and works with them as
 * ISAM files (open, seek, skip, read, write, lock), runs SQL, administers the server and writes audit
 * records, all through the ZQ_ functions below. Link with libkvapi (pkg-config --cflags --libs kvapi).
 *
 * Conventions shared by every function:
 *  - Handles are opaque pointers returned by a creating function of their family and released by its
 *    release function; a handle is used only with the functions of its own family.
 *  - Results are 16-bit statuses unless stated: 0 (or a positive count) on success, negative on failure.
 *    KVAPI_NO_CONNECTION (-2) when the handle is null or not connected (nothing is sent);
 *    KVAPI_COMM_PROGRAM_ERROR (-88) when the transfer failed (the connection is then closed);
 *    KVAPI_COMM_PARAM_ERROR (-86) when the server's reply did not fit the request;
 *    KVAPI_COMMAND_FAILED (-19) when the library itself refused or failed the call.
 *    No function lets an exception or an assertion reach the caller.
 *  - Texts are NUL-terminated 8-bit texts. Output buffers are the caller's: a function with a size argument
 *    honours it; one without writes at most the size named in its comment (KVAPI_*_SIZE), always with a NUL.
 *  - Texts of unknown size come back through a char** argument in a block that the caller frees with
 *    ZQ_FreeMem. An empty text allocates nothing and leaves the char** target unchanged.
 *  - Record numbers are 32-bit in the plain functions and doubles in the functions ending in Dbl.
 *  - A connection handle serves one thread at a time.
 *  - Settings and diagnostics come from "kvapi.ini" in the current directory (section GENERAL: ClientLog,
 *    ZQAPITrace, CacheTrace, ReplyTimeout, TLSVerifyPeer, TLSRequired, TLSCAFile, ...).
 */
#ifndef KVAPI_H
#define KVAPI_H

#include <stdint.h>

#if defined(KVAPI_BUILD)
#define KVAPI_API __attribute__((visibility("default")))
#else
#define KVAPI_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Handle families. */
typedef void *ZQ_QORCONN;      /* data connection: ZQ_GetQorConn / ZQ_Release */
typedef void *ZQ_MANAGER;      /* manager connection: ZQ_GetManager / ZQ_ReleaseManager */
typedef void *ZQ_AUDIT;        /* audit connection: ZQ_GetAudit / ZQ_ReleaseAudit */
typedef void *ZQ_AUDITMONITOR; /* audit monitor connection: ZQ_GetAuditMonitor / ZQ_ReleaseAuditMonitor */
typedef void *ZQ_LOCKCLIENT;   /* lock-server connection: ZQ_GetLockClient / ZQ_ReleaseLockClient */

/* Statuses the library produces itself, and the common ones of the server. */
#define KVAPI_NO_ERROR 0
#define KVAPI_NO_CONNECTION (-2)
#define KVAPI_INVALID_FILE (-10)
#define KVAPI_INVALID_OPERATION (-13)
#define KVAPI_INVALID_KEY_NUM (-14)
#define KVAPI_COMMAND_FAILED (-19)
#define KVAPI_NOT_OPENED (-24)
#define KVAPI_NO_RECORD_FOUND (-25)
#define KVAPI_NO_RECORD_EQUAL (-28)
#define KVAPI_RECORD_LOCKED (-31)
#define KVAPI_NO_CONN_ALLOWED (-36)
#define KVAPI_COMM_PARAM_ERROR (-86)
#define KVAPI_COMM_PROGRAM_ERROR (-88)
#define KVAPI_INVALID_BUILD (-99)

/* Sizes of the output buffers of functions without a size argument (bytes, NUL included). */
#define KVAPI_VERSION_SIZE 13     /* ZQ_GetApiVersion */
#define KVAPI_BUILD_SIZE 64       /* ZQ_GetApiBuild, ZQ_GetBuild, ZQ_GetBuild2, ZQ_Version */
#define KVAPI_SERVERTEXT_SIZE 256 /* ZQ_GetServerType, ZQ_GetServerInfo */

/* Allocator hooks (ZQ_SetMemoryMgmtFn2). */
typedef void *(*ZQ_ALLOCFN)(uint64_t size, int32_t category, const char *sourceFile, uint32_t sourceLine);
typedef void *(*ZQ_REALLOCFN)(void *block, uint64_t size);
typedef void (*ZQ_FREEFN)(void *block);
typedef uint64_t (*ZQ_SIZEFN)(void *block);

/* ---- Library ---------------------------------------------------------------------------------------- */

/* Installs the library's allocator hooks. They take effect only when called before the library has
 * allocated anything (that is, before any other function); a later call changes nothing. The host
 * program's own operator new and malloc are never replaced. */
KVAPI_API void ZQ_SetMemoryMgmtFn2(ZQ_ALLOCFN allocFn, ZQ_REALLOCFN reallocFn, ZQ_FREEFN freeFn,
                                   ZQ_SIZEFN sizeFn);
/* Frees a block that a function handed back through a char** argument; null does nothing. Returns 0. */
KVAPI_API int16_t ZQ_FreeMem(void *block);

/* The library's build text ("YYYYMMDD-YYYYMMDD") into buffer (KVAPI_BUILD_SIZE). Returns 0. */
KVAPI_API int16_t ZQ_GetApiBuild(int32_t ignored, char *buffer);
/* The library's version text into buffer (KVAPI_VERSION_SIZE). Returns 0. */
KVAPI_API int16_t ZQ_GetApiVersion(int32_t ignored, char *buffer);
/* Always 0 (false). */
KVAPI_API int32_t ZQ_GetApiDebug(void);
/* Keeps the pointer; nothing reads it. */
KVAPI_API void ZQ_SetExitFlag(void *flag);
/* Does nothing. */
KVAPI_API void ZQ_InitCache(void);
/* Returns -2. */
KVAPI_API int16_t ZQ_FieldCount(void);
/* Obsolete: each logs that it is obsolete and returns 0. */
KVAPI_API int16_t ZQ_SyncFiles(void);
KVAPI_API int16_t ZQ_SetAutoScan(void);
KVAPI_API int16_t ZQ_SetFields(void);
KVAPI_API int16_t ZQ_ErrorCountManager(void);

#ifdef __cplusplus
}
#endif

#endif /* KVAPI_H */
