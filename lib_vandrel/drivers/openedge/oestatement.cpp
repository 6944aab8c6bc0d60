#include "lib_vandrel/drivers/openedge/oestatement.h"

#include <cstring>
#include <memory>

#include "lib_base/assertexp.h"
#include "lib_base/stringz.h"
#include "lib_vandrel/drivers/openedge/oeconnection.h"

namespace vandrel {

namespace {

constexpr SQLLEN kPiece = 65535;

} // namespace

tOpenEdgeStmt::tOpenEdgeStmt(tOpenEdgeConnection *connection) : tODBCStatement(connection) {}

bool tOpenEdgeStmt::ExecParam(const char *sql, void *data, int32_t length, int32_t type) {
    const char *where = "tOpenEdgeStmt::ExecParam";
    SetLastError(0);
    if (type != 10 && type != 11) {
        Close();
        DoAssert(__FILE__, __LINE__, "*** INVALID EXECPARAM TYPE ***");
        return false;
    }
    if (!CheckConnected(where) || !CheckWriteAllowed(sql, where))
        return false;
    if (length < 0)
        length = 0;
    const bool trace = m_connection->IsTraceOn();
    if (trace)
        m_connection->TraceBegin(where);
    const tODBCApi &api = tODBCConnection::Api();
    Open(false);
    tAutoRunningStmt running(this);
    m_text = sql;
    m_lastRC = api.SQLPrepare(m_hstmt, (SQLCHAR *)sql, SQL_NTS);
    if (m_lastRC == SQL_ERROR) {
        Fail(where, sql, m_lastRC, true, nullptr, true);
        return false;
    }
    // A copy that ends with a NUL, as the driver may read one byte past a text value.
    std::unique_ptr<char[]> buffer(new char[static_cast<size_t>(length) + 1]());
    if (length > 0)
        std::memcpy(buffer.get(), data, static_cast<size_t>(length));
    SQLLEN indicator = length;
    const SQLSMALLINT cType = type == 10 ? SQL_C_BINARY : SQL_C_CHAR;
    const SQLSMALLINT sqlType = type == 10 ? SQL_LONGVARBINARY : SQL_LONGVARCHAR;
    m_lastRC = api.SQLBindParameter(m_hstmt, 1, SQL_PARAM_INPUT, cType, sqlType, static_cast<SQLULEN>(length),
                                    0, buffer.get(), length, &indicator);
    if (m_lastRC == SQL_ERROR) {
        Fail(where, sql, m_lastRC, true, nullptr, true);
        return false;
    }
    m_lastRC = api.SQLExecute(m_hstmt);
    if (m_lastRC == SQL_ERROR) {
        Fail(where, sql, m_lastRC, true, nullptr, true);
        return false;
    }
    if (trace)
        m_connection->TraceEnd(sql);
    VerboseSQL(where, sql);
    return true;
}

bool tOpenEdgeStmt::GetBlobData(int32_t column, tString &out) {
    const char *where = "tOpenEdgeStmt::GetData";
    if (m_hstmt == SQL_NULL_HSTMT)
        return false;
    if (out.Length() < 2)
        out.SetLength(2);
    SQLLEN first = out.Length() - 1;
    SetLastError(0);
    const tODBCApi &api = tODBCConnection::Api();
    const SQLUSMALLINT c = static_cast<SQLUSMALLINT>(column);
    char name[64];
    SQLSMALLINT nameLen = 0, sqlType = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    m_lastRC = api.SQLDescribeCol(m_hstmt, c, (SQLCHAR *)name, sizeof name, &nameLen, &sqlType, &size,
                                  &digits, &nullable);
    if (m_lastRC == SQL_ERROR || m_lastRC == SQL_SUCCESS_WITH_INFO) {
        Fail(where, "_SQLDescribeCol", m_lastRC, true, nullptr, false);
        return false;
    }
    const bool binary = sqlType == SQL_LONGVARBINARY || sqlType == SQL_VARBINARY;
    const SQLSMALLINT cType = binary ? SQL_C_BINARY : SQL_C_CHAR;
    char *buffer = out.Reserve(static_cast<int>(first + 1));
    SQLLEN indicator = 0;
    m_lastRC = api.SQLGetData(m_hstmt, c, cType, buffer, first, &indicator);
    if (m_lastRC == SQL_ERROR) {
        Fail(where, "_SQLGetData", m_lastRC, true, nullptr, false);
        return false;
    }
    if (m_lastRC == SQL_NO_DATA)
        indicator = SQL_NULL_DATA;
    // What the text holds so far: the bytes of the first read (a character read ends with its NUL).
    SQLLEN have = indicator == SQL_NULL_DATA ? 0 : (binary ? first : first - 1);
    if (m_lastRC == SQL_SUCCESS_WITH_INFO && indicator == SQL_NO_TOTAL) {
        SQLRETURN rc = m_lastRC;
        while (rc == SQL_SUCCESS_WITH_INFO && indicator == SQL_NO_TOTAL) {
            // A piece never asks for more room than the thread's strings may have: the last piece of a value
            // that fits the limit still fits.
            SQLLEN room = kPiece + (binary ? 0 : 1);
            const SQLLEN limit = static_cast<SQLLEN>(GetStringSizeLimit()) - 32 - have;
            if (limit <= (binary ? 0 : 1)) {
                // More pieces than a string may hold: refused, not gathered without end.
                SetLastError(-19);
                m_connection->SetError(-19, where, "Memo value longer than the string size limit.", true);
                return false;
            }
            if (room > limit)
                room = limit;
            buffer = out.Reserve(static_cast<int>(have + room + 1));
            SQLLEN piece = 0;
            rc = api.SQLGetData(m_hstmt, c, cType, buffer + have, room, &piece);
            if (rc == SQL_ERROR) {
                m_lastRC = rc;
                Fail(where, nullptr, rc, true, nullptr, false);
                return false;
            }
            if (rc == SQL_NO_DATA)
                break;
            if (piece == SQL_NO_TOTAL || piece > room - (binary ? 0 : 1)) {
                have += room - (binary ? 0 : 1);
            } else {
                have += piece < 0 ? 0 : piece;
                indicator = have;
            }
        }
        if (indicator == SQL_NO_TOTAL)
            indicator = have;
    } else if (indicator > have) {
        // The total is known: the rest in one read, right behind what the first read kept. A total past what
        // a string may hold is refused, not allocated.
        if (indicator > static_cast<SQLLEN>(GetStringSizeLimit()) - 32) {
            SetLastError(-19);
            m_connection->SetError(-19, where, "Memo value longer than the string size limit.", true);
            return false;
        }
        buffer = out.Reserve(static_cast<int>(indicator + 1));
        SQLLEN rest = 0;
        m_lastRC = api.SQLGetData(m_hstmt, c, SQL_C_BINARY, buffer + have, indicator - have + 1, &rest);
        if (m_lastRC == SQL_ERROR) {
            Fail(where, nullptr, m_lastRC, true, nullptr, false);
            return false;
        }
        // The value is what came, whatever the total said: no bytes the read did not write.
        if (m_lastRC == SQL_NO_DATA || rest < 0)
            indicator = have;
        else if (rest < indicator - have)
            indicator = have + rest;
    }
    if (indicator < 0) {
        out.Clear();
        return true;
    }
    buffer = out.Reserve(static_cast<int>(indicator + 1));
    buffer[indicator] = '\0';
    // A binary column's bytes are the value as it is held, whatever they look like.
    if (binary)
        out.SetLength(static_cast<int>(indicator));
    else
        out.SetLength(static_cast<int>(indicator == 0 ? 0 : indicator + 1));
    return true;
}

} // namespace vandrel
