#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib_base/stringz.h"
#include "lib_vandrel/dbconn/restructure.h"
#include "lib_vandrel/odbc/odbcconnection.h"

namespace vandrel {

class tInformixStmt;

// The connection of a session whose environment names the DBMS "INFORMIX": an ODBC connection that speaks
// Informix's dialect. Connect sets DIRTY READ with LOCK MODE TO WAIT (or the ODBC isolation level) and reads
// the session id (dbinfo('sessionid')), which keys the session's QOR_PARAM rows and native temporary names.
// Descriptions come from systables, syscolumns and sysindexes; tables are created with Informix storage
// clauses; the first login creates the MSCHARINDEX procedure the ISAM filters use for "contains".
// Every table, index, field and procedure name that reaches SQL passes IsSafeName (derived names such as
// <T>_BKP and TMP<T>_<session> must fit too), else the operation records -19 and sends nothing; client
// values are bound where the statement allows it and otherwise written by AppendLiteral (quotes doubled).
// Owned and used by one session thread; only the running statement's cancel comes from another thread.
class tInformixConnection : public tODBCConnection {
public:
    tInformixConnection(const char *dbmsName, const char *alias, const char *user, const char *password,
                        tDBConnection *parent = nullptr);
    // Removes this session's QOR_PARAM rows (IsamConnection on, ReadOnly off), then disconnects.
    ~tInformixConnection() override;
    bool ClearSessionParams() override;

    // ---- connection life cycle (informixconnection.cpp)
    // False, with -35, for a user name that is no plain name (it is put before table names).
    bool Connect() override;
    tStatement *CreateStatement() override;
    tInformixStmt *NewStmt();
    const char *GetSessionIdColumn() override { return "SID"; }
    void GetCharTypeName(tString &out, int32_t length) override;
    void GetVarCharTypeName(tString &out, int32_t length) override;
    // COMMIT WORK / ROLLBACK WORK while in transaction mode; false (the client's -13) when it fails.
    bool Commit() override;
    bool Rollback() override;
    void GetConnStrInfo(tString &out) override;
    void GetDBAddr(tString &out) override;
    void GetDBSessionId(tString &out) override { out = m_sessionId; }
    const char *GetOwner() override { return m_ownerPrefix.c_str(); }
    const char *GetTempOwner() override { return ""; }
    const char *GetCatalogOwner() override { return m_catalogOwnerPrefix.c_str(); }
    tQueryFile *GetQueryFile(tCommBuffer *request, int32_t mode, const char *sql,
                             tBindParamList *params) override;
    tQueryFile *PrepareStmt(tCommBuffer *request, int32_t mode, const char *sql) override;
    // Queries, and EXECUTE PROCEDURE (which returns the procedure's rows); also the driver's own session
    // and transaction statements while it runs them, which a read-only session sends too.
    bool IsQueryStatement(const char *sql) override;
    bool IsDuplicateKey(int32_t nativeCode, const char *sqlState) override;
    // A duplicate naming the record-number key <T>_PK.
    bool IsRecnoKeyViolation(const tTableDefinition &definition) override;
    tISAMFile *CreateISAMFile(tCommBuffer *request, tTableDefinition *definition, int32_t mode) override;
    bool SupportsClob() override { return true; }
    bool SupportsAutoRecno() override { return true; }
    bool SupportsNativeDate() override { return true; }
    const char *GetNullFunction() override { return "NVL"; }
    bool Ping() override;
    // Average milliseconds of `count` round trips; 0 for a count of 0.
    uint32_t Ping(int32_t count);

    void AppendLiteral(tString &sql, const char *value) override;
    bool IsSafeName(const char *name, bool allowOwner = true) override;
    // Upper-cases a table, index or field name in place and checks it; false with -19 recorded (nothing
    // sent) when it is no plain name or, with `room` more characters (a derived name), too long.
    bool CheckName(tString &name, const char *where, int room = 0);
    // The condition every catalogue read puts on the owner of its systables row `alias` (appended to its
    // WHERE): the owner the statements' prefix names ("user."), else the session's user, who owns the tables
    // made without one; where that owner has no table of the name, the one table of it that a database
    // without owners' name spaces has, and none where two other owners have one (their columns, defaults
    // and indexes would mix). Owner names are compared without case: a database may keep them in capitals.
    tString OwnerCondition(const char *alias);

