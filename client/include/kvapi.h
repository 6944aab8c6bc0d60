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
 *    KVAPI_COMM_PROGRAM_ERROR (-88) when the transfer failed or no reply came within ReplyTimeout (the
 *    connection is then closed; ZQ_GetError says which, and that the outcome of the request is not known);
 *    KVAPI_COMM_PARAM_ERROR (-86) when the server's reply did not fit the request;
 *    KVAPI_COMMAND_FAILED (-19) when the library itself refused or failed the call.
 *    No function lets an exception or an assertion reach the caller.
 *  - Texts are NUL-terminated 8-bit texts. Output buffers are the caller's: a function with a size argument
 *    writes at most size bytes, the NUL included (a longer text is cut to size - 1 bytes and its NUL;
 *    nothing when size is 0); one without writes at most the size named in its comment (KVAPI_*_SIZE),
 *    always with a NUL. A size counts the whole buffer, never the buffer less its NUL.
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

/* Output buffers of the manager, audit and lock-client functions without a size argument. */
#define KVAPI_USERLIST_SIZE 786432  /* ZQ_InfoManager */
#define KVAPI_LOG_SIZE 1048576      /* ZQ_ErrorLog, ZQ_DiagLog, ZQ_DiagFile, ZQ_AuditMonitorErrorLog */
#define KVAPI_DEFINITION_SIZE 32768 /* ZQ_LockClientGetStruct */
#define KVAPI_TEXT_SIZE 4096        /* the other text outputs of those families */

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

/* ---- Data connections ------------------------------------------------------------------------------ */

/* A session on one environment of a server: tables opened as work areas (ids returned by ZQ_Open),
 * navigation, field access, writes, locks, soft locks and transactions. Statuses are the server's; -2, -88,
 * -86 and -19 as above; -24 for a work-area id that is not open. A connection handle serves one thread at a
 * time. Record numbers: int32 in the plain functions, double in those ending in Dbl. */

KVAPI_API void ZQ_SetAppPort(int32_t port);
KVAPI_API void ZQ_Shutdown(void);
/* A new data connection for the server's port (0 means 7890); the type is only traced. */
KVAPI_API void *ZQ_GetQorConn(int16_t type, int16_t preferredPort);
KVAPI_API int16_t ZQ_Release(void *handle);
/* Connects to server (name or dotted address), logs in to environment ("DBMS/alias") as user. */
KVAPI_API int16_t ZQ_Connect(void *handle, const char *server, const char *environment, const char *user);
KVAPI_API int16_t ZQ_DisConnect(void *handle);
KVAPI_API int16_t ZQ_IsConnected(void *handle);
KVAPI_API int16_t ZQ_GetServerType(void *handle, char *buffer);   /* KVAPI_SERVERTEXT_SIZE */
KVAPI_API int16_t ZQ_GetServerInfo(void *handle, char *buffer);   /* KVAPI_SERVERTEXT_SIZE */
KVAPI_API int16_t ZQ_AddConfig(void *handle, uint8_t option, const char *value);
/* The reply text goes back into data (size bytes, NUL included); returns its length + 1. */
KVAPI_API int16_t ZQ_InternalF(void *handle, int16_t operation, char *data, int16_t length, int16_t size);
/* The reply text goes to buffer (size bytes, NUL included). */
KVAPI_API int16_t ZQ_Config(void *handle, const char *parameter, char *buffer, int16_t size);
KVAPI_API int16_t ZQ_APICache(void *handle, const char *command, char **out);
/* The item's text into buffer (size bytes, NUL included); returns its length + 1. */
KVAPI_API int16_t ZQ_GetInfo(void *handle, int16_t item, char *buffer, int16_t length, int16_t size);
KVAPI_API int16_t ZQ_Ping(void *handle, int32_t count, uint32_t *milliseconds);
KVAPI_API int16_t ZQ_GetIO(void *handle, char *buffer, int16_t threshold); /* KVAPI_TEXT_SIZE */
/* The check-up text into buffer (size bytes, NUL included); returns the characters copied. */
KVAPI_API int16_t ZQ_Checkup(void *handle, char *buffer, int16_t size);
/* The reply text goes back into data (size bytes, NUL included); returns its length + 1. */
KVAPI_API int16_t ZQ_SqlReplay(void *handle, int16_t operation, char *data, int32_t length, int32_t size);
KVAPI_API int16_t ZQ_GetBuild(void *handle, char *buffer);  /* KVAPI_BUILD_SIZE */
KVAPI_API int16_t ZQ_GetBuild2(void *handle, char *buffer); /* KVAPI_BUILD_SIZE */
KVAPI_API int16_t ZQ_Version(void *handle, char *buffer);   /* KVAPI_BUILD_SIZE */
KVAPI_API int16_t ZQ_GetSecurityLevel(void *handle, uint32_t *level);
KVAPI_API int16_t ZQ_SetAuthentication(void *handle, const char *user, const char *password);
/* The last error's text into buffer (size bytes, NUL included). */
KVAPI_API int16_t ZQ_GetError(void *handle, char *buffer, int16_t size);
KVAPI_API int16_t ZQ_SetThreadID(void *handle, int32_t threadId);
KVAPI_API int16_t ZQ_DrvSetDeleted(void *handle, int16_t deleted);
KVAPI_API int16_t ZQ_StrCmtCtl(void *handle);
KVAPI_API int16_t ZQ_EndCmtCtl(void *handle);
/* Flushes the soft locks of every work area first; commits only when that succeeded. */
KVAPI_API int16_t ZQ_Commit(void *handle, const char *description);
/* Drops the soft locks, then rolls back. */
KVAPI_API int16_t ZQ_Rollbk(void *handle);
KVAPI_API int16_t ZQ_RowCount(void *handle, uint32_t *count);

