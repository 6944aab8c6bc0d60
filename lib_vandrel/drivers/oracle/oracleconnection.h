#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "lib_base/stringz.h"
#include "lib_vandrel/dbconn/restructure.h"
#include "lib_vandrel/odbc/odbcconnection.h"

namespace vandrel {

// The suffixes of the log triggers an online change puts on the table (insert, update, delete).
inline constexpr const char *kOracleLogTriggers[] = {"_ILOG", "_ULOG", "_DLOG"};

class tOCI8;
class tOracleStmt;

// Where Oracle writes a column's default in place of a NULL: nowhere (a plain DEFAULT), in an INSERT
// (DEFAULT ON NULL, from 12c), or in an INSERT and in an UPDATE that sets the column to NULL (DEFAULT ON
// NULL FOR INSERT AND UPDATE, from 23).
enum class tOracleOnNull : uint8_t { No, Insert, InsertAndUpdate };

// The words before a default's text that say so: " DEFAULT ", " DEFAULT ON NULL " or " DEFAULT ON NULL FOR
// INSERT AND UPDATE ".
const char *OracleDefaultKeyword(tOracleOnNull onNull);

// What a restructuring reads of a table's columns beside their defaults' texts, on Oracle 11 and later
// (Tibero and older Oracle releases have none of it): the columns whose default Oracle writes in place of a
// NULL as well (DEFAULT ON NULL, from 12c; `OnNullUpdate` those that are so in an UPDATE too, from 23),
// and those no plain column stands for: the identity columns (DATA_DEFAULT names their sequence, from 12c)
// and the virtual ones (DATA_DEFAULT holds their expression, from 11g). Names upper-cased, as the
// dictionary gives them.
struct tOracleColumnTraits {
    std::set<std::string> OnNull, OnNullUpdate, Identity, Virtual;
    static bool Holds(const std::set<std::string> &names, const char *column);
    // Where the column's default takes the place of a NULL.
    tOracleOnNull OnNullOf(const char *column) const;
};

// The default a column made again is given: `Own`, the text the restructuring plan keeps from the
// catalogue; without one, the gateway's empty value where the column takes no NULL or `Had` a default (the
// catalogue gave it one, kept or not); `OnNull` writes it as DEFAULT ON NULL (FOR INSERT AND UPDATE).
struct tOracleColumnDefault {
    tString Own;
    bool Had = false;
    tOracleOnNull OnNull = tOracleOnNull::No;
};

// The connection of a session whose environment names the DBMS "ORACLE" or "TIBERO" (one class: the server's
// flavour is known after the logon, from v$version). In OCI mode (the default) it owns one tOCI8 session over
// the OCI client library loaded at run time; with OracleODBC on it is an ODBC connection and defers to the
// ODBC layer. Connect logs on, reads the version, sets the session's NLS parameters (ALTER SESSION, not on
// Tibero), removes this session's QOR_PARAM rows and reads the session id (sid,serial#,inst_id).
// Names reaching SQL pass IsSafeName, values AppendLiteral or a bind.
// Owned and used by one session thread.
class tOracleConnection : public tODBCConnection {
public:
    tOracleConnection(const char *dbmsName, const char *alias, const char *user, const char *password,
                      bool useSysTables = false);
    ~tOracleConnection() override;

    bool IsOracleODBC() const { return m_oracleODBC; }
    tOCI8 *GetOCI() const { return m_oci.get(); }
    bool IsTibero() const { return m_tibero; }
    bool UseSysTables() const { return m_useSysTables; }
    // The optimiser-hint settings, read once through the connection's own DBMS chain (a Tibero connection
    // reads [TIBERO/...]): UseHint (default 1), IndexHint (on when it reads 1, the default) and EnforceHint
    // (on when it reads 1; off by default), which keeps GoTop and GoBottom on the ISAM layer's page selects.
    int32_t UseHint();
    bool IndexHint();
    bool EnforceHint();
    // The server's major version, read once ("select * from v$version").
    int32_t GetVersion();

