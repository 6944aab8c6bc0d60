#include "lib_vandrel/drivers/mysql/mysqlstatement.h"

#include <cstring>
#include <memory>

#include "lib_base/translate.h"
#include "lib_vandrel/drivers/mysql/mysqlconnection.h"

namespace vandrel {

namespace {

const char *Tr(const char *text) {
    return Translate("tMySQLStmt", text);
}

// What a packet carries besides the statement text and the value: header, statement id, flags and the
// parameter's type. Generous, so that a value that passes is never cut off by the server.
constexpr int64_t kPacketOverhead = 1024;

} // namespace

tMySQLStmt::tMySQLStmt(tMySQLConnection *connection) : tODBCStatement(connection) {}

tMySQLConnection *tMySQLStmt::MyConn() const {
    return static_cast<tMySQLConnection *>(m_connection);
}

bool tMySQLStmt::AcceptLongValue(int64_t length, const char *where) {
    const int64_t limit = MyConn()->GetMaxPacket();
    if (limit <= 0 || length + m_text.Length() + kPacketOverhead <= limit)
        return true;
    tString text;
    text.sprintf(Tr("Memo of %lld bytes exceeds the server's max_allowed_packet of %lld bytes."),
                 static_cast<long long>(length), static_cast<long long>(limit));
    m_connection->SetError(-29, where, text.c_str(), true);
    SetLastError(-29);
    return false;
}

bool tMySQLStmt::ExecParam(const char *sql, void *data, int32_t length, int32_t type) {
    const char *where = "tMySQLStmt::ExecParam";
    SetLastError(0);
    if (!CheckConnected(where) || !CheckWriteAllowed(sql, where))
        return false;
    if (length < 0)
        length = 0;
    m_text = sql;
    if (!AcceptLongValue(length, where))
        return false;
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
    std::unique_ptr<char[]> copy(new char[static_cast<size_t>(length) + 1]);
    if (length > 0 && data != nullptr)
        std::memcpy(copy.get(), data, static_cast<size_t>(length));
    copy[static_cast<size_t>(length)] = '\0';
    // Bytes go as bytes, so that the connector converts nothing; text in the connection's character set.
    const bool text = type == 11;
    SQLLEN indicator = length;
    api.SQLBindParameter(m_hstmt, 1, SQL_PARAM_INPUT, text ? SQL_C_CHAR : SQL_C_BINARY,
                         text ? SQL_LONGVARCHAR : SQL_LONGVARBINARY,
                         static_cast<SQLULEN>(length > 0 ? length : 1), 0, copy.get(), length, &indicator);
    m_lastRC = api.SQLExecute(m_hstmt);
    if (m_lastRC == SQL_ERROR || m_lastRC == SQL_SUCCESS_WITH_INFO) {
        Fail(where, sql, m_lastRC, true, nullptr, true);
        return false;
    }
    if (trace)
        m_connection->TraceEnd(sql);
    VerboseSQL(where, sql);
    // The connector answers an UPDATE that found no row with success and a count of 0.
    return m_lastRC == SQL_SUCCESS && GetRowCount() != 0;
}

bool tMySQLStmt::ExecTextParams(const char *sql, const std::vector<std::string> &values, const char *where,
                                bool report) {
    tBindParamList params;
    for (const std::string &value : values)
        params.Add(new tBindParam('C', const_cast<char *>(value.c_str()), static_cast<int32_t>(value.size()),
                                  false));
    return ExecuteWithParams(sql, &params, where, report, false);
}

} // namespace vandrel