/* Work areas. Key numbers: 1 the record-number order, 2 the first index, and so on. */
KVAPI_API int16_t ZQ_Open(void *handle, const char *table, uint8_t readOnly, uint8_t exclusive);
KVAPI_API int16_t ZQ_Close(void *handle, int16_t wa);
KVAPI_API int16_t ZQ_JustClose(void *handle, int16_t wa);
KVAPI_API int16_t ZQ_First(void *handle, int16_t wa);
KVAPI_API int16_t ZQ_Last(void *handle, int16_t wa);
KVAPI_API int16_t ZQ_Skip(void *handle, int16_t wa, int16_t ignored, int32_t count);
KVAPI_API int16_t ZQ_ChainR(void *handle, int16_t wa, int16_t ignored, int32_t recno);
KVAPI_API int16_t ZQ_ChainRDbl(void *handle, int16_t wa, int16_t ignored, double recno);
/* The key values stand in the record buffer (ZQ_SetInternalFld). */
KVAPI_API int16_t ZQ_Seek(void *handle, int16_t wa, int16_t ignored, int16_t keyFields, uint8_t lock,
                          uint8_t soft, int16_t keyLength);
KVAPI_API int16_t ZQ_Seek2(void *handle, int16_t wa, const char *key, int16_t keyLength, int16_t soft);
KVAPI_API int16_t ZQ_SetKey(void *handle, int16_t wa, int16_t key);
KVAPI_API int16_t ZQ_SetKeyC(void *handle, int16_t wa, const char *indexName);
KVAPI_API int16_t ZQ_GetKeys(void *handle, int16_t wa, char *buffer, int16_t key); /* KVAPI_TEXT_SIZE */
KVAPI_API int16_t ZQ_GetKeyNames(void *handle, int16_t wa, char *buffer);           /* KVAPI_TEXT_SIZE */
KVAPI_API int16_t ZQ_ChgQuery(void *handle, int16_t wa, const char *filter);
KVAPI_API int16_t ZQ_ChgQueryEx(void *handle, int16_t wa, const char *filter, int16_t *translated);
KVAPI_API int16_t ZQ_FilterEx(void *handle, int16_t wa, int16_t level, const char *expression);
KVAPI_API int32_t ZQ_GetTotalRecs(void *handle, int16_t wa);
KVAPI_API double ZQ_GetTotalRecsDbl(void *handle, int16_t wa);
KVAPI_API int32_t ZQ_RecNo(void *handle, int16_t wa);
KVAPI_API double ZQ_RecNoDbl(void *handle, int16_t wa);
KVAPI_API int16_t ZQ_Bof(void *handle, int16_t wa);
KVAPI_API int16_t ZQ_Eof(void *handle, int16_t wa);
KVAPI_API int16_t ZQ_GetColCount(void *handle, int16_t wa);
/* name: 30 bytes (ZQ_GetFieldDesc) or 128 bytes (ZQ_GetFieldDesc2). */
KVAPI_API int16_t ZQ_GetFieldDesc(void *handle, int16_t wa, int16_t index, char *name, char *type, int16_t *size,
                                  int16_t *length, int16_t *decimals);