    // ---- connection life cycle
    bool AllocHandles() override;
    bool Connect() override;
    bool Disconnect() override;
    bool IsConnected() override;
    void *GetConnHandle() override;
    int32_t HandleError(tStatement *statement, const char *where, const char *extra, int32_t returnCode,
                        bool log, const char *additional) override;
    bool GetErrorMessage(tString &out) override;
    int32_t GetRecoveryError() override;
    // The generic check-up in OCI mode (the ODBC block needs the ODBC handles).
    bool InitialCheckUp(tString &report) override;
    tStatement *CreateStatement() override;
    tOracleStmt *NewStmt();
    const char *GetSessionIdColumn() override { return "SID"; }
    void GetCharTypeName(tString &out, int32_t length) override;
    void GetVarCharTypeName(tString &out, int32_t length) override;
    void GetConnStrInfo(tString &out) override;
    void GetDBAddr(tString &out) override;
    void GetDBSessionId(tString &out) override { out = m_sessionId; }
    const char *GetCatalogOwner() override { return m_catalogOwner.c_str(); }
    bool Ping() override;
    // ":1", ":2", ... for "?" outside literals, quoted names and comments (OCI mode); ODBC keeps "?".
    void ConvertParamMarkers(tString &sql) override;
    const char *GetParamMarker(int32_t bound) override;
    // A read-only session advances no sequence (NEXTVAL), and takes, signals or waits for nothing that other
    // sessions share (DBMS_LOCK, DBMS_PIPE, DBMS_ALERT). Its statements need no read-only transaction: a
    // query's functions cannot change data (ORA-14551; an autonomous one writes in a transaction of its own,
    // which a read-only one would not stop either), and each statement ends with its commit, so that
    // FOR UPDATE keeps no lock.
    const char *ReadOnlyTextFault(const char *sql) override;

    // ---- transactions and error classes
    bool StrCmtCtl() override;
    bool EndCmtCtl() override;
    bool Commit() override;
    bool Rollback() override;
    bool IsDuplicateKey(int32_t nativeCode, const char *sqlState) override;
    bool IsLockConflict(int32_t nativeCode, const char *sqlState) override;
    bool IsRecnoKeyViolation(const tTableDefinition &definition) override;

    // ---- session services (oracleservices.cpp)
    // OCI mode: the implicit transaction stops OCI's own commits; each step commits the work so far.
    void BeginImplicitTran() override;
    void ImplicitTranStep() override;
    void EndImplicitTran() override;
    // The current value of the table's _SEQ in this session; -19 logged when it is not above 0.
    int64_t GetInsertedRecno(tStatement *statement, tTableDefinition *definition) override;
    // "sid,serial#[,inst_id]" in digits only; the command gets sid,serial#. 0 when it ran, else -19.
    int32_t KillInDatabase(const char *sessionId) override;
    bool LogAction(const char *text) override;
    // A procedure name of up to owner.package.name (else -19 before any call); Oracle, and Tibero in ODBC
    // mode: the statement's SPExec; Tibero over OCI: looked up in USER_PROCEDURES and called from
    // USER_ARGUMENTS. More inputs than IN arguments are refused.
    int16_t SPExec(const char *procedure, tDATAFieldList *input, tDATAFieldList *output) override;
    // DBMS_APPLICATION_INFO.SET_ACTION with "<user> : <comment>" bound.
    bool LogAction(const char *user, const char *comment);
    void DateToCharExpr(tString &out, const char *column) override;
    void CharToDateExpr(tString &out, const char *literal) override;

    // ---- catalogue (oraclecatalog.cpp)
    bool DescribeTable(tTableDefinition *definition) override;
    bool DescribeIndexes(tTableDefinition *definition) override;
    bool GetObject(const char *name, tString &out) override;
    bool SPExist(const char *procedure) override;
    bool isView(const char *name) override;
    bool isSequence(const char *name) override;
    bool isTrigger(const char *name) override;
    // The names of a table's columns in their order, joined by commas ("" when it has none or the dictionary
    // cannot be read).
    tString ColumnNames(const char *table);
    void GetTableListSQL(tString &out) override;
    int64_t GetRecCount(const char *table, bool temporary) override;
    void GetRecnoIndex(tString &out, tTableDefinition *definition) override;
    // "ALTER TABLE <owner><table> ADD CONSTRAINT <table>_PK PRIMARY KEY (R_E_C_N_O_)" [USING INDEX
    // TABLESPACE].
    void GetRecnoIndex(const char *table, tString &out, bool noTablespace);
    // " TABLESPACE " + IndexSpace for CREATE INDEX when IndexSpace is set (and a plain name; else nothing,
    // with a warning in the console log).
    void GetIndexStorageClause(tString &out) override;
    // keyword + IndexSpace when IndexSpace is set and a plain name (true); a name that is not is left out
    // with a warning in the console log. Every index and key clause of the driver goes through here.
    bool AppendIndexSpace(tString &out, const char *keyword);

