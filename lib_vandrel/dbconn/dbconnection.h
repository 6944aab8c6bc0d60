#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "lib_base/critsec.h"
#include "lib_base/list.h"
#include "lib_base/stringz.h"
#include "lib_vandrel/dbconn/actionfield.h"
#include "lib_vandrel/dbconn/alterstatus.h"
#include "lib_vandrel/dbconn/bindparam.h"
#include "lib_vandrel/dbconn/dbmem.h"
#include "lib_vandrel/dbconn/dbnumber.h"
#include "lib_vandrel/dbconn/dbtypes.h"
#include "lib_vandrel/dbconn/joininfo.h"
#include "lib_vandrel/dbconn/metadata.h"
#include "lib_vandrel/dbconn/sessionservices.h"
#include "lib_vandrel/dbconn/sqlident.h"
#include "lib_vandrel/dbconn/sqllexer.h"
#include "lib_vandrel/dbconn/statement.h"
#include "lib_vandrel/dbconn/tabledef.h"

namespace vandrel {

class tConfigCache;
class tCommBuffer;
class tISAMFile;
class tQueryFile;

// The per-environment settings of a connection: four read by the constructor, the rest by SetUp. Each key is
// looked up in the section "DBMS/alias", then "DBMS", then "General", then the default.
struct tConnectionSettings {
    bool UnicodeCharFields = false;
    bool TrimRightSpace = false;
    bool AcceptNullContent = false;
    bool AdjustColName = true;
    tString TableSpace;
    tString IndexSpace;
    tString LobSpace;
    bool TraceIndex = false;
    bool IsamConnection = true;
    bool DDLExclusive = true;
    bool PreparedStmt = true;
    bool ReadOnly = false;
    bool DataReadOnly = false;
    bool UseBind = true;
    bool SeekBind = true;
    bool MsgWarnings = false;
    bool DBWarnings = false;
    bool RealDelete = false;
    bool ShowAllErrors = false;
    int32_t ViewType = 0;
    double MaxLockTimer = 0;
    bool UseLargeRecno = true;
    bool UseLockInDB = false;
    bool DeadLockExit = false;
    bool Concat = true;
    bool UseRowStamp = false;
    bool UseRowInsDt = false;
    int32_t LockTimeout = 0;
    int32_t IsolationLevel = 0; // 0 keeps the DBMS default
    int32_t ConnectionMode = 0;
    tString ConnectionString;
    // Switched by the session's internal commands: new memo fields as CLOB columns, new date fields as
    // native date-time columns.
    bool Clob = false;
    bool NativeDate = false;
};

// The abstract connection to one database environment (an alias of one DBMS kind) that every driver
// implements. It owns the identity (DBMS name and kind, alias, user, password), the settings, the error state
// and the one way errors are reported ("QOR Error %i - " reports), the SQL trace and verbose lines, the
// registration of the statement now executing, the implicit-transaction counter and the default answer of
// every operation a driver does not override.
// A connection is used by one thread at a time; the one exception is CancelRunningStmt, which another thread
// (the monitor's kill) may call: the running statement is registered, cleared and cancelled under the
// connection's lock. Operations answer false or a status code and record the text with SetError; operations
// the base cannot do and no driver overrides end in DoAssert.
class tDBConnection {
public:
    // Reads UnicodeCharFields, TrimRightSpace, AcceptNullContent and AdjustColName; with a parent (a pool
    // connection) copies its connection mode and connection string.
    tDBConnection(const char *dbmsName, const char *alias, const char *user, const char *password,
                  tDBConnection *parent = nullptr);
    tDBConnection(const tDBConnection &) = delete;
    tDBConnection &operator=(const tDBConnection &) = delete;
    virtual ~tDBConnection();
    VANDREL_DBCONN_MEMORY(MC_tDBConnection)

    // The process-wide settings every connection reads (the server's configuration cache); without one every
    // setting takes its default. Set once at start-up, before connections are built.
    static void SetConfigCache(tConfigCache *cache);
    static tConfigCache *GetConfigCache();
    // Settings lookup with the environment chain; usable before a connection exists. GetConfigStr is false
    // when only the default applied.
    static bool GetConfigStr(const char *dbmsName, const char *alias, const char *key, const char *def,
                             tString &out);
    static bool GetConfigBool(const char *dbmsName, const char *alias, const char *key, bool def);
    static int32_t GetConfigInt(const char *dbmsName, const char *alias, const char *key, int32_t def);

    // Reads the settings that SetUp owns (after the factory may have made the connection read-only).
    void SetUp();
    void SetDBServer(tDBSessionServices *session) { m_session = session; }
    tDBSessionServices *GetDBServer() const { return m_session; }

    // Replaces the UUID field list by the non-empty items of a comma-separated text.
    void SetUUIDFields(const char *text);
    bool IsUUIDField(const char *name) const;

