#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lib_base/critsec.h"
#include "lib_base/list.h"
#include "lib_base/stringz.h"
#include "lib_base/threads.h"
#include "lib_common/commbuffer.h"
#include "lib_vandrel/dbconn/sessionservices.h"
#include "lib_vandrel/dbconn/statement.h"
#include "lib_vandrel/dbserver/dbproperties.h"
#include "lib_vandrel/dbserver/fieldreader.h"
#include "lib_vandrel/dbserver/sessionconfig.h"
#include "lib_vandrel/dbserver/tracelog.h"

namespace vandrel {

class tCrypto;
class tDBConnection;
class tDBProperties;
class tGenericFile;
class tLockClientLink;
class tRecordLockEngine;
class tRequestTable;
class tSingleClientAudit;
class tTableDefinition;

// The per-environment settings a login reads into the session (section "DBMS/alias", then "DBMS", then
// "General").
struct tSessionSettings {
    bool LogAction = false;
    bool UseDBPool = false;
    bool TraceRecord = false;
    bool MemoInQuery = false;
    bool TraceTempTables = false;
    bool UseVerboseLog = false;
    int32_t SharedTempKeepAlive = 300;
    double MaxTransactionTimer = 0;
};

// The audit switches the session thread reads at the session's start (section General).
struct tAuditSettings {
    bool AuditLog = false;
    bool SqlExec = true;
    bool ProcExec = true;
    bool ThreadComment = true;
    bool ERPUserName = true;
    bool DisconnectOnError = false;
    int16_t Port = 7891;
    int16_t Level = 1;
};

// The request executor of one data session: it logs the session in to its database environment
// (ConnectToDB), serves each request the session thread received (ExecuteOP) and ends the session (Done). It
// owns the session's comm buffer, its DBMS connection and what its handlers open, and it points to the
// session's record in the session registry (tDBProperties, owned by the registry).
//
// Threads: everything runs on the session thread, except Terminate and PrepareKill, which the kill and the
// shutdown call from their own threads. They only mark the session and cancel the statement it is running,
// under the session lock (the tCriticalSection base), which the session thread also takes whenever it
// replaces or drops its connection. The session's locks are released by Done, on the session thread, after
// the rollback, so nobody can take a lock over changes that are not rolled back yet.
//
// Requests: ExecuteOP finds the handler of a code in the data-port table (requests.h). A handler reads all
// its fields first (a request too short for them is answered by RequestIsShort), then writes its reply into
// the same buffer: most replies start with the int16 status of tCommBuffer::SetRetCode. Codes without a
// handler answer -52 and the session goes on. Handlers are declared below by family; each family defines its
// handlers and its registration function in a source file of its own (see requests.h). Handlers append to
// TraceText() only while IsTraceActive() is true; ExecuteOP writes the text out after the request.
class tDBServer : public tDBSessionServices, public tSessionControl, public tCriticalSection {
public:
    // Takes ownership of the buffer that carried the connection's hello.
    explicit tDBServer(std::unique_ptr<tCommBuffer> buffer);
    ~tDBServer() override;
    tDBServer(const tDBServer &) = delete;
    tDBServer &operator=(const tDBServer &) = delete;

    // ---- the session's life
    // The login (login.cpp): splits the environment text, reads the environment's settings, makes and
    // connects the connection and writes the login reply into the comm buffer. 0, -35, -36 or -50.
    int16_t ConnectToDB(bool withAudit);
    // The form check of the environment text before the login (CheckEnvironmentText).
    int8_t CheckEnvironment();
    // Serves one request whose fields are in the comm buffer and leaves the whole reply there. The caller has
    // stored the code with SetCurrentCode and started the operation timer.
    void ExecuteOP(int16_t code);
    // Marks the session killed and cancels its running statement; any thread, any time after construction.
    // A second call only logs.
    void Terminate(bool force = false) override;
    // For the registry's kill of a session inside a request: cancels the running statement; when that fails,
    // the DBMS sessions to end and an unconnected connection to end them with.
    std::unique_ptr<tDBConnection> PrepareKill(tString &dbSessionIds) override;
    // The session's end, once, on the session thread: rolls back, releases the session's locks, its
    // connection and its record in the registry. Always true.
    bool Done();
    // False for a data session; an embedded executor takes SQL texts without their cipher flag byte.
    virtual bool IsEmbedded() { return false; }
    // The session's connection parameters (empty texts where it has none).
    void GetConnectionParams(tString &dbms, tString &alias, tString &user, tString &password,
                             tString &options);