    // ---- catalogue (informixcatalog.cpp)
    bool CanOpen(const char *table) override { return CanOpen(table, nullptr); }
    bool CanOpen(const char *table, const char *index) override;
    bool SPExist(const char *procedure) override;
    bool DescribeTable(tTableDefinition *definition) override;
    bool DescribeIndexes(tTableDefinition *definition) override;
    bool GetObject(const char *name, tString &out) override;
    void GetTableListSQL(tString &out) override;
    int64_t GetRecCount(const char *table, bool temporary) override;
    bool isView(const char *name) override;
    bool isTrigger(const char *name) override;

    // ---- table creation and field registration (informixcreate.cpp)
    void GetCreateTableSQL(tString &out, tTableDefinition *definition) override {
        GetCreateTableSQL(out, definition, nullptr);
    }
    // With a rebuild's `plan` each field takes NULLs as its Nullable says (the rule the catalogue gave the
    // column), and one that takes NULLs and had a default keeps the gateway's empty value where its own
    // text is not kept; without one each field takes the session's AcceptNullContent.
    void GetCreateTableSQL(tString &out, tTableDefinition *definition, const tRestructurePlan *plan);
    // The column DDL of a field: type, default and NOT NULL, the record number's primary key. With
    // `ownDefault` (the text after DEFAULT a column made again keeps) that default in place of the gateway's
    // empty value; a NULL default leaves the column taking NULLs. `nullable` is the column's NULL rule;
    // none: the session's (AcceptNullContent). Memos, dates and the control columns keep the gateway's
    // rule for them. A column that takes NULLs gets the gateway's empty value where it `hadDefault` and no
    // `ownDefault`.
    void GetColumnDDL(tString &out, char type, int32_t length, int32_t decimals, const char *column,
                      tString &nativeType, bool temporary, const char *table, bool largeRecno,
                      const char *ownDefault = nullptr, std::optional<bool> nullable = std::nullopt,
                      bool hadDefault = false);
    void GetIndexStorageClause(tString &out) override { GetIndexStorageClause(out, nullptr); }
    void GetIndexStorageClause(tString &out, const char *table);
    void GetRecnoIndex(tString &out, tTableDefinition *definition) override;
    void GetRecnoIndex(const char *table, tString &out, bool skip);
    bool ClearTable(const char *table, bool temporary) override;
    bool CreateQORParam() override;
    bool CheckQORParam() override;
    bool SetParam(const char *name, const char *value) override;
    int64_t GetInsertedRecno(tStatement *statement, tTableDefinition *definition) override;
    void DateToCharExpr(tString &out, const char *expression) override;
    void CharToDateExpr(tString &out, const char *expression) override;
    bool MakeNativeTempName(tString &name) override;
    bool ToNativeTempName(tString &name) override;
    // The QOR_FIELD statements in Informix's form: the table's name checked, the key under the catalogue
    // owner, the deletes with parameters.
    bool DeleteFieldRows(const char *table, const std::vector<tString> *fields) override;
    bool InsertFieldRows(const tTableDefinition &definition, const std::vector<tString> *only) override;
    bool FieldTableAccepted(const char *table) override;

