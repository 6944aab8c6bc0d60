#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib_base/stringz.h"
#include "lib_vandrel/dbconn/restructure.h"
#include "lib_vandrel/dbconn/statement.h"
#include "lib_vandrel/odbc/odbcconnection.h"

namespace vandrel {

class tPostgresStmt;
struct tOnlineNames;

// What a column a restructuring makes again keeps beside its default: the NULL rule the table has for it
// (none: the session's AcceptNullContent), and whether it had a default, which a column that takes NULLs
// keeps as the gateway's empty value where its own is not kept.
struct tPgColumnRule {
    std::optional<bool> Nullable;
    bool HadDefault = false;
};

// The connection of a session whose environment names the DBMS "POSTGRES": an ODBC connection (psqlODBC)
// with PostgreSQL's session set-up (lock time-out, client encoding, bytea output, read-only session), the
// backend process id as session id, the rewrite of "||" into CONCAT, PostgreSQL's error classes, its DDL
// (tables with the record-number column, primary key and stamp trigger), the description of tables and
// indexes from the catalogue, catalogue tests, the session-parameter table QOR_PARAM and the session
// services the server asks for (ping, kill, published action).
// Names that reach SQL are checked by PgIsIdentifier and written unquoted (PostgreSQL folds them to lower
// case); values go in as bound text parameters or through PgAppendLiteral. A name that fails the check is
// refused with error -19 and no SQL is sent.
// Owned and used by one session thread; only the running statement's cancel comes from another thread.
class tPostgresConnection : public tODBCConnection {
public:
    tPostgresConnection(const char *dbmsName, const char *alias, const char *user, const char *password,
                        tDBConnection *parent = nullptr);
    // Removes this session's QOR_PARAM rows (IsamConnection on, ReadOnly off), then disconnects.
    ~tPostgresConnection() override;

    // ---- connection life cycle (pgconnection.cpp)
    bool Connect() override;
    tStatement *CreateStatement() override;
    // psqlODBC prepares a prepared text on the server as a named plan (a parse exchange before the execution
    // and a DEALLOCATE when the statement is freed); one step sends parse, bind and execute together.
    bool ExecutesOnceDirect() const override { return true; }
    // NAMEDATALEN - 1: PostgreSQL cuts a longer name without an error.
    int32_t IdentifierLimit() override { return 63; }
    // A table's names derive <T>_PK, <T>_ST, <T>_STAMP and, the longest, its record number's sequence
    // <t>_r_e_c_n_o__seq (which describe looks up by that name: PostgreSQL would cut the table's part).
    int32_t TableNameLimit() override {
        return IdentifierLimit() - static_cast<int32_t>(sizeof "_r_e_c_n_o__seq" - 1);
    }
    // A kept handle holds its named plan: a statement of the same text executes it again, and none is dropped
    // for another text until as many handles are kept as may be. PostgreSQL plans a prepared text again when
    // its table changes; it answers 0A000 where the result columns changed, and a class-42 error where the
    // plan no longer fits the table (a column retyped), both of which the statement takes as a reason to
    // prepare it again. Only where psqlODBC rolls a failed statement back to its own savepoint: elsewhere
    // that answer would end the transaction.
    bool ReusesPreparedHandles() override { return DriverRollsBackStatements(); }
    // Run in one step, a bound write is parsed and planned by PostgreSQL on every call; kept prepared (with
    // PreparedStmt on) it is bound and executed only, as a client's own prepared statement is.
    bool KeepsWritesPrepared() override { return GetSettings().PreparedStmt; }
    // Inside a transaction psqlODBC sets its savepoint before each statement: in the exchange of a statement
    // it runs in one step (with no bound values), and in an exchange of its own before a prepared one. A read
    // run in one step is then one exchange, and a kept one two, with the same savepoint: a read that fails as
    // it runs leaves the transaction as it was either way. A text PostgreSQL refuses before it runs anything
    // (bytes invalid in the client encoding) fails with the savepoint of its exchange, which then never was,
    // and psqlODBC rolls back the whole transaction: only reads whose values are the gateway's numbers run
    // so, and reads with the client's values whose text passes TakesInOneStep.
    bool ReadsInOneStep() { return IsInTransaction() && DriverRollsBackStatements(); }
    // Whether a text sent in one step surely reaches PostgreSQL's parser: plain ASCII, or valid UTF-8 where
    // the client and server encodings are both UTF8 (no conversion between them that could fail). A read with
    // the client's values that passes runs in one step as the gateway's own reads do.
    bool TakesInOneStep(std::string_view text) const;
    // In a transaction where psqlODBC sets its savepoint in the statement's own exchange, a text PostgreSQL
    // is sure to refuse before it runs anything (bytes that are no UTF-8 where the client encoding is UTF8)
    // is refused here, with error -19, and not sent: the transaction goes on, as after any statement that
    // fails as it runs.
    bool RefusesText(const char *sql, const char *where) override;
    // A raw SQL filter goes into texts that run in one step, page selects and seeks: one PostgreSQL's parser
    // refuses would fail there with the driver's savepoint of the exchange, and in a transaction the driver
    // would roll back all of it. So the condition is parsed once when it is set, on a statement with a value
    // bound (its savepoint an exchange of its own, rolled back to when the text fails).
    bool ParsesCondition(const char *from, const char *condition, const char *where);
    // The same as CreateStatement, typed.
    tPostgresStmt *NewStmt();
    void GetCharTypeName(tString &out, int32_t length) override;
    void GetVarCharTypeName(tString &out, int32_t length) override;
    void GetConnStrInfo(tString &out) override;
    void GetDBAddr(tString &out) override;
    void GetDBSessionId(tString &out) override { out = m_sessionId; }
    bool IsDuplicateKey(int32_t nativeCode, const char *sqlState) override;
    bool IsLockConflict(int32_t nativeCode, const char *sqlState) override;
    tISAMFile *CreateISAMFile(tCommBuffer *request, tTableDefinition *definition, int32_t mode) override;

