#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lib_base/stringz.h"
#include "lib_vandrel/dbconn/restructure.h"
#include "lib_vandrel/odbc/odbcconnection.h"

namespace vandrel {

class tDB2Stmt;

// The connection of a session whose environment names the DBMS "DB2": an ODBC connection that reads DB2's
// application id as session id, works in the schema of its user (the owner prefix "<USER>." in DDL and DML,
// "SESSION." for declared global temporary tables) and speaks DB2's dialect: DDL for tables numbered by
// R_E_C_N_O_ (a sequence and a BEFORE INSERT trigger, or an identity column), descriptions from SYSCAT,
// the session-parameter table QOR_PARAM, joined views with INSTEAD OF triggers, in-place alteration with the
// REORG check or a rebuild through T_BKP, and the first-login check-up.
// Every table, index, view and field name must pass IsSafeName (with room for the names derived from it),
// else the operation fails with -19 before any SQL is sent; a user name that is no plain name fails Connect
// with -35. Values are bound where the statement allows it and otherwise written by AppendLiteral.
// Owned and used by one session thread; only the running statement's cancel comes from another thread.
class tDB2Connection : public tODBCConnection {
public:
    tDB2Connection(const char *dbmsName, const char *alias, const char *user, const char *password,
                   tDBConnection *parent = nullptr);
    // Removes this session's QOR_PARAM rows (IsamConnection on, ReadOnly off), then disconnects.
    ~tDB2Connection() override;
    bool ClearSessionParams() override;

    // ---- connection life cycle (db2connection.cpp)
    const char *GetSessionIdColumn() override { return "DB2ID"; }
    bool Connect() override;
    tStatement *CreateStatement() override;
    tDB2Stmt *NewStmt();
    void GetCharTypeName(tString &out, int32_t length) override;
    void GetVarCharTypeName(tString &out, int32_t length) override;
    void GetConnStrInfo(tString &out) override;
    void GetDBAddr(tString &out) override;
    void GetDBSessionId(tString &out) override { out = m_applId; }
    bool GetDb2ApplId();
    // Prefix "<NAME>." and schema <NAME>, upper-cased; an empty name gives an empty prefix and schema.
    void SetOwner(const char *owner) override;
    const char *GetOwner() override { return m_ownerPrefix.c_str(); }
    const char *GetTempOwner() override { return "SESSION."; }
    const char *GetSchema() const { return m_schema.c_str(); }
    bool IsDuplicateKey(int32_t nativeCode, const char *sqlState) override;
    // -911 (a deadlock or a lock time-out) and -1476 (the unit of work rolled back because of another
    // error) come with the whole unit of work rolled back, as every SQLSTATE of class 40 says; -913 ends
    // only the statement.
    bool EndsTransaction(int32_t nativeCode, const char *sqlState) override {
        return nativeCode == -911 || nativeCode == -1476 ||
               (sqlState != nullptr && sqlState[0] == '4' && sqlState[1] == '0');
    }
    // The last error names the IID of the table's record-number index as "<iid>".
    bool IsRecnoKeyViolation(const tTableDefinition &definition) override;
    bool SupportsClob() override { return true; }
    bool SupportsAutoRecno() override { return true; }
    bool SupportsNativeDate() override { return true; }
    bool Ping() override;
    // Average milliseconds of `count` round trips; 0 for a count of 0, without a statement.
    uint32_t Ping(int32_t count);
    bool GetAutoRecnoMode() const override { return m_autoRecnoMode; }
    void SetAutoRecnoMode(bool on) override { m_autoRecnoMode = on; }

    void AppendLiteral(tString &sql, const char *value) override;
    bool IsSafeName(const char *name, bool allowOwner = true) override;
    // False with -19 recorded (and nothing sent) when the name is no plain name or longer than 128 less
    // `room` (what a derived name such as <T>_BKP_PK adds).
    bool CheckName(const char *name, const char *where, int room = 0);

    // ---- files, queries and dates (db2queryfile.cpp)
    tISAMFile *CreateISAMFile(tCommBuffer *request, tTableDefinition *definition, int32_t mode) override;
    tQueryFile *GetQueryFile(tCommBuffer *request, int32_t mode, const char *sql,
                             tBindParamList *params) override;
    tQueryFile *PrepareStmt(tCommBuffer *request, int32_t mode, const char *sql) override;
    // A text starting with VALUES is a query too.
    bool IsQueryStatement(const char *sql) override;
    void DateToCharExpr(tString &out, const char *column) override;
    void CharToDateExpr(tString &out, const char *literal) override;

    // ---- catalogue (db2catalog.cpp)
    bool CanOpen(const char *table) override { return CanOpen(table, nullptr); }
    bool CanOpen(const char *table, const char *index) override;
    bool SPExist(const char *procedure) override;
    bool DescribeTable(tTableDefinition *definition) override;
    bool DescribeIndexes(tTableDefinition *definition) override;
    bool GetIndexCols(tString &out, const char *index, const char *schema);
    bool GetObject(const char *name, tString &out) override;
    void GetTableListSQL(tString &out) override;
    bool ClearTable(const char *table, bool temporary) override;
    int64_t GetRecCount(const char *table, bool temporary) override;
    bool RecnoAcceptNull(const char *table) override;
    bool isView(const char *name) override;
    bool isSequence(const char *name) override;
    bool isTrigger(const char *name) override;
    // Whether the trigger is there; nothing when the catalogue could not be read (the reason set).
    std::optional<bool> TriggerExists(const char *name);