    // Records an error: "QOR Error <code> - " and the message, then SetErrorText.
    void SetError(int32_t code, const char *source, const char *message, bool log);
    // Adds " ( From <source> )\n" and the version block, stores the text as the last error, hands it to the
    // session's trace when that is active, and with `log` to the error log.
    void SetErrorText(const char *text, const char *source, bool log);
    // A number the DBMS answered for `what` of `table`, taken as DbWholeNumber takes it; anything else is
    // refused: the error -19 with a text naming the table, `what` and the answer, and false.
    bool TakeWholeNumber(double value, int64_t low, int64_t high, int64_t &out, const char *source,
                         const char *table, const char *what);
    bool TakeWholeNumber(double value, int32_t low, int32_t high, int32_t &out, const char *source,
                         const char *table, const char *what);
    // The highest record number a table answered, taken as TakeWholeNumber does; one below 0 (every row
    // numbered 0 or below, which no block of numbers reaches) is taken as 0.
    bool TakeHighestRecno(double value, int64_t &out, const char *source, const char *table,
                          const char *what);
    // Refuses a catalogue answer of another shape than its query's (too few columns, another kind, NULL
    // where a value belongs): the error -19 with a text naming the table.
    void RefuseAnswerShape(const char *source, const char *table);
    void LogLastError();
    const char *GetLastErrorText() const { return m_lastErrorText.c_str(); }
    int32_t GetLastErrorCode() const { return m_lastErrorCode; }
    // The last error of another connection of the session (its shared temporary tables' own) as this one's.
    void CopyLastError(const tDBConnection &other) {
        m_lastErrorCode = other.m_lastErrorCode;
        m_lastErrorText = other.m_lastErrorText;
    }
    void ClearLastError();
    // Appends the session thread's status line and the build and version block.
    void AppendVersionInfo(tString &text);

    // "[VERBOSELOG][Thread n][source] text" to the console log (and with `toErrorLog` to the error log).
    void VerboseLog(const char *source, const char *text, bool toErrorLog);
    void VerboseLogSQL(const char *source, const char *sql);

    // Parses a join request onto the connection's join list and sets the result "0", "1" or "2".
    void SetJoinInfo(const char *text, tString &result);
    // Hands the join list to the file being opened (the caller owns it; the connection is left without one).
    std::unique_ptr<tJoinInfoList> TakeJoinInfo() { return std::move(m_joinInfo); }
    tJoinInfoList *GetJoinInfo() const { return m_joinInfo.get(); }
    void SetTempTableMark(char mark) { m_tempTableMark = mark; }
    bool IsNativeTempName(const char *name) const { return name && *name && *name == m_tempTableMark; }

    const char *GetDBMSName() const { return m_dbmsName.c_str(); }
    DBMSType GetDBMSType() const { return m_dbmsType; }
    const char *GetAlias() const { return m_alias.c_str(); }
    const char *GetUser() const { return m_user.c_str(); }
    // For the driver's connect only; never log it.
    const char *GetPassword() const { return m_password.c_str(); }
    const tConnectionSettings &GetSettings() const { return m_settings; }
    bool IsReadOnly() const { return m_settings.ReadOnly; }
    // The factory makes a connection read-only before SetUp when the login asks for it.
    void SetReadOnly(bool on) { m_settings.ReadOnly = on; }
    // For the session's switches of its connection (configuration requests and internal commands).
    tConnectionSettings &EditSettings() { return m_settings; }
    // The session's automatic record-number mode, for drivers that have one.
    virtual bool GetAutoRecnoMode() const { return false; }
    virtual void SetAutoRecnoMode(bool /*on*/) {}
    bool IsVerbose() const { return m_verbose; }
    void SetVerbose(bool on) { m_verbose = on; }
    bool IsInTransaction() const { return m_transactionMode; }
    // Whether an error ends the whole transaction in this DBMS, not only the failed statement (a deadlock
    // victim's rollback); the error handler then marks the transaction lost. False in the base.
    virtual bool EndsTransaction(int32_t /*nativeCode*/, const char * /*sqlState*/) { return false; }
    void MarkTransactionLost() { m_transactionLost = true; }
    // True from a statement's error that ended the transaction until AbandonTransaction.
    bool IsTransactionLost() const { return m_transactionLost; }
    // After the DBMS ended the transaction by itself: the session is told (-54 pending, every open file
    // forgets the deletes it queued for the commit), the connection rolls back and stays in transaction
    // mode until the client's next transaction request, and the DBMS's error text goes to the error log.
    void AbandonTransaction(const char *error);
    int32_t GetImplicitTranCounter() const { return m_implicitCounter; }
    bool IsImplicitTranOpen() const { return m_implicitOpen; }
    int32_t GetUnifiedMode() const { return m_unifiedMode; }
    bool GetAutoStampAdjust() const { return m_autoStamp; }
    void SetAutoStampAdjust(bool on) { m_autoStamp = on; }
    bool GetAutoInsDtAdjust() const { return m_autoInsDt; }
    void SetAutoInsDtAdjust(bool on) { m_autoInsDt = on; }
    void SetUseRowStamp(bool on) { m_settings.UseRowStamp = on; }
    void SetUseRowInsDt(bool on) { m_settings.UseRowInsDt = on; }
    const char *GetStringTypeName() const { return m_stringTypeName.c_str(); }
    // Appended to the isolation level in the check-up report (" SNAPSHOT" on MSSQL), usually empty.
    const char *GetIsolationNote() const { return m_isolationNote.c_str(); }
    void SetIsolationNote(const char *note) { m_isolationNote = note ? note : ""; }
    char *GetWorkBuffer() { return m_workBuffer.Get(); }
    int32_t GetWorkBufferSize() const { return m_workBuffer.Size(); }

