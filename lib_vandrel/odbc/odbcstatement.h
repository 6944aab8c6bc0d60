#pragma once

#include <sql.h>
#include <sqlext.h>

#include <memory>
#include <string>
#include <vector>

#include "lib_base/stringz.h"
#include "lib_vandrel/dbconn/statement.h"

namespace vandrel {

class tODBCConnection;

// One described parameter of a stored procedure, made by tODBCStatement::NewParam from a row of the
// driver's description; owned by the call that binds it.
class tODBCParam {
public:
    tODBCParam(const char *name, double paramType, double dataType, double bufferLength);
    virtual ~tODBCParam() = default;

    tString Name;
    SQLSMALLINT Direction = SQL_PARAM_INPUT;
    char Kind = 0;
    SQLSMALLINT SqlType = 0;
    SQLULEN ColumnSize = 0;
    SQLLEN BufferLength = 0;
    SQLSMALLINT CType = 0;
    bool ReturnValue = false;
    SQLLEN Indicator = 0;
    // An input number converted to the bound C type (SQL_C_DOUBLE) when its field holds another form.
    double Number = 0;
    // An integer parameter's value in its bound C type (SQL_C_LONG), for input and output.
    SQLINTEGER Integer = 0;
};

// The buffer of a text parameter bound for input and output: as long as the procedure declares the
// parameter (or the input, when that is longer), holding the input before the call and what the driver
// wrote after it. The driver's output so never lands in the caller's input field, which is only as long as
// the value the client sent. Bind() sets the parameter's sizes and indicator; owned by the call, which keeps
// it (and the parameter) alive until the driver is done with the statement.
class tInOutText {
public:
    tInOutText(tODBCParam &param, const char *input);
    SQLPOINTER Value() { return m_buffer.get(); }
    const tODBCParam &Param() const { return *m_param; }
    // The declared length (at most 65534), the length of the output field.
    size_t Declared() const { return m_declared; }
    // The value after the call: empty for NULL, cut to the buffer when the driver reports more.
    std::string Output() const;

private:
    tODBCParam *m_param;
    size_t m_declared;
    size_t m_room;
    std::unique_ptr<char[]> m_buffer;
};

// A statement of an ODBC connection: at most one statement handle on its connection's handle, taken from the
// connection at each execution and given back to it, reset, at Close. Runs SQL
// directly, prepared once and executed many times, or in one step with bound values; binds result columns
// into one row buffer; reads long values in pieces; calls stored procedures; executes arrays of rows. Every
// execution registers the statement as its connection's running statement (so another thread can cancel it),
// feeds the connection's trace and verbose log, and reports failures through the connection's HandleError;
// a failed execution closes the statement. Used by its session's thread.
class tODBCStatement : public tStatement {
public:
    explicit tODBCStatement(tODBCConnection *connection);
    ~tODBCStatement() override;

    int32_t GetRowCount() override;
    void *GetHandle() override { return m_hstmt; }
    void Open(bool scanEscapes) override;
    // Open for preparing `sql`: true when the handle taken holds that text prepared already.
    bool OpenToPrepare(const char *sql);
    // SQLPrepare of `sql` on the handle, or nothing when it holds that text prepared already (OpenToPrepare).
    SQLRETURN PrepareHandle(const char *sql, bool held);
    // SQLExecute of the prepared handle (code in m_lastRC). On the first execution of a handle that came
    // prepared from the connection, a plan the DBMS refused as stale (its table changed since, or it is gone:
    // SQLSTATE 0A000, 26000 or class 42) is prepared again from `sql` and run once more, on the parameters
    // still bound: true then, and the result columns may differ. A failed execution leaves the handle holding
    // no text prepared.
    bool ExecutePrepared(const char *sql);
    void Close() override;
    bool Prepare(const char *sql, const char *where) override;
    void SetReexecuted(bool reexecuted) override { m_reexecuted = reexecuted; }
    bool ExecuteWithParams(const char *sql, tBindParamList *params, const char *where, bool log,
                           bool queryTrace) override;
    bool ExecArrayFromStream(const char *sql, const char *where, tArray<tField> &fields, TMemoryStream &data,
                             int32_t rows, bool generateRecnos, int64_t firstRecno) override;
    bool ExecArrayFromList(const char *sql, const char *where, const char *rows) override;
    bool ExecRecnoStmt(const char *sql, int64_t recno, const char *where) override;
    bool ExecSqlStmt(const char *where, tBindParamList *params) override;
    bool ReleasePreparedStmt() override;
    // Binds the list (owned from here when it is bound) and runs the prepared text; a list given to a call
    // that fails is the caller's again, and the statement keeps no binding into it.
    bool SqlBind(tDATAFieldList *params) override;
    bool ExecDirect(const char *sql, const char *where, bool log, bool queryTrace) override;
    bool ExecWithNumber(const char *sql, double number, const char *where) override;
    bool BindResultCols(bool ignored) override;
    void UnbindColumnsFrom(int16_t first) override;
    bool GetBlob(const char *sql, tString &out) override;
    bool ExecParam(const char *sql, void *data, int32_t length, int32_t type) override;
    bool BindCols(int16_t count) override;
    bool BindParam(int32_t number, void *value, int32_t size, int64_t *indicator) override;
    bool BindBlobParam(int32_t number, void *value, int32_t size, int64_t *indicator) override;
    bool BindClobParam(int32_t number, void *value, int32_t size, int64_t *indicator) override;
    bool GetBlobData(int32_t column, tString &out) override;
    bool Fetch() override;
    bool FetchFailed() const override { return m_fetchFailed; }
    // The name of the first bound text of the fetched row whose whole length passes its buffer ("?" for
    // none): the one a driver's 01004 cut.
    const char *CutColumn() const;
    // A caller that compares each value's length indicator with its buffer takes a cut value itself: its
    // Fetch answers the row instead of failing on it.
    void SetCutsChecked(bool on) { m_cutsChecked = on; }
    // Whether the last Fetch ended at the end of the result (not on an error or a cut value).
    bool Drained() const { return m_lastRC == SQL_NO_DATA; }
    bool CancelStmt() override;
    int16_t SPExec(const char *procedure, const char *owner, tDATAFieldList *input,
                   tDATAFieldList *output) override;

