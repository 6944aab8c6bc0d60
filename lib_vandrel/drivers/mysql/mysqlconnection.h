#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib_base/stringz.h"
#include "lib_vandrel/dbconn/restructure.h"
#include "lib_vandrel/drivers/mysql/mysqlsql.h"
#include "lib_vandrel/odbc/odbcconnection.h"

namespace vandrel {

class tMySQLStmt;

// The connection of a session whose environment names the DBMS "MYSQL" (MySQL and MariaDB through
// MariaDB's Connector/ODBC): an ODBC connection that asks the connector for found rows and the environment's
// character set, reads the server's connection id as session id and its sql_mode and max_allowed_packet,
// and speaks MySQL's dialect: DDL for tables numbered by R_E_C_N_O_ (InnoDB, primary key, auto_increment
// when the database numbers them), descriptions from SHOW COLUMNS and SHOW INDEX, catalogue lookups in
// information_schema, the session-parameter table QOR_PARAM, in-place and rebuilding table alteration,
// stored procedures with outputs in session variables, and the first-login check-up.
// Tables live in the connection's current database and are never qualified. Every table, index and backup
// name goes out upper-case (MySQL on Linux compares table names case-sensitively, and definitions and lock
// keys hold them upper-case) and must pass MyIsIdentifier, else the operation fails with -19 before any SQL
// is sent. Values are bound where the statement allows it and otherwise written by AppendLiteral, which
// follows the session's backslash rule.
// Owned and used by one session thread; only the running statement's cancel comes from another thread.
class tMySQLConnection : public tODBCConnection {
public:
    tMySQLConnection(const char *dbmsName, const char *alias, const char *user, const char *password,
                     tDBConnection *parent = nullptr);
    // Removes this session's QOR_PARAM rows (IsamConnection on, ReadOnly off), then disconnects.
    ~tMySQLConnection() override;
    bool ClearSessionParams() override;
    // The driver sends one statement at a time and has no call that resets a session: a ROLLBACK, a read
    // of the session's state that also releases named locks, then one SET of autocommit, the settings of
    // Connect and NULL for each user variable that holds a value. False after a client's own text (not a
    // query) or procedure, whose leftovers are not undone, when another session variable is not as Connect
    // left it, when the session created a temporary table the server did not make on it, and where the
    // server cannot list its session's variables (MySQL, which has no information_schema.SYSTEM_VARIABLES or
    // USER_VARIABLES).
    bool ResetSession() override;
    // The statement of the session's state, which a pooled connection keeps prepared (prepared again at its
    // next use).
    void DropKeptStatements() override;

    // ---- connection life cycle (mysqlconnection.cpp)
    bool Connect() override;
    tStatement *CreateStatement() override;
    // The same as CreateStatement, typed.
    tMySQLStmt *NewStmt();
    void GetCharTypeName(tString &out, int32_t length) override;
    void GetVarCharTypeName(tString &out, int32_t length) override;
    void GetConnStrInfo(tString &out) override;
    void GetDBAddr(tString &out) override;
    void GetDBSessionId(tString &out) override { out = m_sessionId; }
    bool IsDuplicateKey(int32_t nativeCode, const char *sqlState) override;
    // A deadlock (1213) rolls the whole transaction back; a lock wait time-out (1205) does when the server
    // runs with innodb_rollback_on_timeout, else only the statement.
    bool EndsTransaction(int32_t nativeCode, const char *sqlState) override;
    // Whether the last error is a duplicate of the primary key: 1062's key is 'PRIMARY', '<table>.PRIMARY'
    // or the key number 1.
    bool IsRecnoKeyViolation(const tTableDefinition &definition) override;
    tISAMFile *CreateISAMFile(tCommBuffer *request, tTableDefinition *definition, int32_t mode) override;
    // The rows of a query (its values bound when it has some) as a query file (mysqlqueryfile.cpp); null
    // when it cannot run, or, with -19 recorded, when no result column can be carried. Takes the parameters.
    tQueryFile *GetQueryFile(tCommBuffer *request, int32_t mode, const char *sql,
                             tBindParamList *params) override;
    // MariaDB reads "#" to the end of the line as a comment, so a plan marker, which this driver does not
    // serve, would hide its line and leave the next one to run: a text that starts with "#" is no query.
    bool IsQueryStatement(const char *sql) override;
    // A read-only session takes no named lock (GET_LOCK), which others' work would wait for.
    const char *ReadOnlyTextFault(const char *sql) override;
    // The session's sql_mode decides whether a backslash escapes in literals and what "..." is.
    std::vector<tSqlDialect> GetSqlReadings() override;
    bool SupportsLockInDB() override { return true; }
    // With PreparedStmt on, as the current-record read: prepared once, the record number bound. With it off
    // (the default) every page select runs in one step with its literal.
    bool KeepsPageSelectsPrepared() override { return GetSettings().PreparedStmt; }
    bool SupportsClob() override { return true; }
    bool SupportsAutoRecno() override { return true; }
    bool SupportsNativeDate() override { return true; }
    bool Ping() override;
    // Average milliseconds of `count` round trips of "SELECT 1"; 0 for a count of 0.
    uint32_t Ping(int32_t count);

