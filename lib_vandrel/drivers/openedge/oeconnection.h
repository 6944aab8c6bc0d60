#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "lib_base/stringz.h"
#include "lib_vandrel/dbconn/restructure.h"
#include "lib_vandrel/odbc/odbcconnection.h"

namespace vandrel {

class tOpenEdgeStmt;

// The connection of a session whose environment names the DBMS "OPENEDGE": an ODBC connection in read
// committed isolation that reads the DBMS's user-connection number as its session id and speaks OpenEdge
// SQL: catalogue lookups in the SYSPROGRESS views (oecatalog.cpp), tables with an AREA, an R_E_C_N_O_ primary
// key and, when the database numbers the rows, a sequence PUB.<T>_<USER>_SEQ with a Java insert trigger
// <T>_BIR whose CURRVAL answers the number of an insert (oecreate.cpp), the session-parameter table
// QOR_PARAM, in-place and rebuilding alteration (oealter.cpp) and the first-login check-up (oecheckup.cpp).
// Tables are written with the owner prefix, the user name upper-cased and a point. Every name that reaches
// SQL, derived ones included, must pass OeIsIdentifier within OpenEdge's 32 characters, else the operation
// fails with -19 before any SQL is sent (a user name that does not pass fails Connect with -35); values are
// written by AppendLiteral (quotes doubled), and texts upper-cased as a whole after that, on ASCII letters.
// Owned and used by one session thread; only the running statement's cancel comes from another thread.
class tOpenEdgeConnection : public tODBCConnection {
public:
    tOpenEdgeConnection(const char *dbmsName, const char *alias, const char *user, const char *password);
    // Removes this session's QOR_PARAM rows (IsamConnection on), then disconnects.
    ~tOpenEdgeConnection() override;

    // ---- connection life cycle (oeconnection.cpp)
    bool Connect() override;
    tStatement *CreateStatement() override;
    tOpenEdgeStmt *NewStmt();
    const char *GetSessionIdColumn() override { return "USERID"; }
    void GetDBSessionId(tString &out) override { out = m_sessionId; }
    const char *GetOwner() override { return m_ownerPrefix.c_str(); }
    void GetCharTypeName(tString &out, int32_t length) override;
    void GetVarCharTypeName(tString &out, int32_t length) override;
    bool CheckCodePage() override { return true; }
    bool IsDuplicateKey(int32_t nativeCode, const char *sqlState) override;
    // A duplicate whose refusal names an index other than the record-number key (<table>_PK) is none.
    bool IsRecnoKeyViolation(const tTableDefinition &definition) override;
    // Taken when the refusal names the record-number key; when it names no index, the table is asked,
    // and a probe that fails counts as taken.
    bool RecnoTaken(const tTableDefinition &definition, int64_t recno) override;
    bool RecnoAcceptNull(const char *) override { return false; }
    bool SupportsClob() override { return true; }
    bool SupportsAutoRecno() override { return true; }
    // The session's switch that makes CREATEFILE number the new table's records (sequence and trigger).
    bool GetAutoRecnoMode() const override { return m_autoRecnoMode; }
    void SetAutoRecnoMode(bool on) override { m_autoRecnoMode = on; }
    bool SupportsNativeDate() override { return true; }
    void DateToCharExpr(tString &out, const char *expression) override;
    void CharToDateExpr(tString &out, const char *expression) override;
    // One round trip; true when it answered.
    bool Ping() override;
    // Milliseconds of one round trip of "SELECT 1 FROM SYSPROGRESS.SYSCALCTABLE"; -1 when it failed.
    int32_t PingMilliseconds();
    void AppendLiteral(tString &sql, const char *value) override;
    bool IsSafeName(const char *name, bool allowOwner = true) override;
    int32_t IdentifierLimit() override;
    // Checks a name (and the `room` its derived names add) before any SQL; false with -19 recorded.
    bool CheckName(const char *name, const char *where, int room = 0);

    // ---- ISAM and query files (oequeryfile.cpp)
    tISAMFile *CreateISAMFile(tCommBuffer *request, tTableDefinition *definition, int32_t mode) override;
    tQueryFile *GetQueryFile(tCommBuffer *request, int32_t mode, const char *sql,
                             tBindParamList *params) override;
    tQueryFile *PrepareStmt(tCommBuffer *request, int32_t mode, const char *sql) override;

    // ---- catalogue (oecatalog.cpp)
    bool CanOpen(const char *table) override { return CanOpen(table, nullptr); }
    bool CanOpen(const char *table, const char *index) override;
    bool SPExist(const char *procedure) override;
    bool isSequence(const char *name) override;
    bool DescribeTable(tTableDefinition *definition) override;
    bool DescribeIndexes(tTableDefinition *definition) override;
    // "SELECT <columns> FROM SYSPROGRESS.SYSCOLUMNS" of a checked table of the owner, in column order,
    // upper-cased whole.
    tString ColumnsQuery(const char *columns, const char *table);
    bool GetObject(const char *name, tString &out) override;
    void GetTableListSQL(tString &out) override;
    // The highest R_E_C_N_O_, 0 for an empty table, -1 on failure.
    int64_t GetRecCount(const char *table, bool temporary) override;
    void GetRecnoIndex(tString &out, tTableDefinition *definition) override;
    void GetRecnoIndex(const char *table, tString &out);
    // Appends the SQL type of a field type; sets `nativeType` (lower case).
    using tODBCConnection::GetFieldType;
    void GetFieldType(tString &out, char type, int32_t length, int32_t decimals, tString &nativeType,
                      bool largeRecno);

