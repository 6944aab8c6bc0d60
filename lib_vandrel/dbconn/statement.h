#pragma once

#include <cstdint>
#include <vector>

#include "lib_base/list.h"
#include "lib_base/stringz.h"
#include "lib_vandrel/dbconn/bindparam.h"
#include "lib_vandrel/dbconn/dbmem.h"
#include "lib_vandrel/dbconn/dbtypes.h"
#include "lib_vandrel/dbconn/field.h"

namespace vandrel {

class tDBConnection;
class TMemoryStream;

// One result column of a statement. Kinds: 'C' character (value in the statement's row buffer), 'N' and 'R'
// doubles and 'J' timestamps (value in the record), 'M' memo (read apart), 'X' dropped by the driver.
struct tColumnRecord {
    char Name[64];
    char Kind;
    int16_t Size;      // bytes of the value buffer ('C': declared length + 1)
    int32_t Offset;    // slice of the row buffer
    int64_t LengthInd; // bytes returned by the fetch; 0 or negative is NULL
    int16_t NullFlag;  // -1 when the value was read as NULL
    void *OwnedBuffer; // memo data, from MemAlloc; freed with the column
    union {
        char *Text;
        double Number;
        tODBCTimestamp Stamp;
        unsigned char Raw[16];
    } Value;
};

using tDATAFieldList = tAutoArray<tDATAField>;

// The abstract statement every driver implements; the base keeps what all share: the connection, the last
// error (native code and SQLSTATE), the result-column records with their row buffer, size counters, and the
// typed readers of a fetched value. Created by its connection (CreateStatement), used by one thread, deleted
// by its creator (directly or through tAutoStatement). Operations a driver does not offer answer false, 0 or
// -1 here. Bad column numbers are programming errors (DoAssert); NULL values read as empty, 0 or 0.0.
class tStatement {
public:
    explicit tStatement(tDBConnection *connection);
    tStatement(const tStatement &) = delete;
    tStatement &operator=(const tStatement &) = delete;
    virtual ~tStatement();
    VANDREL_DBCONN_MEMORY(MC_tStatement)

