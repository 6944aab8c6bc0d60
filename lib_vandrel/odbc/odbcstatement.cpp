#include "lib_vandrel/odbc/odbcstatement.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "lib_base/consolelog.h"
#include "lib_base/translate.h"
#include "lib_common/format.h"
#include "lib_vandrel/odbc/odbcconnection.h"

namespace vandrel {

static_assert(sizeof(SQLLEN) == sizeof(int64_t), "length indicators are 64-bit");

namespace {
const char *Tr(const char *text) {
    return Translate("tODBCStatement", text);
}
} // namespace

tODBCStatement::tODBCStatement(tODBCConnection *connection) : tStatement(connection) {}

tODBCStatement::~tODBCStatement() {
    Close();
}

tODBCConnection *tODBCStatement::Conn() const {
    return static_cast<tODBCConnection *>(m_connection);
}

SQLRETURN tODBCStatement::SetStmtAttr(SQLINTEGER attribute, SQLULEN value) {
    const tODBCApi &api = tODBCConnection::Api();
    if (tODBCConnection::IsODBC30())
        m_lastRC =
            api.SQLSetStmtAttr(m_hstmt, attribute, reinterpret_cast<SQLPOINTER>(value), SQL_IS_INTEGER);
    else
        m_lastRC = api.SQLSetStmtOption(m_hstmt, static_cast<SQLUSMALLINT>(attribute), value);
    return m_lastRC;
}

void tODBCStatement::Open(bool scanEscapes) {
    if (m_hstmt != SQL_NULL_HSTMT)
        Close();
    m_handleOwner = Conn();
    tODBCConnection::tStatementHandle taken = m_handleOwner->TakeStatementHandle(m_lastRC, m_openFor);
    if (taken.Handle == SQL_NULL_HSTMT)
        return;
    m_hstmt = taken.Handle;
    // A kept handle has the attributes its last statement set: those of a new one where this one wants them.
    if (!scanEscapes)
        SetStmtAttr(SQL_ATTR_NOSCAN, SQL_NOSCAN_ON);
    else if (taken.NoScan)
        SetStmtAttr(SQL_ATTR_NOSCAN, SQL_NOSCAN_OFF);
    if (m_retrieveData == 0)
        SetStmtAttr(SQL_ATTR_RETRIEVE_DATA, SQL_RD_OFF);
    else if (taken.RetrieveOff)
        SetStmtAttr(SQL_ATTR_RETRIEVE_DATA, SQL_RD_ON);
    m_handleNoScan = !scanEscapes;
    m_handleRetrieveOff = m_retrieveData == 0;
    m_handleArrays = false;
    m_handlePrepared = std::move(taken.Prepared);
    m_handleReused = !m_handlePrepared.empty();
    m_handleOwner->AddOpenStatement(this, 1);
}

bool tODBCStatement::OpenToPrepare(const char *sql) {
    m_openFor = sql;
    Open(false);
    m_openFor = nullptr;
    return m_hstmt != SQL_NULL_HSTMT && m_handleReused && m_handlePrepared == sql;
}

SQLRETURN tODBCStatement::PrepareHandle(const char *sql, bool held) {
    if (held)
        return SQL_SUCCESS;
    m_handlePrepared.clear();
    m_handleReused = false;
    const SQLRETURN rc = tODBCConnection::Api().SQLPrepare(m_hstmt, (SQLCHAR *)sql, SQL_NTS);
    if (SQL_SUCCEEDED(rc))
        m_handlePrepared = sql;
    return rc;
}

bool tODBCStatement::ExecutePrepared(const char *sql) {
    const tODBCApi &api = tODBCConnection::Api();
    m_lastRC = api.SQLExecute(m_hstmt);
    bool again = false;
    if (m_lastRC == SQL_ERROR && m_handleReused) {
        // Read without taking the record: a failure for any other reason is reported from it afterwards.
        // 0A000 is PostgreSQL's answer to a prepared statement whose result columns changed with its table,
        // 26000 to one whose plan is gone (DEALLOCATE ALL, DISCARD ALL). A plan kept since before its table
        // changed may also no longer fit it where preparing the text now would (class 42: a column retyped
        // keeps the parameter types read from the old one, a column or table gone or renamed); preparing
        // again costs a real error no more than one more exchange.
        const std::string state = Conn()->PeekStatementState(m_hstmt);
        if (state == "0A000" || state == "26000" || state.compare(0, 2, "42") == 0) {
            api.SQLFreeStmt(m_hstmt, SQL_CLOSE);
            m_lastRC = PrepareHandle(sql, false);
            if (SQL_SUCCEEDED(m_lastRC))
                m_lastRC = api.SQLExecute(m_hstmt);
            again = true;
        }
    }
    // Only the first execution after the handle came with its plan is run again: a later one would change
    // the result columns under a caller that mapped them once.
    m_handleReused = false;
    // A failed execution may have lost the plan on the server: the handle goes back without one.
    if (m_lastRC == SQL_ERROR)
        m_handlePrepared.clear();
    return again;
}

void tODBCStatement::Close() {
    if (m_hstmt != SQL_NULL_HSTMT) {
        // A handle that took parameter arrays is freed: its array attributes point into this statement.
        if (m_handleArrays)
            m_handleOwner->FreeStatementHandle(m_hstmt);
        else
            m_handleOwner->KeepStatementHandle(
                {m_hstmt, m_handleNoScan, m_handleRetrieveOff, std::move(m_handlePrepared)});
        m_handlePrepared.clear();
        m_handleReused = false;
        m_hstmt = SQL_NULL_HSTMT;
        m_retrieveData = 1;
        m_needBindCols = true;
        m_handleOwner->AddOpenStatement(this, -1);
        m_handleOwner = nullptr;
    }
    m_prepared = false;
    m_recnoBound = false;
    m_executedDirect = false;
    m_keptMarkers = -1;
    m_keptColumns = false;
    m_preparedSQL.Clear();
    m_text.Clear();
    if (m_params.get() == m_lentParams)
        static_cast<void>(m_params.release());
    m_params.reset();
    SetSQLSize(0);
}

bool tODBCStatement::CheckConnected(const char *where) {
    if (m_connection->IsConnected())
        return true;
    m_connection->SetError(-35, where, Tr("Invalid statement execute - NO DB CONNECTION."), true);
    SetLastError(-35);
    return false;
}

bool tODBCStatement::WriteAllowed(const char *sql, const char *where) {
    if (!m_connection->IsReadOnly() || m_connection->IsQueryStatement(sql))
        return true;
    tString text;
    text.sprintf(Tr("Invalid statement execute due READONLY connection. STMT (%s)"), sql);
    m_connection->SetError(-19, where, text.c_str(), true);
    SetLastError(-19);
    return false;
}

bool tODBCStatement::GuardReadOnly(const char *where) {
    if (m_connection->GuardReadOnly(where))
        return true;
    SetLastError(m_connection->GetLastErrorCode() != 0 ? m_connection->GetLastErrorCode() : -19);
    return false;
}

bool tODBCStatement::CheckWriteAllowed(const char *sql, const char *where) {
    return WriteAllowed(sql, where) && GuardReadOnly(where);
}

void tODBCStatement::Fail(const char *where, const char *sql, SQLRETURN rc, bool log, const char *params,
                          bool close) {
    SetLastError(m_connection->HandleError(this, where, sql, rc, log, params));
    if (close)
        Close();
}

void tODBCStatement::VerboseSQL(const char *where, const char *sql) {
    if (m_connection->IsVerbose())
        m_connection->VerboseLogSQL(where, sql);
}

bool tODBCStatement::Prepare(const char *sql, const char *where) {
    if (!CheckConnected(where))
        return false;
    if (!WriteAllowed(sql, where))
        return false;
    bool trace = m_connection->IsTraceOn();
    if (trace)
        m_connection->TraceBegin(where);
    SetLastError(0);
    m_lastRC = SQL_SUCCESS;
    const bool held = OpenToPrepare(sql);
    m_text = sql;
    m_keptMarkers = -1;
    m_recnoBound = false;
    m_lastRC = PrepareHandle(sql, held);
    bool ok = m_lastRC != SQL_ERROR && m_lastRC != SQL_INVALID_HANDLE;
    if (!ok) {
        Fail(where, sql, m_lastRC, true, nullptr, true);
    } else {
        if (trace)
            m_connection->TraceEnd(sql);
        m_prepared = true;
        m_preparedSQL = sql;
    }
    VerboseSQL(where, sql);
    return ok;
}

bool tODBCStatement::ExecDirect(const char *sql, const char *where, bool log, bool queryTrace) {
    if (!CheckConnected(where))
        return false;
    bool trace = m_connection->IsTraceOn();
    bool query = m_connection->IsQueryStatement(sql);
    SetLastError(0);
    if (m_hstmt != SQL_NULL_HSTMT)
        Close();
    m_connection = query ? m_connection->GetQueryConnection() : m_connection->GetUpdateConnection();
    if (!CheckWriteAllowed(sql, where))
        return false;
    if (m_connection->RefusesText(sql, where)) {
        SetLastError(-19);
        return false;
    }
    if (trace)
        m_connection->TraceBegin(where);
    Open(false);
    tAutoRunningStmt running(this);
    m_text = sql;
    SetSQLSize(static_cast<int32_t>(std::strlen(sql)));
    m_lastRC = tODBCConnection::Api().SQLExecDirect(m_hstmt, (SQLCHAR *)sql, SQL_NTS);
    bool ok = m_lastRC == SQL_SUCCESS || m_lastRC == SQL_SUCCESS_WITH_INFO || m_lastRC == SQL_NO_DATA;
    if (ok) {
        if (log && m_lastRC == SQL_SUCCESS_WITH_INFO)
            SetLastError(m_connection->HandleError(this, where, sql, m_lastRC, true, nullptr));
        m_lastRC = SQL_SUCCESS;
        if (trace) {
            if (queryTrace)
                m_connection->TraceEndQuery(sql);
            else
                m_connection->TraceEnd(sql);
        }
        if (Conn()->HasMoreResults() && tODBCConnection::Api().SQLMoreResults)
            tODBCConnection::Api().SQLMoreResults(m_hstmt);
        BindResultCols(false);
    } else {
        Fail(where, sql, m_lastRC, log, nullptr, true);
        m_lastRC = SQL_SUCCESS;
    }
    VerboseSQL(where, sql);
    return ok;
}

bool tODBCStatement::ExecWithNumber(const char *sql, double number, const char *where) {
    if (!CheckWriteAllowed(sql, where))
        return false;
    tString numberText(DoubleToStr(number));
    bool trace = m_connection->IsTraceOn();
    if (trace)
        m_connection->TraceBegin(where);
    Open(false);
    tAutoRunningStmt running(this);
    m_text = sql;
    const tODBCApi &api = tODBCConnection::Api();
    bool ok = true;
    m_lastRC = api.SQLPrepare(m_hstmt, (SQLCHAR *)sql, SQL_NTS);
    if (m_lastRC == SQL_ERROR) {
        ok = false;
    } else {
        SQLLEN length = numberText.Length();
        api.SQLBindParameter(m_hstmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, numberText.Length(), 0,
                             numberText.Data(), numberText.Length(), &length);
        // Run once: in one step where preparing costs exchanges of its own (see ExecutesOnceDirect).
        m_lastRC = Conn()->ExecutesOnceDirect() ? api.SQLExecDirect(m_hstmt, (SQLCHAR *)sql, SQL_NTS)
                                                : api.SQLExecute(m_hstmt);
        ok = m_lastRC != SQL_ERROR && m_lastRC != SQL_SUCCESS_WITH_INFO;
    }
    if (!ok)
        Fail(where, sql, m_lastRC, true, nullptr, true);
    if (trace)
        m_connection->TraceEndResult(sql, numberText.c_str());
    VerboseSQL(where, sql);
    // A statement that returns no rows (an UPDATE by number) has nothing to bind and has still succeeded.
    return ok ? (!HasResultColumns() || BindResultCols(false)) : false;
}

bool tODBCStatement::ExecRecnoStmt(const char *sql, int64_t recno, const char *where) {
    if (!CheckConnected(where))
        return false;
    if (!m_prepared) {
        ConsoleLogPrintf("%s",
                         Tr("tODBCStatement::ExecRecnoStmt ERROR : Cannot execute non-prepared Statement\n"));
        return false;
    }
    if (!GuardReadOnly(where))
        return false;
    bool trace = m_connection->IsTraceOn();
    if (trace)
        m_connection->TraceBegin(where);
    // The parameter is bound once for the prepared text, by address: each execution only rewrites the value
    // (as a number, or as the decimal text "%" PRId64 writes, without a format run per read).
    const bool integer = BindsRecnoAsInteger();
    if (integer)
        m_recnoValue = recno;
    else
        *std::to_chars(m_recnoBuffer, m_recnoBuffer + sizeof m_recnoBuffer - 1, recno).ptr = '\0';
    tAutoRunningStmt running(this);
    SetLastError(0);
    m_lastRC = SQL_SUCCESS;
    const tODBCApi &api = tODBCConnection::Api();
    static SQLLEN nts = SQL_NTS;
    static SQLLEN fixed = 0;
    bool ok = true;
    if (!m_recnoBound) {
        m_lastRC = integer ? api.SQLBindParameter(m_hstmt, 1, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0,
                                                  0, &m_recnoValue, 0, &fixed)
                           : api.SQLBindParameter(m_hstmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 30, 0,
                                                  m_recnoBuffer, 30, &nts);
        ok = m_lastRC != SQL_ERROR && m_lastRC != SQL_SUCCESS_WITH_INFO;
        m_recnoBound = ok;
    }
    if (ok) {
        if (ExecutePrepared(m_preparedSQL.c_str()))
            m_needBindCols = true;
        ok = m_lastRC != SQL_ERROR && m_lastRC != SQL_SUCCESS_WITH_INFO;
    }
    if (!ok) {
        Fail(where, sql, m_lastRC, true, nullptr, true);
    } else if (m_needBindCols && HasResultColumns()) {
        if (BindResultCols(false))
            m_needBindCols = false;
        else
            ok = false;
    }
    if (ok && trace)
        m_connection->TraceEndValue(sql, static_cast<double>(recno));
    VerboseSQL(where, sql);
    return ok;
}

bool tODBCStatement::ExecSqlStmt(const char *where, tBindParamList *params) {
    if (!CheckConnected(where))
        return false;
    if (!m_prepared) {
        ConsoleLogPrintf("%s",
                         Tr("tODBCStatement::ExecSqlStmt ERROR : Cannot execute non-prepared Statement\n"));
        return false;
    }
    if (!GuardReadOnly(where))
        return false;
    bool trace = m_connection->IsTraceOn();
    if (trace)
        m_connection->TraceBegin(where);
    tAutoRunningStmt running(this);
    SetLastError(0);
    m_lastRC = SQL_SUCCESS;
    // The values ExecuteWithParams converted are bound by address: they are converted again from the list's
    // values of this run (a text may have grown, so it is bound again with its length).
    if (params != nullptr && static_cast<size_t>(params->Count()) == m_converted.size()) {
        for (size_t i = 0; i < m_converted.size() && SQL_SUCCEEDED(m_lastRC); ++i) {
            tConverted &c = m_converted[i];
            if (c.Kind == 'T' || c.Kind == 'B')
                m_lastRC =
                    BindConverted(static_cast<SQLUSMALLINT>(i + 1), *params->Get(static_cast<int32_t>(i)), c);
        }
    }
    if (!SQL_SUCCEEDED(m_lastRC)) {
        // Not run: the failure is reported below.
    } else if (m_executedDirect) {
        // Run in one step before: again so, on the bindings the handle keeps.
        tODBCConnection::Api().SQLFreeStmt(m_hstmt, SQL_CLOSE);
        m_lastRC = tODBCConnection::Api().SQLExecDirect(m_hstmt, (SQLCHAR *)m_text.c_str(), SQL_NTS);
    } else {
        // A caller of a prepared statement binds the result columns after each execution.
        ExecutePrepared(m_preparedSQL.c_str());
    }
    bool ok = m_lastRC != SQL_ERROR && m_lastRC != SQL_SUCCESS_WITH_INFO;
    tString dump;
    if (params != nullptr && (trace || !ok))
        DumpBindParams(*params, dump);
    tString sql = m_preparedSQL;
    if (ok) {
        if (trace) {
            tString text = sql;
            text += dump;
            m_connection->TraceEnd(text.c_str());
        }
    } else {
        Fail(where, sql.c_str(), m_lastRC, true, dump.c_str(), true);
    }
    VerboseSQL(where, sql.c_str());
    return ok;
}

bool tODBCStatement::ReleasePreparedStmt() {
    m_lastRC = tODBCConnection::Api().SQLFreeStmt(m_hstmt, SQL_CLOSE);
    if (m_lastRC == SQL_ERROR || m_lastRC == SQL_INVALID_HANDLE) {
        Fail("ReleasePreparedStmt:SQL_CLOSE", m_text.c_str(), m_lastRC, true, nullptr, true);
        return false;
    }
    return true;
}

int32_t tODBCStatement::GetRowCount() {
    SQLLEN count = 0;
    if (m_hstmt == SQL_NULL_HSTMT || tODBCConnection::Api().SQLRowCount == nullptr)
        return 0;
    m_lastRC = tODBCConnection::Api().SQLRowCount(m_hstmt, &count);
    if (m_lastRC != SQL_SUCCESS)
        SetLastError(
            m_connection->HandleError(this, "_SQLRowCount", m_text.c_str(), m_lastRC, true, nullptr));
    return static_cast<int32_t>(count);
}

bool tODBCStatement::CancelStmt() {
    if (m_hstmt == SQL_NULL_HSTMT || tODBCConnection::Api().SQLCancel == nullptr)
        return true;
    SQLRETURN rc = tODBCConnection::Api().SQLCancel(m_hstmt);
    if (rc == SQL_ERROR || rc == SQL_INVALID_HANDLE) {
        m_connection->HandleError(this, "tODBCStatement::CancelStmt", "SQLCancel", rc, true, nullptr);
        return false;
    }
    return true;
}

bool tODBCStatement::HasResultSet() {
    // Without retrieval the driver describes no columns; a fetch tells then. A count the driver cannot give
    // (a link lost once the statement ran) is no answer either: the failure is reported and the caller's
    // binding or fetch fails, so that it never reads as a result without rows.
    if (m_hstmt == SQL_NULL_HSTMT)
        return false;
    if (m_retrieveData == 0)
        return true;
    SQLSMALLINT count = 0;
    const SQLRETURN rc = tODBCConnection::Api().SQLNumResultCols(m_hstmt, &count);
    if (!SQL_SUCCEEDED(rc)) {
        SetLastError(m_connection->HandleError(this, "tODBCStatement::HasResultSet", m_text.c_str(), rc, true,
                                               nullptr));
        return true;
    }
    return count > 0;
}

bool tODBCStatement::HasResultColumns() {
    SQLSMALLINT count = 0;
    if (m_hstmt == SQL_NULL_HSTMT || m_retrieveData == 0)
        return false;
    return SQL_SUCCEEDED(tODBCConnection::Api().SQLNumResultCols(m_hstmt, &count)) && count > 0;
}

int32_t tODBCStatement::GetDeclaredChars(int16_t column) const {
    if (column < 0 || static_cast<size_t>(column) >= m_declaredChars.size())
        return 0;
    return m_declaredChars[static_cast<size_t>(column)];
}

SQLUSMALLINT tODBCStatement::GetODBCColumnNo(int16_t column) const {
    if (column < 0 || static_cast<size_t>(column) >= m_odbcColumnNo.size())
        return 0;
    return m_odbcColumnNo[static_cast<size_t>(column)];
}

} // namespace vandrel
