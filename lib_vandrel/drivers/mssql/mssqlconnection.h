#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib_base/stringz.h"
#include "lib_vandrel/dbconn/restructure.h"
#include "lib_vandrel/odbc/odbcconnection.h"
#include "lib_vandrel/odbc/odbcstatement.h"

namespace vandrel {

// A default bound to a column (sp_bindefault): an object of its own, which outlives the table.
struct tBoundDefault {
    tString Column;
    tString Definition; // its CREATE DEFAULT statement, as the catalogue keeps it
    tString Schema;     // the default object's own schema and name, as the catalogue gives them
    tString Object;
    tString Name;       // both bracketed, "[dbo].[D]", as it is bound again; empty: none read whole
    tString Value;      // what follows its AS
};

// The connection of a session whose environment names the DBMS "MSSQL" (SQL Server through Microsoft's ODBC
// drivers): reads the server's SPID as session id and the database collation, decides whether the session
// has multiple active result sets (MARS: a server of 9.0 or later and a driver whose file name begins with
// one of the MarsDrivers prefixes), sets isolation (with the committed-read snapshot when asked) and the lock
// time-out, and speaks SQL Server's dialect: DDL for tables numbered by R_E_C_N_O_, descriptions from
// syscolumns and sysindexes, the session-parameter table QOR_PARAM, temporary tables as ##TMP global tables,
// query files on child connections of its pool, and the first-login check-up.
// Names that reach its own texts pass IsSafeName and go out as [name] with ] doubled; a derived name past 128
// characters is refused with -19 before any SQL is sent. Values are bound, or written by AppendLiteral as
// N'...' with quotes doubled.
// A main connection owns its pool of child connections (tConnectionPool); a child shares its parent's pool
// and never deletes it. Owned and used by one session thread; only the running statement's cancel comes from
// another thread.
class tMSSQLConnection : public tODBCConnection {
public:
    // The main connection: its own empty pool.
    tMSSQLConnection(const char *dbmsName, const char *alias, const char *user, const char *password);
    // A child connection of `parent`, using the parent's pool.
    tMSSQLConnection(tMSSQLConnection *parent, tConnectionPool *pool);
    // Removes this SPID's QOR_PARAM rows (IsamConnection on, ReadOnly off), disconnects; a main connection
    // deletes its pool and the children resting in it.
    ~tMSSQLConnection() override;

    // ---- connection and session (mssqlconnection.cpp)
    bool Connect() override;
    const char *GetSessionIdColumn() override { return "SPID"; }
    tStatement *CreateStatement() override;
    // The same as CreateStatement, typed.
    tODBCStatement *NewStmt();
    void GetCharTypeName(tString &out, int32_t length) override;
    void GetVarCharTypeName(tString &out, int32_t length) override;
    const char *GetOwner() override { return m_owner.c_str(); }
    void GetConnStrInfo(tString &out) override;
    void GetDBAddr(tString &out) override;
    // Out-parameter form of the Part: true when an address came back.
    bool GetDBAddress(tString &out);
    bool IsDuplicateKey(int32_t nativeCode, const char *sqlState) override;
    bool IsLockConflict(int32_t nativeCode, const char *sqlState) override;
    // The deadlock victim (1205) has its whole transaction rolled back; a lock time-out (1222) ends only
    // the statement (XACT_ABORT is left off).
    bool EndsTransaction(int32_t nativeCode, const char * /*sqlState*/) override {
        return nativeCode == 1205;
    }
    bool IsUserRaisedError(int32_t nativeCode) override { return nativeCode == 50000 || nativeCode == 547; }
    bool CreateQORParam() override;
    bool CheckQORParam() override;
    int32_t CleanQorParam() override;
    bool ClearSessionParams() override;
    bool SetParam(const char *name, const char *value) override;
    int32_t GetDateBindType() override { return 11; }
    void GetDBSessionId(tString &out) override { out = m_sessionId; }
    void GetDBSessionInfo(tString &out) override;
    // ##TMP<NAME>_<SPID>_<this connection's 16 hex digits>; false with -19 for an unsafe or too long name.
    bool MakeNativeTempName(tString &name) override;
    // The 16 random hex digits of this connection's temporary names.
    const tString &TempSuffix();
    bool isView(const char *name) override;
    bool isTrigger(const char *name) override;
    // The insert in a batch that reads the number back: SCOPE_IDENTITY(), the one this statement's scope
    // made; through a view, @@IDENTITY, since the view's insert trigger makes the master's number in its own
    // scope.
    void AdjustInsertSQL(tString &out, const char *insert, int32_t paramsUsed,
                         const tTableDefinition &definition) override;
    int64_t GetInsertedRecno(tStatement *statement, tTableDefinition *definition) override;
    void DateToCharExpr(tString &out, const char *expression) override;
    void CharToDateExpr(tString &out, const char *expression) override;
    bool Ping() override;
    // Milliseconds per round trip of `count` "SELECT 1"; 0 for a count of 0.
    uint32_t Ping(int32_t count);
    // 0, or -19 when the kill failed or the id is not 1 to 10 digits (then nothing is sent).
    int32_t KillInDatabase(const char *sessionId) override;
    SQLRETURN SetMars();
    SQLRETURN SetAutoTranslate(bool on);
    bool TranslateFunction(tString &) override { return true; }
    void GetIndexStorageClause(tString &out) override;
    bool SupportsLockInDB() override { return true; }
    bool SupportsClob() override { return true; }
    bool SupportsAutoRecno() override { return true; }
    bool SupportsNativeDate() override { return true; }
    bool SupportsRowStamp() override { return true; }
    bool SupportsRowInsDt() override { return true; }
    bool SupportsAlterStructOnline() override { return true; }
    bool GetAutoRecnoMode() const override { return m_autoRecnoMode; }
    void SetAutoRecnoMode(bool on) override { m_autoRecnoMode = on; }