    // ---- what the rest of the driver fills
    bool CanOpen(const char *table) override;
    bool CreateQORParam() override;
    tISAMFile *CreateISAMFile(tCommBuffer *request, tTableDefinition *definition, int32_t mode) override;
    tQueryFile *GetQueryFile(tCommBuffer *request, int32_t mode, const char *sql,
                             tBindParamList *params) override;
    // The text trimmed, its "?" markers numbered, prepared; the query file binds and runs it on each
    // BindParams and describes the result at the first.
    tQueryFile *PrepareStmt(tCommBuffer *request, int32_t mode, const char *sql) override;

    bool BindNumbersAsText() override { return m_tibero; }
    bool GetOracleOption(const char * /*name*/) override { return !m_tibero; }
    bool SupportsISAM() override { return true; }
    bool CheckQORParam() override { return true; }
    // QOR_PARAM rows of this session by name (values bound; an empty one is kept as one blank).
    bool SetParam(const char *name, const char *value) override;
    // "name=value" lines of this session's QOR_PARAM rows; false when the query failed.
    bool GetParamList(tString &out) override;
    // The rows of sessions gone from gv$session: their count, or the last error code.
    int32_t CleanQorParam() override;
    // TRUNCATE TABLE; refused (-19) inside a transaction and for a name that is no plain name.
    bool ClearTable(const char *table, bool owner) override;
    bool ClearRefused(const char *table, bool owner) override;
    // Truncated first outside a transaction, then dropped.
    bool DropTempTable(const char *table, const char *source) override;
    // "sid=..,sowner=..,sobjectname=..,sobjecttype=..,sstatus=..;" per lock of the object.
    bool GetObjectLockInfo(const char *table, tString &out) override;
    // Whether the table's R_E_C_N_O_ is nullable ("Y" in USER_TAB_COLUMNS).
    bool RecnoAcceptNull(const char *table) override;
    bool SupportsLockInDB() override { return true; }
    bool SupportsClob() override { return true; }
    bool SupportsAutoRecno() override { return true; }
    // SETAUTORECNO of the session: tables created then get the sequence and insert trigger.
    bool GetAutoRecnoMode() const override { return m_autoRecnoMode; }
    void SetAutoRecnoMode(bool on) override { m_autoRecnoMode = on; }
    bool SupportsNativeDate() override { return true; }
    bool SupportsRowStamp() override { return true; }
    bool SupportsRowInsDt() override { return true; }
    bool SupportsAlterStructOnline() override { return true; }

    // Quotes and control bytes as CHR(n) joins.
    void AppendLiteral(tString &sql, const char *value) override;
    // ^[A-Za-z][A-Za-z0-9_$#]{0,127}$, with an owner part when allowed; never a database link.
    bool IsSafeName(const char *name, bool allowOwner = true) override;

    // The session text appended to "ALTER SESSION ".
    tString DefaultSessionText() const;