    // ---- operations every driver supplies
    virtual tStatement *CreateStatement() = 0;
    virtual void GetCharTypeName(tString &out, int32_t length) = 0;
    virtual void GetVarCharTypeName(tString &out, int32_t length) = 0;
    virtual bool Connect() = 0;
    virtual bool Disconnect() = 0;
    virtual void *GetConnHandle() = 0;
    virtual bool StrCmtCtl() = 0;
    virtual bool EndCmtCtl() = 0;
    virtual bool Commit() = 0;
    virtual bool Rollback() = 0;
    virtual bool CanOpen(const char *table) = 0;
    // Whether the table, and the index when one is named, exist. The base looks for the index in the table's
    // cached definition; drivers ask their catalogue.
    virtual bool CanOpen(const char *table, const char *index);
    virtual bool SPExist(const char *procedure) = 0;
    virtual bool CreateQORParam() = 0;
    virtual tISAMFile *CreateISAMFile(tCommBuffer *request, tTableDefinition *definition, int32_t mode) = 0;
    virtual tQueryFile *GetQueryFile(tCommBuffer *request, int32_t mode, const char *sql,
                                     tBindParamList *params) = 0;
    virtual int64_t GetRecCount(const char *table, bool temporary) = 0;
    virtual void GetDBAddr(tString &out) = 0;
    virtual bool Ping() = 0;

    // ---- defaults a driver may replace
    virtual const char *GetSessionIdColumn() { return "ID"; }
    virtual bool SupportsISAM() { return true; }
    virtual void AdjustSQL(tString & /*sql*/) {}
    virtual void ConvertParamMarkers(tString & /*sql*/) {}
    virtual bool AllocHandles() { return true; }
    virtual void SetRunningStmt(tStatement *statement);
    // Cancels the registered statement (true when none is registered).
    virtual bool CancelRunningStmt();
    virtual bool IsConnected() { return m_connected; }
    virtual int32_t HandleError(tStatement * /*statement*/, const char * /*where*/, const char * /*sql*/,
                                int32_t /*returnCode*/, bool /*log*/, const char * /*params*/) {
        return 0;
    }
    virtual bool GetErrorMessage(tString & /*out*/) { return false; }

    virtual bool IsTraceOn();
    virtual void TraceBegin(const char *sql);
    virtual void TraceEndValue(const char *text, double value);
    virtual void TraceEndResult(const char *text, const char *result);
    virtual void TraceEnd(const char *text);
    virtual void TraceEndQuery(const char *text);
    virtual void TraceElapsed(const char *text, double elapsed);
    double GetTraceElapsed() const { return m_traceElapsed; }