    // ---- tDBSessionServices, for the session's connection
    bool IsTraceActive() override;
    void TraceLog(const char *source, double elapsed, const char *text, bool flag = false) override;
    void AddDBSessionId(const char *label, const char *id) override;
    void RemoveDBSessionId(const char *id) override;
    void CloseTableStatements() override;
    void AppendThreadStatus(tString &text) override;
    // The session's engine. On a SLAVE the lock link is checked first: a link that is down, not ready or
    // on another location than at login ends the session (its locks on the master may be gone), and the
    // request in progress still gets the engine.
    tRecordLockEngine *GetLockEngine() override;
    uint32_t GetLockOwnerId() override { return static_cast<uint32_t>(threadId_); }
    bool IsTerminated() override { return terminated_.load(); }
    bool HoldsClientSql() override;
    double GetMaxOperationTimer() override { return trace_.MaxOperationTimer; }
    bool GetTraceTempTables() override { return settings_.TraceTempTables; }
    bool GetMemoInQuery() override { return settings_.MemoInQuery || config_.QueryBindLobFields; }
    // The audit trail (auditlink in dbserver.cpp): records go through the process's audit link under the
    // session's audit user and transaction id.
    bool HasAuditTrail() override { return audit_.AuditLog && auditClient_ != nullptr; }
    int32_t WriteAudit(const char *operation, const char *table, int64_t recno, const char *field,
                       const char *oldValue, const char *newValue) override;

    // ---- for handlers
    tCommBuffer &Buffer() { return *buffer_; }
    tCommBuffer *GetCommBuffer() { return buffer_.get(); }
    // The session's DBMS connection; null before the login and after Done.
    tDBConnection *GetConnection() { return connection_.get(); }
    tDBProperties *GetProperties() { return properties_; }
    // True, with -86 written as the reply, when the request was too short for the fields the handler read.
    bool RequestIsShort();
    tString &TraceText() { return traceText_; }
    tSessionTrace &Trace() { return trace_; }
    const tSessionSettings &Settings() const { return settings_; }
    tAuditSettings &Audit() { return audit_; }
    // What the configuration requests and internal commands switch for the session.
    tSessionConfig &Config() { return config_; }
    int32_t GetThreadId() const { return threadId_; }
    int32_t GetConnectionId() const { return connectionId_; }
    int16_t GetCurrentCode() const { return currentCode_; }
    void SetCurrentCode(int16_t code) { currentCode_ = code; }
    // Set by a handler: the session thread answers the next request with this status and ends the session.
    void SetCriticalError(int16_t status) { criticalError_ = status; }
    int16_t GetCriticalError() const { return criticalError_; }
    // The operation timer of the current request, started by the session thread.
    tMSTimer &OperationTimer() { return opTimer_; }
    // Record numbers in replies are doubles for client builds after 20180221, else int32.
    bool RecnoAsDouble() const { return recnoAsDouble_; }
    int32_t GetClientBuild() const { return clientBuild_; }
    int32_t GetLocation() const { return location_; }
    int32_t GetLoginLocation() const { return loginLocation_; }
    const tString &GetDBMSName() const { return dbmsName_; }
    const tString &GetAlias() const { return environment_; }
    const tString &GetOptions() const { return options_; }
    const char *GetConnectOptions() override { return options_.c_str(); }
    // The text "%04i%02i%02i%02i%02i%02i%012u" (date, time, thread id) of the session's start.
    const tString &GetSessionId() const { return sessionId_; }
    tCrypto *GetSQLCipher() { return sqlCipher_.get(); }
    // The session's audit link (a reference taken at the session's start) and its audit user text.
    void SetAuditClient(tSingleClientAudit *client) { auditClient_ = client; }
    tSingleClientAudit *GetAuditClient() { return auditClient_; }
    const tString &GetAuditUser() const { return auditUser_; }
    // The session id text and the connection's transaction counter, "%s%09u".
    tString GetAuditTransId();