    // ---- table creation and views (oracleddl.cpp, oracleviews.cpp)
    // MaxIdentifierLength of the environment chain, at most 128; unless set, what the server takes: 128 on
    // Oracle 12.2 and later, else 30.
    int32_t MaxIdentifierLength();
    int32_t IdentifierLimit() override { return MaxIdentifierLength(); }
    // A plain name (no owner) that leaves room for a suffix of that many characters within
    // MaxIdentifierLength; else -19 recorded under the caller's name and false.
    bool CheckOracleName(const char *name, const char *where, int32_t room = 0);
    // The column type of a field type (UUID fields aside) and its database type name.
    void AppendColumnType(tString &out, char type, int32_t length, tString *typeName);
    void GetFieldType(tString &out, tField *field) override;
    // One column of CREATE TABLE: name, type, default and NOT NULL as the settings want.
    // With `kept` (a column made again), the column's own default (a text kept from the catalogue) takes the
    // place of the empty value the gateway gives it, and a column that takes NULLs gets that empty value only
    // where it had a default; the NULL rule as the settings want.
    void AppendColumnDefinition(tString &out, const char *field, char type, int32_t length, tString *typeName,
                                const tOracleColumnDefault &kept = tOracleColumnDefault());
    // The same for a column made again (a new type or length, a table made anew from the model): it keeps the
    // NULL rule `was` (the table as described) has for it, with its default; the session's AcceptNullContent
    // only decides for a column `was` lacks, or without `was`.
    void AppendColumnAsItWas(tString &out, const char *field, char type, int32_t length,
                             const tTableDefinition *was, tString *typeName = nullptr,
                             const tOracleColumnDefault &kept = tOracleColumnDefault());
    // The default a column made again as `type` of `length` gets under the plan (none without one), ON NULL
    // where `traits` lists the column so and it had a default.
    static tOracleColumnDefault KeptColumnDefault(const tRestructurePlan *plan,
                                                  const tOracleColumnTraits *traits, const char *column,
                                                  char type, int32_t length);
    // Empty, with -19 recorded, when a name of the table or one derived from it cannot be written.
    void GetCreateTableSQL(tString &out, tTableDefinition *definition) override;
    // The same with the room of the longest name derived from the table's (its key's "_PK" is 3); with `was`,
    // each column keeps the NULL rule `was` has for it, and with `plan` the default the plan keeps for it (ON
    // NULL as `traits` lists it).
    void GetCreateTableSQL(tString &out, tTableDefinition *definition, int32_t room,
                           const tTableDefinition *was = nullptr, const tRestructurePlan *plan = nullptr,
                           const tOracleColumnTraits *traits = nullptr);
    // The sequence and insert trigger of auto-numbered tables, the stamp trigger and index: 0 or -19.
    int32_t AfterCreateTable(tTableDefinition *definition) override;
    // What DescribeTable finds missing beside a live sequence or insert trigger: the other one, made anew
    // (the sequence from the highest number + 1); a live sequence is kept. 0 or -19.
    int32_t RepairAutoRecno(const char *table, bool hasSequence, bool hasTrigger);
    bool CreateStampTrigger(const char *table) override;
    void CreateStampIndex(tString &out, const char *table) override;
    bool DropSequence(const char *table, const char *source) override;
    bool DropInsertTrigger(const char *table, const char *source) override;
    bool DropStampTrigger(const char *table, const char *source) override;
    bool BuildViewSQL(tStringList &statements, const char *master, const char *view,
                      const std::vector<tField *> &fields, const tTableDefinition &masterDef,
                      tStringList &tables, tStringList &columns, tStringList &distinct) override;
    // Each DDL commits on its own: a failed statement drops the view and the triggers made before it.
    bool ExecViewStatements(const char *view, tStringList &statements) override;
    bool ViewTest(const char *view) override;
    void GetDropView(tString &out, const char *view) override;
    // The DEFAULT clause of a not-null column of the type (nothing for 'J', 'M' and unknown types); DEFAULT
    // ON NULL (FOR INSERT AND UPDATE) as `onNull` says.
    void AppendDefaultValue(tString &out, char type, int32_t length,
                            tOracleOnNull onNull = tOracleOnNull::No);
    // Runs DDL that makes an object or column another session may have made first (two sessions that
    // describe one table at once): Oracle's "already exists" answers (ORA-00955, ORA-01430, ORA-01408,
    // ORA-02260, ORA-02261) count as made. Any other failure is logged and answered false.
    bool ExecMakeOnce(const char *sql, const char *where);