    // ---- query files (pgqueryfile.cpp): the text rewritten for the types clients expect, #PLAN1#/#PLAN2#
    // run under EXPLAIN [ANALYZE]; the plan of a query counts as a query (a read-only session may ask it).
    // A text with bound values that the session runs again (seen among its recent query texts) runs on a
    // statement kept prepared for it (PreparedStmt on): the next run binds and executes only, as a client's
    // prepared statement does, and PostgreSQL keeps its plan. A text met once runs in one step.
    tQueryFile *GetQueryFile(tCommBuffer *request, int32_t mode, const char *sql,
                             tBindParamList *params) override;
    void DropKeptStatements() override;
    bool IsQueryStatement(const char *sql) override;
    // A read-only session calls no function that changes the session's settings (set_config: its read-only
    // mode, standard_conforming_strings, search_path, role), signals or locks out other sessions (backend
    // signals, notifications, advisory locks), runs a text of its own (dblink, query_to_xml) or works on
    // large objects, which PostgreSQL writes even in a read-only transaction.
    const char *ReadOnlyTextFault(const char *sql) override;
    // A client's text that may set the client encoding (SET client_encoding or NAMES, set_config, the
    // pg_settings view, RESET ALL, DISCARD ALL): from then on PostgreSQL may convert the rows it sends, so
    // SendsRowsAsHeld answers false until ResetSession makes the connect's settings again.
    void NoteClientText(const char *sql) override;

    // A failed statement aborts a PostgreSQL transaction: inside one, statements that may fail run under the
    // savepoint VANDREL_STMT (pgsavepoint.cpp).
    bool SetStatementSavepoint() override;
    void EndStatementSavepoint(bool failed) override;
    // Whether psqlODBC rolls a failed statement of a transaction back to a savepoint of its own: its level
    // of rollback on errors (the Protocol setting's suffix) is statement, the default.
    bool DriverRollsBackStatements();
    bool SupportsLockInDB() override { return true; }
    bool SupportsClob() override { return true; }
    bool SupportsAutoRecno() override { return true; }
    bool SupportsNativeDate() override { return true; }
    bool SupportsRowStamp() override { return true; }
    bool SupportsRowInsDt() override { return true; }
    bool SupportsAlterStructOnline() override { return true; }
    bool SupportsUUIDFields() override { return true; }