    // Quotes doubled; backslashes doubled unless the session's sql_mode has NO_BACKSLASH_ESCAPES.
    void AppendLiteral(tString &sql, const char *value) override;
    // MyIsIdentifier: no owner part, no '#'.
    bool IsSafeName(const char *name, bool allowOwner = true) override;
    int32_t IdentifierLimit() override;
    // Upper-cases the name in place and checks it; false with -19 recorded (and nothing sent) when it is no
    // plain name or longer than `room` (the room a derived name such as <T>_BKP leaves).
    bool CheckName(tString &name, const char *where, int room = 0);

    // ---- table creation and session parameters (mysqlcreate.cpp)
    void GetCreateTableSQL(tString &out, tTableDefinition *definition) override;
    // Appends the column type of a field type; sets `nativeType` (lower case).
    using tODBCConnection::GetFieldType;
    void GetFieldType(tString &out, char type, int32_t length, int32_t decimals, tString &nativeType,
                      bool largeRecno);
    // Appends the default clause of a not-null column.
    void GetFieldDefValue(tString &out, char type, int32_t length);
    void GetRecnoIndex(tString &out, tTableDefinition *definition) override;
    // The statement that adds the primary key on R_E_C_N_O_; empty when the database numbers the records or
    // with `skip`.
    void GetRecnoIndex(const char *table, tString &out, bool skip);
    bool CreateQORParam() override;
    bool SetParam(const char *name, const char *value) override;
    int64_t GetInsertedRecno(tStatement *statement, tTableDefinition *definition) override;
    void DateToCharExpr(tString &out, const char *expression) override;
    void CharToDateExpr(tString &out, const char *expression) override;
    bool MakeNativeTempName(tString &name) override;
    bool ToNativeTempName(tString &name) override;

    // ---- catalogue (mysqlcatalog.cpp)
    bool CanOpen(const char *table) override { return CanOpen(table, nullptr); }
    bool CanOpen(const char *table, const char *index) override;
    bool DescribeTable(tTableDefinition *definition) override;
    bool DescribeIndexes(tTableDefinition *definition) override;
    bool GetObject(const char *name, tString &out) override;
    bool SPExist(const char *procedure) override;
    bool isTrigger(const char *name) override;
    void GetTableListSQL(tString &out) override;
    int64_t GetRecCount(const char *table, bool temporary) override;

    // ---- alteration (mysqlalter.cpp)
    // TRUNCATE; inside a transaction DELETE, since TRUNCATE would commit it.
    bool ClearTable(const char *table, bool temporary) override;
    bool AlterTable(tTableDefinition *definition, tActionFieldList &actions) override;
    bool AlterStructure(tTableDefinition *definition, tActionFieldList &actions) override;
    void DropIndex(tString &out, const char *table, const char *index) override;

    // ---- procedures (mysqlprocedure.cpp)
    // 0; -19 for a name that is no plain name; -21 when a step failed (also for more than 26 outputs).
    int16_t SPExec(const char *procedure, tDATAFieldList *input, tDATAFieldList *output) override;
    // The current database, empty when it cannot be read.
    tString GetSchema();

    // ---- check-up (mysqlcheckup.cpp)
    // Also takes away, in every table of the database, the work columns of a change cut short by a killed
    // server (DropInterruptedWork), where no change of that table runs.
    bool InitialCheckUp(tString &report) override;
    bool CheckGrants() override;
    bool CheckCodePage() override;