    // ---- alteration and rebuild (informixalter.cpp)
    // In place; with ForceAlterTable off, a change that adds, retypes or resizes a text column rebuilds.
    // A type change that would lose values (all but a number to a text) is refused with -19 before any
    // statement unless the column holds only empty values.
    bool AlterTable(tTableDefinition *definition, tActionFieldList &actions) override;
    // Through <T>_BKP: refused with -19 while it exists; the table is dropped only after a good copy-out
    // with as many rows as the table, and a failure at any step puts the table back as it was (the backup
    // renamed to its name, its indexes made again) with no backup left.
    bool AlterStructure(tTableDefinition *definition, tActionFieldList &actions) override;
    // The indexes of a table a rebuild makes again, read from sysindexes with their uniqueness and every
    // key part (the record-number key and the DBMS's own constraint indexes left out). Both this read and
    // ReadDefaults take the table of the owner OwnerCondition names: a database may hold a table of one name
    // for each owner.
    bool ReadIndexes(const tString &table, std::vector<tRestructIndex> &out, const char *where);
    // Each column's own default from sysdefaults, worded as Informix takes it after DEFAULT: a literal of a
    // character column quoted, a number as the digits of its text (after the encoded form Informix keeps
    // first); USER, CURRENT, NULL, TODAY and DBSERVERNAME by name. Any other (a DATE or DATETIME literal, a
    // number it cannot read, a kind it has no word for) is given as unworded (UnwordedDefault).
    bool ReadDefaults(const tString &table, std::vector<std::pair<tString, tString>> &out, const char *where);
    // The driver's texts for the shared restructuring plan.
    tRestructureTexts RestructureTexts(const char *where);
    // What a rebuild of the table cut short left: its backup, settled (SettleLeftBackup). The caller makes
    // sure no change of the table goes on.
    bool SettleLeftovers(const char *table, const char *where);
    // The objects of the table a rebuild would drop and not make again (RefuseUnkeptObjects): -19 naming the
    // first, before any DDL; true when there is none.
    bool RefuseUnkeptObjects(const char *table, const char *where);
    // The privileges PUBLIC holds on the table (systabauth's texts, sorted and joined), which a CREATE TABLE
    // gives by the database's default: a rebuild compares them on the table it made.
    bool ReadPublicPrivileges(const char *table, tString &out, const char *where);

    // ---- procedures (informixprocedure.cpp)
    int16_t SPExec(const char *procedure, tDATAFieldList *input, tDATAFieldList *output) override;

    // ---- check-up and grants (informixcheckup.cpp)
    bool InitialCheckUp(tString &report) override;
    bool CheckGrants() override;
    bool CheckCodePage() override;

    // ---- state
    bool IsMemoAsByte() const { return m_memoAsByte; }
    const char *GetCollation() const { return m_collation.c_str(); }
    const char *GetHostName() const { return m_hostName.c_str(); }
    bool GetAutoRecnoMode() const override { return m_autoRecnoMode; }
    void SetAutoRecnoMode(bool on) override { m_autoRecnoMode = on; }
    // The chain INFORMIX/<alias>, INFORMIX, General.
    bool ConfigBool(const char *key, bool def) const;
    void ConfigStr(const char *key, const char *def, tString &out) const;

    // Runs one statement on a fresh statement; true on success.
    bool Exec(const char *sql, const char *where, bool report = true);
    // Runs a query (its values bound as text, in marker order) and reads the first column of the first row
    // as text; false on failure or without a row.
    bool QueryText(const char *sql, const std::vector<std::string> &values, const char *where, tString &out,
                   bool report = true);
    bool QueryHasRow(const char *sql, const std::vector<std::string> &values, const char *where,
                     bool report = true);
    // Runs a catalogue read and hands each row to `row` (EachCatalogueRow): false when the read failed, the
    // answer had fewer than `columns` columns, a row was refused or the fetch stopped before the end.
    bool CatalogueRows(const tString &sql, int16_t columns, const char *where, const char *table,
                       const std::function<bool(tInformixStmt &row)> &row);

private:
    // Appends the column type of a field type (the forward mapping); sets `nativeType`.
    bool AppendColumnType(tString &out, char type, int32_t length, const char *column, tString &nativeType,
                          bool temporary, bool largeRecno);
    bool IsSerialRecno(const char *column, bool temporary) const;
    // The "_def" setting of a table split at its commas.
    std::vector<std::string> TableDefSetting(const char *table) const;
    bool CheckUserName();

    tString m_ownerPrefix;
    tString m_catalogOwnerPrefix;
    tString m_sessionId;
    tString m_hostName;
    tString m_serverName;
    tString m_collation;
    bool m_memoAsByte = true;
    bool m_autoRecnoMode = false;
    bool m_ownSessionStatement = false;
    // Runs one of the driver's session or transaction statements (allowed on a read-only session).
    bool ExecSessionStatement(tInformixStmt &stmt, const char *sql, const char *where);
};

} // namespace vandrel