    // The dialect's literal: PgAppendLiteral.
    void AppendLiteral(tString &sql, const char *value) override;
    // Rewrites chains of "||" into CONCAT(...) calls (pgadjustsql.cpp).
    void AdjustSQL(tString &sql) override;

    // ---- table creation (pgcreate.cpp)
    void GetCreateTableSQL(tString &out, tTableDefinition *definition) override;
    // The same, each column that existed before a restructuring with the default `kept` gives it (empty:
    // the gateway's empty value) and the rule `rule` gives it.
    void GetCreateTableSQL(tString &out, tTableDefinition *definition,
                           const std::function<tString(const tField &field)> &kept,
                           const std::function<tPgColumnRule(const tField &field)> &rule = nullptr);
    // Appends one column definition; sets the field's native type name. A `kept` default (the column's own,
    // as the catalogue gave it) goes in place of the gateway's empty value, on a column that takes NULLs too.
    void GetColumnDefinition(tString &out, tField *field, bool largeRecno, const tString &kept = tString(),
                             const tPgColumnRule &rule = tPgColumnRule());
    // Appends the DEFAULT clause of a not-null column.
    void GetFieldDefValue(tString &out, char type, int32_t length);
    void GetRecnoIndex(tString &out, tTableDefinition *definition) override;
    void GetRecnoIndex(const char *table, tString &out, bool suppress);
    void GetIndexStorageClause(tString &out) override;
    int32_t AfterCreateTable(tTableDefinition *definition) override;
    bool CreateStampTrigger(const char *table) override { return CreateStampTriggerStatus(table) == 0; }
    // 0, or -19 when a statement failed.
    int16_t CreateStampTriggerStatus(const char *table);
    void CreateStampIndex(tString &out, const char *table) override;
    // Drops the trigger T_STAMP (when the table still has it) and the function T_FN_STAMP.
    bool DropStampTrigger(const char *table, const char *label) override;
    bool ClearTable(const char *table, bool temporary) override;
    int64_t GetRecCount(const char *table, bool temporary) override;

    // ---- description (pgdescribe.cpp)
    bool DescribeTable(tTableDefinition *definition) override;
    bool DescribeIndexes(tTableDefinition *definition) override;
    // Asks whether the name is a view in the first round trip of the description, the one that reads the
    // columns: a table is then described in as many round trips as DescribeTable and DescribeIndexes take. A
    // view, or a name without columns, is described step by step as tDBConnection does it.
    std::unique_ptr<tTableDefinition> DescribeNewTable(const char *table, const char *environment) override;

    // ---- joined views (pgviews.cpp)
    bool BuildViewSQL(tStringList &statements, const char *master, const char *view,
                      const std::vector<tField *> &fields, const tTableDefinition &masterDef,
                      tStringList &tables, tStringList &columns, tStringList &distinct) override;
    void GetDropView(tString &out, const char *view) override;
    void DropTriggerByName(tString &out, const char *view, const char *trigger) override;
    bool ViewTest(const char *view) override;

    // ---- restructuring (pgalter.cpp, pgonline.cpp). Each answers false with the error recorded; the
    // table is then as it was, except that columns added by AlterTableAddFields before a failed fill stay.
    bool AlterTable(tTableDefinition *definition, tActionFieldList &actions) override;
    bool AlterTableAddFields(tTableDefinition *definition, tActionFieldList &actions,
                             tTableDefinition *newDefinition, tStatusAbs *status) override;
    bool AlterStructure(tTableDefinition *definition, tActionFieldList &actions) override;
    bool AlterStructOnline(tTableDefinition *definition, tActionFieldList &actions,
                           tTableDefinition *newDefinition, tStatusAbs *status) override;
    bool ListOnlineLeftovers(std::vector<tString> &tables, const char *where) override;
    bool DropOnlineLeftovers(const char *table, const char *where) override;
    // Each column's own default as pg_get_expr gives its text ("'X'::bpchar"), control and UUID columns
    // aside (their defaults are the driver's to make), generated columns aside.
    bool ReadDefaults(const char *table, std::vector<std::pair<tString, tString>> &out, const char *where);
    // The table's indexes but its primary key.
    bool ReadIndexes(const char *table, std::vector<tRestructIndex> &out, const char *where);
    bool CreateIndexLike(const tRestructIndex &index, const char *name, const char *table, const char *where);
    // The PostgreSQL words of the shared restructuring rule.
    tRestructureTexts RestructureTexts(const char *where);
    // Runs the statement over the rows with R_E_C_N_O_ <= 0, then in blocks of 4096 record numbers up to
    // last (negative: refused); inside a transaction each block runs under a savepoint so that a block that
    // hit a lock time-out can be tried again.
    bool RunBlocks(const char *sql, bool hasWhere, int64_t last, tStatusAbs *status, const char *where);