    virtual int32_t GetRecoveryError() { return 0; }
    virtual bool CheckGrants() { return false; }
    virtual bool CheckCodePage() { return false; }
    virtual void GetCreateTableSQL(tString & /*out*/, tTableDefinition * /*definition*/) {}
    virtual void GetConnStrInfo(tString &out) { out.Clear(); }
    // Appends the statements that create the view (the view, and what makes it writable) to the list.
    // Fields are the resolved columns of the view in order (owned by their definitions), tables and columns
    // their source tables and names as the client gave them, distinct the view's tables with the master
    // first. False: this DBMS kind cannot create views.
    virtual bool BuildViewSQL(tStringList & /*statements*/, const char * /*master*/, const char * /*view*/,
                              const std::vector<tField *> & /*fields*/,
                              const tTableDefinition & /*masterDef*/, tStringList & /*tables*/,
                              tStringList & /*columns*/, tStringList & /*distinct*/) {
        return false;
    }
    // Tests a view on the DBMS before it is opened; a driver that cannot create views answers false with
    // the error recorded.
    virtual bool ViewTest(const char *view);
    // Runs the statements BuildViewSQL (and CreateView) made, in order; false at the first failure.
    virtual bool ExecViewStatements(const char *view, tStringList &statements);
    virtual void GetDropView(tString &out, const char *view);
    virtual bool GetTriggerList(const char * /*table*/, tStringList & /*out*/) { return false; }
    virtual int32_t AfterCreateTable(tTableDefinition * /*definition*/) { return 0; }
    virtual bool CreateStampTrigger(const char *table);
    virtual bool CheckQORParam() { return true; }
    virtual int32_t CleanQorParam() { return 0; }
    // Removes the session parameters (QOR_PARAM rows) of this connection's own DBMS session.
    virtual bool ClearSessionParams() { return true; }
    // Drops the temporary tables that ended sessions left behind (the Oracle cleanup job): the number
    // dropped; nothing here.
    virtual int32_t CleanOrphanTables() { return 0; }
    virtual bool SetParam(const char * /*name*/, const char * /*value*/) { return true; }
    virtual bool GetParamList(tString & /*out*/) { return true; }
    virtual void GetRecnoIndex(tString &out, tTableDefinition * /*definition*/) { out.Clear(); }
    virtual void CreateStampIndex(tString &out, const char * /*table*/) { out.Clear(); }
    virtual void SetOwner(const char * /*owner*/) {}
    // Prefix written before a table name in SQL: empty, or a schema and a point.
    virtual const char *GetOwner() { return ""; }
    virtual const char *GetTempOwner() { return GetOwner(); }
    virtual const char *GetCatalogOwner() { return GetOwner(); }
    virtual tQueryFile *PrepareStmt(tCommBuffer * /*request*/, int32_t /*mode*/, const char * /*sql*/) {
        return nullptr;
    }
    virtual bool DescribeTable(tTableDefinition * /*definition*/) { return false; }
    virtual bool DescribeIndexes(tTableDefinition * /*definition*/) { return false; }
    // The description a new cache entry starts from (defcache.cpp): whether the name is a view (isView;
    // a view then takes its master table, AdjustView), its columns (DescribeTable) and its indexes
    // (DescribeIndexes); null when a step fails. A driver may override it to learn the same in fewer round
    // trips, answering the definition and the errors these steps give.
    virtual std::unique_ptr<tTableDefinition> DescribeNewTable(const char *table, const char *environment);
    virtual void GetDrivers(tString & /*out*/) {}
    virtual bool GetObject(const char * /*name*/, tString & /*out*/) { return false; }
    virtual const char *GetParamMarker(int32_t /*bound*/) { return "?"; }
    // 9 binds dates as ODBC dates, 11 as timestamps, anything else as text.
    virtual int32_t GetDateBindType() { return 9; }
    // True for texts that return rows: first word SELECT, SHOW, WITH, EXEC or #PLAN..., and one statement
    // that only reads, as the kind's dialect reads it (IsOneQuery).
    virtual bool IsQueryStatement(const char *sql);
    // True (the error recorded) for a text not to be sent in one step, whose refusal by the DBMS would cost
    // more than the statement: none here.
    virtual bool RefusesText(const char * /*sql*/, const char * /*where*/) { return false; }
    // How this connection's DBMS reads a statement's text (one reading or more, sqllexer.h); a driver whose
    // server settings change it answers its own.
    virtual std::vector<tSqlDialect> GetSqlReadings();
    // Why a client's text (a query, a raw filter) that only reads is still not for a read-only session: it
    // changes the session's settings, signals other sessions or takes locks their work waits for. Null when
    // there is no such reason; a driver knows its DBMS's functions. Here: a sequence advanced (NEXT VALUE
    // FOR, NEXTVAL), which kinds without a read-only mode of the DBMS's own would let a query do.
    virtual const char *ReadOnlyTextFault(const char *sql);
    // Before a statement runs on a read-only connection whose session may run a client's own SQL
    // (tDBSessionServices::HoldsClientSql), and before the first statement of any kind after one did or
    // after the mode could not be set: RenewReadOnly, since a function such a text calls may have switched
    // the DBMS's read-only mode off for what follows. False, the error set, when that failed; the statement
    // is then not run.
    bool GuardReadOnly(const char *where);
    // Makes the DBMS's read-only mode of the session hold again, where the kind has one that the session's
    // own statements can switch off; true where there is nothing to do.
    virtual bool RenewReadOnly(const char * /*where*/) { return true; }
    // The DBMS's read-only mode may not hold (it could not be set): the next statement renews it first.
    void MarkReadOnlyLapsed() { m_readOnlyLapsed = true; }
    // Whether the text, its first word already taken for a query's, is one statement that only reads in
    // every reading (SqlIsOneQuery).
    bool IsOneQuery(const char *sql);
    virtual void ReleasePoolConnection(tDBConnection * /*connection*/) {}
    virtual void ClosePoolConnections() {}
    // Before the connection goes back to a pool: makes the DBMS session what a new connection of the
    // environment has (nothing open, autocommit, the settings Connect made), whatever a client's own SQL did
    // to it. False when that cannot be done: the connection is then closed, not pooled. Here, for kinds
    // that cannot reset a session: true only while no client text other than a query ran on it.
    virtual bool ResetSession() { return !m_clientSqlRan; }
    // A client's own SQL text, other than a query, ran on this connection.
    void NoteClientSql() { m_clientSqlRan = true; }
    // A client's own SQL text (a statement or a query) is about to run on this connection: a driver whose
    // reading of what the DBMS sends depends on a setting such a text may change looks at it. Nothing here.
    virtual void NoteClientText(const char * /*sql*/) {}
    bool ClientSqlRan() const { return m_clientSqlRan; }
    // The server created a session's native temporary table on this connection: a driver whose DBMS counts
    // the temporary tables a session creates tells these from those a routine created (ResetSession). Noted
    // for a create that succeeded only, so that a count can be off towards closing a connection, never
    // towards pooling one.
    void NoteTempTableMade() { ++m_tempTablesMade; }
    uint64_t TempTablesMade() const { return m_tempTablesMade; }
    virtual void GetTableListSQL(tString & /*out*/) {}
    virtual bool BindNumbersAsText() { return false; }
    virtual bool GetOracleOption(const char * /*name*/) { return false; }
    virtual bool IsDuplicateKey(int32_t /*nativeCode*/, const char * /*sqlState*/) { return false; }
    virtual bool IsLockConflict(int32_t /*nativeCode*/, const char * /*sqlState*/) { return false; }
    virtual bool GetObjectLockInfo(const char * /*table*/, tString & /*out*/) { return false; }
    virtual bool IsUserRaisedError(int32_t nativeCode) { return nativeCode == 50000; }
    virtual bool ClearTable(const char * /*table*/, bool /*temporary*/) { return false; }
    // True (with the reason set as the last error) where ClearTable would refuse this table before sending
    // anything. A ClearTable that fails where this answers false may have removed rows before it failed.
    virtual bool ClearRefused(const char * /*table*/, bool /*temporary*/) { return false; }
    virtual bool AlterTable(tTableDefinition * /*definition*/, tActionFieldList & /*actions*/) {
        return false;
    }
    virtual bool AlterStructure(tTableDefinition * /*definition*/, tActionFieldList & /*actions*/) {
        return false;
    }
    virtual bool TranslateFunction(tString & /*expression*/) { return false; }
    // Rebuilds the table while other sessions keep using it; the new definition is the wanted structure.
    virtual bool AlterStructOnline(tTableDefinition * /*definition*/, tActionFieldList & /*actions*/,
                                   tTableDefinition * /*newDefinition*/, tStatusAbs * /*status*/) {
        return false;
    }
    // The tables of the database that an online change left objects of (its log triggers and log table, its
    // new table), as the catalogue shows them: a change cut short without its clean-up (a killed server).
    // None on a kind without an online mode. False when the catalogue could not be read.
    virtual bool ListOnlineLeftovers(std::vector<tString> &tables, const char * /*where*/) {
        tables.clear();
        return true;
    }
    // Drops what an online change of the table left, where the catalogue shows any: only objects made as a
    // run makes them, never a DBA's of the same name. The caller makes sure no change of the table goes on
    // in its environment (it holds the table's restructuring lock); a kind whose database can tell refuses
    // while an online change goes on in another session. False, with the error recorded, when they stay.
    virtual bool DropOnlineLeftovers(const char * /*table*/, const char * /*where*/) { return true; }
    virtual void GetIndexStorageClause(tString & /*out*/) {}
    virtual void BeginImplicitTran();
    virtual void ImplicitTranStep();
    virtual void EndImplicitTran();
    virtual bool AlterTableAddFields(tTableDefinition * /*definition*/, tActionFieldList & /*actions*/,
                                     tTableDefinition * /*newDefinition*/, tStatusAbs * /*status*/) {
        return false;
    }
    virtual bool RecnoAcceptNull(const char * /*table*/) { return false; }
    virtual bool LogAction(const char * /*text*/) { return false; }
    virtual void GetDBSessionId(tString &out) { out = " "; }
    virtual void GetDBSessionInfo(tString &out) { GetDBSessionId(out); }
    virtual bool isView(const char * /*name*/) { return false; }
    virtual bool isSequence(const char * /*name*/) { return false; }
    virtual bool isTrigger(const char * /*name*/) { return false; }
    virtual void SetViewType(int32_t type) { m_settings.ViewType = type; }
    virtual int32_t GetViewType() { return m_settings.ViewType; }
    virtual int64_t GetInsertedRecno(tStatement * /*statement*/, tTableDefinition * /*definition*/) {
        return -1;
    }
    // Before an insert into a table the DBMS numbers: false, with the reason set, when the number of the row
    // it would store could not be read back afterwards, so that nothing is sent.
    virtual bool InsertNumberReadable(const tTableDefinition & /*definition*/, const char * /*source*/) {
        return true;
    }
    // The text that inserts a row of `definition` into a table the DBMS numbers and gives the number back
    // (GetInsertedRecno reads it).
    virtual void AdjustInsertSQL(tString &out, const char *insert, int32_t /*paramsUsed*/,
                                 const tTableDefinition & /*definition*/) {
        out = insert;
    }
    virtual bool HasCriticalError() { return m_criticalError; }
    // Marks the connection as failed beyond repair for its session: the session ends after its reply.
    void SetCriticalError(bool on) { m_criticalError = on; }
    // The DBMS connection is gone (the driver reported its loss): a critical error whose text, the last
    // error of now, is the loss's text (LossText) for every answer the session gives from here on. An open
    // transaction went with it (EndTransactionByFailure with -35). Drivers call it once the report is stored.
    void SetConnectionLost();
    bool IsConnectionLost() const { return m_connectionLost; }
    const tString &GetLossText() const { return m_lossText; }
    // The open transaction ended without the client asking for it (the DBMS rolled it back, or the
    // connection is lost): the session answers status, with the last error text of now, to the client's next
    // transaction request, and its open files forget what they kept for the transaction.
    void EndTransactionByFailure(int16_t status);
    // The error a caller kept, as the last error again.
    void RestoreLastError(int32_t code, const tString &text) {
        m_lastErrorCode = code;
        m_lastErrorText = text;
    }
    // A savepoint around one statement that is allowed to fail inside an explicit transaction (a retried
    // insert, a row lock that may time out), on DBMSs where any failed statement aborts the transaction.
    // SetStatementSavepoint answers true when it set one; EndStatementSavepoint then rolls back to it when
    // the statement failed and releases it. The base sets none.
    virtual bool SetStatementSavepoint() { return false; }
    virtual void EndStatementSavepoint(bool /*failed*/) {}
    // Whether an ISAM file keeps the texts of its bound inserts and updates prepared on statements of its
    // own, so that a write of a text it wrote before only binds its values and executes (the DBMS keeps the
    // plan). The base does not: each write prepares its text.
    virtual bool KeepsWritesPrepared() { return false; }
    // Whether an ISAM file in record-number order binds the record number of its page selects and runs them
    // on statements kept prepared for their texts (see tISAMFile::BindsPageRecno); otherwise each page runs
    // in one step with the number as a literal. The base does as its writes do.
    virtual bool KeepsPageSelectsPrepared() { return KeepsWritesPrepared(); }
    // Frees the statements the connection keeps prepared between requests (its queries run again), so that
    // nothing of the session stays open on the DBMS (an idle release). The base keeps none.
    virtual void DropKeptStatements() {}
    // Whether statement handles kept with a text prepared are given again to statements that prepare the
    // same text, without preparing it again: the DBMS keeps the plan, and a driver that names its plans
    // (psqlODBC) drops none when the handle takes another text. A text asked on every request is then worth
    // preparing even from a statement of its own. Off in the base: a driver that answers a prepared text
    // whose table changed since with an error, instead of planning it again, must not opt in; nor one where
    // that error ends the transaction.
    virtual bool ReusesPreparedHandles() { return false; }
    virtual bool SupportsLockInDB() { return false; }
    virtual int32_t GetDBInfo() { return -1; }
    virtual bool SupportsClob() { return false; }
    virtual bool SupportsAutoRecno() { return false; }
    virtual bool SupportsNativeDate() { return false; }
    virtual bool SupportsRowStamp() { return false; }
    virtual bool SupportsRowInsDt() { return false; }
    virtual bool SupportsAlterStructOnline() { return false; }
    virtual bool SupportsUUIDFields() { return false; }
    // Appends " <PartKey> " when the PartKey setting is not empty.
    virtual void GetPartKeyClause(tString &text);
    virtual void DateToCharExpr(tString & /*out*/, const char * /*column*/) {}
    virtual void CharToDateExpr(tString & /*out*/, const char * /*literal*/) {}
    virtual tDBConnection *GetQueryConnection() { return this; }
    virtual tDBConnection *GetUpdateConnection() { return this; }
    virtual void GetFieldType(tString & /*out*/, tField * /*field*/) {}
    virtual bool MakeNativeTempName(tString & /*name*/) { return false; }
    virtual bool ToNativeTempName(tString & /*name*/) { return true; }
    // "[WARN] [Thread n][DBMS/alias] (origin) text" while MsgWarnings is on.
    virtual void LogWarning(const char *origin, const char *text);
    // The same line as "[INFO] ...", always.
    virtual void LogInfo(const char *origin, const char *text);
    virtual const char *GetNullFunction() { return "coalesce"; }
    virtual bool HasPoolConnections() { return false; }
    virtual bool CheckPoolConnections() { return true; }
    virtual int32_t KillInDatabase(const char * /*sessionId*/) { return 0; }