KVAPI_API int16_t ZQ_GetFieldDesc2(void *handle, int16_t wa, int16_t index, char *name, char *type,
                                   int16_t *size, int16_t *length, int16_t *decimals);
KVAPI_API char *ZQ_GetInternalRec(void *handle, int16_t wa);
KVAPI_API char *ZQ_GetInternalFld(void *handle, int16_t wa, const char *field);
KVAPI_API char *ZQ_GetInternalFldN(void *handle, int16_t wa, int16_t field);
KVAPI_API int16_t ZQ_SetInternalFld(void *handle, int16_t wa, const char *field, const void *value);
KVAPI_API int16_t ZQ_SetInternalFldN(void *handle, int16_t wa, int16_t field, const void *value);
KVAPI_API int16_t ZQ_InitRecord(void *handle, int16_t wa);
KVAPI_API int16_t ZQ_Write(void *handle, int16_t wa);
KVAPI_API int16_t ZQ_Write2(void *handle, int16_t wa, int16_t ignored, uint8_t option);
KVAPI_API int16_t ZQ_UpdateR(void *handle, int16_t wa, int16_t ignored, int32_t recno);
KVAPI_API int16_t ZQ_UpdateRDbl(void *handle, int16_t wa, int16_t ignored, double recno);
KVAPI_API int16_t ZQ_DeleteR(void *handle, int16_t wa, int32_t recno);
KVAPI_API int16_t ZQ_DeleteRDbl(void *handle, int16_t wa, double recno);
KVAPI_API int16_t ZQ_RecallR(void *handle, int16_t wa, int32_t recno);
KVAPI_API int16_t ZQ_RecallRDbl(void *handle, int16_t wa, double recno);
KVAPI_API int16_t ZQ_SetDeleted(void *handle, int16_t wa, int16_t deleted);
KVAPI_API int16_t ZQ_Lock(void *handle, int16_t wa, int32_t recno);
KVAPI_API int16_t ZQ_LockDbl(void *handle, int16_t wa, double recno);
KVAPI_API int16_t ZQ_UnLock(void *handle, int16_t wa, int32_t recno);
KVAPI_API int16_t ZQ_UnLockDbl(void *handle, int16_t wa, double recno);
KVAPI_API int16_t ZQ_FLock(void *handle, int16_t wa, int16_t exclusive);
KVAPI_API int16_t ZQ_FUnLock(void *handle, int16_t wa);
/* owner: KVAPI_TEXT_SIZE, written only for -31. */
KVAPI_API int16_t ZQ_MultLock(void *handle, int16_t wa, const char *recnos, char *owner);
KVAPI_API int16_t ZQ_SoftLock(void *handle, int16_t wa, int64_t recno, int32_t updateMode);
KVAPI_API int16_t ZQ_SoftFlush(void *handle, int16_t wa, int64_t recno, int32_t defaultMode, char **message,
                               char **released);
KVAPI_API int16_t ZQ_SoftFree(void *handle, int16_t wa, int64_t recno, char **released);
KVAPI_API int16_t ZQ_SoftList(void *handle, int16_t wa, char **list);

/* SQL statements and queries. Like every call, these wait at most ReplyTimeout seconds (kvapi.ini, default
 * 300; 0 waits without limit) for the server's reply, then answer KVAPI_COMM_PROGRAM_ERROR and close the
 * connection (the outcome is then not known): a server that stops answering never holds a call. A server of
 * this build sends keep-alive frames while it works on any request of this library (at most 30 s apart,
 * sooner with its General/DBPulse), and each starts the wait again: a live server's long statement, pack or
 * index build is answered with its outcome, and only a server that is gone, stopped or cut off ends a call
 * so.
 * Parameter descriptors are texts of entries "T/LLL/F/" (type letter, length in three or more digits, flag
 * character) ended by "*"; the data block holds the values one after another. A descriptor that does not have
 * that form gives -19. */
#define KVAPI_PROCEDURE_SIZE 4096 /* ZQ_ProcExec: the room of the descriptor and of the data block, each */

/* Executes sql: its first length characters, or all of it for 0. ZQ_RowCount then gives the row count. */
KVAPI_API int16_t ZQ_Execute(void *handle, const char *sql, int32_t length);
/* Executes sql once per row of optionText (rows separated by 0x01, values by 0x02), in one transaction
 * unless the session is inside its own. */