    // ---- catalogue queries and session parameters (pgcatalog.cpp)
    bool CanOpen(const char *table) override { return CanOpen(table, nullptr); }
    bool CanOpen(const char *table, const char *index) override;
    bool SPExist(const char *procedure) override;
    bool GetObject(const char *name, tString &out) override;
    void GetTableListSQL(tString &out) override;
    bool GetObjectLockInfo(const char *table, tString &out) override;
    bool CreateQORParam() override;
    bool CheckQORParam() override { return true; }
    int32_t CleanQorParam() override;
    bool ClearSessionParams() override;
    // One simple query of several statements: ends whatever transaction a client's text left open, undoes
    // its settings, locks, cursors, listens and prepared statements, and makes the settings the connect made
    // again.
    bool ResetSession() override;

    // ---- type mapping, catalogue tests and session services (pgsession.cpp)
    // The connection's virtual slot does nothing here; the mapping is this overload.
    using tODBCConnection::GetFieldType;
    // Appends the column type of a field type; sets `nativeType` (lower case) and returns it.
    const char *GetFieldType(tString &out, char type, int32_t length, int32_t decimals, tString &nativeType,
                             bool largeRecno);
    bool isView(const char *name) override;
    bool isSequence(const char *name) override;
    bool isTrigger(const char *name) override;
    bool isFunction(const char *name);
    int64_t GetInsertedRecno(tStatement *statement, tTableDefinition *definition) override;
    void DateToCharExpr(tString &out, const char *column) override;
    void CharToDateExpr(tString &out, const char *literal) override;
    bool MakeNativeTempName(tString &name) override;
    bool ToNativeTempName(tString &name) override;
    bool SetParam(const char *name, const char *value) override;
    bool LogAction(const char *text) override;
    bool LogAction(const char *first, const char *second);
    bool Ping() override;
    // Average milliseconds of `count` round trips of "SELECT 1"; 0 for a count of 0.
    uint32_t Ping(int32_t count);
    int32_t KillInDatabase(const char *sessionId) override;

    // ---- check-up (pgcheckup.cpp)
    bool InitialCheckUp(tString &report) override;
    bool CheckGrants() override;
    bool CheckCodePage() override;
    void CheckOdbcIni(tString &report);

    // ---- state
    const char *GetServerEncoding() const { return m_serverEncoding.c_str(); }
    const char *GetCodePage() const { return m_codePage.c_str(); }
    // Whether PostgreSQL sends the values as it holds them: the client encoding set at connect is the
    // server's (or the server's is SQL_ASCII, which it never converts), and no client's text may have set
    // another since (NoteClientText). Into another encoding a character it cannot hold fails the whole
    // result its row is in.
    bool SendsRowsAsHeld() const { return m_rowsAsHeld; }
    bool IsMemoAsByte() const { return m_memoAsByte; }
    bool IsViewEnabled() const { return m_viewEnabled; }
    // The session's automatic record-number mode (internal command AUTORECNO).
    bool GetAutoRecnoMode() const override { return m_autoRecnoMode; }
    void SetAutoRecnoMode(bool on) override { m_autoRecnoMode = on; }