    // ---- restructuring (oraclealter.cpp). Each Oracle DDL commits on its own, so every step that can be
    // taken back is taken before the drops that cannot; a failed step takes back those before it in reverse
    // order and the first failure is the answer. Indexes over changed columns are made again afterwards.
    bool AlterTable(tTableDefinition *definition, tActionFieldList &actions) override;
    bool AlterTableAddFields(tTableDefinition *definition, tActionFieldList &actions,
                             tTableDefinition *newDefinition, tStatusAbs *status) override;
    bool AlterStructure(tTableDefinition *definition, tActionFieldList &actions) override;
    // Builds T_NEW beside T while log triggers record other sessions' changes into T_LOGOP, replays the log
    // (one serializable transaction per pass, its trim included) until it is empty with T held exclusively,
    // then swaps: T becomes T_OLD, T_NEW becomes T, T_OLD goes last. A failure before the new T exists
    // leaves T as it was and drops the run's objects.
    bool AlterStructOnline(tTableDefinition *definition, tActionFieldList &actions,
                           tTableDefinition *newDefinition, tStatusAbs *status) override;
    // ---- the guard of a change (oracleguard.cpp). Oracle commits each DDL at once, and with it every lock
    // of the session: a trigger T_ALT keeps the writes of every other session off the table for the length
    // of a change instead, refusing them with ORA-20101. It outlives a killed server, like the backup, until
    // the change is settled: at the next ALTERFILE of the table, in any mode, or at the first login of a run.
    //
    // Guards the table for this session: T_ALT made (or made again for this session), then LOCK TABLE ..
    // NOWAIT, which fails while another session has changes of the table not yet committed (and which the
    // next DDL's commit frees again): refused then (-19, the guard dropped again unless `keep`, `busy`
    // set). False, the error set.
    bool GuardTable(const char *table, const char *where, bool *busy = nullptr, bool keep = false);
    // Drops the table's guard where there is one; false, the error set, when it stays.
    bool DropGuard(const char *table, const char *where);
    // What a change of the table cut short left, found where no change of it goes on: its guard, and the
    // backup of a rebuild with the record it carries (the changed columns as they were, the fields added and
    // dropped, the indexes over the changed columns). A rebuild marked done (MarkRebuildDone), or whose
    // last step (the drop of the dropped fields) is done, is finished, any other taken back from the backup
    // by R_E_C_N_O_; the backup and the guard go. A backup without a guard or the mark (of an earlier
    // release of the gateway) is kept and refuses the change. True when nothing was left or it was settled
    // (logged; `finished` tells which way); false, the error set, otherwise.
    bool SettleLeftovers(const char *table, const char *where, bool *finished = nullptr);
    // What an online change of the table left where no change of it goes on, each object only once it is
    // shown to be a run's own (a log T_LOGOP of the log's columns, log triggers whose body writes into it, a
    // T_OLD that carries them or that the log's record names): before its swap, T keeps every row and the
    // log triggers, T_NEW and T_LOGOP go; between the two renames of the swap, T_OLD takes T's name back;
    // after them, the new T holds every row: it gets its key's and its indexes' names, T_OLD and the log go.
    // An object of such a name that is not a run's is left, and the change refused naming it. True when
    // nothing was left or it was settled (logged); false, the error set, otherwise.
    bool SettleOnlineRun(const char *table, const char *where);
    // The table a trigger fires on and its body (TRIGGER_BODY) as USER_TRIGGERS has them; `found` false for
    // no trigger of that name. False, the error set, when the look-up fails.
    bool ReadTrigger(const char *name, tString &table, tString &body, bool &found, const char *where);
    // Whether a trigger T_ALT is there (`found`) and is this gateway's guard of `table` (`ours`). False, the
    // error set, when the look-up fails.
    bool FindGuard(const char *table, bool &found, bool &ours, const char *where);
    // Before an online change, whose new table has only the gateway's triggers: -19 naming a trigger of the
    // table that is not the gateway's (a change in place or rebuilt keeps it). False, the error set, then or
    // when the look-up fails.
    bool RefuseOthersTriggers(const char *table, const char *where);
    // Before a change that makes the table (`remade` null) or some of its columns (those in `remade`) anew:
    // -19 naming the first object the change would lose, before any DDL. Those are the table's CHECK (other
    // than its columns' NOT NULL checks), foreign key and unique constraints, other tables' foreign keys to
    // its keys and, for a new table, the grants on it; over a remade column, those over one. False, the
    // error set, then or when the look-up fails.
    bool RefuseObjectsNotMadeAgain(const char *table, const std::vector<tString> *remade, const char *where);
    // The comments of a table and of its columns (those with one). False, the error set, when they cannot
    // be read.
    bool ReadComments(const char *table, tString &comment, std::vector<std::pair<tString, tString>> &columns,
                      const char *where);
    // Writes them on `to`, each column's where `to` has the column. False, the error set, when one fails.
    bool WriteComments(const char *to, const tString &comment,
                       const std::vector<std::pair<tString, tString>> &columns, const tTableDefinition &kept,
                       const char *where);
    // At the first login of a run: every table that a change cut short may have left something of (a backup,
    // a guard, an online run's log, copy or old table) settled where no change of it goes on.
    void SettleLeftoversAtStart(const char *where);
    // Marks the record on the backup of a rebuild whose every step is done: a settling drops it then.
    bool MarkRebuildDone(const char *backup, const char *where);
    // A connection of this one's login that takes over a change whose own connection was lost: connected,
    // it guards the table once the lost session's work on it is over (waiting up to a minute, or until the
    // session is told to stop). Null, the error set on this connection, when it cannot.
    std::unique_ptr<tOracleConnection> TakeOverChange(const char *table, const char *where);
    // The record a rebuild writes on its backup, the comments that TakeBack reads: the table comment of the
    // fields added ("ADDED <name>"), the fields dropped ("DROPPED <name>") and the indexes over the changed
    // columns ("INDEX <its CREATE text>"), one a line, and each changed column's comment its definition as
    // it was. Without `write` it only checks that the record fits. False, the error set, when it cannot be
    // written (the text too long for a comment included).
    bool RecordRebuild(const char *backup, const std::vector<tString> &added,
                       const std::vector<tString> &dropped, const std::vector<tString> &indexes,
                       const std::vector<std::pair<tString, tString>> &columns, const char *where,
                       bool write);
    // After a failed step of a rebuild: its undo on this connection, then the backup (unless `keepBackup`)
    // and the guard dropped once the undo went through; where the connection is lost, a fresh one settles
    // the change from its backup instead (SettleLeftovers), the last step's outcome being unknown. True
    // when the table is as it was and takes writes again.
    // `backupMade`: the backup is there; `fromRecord`: the steps done are past the undo list's, and the
    // change is settled from the record on this connection too. `finished`: the settling found the change
    // made.
    bool TakeBackRebuild(const char *table, const char *where, tUndoList &undo, bool keepBackup,
                         bool backupMade, bool fromRecord, bool &finished);
    // Takes a rebuild cut short back from its backup and the record on it (RecordRebuild), or finishes it
    // where its last step is done; the backup goes. False, the error set, when a step fails.
    bool TakeBack(const char *table, const char *backup, const char *where, bool &finished);
    // The table comment of a rebuild's backup, its record; empty for none. False, the error set, when it
    // cannot be read.
    bool ReadRebuildRecord(const char *backup, tString &record, const char *where);

