/*
 * Runs SQL with bound values on a PostgreSQL connection through ODBC and reads long columns back
 * whole. ExecParam and ExecTextParams pass the same gates in the same order: the connection must
 * be up and the text must pass the write check before the handle is opened, the values are bound
 * and the text is executed. ODBC keeps just the addresses of bound values and lengths, so both
 * methods hold them in storage that lives until the execute returns. GetBlobData works on the
 * current row and may ask for a column several times, each read going on where the last one
 * stopped.
 */
#include "lib_vandrel/drivers/postgres/pgstatement.h"

#include <cstring>
#include <memory>

#include "lib_base/assertexp.h"
#include "lib_vandrel/drivers/postgres/pgconnection.h"

namespace vandrel {

tPostgresStmt::tPostgresStmt(tPostgresConnection *connection) : tODBCStatement(connection) {}

// Binds one value to marker 1 and executes the text. Only SQL_ERROR counts as failure, so a
// statement that touches no row still returns true. Unlike ExecTextParams, it binds no result
// columns.
bool tPostgresStmt::ExecParam(const char *sql, void *data, int32_t length, int32_t type) {
    SetLastError(0);
    const char *where = "tPostgresStmt::ExecParam";
    if (!CheckConnected(where))
        return false;
    if (!CheckWriteAllowed(sql, where))
        return false;
    bool trace = m_connection->IsTraceOn();
    if (trace)
        m_connection->TraceBegin(where);
    const tODBCApi &api = tODBCConnection::Api();
    Open(false);
    m_text = sql;
    m_lastRC = api.SQLPrepare(m_hstmt, (SQLCHAR *)sql, SQL_NTS);
    if (m_lastRC == SQL_ERROR) {
        Fail(where, sql, m_lastRC, true, nullptr, true);
        return false;
    }
    if (length < 0)
        length = 0;
    // One byte longer than the value and zero-filled: a zero length still has a real address to
    // bind, and a null `data` with a positive length is sent as that many zero bytes. The copy
    // must live until SQLExecDirect, which reads the value through the bound address.
    std::unique_ptr<char[]> copy(new char[static_cast<size_t>(length) + 1]());
    if (length > 0 && data != nullptr)
        std::memcpy(copy.get(), data, static_cast<size_t>(length));
    SQLSMALLINT cType, sqlType;
    if (type == 10) {
        cType = SQL_C_BINARY;
        sqlType = SQL_BINARY;
    } else if (type == 11) {
        cType = SQL_C_CHAR;
        sqlType = SQL_VARCHAR;
    } else {
        // The handle was opened before the type was looked at, so it is closed before the assert.
        Close();
        DoAssert("pgstatement", __LINE__, "*** INVALID EXECPARAM TYPE ***");
        return false;
    }
    SQLLEN indicator = length;
    m_lastRC = api.SQLBindParameter(m_hstmt, 1, SQL_PARAM_INPUT, cType, sqlType, static_cast<SQLULEN>(length),
                                    0, copy.get(), length, &indicator);
    // In one step, as ExecTextParams runs its text: the value stays bound.
    if (m_lastRC != SQL_ERROR)
        m_lastRC = api.SQLExecDirect(m_hstmt, (SQLCHAR *)sql, SQL_NTS);
    if (m_lastRC == SQL_ERROR) {
        Fail(where, sql, m_lastRC, true, nullptr, true);
        return false;
    }
    if (trace)
        m_connection->TraceEnd(sql);
    return true;
}

// Takes at most two reads when the driver tells the length, and 65536-byte pieces when it does
// not. A text of "abc" ends with length 4, its NUL counted, and a three-byte bytea with length 3;
// a NULL or empty column gives length 0.
bool tPostgresStmt::GetBlobData(int32_t column, tString &out) {
    if (m_hstmt == SQL_NULL_HSTMT)
        return false;
    SetLastError(0);
    const char *where = "tPostgresStmt::GetBlobData";
    const tODBCApi &api = tODBCConnection::Api();
    // Two is the least room that keeps the counts below from going negative: a text read is then
    // offered one byte, which goes to the NUL, and `first` is 0.
    if (out.Length() < 2)
        out.SetLength(2);
    const int64_t room = out.Length();
    char name[64];
    SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    SQLUSMALLINT c = static_cast<SQLUSMALLINT>(column);
    m_lastRC = api.SQLDescribeCol(m_hstmt, c, (SQLCHAR *)name, sizeof name, &nameLen, &type, &size, &digits,
                                  &nullable);
    // A warning counts as failure too, for instance when a column name does not fit `name` and is
    // cut.
    if (m_lastRC == SQL_ERROR || m_lastRC == SQL_SUCCESS_WITH_INFO) {
        Fail(where, "_SQLDescribeCol", m_lastRC, true, nullptr, false);
        return false;
    }
    const bool binary = type == SQL_LONGVARBINARY || type == SQL_VARBINARY;
    char *buffer = out.Reserve(static_cast<int>(room));
    SQLLEN indicator = 0;
    m_lastRC = api.SQLGetData(m_hstmt, c, binary ? SQL_C_BINARY : SQL_C_CHAR, buffer, room - 1, &indicator);
    if (m_lastRC == SQL_ERROR) {
        Fail(where, "_SQLGetData", m_lastRC, true, nullptr, false);
        return false;
    }
    if (m_lastRC == SQL_NO_DATA || indicator == SQL_NULL_DATA) {
        out.Clear();
        return true;
    }
    int64_t total = indicator < 0 ? 0 : indicator;
    // How much of a longer value the first read delivers. The driver is offered room - 1 bytes and
    // spends one on the NUL of a text: with room 10, a bytea brings 9 bytes and a text 8.
    const int64_t first = binary ? room - 1 : room - 2;
    if (indicator == SQL_NO_TOTAL) {
        // The driver did not tell the length: read on in pieces until it has no more.
        int64_t have = first;
        for (;;) {
            buffer = out.Reserve(static_cast<int>(have + 65537));
            SQLLEN more = 0;
            // Later pieces are read as binary even for a text, so that no NUL lands between them.
            SQLRETURN rc = api.SQLGetData(m_hstmt, c, SQL_C_BINARY, buffer + have, 65536, &more);
            if (rc == SQL_NO_DATA)
                break;
            if (rc == SQL_ERROR) {
                Fail(where, nullptr, rc, true, nullptr, false);
                return false;
            }
            // `more` is what was left before this read, so it can exceed the piece: with 100000
            // left, 65536 are counted here and the next read adds 34464.
            have += (more == SQL_NO_TOTAL || more > 65536) ? 65536 : (more < 0 ? 0 : more);
            if (rc == SQL_SUCCESS)
                break;
        }
        total = have;
    } else if (total > first) {
        // With room 10, a text of 20 bytes has 8 in place; this read puts the other 12 at offset
        // 8. `buffer` is taken again after each Reserve because the storage may have moved.
        buffer = out.Reserve(static_cast<int>(total + 1));
        SQLLEN more = 0;
        m_lastRC = api.SQLGetData(m_hstmt, c, SQL_C_BINARY, buffer + first, total - first + 1, &more);
        if (m_lastRC == SQL_ERROR) {
            Fail(where, nullptr, m_lastRC, true, nullptr, false);
            return false;
        }
    }
    buffer = out.Reserve(static_cast<int>(total + 1));
    buffer[total] = '\0';
    // A bytea column arrives as its bytes (psqlODBC describes it as binary); a text column's characters are
    // the text, whatever they look like.
    if (binary)
        out.SetLength(static_cast<int>(total));
    else
        out.SetLength(static_cast<int>(total == 0 ? 0 : total + 1));
    return true;
}

bool tPostgresStmt::ExecTextParams(const char *sql, const std::vector<std::string> &values,
                                   const char *where) {
    SetLastError(0);
    if (!CheckConnected(where))
        return false;
    if (!CheckWriteAllowed(sql, where))
        return false;
    bool trace = m_connection->IsTraceOn();
    if (trace)
        m_connection->TraceBegin(where);
    const tODBCApi &api = tODBCConnection::Api();
    Open(false);
    tAutoRunningStmt running(this);
    m_text = sql;
    m_lastRC = SQL_SUCCESS;
    // Sized once before the loop: each bind hands ODBC the address of an element, which a growing
    // vector would invalidate.
    std::vector<SQLLEN> indicators(values.size());
    for (size_t i = 0; i < values.size() && m_lastRC != SQL_ERROR; ++i) {
        indicators[i] = static_cast<SQLLEN>(values[i].size());
        // A zero column size can be refused by an ODBC driver, so an empty value gets 1 while its
        // indicator still says 0: "ab" and "" are bound with sizes 2 and 1 and lengths 2 and 0.
        SQLULEN columnSize = values[i].empty() ? 1 : values[i].size();
        m_lastRC = api.SQLBindParameter(
            m_hstmt, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, columnSize,
            0, const_cast<char *>(values[i].data()), static_cast<SQLLEN>(values[i].size()), &indicators[i]);
    }
    // Run once, in one step: a prepared text would cost psqlODBC a parse exchange of its own and a
    // DEALLOCATE when the statement is freed. The values stay bound, quoted by the driver.
    if (m_lastRC != SQL_ERROR)
        m_lastRC = api.SQLExecDirect(m_hstmt, (SQLCHAR *)sql, SQL_NTS);
    if (m_lastRC == SQL_ERROR || m_lastRC == SQL_INVALID_HANDLE) {
        Fail(where, sql, m_lastRC, true, nullptr, true);
        return false;
    }
    // A warning or SQL_NO_DATA from the execute also gets here and is turned into plain success.
    m_lastRC = SQL_SUCCESS;
    if (trace)
        m_connection->TraceEnd(sql);
    VerboseSQL(where, sql);
    BindResultCols(false);
    return true;
}

} // namespace vandrel