    // Refuses a name that is no plain identifier: error -19 with the label, false.
    bool CheckName(const char *name, const char *where);

private:
    enum class tColumnsRead { Described, Failed, View, NoColumns };
    // DescribeTable's work. With askView the name is not known to be no view yet: when the columns query
    // finds it is one, or finds no columns, nothing is described or repaired (View, NoColumns).
    tColumnsRead DescribeColumns(tTableDefinition *definition, bool askView);
    // The serial R_E_C_N_O_'s sequence found: the definition numbers itself, and the sequence is moved past
    // the table's highest record number where it lags (AUTOADJUSTSEQUENCE). False when the move fails.
    bool AdjustRecnoSequence(tTableDefinition *definition, const tString &master, const tString &sequence,
                             bool autoAdjust);
    bool CheckAlterNames(const tTableDefinition &definition, tActionFieldList &actions, const char *where);
    // The column of an action's new state as ADD COLUMN takes it, with the `kept` default of a column that
    // existed before (empty: the gateway's empty value) and its rule.
    void AppendActionColumn(tString &out, const tActionField &action, const tString &kept = tString(),
                            const tPgColumnRule &rule = tPgColumnRule());
    // The default each column of a new table keeps: the plan's for the change's columns that existed before
    // it, none for the added ones.
    static std::function<tString(const tField &field)> KeptDefaults(const tRestructurePlan &plan,
                                                                    const tActionFieldList &actions);
    // The NULL rule of every column of the table as the catalogue has it, as the fields of `described`.
    bool ReadNullRules(const char *table, tTableDefinition &described, const char *where);
    // The rule of a column the change makes again: the NULL rule `described` gives a column that existed
    // before it (NewColumnNullRule), and whether the plan read a default of its own.
    tPgColumnRule KeptRule(const tRestructurePlan &plan, const tActionField &action,
                           const tTableDefinition &described);
    // The same for each field of a new table made from the actions.
    std::function<tPgColumnRule(const tField &field)> KeptRules(const tRestructurePlan &plan,
                                                                const tActionFieldList &actions,
                                                                const tTableDefinition &described);
    // Takes the lock that keeps every other session's reads and writes of the table away until the change
    // ends: a write committed before it is in what the change reads, one after it waits. Row-level security
    // the table forces on its owner would hide rows from the change's probes, copies and updates: it is
    // lifted in the change's transaction (`forced` tells the change to force it again at its end).
    bool LockForChange(const char *table, bool &forced, const char *where);
    // Whether the table forces row-level security on its owner.
    bool ForcesRowSecurity(const char *table, bool &forced, const char *where);
    // The columns a rebuild copies and the expressions that read them (each column behind the prefix).
    void CarriedColumns(tActionFieldList &actions, tString &columns, tString &expressions, tString *prefix);
    // The kept and added columns, then D_E_L_E_T_, R_E_C_N_O_ and the kept control columns (KeptControls).
    std::unique_ptr<tTableDefinition> RebuiltDefinition(const tTableDefinition &definition,
                                                        tActionFieldList &actions,
                                                        const std::vector<const char *> &controls);
    // A column of the table, as the catalogue has it, that is neither a field of the change nor a control
    // column (a type the table model has no letter for, or one added since the definition was read).
    struct tForeignColumn {
        tString Name;
        tString Definition; // name, native type, NOT NULL and default, as ADD COLUMN takes it
    };
    // Reads those columns of the table, and into `controls` the control columns it has (upper-cased); false
    // (with the error recorded) when the catalogue cannot be read or a column has a name no statement can
    // carry.
    bool ForeignColumns(const char *table, const tActionFieldList &actions, std::vector<tForeignColumn> &out,
                        std::vector<std::string> &controls, const char *where);
    // Adds the foreign columns to the new table (made from `now`, which lists them afterwards as fields out
    // of the record image, so that the indexes over them come back) and to a copy's column and expression
    // lists.
    bool AddForeignColumns(const std::vector<tForeignColumn> &foreign, const char *table,
                           tTableDefinition &now, tString &columns, tString &expressions,
                           tString *updateColumns, tString *updateExpressions,
                           const std::function<bool(const char *sql)> &exec);
    // The sequences the table owns through a column of `now` whose default the new table takes (a foreign
    // column's, or one `kept` gives): each with its column. A table's sequences go with it, and that default
    // reads one: the change hands it to the new table. A sequence whose name is no plain identifier is
    // left out (the new table's default would not find it, and the change fails as a whole).
    bool SequencesToCarry(const char *table, const tTableDefinition &now,
                          const std::vector<tForeignColumn> &foreign,
                          const std::function<tString(const tField &field)> &kept,
                          std::vector<std::pair<tString, tString>> &out, const char *where);
    // Runs work as one transaction (optionally after an isolation statement, with short lock time-outs),
    // tried again while it fails on a lock time-out, the deadline has not passed (0: no limit) and, unless
    // heedStop is off, the session was not told to stop.
    bool RunUnit(const std::function<bool()> &work, bool shortLocks, double deadline, const char *where,
                 const char *isolation = nullptr, bool heedStop = true);
    // One statement of a RunUnit's work; notes a lock time-out for the retry.
    bool ExecUnitStep(const char *sql, const char *where);
    // Which T_NEW a clean-up drops: none (a table of that name the run did not make), the one the run made,
    // or one made as a run makes it (its key under its name) only beside a run's log or triggers.
    enum class tOnlineNew : uint8_t { Keep, Made, IfLeft };
    // Drops what of an online run of the table the catalogue shows as a run's own: the log triggers that
    // call its log function, that function (its body writes the run's log), the log table of the run's
    // columns and T_NEW as `fresh` says; a DBA's object of one of those names stays. `found` tells whether
    // anything of a run was there. False when one of them stays.
    bool DropOnlineObjects(const tOnlineNames &names, tOnlineNew fresh, double deadline, bool heedStop = true,
                           bool *found = nullptr);
    // The lock an online change of the table holds on its database session from its start to its end:
    // another session (of any environment, on any server) that takes it knows that no change of the table
    // goes on online. A session's end releases it, so a killed server's run holds it no longer than its
    // backend lives. `taken` false: another session holds it.
    bool TakeOnlineLock(const char *table, bool &taken, const char *where);
    void ReleaseOnlineLock(const char *table, const char *where);