    // The text put into a call of a procedure without parameters.
    virtual const char *GetProcCallSuffix() { return ""; }
    // Whether ExecRecnoStmt binds the record number as a 64-bit integer (the column's own type, which the
    // DBMS then compares without a conversion); otherwise as its decimal text.
    virtual bool BindsRecnoAsInteger() const { return false; }
    // Whether a long value of that many bytes may be sent as a parameter. A driver whose server drops the
    // session on an over-long packet refuses it here, before anything is sent, with the error recorded.
    virtual bool AcceptLongValue(int64_t /*length*/, const char * /*where*/) { return true; }
    virtual tODBCParam *NewParam(const char *name, double paramType, double dataType, double bufferLength);

    bool IsPrepared() const { return m_prepared; }
    // Rows the last array execution stored: every row after a success, else the row sets the driver marked
    // done. (GetRowCount answers the driver's count, which for an array may be that of its last row only.)
    int64_t GetArrayRowCount() const { return m_arrayRows; }
    const char *GetStatementText() const { return m_text.c_str(); }
    // The ODBC column number behind a kept result column (0-based).
    SQLUSMALLINT GetODBCColumnNo(int16_t column) const;
    int32_t GetSourceColumn(int16_t column) const override { return GetODBCColumnNo(column); }
    // The characters a kept character column declares (its buffer holds up to four bytes for each); 0 for
    // other kinds.
    int32_t GetDeclaredChars(int16_t column) const override;
    bool HasResultSet() override;

protected:
    tODBCConnection *Conn() const;
    bool CheckConnected(const char *where);
    // Whether the executed statement has a result set whose columns can be bound.
    bool HasResultColumns();
    SQLRETURN SetStmtAttr(SQLINTEGER attribute, SQLULEN value);
    // The refusal of a write on a read-only connection, shared by every execution path, and the renewal of
    // the DBMS's read-only mode before the text runs (tDBConnection::GuardReadOnly); false when refused or
    // when that failed.
    bool CheckWriteAllowed(const char *sql, const char *where);
    // The refusal alone, for a text only prepared here.
    bool WriteAllowed(const char *sql, const char *where);
    // Before a prepared text runs again: the renewal of CheckWriteAllowed.
    bool GuardReadOnly(const char *where);
    // Common failure path: HandleError, keep its code, optionally close.
    void Fail(const char *where, const char *sql, SQLRETURN rc, bool log, const char *params, bool close);
    void VerboseSQL(const char *where, const char *sql);
    bool BindOneParam(int32_t number, SQLSMALLINT cType, SQLSMALLINT sqlType, void *value, int32_t size,
                      int64_t *indicator, const char *where);
    // Sends the values of data-at-execution parameters after an execution answered SQL_NEED_DATA; returns
    // the execution's final result.
    SQLRETURN SendBoundData(SQLRETURN rc);
    // The parameter-array attributes of the array executions, in either mode of the loader.
    bool SetArrayAttrs(SQLULEN rows, const char *where);
    void SetArrayStatus(const char *where, bool &ok);
    // The data-at-execution exchange of a bulk insert: memo values straight from the stream.
    SQLRETURN SendArrayData(SQLRETURN rc, const char *where);
    // The per-row report of a failed array execution, handed to HandleError.
    void ArrayFailure(const char *sql, const char *where, SQLRETURN rc, int32_t rowsGiven);
    // The rows of an array list: rows end at each 0x01 (one after the last row opens none), values at each
    // 0x02, empty values kept in their place.
    static std::vector<std::vector<std::string>> SplitArrayList(const char *rows);
    // The next value of a bulk stream, checked against what is left of the stream (it comes from a client);
    // false with the -19 recorded when the stream does not hold it. Row and column are 1-based.
    bool NextStreamValue(TMemoryStream &data, int32_t row, int32_t column, const char *where,
                         const char *&bytes, int32_t &length);
    // Records a -19 refusal of an array execution with its text; false.
    bool RefuseArray(const char *where, const tString &message);
    // Whether arrays of rows rows of rowBytes bytes each stay within the limit of one call (the rows and the
    // values come from a client); false with the -19 recorded when they do not.
    bool ArraysFit(const char *where, int64_t rowBytes, int64_t rows);
    // The bytes a bulk value of a field other than a memo or a date and time takes as text: 'C' its
    // length, 'N' and 'R' 32, 'L' 1, 'D' 8, any other letter 0.
    static int32_t ArrayValueWidth(const tField &field);