    // ---- set by the session thread before the login
    void SetClientBuild(int32_t build) {
        clientBuild_ = build;
        recnoAsDouble_ = build > 20180221;
    }
    void SetClientIdentity(const tString &computer, const tString &osUser) {
        clientComputer_ = computer;
        clientOSUser_ = osUser;
    }
    const tString &GetClientComputer() const { return clientComputer_; }
    const tString &GetClientOSUser() const { return clientOSUser_; }
    void SetEnvironment(const char *environment) { environment_ = environment; }
    const tString &GetEnvironment() const { return environment_; }
    void SetProperties(tDBProperties *properties) { properties_ = properties; }
    void SetLockEngine(tRecordLockEngine *engine) { lockEngine_ = engine; }
    // A lock engine of the session's own (a SLAVE's remote engine); also made the session's lock engine.
    void SetOwnLockEngine(std::unique_ptr<tRecordLockEngine> engine);
    void SetSessionId(const tString &id) { sessionId_ = id; }
    void SetSQLCipher(std::unique_ptr<tCrypto> cipher);
    void SetRefused(bool refused) { refused_ = refused; }
    bool IsRefused() const { return refused_; }
    // The session was counted in the global connection count; Done lowers it again.
    void SetConnectionCounted(bool counted) { connectionCounted_ = counted; }
    bool IsDone() const { return done_.load(); }
    // A SLAVE's session holds a reference to the lock-client link; Done gives it back.
    void SetLockLinkHeld(bool held) { lockLinkHeld_ = held; }
    // The SLAVE's lock link the session's engine runs over, and the link's location at login (where the
    // session's locks live on the master).
    void SetLockLink(tLockClientLink *link, int32_t location);
    // The connection may be dropped and made again between requests (idle release, reconnect); the session
    // lock is held while it is replaced.
    std::unique_ptr<tDBConnection> TakeConnection();
    void SetConnection(std::unique_ptr<tDBConnection> connection);

    // ---- request handlers by family. A family's handlers are defined in its own source file.

    // Inline requests (inlinerequests.cpp: RegisterInlineRequests).
    void ROP_GETSID();
    void ROP_SQLPREPARE();
    void ROP_PING();
    void ROP_GETDRIVERS();
    void ROP_SETLOCATION();
    void ROP_SETTHREADIDORI();
    void ROP_BUILD();
    void ROP_BUILD2();
    void ROP_VERSION();
    void ROP_SECLEVEL();