KVAPI_API int16_t ZQ_Execute2(void *handle, const char *sql, int32_t option, const char *optionText);
/* Inserts the rows of data (length bytes, 1 up to the string-size limit) into the listed fields of table;
 * the server gives them new record numbers. */
KVAPI_API int16_t ZQ_DBInsert(void *handle, const char *table, const char *fields, const char *data,
                              int32_t length);
/* A stored procedure: the first descriptor entry gives the length of the procedure name at the start of
 * data, the others the inputs that follow it ('A'/'D' texts, 'F' doubles, 'L' one byte). Both are rewritten
 * with the outputs ("C/LLL/0/" texts, each with its NUL, the next value written over it; "F/008/0/"
 * doubles). Both hold KVAPI_PROCEDURE_SIZE bytes. Returns the number of outputs, -47 for an output text of
 * 1000 characters or more, -40 when the outputs do not fit (the outputs read so far stay). */
KVAPI_API int16_t ZQ_ProcExec(void *handle, char *descriptor, void *data);
/* A query as a work area (read with ZQ_First, ZQ_Skip and the field functions, closed with ZQ_Close): an id
 * below 16384 for a result kept on the server, from 16384 for one read whole into the client (forward
 * only). ZQ_Query2 binds option, the values separated by 0x02, to the query's markers in order, as text. */
KVAPI_API int16_t ZQ_Query(void *handle, const char *sql);
KVAPI_API int16_t ZQ_Query2(void *handle, const char *sql, const char *option);
/* The whole result of a query: structure ("name,type,length,decimals;" per field) and rows (per row the
 * fields one after another: texts blank-padded to their length, 'N' 8 bytes, memos an int32 length and the
 * bytes), each in a block to free with ZQ_FreeMem; rowsLength receives the length of the rows. */
KVAPI_API int16_t ZQ_SqlToArr(void *handle, const char *sql, const char *option, char **structure,
                              char **rows, int32_t *rowsLength);
/* A prepared statement as a work area; each ZQ_SqlBind runs it with new values (read with ZQ_First ...). */
KVAPI_API int16_t ZQ_SqlPrepare(void *handle, const char *sql);
KVAPI_API int16_t ZQ_SqlBind(void *handle, int16_t wa, const char *descriptor, const void *data);
/* Frees a prepared statement; -15 while the server still uses it (the work area stays). */
KVAPI_API int16_t ZQ_SqlFree(void *handle, int16_t wa);
/* The thread id of the server session. */
KVAPI_API int32_t ZQ_GetSID(void *handle);
/* The database session id into buffer (size bytes, always NUL-terminated); returns its length + 1. */
KVAPI_API int32_t ZQ_GetDBSID(void *handle, char *buffer, int16_t size);

/* ---- Tables and views ------------------------------------------------------------------------------ */

/* Size of the view texts of ZQ_HasView and ZQ_ViewStruct (bytes, NUL included). */
#define KVAPI_VIEWTEXT_SIZE 8192

/* A table-creation descriptor of count entries (none below 1) for ZQ_CreateFile; the two options are kept
 * but not sent. ZQ_SetCreateField fills entry index (0 to count - 1): a name of 34 characters or more is cut
 * to 33; an index outside the entries or a null descriptor changes nothing and gives -19; otherwise the
 * result is flags. ZQ_CreateFile sends the entries (name, type letter, length, decimals) and frees the
 * descriptor once the request has been exchanged, whatever the server answered; after -2 or -88 it stays
 * with the caller, who may try again. A null descriptor gives -19 with nothing sent. */
KVAPI_API void *ZQ_GetCreateStruct(int16_t count, uint8_t option1, uint8_t option2);
KVAPI_API int16_t ZQ_SetCreateField(void *descriptor, int16_t index, const char *name, uint8_t type,
                                    int16_t length, int16_t decimals, int16_t flags);
KVAPI_API int16_t ZQ_CreateFile(void *handle, const char *table, void *descriptor);
KVAPI_API int16_t ZQ_DeleteFile(void *handle, const char *table);
/* An empty index name drops all of the table's indexes. */
KVAPI_API int16_t ZQ_DeleteIndex(void *handle, const char *table, const char *index);
KVAPI_API int16_t ZQ_Refresh(void *handle, const char *table);
/* The yes/no functions: 1 yes, 0 no or refused (ZQ_GetError tells why), -2 and -88 as above. A null index
 * asks for the table alone. */