    // ---- state
    bool HasMSCharIndex() const { return m_msCharIndex; }
    bool IsMemoAsBlob() const { return m_memoAsBlob; }
    // The connection's character set (setting "Charset"), as the connector was told it.
    const char *GetCharset() const { return m_charset.c_str(); }
    // False when the session's sql_mode has NO_BACKSLASH_ESCAPES.
    bool HasBackslashEscapes() const { return m_backslashEscapes; }
    // The server's max_allowed_packet read at connect (0 when unknown).
    int64_t GetMaxPacket() const { return m_maxPacket; }
    // The database collation the check-up read, upper-cased.
    const char *GetCollation() const { return m_collation.c_str(); }
    // The session's automatic record-number switch (internal command SETAUTORECNO).
    bool GetAutoRecnoMode() const override { return m_autoRecnoMode; }
    void SetAutoRecnoMode(bool on) override { m_autoRecnoMode = on; }

    // Runs one statement on a fresh statement; true on success. Quiet statements report only with
    // ShowAllErrors.
    bool Exec(const char *sql, const char *where, bool report = true);
    // MariaDB or MySQL, as the server's version string tells ("...-MariaDB..."); Unknown when it cannot be
    // read. Asks the server each time.
    tMyServer ServerKind();
    // Runs a query and reads the first column of its first row as text; false on failure or without a row.
    bool QueryText(const char *sql, const char *where, tString &out, bool report = true);
    // Runs a query with its values bound as text; true when it executed and gave a row.
    bool QueryHasRow(const char *sql, const std::vector<std::string> &values, const char *where,
                     bool report = true);

protected:
    // Found rows (OPTION bit 2, or-ed into the option the data source or the string sets) and CHARSET.
    void AddConnectionKeys(tConnString &conn) override;

private:
    // An index as SHOW INDEX lists it, name and columns upper-cased, columns in key order, with what it takes
    // to make it again exactly: its name as the server has it, each key's prefix length and its kind.
    struct tShownIndex {
        std::string name;
        std::string shownName;
        bool unique = false;
        std::vector<std::string> columns;
        std::vector<bool> descending;
        std::vector<int32_t> prefixes; // characters of the key's column (Sub_part); 0 for the whole column
        std::string kind;              // Index_type, upper case: BTREE, HASH, FULLTEXT, SPATIAL
        std::string comment;           // Index_comment
        bool ignored = false;          // MariaDB's Ignored: kept, but not used by the optimizer
        bool SameAs(const tShownIndex &other) const {
            return name == other.name && unique == other.unique && columns == other.columns &&
                   descending == other.descending && prefixes == other.prefixes && kind == other.kind &&
                   comment == other.comment && ignored == other.ignored;
        }
    };
    // The table's indexes, the primary key included; false when they could not be read (reported).
    bool ShowIndexes(const tString &table, const char *where, std::vector<tShownIndex> &out);
    // "CREATE [UNIQUE|FULLTEXT|SPATIAL] INDEX `name` ON table (`key`[(prefix)] [DESC], ...) [USING HASH]
    // [COMMENT '...'] [IGNORED]" and "DROP INDEX `name` ON table": every name of the index in backquotes, so
    // that any name the server took is carried; the table is a checked name.
    tString CreateIndexText(const tShownIndex &index, const tString &table);
    // The same index as a clause of ALTER TABLE: "[UNIQUE|FULLTEXT|SPATIAL] INDEX `name` (...) ...".
    tString IndexClause(const tShownIndex &index);
    // The two halves of both: "[UNIQUE|FULLTEXT|SPATIAL] INDEX `name`" and "(keys) [USING HASH] ...".
    void IndexParts(const tShownIndex &index, tString &head, tString &keys);
    static tString DropIndexText(const tShownIndex &index, const tString &table);
    // " DROP INDEX name," for each index (the primary key aside) whose every key but the control columns the
    // change drops: MariaDB would keep it over the control columns left, so it goes in the statement that
    // drops the columns. Empty when there is none.
    static tString DropLostIndexes(const std::vector<tShownIndex> &indexes, const tActionFieldList &actions);
    // False with -19 recorded when the full-text index has a parser (WITH PARSER, which only SHOW CREATE
    // TABLE tells), or when the table's text could not be read.
    bool RefuseFullTextParser(const tString &table, const tShownIndex &index);
    // False with -19 recorded when the actions drop, on its own, a key of a unique index that has other keys:
    // MariaDB refuses that drop midway, so it is refused before any DDL.
    bool RefuseUniqueKeyDrop(const tString &table, const tActionFieldList &actions,
                             const std::vector<tShownIndex> &indexes, const char *where);
    // A column as the catalogue has it: its name (upper case, and as the server keeps it), whether it takes
    // NULL, and its definition as ALTER TABLE ADD COLUMN takes it (name in backquotes, type, collation,
    // nullability, default, automatic update).
    struct tShownColumn {
        std::string name;
        std::string shownName;
        bool nullable = false;
        std::string collation; // empty for a column without one
        // The default as it is written after DEFAULT (a quoted text, a number, NULL); empty for none.
        std::string fallback;
        // " ON UPDATE CURRENT_TIMESTAMP[(n)]" for a column the server sets on every update; empty for none.
        std::string onUpdate;
        std::string definition;
    };
    // The table's columns in their order.
    bool ShowColumns(const tString &table, std::vector<tShownColumn> &out);
    // A CHECK constraint of the table: its name, whether it is one of a column's own (named after the
    // column), its condition as the session writes it, and the columns it may read (upper case).
    struct tShownCheck {
        std::string name;
        bool column = false;
        std::string clause;
        std::vector<std::string> reads;
        // False where the session cannot write the condition again (a NUL in a text, NO_BACKSLASH_ESCAPES).
        bool writable = true;
    };
    // The table's CHECK constraints, on MariaDB, which drops a check with a column it reads; none on MySQL,
    // which refuses that drop. False with -19 recorded when they could not be read.
    bool ShowChecks(const tString &table, std::vector<tShownCheck> &out);
    // Whether the database gives R_E_C_N_O_ its numbers in a new table.
    bool DatabaseNumbers(const tTableDefinition &definition) const;
    // Reads sql_mode, max_allowed_packet and innodb_rollback_on_timeout of the session.
    void ReadSessionLimits();
    // For a pooled environment: builds the query of the session's state (a digest of its session variables
    // but those the reset sets or that move on their own, the count of the temporary tables it created, and
    // the user variables holding a value) and keeps the digest and the count of now. Both stay empty where
    // the server cannot answer it.
    void KeepSessionState();
    // Where the server cannot answer it: logs that the pool does not reuse the connection.
    void LogNotPooled();
    // Runs that query: the digest, the count of temporary tables created, and the names of the user
    // variables that hold a value. False when it failed (logged with `report`, else only with ShowAllErrors),
    // gave no digest or count, or listed a variable whose name is not ASCII.
    bool ReadSessionState(tString &state, int64_t &tempTables, std::vector<tString> &userVariables,
                          const char *where, bool report);
    // The alteration helpers (mysqlalter.cpp).
    // The MySQL words of the shared restructuring rule.
    tRestructureTexts RestructureTexts();
    // Drops the work columns ("#ALTER_<n>") a change of the table that was cut short left beside its old
    // columns (a killed server, a connection lost while its undo could not run), under the change lock of
    // the table, which the caller holds: the table is then as it was before that change. True when there
    // were none, or they are gone; false with the error recorded.
    bool DropInterruptedWork(const tString &table, const char *where);
    // DropInterruptedWork for every table of the database that has work columns, where no change of it runs.
    void DropEveryInterruptedWork();
    // The undo of a change cut short once its work columns (`work`) were added: drops them, on this
    // connection or, where it is lost, on one of its own to the same database once the lost session has
    // ended (its change lock free). `last`: the statement that puts them in place was sent, so that work
    // columns gone on a lost connection mean the change was made (`left` false). False when they could not
    // be dropped.
    bool DropWorkColumns(const tString &table, const std::vector<tString> &work, bool last, bool &left);
    // Runs `update` (an UPDATE of the table without WHERE) over the record numbers the table holds: the
    // blocks that hold rows (one statement for every number of 0 and below), so that numbers far apart
    // (64-bit record numbers start at 3000000000) cost no empty rounds.
    bool UpdateEveryBlock(const tString &table, const tString &update);
    void AppendAddedDefault(tString &sql, const tActionField &action);

    bool m_msCharIndex = false;
    bool m_memoAsBlob = false;
    tString m_sessionId;
    tString m_connectSqlMode;                // the session's sql_mode after Connect
    bool m_sqlModeKept = false;              // m_connectSqlMode was read
    tString m_stateQuery;                    // KeepSessionState
    std::unique_ptr<tMySQLStmt> m_stateStmt; // m_stateQuery prepared
    tString m_connectState;                  // the digest after Connect
    int64_t m_connectTempTables = 0;         // the session's count of temporary tables created, after Connect
    uint64_t m_connectTempMade = 0;          // TempTablesMade() then
    tString m_charset;
    bool m_backslashEscapes = true;
    bool m_ansiQuotes = false;
    int64_t m_maxPacket = 0;
    bool m_rollbackOnTimeout = false;
    tString m_collation;
    bool m_autoRecnoMode = false;
};

} // namespace vandrel