    // ---- SQL of names and values (mssqlsql.cpp)
    // N'...' with single quotes doubled.
    void AppendLiteral(tString &sql, const char *value) override;
    // A plain SQL name (IsSafeSQLName) of at most 128 characters.
    bool IsSafeName(const char *name, bool allowOwner = true) override;
    // False with -19 recorded (nothing sent) when the name is not safe or, with `room` characters more for a
    // derived name (T_BKP: 4), would pass 128 characters.
    bool CheckName(const char *name, const char *where, int room = 0);
    // [name] with ] doubled.
    static void AppendName(tString &sql, const char *name);
    // The same as a text of its own: a column name in a list or an expression.
    static tString Bracketed(const char *name);
    // The owner prefix and the bracketed name.
    tString QualifiedName(const char *name);

    // ---- check-up (mssqlcheckup.cpp)
    bool InitialCheckUp(tString &report) override;
    bool CheckGrants() override;
    bool CheckCodePage() override;
    bool VerifyIsolation();
    bool RecnoAcceptNull(const char *table) override;

    // ---- catalogue (mssqlcatalog.cpp)
    bool CanOpen(const char *table) override { return CanOpen(table, nullptr); }
    bool CanOpen(const char *table, const char *index) override;
    bool SPExist(const char *procedure) override;
    bool DescribeTable(tTableDefinition *definition) override;
    bool DescribeIndexes(tTableDefinition *definition) override;
    bool GetObject(const char *name, tString &out) override;
    void GetTableListSQL(tString &out) override;
    int64_t GetRecCount(const char *table, bool temporary) override;
    // "SELECT COUNT(*) FROM owner.[table] [WHERE condition]" (the name quoted); -1 when the count failed.
    double GetTableCount(const char *table, const char *condition) override;
    bool GetObjectLockInfo(const char *table, tString &out) override;

    // ---- column types and table DDL (mssqlcreate.cpp)
    using tODBCConnection::GetFieldType;
    void GetFieldType(tString &out, char type, uint16_t length, uint16_t decimals, tString &dbType,
                      bool largeRecno);
    void GetFieldDefValue(tString &out, char type, int32_t length);
    static void AppendDefaultName(tString &out, const char *table, const char *field);
    void GetFieldDef(tString &out, const char *table, const char *field, char type, uint16_t length,
                     uint16_t decimals, bool temporary, tString &dbType, bool largeRecno, bool autoRecno);
    void GetCreateTableSQL(tString &out, tTableDefinition *definition) override;
    void GetRecnoIndex(tString &out, tTableDefinition *definition) override;
    void GetRecnoIndex(const char *table, tString &out, bool withoutName);
    void CreateStampIndex(tString &out, const char *table) override;
    int32_t AfterCreateTable(tTableDefinition *definition) override;
    bool CreateStampTrigger(const char *table) override;
    // 0 or -19, as the Part's status.
    int32_t MakeStampTrigger(const char *table);
    bool BuildViewSQL(tStringList &statements, const char *master, const char *view,
                      const std::vector<tField *> &fields, const tTableDefinition &masterDef,
                      tStringList &tables, tStringList &columns, tStringList &distinct) override;
    bool ViewTest(const char *view) override;
    void GetDropView(tString &out, const char *view) override;
    bool GetTriggerList(const char *table, tStringList &out) override;
    bool ClearTable(const char *table, bool temporary) override;
    bool DropTempTable(const char *table, const char *source) override;
    // Appends, for each default constraint of the column, the ALTER TABLE that drops it.
    bool DropColumnConstraints(const char *table, const char *column, tStringList &out);