KVAPI_API int16_t ZQ_CanOpen(void *handle, const char *table, const char *index);
KVAPI_API int16_t ZQ_SPExist(void *handle, const char *procedure);
KVAPI_API int16_t ZQ_IsView(void *handle, const char *name);
KVAPI_API int16_t ZQ_ViewOne(void *handle, const char *view, const char *table);
/* fields: table,field pairs separated by commas ("T1,*" for every field of T1). */
KVAPI_API int16_t ZQ_ViewMulti(void *handle, const char *view, const char *tables, const char *fields);
/* The master table and the field list of a view, each KVAPI_VIEWTEXT_SIZE (empty when it is no view). */
KVAPI_API int16_t ZQ_ViewStruct(void *handle, const char *view, char *master, char *fields);
KVAPI_API int16_t ZQ_View2DB(void *handle, const char *view, const char *table);
KVAPI_API int16_t ZQ_ViewRename(void *handle, const char *view, const char *newName);
/* 1 when views use the table, their names separated by commas into buffer (KVAPI_VIEWTEXT_SIZE). */
KVAPI_API int16_t ZQ_HasView(void *handle, const char *table, char *buffer);

/* Memos and table maintenance.
 * Memo field numbers are the field's 1-based position in the field list; record number 0 is the current
 * record. A memo written with ZQ_Blob_Write reaches the database with the record's next update or insert. */
/* The memo's length, or a negative status. On current servers the bytes come with it, so that the next
 * ZQ_Blob_Read of the same memo sends nothing. */
KVAPI_API int32_t ZQ_Blob_Length(void *handle, int16_t wa, int16_t field, int32_t recno);
/* Up to length bytes of the memo into buffer; the rest of the length is zero-filled. 0 or a status. */
KVAPI_API int16_t ZQ_Blob_Read(void *handle, int16_t wa, int16_t field, int32_t recno, char *buffer,
                               int32_t length);
KVAPI_API int16_t ZQ_Blob_Write(void *handle, int16_t wa, int16_t field, const void *data, int32_t length);
/* The fields the server sends for the work area ("," between names; empty or null: all of them). */
KVAPI_API int16_t ZQ_SrvMap(void *handle, int16_t wa, const char *map);
/* Removes the records marked deleted and reads the current record again; the server's status. */
KVAPI_API int16_t ZQ_Pack(void *handle, int16_t wa);
/* Empties the table. */
KVAPI_API int16_t ZQ_Clear(void *handle, int16_t wa);
/* A physical or a virtual index on the work area's table; key fields "," separated. */
KVAPI_API int16_t ZQ_CreateIndex(void *handle, int16_t wa, const char *index, const char *expression);
KVAPI_API int16_t ZQ_CreateVIndex(void *handle, int16_t wa, const char *index, const char *expression);
/* A table's new structure from its old and new field lists. */
KVAPI_API int16_t ZQ_AlterFile(void *handle, const char *table, const char *oldFields, const char *newFields);
KVAPI_API int16_t ZQ_SetParam(void *handle, const char *name, const char *value);
/* The table's unique index on expression; an empty expression drops it. */
KVAPI_API int16_t ZQ_Unique(void *handle, const char *table, const char *expression);
/* Appends six lines per column of the table to the text in buffer (KVAPI_STRUCT_SIZE with what it held):
 * name, DBMS type, attribute byte, first number, second number, type letter's code. */
#define KVAPI_STRUCT_SIZE 65536
KVAPI_API int16_t ZQ_Struct(void *handle, const char *table, char *buffer);
/* Whether the named object exists (*kind 1 or 0) and its kind text into text (KVAPI_TEXT_SIZE, may be null).
 * -41 for an empty name or a null kind. */
KVAPI_API int16_t ZQ_Object(void *handle, const char *name, char *kind, char *text);
/* The server's DBMS drivers: in a new block that the caller releases with free() (ZQ_Drivers, also for an
 * empty list), or in a buffer of KVAPI_DRIVERS_SIZE bytes (ZQ_Drivers2). */
#define KVAPI_DRIVERS_SIZE 8192
KVAPI_API int16_t ZQ_Drivers(void *handle, char **text);
KVAPI_API int16_t ZQ_Drivers2(void *handle, char *buffer);

/* ---- Manager connections --------------------------------------------------------------------------- */