    // The driver's texts of the shared restructuring rule. `columns`, the table as described, tells the
    // indexes' keys that are no column; `owned` writes the owner before the table in CREATE INDEX; `traits`
    // (when given) gets what the defaults' read finds of the columns beside their texts.
    tRestructureTexts RestructureTexts(const char *where, const tTableDefinition *columns, bool owned = true,
                                       tOracleColumnTraits *traits = nullptr);
    // Every index of the table but its record-number key, from USER_INDEXES and USER_IND_COLUMNS: its whole
    // key list, uniqueness, directions and tablespace (IndexSpace where it has none).
    bool ReadRestructIndexes(const char *table, const tTableDefinition *columns,
                             std::vector<tRestructIndex> &out, const char *where);
    // Each column's own default as USER_TAB_COLUMNS.DATA_DEFAULT (a LONG) keeps its text, without the blanks
    // and line ends Oracle keeps around it; a column without one is left out. With `traits`, the columns'
    // traits as well (ReadColumnTraits): an identity or a virtual column has no default of its own then, its
    // text being no default a plain column could take; a DATA_DEFAULT that names an identity's sequence
    // ("ISEQ$$_<n>".nextval) makes the column one on any release. False, the error set, when the dictionary
    // cannot be read.
    bool ReadColumnDefaults(const char *table, std::vector<std::pair<tString, tString>> &out,
                            const char *where, tOracleColumnTraits *traits = nullptr);
    // The columns of the table that are DEFAULT ON NULL, identity or virtual, from USER_TAB_COLS, on the
    // releases that have them (none read on Tibero or before Oracle 11, none of the first two before 12,
    // ON NULL FOR INSERT AND UPDATE only from 23). A release not known (v$version unread, or its banner
    // names none) is asked the 23 form, then the 12c one, then the 11g one where a column is refused
    // (ORA-00904), then taken for one without traits. False, the error set, when the dictionary cannot be
    // read.
    bool ReadColumnTraits(const char *table, tOracleColumnTraits &out, const char *where);
    // "CREATE [UNIQUE ]INDEX <name> ON <owner><table> (<keys>)<storage>".
    tString CreateIndexText(const tRestructIndex &index, const char *owner, const char *table);
    // The rows of the table that meet the condition (all for none); negative, the error set, when the
    // count cannot be read.
    double CountRows(const char *table, const char *condition, const char *where);
    // The UPDATE text of a copy in record-number blocks, run for R_E_C_N_O_ <= 0 first and then
    // through ExecInBlocks up to the highest number.
    bool ExecAllBlocks(const char *sql, const char *where, int64_t highest, bool hasWhere,
                       tStatusAbs *status);