    // Open and close.
    void ROP_OPEN();
    void ROP_CLOSE();
    void ROP_JUSTCLOSE();
    // Navigation and seek.
    void ROP_SETKEY();
    void ROP_SEEK();
    void ROP_GO();
    void ROP_SKIP();
    void ROP_FIRST();
    void ROP_LAST();
    void ROP_GETLASTREC();
    void ROP_SKIPEX();
    void ROP_SEEK2();
    // Record writes.
    void ROP_WRITE();
    void ROP_UPDATE();
    void ROP_DELETE();
    void ROP_RECALL();
    void ROP_GETERROR();
    void ROP_SETDELEON();
    void ROP_SOFTFLUSH();
    void ROP_WRITE2();
    void ROP_SETDELETED();
    // Record and file locks.
    void ROP_LOCK();
    void ROP_UNLOCK();
    void ROP_SOFTLOCK();
    void ROP_MULTLOCK();
    // Filters, field maps, blobs, clear and pack.
    void ROP_PACK();
    void ROP_CLEAR();
    void ROP_FILTER();
    void ROP_SETFIELDMAP();
    void ROP_BLOBREAD();
    void ROP_BLOBWRITE();
    void ROP_FILTEREX();
    void ROP_BLOBREAD2();
    // Transactions.
    void ROP_STRCMTCTL();
    void ROP_ENDCMTCTL();
    void ROP_COMMIT();
    void ROP_ROLLBACK();
    // SQL execution, queries and prepared statements, stored procedures, bulk insert.
    void ROP_SQLEXEC();
    void ROP_SQLEXEC2();
    void ROP_QUERY();
    void ROP_REFRESHFILE();
    void ROP_SQLBIND();
    void ROP_SQLFREE();
    void ROP_QUERY2();
    void ROP_SPEXEC();
    void ROP_DBINSERT();
    // The SQL text of OP_SQLEXEC and OP_QUERY (sqltext.cpp): plain, or enciphered behind the flag byte of
    // current clients. Clears the buffer for the reply; false when it has already replied -19.
    bool ReadSQLText(tString &text);
    // OP_SQLEXEC's DELETE marks rows instead of removing them (the internal command's switch).
    void SetLogicalDelete(bool on) { logicalDelete_ = on; }
    // OP_REFRESHFILE refreshes only the record count and keep-alive (TCSOFTREFRESH).
    void SetSoftRefresh(bool on) { softRefresh_ = on; }
    // Information requests.
    void ROP_GETDBSID();
    void ROP_GETINFO();
    void ROP_GETIO();
    void ROP_GETOBJECT();
    void ROP_CHECKUP();
    void ROP_SQLTOARR();
    void ROP_SQLREPLAY();
    void ROP_STRUCT();
    void ROP_SETCACHE();
    // Administrative and configuration requests, internal commands.
    void ROP_SETPARAM();
    void ROP_UNIQUE();
    void ROP_SETCONFIG();
    void ROP_CHECKADMIN();
    void ROP_CONFIG();
    // One configuration command of ROP_CONFIG (name trimmed and upper-cased, value as sent) and its answer.
    void ConfigCommand(const tString &name, const tString &value, tString &answer);
    void ROP_INTERNALF();
    // The internal commands of ROP_INTERNALF: the reply text of one sub-code and its argument (null without).
    void InternalCall(uint8_t code, const char *argument, tString &reply);
    // Table and index DDL, views and catalogue, restructuring.
    void ROP_CREATEFILE();
    void ROP_DELETEFILE();
    void ROP_CANOPEN();
    void ROP_CREATEINDEX();
    void ROP_CREATEVINDEX();
    void ROP_DELETEINDEX();
    void ROP_SPEXIST();
    void ROP_SETDUMMY();
    void ROP_ISVIEW();
    void ROP_VIEWONE();
    void ROP_VIEWMULTI();
    void ROP_VIEWSTRUCT();
    void ROP_VIEW2DB();
    void ROP_VIEWRENAME();
    void ROP_HASVIEW();
    void ROP_ALTERFILE();
    // Helpers of the DDL family (ddlrequests.cpp, alterrequests.cpp).
    void CreateFile();
    void CreateIndexRequest(bool virtualOnly);
    void AlterFile();

    // ---- what the session's open files use of it (workareas.cpp)
    // The record locks all files of the session hold; the monitor reads it from its own thread.
    void AddLockCount(int32_t delta) override { lockCount_ += delta; }
    int32_t GetLockCount() const { return lockCount_.load(); }
    // The first failure that ended the transaction is the one reported; its text is the connection's last
    // error of then.
    void SetPendingStatus(int16_t status) override;
    int16_t GetPendingStatus() const { return pendingStatus_; }
    // The pending status, cleared: a transaction request reports it once, its text again the connection's
    // last error for OP_GETERROR.
    int16_t TakePendingStatus();
    // A request's status on a connection that was lost: a failure is the loss, -35, with the loss's text
    // again the last error for OP_GETERROR. A success, and any status on a sound connection, stay.
    int16_t LossStatus(int16_t status);
    // From the DBMS's own rollback of the open transaction (a deadlock victim, -54 pending) until the
    // client's next transaction request, a request that changes data is refused: the client counts it in the
    // transaction that is gone. True, with -54 alone as the reply and the rollback's text as the last error,
    // when refused; nothing is sent to the DBMS then.
    bool RefuseAfterRollback();
    // The tables whose locks it released stay kept: the transaction request that reports the failure sends
    // their notices.
    void TransactionRolledBack() override { ResetTableWorkAreas(true); }
    void LocksReleasedInTransaction(int32_t bucket, const char *table) override {
        releasedInTransaction_.emplace(bucket, table != nullptr ? table : "");
    }
    bool ListsLocksOf(int32_t bucket, const char *table, int64_t recno) override;
    bool IsRecnoAsDouble() override { return recnoAsDouble_; }
    bool GetTraceRecord() override { return settings_.TraceRecord; }
    int16_t GetCurrentRequest() override { return currentCode_; }