/* The administration side of a server (port 0 means 7890): its sessions, traces, error log, ini file and
 * diagnostics. Statuses are the server's; -2, -88 and -19 as above. Texts of ini values: the keys
 * "password" and "guestpassword" are deciphered on reading (-19 and an empty value when the stored form does
 * not decipher) and written in the stored form the server asks for. */

KVAPI_API void *ZQ_GetManager(int16_t port);
KVAPI_API int16_t ZQ_ReleaseManager(void *handle);
KVAPI_API int16_t ZQ_ConnectManager(void *handle, const char *server);
KVAPI_API int16_t ZQ_DisconnectManager(void *handle);
KVAPI_API int16_t ZQ_ManagerIsConnected(void *handle);
/* The session list (KVAPI_USERLIST_SIZE; a longer one gives -40 with the count still set). */
KVAPI_API int16_t ZQ_InfoManager(void *handle, char *buffer, uint32_t *count);
/* The same in a block to free with ZQ_FreeMem, handed back also for an empty list. */
KVAPI_API int16_t ZQ_InfoManager2(void *handle, char **text, uint32_t *count);
/* Tracing of the session threadId; the forms with 2 act on the server that forward names (none when null).
 * Stopping hands back the session's statistics, at most 4006 bytes, when statistics is not null. */
KVAPI_API int16_t ZQ_StartTraceManager(void *handle, const char *threadId);
KVAPI_API int16_t ZQ_StartTraceManager2(void *handle, const char *threadId, const char *forward);
KVAPI_API int16_t ZQ_StopTraceManager(void *handle, const char *threadId, char *statistics);
KVAPI_API int16_t ZQ_StopTraceManager2(void *handle, const char *threadId, const char *forward,
                                          char *statistics);
KVAPI_API int16_t ZQ_GetTraceCount(void *handle, const char *threadId);
KVAPI_API int16_t ZQ_GetTraceCount2(void *handle, const char *threadId, const char *forward);
/* The oldest trace entry into buffer (size bytes, NUL included), and its time. */
KVAPI_API int16_t ZQ_GetTrace(void *handle, const char *threadId, char *buffer, int32_t size, double *time);
KVAPI_API int16_t ZQ_GetTrace2(void *handle, const char *threadId, const char *forward, char *buffer,
                                  int32_t size, double *time);
KVAPI_API int16_t ZQ_KillUser(void *handle, const char *threadId);
KVAPI_API int16_t ZQ_KillUser2(void *handle, const char *threadId, const char *slaveHost, int32_t slavePort);
KVAPI_API int16_t ZQ_SetMonitorAll(void *handle, int32_t on);
/* The server's error log (KVAPI_LOG_SIZE). */
KVAPI_API int16_t ZQ_ErrorLog(void *handle, char *buffer);
KVAPI_API int16_t ZQ_ClearLog(void *handle);
/* The value of section/key, or def when the value is empty, into buffer (size bytes, NUL included); the
 * buffer is cleared first. */
KVAPI_API int16_t ZQ_ReadIniString(void *handle, const char *section, const char *key, const char *def,
                                      char *buffer, int32_t size);
KVAPI_API int16_t ZQ_WriteIniString(void *handle, const char *section, const char *key, const char *value);
/* Deletes the key, or the whole section when key is empty. */
KVAPI_API int16_t ZQ_DelSection(void *handle, const char *section, const char *key);
/* The integer of section/key; def only when the key has no value. */
KVAPI_API int16_t ZQ_ReadIniInteger(void *handle, const char *section, const char *key, int32_t def,
                                       int32_t *value);
KVAPI_API int16_t ZQ_WriteIniInteger(void *handle, const char *section, const char *key, int32_t value);
/* The server's lock table into buffer (size bytes, NUL included). */
KVAPI_API int16_t ZQ_GetLockInfo(void *handle, void *buffer, int32_t size);
KVAPI_API int16_t ZQ_SetConnectionEnable(void *handle, int32_t enable);
KVAPI_API int16_t ZQ_IsConnectionEnabled(void *handle, char *flag);
/* 0 STANDALONE, 1 MASTER, 2 SLAVE. */
KVAPI_API int16_t ZQ_GetQorMode(void *handle, int16_t *mode);
/* The diagnostic report and a diagnostic file (KVAPI_LOG_SIZE each). */
KVAPI_API int16_t ZQ_DiagLog(void *handle, char *buffer);
KVAPI_API int16_t ZQ_DiagFile(void *handle, const char *name, char *buffer);
/* The server's memory (KB) and processor (%) figures, and its int32 (1 when the server sends none). */
KVAPI_API int16_t ZQ_DiagMiscInfo(void *handle, double *memory, double *processor, int32_t *value);
/* The administrative check against the server's General/user and General/password: 0, or -33 when refused.
 * Every monitor request but the build, version and security-level ones needs it first. */
