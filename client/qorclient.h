#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "client/basicclient.h"
#include "client/trackedobject.h"
#include "client/workarea.h"
#include "lib_base/list.h"
#include "lib_base/stringz.h"

namespace vandrel {

class tCrypto;
class tQorClientEnvCache;
class tISAMFileCache;

// One entry of a data connection's own trace (request 165 "ON" switches it, "GETBLOCK" drains it).
struct tClientTrace : tTrackedObject<MC_tClientTrace> {
    tString time;
    double elapsed = 0;
    tString detail;
    tString method;
    tString extra;
};

// One column of a table as OP_STRUCT describes it; the attribute byte and the two numbers are the server's.
struct DBColumn {
    tString name;
    tString type;
    uint8_t attribute = 0;
    int32_t first = 0;
    int32_t second = 0;
    char letter = 0; // the type letter ('R' columns arrive as 'N')
};

// The data client: the connection through which a program opens tables and runs SQL on one server
// environment. It owns the work areas of its tables and results (ids 1..16383 for work areas the server
// holds, at position id - 1; ids from 16384 for query results read whole into the client) and speaks the
// data port's requests for them.
//
// Every request operation follows one pattern: -2 (NO_CONNECTION) with nothing sent when the connected flag
// is clear, -24 (NOT_OPENED) for an unknown work-area id, -13 (INVALID_OPERATION) for an operation that a
// query result read whole does not support, -88 (COMM_PROGRAM_ERROR) after a transfer failure (the socket
// is dropped), -86 (COMM_PARAM_ERROR) for a reply whose blocks do not fit the work area; otherwise the
// server's status. Replies are untrusted and never read past their end. One thread at a time.
class tQORClient : public tBasicClient, public tTrackedObject<MC_tQORClient> {
public:
    using tTrackedObject<MC_tQORClient>::operator new;
    using tTrackedObject<MC_tQORClient>::operator delete;

    explicit tQORClient(uint16_t port);
    ~tQORClient() override;

    // ---- Connect, and what the connect sets up.
    // The hello (TLS switch and challenge included), the login reply, the server build and the features its
    // date switches on, the queued options, the string-size limit, the SQL-text cipher, the server mode and
    // the link to the environment's client cache. 0, -2, -86, -88, -99 or the server's refusal status.
    int16_t RealConnect(const char *host, const char *environment, const char *user, int portHint,
                        int lockType);
    // Queues an option for the next connect to a server that takes them: 1 queued, 0 refused.
    int16_t AddConfig(uint8_t op, const char *value);
    // The last error: set by a refused connect, a commit-time flush, local refusals and a lost connection.
    void SetLastError(int16_t code, const char *text);
    // A -88 leaves the text of what failed for ZQ_GetError: the server is gone and cannot give one.
    int16_t ConnectionFailure(int16_t code) override;
    // Writes SQL text into the request being built: enciphered when the server asked for it.
    void PutSqlText(const char *sql);
    bool IsCipherDisabled() const override { return cipherDisabled_; }
    void SetCipherDisabled(bool disabled) { cipherDisabled_ = disabled; }

    // ---- Configuration and information requests.
    int16_t GetBuild2(tString &text);
    int16_t GetVersion(tString &text);
    int16_t SetAuthentication(const char *user, const char *password);
    int16_t Config(const char *text, char *out, int size);
    int16_t SetLocation(int32_t location);
    int16_t SetThreadId(int32_t threadId);
    int16_t GetInfo(char op, char *buffer, int16_t length, int capacity);
    int16_t Ping(uint32_t &milliseconds, int32_t count);
    int16_t GetIO(char *text, int textSize, int16_t threshold);
    int16_t Checkup(char *buffer, int capacity);
    int16_t SqlReplay(char op, char *buffer, int16_t length, int capacity);
    int16_t InternalF(char op, char *buffer, int16_t length, int capacity);
    int16_t APICache(const char *command, char **out);
    int16_t GetError(char *buffer, int16_t size);

    // ---- Transactions. Each also tells the connection's use of the client cache where its unit of work
    // stands (see CacheUnitEnded).
    int16_t StrCmtCtl();
    int16_t EndCmtCtl();
    int16_t Commit();
    int16_t Rollback();