    // ---- work areas (workareas.cpp): the session's open files, numbered from 1 on the wire. A new file
    // takes the lowest empty number; a closed work area leaves an empty slot that the next open reuses. The
    // file of work area n; null for an empty work area and for any number outside 1..GetFileCount().
    tGenericFile *GetFile(int16_t area);
    int16_t GetFileCount() const { return static_cast<int16_t>(files_.Count()); }
    // The lowest empty work area, appending one when none is empty; 0 when all 32767 are taken.
    int16_t GetFreeFileIndex();
    // Stores a new file (the session owns it from now) in an empty work area taken with GetFreeFileIndex.
    void StoreFile(int16_t area, tGenericFile *file);
    // Closes work area n: releases the record and file locks of its table, tells the lock engine that the
    // table is closed, deletes the file and gives back a pool connection it used.
    void CloseWorkArea(int16_t area);
    // Closes every work area (the session's end, after its rollback).
    void CloseAllWorkAreas();
    // Releases the record and file locks of every work area, which stay open: the transaction they guarded
    // went with the lost DBMS connection. The connection's last error stays what it was.
    void UnlockAllWorkAreas();

    // ---- lock-owner text (workareas.cpp): what the lock engine shows about this session as a holder.
    void GetLockOwnerInfo(tString &out);
    // Sends the lock-owner text to the lock engine when it changed since it was last sent (at the first
    // open or lock, then after the session's comment changed).
    void UpdateLockOwnerInfo();
    void SetLockOwnerPending() { lockOwnerPending_ = true; }
    // The description of the holder of the last refused lock (or the handler's own refusal).
    const tString &GetLockMessage() const { return lockMessage_; }
    // The SQL condition the last OP_FILTEREX built.
    const tString &GetExtendedFilter() const { return extendedFilter_; }

    // ---- typed request values (typedfields.cpp): reads count values into fields; false (fields empty)
    // for a malformed request, which the caller answers with -19.
    bool ReadTypedFields(tDATAFieldList &fields, int32_t count);

    // ---- DDL transaction of the environment (ddltransaction.cpp): see BeginDDLTransaction there. The
    // text of Begin is built here from the session's lock-owner text.
    bool BeginDDLTransaction(tString &text);
    bool EndDDLTransaction(tString &text);
    bool IsDDLTransaction(tString &text);
    // ---- index helpers (indexhelpers.cpp); failures are the connection's last error.
    // Drops one index, given as "TABLE|INDEX": a virtual index loses its metadata row, a real one is dropped.
    bool DropOneIndex(const char *tableAndIndex);
    // Drops every real index of the table and its virtual indexes.
    bool DropAllIndexes(const char *table);
    // Appends "NAME,V|R,FIELD,..." per index, ";" between them.
    void GetIndexList(const char *table, tString &out);
    // Whether the first index whose name begins with the given one ("TABLE.INDEX") is descending.
    bool IsIndexReverse(const char *tableDotIndex);
    // The key fields of the table's unique index TABLE_unq without the record number, joined by "+".
    void GetUniqueIndexKey(const char *table, tString &out);