KVAPI_API int16_t ZQ_SetAuthenticationManager(void *handle, const char *user, const char *password);

/* ---- Audit and audit-monitor connections ------------------------------------------------------------ */

/* Connections to an audit server, a program outside the gateway that stores audit-trail records. The hello
 * carries the process's user and host names and helloText. */

KVAPI_API void *ZQ_GetAudit(int16_t port);
KVAPI_API int16_t ZQ_ReleaseAudit(void *handle);
KVAPI_API int16_t ZQ_ConnectAudit(void *handle, const char *server, const char *helloText);
KVAPI_API int16_t ZQ_DisconnectAudit(void *handle);
KVAPI_API int16_t ZQ_AuditIsConnected(void *handle);
/* One record; ZQ_WriteAudit2 adds extra when it is not null. A table whose name contains "AUDIT_TRAIL" is
 * the audit server's own: nothing is sent and the result is 0. */
KVAPI_API int16_t ZQ_WriteAudit(void *handle, const char *operation, const char *table, double recno,
                                   const char *text1, const char *text2, const char *text3);
KVAPI_API int16_t ZQ_WriteAudit2(void *handle, const char *operation, const char *table, double recno,
                                    const char *text1, const char *text2, const char *text3, const char *extra);
KVAPI_API int16_t ZQ_WriteAppLog(void *handle, const char *text1, const char *text2, int32_t number,
                                    const char *text3, const char *text4);
KVAPI_API int16_t ZQ_WriteAuditCustom(void *handle, const char *name, const char *value);
KVAPI_API int16_t ZQ_AuditUser(void *handle, const char *user);

KVAPI_API void *ZQ_GetAuditMonitor(int16_t port);
KVAPI_API int16_t ZQ_ReleaseAuditMonitor(void *handle);
KVAPI_API int16_t ZQ_ConnectAuditMonitor(void *handle, const char *server, const char *helloText);
KVAPI_API int16_t ZQ_DisconnectAuditMonitor(void *handle);
KVAPI_API int16_t ZQ_AuditMonitorStats(void *handle, int32_t *counter1, int32_t *counter2, int32_t *counter3);
/* The audit server's configuration, each text KVAPI_TEXT_SIZE. */
KVAPI_API int16_t ZQ_AuditMonitorGetConfig(void *handle, char *text1, int32_t *number, char *text2,
                                              char *text3);
KVAPI_API int16_t ZQ_AuditMonitorSetConfig(void *handle, const char *text1, int32_t number, const char *text2,
                                              const char *text3);
/* The audit server's error log (KVAPI_LOG_SIZE). */
KVAPI_API int16_t ZQ_AuditMonitorErrorLog(void *handle, char *buffer);
KVAPI_API int16_t ZQ_AuditMonitorClearLog(void *handle);

/* ---- Lock-client connections ----------------------------------------------------------------------- */

/* A server's lock engine over the lock-server protocol. Arguments follow the protocol's fields: owner (the
 * locking session's number), bucket (the table's bucket, 0 to 511), table, record number (sent as a double),
 * location (0 for the connection's own). Text outputs are KVAPI_TEXT_SIZE unless stated. */

KVAPI_API void *ZQ_GetLockClient(int16_t port);
KVAPI_API int16_t ZQ_ReleaseLockClient(void *handle);
/* The hello with the protocol's build date, the caller's announced data port (0 from a client program) and
 * its peer kind (0 client program, 1 a SLAVE's link, 2 a link between a MASTER and its mirror). A refusal
 * (-36 for another build date) leaves the handle unconnected. */
KVAPI_API int16_t ZQ_ConnectLockClient(void *handle, const char *server, int16_t announcedPort, int32_t peerKind);
KVAPI_API int16_t ZQ_DisconnectLockClient(void *handle);
KVAPI_API int16_t ZQ_LockClientIsConnected(void *handle);
KVAPI_API int16_t ZQ_LockClientRLock(void *handle, int32_t owner, int32_t bucket, const char *table,
                                        int64_t recno, int32_t location);