    // ---- alteration in place (mssqlalter.cpp)
    bool AlterTable(tTableDefinition *definition, tActionFieldList &actions) override;
    void DropIndex(tString &out, const char *table, const char *index) override;
    // The copy through <T>_BKP in one transaction; refused while a backup table exists.
    bool AlterStructure(tTableDefinition *definition, tActionFieldList &actions) override;
    // T_NEW filled in blocks beside T while triggers log changes into T_LOGOP; the log replayed in cycles
    // until the exclusive open is granted, then the last cycle and the swap in one transaction.
    bool AlterStructOnline(tTableDefinition *definition, tActionFieldList &actions,
                           tTableDefinition *newDefinition, tStatusAbs *status) override;
    bool ListOnlineLeftovers(std::vector<tString> &tables, const char *where) override;
    bool DropOnlineLeftovers(const char *table, const char *where) override;
    // What SQL Server keeps of a table beside its columns, indexes and defaults, which a rebuild or an online
    // copy drops with the table and does not make again: its CHECK, FOREIGN KEY and UNIQUE constraints, the
    // foreign keys of other tables that point at it, its triggers but the gateway's, privileges granted on
    // it and its extended properties. Any of them refuses the change before any DDL (-19, naming it); false
    // then, or when the catalogue could not be read.
    bool RefuseUnkeptObjects(const char *table, const char *where);
    // Nullable columns with named defaults, the rows in use filled in blocks; progress to the status.
    bool AlterTableAddFields(tTableDefinition *definition, tActionFieldList &actions,
                             tTableDefinition *newDefinition, tStatusAbs *status) override;

    // ---- query files and the pool (mssqlquery.cpp)
    tISAMFile *CreateISAMFile(tCommBuffer *request, tTableDefinition *definition, int32_t mode) override;
    tQueryFile *GetQueryFile(tCommBuffer *request, int32_t mode, const char *sql,
                             tBindParamList *params) override;
    tQueryFile *PrepareStmt(tCommBuffer *request, int32_t mode, const char *sql) override;
    void ReleasePoolConnection(tDBConnection *connection) override;
    void ClosePoolConnections() override;
    bool HasPoolConnections() override;
    bool CheckPoolConnections() override;
    tConnectionPool *GetPool() const { return m_pool; }

    // ---- state
    bool IsChild() const { return m_child; }
    bool HasMars() const { return m_mars; }
    // The query connection was given a plan statement: never reused.
    bool HasPlanMark() const { return m_planMark; }
    const char *GetSessionIdText() const { return m_sessionId.c_str(); }
    const char *GetSchemaName() const { return m_schema.c_str(); }
    const char *GetCollation() const { return m_collation.c_str(); }
    const char *GetClobType() const { return m_clobType.c_str(); }
    const char *GetBlobType() const { return m_blobType.c_str(); }
    int16_t GetCompression() const { return m_compression; }
    int32_t GetPoolLimit() const { return m_poolLimit; }
    bool IsViewEnabled() const { return m_viewEnabled; }
    // The check-up's code-page text (the upper-cased database collation).
    const char *GetCodePage() const { return m_codePage.c_str(); }
    void SetUseLockInDB(bool on) { Settings().UseLockInDB = on; }

    // Runs one statement on a statement of its own; true on success.
    bool Exec(const char *sql, const char *where, bool report = true);
    // Runs a query (its values bound as character parameters) and reads the first column of its first row
    // as text; false on failure or without a row.
    bool QueryText(const char *sql, const std::vector<std::string> &values, const char *where, tString &out,
                   bool report = true);
    bool QueryNumber(const char *sql, const std::vector<std::string> &values, const char *where, double &out,
                     bool report = true);
    // Executes with the values bound as character parameters (an empty value as NULL).
    static bool ExecParams(tODBCStatement &stmt, const char *sql, const std::vector<std::string> &values,
                           const char *where, bool report = true);

