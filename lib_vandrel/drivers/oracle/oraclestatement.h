#pragma once

#include <memory>
#include <vector>

#include "lib_vandrel/drivers/oracle/ociapi.h"
#include "lib_vandrel/odbc/odbcstatement.h"

namespace vandrel {

class tOracleConnection;
class tOCI8;
class tOCI8Stmt;

// A statement of an Oracle or Tibero connection. In ODBC mode (OracleODBC) it is the ODBC layer's statement.
// In OCI mode it runs over one tOCI8Stmt of the connection's session: prepare, bind by type letter, execute
// with the session's commit rule, describe and define the result columns into the records of tStatement,
// fetch (turning Oracle's 7-byte dates into the records' date-time parts), long values with their length
// header. Failures go through the connection's HandleError; a failed execution closes the statement.
// Made by tOracleConnection::CreateStatement and owned by its caller; used by the session's thread only.
class tOracleStmt : public tODBCStatement {
public:
    // The SQL type hint of a 'C' parameter bound as a text that ends at its NUL within the buffer's length
    // (VARCHAR), not as a fixed CHAR of that length: an OUT text of a call then comes back as the procedure
    // gave it, not padded with blanks.
    static constexpr int32_t kVarTextHint = 12;

    explicit tOracleStmt(tOracleConnection *connection);
    ~tOracleStmt() override;

    int32_t GetRowCount() override;
    void SetFetchRows(int32_t rows) override;
    void *GetHandle() override;
    void Open(bool scanEscapes) override;
    void Close() override;
    bool Prepare(const char *sql, const char *where) override;
    bool ExecuteWithParams(const char *sql, tBindParamList *params, const char *where, bool log,
                           bool queryTrace) override;
    bool ExecArrayFromStream(const char *sql, const char *where, tArray<tField> &fields, TMemoryStream &data,
                             int32_t rows, bool generateRecnos, int64_t firstRecno) override;
    bool ExecArrayFromList(const char *sql, const char *where, const char *rows) override;
    bool ExecRecnoStmt(const char *sql, int64_t recno, const char *where) override;
    bool ExecSqlStmt(const char *where, tBindParamList *params) override;
    bool ReleasePreparedStmt() override;
    bool SqlBind(tDATAFieldList *params) override;
    bool ExecDirect(const char *sql, const char *where, bool log, bool queryTrace) override;
    bool ExecWithNumber(const char *sql, double number, const char *where) override;
    bool BindResultCols(bool isQuery) override;
    bool GetBlob(const char *sql, tString &out) override;
    // Writes one long value through the statement's one "?" marker, which must stand outside literals,
    // quoted names and comments: -19 without one.
    bool ExecParam(const char *sql, void *data, int32_t length, int32_t type) override;
    bool BindCols(int16_t count) override;
    bool BindParam(int32_t number, void *value, int32_t size, int64_t *indicator) override;
    bool BindBlobParam(int32_t number, void *value, int32_t size, int64_t *indicator) override;
    bool BindClobParam(int32_t number, void *value, int32_t size, int64_t *indicator) override;
    bool GetBlobData(int32_t column, tString &out) override;
    // OCI mode: a row holding a value OCI cut to its buffer fails (-19 naming the column), unless the caller
    // reads cut values itself (SetCutValuesRead).
    bool Fetch() override;
    bool FetchFailed() const override;
    // OCI mode: the text of the column (0-based) in the row fetched was cut to its buffer (its indicator
    // holds the length it had); ODBC mode reads a long text whole.
    bool FieldWasCut(int16_t column) const;
    // The caller tells a cut value by FieldWasCut and deals with it: Fetch gives such a row.
    void SetCutValuesRead(bool on) { m_cutValuesRead = on; }
    // In OCI mode a long value is read by its kept column's place (GetBlobData), 1-based.
    int32_t GetSourceColumn(int16_t column) const override;
    // Frees the LOB locators bound for the memo columns (OCI mode); the records keep no pointer to them.
    void FreeMemoLocators();
    // OCI mode cannot tell before a fetch (true: the fetch finds out); ODBC mode asks the driver.
    bool HasResultSet() override { return m_oci ? true : tODBCStatement::HasResultSet(); }
    void FreeColumns() override;
    bool CancelStmt() override;
    // OCI mode: the session's ExecProc; -41 is reported as -19 with its text, -21 as the OCI error.
    int16_t SPExec(const char *procedure, const char *owner, tDATAFieldList *input,
                   tDATAFieldList *output) override;

    bool IsOCIMode() const { return m_oci != nullptr; }
    tOCI8Stmt *GetOCIStmt() const { return m_oci.get(); }

private:
    tOracleConnection *OraConn() const;
    void Report(const char *where, const char *sql, bool log, const char *extra);
    void Reset();
    bool Refused(const char *where, const char *what);
    // A bind of an array execution failed: reported (BindStrInput), the statement closed; false.
    bool ArrayBindFailed(const char *where);

    tOCI8 *m_session = nullptr;
    std::unique_ptr<tOCI8Stmt> m_oci;
    uint32_t m_lastStatus = 0;
    char m_numberText[32] = {0};
    // The text of the last successful ExecuteWithParams, which ExecSqlStmt runs again with new values; any
    // other use of the statement (Close, Prepare, ExecDirect, ExecWithNumber) forgets it.
    tString m_rerunText;
    bool m_rebind = true;
    bool m_cutValuesRead = false;
    // The last Fetch failed for a value cut to its buffer.
    bool m_cutFetch = false;
    // Positions SqlBind bound on the prepared statement: OCI keeps each bind until the statement closes.
    int32_t m_boundCount = 0;
    // Values ExecuteWithParams and SqlBind bind by address, kept until the next execution.
    std::vector<OCIDate> m_dates;
    std::vector<tString> m_texts;
    std::vector<int32_t> m_ints;
};

} // namespace vandrel