    SQLHSTMT m_hstmt = SQL_NULL_HSTMT;
    // The connection the handle came from (and goes back to at Close), and what was set on it: the escape
    // scan off, data retrieval off, parameter arrays.
    tODBCConnection *m_handleOwner = nullptr;
    // The text the handle holds prepared, kept with it at Close; and whether it came so from the connection,
    // not prepared by this statement (an execution refused for a plan gone stale prepares it again).
    std::string m_handlePrepared;
    bool m_handleReused = false;
    // The text OpenToPrepare asks the connection for, while it opens.
    const char *m_openFor = nullptr;
    bool m_handleNoScan = false;
    bool m_handleRetrieveOff = false;
    bool m_handleArrays = false;
    SQLRETURN m_lastRC = SQL_SUCCESS;
    bool m_fetchFailed = false;
    bool m_cutsChecked = false;
    tString m_text;
    char m_recnoBuffer[30] = {0};
    int64_t m_recnoValue = 0;
    // ExecRecnoStmt has bound m_recnoBuffer (or m_recnoValue, see BindsRecnoAsInteger) as parameter 1 of the
    // prepared handle: the binding is by address and stays with the handle, so that the next reads only write
    // the number. Cleared when the handle is closed or prepared again, and by every other execution or
    // binding of its own values on it.
    bool m_recnoBound = false;
    std::unique_ptr<tDATAFieldList> m_params;
    // The list a running SqlBind was given: a Close on its failing way leaves it to the caller.
    tDATAFieldList *m_lentParams = nullptr;
    bool m_prepared = false;
    // ExecuteWithParams's text stays prepared for ExecSqlStmt; without it the text may run in one step, and
    // m_executedDirect tells ExecSqlStmt to run it so again.
    bool m_reexecuted = false;
    bool m_executedDirect = false;
    // The markers of the text ExecuteWithParams prepared, for the executions that reuse it; -1 when the
    // handle holds no text of ExecuteWithParams.
    int32_t m_keptMarkers = -1;
    // What ExecuteWithParams converted of its values and bound by address: a number bound as text ('T'), a
    // record number bound as a 64-bit integer ('B'), a memo's length ('M'). It stays with the handle's
    // bindings, so that ExecSqlStmt runs them again with the list's new values converted afresh.
    struct tConverted {
        char Kind = 0;
        char Text[64] = {0};
        SQLLEN TextLength = 0;
        SQLBIGINT Big = 0;
        SQLLEN BigLength = 8;
    };
    std::vector<tConverted> m_converted;
    // Converts a number of the list as Kind says and binds it as parameter number.
    SQLRETURN BindConverted(SQLUSMALLINT number, tBindParam &param, tConverted &converted);
    bool m_needBindCols = true;
    // Whether the last BindCols logged a warning or an error about the result's columns.
    bool m_bindLogged = false;
    // The result columns ExecuteWithParams bound for the text the handle keeps prepared, and the memo switch
    // and long-as-text switch they were chosen under. A run again of that text under the same switches keeps
    // them while the driver describes the result's columns as it did when they were bound (a driver may size
    // a column of unknown length by the longest value of each result); Close forgets them. Bindings whose
    // choice logged something are made again each run, so that each run logs as before.
    bool m_keptColumns = false;
    bool m_keptColumnsMemo = false;
    bool m_keptColumnsLongAsChar = false;
    // How the driver described each result column at the last BindCols.
    struct tDescribedColumn {
        std::string Name;
        SQLSMALLINT Type = 0;
        SQLULEN Size = 0;
        SQLSMALLINT Digits = 0;
    };
    std::vector<tDescribedColumn> m_described;
    // Whether the result now open is described as at the last BindCols.
    bool DescribedAsBound();
    std::vector<SQLUSMALLINT> m_odbcColumnNo;
    std::vector<int32_t> m_declaredChars;

    bool BindAndExecute(tDATAFieldList *params);
    // Values SqlBind converted to the C types it binds; bound by address, so sized before binding and kept
    // until the next bind.
    struct tBoundValue {
        tODBCDate Date{};
        int32_t Int32 = 0;
        double Double = 0;
        SQLLEN Indicator = 0;
        tDATAField *Data = nullptr; // binary value sent at execution
    };
    std::vector<tBoundValue> m_boundValues;

    // Buffers of the last array execution; the handle refers to them until it is closed or reused.
    struct tParamArrays;
    struct tParamArraysDeleter {
        void operator()(tParamArrays *arrays) const;
    };
    std::unique_ptr<tParamArrays, tParamArraysDeleter> m_arrays;
    int64_t m_arrayRows = 0;
};

} // namespace vandrel