    virtual int32_t GetRowCount() { return 0; }
    virtual void SetSQLSize(int32_t size) { m_sqlSize = size; }
    virtual int32_t GetSQLSize() { return m_sqlSize; }
    virtual void SetBoundRowSize(int32_t size) { m_boundRowSize = size; }
    virtual int32_t GetBoundRowSize() { return m_boundRowSize; }
    virtual void SetFetchRows(int32_t rows) { m_fetchRows = rows; }
    virtual int32_t GetFetchRows() { return m_fetchRows; }
    virtual void *GetHandle() = 0;
    virtual void Open(bool /*scanEscapes*/) {}
    virtual void Close() = 0;
    virtual int32_t GetLastError() { return m_lastError; }
    virtual const char *GetSQLState() { return m_sqlState.c_str(); }
    virtual void SetSQLState(const char *state);
    virtual bool HasSQLState() { return !m_sqlState.IsEmpty(); }
    virtual bool Prepare(const char * /*sql*/, const char * /*where*/) { return false; }
    // Tells the statement that ExecuteWithParams's text is run again (with ExecSqlStmt, or ExecuteWithParams
    // given the same text and new values, which then only binds and executes), so that it stays prepared on
    // the DBMS. Without it the driver may execute the text in one step.
    virtual void SetReexecuted(bool /*reexecuted*/) {}
    virtual bool ExecuteWithParams(const char * /*sql*/, tBindParamList * /*params*/, const char * /*where*/,
                                   bool /*log*/, bool /*queryTrace*/) {
        return false;
    }
    virtual bool ExecArrayFromStream(const char * /*sql*/, const char * /*where*/,
                                     tArray<tField> & /*fields*/, TMemoryStream & /*data*/, int32_t /*rows*/,
                                     bool /*generateRecnos*/, int64_t /*firstRecno*/) {
        return false;
    }
    virtual bool ExecArrayFromList(const char * /*sql*/, const char * /*where*/, const char * /*rows*/) {
        return false;
    }
    virtual bool ExecRecnoStmt(const char * /*sql*/, int64_t /*recno*/, const char * /*where*/) {
        return false;
    }
    virtual bool ExecSqlStmt(const char * /*where*/, tBindParamList * /*params*/) { return false; }
    virtual bool ReleasePreparedStmt() { return false; }
    virtual bool SqlBind(tDATAFieldList * /*params*/) { return false; }
    virtual bool ExecDirect(const char * /*sql*/, const char * /*where*/, bool /*log*/, bool /*queryTrace*/) {
        return false;
    }
    virtual bool ExecWithNumber(const char * /*sql*/, double /*number*/, const char * /*where*/) {
        return false;
    }
    virtual bool BindResultCols(bool /*ignored*/) { return false; }
    // Stops filling the columns from number first (0-based) on at each fetch, until the next execution binds
    // them again: the rows after the one read whole are read for their leading columns only. Their values
    // read as NULL meanwhile. The base fills every column still.
    virtual void UnbindColumnsFrom(int16_t /*first*/) {}
    // Whether the last execution answered with a result set; true where the statement cannot tell, so that a
    // fetch finds out.
    virtual bool HasResultSet() { return true; }
    // Asks the connection whether the prepared SQL text is a query.
    virtual bool IsQueryStatement();
    virtual bool GetBlob(const char * /*sql*/, tString & /*out*/) { return false; }
    virtual bool ExecParam(const char * /*sql*/, void * /*data*/, int32_t /*length*/, int32_t /*type*/) {
        return false;
    }
    virtual bool BindCols(int16_t /*count*/) { return false; }
    virtual bool BindParam(int32_t /*number*/, void * /*value*/, int32_t /*size*/, int64_t * /*indicator*/) {
        return false;
    }
    virtual bool BindBlobParam(int32_t /*number*/, void * /*value*/, int32_t /*size*/,
                               int64_t * /*indicator*/) {
        return false;
    }
    virtual bool BindClobParam(int32_t /*number*/, void * /*value*/, int32_t /*size*/,
                               int64_t * /*indicator*/) {
        return false;
    }
    // Reads a long value of the current row; the column is the DBMS's number (GetSourceColumn).
    virtual bool GetBlobData(int32_t /*column*/, tString & /*out*/) { return false; }
    // The DBMS's (1-based) number of a kept result column, which differs from the kept index once the
    // driver has dropped columns it cannot carry.
    virtual int32_t GetSourceColumn(int16_t column) const { return column + 1; }
    // The characters a character result column declares; 0 when the driver does not tell.
    virtual int32_t GetDeclaredChars(int16_t /*column*/) const { return 0; }
    virtual bool Fetch() = 0;
    // True when the last Fetch answered false for a failure (already reported), not for the end of the rows:
    // a page, seek or record read cut short by it must answer the error, never the end of the table.
    virtual bool FetchFailed() const { return false; }
    // Registers the statement as its connection's running statement (true) or clears it (false).
    virtual void SetRunning(bool running);
    virtual bool CancelStmt() { return false; }
    virtual void SetLongAsChar(bool on) { m_longAsChar = on; }
    virtual tString FieldAsString(int16_t column);
    // The column's value as text whatever its kind: characters as they are, numbers as "%.15g", others empty.
    tString FieldText(int16_t column);
    virtual double FieldAsDouble(int16_t column);
    // The value inside the row buffer, valid until the next fetch or binding.
    virtual char *FieldAsPChar(int16_t column);
    // Serial date-time (days since 1899-12-30); 0.0 for NULL.
    virtual double FieldAsDateTime(int16_t column);
    // Zero-filled column records and bound flags for `count` columns.
    virtual void AllocColumns(int16_t count);
    virtual void FreeColumns();
    virtual int16_t SPExec(const char * /*procedure*/, const char * /*owner*/, tDATAFieldList * /*input*/,
                           tDATAFieldList * /*output*/) {
        return -1;
    }
    // Whether the last failure was the DBMS's lock time-out.
    virtual bool IsLockTimeout();
    virtual tDBConnection *GetConnection() { return m_connection; }