    // ---- temporary tables (tempconnection.cpp)
    // Opens the temporary-table connection when the environment calls for one: 0, or -19 when it cannot be
    // connected.
    int16_t OpenTempConnection();
    // The temporary-table connection, null without one.
    tDBConnection *GetTempConnection() { return tempConnection_.get(); }
    // A drop of a temporary table that waits for the end of the transaction mode.
    void PostponeTempTableDrop(const char *table);
    // Runs the postponed drops.
    void FreeTRNTempTables(const char *source);
    // Drops a temporary table of this session with its sequence and insert trigger: -15 while a work area
    // has it open or the database finds it still in use, -19 on another failure, the reason on the session
    // connection either way. The definition stays until the table is gone.
    int16_t DropSessionTempTable(const char *table, const char *source);
    // Whether a work area has the temporary table open; the error -15 names it as `shown` when one has.
    bool RefuseOpenTempTable(const char *table, const char *shown, const char *source);
    // The native temporary tables this session created and has not dropped; Done drops what is left. A
    // definition that is not marked temporary is a programming error.
    void AddTempTableDef(std::unique_ptr<tTableDefinition> definition);
    tTableDefinition *FindTempTableDef(const char *name) override;
    bool RemoveTempTableDef(const char *name);
    bool HasTempTables() override { return !tempTables_.empty(); }
    // Drops every listed temporary table over the temporary-table connection, else the session's.
    virtual void FreeTempTables();
    // True outside a transaction; otherwise records -19 on the connection and answers false.
    bool CheckNoTransaction(const char *source, const char *table);
    // Between requests: every open file closes its auxiliary statements (auxiliary), or every table file
    // closes its statements; they are prepared again on next use.
    void CloseFileStatements(bool auxiliary);
    // The SET_CACHE switch: opens register the session's location for client-cache notification.
    void SetCacheNotify(bool on) { cacheNotify_ = on; }
    bool IsCacheNotifyOn() const { return cacheNotify_; }

protected:
    // The table ExecuteOP dispatches through; tests give their own.
    void SetRequestTable(const tRequestTable *table) { requests_ = table; }

private:
    // The unknown-code answer: the error-log line and -52.
    void ReplyUnknown(int16_t code);
    // Releases every record, file and virtual lock of the session.
    void ReleaseLocks();
    // Lets a monitor that traces the session take what is queued, then prints the statistics and leaves the
    // registry.
    void EndProperties();
    // The audit record of the rollback at the session's end.
    void AuditEndRollback();
    // At the end, before the connection goes back to its pool: its environment's settings and a new DBMS
    // session (tDBConnection::ResetSession). False, logged, when the connection is to be closed instead.
    bool ResetPooledSession();

    // ---- helpers of the table requests
    // The request's field reader, record numbers in the session's form.
    tFieldReader Fields();
    // The file of work area n with the reply buffer cleared (left as it is with keepRequest, for the record
    // image that follows); null, with -10 replied, for an empty work area.
    tGenericFile *RequestFile(int16_t area, bool keepRequest = false);
    // The same once the request's fields are complete; null (the reply written) when they are not.
    tGenericFile *RequestFile(tFieldReader &fields, int16_t area, bool keepRequest = false);
    // Clears the last error of the session's connection, and of the file's own when it moves on another,
    // before a move of file, so that a failure of this move can be told apart.
    void ClearConnectionError(tGenericFile &file);
    // Appends a formatted line to the request's trace text while the trace is active.
    void TraceLine(const char *format, ...) __attribute__((format(printf, 2, 3)));
    // Reads the record image of an insert, update or seek into the file, then clears the buffer for the
    // reply; false with the file's status replied when the image is cut short.
    bool ReceiveImage(tGenericFile &file);
    // A record number in a reply: a double, or an int32 for client builds up to 20180221.
    void PutRecno(int64_t recno);
    void CountOpenFiles(int32_t delta);
    void OpenNativeTempTable(tString name, bool readOnly);
    void Catalog();
    void TraceStatus(tGenericFile &file);
    void ReplySeek(tGenericFile &file, int16_t status, bool lock);
    void InsertRecord(bool withExtra, const char *source);
    void UpdateRequest(bool soft);
    void DeleteOrRecall(bool recall);
    bool IsAuditDue(tGenericFile &file, bool update);
    int16_t AuditRecord(const char *kind, const char *table, int64_t recno, const char *source);
    int16_t AttemptLock(tGenericFile &file, const char *connectionText, const char *areaText, tString &line,
                        const std::function<int16_t()> &attempt);
    bool RefuseOnReadOnly(const char *source, const char *text, tGenericFile *file = nullptr);
    void GoToEnd(bool top);
    int16_t AuditTransaction(const char *kind, const char *source);
    void ResetTableWorkAreas(bool pages);
    // The transaction ended, however it did: the tables whose record locks it released get their change
    // notice again (the one of the release came before the end). Committed, a cache that read in between
    // holds the old rows; rolled back, one that read at read uncommitted (the default of some kinds) holds
    // rows that never were.
    void TransactionEnded();
    // The change notices of the tables whose record locks the open transaction released, sent now.
    void SendKeptChangeNotices();
    void TraceOutcome(const char *what, int16_t status);
    int16_t EndedByFailure();
    // Before a transaction request reports the DBMS's rollback: whatever reached the DBMS since (the
    // connection stayed in transaction mode) is rolled back with it.
    void DiscardAfterRollback();
    // ---- helpers of the SQL requests
    class tOwnTransaction;
    int16_t DropTableStatement(const tString &sql);
    int16_t DropProcedureStatement(tStatement &statement, const tString &sql);
    int16_t RefreshTable(const tString &name);
    int16_t QueryWorkArea(const char *source, const tString &sql);
    void OpenQueryFile(tGenericFile *file, int16_t area);