    // ---- table creation and session parameters (oecreate.cpp)
    void GetCreateTableSQL(tString &out, tTableDefinition *definition) override {
        GetCreateTableSQL(out, definition, nullptr);
    }
    // With a rebuild's `plan` each field takes NULLs as its Nullable says (the rule the catalogue gave the
    // column), and one that takes NULLs and had a default keeps the gateway's empty value where its own
    // text is not kept; without one each field takes the session's AcceptNullContent.
    void GetCreateTableSQL(tString &out, tTableDefinition *definition, const tRestructurePlan *plan);
    // A column of a CREATE TABLE or an ADD: NOT NULL (but under AcceptNullContent, or where `nullable`, the
    // column's own rule, says it takes NULLs) with the gateway's empty default of its type, or with `kept`,
    // the column's own default a rebuild keeps, where that is given. Memos, dates and the control columns
    // keep the gateway's rule for them. A column that takes NULLs gets the gateway's empty value where it
    // `hadDefault` and no `kept` text.
    void AppendColumnDef(tString &out, const char *name, char type, int32_t length, int32_t decimals,
                         tString &nativeType, bool largeRecno, const tString &kept = tString(),
                         std::optional<bool> nullable = std::nullopt, bool hadDefault = false);
    int32_t AfterCreateTable(tTableDefinition *definition) override;
    bool CreateQORParam() override;
    bool CheckQORParam() override;
    bool SetParam(const char *name, const char *value) override;
    int64_t GetInsertedRecno(tStatement *statement, tTableDefinition *definition) override;
    bool MakeNativeTempName(tString &name) override;
    bool ClearTable(const char *table, bool temporary) override;
    void DropIndex(tString &out, const char *table, const char *index) override;
    void GetIndexStorageClause(tString &out) override;
    // The record-number sequence of a table, upper-case: <T>_<USER>_SEQ (without its schema PUB), or
    // <T>_<digest of USER>_SEQ where that is longer than kOeMaxNameLength.
    tString SequenceName(const char *table);
    // The table's sequence's current value for this session: the number the last insert into the table
    // here took (its BEFORE INSERT trigger ran NEXTVAL), an insert the DBMS then refused too. False when the
    // read fails (its error reported with `report`); a read without a row leaves -1.
    bool ReadSequenceCurrent(const char *table, const char *where, bool report, int64_t &recno);
    tString SequenceCurrentSQL(const char *table);
    // SequenceName: the drops of a table's sequence name it as AfterCreateTable made it.
    tString RecnoSequenceName(const char *, const char *table) override { return SequenceName(table); }
    // The characters a table's name must leave free (of kOeMaxNameLength) for the names made from it.
    int NameRoom(const tTableDefinition &definition) const;

    // ---- alteration (oealter.cpp)
    bool AlterTable(tTableDefinition *definition, tActionFieldList &actions) override;
    // Through <T>_BKP: refused with -19 while it exists, before any DDL for a column it could not make
    // again; a failure at any step makes T again as it was from the backup and drops the backup.
    bool AlterStructure(tTableDefinition *definition, tActionFieldList &actions) override;
    // A number's new size while other sessions keep the table: only its field metadata changes, which is
    // all a FLOAT column needs; under EnableDecimal the size is the NUMERIC column's own type, which only a
    // rebuild changes, and the change is refused before anything is written.
    bool AlterTableAlterNumericFields(const char *table, tActionFieldList &actions) override;
    // The indexes of a table a rebuild makes again, read from SYSINDEXES with their uniqueness, direction
    // and every key part (the record-number key left out).
    bool ReadIndexes(const char *table, std::vector<tRestructIndex> &out, const char *where);
    // Each column's own default as the catalogue keeps it (SYSCOLUMNS' DFLT_VALUE), worded as the rebuild
    // writes it back after DEFAULT (OeDefaultText); the control columns, whose defaults are the gateway's,
    // and the columns without one are left out. False when the catalogue could not be read.
    bool ReadDefaults(const char *table, std::vector<std::pair<tString, tString>> &out, const char *where);
    // Runs the CREATE INDEX of a rebuild; one OpenEdge cannot make active online (-210017) is made inactive.
    bool ExecIndex(const tString &sql);
    // The driver's texts for the shared restructuring plan.
    tRestructureTexts RestructureTexts(const char *where);
    // What a rebuild of the table cut short left: its backup, settled (SettleLeftBackup). The caller makes
    // sure no change of the table goes on.
    bool SettleLeftovers(const char *table, const char *where);
    // The objects of the table a rebuild would drop and not make again (RefuseUnkeptObjects): -19 naming the
    // first, before any DDL; true when there is none.
    bool RefuseUnkeptObjects(const char *table, const char *where);

    // ---- check-up (oecheckup.cpp)
    bool InitialCheckUp(tString &report) override;
    bool CheckGrants() override;

    // ---- helpers
    bool IsEnableDecimal() const { return m_enableDecimal; }
    // Runs one statement on a fresh statement; true on success.
    bool Exec(const char *sql, const char *where, bool report = true);
    // Runs a query; true when it gave a row, whose first column is then in `out` (when given).
    bool QueryRow(const char *sql, const char *where, tString *out = nullptr, bool report = true);
    // As QueryRow, telling a query that failed (-1, its error kept) from one that found no row (0); 1: a row.
    int QueryRowState(const char *sql, const char *where, tString *out = nullptr, bool report = true);
    // The user name upper-cased, as the catalogue's owner columns hold it.
    tString OwnerName() const;

private:
    tString m_ownerPrefix;
    bool m_enableDecimal = false;
    tString m_sessionId;
    bool m_autoRecnoMode = false;
};

} // namespace vandrel