    // Called by the drivers' error readers when a DBMS error is reported.
    void OnError() {}

    int16_t GetColumnCount() const { return m_columnCount; }
    // Whether the fetched row has at least one column per letter of `kinds`, each of that kind: 'C' text,
    // 'N' number ('R' too), 'J' timestamp, '?' any; a capital letter also wants a value (not NULL, not an
    // empty text). A catalogue answer of another shape is refused by its reader instead of being read.
    bool RowHasShape(const char *kinds) const;
    // The column record; a number outside the columns fails the assertion.
    tColumnRecord &GetColumn(int16_t column);
    char *GetRowBuffer() { return m_rowBuffer.data(); }
    int32_t GetRowBufferSize() const { return m_rowBufferSize; }
    // Sizes the row buffer (zero-filled) for the character columns of a result.
    void SetRowBufferSize(int32_t size);
    bool GetLongAsChar() const { return m_longAsChar; }
    bool GetMemoInQuery() const { return m_memoInQuery; }
    void SetMemoInQuery(bool on) { m_memoInQuery = on; }
    int32_t GetRetrieveData() const { return m_retrieveData; }
    void SetRetrieveData(int32_t on) { m_retrieveData = on; }
    const char *GetPreparedSQL() const { return m_preparedSQL.c_str(); }

protected:
    void CheckColumn(int16_t column, const char *text) const;
    void SetLastError(int32_t code) { m_lastError = code; }

    tDBConnection *m_connection;
    bool m_stateA1 = true; // driver-owned markers around prepare and cursor reset
    bool m_stateA2 = false;
    tString m_preparedSQL;
    int32_t m_lastError = 0;
    tString m_sqlState;
    std::vector<tColumnRecord> m_columns;
    std::vector<uint8_t> m_boundFlags;
    std::vector<char> m_rowBuffer;
    int32_t m_rowBufferSize = 0;
    int16_t m_columnCount = 0;
    int32_t m_retrieveData = 1;
    bool m_stateB = true;
    bool m_longAsChar = false;
    bool m_memoInQuery = false;
    int32_t m_sqlSize = 0;
    int32_t m_boundRowSize = 0;
    int32_t m_fetchRows = 50;
};

// Owns one statement for a scope: deletes it (when not null) on the way out, also through an exception.
class tAutoStatement {
public:
    explicit tAutoStatement(tStatement *statement) : m_statement(statement) {}
    tAutoStatement(const tAutoStatement &) = delete;
    tAutoStatement &operator=(const tAutoStatement &) = delete;
    virtual ~tAutoStatement() { delete m_statement; }

    tStatement *Get() const { return m_statement; }
    tStatement *operator->() const { return m_statement; }
    // Gives up ownership (the normal path that deletes the statement itself).
    tStatement *Release() {
        tStatement *statement = m_statement;
        m_statement = nullptr;
        return statement;
    }

private:
    tStatement *m_statement;
};

// Registers a statement as its connection's running statement for one DBMS call, so that another thread
// can cancel it; unregisters on every way out.
class tAutoRunningStmt {
public:
    explicit tAutoRunningStmt(tStatement *statement) : m_statement(statement) {
        if (m_statement)
            m_statement->SetRunning(true);
    }
    tAutoRunningStmt(const tAutoRunningStmt &) = delete;
    tAutoRunningStmt &operator=(const tAutoRunningStmt &) = delete;
    virtual ~tAutoRunningStmt() {
        if (m_statement)
            m_statement->SetRunning(false);
    }

private:
    tStatement *m_statement;
};

} // namespace vandrel