    // ---- what a table carries beside its columns and indexes (pgobjects.cpp)
    // One object on the table that a rebuild or an online copy drops with it (and a change in place with a
    // column it makes again): read from the catalogue before any DDL, with the statements that make it
    // again. Plain data.
    struct tTableObject {
        // The order they are made in: a foreign key needs the constraints, a grant or a comment nothing.
        enum tOrder : uint8_t { Unique, Check, Foreign, Incoming, Trigger, Policy, Security, Grant, Comment };
        tOrder Order = Unique;
        tString What;                // as a refusal names it: "the trigger [x]"
        std::vector<tString> Make;   // the statements that make it again, in order
        tString Drop;                // the statement that drops it; empty for one that goes with the table
        std::vector<tString> Reads;  // the table's columns it reads (upper-cased)
        tString Provides;            // a unique or exclusion constraint's index (lower-cased)
        tString Needs;               // the index of the table a foreign key needs (lower-cased)
        tString Unmade;              // why it cannot be made again; empty when it can
        bool GoesWithColumn = false; // goes with a column it reads, as ALTER TABLE ... DROP COLUMN takes it
        bool TypeBound = false;      // its text holds for the present types of the columns it reads only
        bool OnOtherTable = false;   // another table's foreign key: dropped before the table goes
    };
    struct tTableObjects {
        std::vector<tTableObject> Items; // in the order they are made
        // The privileges of the table ("") and of each column (upper-cased) as the catalogue lists them:
        // what the change must leave.
        std::map<std::string, std::string> Privileges;
    };
    bool ReadTableObjects(const char *table, tTableObjects &out, const char *where);
    bool ReadPrivileges(const char *table, std::map<std::string, std::string> &out, const char *where);
    // Keeps the objects the change must make again: every one where the table is made again (`whole`: a
    // rebuild, an online copy); in place, those that read a column the change drops or makes again
    // (`remade`) or need an index it drops (`dropped`). One that reads a column the change drops goes with it
    // where ALTER TABLE ... DROP COLUMN would take it, and refuses the change (-19, named) otherwise; one
    // that reads a column whose type changes, or that cannot be made again as it was, refuses it as well.
    bool KeepTableObjects(const tRestructurePlan &plan, const char *table, bool whole,
                          const std::vector<tString> &remade,
                          const std::vector<const tRestructIndex *> &dropped, tTableObjects &objects,
                          const char *where);
    // Before the table (`whole`) or the columns go: drops what would hold them back or not go with them (the
    // foreign keys of other tables; in place every kept object with a statement to drop it).
    bool DropTableObjects(const tTableObjects &objects, bool whole,
                          const std::function<bool(const char *sql)> &exec);
    // Makes the kept objects again on the table, then checks that its privileges are as they were (-19
    // when not).
    bool MakeTableObjects(const char *table, const tTableObjects &objects,
                          const std::function<bool(const char *sql)> &exec, const char *where);