    // ---- table definitions (defcache.cpp): the process cache on STANDALONE and MASTER servers, the lock
    // engine's structure store on a SLAVE. The environment is the caller's, as a rule the alias. Handed-out
    // definitions are immutable snapshots; building one needs the session's lock engine and is refused with
    // -19 without it.
    tTableDefPtr GetCacheTableDef(const char *table, const char *environment, bool create);
    tTableDefPtr FindCacheTableDef(const char *table, const char *environment);
    // Builds a definition from the DBMS (null with the error recorded when it cannot).
    std::unique_ptr<tTableDefinition> NewCacheTableDef(const char *table, const char *environment);
    // Stores a built definition; answers the definition callers go on with (the cached entry, or on a
    // SLAVE the definition itself).
    tTableDefPtr AddCacheTableDef(std::unique_ptr<tTableDefinition> definition, const char *environment);
    bool RemoveCacheTableDef(const char *table, const char *environment);
    // Replaces a stored definition by a freshly built one, unless the table is being altered.
    void RefreshCacheTableDef(const tTableDefinition &definition, const char *environment);
    // 0, or -19 when the definition cannot be built.
    int32_t ReloadCacheTableDef(const char *table);

    // ---- generic SQL (genericsql.cpp). Names that reach SQL are checked (IsSafeSQLName, or against the
    // definition); values go through AppendLiteral. Failures are recorded with SetError.
    // Appends a quoted SQL text literal of the value (single quotes doubled).
    virtual void AppendLiteral(tString &sql, const char *value);
    // Appends the DEFAULT clause a not-null column of the field type gets when created: "default '" and
    // blanks (one with TrimRightSpace, else the length, at most 252) and "'" for 'A', 'C', 'D'; "default 0.0"
    // for the numeric letters, "default 'F'" for 'L', "default 0" for 'R'; for another type nothing, and a
    // console line "[<origin>] Unknown field type".
    void AppendDefaultClause(tString &out, char type, int32_t length, const char *origin);
    // Records -19 and answers false when the name is not a plain SQL name of this dialect (IsSafeName).
    bool CheckSQLName(const char *name, const char *source);
    // The longest table, column or index name the DBMS takes.
    virtual int32_t IdentifierLimit() { return kMaxSQLNameLength; }
    // The longest name of a table CREATEFILE makes: IdentifierLimit less the longest suffix of the names the
    // DBMS derives from it, where the driver does not check that room itself.
    virtual int32_t TableNameLimit() { return IdentifierLimit(); }
    // Refuses before any DDL (-19 under source, the text naming the limit passed) a table, field or index
    // name whose last part (an owner may stand before it) is longer than databaseLimit (IdentifierLimit when
    // 0; INT32_MAX leaves the database out) or, when registered, whose whole name is longer than the server's
    // own tables' columns that hold such a name take: the DBMS would cut it or refuse it, or the object would
    // be made and not registered.
    bool CheckNameRoom(const char *name, tRegistryName kind, const char *source, bool registered = true,
                       int32_t databaseLimit = 0);
    // Whether QOR_FIELD records a field of that (mapped) type: dates, logicals, memos and numbers.
    static bool IsRegisteredFieldType(char type) {
        return type == 'D' || type == 'L' || type == 'M' || type == 'N';
    }
    // Whether the name may stand unquoted in this dialect's SQL: IsSafeSQLName here; a dialect where one of
    // its characters means something else (MySQL's '#' starts a comment) narrows it.
    virtual bool IsSafeName(const char *name, bool allowOwner = true);
    // True when DDL is transactional on this DBMS, so a drop and a create can be one unit.
    virtual bool SupportsTransactionalDDL();
    virtual bool IsRecnoKeyViolation(const tTableDefinition &definition);
    // After a duplicate of the record-number key by IsRecnoKeyViolation: whether the number is taken, so that
    // the insert is tried again with another. A driver whose message does not name the index asks the table;
    // recno 0 is a number the DBMS gave, which such a driver looks up (and counts as free when it cannot).
    virtual bool RecnoTaken(const tTableDefinition & /*definition*/, int64_t /*recno*/) { return true; }
    // Runs the text over R_E_C_N_O_ blocks of 4096 above firstRecno up to lastRecno; a block that hits a
    // lock time-out is retried a bounded number of times. With a status sink, "EXECINBLOCKS,<upper>,<last>"
    // is reported before each block.
    virtual bool ExecInBlocks(const char *sql, const char *source, int64_t lastRecno, bool hasWhere,
                              int64_t firstRecno, tStatusAbs *status = nullptr);
    virtual bool PackTable(const char *table);
    // The row count; -1 when the query failed. The condition is server-built SQL, never client text.
    virtual double GetTableCount(const char *table, const char *condition);
    // Whether a restructuring's backup holds as many rows as its table (a row another session wrote
    // meanwhile would go with the table); false, with the error set, when not or when either cannot be
    // counted. With `more` (the rows copied back from the backup), a table holding more rows than the
    // backup (rows written to it since) passes too, but only where no record number of the backup is
    // missing from the table: a row left behind is not hidden by one written meanwhile.
    bool BackupHoldsEveryRow(const char *table, const char *backup, const char *source, bool more = false);
    // 0, -11 (no cached definition) or -19.
    virtual int32_t UniqueKey(const char *table, const char *key);
    virtual void DropIndex(tString &out, const char *table, const char *index);
    virtual void DropTriggerByName(tString &out, const char *table, const char *trigger);
    virtual bool DropTable(const char *table, const char *source);
    virtual bool DropTempTable(const char *table, const char *source);
    virtual bool DropSequence(const char *table, const char *source);
    virtual bool DropTempSequence(const char *table, const char *source);
    // The record-number sequence of a table, as the drops above name it: <prefix><table>_SEQ, on OpenEdge
    // <table>_<USER>_SEQ. A driver that names its sequences otherwise gives its own.
    virtual tString RecnoSequenceName(const char *prefix, const char *table);
    virtual bool DropInsertTrigger(const char *table, const char *source);
    virtual bool DropStampTrigger(const char *table, const char *source);
    virtual bool DropTrigger(const char *trigger);
    virtual bool AlterTableAlterNumericFields(const char *table, tActionFieldList &actions);
    virtual bool AdjustFields(tTableDefinition *definition);
    virtual bool AdjustView(tTableDefinition *definition);
    virtual int16_t SPExec(const char *procedure, tDATAFieldList *input, tDATAFieldList *output);
    std::unique_ptr<tTableDefinition> CopyTableDef(const tTableDefinition &definition);
    virtual bool GetTableProperties(const char *table, tString &out);