    // ---- helpers of the information, configuration and internal-command requests
    void InfoItem(uint8_t item, const char *argument, tString &text);
    void ReplayCommand(const char *word, tString &text);
    void ReplayReport(const char *heading, bool withTimer, tString &out);
    // The sub-codes on locks, indexes, audit fields, reports and links; false for any other sub-code.
    bool InternalLockCall(uint8_t code, const char *argument, tString &reply);
    void SetSessionComment(const char *argument);
    // Internal command 26: the session's audit custom fields.
    void AuditCustomField(const char *argument, tString &reply);
    // A failed audit-trail write of an internal command: logged, or with AuditDisconnectonError the error
    // of the connection and the end of the session.
    void InternalAuditFailed(int32_t status);
    void MemoColumnType(tDBConnection &connection, tString &reply);
    void ConnectionInformation(tDBConnection &connection, tString &reply);
    void SettingWord(const char *word, tString &reply);
    void RefuseNotAdministrative(const char *what);
    void DirectUnlock(const char *argument, tString &reply);
    void LinkWord(const char *word, tString &reply);

    std::unique_ptr<tCommBuffer> buffer_;
    const tRequestTable *requests_;
    const int32_t threadId_;
    int32_t connectionId_ = -1;

    // The connection parameters. The environment text is the client's "DBMS/ALIAS[/OPTIONS]" until the
    // login replaces it by the alias.
    tString environment_;
    tString dbmsName_;
    tString options_;
    tString user_;
    tString password_;
    std::unique_ptr<tDBConnection> connection_;
    // Declared after the connections, so that the files on them go first.
    std::unique_ptr<tDBConnection> tempConnection_;
    tAutoArray<tGenericFile> files_;
    tStringList postponedDrops_;
    std::vector<std::unique_ptr<tTableDefinition>> tempTables_;
    bool lockOwnerPending_ = true;
    bool cacheNotify_ = false;
    bool logicalDelete_ = false;
    bool softRefresh_ = false;
    tString lockMessage_;
    tString extendedFilter_;
    int16_t pendingStatus_ = 0;
    // The request being served runs a client's query (QueryWorkArea took its text).
    bool clientSqlRequest_ = false;
    int32_t pendingCode_ = 0;
    tString pendingText_;
    std::atomic<int32_t> lockCount_{0};
    // The tables (bucket, key) whose record locks the open transaction released.
    std::set<std::pair<int32_t, std::string>> releasedInTransaction_;

    tSessionSettings settings_;
    tAuditSettings audit_;
    tSessionConfig config_;
    tSessionTrace trace_;
    tString traceText_;
    tDBProperties *properties_ = nullptr;

    std::atomic<bool> terminated_{false};
    std::atomic<bool> done_{false};
    bool refused_ = false;
    bool connectionCounted_ = false;
    bool lockLinkHeld_ = false;
    std::atomic<tLockClientLink *> lockLink_{nullptr};

    int16_t currentCode_ = 255;
    int16_t criticalError_ = 0;
    tMSTimer opTimer_;
    int32_t clientBuild_ = 0;
    bool recnoAsDouble_ = false;
    tString clientComputer_;
    tString clientOSUser_;
    tString sessionId_;
    int32_t location_ = 0;
    int32_t loginLocation_ = 0;
    tRecordLockEngine *lockEngine_ = nullptr;
    std::unique_ptr<tRecordLockEngine> ownLockEngine_;
    std::unique_ptr<tCrypto> sqlCipher_;
    tSingleClientAudit *auditClient_ = nullptr;
    tString auditUser_;
    // The audit custom fields the session has set (name upper-cased, value), kept sorted by name.
    std::map<std::string, std::string> auditCustomFields_;
};

} // namespace vandrel