    // ---- Tables and views.
    // The table-creation descriptor: ZQ_GetCreateStruct makes it, ZQ_SetCreateField fills its entries,
    // CreateFile consumes it. The header comes from the tracked allocator, the entries from the process heap.
    struct tCreateField {
        char Type;
        int16_t Length;
        int16_t Decimals;
        int16_t Flags;
        char Name[34]; // NUL-terminated: at most 33 characters
    };
    struct tCreateStruct : tTrackedObject<MC_Other_Objects> {
        int16_t Option1 = 0;
        int16_t Option2 = 0;
        int16_t Count = 0;
        tCreateField *Fields = nullptr;
    };
    // A new descriptor with count zero-filled entries (none for a count below 1).
    static tCreateStruct *NewCreateStruct(int16_t count, uint8_t option1, uint8_t option2);
    static void FreeCreateStruct(tCreateStruct *descriptor);
    // Request 5 with the descriptor's entries. After a completed exchange the descriptor is freed, whatever
    // the status; when nothing could be sent (-2) or the transfer failed (-88) it stays with the caller.
    int16_t CreateFile(const char *table, tCreateStruct *descriptor);
    int16_t DeleteFile(const char *table);
    int16_t Refresh(const char *table);
    int16_t DeleteIndex(const char *table, const char *index);
    // The yes/no requests: 1 when the server answers 0, 0 for any other status; -2, -86 and -88 as always.
    int16_t CanOpen(const char *table, const char *index);
    int16_t SPExist(const char *procedure);
    int16_t IsView(const char *name);
    int16_t ViewOne(const char *view, const char *table);
    int16_t ViewMulti(const char *view, const char *tables, const char *fields);
    int16_t View2DB(const char *view, const char *table);
    int16_t ViewRename(const char *view, const char *newName);
    // The view's master table and field list, read whatever the status (empty when the reply ends there).
    int16_t ViewStruct(const char *view, tString &master, tString &fields);
    // The comma-separated views of the table; 1 when the server's closing word is 1, else 0.
    int16_t HasView(const char *table, tString &views);

private:
    // A request of texts (a null text is sent empty) answered by a status word.
    int16_t TextStatus(int16_t code, const char *what, std::initializer_list<const char *> texts);

public:
    // ---- Work areas: open, close, settings.
    int16_t OpenFile(const char *table, bool readOnly, bool exclusive);
    int16_t Close(int16_t id);
    int16_t JustClose(int16_t id);
    int16_t SetKey(int16_t id, int16_t order);
    int16_t SetKeyC(int16_t id, const char *indexName);
    int16_t ChgQuery(int16_t id, const char *filter, int16_t &translated);
    int16_t FilterEx(int16_t id, int16_t level, const char *expression);
    int64_t RecCount(int16_t id);
    int64_t RecNo(int16_t id);
    int16_t Bof(int16_t id);
    int16_t Eof(int16_t id);

    // ---- Navigation.
    int16_t GoTop(int16_t id);
    int16_t GoBottom(int16_t id);
    int16_t GoTo(int16_t id, int64_t recno, bool force);
    int16_t Skip(int16_t id, int32_t count);
    int16_t Seek(int16_t id, int16_t keyFields, char lock, char soft, int16_t keyLength);
    int16_t Seek2(int16_t id, const char *key, int16_t keyLength, char soft);

    // ---- Writes and locks.
    int16_t Write(int16_t id);
    int16_t Write2(int16_t id, char extra);
    int16_t UpdateR(int16_t id, int64_t recno);
    int16_t DeleteR(int16_t id, int64_t recno);
    int16_t RecallR(int16_t id, int64_t recno);
    int16_t SetDeleted(int16_t id, char setting);
    int16_t DrvSetDeleted(char setting);
    int16_t Lock(int16_t id, int64_t recno);
    int16_t UnLock(int16_t id, int64_t recno);
    int16_t FLock(int16_t id);
    int16_t FUnLock(int16_t id);
    int16_t MultLock(int16_t id, const char *recnos);
    int16_t SoftLock(int16_t id, int64_t recno, int32_t updateMode);
    int16_t SoftFlush(int16_t id, int64_t recno, int32_t defaultMode, tString &status, tString &released);
    int16_t SoftFree(int16_t id, int64_t recno, tString &released);
    int16_t SoftList(int16_t id, tString &list);
    int16_t FlushAllSoftLocks();
    void DropAllSoftLocks();