    // ---- view registry (viewregistry.cpp)
    // Appends the names of the views that use the table (QOR_VIEW) to the list; true when the list is not
    // empty afterwards.
    bool TableHasView(const char *table, tStringList &views);
    // The relation of the table to the first view found: 0 none, 1 MASTER, 2 AUXILIARY.
    int16_t TableHasView(const char *table, tString &view, tString &master);
    bool RegisterView(const char *view, const char *master, tStringList &tables, tStringList &fields);
    bool CreateView(const char *view, const char *master, tStringList &tables, tStringList &fields);
    void UnRegisterView(const char *view);
    bool DropView(const char *view);

    // ---- view operations (viewops.cpp): 0, -19, or -25 for a view without a registered structure.
    int16_t ViewOne(const char *view, const char *table);
    int16_t ViewMulti(const char *view, const char *master, const char *columns);
    int16_t ViewStruct(const char *view, tString &master, tString &columns);
    int16_t View2DB(const char *view, const char *target);
    int16_t ViewRename(const char *source, const char *target);

    // ---- index trace and virtual indexes (indexstats.cpp)
    bool PrepareIndexStats();
    void PrepareTraceIndex(const tTableDefinition &definition);
    void TraceIndex(const tTableDefinition &definition, const tIndexDefinition &index);
    void LoadVirtualIndex(tTableDefinition &definition);
    // Logs each index of a definition just built that has a key outside the record image (a work area
    // refuses it as an order), with the index's and the column's names.
    void LogKeysOutsideImage(const tTableDefinition &definition);
    bool IsVirtualIndex(const char *index);