    // Runs a catalogue query whose one parameter is the table's name (lower-cased, as to_regclass takes it)
    // and hands each row to `each`; false when it failed.
    bool ForTableRows(const char *sql, const char *table, const char *where,
                      const std::function<void(tPostgresStmt &row)> &each);
    // Executes one statement on a fresh statement; true on success.
    bool Exec(const char *sql, const char *where);
    // Executes a query and reads the first column of its first row as text; false on failure or no row.
    bool QueryText(const char *sql, const char *where, tString &out);
    // Executes a query with bound text values; true when it executed and gave a row.
    bool QueryHasRow(const char *sql, const std::vector<std::string> &values, const char *where);
    // The kept statement of a query text (taken out of the keeping; null when none), and the return of one.
    std::unique_ptr<tStatement> TakeKeptQuery(const tString &sql);
    // Whether the text was among the recent query texts with values; enters it.
    bool SeenQueryText(const tString &sql);
    // The text a recent client query text was rewritten to (false when it is not among them), and the entry
    // of a new one.
    bool RecentRewrite(const char *sql, bool concat, tString &query);
    void KeepRewrite(const char *sql, bool concat, const tString &query);
    // The environment's MemoInQuery setting, read again only once the settings changed.
    bool MemoInQuerySetting();

    tString m_sessionId;
    tString m_connectSettings;   // "(name,value),..." of the settings Connect made, with UseDBPool on
    bool m_settingsKept = false; // m_connectSettings was read
    tString m_serverEncoding;
    tString m_codePage;
    // Both encodings are UTF8: the client's set at connect (m_codePage) and the server's.
    bool m_clientUtf8 = false;
    bool m_serverUtf8 = false;
    // SendsRowsAsHeld, now and as the connect left it.
    bool m_rowsAsHeld = false;
    bool m_connectRowsAsHeld = false;
    bool m_memoAsByte = true;
    bool m_viewEnabled = false;
    bool m_autoRecnoMode = false;
    // psqlODBC's level of rollback on errors, read once; -1 until read.
    int m_rollbackLevel = -1;
    bool m_unitLockTimeout = false;
    // The statements of the queries run again, each prepared with its text, most recent first (at most
    // kKeptQueries), and the recent texts with values (at most kSeenQueries). The query file running one
    // gives it back through a weak reference: a file that outlives the connection deletes it.
    struct tKeptQuery {
        tString Sql;
        std::unique_ptr<tStatement> Stmt;
    };
    static constexpr size_t kKeptQueries = 8;
    static constexpr size_t kSeenQueries = 16;
    std::shared_ptr<std::vector<tKeptQuery>> m_keptQueries = std::make_shared<std::vector<tKeptQuery>>();
    std::vector<tString> m_seenQueries;
    // The rewrites of the recent client query texts (at most kSeenQueries, most recent first). A rewrite is a
    // function of the text and of the Concat setting alone (no catalogue is read), so an entry never goes
    // stale; only texts that rewrote without an error are entered.
    struct tRewrite {
        tString Client;
        bool Concat;
        tString Query;
    };
    std::vector<tRewrite> m_rewrites;
    // MemoInQuery as last read, with the settings and their count of changes it was read under.
    struct tMemoSetting {
        tConfigCache *Config = nullptr;
        uint64_t Generation = 0;
        bool Value = false;
    };
    tMemoSetting m_memoSetting;
};

} // namespace vandrel