    // ---- What the exports read.
    // The work area of an id, or null (unknown id or empty position).
    tClientWorkArea *FindWorkArea(int16_t id);
    const tString &GetLastLockOwner() const { return lastLockOwner_; }
    int32_t GetRowCount() const { return rowCount_; }
    void SetRowCount(int32_t count) { rowCount_ = count; }
    int32_t GetServerBuildNumber() const { return serverBuildNumber_; }
    const tString &GetEnvironmentKey() const { return envKey_; }
    bool GetSecondBuild() const { return secondBuild_; }
    bool GetBlob2() const { return blob2_; }
    bool IsCacheOn() const { return cacheOn_; }
    // Adds a connection-trace entry while the connection trace is on.
    void AddTrace(const char *method, const char *detail);

    // ---- Process-wide state.
    // The application port text every later hello carries ("0" for 0).
    static void SetAppPortText(int32_t port);
    // Releases the TLS client context and forgets the target builds.
    static void ClientShutdown();

protected:
    // Sends the request in the buffer and receives its reply; false after a transfer failure (the connection
    // is dropped; the caller returns -88).
    bool Send() { return Exchange(); }
    // A work-area request's start: the code and the id. The status to return when it cannot be sent (not
    // connected, unknown id, a whole-read query result when needsServer), else 0 with area set.
    int16_t BeginAreaRequest(int16_t code, int16_t id, bool needsServer, tClientWorkArea *&area);
    // Reads a positioning reply after its request went out: the status, then the blocks the server sends
    // for it. memos: the reply carries memo blocks after the status block (query results only).
    int16_t ReadPosition(tClientWorkArea &area, bool memos, bool blankOnFailure = true);
    // Writes a record number in the connection's width.
    void PutRecno(int64_t recno);
    // The local image of a soft-locked current record replaces the record buffer.
    void SoftLockOverlay(tClientWorkArea &area);
    int16_t SimpleStatus(int16_t code, const char *what);

private:
    int16_t SendHello(const tString &environmentField, const char *user);
    int ReceiveGreeting();
    int UpgradeToTLS(const tString &environmentField, const char *user, const char *host);
    int16_t SendConfig(uint8_t op, const tString &value);
    tString InternalText(const char *command, int capacity = 1024);
    // The status lines of the environment's table caches (isam) or query caches, with the memory line.
    tString CacheStatus(bool isam);
    // Delete or recall: the request, and on success the deletion mark and the cache.
    int16_t MarkRecord(int16_t code, int16_t id, int64_t recno, bool deleted, const char *reason);
    void ReleaseWorkAreas();

    std::vector<std::unique_ptr<tClientWorkArea>> tables_;
    std::vector<std::unique_ptr<tClientWorkArea>> queries_;
    tString serverBuild_;
    bool secondBuild_ = false;
    char neverCachedPrefix_ = '#';
    tString envKey_;
    tString dbmsName_;
    int32_t rowCount_ = 0;
    tString lastLockOwner_;
    bool traceOn_ = false;
    std::vector<std::unique_ptr<tClientTrace>> trace_;
    bool cacheOn_ = false;
    int32_t queryExpires_ = 600;
    int32_t queryTimeout_ = 60;
    int32_t isamExpires_ = 600;
    int32_t isamTimeout_ = 60;
    std::unique_ptr<tCrypto> cipher_;
    tString lastErrorText_;
    int16_t lastErrorCode_ = 0;
    tQorClientEnvCache *envCache_ = nullptr;
    int32_t serverBuildNumber_ = 0;
    std::vector<std::pair<uint8_t, tString>> pendingConfig_;
    bool blob2_ = false;
    bool cipherDisabled_ = false;