KVAPI_API int16_t ZQ_LockClientRMultLock(void *handle, int32_t owner, int32_t bucket, const char *table,
                                            const char *recnos, char *ownerText, int32_t location);
KVAPI_API int16_t ZQ_LockClientRUnLock(void *handle, int32_t owner, int32_t bucket, const char *table,
                                          int64_t recno, int32_t location);
KVAPI_API int16_t ZQ_LockClientFLock(void *handle, int32_t owner, int32_t bucket, const char *table,
                                        int32_t location);
KVAPI_API int16_t ZQ_LockClientFUnLock(void *handle, int32_t owner, int32_t bucket, const char *table,
                                          int32_t location);
KVAPI_API int16_t ZQ_LockClientVLock(void *handle, int32_t owner, const char *environment, const char *name,
                                        int32_t location);
KVAPI_API int16_t ZQ_LockClientISVLock(void *handle, const char *environment, const char *name,
                                          int32_t location);
KVAPI_API int16_t ZQ_LockClientVUnLock(void *handle, int32_t owner, const char *environment, const char *name,
                                          int32_t location);
KVAPI_API int16_t ZQ_LockClientSetStruct(void *handle, int32_t bucket, const char *key, const char *value);
/* The shared definition stored under key (KVAPI_DEFINITION_SIZE), empty when there is none. */
KVAPI_API int16_t ZQ_LockClientGetStruct(void *handle, int32_t bucket, const char *key, char *buffer);
KVAPI_API int16_t ZQ_LockClientFreeCacheStruct(void *handle);
/* The first new record number, the server's negative code as a double, -2.0 when not connected, -88.0 when
 * the transfer fails. ZQ_LockClientRecCount gives the table's counter the same way. */
KVAPI_API double ZQ_LockClientNextRecno(void *handle, int32_t owner, int32_t bucket, const char *table,
                                           int32_t count, int32_t location);
KVAPI_API int16_t ZQ_LockClientSetRecCount(void *handle, int32_t bucket, const char *table, int64_t count);
KVAPI_API int16_t ZQ_LockClientLockOwnerInfo(void *handle, int32_t bucket, const char *table, int64_t recno,
                                                char *buffer);
KVAPI_API double ZQ_LockClientRecCount(void *handle, int32_t bucket, const char *table);
KVAPI_API int16_t ZQ_LockClientSetOpen(void *handle, int32_t owner, int32_t bucket, const char *table,
                                          uint8_t exclusive, int32_t location);
/* The open-instance list in a block to free with ZQ_FreeMem; nothing when there is none. */
KVAPI_API int16_t ZQ_LockClientGetOpen(void *handle, int32_t bucket, const char *table, char **text);
KVAPI_API int16_t ZQ_LockClientSetCache(void *handle, int32_t owner, int32_t bucket, const char *table,
                                           int32_t cacheLocation, int32_t location);
/* The next table-change notice into buffer (length bytes, NUL included). */
KVAPI_API int16_t ZQ_LockClientGetCache(void *handle, char *buffer, int32_t length);
KVAPI_API int16_t ZQ_LockClientSetClose(void *handle, int32_t owner, int32_t bucket, const char *table,
                                           int32_t location);
KVAPI_API int16_t ZQ_LockClientSetOwnerInfo(void *handle, int32_t owner, const char *information,
                                               int32_t location);
KVAPI_API int16_t ZQ_LockClientSetUsersCnt(void *handle, int32_t count);
KVAPI_API int16_t ZQ_LockClientGetLocation(void *handle, int32_t *location);
/* ZQ_LockClientSetLocation reads the location through its pointer. */
KVAPI_API int16_t ZQ_LockClientSetLocation(void *handle, int32_t *location);
KVAPI_API int16_t ZQ_LockClientClearLocation(void *handle, int32_t location);
KVAPI_API int16_t ZQ_LockClientLockStats(void *handle, char *buffer, uint8_t reset);
KVAPI_API int16_t ZQ_LockClientLoadLocks(void *handle, int32_t length, const void *data);
/* The engine's whole state: *size holds the buffer's capacity and receives the state's length; -40, with
 * nothing copied, when the capacity is smaller. */
KVAPI_API int16_t ZQ_LockClientSaveLocks(void *handle, int32_t *size, char *buffer);
KVAPI_API int16_t ZQ_LockCommand(void *handle, int16_t command, const char *argument, char *result);

#ifdef __cplusplus
}
#endif

#endif /* KVAPI_H */