    // ---- table creation and session parameters (db2create.cpp)
    void GetCreateTableSQL(tString &out, tTableDefinition *definition) override {
        GetCreateTableSQL(out, definition, nullptr);
    }
    // With a rebuild's `plan` each field takes NULLs as its Nullable says (the rule the catalogue gave the
    // column), and one that takes NULLs and had a default keeps the gateway's empty value where its own
    // text is not kept; without one each field takes the session's AcceptNullContent.
    void GetCreateTableSQL(tString &out, tTableDefinition *definition, const tRestructurePlan *plan);
    using tODBCConnection::GetFieldType;
    void GetFieldType(tString &out, char type, int32_t width, int32_t decimals, tString *typeName,
                      bool large);
    // A column's clause: its type, NULL rule and default. `kept` (not empty) is the column's own default
    // a rebuild keeps, written in place of the gateway's empty value of the type (under AcceptNullContent
    // too, where the gateway writes none). `nullable` is the column's NULL rule; none: the session's
    // (AcceptNullContent). Memos, dates and the control columns keep the gateway's rule for them. A column
    // that takes NULLs gets the gateway's empty value where it `hadDefault` and no `kept` text.
    void GetCreateField(tString &out, const char *name, char type, int32_t width, int32_t decimals,
                        bool temporary, tString *typeName, bool large, const tString &kept = tString(),
                        std::optional<bool> nullable = std::nullopt, bool hadDefault = false);
    void GetIndexSpace(tString &out);
    void GetRecnoIndex(tString &out, tTableDefinition *definition) override;
    void GetRecnoIndex(const char *table, tString &out, bool temporary);
    void GetIndexStorageClause(tString &out) override { out += " ALLOW REVERSE SCANS"; }
    // 0; -19 (with the reason) when the count, the sequence or the trigger failed.
    int32_t AfterCreateTable(tTableDefinition *definition) override;
    int64_t GetInsertedRecno(tStatement *statement, tTableDefinition *definition) override;
    // False (-19) for a view over an IDENTITY master whose insert trigger numbers its rows.
    bool InsertNumberReadable(const tTableDefinition &definition, const char *source) override;
    // Asks the catalogue whether the view's inserts are numbered in its insert trigger and keeps a known
    // answer with the view's description; nothing when the catalogue could not tell.
    std::optional<bool> ReadInsertTrigger(const tTableDefinition &definition);
    // The -19 refusal of an insert through a view whose trigger numbers its rows, before it is sent or after.
    void RefuseTriggerNumbered(const tTableDefinition &definition, const char *source, bool sent);
    bool CreateQORParam() override;
    bool SetParam(const char *name, const char *value) override;
    bool MakeNativeTempName(tString &name) override;
    // The memo column size: GENERAL/MaxStringSize megabytes, at most 2147483647 bytes.
    static int64_t MemoSize();
    // The server setting General/ThreadInfo.
    static bool ThreadInfo();

    // ---- views (db2views.cpp)
    bool BuildViewSQL(tStringList &statements, const char *master, const char *view,
                      const std::vector<tField *> &fields, const tTableDefinition &masterDef,
                      tStringList &tables, tStringList &columns, tStringList &distinct) override;
    bool ViewTest(const char *view) override;
    void GetDropView(tString &out, const char *view) override;

    // ---- alteration (db2alter.cpp)
    bool AlterTable(tTableDefinition *definition, tActionFieldList &actions) override;
    bool AlterStructure(tTableDefinition *definition, tActionFieldList &actions) override;

    // ---- check-up (db2checkup.cpp)
    bool InitialCheckUp(tString &report) override;
    bool CheckGrants() override;
    bool CheckCodePage() override;
    const char *GetCodeSet() const { return m_codeSet.c_str(); }
    int16_t GetCompression() const { return m_compression; }

    // Runs one statement on a fresh statement; true on success.
    bool Exec(const char *sql, const char *where, bool report = true);
    // Runs a query (values bound as text when given) and reads the first column of its first row; false on
    // failure or without a row.
    bool QueryText(const char *sql, const std::vector<std::string> &values, const char *where, tString &out);
    // Runs a query with its values bound as text; true when it executed and gave a row.
    bool QueryHasRow(const char *sql, const std::vector<std::string> &values, const char *where);

private:
    friend class tDB2Rebuild;

    bool ReorgCheck(const char *table);
    // What a rebuild of the table cut short left: its backup, settled (SettleLeftBackup). The caller makes
    // sure no change of the table goes on.
    bool SettleLeftovers(const char *table, const char *where);
    // The objects of the table a rebuild would drop and not make again (RefuseUnkeptObjects): -19 naming the
    // first, before any DDL; true when there is none.
    bool RefuseUnkeptObjects(const char *table, const char *where);
    bool ChecksAlterNames(const tTableDefinition &definition, tActionFieldList &actions, const char *where);
    // The indexes of a table a rebuild makes again, read from SYSCAT (the primary key and the record-number
    // key left out); false with the error recorded when the catalogue could not be read.
    bool ReadIndexes(const char *table, std::vector<tRestructIndex> &out, const char *where);
    // Each column's own default as SYSCAT.COLUMNS keeps its text ('ABC', 0, CURRENT DATE): the control
    // columns, identity and generated columns and a NULL default left out; false with the error recorded
    // when the catalogue could not be read.
    bool ReadDefaults(const char *table, std::vector<std::pair<tString, tString>> &out, const char *where);
    // The driver's texts for the shared restructuring plan.
    tRestructureTexts RestructureTexts(const char *where);

    tString m_ownerPrefix;
    int16_t m_compression = 0;
    tString m_schema;
    bool m_viewEnabled = false;
    tString m_applId;
    tString m_codeSet;
    bool m_autoRecnoMode = false;
    // The last number IDENTITY_VAL_LOCAL() gave this connection after an insert (0 before any).
    int64_t m_lastIdentity = 0;
};

} // namespace vandrel