    // ---- first-login check-up (checkup.cpp) and field registration (fieldreg.cpp)
    virtual bool InitialCheckUp(tString &report);
    bool Unregister(const char *table, bool flag);
    // Inserts the field metadata rows of the definition's registered fields (of those `only` names, when
    // given, whose rows left from before are deleted first) in one transaction of its own; false, with
    // nothing changed, when a statement failed.
    bool RegisterFields(const tTableDefinition &definition, const std::vector<tString> *only = nullptr);
    // The field metadata of a table whose structure was made anew (rebuilt or copied online): every row
    // replaced by those of the new definition, whose record number is registered as a number, in one
    // transaction: a failure keeps the rows there were.
    bool RegisterNewStructure(const char *table, tTableDefinition &definition);
    // Deletes the field metadata rows of these fields of the table (the undo of fields added), in one
    // transaction of its own; false when a delete failed.
    bool UnregisterFields(const char *table, const std::vector<tString> &fields);

protected:
    // The time of day in seconds that times the trace.
    virtual double TraceClock();
    void SetConnected(bool on) { m_connected = on; }
    void SetTransactionMode(bool on) { m_transactionMode = on; }
    void SetUnifiedMode(int32_t mode) { m_unifiedMode = mode; }
    void SetStringTypeName(const char *name) { m_stringTypeName = name ? name : ""; }
    tConnectionSettings &Settings() { return m_settings; }
    tCriticalSection &GetConnectionLock() { return m_lock; }
    // For drivers that build their own error reports (the ODBC diagnostics reader).
    void SetLastErrorCode(int32_t code) { m_lastErrorCode = code; }
    void SetLastErrorTextOnly(const char *text) { m_lastErrorText = text ? text : ""; }
    // Runs one text on a statement of its own (warnings reported, no query trace); true on success.
    bool ExecOwnStatement(const char *sql, const char *source);
    // Whether a field is among those a registration writes: every field when `only` is null, else those it
    // names (case ignored).
    static bool FieldNamed(const std::vector<tString> *only, const tString &name);
    // The statements of the field registrations, run inside the transaction of the call that uses them:
    // the table's rows deleted (all of them, or those of the fields listed), the rows of the definition's
    // registered fields (of those `only` names, when given) inserted. False at the first that failed.
    virtual bool DeleteFieldRows(const char *table, const std::vector<tString> *fields);
    virtual bool InsertFieldRows(const tTableDefinition &definition, const std::vector<tString> *only);
    // Whether the table's name may reach the DBMS in these statements; false (the error set) refuses the
    // call before its transaction begins.
    virtual bool FieldTableAccepted(const char * /*table*/) { return true; }

private:
    void TraceFinish(const char *text);
    // Runs the statements of `work` on the table's registrations in one transaction: committed when all
    // worked, else rolled back.
    bool InFieldTransaction(const char *table, const std::function<bool()> &work);
    void WriteLogLine(const char *kind, const char *origin, const char *text);