    // ---- SQL statements and queries.
    // Statements, bulk inserts, queries (kept on the server and read ahead, or read whole into a work area of
    // its own with an id from 16384), queries into text arrays, prepared statements, stored procedures and
    // the session ids. Every one of these requests may wait on the DBMS: none is cut by the first-reply
    // time-out, and the 6-byte -45 frames a server sends while a statement runs are read past, whatever the
    // request. Parameter descriptors are walked entry by entry ("T/LLL/F/", more digits for longer lengths,
    // up to "*" or the end); a descriptor that does not have that form is refused with -19 and nothing sent.
public:
    // The first length characters of sql (all of it for 0); the row count of the reply is kept for
    // GetRowCount (0 when the reply has none).
    int16_t Execute(const char *sql, int32_t length);
    // An array execution: values is the server's value list; the row count is left as it was.
    int16_t Execute2(const char *sql, int32_t argument, const char *values);
    int16_t DBInsert(const char *table, const char *fields, const char *data, int32_t length);
    // A query; option (may be null) is the value list bound to its markers. The work-area id, or a status.
    int16_t QueryEx(const char *sql, const char *option);
    // The whole result as a structure text ("name,type,length,decimals;" per field) and rows in the
    // result-set row form. 0 (also when the rows end with -25), or the status that ended them.
    int16_t SqlToArr(const char *sql, const char *values, tString &structure, tString &rows);
    int16_t SqlPrepare(const char *sql);
    int16_t SqlBind(int16_t id, const char *descriptor, const void *data);
    int16_t SqlFree(int16_t id);
    // A stored procedure: descriptor and data (each of kProcedureRoom bytes) hold the name and the inputs,
    // and are rewritten with the outputs. The number of outputs, or a status: -47 for an output text of 1000
    // characters or more, -40 when the outputs would not fit the room (what was read stays).
    int16_t ProcExec(char *descriptor, void *data);
    // The server session's thread id; -2 or -88 when the request fails.
    int32_t GetSID();
    // The database session id into buffer, cut to size - 1 characters and always ended by a NUL; its length
    // + 1.
    int32_t GetDBSID(char *buffer, int16_t size);
    bool Transact(bool receiveOnly) override;

    static constexpr int32_t kProcedureRoom = 4096;

private:
    // After a statement ran: the never-cached tables ask the server for their record count again.
    void MarkRecordCountsStale();
    // Reads the blocks of an OP_SKIPEX reply (each a complete reply, in order); -86 when malformed.
    int16_t ReadSkipAhead(std::vector<tString> &blocks);
    // Enters a new server work area at position id - 1; -86 when the server gave an id already in use.
    int16_t EnterTableArea(std::unique_ptr<tClientWorkArea> area);
    // Reads a result whole into a cached result, closes it on the server and opens it locally.
    int16_t ReadWhole(std::unique_ptr<tClientWorkArea> area, const tString &key, bool shared,
                      uint64_t generation);
    // First record and forward skip of a query result read whole: no request.
    int16_t GoTopCached(tClientWorkArea &area);
    int16_t SkipCached(tClientWorkArea &area, int32_t count);
    // The bind parameters of a descriptor and its data; false when the descriptor is malformed.
    bool PutBindParams(const char *descriptor, const char *data);