    // Process-wide list of data sources whose AnsiNPW entry was removed.
    static bool IsAnsiNPWCleared(const char *dsn);
    static void ClearAnsiNPW(const char *dsn);

private:
    void ReadCommonSettings();
    // The table's name and every field's name safe, with room for T_NEW_PK (7 more characters) and for the
    // default names derived from each field (its length and `fieldRoom` more); -19 before any SQL otherwise.
    bool CheckRestructureNames(const char *table, tActionFieldList &actions, const char *where,
                               int fieldRoom);
    // After a restructuring: the catalogue's indexes whose key columns all survive in `now`, under their
    // names and with their properties (the others logged), and the stamp trigger and index (once) when the
    // table has a stamp.
    bool RemakeIndexes(const tRestructurePlan &plan, const tTableDefinition &definition,
                       const tTableDefinition &now, const char *where);
    // The control columns beside D_E_L_E_T_ and R_E_C_N_O_ that a rebuild carries (R_E_C_D_E_L_,
    // R_E_C_I_N_P_, S_T_A_M_P_, I_N_S_D_T_): each one the catalogue lists or the definition names. -19,
    // naming the column, when the catalogue lists one that is neither of them nor among the change's fields:
    // the new table, made from the change, would drop it with its values.
    bool RebuildControls(const tTableDefinition &definition, const tActionFieldList &actions,
                         const char *where, std::vector<const char *> &out);
    // CREATE TABLE for the new table of a restructuring: the session's numbering switch left out, each
    // column kept with the NULL rule the catalogue gave it in `described` and the default the plan keeps
    // for it (DefaultFor, carried in the fresh fields' Default), a column added with the session's NULL
    // rule, in the file group the table's rows live in now. Empty when that file group cannot be read
    // (reported).
    // The columns of `bound` take no default: theirs is bound again once the table is there.
    void NewTableSQL(tString &out, tTableDefinition &fresh, const tTableDefinition &described,
                     const tRestructurePlan &plan, const std::vector<tBoundDefault> &bound);
    // A column definition with the NULL rule of `described`, or the session's AcceptNullContent when the
    // catalogue did not describe it; the column's default is `kept` where it is not empty, else the empty
    // value of its type for a NOT NULL column and for a NULL one that `hadDefault` (a NULL column that had
    // none gets none).
    void DescribedFieldDef(tString &out, const char *table, const tField *described, const tString &kept,
                           bool hadDefault, const char *field, char type, uint16_t length, uint16_t decimals,
                           tString &dbType, bool largeRecno, bool autoRecno);
    // " DEFAULT " and `kept` when it is not empty, else the empty value of the type (GetFieldDefValue).
    void AppendColumnDefault(tString &out, const tString &kept, char type, int32_t length);
    // SET IDENTITY_INSERT `qualified` OFF where `on` says a restructuring turned it on (then clears `on`),
    // keeping the error that ends the run: the setting is the connection's, not the transaction's, and would
    // refuse the next table's.
    void EndIdentityInsert(const tString &qualified, bool &on, const char *where);
    // The file group of a table's rows (its heap or clustered index), as the catalogue names it; empty for
    // a table on a partition scheme. False, reported, when the catalogue has no row for the table.
    bool ReadTableFileGroup(const char *table, tString &out, const char *where);
    // The primary key of a table as the catalogue has it, into m_keptKey..: whether it is clustered, and its
    // file group (empty on a partition scheme). No key leaves m_keptKey false.
    bool ReadKeyPlacement(const char *table, const char *where);
    // The table's indexes as the catalogue has them (record-number key and primary key aside), with their
    // uniqueness, key order, directions and file group.
    bool ReadRestructIndexes(const char *table, std::vector<tRestructIndex> &out, const char *where);
    // The indexes of the table (primary key aside) that `read` does not show whole, as sys.indexes has
    // them, into m_indexesNotMadeAgain: clustered, filtered, with INCLUDE columns or options of their own,
    // of another kind, or with no key column in `read`. Those in `read` are marked as not made again from
    // their keys (a change of a column they read refuses).
    bool ReadIndexesNotMadeAgain(const char *table, std::vector<tRestructIndex> &read, const char *where);
    // -19 naming the first of them: a rebuild or an online copy makes every index of the table again.
    bool RefuseIndexesNotMadeAgain(const char *table, const char *where);
    // Each column's default as the catalogue keeps its text, for the columns that have one: a default
    // constraint's text, or an empty text for one that does not come back whole in the client's character
    // set (logged); a bound default's value (what follows AS in its CREATE DEFAULT), empty where it is
    // unknown (unread, or it may have lost a character), never logged: it is bound again by its name. -19
    // when a default constraint's text cannot be read. Each bound default goes to `bound` as well.
    bool ReadColumnDefaults(const char *table, std::vector<std::pair<tString, tString>> &out,
                            const char *where, std::vector<tBoundDefault> &bound);
    tString RestructIndexText(const tRestructIndex &index, const char *table);
    // The MSSQL words of the shared restructuring rule; the defaults read go to `bound` as well.
    tRestructureTexts RestructureTexts(const char *where, std::vector<tBoundDefault> &bound);
    // Before any DDL of table `old` made again as `now`: the bound defaults to bind again to the new table,
    // each column left without a default of its own (its DEFAULT constraint, the stamp's and a uuid's
    // included, left out), on every column `now` keeps, control columns included, whose new column can take
    // the value (KeepsDefaultObject), whatever its text; a column that cannot take it (retyped, too short)
    // takes the gateway's empty value, with a warning. -19 for a bound default whose name the catalogue does
    // not give whole, on a column `now` lacks but the change does not drop, on a record number the new
    // table makes an IDENTITY, or on a text column made shorter where its value is unknown.
    bool BoundAgain(const std::vector<tBoundDefault> &bound, const tRestructurePlan &plan,
                    const tTableDefinition &old, const tTableDefinition &now, const char *where,
                    std::vector<tBoundDefault> &out);
    // EXEC sp_bindefault for each default of `bound` on its column of `table`; false at the first failure.
    bool BindAgain(const std::vector<tBoundDefault> &bound, const char *table, const char *where);
    // Drops the log triggers, the log and (when `fresh`, or when it is shown to be a run's beside its log or
    // triggers) the new table of an online restructuring of `table`: only what the catalogue shows a run
    // made, never a DBA's objects of those names. false when one of them stays; found: whether any was.
    bool DropOnlineObjects(const char *table, const char *where, bool fresh = false, bool *found = nullptr);
    // The application lock an online change of `table` holds for its whole run, on this session, with no
    // wait; taken false when another session holds it.
    bool TakeOnlineLock(const char *table, bool &taken, const char *where);
    void ReleaseOnlineLock(const char *table, const char *where);
    bool DecideMars();
    // The connection that serves a query in a plan mode; null when none could be had (reported).
    tMSSQLConnection *ObtainQueryConnection(int planMode, bool &dedicated, bool &fromPool);
    tMSSQLConnection *MakeChild(bool linked);
    void GiveBackQueryConnection(tMSSQLConnection *conn, bool dedicated, bool fromPool);
    // Takes a child whose link is gone out of the pool and deletes it once no query file reads on it.
    void RetireChild(tMSSQLConnection *child);
    bool IsRetired(tMSSQLConnection *child) const;
    void DeleteRetiredChildren();