    // ---- check-up (oraclecheckup.cpp; InitialCheckUp above): the grants the driver needs and whether the
    // database character set, read by the check-up, is a recommended one.
    bool CheckGrants() override;
    bool CheckCodePage() override;
    const char *GetDatabaseCharSet() const { return m_databaseCharSet.c_str(); }

    // ---- temporary tables and the orphan clean-up (oracletemp.cpp)
    // "T" + name + "_" + sid + "_" + serial# + "_" + inst_id, upper-cased; false for a name that is no plain
    // name or whose native name (with "_SEQ") passes MaxIdentifierLength.
    bool MakeNativeTempName(tString &name) override;
    // The same for the index names of a temporary table, the mark character taken off first.
    bool ToNativeTempName(tString &name) override;
    bool DropTempSequence(const char *table, const char *source) override;
    // Drops the global temporary tables with an R_E_C_N_O_ column whose name no live session of this user
    // owns (on any instance), and their sequences: the number dropped.
    int32_t CleanOrphanTables() override;

    // ---- Tibero procedures (oracleproc.cpp): the procedure found in USER_PROCEDURES is called by the name
    // found there, its arguments bound from USER_ARGUMENTS; an OUT number is bound as a text of its own and
    // converted after the call. 0, -19 (not found, the call failed) or -41 (arguments and inputs differ,
    // "Too many parameters." for inputs left over).
    int16_t TiberoSPExec(const char *procedure, tDATAFieldList *input, tDATAFieldList *output);

private:
    tString m_databaseCharSet;

public:
private:
    bool DescribableName(tTableDefinition *definition, const char *where);
    // True when the dictionary query (its text up to the marker) finds the name, upper-cased and bound.
    bool DictionaryHas(const char *query, const char *name, const char *where);
    // The describe's last steps: the automatic row stamp and insert date, the stamp trigger repaired.
    bool AddAutoColumns(tTableDefinition *definition, const char *where);
    bool AddStampIndex(tTableDefinition *definition, const char *where);
    bool PutOffWhenBusy(tTableDefinition *definition, const char *what, const char *where);
    // The logon target, user and password of ConnectionMode 2 from the configured connection string; false
    // for a mode without a logon.
    bool LogonTarget(tString &target, tString &user, tString &password);
    void ReadSessionId(tOracleStmt &stmt);
    // Connect's last step, after a logon that worked or failed: hands the environment to the orphan-cleanup
    // round when CheckTempInterval is not 0 and the session has a lock engine.
    void ScheduleCleanup();

    std::unique_ptr<tOCI8> m_oci;
    int32_t m_version = 0;
    int32_t m_versionMinor = 0; // Oracle's release number after the major one
    bool m_useSysTables = false;
    bool m_autoRecnoMode = false;
    tString m_catalogOwner;
    tString m_sessionId;
    bool m_tibero = false;
    bool m_oracleODBC = false;
    bool m_viewEnabled = false;
    bool m_memoAsBlob = true;
    int16_t m_compression = 0;
    int32_t m_checkTempInterval = 86400;
    tString m_memoType;
    char m_paramMarker[16] = {0}; // GetParamMarker's text, valid until its next call
    int32_t m_useHint = -1;       // -1: not read yet
    int32_t m_indexHint = -1;
    int32_t m_enforceHint = -1;
};

} // namespace vandrel