    tDBSessionServices *m_session = nullptr;
    tAutoChar m_workBuffer;
    char m_tempTableMark = '#';
    tStatement *m_runningStmt = nullptr;
    tCriticalSection m_lock;
    tStringList m_uuidFields;
    tString m_user;
    tString m_password;
    int32_t m_unifiedMode = 0;
    tString m_lastErrorText;
    int32_t m_lastErrorCode = 0;
    bool m_connected = false;
    bool m_transactionMode = false;
    bool m_transactionLost = false;
    bool m_readOnlyLapsed = false; // GuardReadOnly renews before the next statement
    bool m_clientSqlRan = false;   // NoteClientSql
    uint64_t m_tempTablesMade = 0; // NoteTempTableMade
    bool m_implicitOpen = false;
    bool m_criticalError = false;
    bool m_connectionLost = false;
    tString m_lossText;
    double m_traceStart = 0;
    double m_traceEnd = 0;
    double m_traceElapsed = 0;
    tString m_tracedSQL;
    int32_t m_implicitCounter = 1;
    tString m_alias;
    tString m_dbmsName;
    DBMSType m_dbmsType;
    tString m_stringTypeName;
    tString m_isolationNote;
    tConnectionSettings m_settings;
    bool m_autoStamp = false;
    bool m_autoInsDt = false;
    bool m_verbose = false;
    std::unique_ptr<tJoinInfoList> m_joinInfo;
};

// The extra connections a connection keeps beside its main one (MSSQL). Owns them; on destruction each
// connection still inside an explicit transaction is rolled back and leaves transaction mode before it is
// deleted.
class tConnectionPool : public tAutoArray<tDBConnection> {
public:
    tConnectionPool() = default;
    ~tConnectionPool() override;
};

} // namespace vandrel