    tString m_sessionId;
    tString m_tempSuffix;
    tString m_clobType = "VARCHAR(MAX)";
    int16_t m_compression = 0;
    int32_t m_poolLimit = 0;
    bool m_mars = false;
    tString m_owner = "dbo.";
    tString m_schema = "dbo";
    tString m_collation;
    tString m_blobType = "VARBINARY(MAX)";
    bool m_viewEnabled = false;
    tString m_codePage;
    bool m_child = false;
    bool m_planMark = false;
    // Query files made on this child and not yet given back: a failed reread frees a file's statement
    // while the file still reads on the child.
    int32_t m_queryFiles = 0;
    bool m_autoRecnoMode = false;
    // Set while NewTableSQL writes a restructuring's table: the columns take their fields' NULL rules.
    bool m_describedNullRules = false;
    // Set by DescribedFieldDef while GetFieldDef writes the column: the default it keeps (empty: none).
    const tString *m_keptDefault = nullptr;
    // Set with it: the column had a default in the catalogue, whose text may not be kept.
    bool m_hadDefault = false;
    // Set while NewTableSQL writes a restructuring's table: the plan that read the columns' defaults.
    const tRestructurePlan *m_rebuildPlan = nullptr;
    // Set with it: the columns whose default is bound again after the table is made (none written).
    const std::vector<tBoundDefault> *m_rebound = nullptr;
    // Set by GetCreateTableSQL while it writes one of those columns.
    bool m_bindsDefault = false;
    // Set while NewTableSQL writes a restructuring's table: the file group it goes to, in place of TableSpace
    // (none kept for a table on a partition scheme: PartKey or TableSpace place it, as for a new table).
    bool m_keepFileGroup = false;
    tString m_keptFileGroup;
    // Read with the file group: the table's primary key as it was made, for the key made with the new table.
    bool m_keptKey = false;
    bool m_keptKeyClustered = true;
    tString m_keptKeyGroup;
    // Each index of the table the last restructuring read could not make again, with why.
    std::vector<std::pair<tString, tString>> m_indexesNotMadeAgain;
    tConnectionPool *m_pool = nullptr;
    std::unique_ptr<tConnectionPool> m_ownedPool;
    // Children whose link is gone, still held by open query files.
    std::vector<tMSSQLConnection *> m_retired;
};

} // namespace vandrel