    // ---- Client cache use (qorcache.cpp).
    struct tCacheFill {
        tISAMFileCache *cache = nullptr;
        uint64_t generation = 0;
    };
    // The work area's table cache when it may be read now (the notification link ready, the table opened
    // under the link's current location), else null.
    tISAMFileCache *UsableCache(const tClientWorkArea &area) const;
    // Notes the table cache's generation before a request whose reply fills it.
    tCacheFill BeginCacheFill(const tClientWorkArea &area) const;
    // Enters the table cache's lock when the reply may be stored (no free since BeginCacheFill, still usable,
    // room within the memory limit); the caller leaves it. Null when it may not.
    tISAMFileCache *EnterCacheFill(const tClientWorkArea &area, const tCacheFill &fill);
    // After an own change of the table: frees by the reason tag, drops dropRecno and stores storeRecno
    // afresh.
    void CacheOwnChange(tClientWorkArea &area, const char *reason, int64_t dropRecno, int64_t storeRecno);
    // The connection's own SQL statements: every table and idle query cache of the environment is freed.
    void CacheFreeEnvironment(const char *reason);
    // The caches are shared by the process's connections, and a transaction's reads show its own changes,
    // which a rollback, a failed commit or a lost connection undoes (and, at repeatable read, rows as its
    // snapshot holds them). So while transaction mode is on, nothing the connection reads or writes is stored
    // in the caches; and the tables its open unit of work changed (every table once it ran a statement) are
    // read past the caches, where the other connections keep the rows as committed. The unit's end frees
    // those tables: its commit makes the rows cached meanwhile stale.
    struct tCacheTransaction {
        bool on = false;
        bool everyTable = false;
        std::vector<tString> tables; // trimmed and upper-cased
    };
    // The open unit of work changed a table (null: any table may have changed).
    void CacheTransactionChange(const tString *table);
    // Whether the open unit of work changed the table (null: any table).
    bool CacheChangedInTransaction(const tString *table) const;
    // The unit of work ended, however it did (commit, rollback, leaving transaction mode, a lost connection):
    // the tables it changed are freed and read through the caches again.
    void CacheUnitEnded();
    tCacheTransaction cacheTransaction_;
    // Before a cached open: tells the data server the notification link's current location.
    int16_t SyncCacheLocation();
    // Opens a local work area (id from 16384) over a result read whole.
    int16_t OpenQueryArea(tQueryCacheRef cache);
    int32_t cacheLocationSent_ = 0;

    // ---- Memos and table maintenance.
public:
    // The length of a memo of record recno (0: the current record): from the memo values that came inline
    // with a result-set row, else from the server; on servers that send the bytes with the length they are
    // kept as the connection's memo read-ahead. The length, or a negative status.
    int32_t BlobLength(int16_t id, int16_t fieldNo, int64_t recno);
    // Copies up to length bytes of a memo into buffer (the rest of the length zero-filled): from the
    // read-ahead when it holds that memo, else from the server. 0 or a negative status.
    int16_t BlobRead(int16_t id, int16_t fieldNo, int64_t recno, char *buffer, int32_t length);
    // Sends a memo's new bytes for the current record (written with its next update or insert); one zero
    // byte goes when data is null. Drops the read-ahead of that memo.
    int16_t BlobWrite(int16_t id, int16_t fieldNo, const void *data, int32_t length);
    // The server-side field map of a work area.
    int16_t SrvMap(int16_t id, const char *map);
    // Removes the deleted records; the current record is read again. The server's status.
    int16_t Pack(int16_t id);
    // Empties the table; the record buffer is blanked.
    int16_t Clear(int16_t id);
    // A physical or virtual index; on success the work area's index names and key fields are renewed.
    int16_t CreateIndex(int16_t id, const char *name, const char *expression);
    int16_t CreateVIndex(int16_t id, const char *name, const char *expression);
    // A table's new structure: the table name, its old and its new field lists, passed as they are.
    int16_t AlterFile(const char *table, const char *oldFields, const char *newFields);
    int16_t SetParam(const char *name, const char *value);
    // The unique index of a table (an empty expression drops it).
    int16_t Unique(const char *table, const char *expression);
    // Appends the columns of a table to columns and sets count: 0, -2, -41 (empty name), -86 or -88.
    int16_t GetStruct(const char *table, int32_t &count, tAutoArray<DBColumn> &columns);
    // The server's DBMS drivers as one text.
    int16_t GetDrivers(tString &text);
    // Whether a named object exists (kind 1 or 0) and its kind text: 0, -2, -41 (empty name, null kind).
    int16_t GetObject(const char *name, char *kind, tString &text);
    // Forgets the memo read-ahead of a work area (every one for 0).
    void DropBlobReadAhead(int16_t id);

private:
    // The memo obtained ahead: the one that BlobLength brought with its length.
    struct tBlobReadAhead {
        bool held = false;
        int16_t id = 0;
        int16_t fieldNo = 0;
        int64_t recno = 0;
        int32_t length = 0;
        tString bytes;
    };
    tBlobReadAhead blobAhead_;
    int16_t IndexRequest(int16_t code, int16_t id, const char *name, const char *expression);
    int16_t TextsRequest(int16_t code, std::initializer_list<const char *> texts);
};

} // namespace vandrel
