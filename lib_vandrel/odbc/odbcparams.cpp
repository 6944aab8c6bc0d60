// Parameter binding of an ODBC statement: lists of bound values, typed value fields, one long value and
// single binds.

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib_base/assertexp.h"
#include "lib_base/consolelog.h"
#include "lib_base/translate.h"
#include "lib_vandrel/dbconn/datafields.h"
#include "lib_vandrel/odbc/odbcconnection.h"
#include "lib_vandrel/odbc/odbcstatement.h"

namespace vandrel {

namespace {

// Binds caller values to the markers of an ODBC statement and runs it, by three routes.
// ExecuteWithParams takes a list of bound values with its SQL text, prepares or reuses the handle,
// binds and executes. SqlBind runs a text prepared earlier with a list of typed fields and streams
// binary values through SendBoundData. ExecParam prepares, binds and runs a text with one long
// value, while the single binds only register an address. The driver keeps addresses and reads
// them at execution, so m_converted and m_boundValues are sized before binding starts and must not
// move until the run is over. The outcome of the latest driver step is kept in m_lastRC.
const char *Tr(const char *text) {
    return Translate("tODBCStatement", text);
}

// Reads a DD/MM/YYYY text into a date as far as the field length reaches; false when the date is not one.
bool ReadDayMonthYear(const char *text, uint16_t fieldLength, tODBCDate &date) {
    // Cleared first, so that a missing text or a part beyond the field length leaves zeros, which
    // the range check at the end refuses.
    date = tODBCDate{};
    if (!text)
        return false;
    size_t length = std::strlen(text);
    // Copies at most count characters and stops at the end of the text; the zeroed buffer keeps
    // the copy terminated. A part beyond the end becomes 0.
    auto piece = [&](size_t from, size_t count) {
        char digits[8] = {0};
        for (size_t i = 0; i < count && from + i < length; ++i)
            digits[i] = text[from + i];
        return std::atoi(digits);
    };
    // The parts sit at fixed offsets 0, 3 and 6: "05/11/2023" gives day 5, month 11 and year 2023.
    date.day = static_cast<uint16_t>(piece(0, 2));
    if (fieldLength > 3)
        date.month = static_cast<uint16_t>(piece(3, 2));
    // With a field length of 6 or less the year stays 0, so the function answers false even when
    // day and month were read.
    if (fieldLength > 6)
        date.year = static_cast<int16_t>(piece(6, 4));
    return date.day >= 1 && date.day <= 31 && date.month >= 1 && date.month <= 12 && date.year >= 1;
}

} // namespace

// Converts a number held as a double into the storage of c and binds that storage, not the
// parameter's own. The driver reads c at execution, so c must stay in place until then. The
// driver's return code is handed back for the caller to judge.
SQLRETURN tODBCStatement::BindConverted(SQLUSMALLINT number, tBindParam &p, tConverted &c) {
    const tODBCApi &api = tODBCConnection::Api();
    SQLLEN *indicator = reinterpret_cast<SQLLEN *>(p.GetIndicatorPtr());
    double d = 0;
    // Copied bytewise because the raw value is a character pointer, which promises no alignment
    // for a double. For NULL d stays 0, and the parameter's own indicator is bound instead of a
    // length.
    if (!p.IsNull() && p.GetRawValue())
        std::memcpy(&d, p.GetRawValue(), sizeof d);
    if (c.Kind == 'B') {
        // Rounds to the nearest whole number, halves away from zero: 2.5 is sent as 3 and -2.5 as
        // -3.
        c.Big = static_cast<SQLBIGINT>(std::llround(d));
        return api.SQLBindParameter(m_hstmt, number, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 8, 0, &c.Big,
                                    0, p.IsNull() ? indicator : &c.BigLength);
    }
    // Ten decimals are written whatever the value: 1234.5 becomes "1234.5000000000", 15
    // characters, and 15 is both the declared size and the length sent.
    int n = std::snprintf(c.Text, sizeof c.Text, "%.10f", d);
    // snprintf answers the length it would have needed, so a result as large as the buffer means
    // the text was cut. 1e60 would need 72 characters and takes the second format.
    if (n < 0 || n >= static_cast<int>(sizeof c.Text)) {
        // Beyond 63 digits: the shortest exact text still fits.
        n = std::snprintf(c.Text, sizeof c.Text, "%.17g", d);
    }
    c.TextLength = n;
    return api.SQLBindParameter(m_hstmt, number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR,
                                static_cast<SQLULEN>(n), 0, c.Text, 0,
                                p.IsNull() ? indicator : &c.TextLength);
}

// Runs sql with one value per marker; a null params counts as no values. After TraceBegin,
// failures clear ok instead of returning, so that the trace and the verbose output at the end
// still happen. True covers a run with warnings and one that touched no row; m_lastRC tells them
// apart.
bool tODBCStatement::ExecuteWithParams(const char *sql, tBindParamList *params, const char *where, bool log,
                                       bool queryTrace) {
    if (!CheckConnected(where))
        return false;
    if (!CheckWriteAllowed(sql, where))
        return false;
    const tODBCApi &api = tODBCConnection::Api();
    const bool trace = m_connection->IsTraceOn();
    if (trace)
        m_connection->TraceBegin(where);
    SetLastError(0);
    m_lastRC = SQL_SUCCESS;
    // A statement kept for re-execution that holds this text prepared already (its markers counted when it
    // was prepared) only binds the new values and executes: no new prepare, so the DBMS keeps its plan.
    const bool again = m_reexecuted && m_prepared && !m_executedDirect && m_keptMarkers >= 0 &&
                       m_hstmt != SQL_NULL_HSTMT && std::strcmp(m_text.c_str(), sql) == 0;
    m_recnoBound = false;
    // Run in one step (see below), the text needs no plan: the handle is one without, and no kept plan is
    // taken and let go of.
    const bool direct = !m_reexecuted && Conn()->ExecutesOnceDirect();
    bool held = false;
    // SQL_CLOSE ends a cursor left open by the last run, which would block a new execution, but
    // keeps the prepared text on the handle.
    if (again)
        api.SQLFreeStmt(m_hstmt, SQL_CLOSE);
    else if (direct)
        Open(false);
    else
        held = OpenToPrepare(sql);
    tAutoRunningStmt running(this);
    if (!again)
        m_text = sql;

    const int32_t count = params ? params->Count() : 0;
    // Appends the bound values to a message or trace text; without a list the text stays as it is.
    auto dump = [&](tString &text) {
        if (params)
            DumpBindParams(*params, text);
    };
    bool ok = true;
    // The one-step run passes through here too, so its markers are compared with the values before
    // SQLExecDirect is reached.
    m_lastRC = again ? SQL_SUCCESS : PrepareHandle(sql, held);
    if (again) {
        // Counted when prepared: the same text has the same markers.
        if (m_keptMarkers != count) {
            tString text;
            text.sprintf(Tr("Invalid bind parameter count %d - Expected %d"), static_cast<int>(count),
                         static_cast<int>(m_keptMarkers));
            m_connection->SetError(-19, where, text.c_str(), log);
            SetLastError(-19);
            Close();
            ok = false;
        }
    } else if (m_lastRC != SQL_SUCCESS) {
        tString text;
        dump(text);
        Fail(where, sql, m_lastRC, log, text.c_str(), true);
        ok = false;
    } else {
        m_prepared = true;
        // Values and markers must pair up one to one, or nothing runs.
        SQLSMALLINT markers = 0;
        // A driver that lacks SQLNumParams or fails it leaves the count unchecked for this run.
        // The number of values given is then kept as the marker count, and a later run on the kept
        // text must bring the same number.
        const bool counted =
            api.SQLNumParams != nullptr && api.SQLNumParams(m_hstmt, &markers) == SQL_SUCCESS;
        m_keptMarkers = counted ? markers : count;
        // With two markers and three values the text reads "Invalid bind parameter count 3 -
        // Expected 2", the handle is closed and nothing is bound.
        if (counted && markers != count) {
            tString text;
            text.sprintf(Tr("Invalid bind parameter count %d - Expected %d"), static_cast<int>(count),
                         static_cast<int>(markers));
            m_connection->SetError(-19, where, text.c_str(), log);
            SetLastError(-19);
            Close();
            ok = false;
        }
    }

    // Bound by address: the converted values stay in place for the runs again of ExecSqlStmt.
    m_converted.assign(ok ? static_cast<size_t>(count) : 0, tConverted{});
    // Already at full size here: growing it inside the loop could move elements whose addresses
    // the driver holds.
    std::vector<tConverted> &converted = m_converted;
    int32_t total = 0;
    if (ok) {
        // Either switch sends type 'N' as decimal text through BindConverted. Type 'R' is not
        // affected by them.
        const bool numbersAsText = m_connection->BindNumbersAsText() || m_connection->GetOracleOption("");
        const int32_t dateBind = m_connection->GetDateBindType();
        for (int32_t i = 0; i < count && ok; ++i) {
            tBindParam *p = params->Get(i);
            // ODBC numbers markers from 1, the list from 0.
            const SQLUSMALLINT number = static_cast<SQLUSMALLINT>(i + 1);
            const int32_t length = p->GetLength();
            SQLLEN *indicator = reinterpret_cast<SQLLEN *>(p->GetIndicatorPtr());
            SQLRETURN rc = SQL_SUCCESS;
            // A break inside the cases leaves only the switch and reaches the check of rc below;
            // the continue of the default case goes on to the next parameter.
            switch (p->GetType()) {
            case 'C':
            case 'D':
            case 'L':
                // Bound in place: the driver gets the address of the caller's value and indicator,
                // so the list must stay unchanged until the statement has run.
                rc = api.SQLBindParameter(m_hstmt, number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR,
                                          static_cast<SQLULEN>(length > 0 ? length : 0), 0, p->GetValue(), 0,
                                          indicator);
                break;
            case 'J': {
                // A date structure is bound only from the class that builds it; anything else goes as text,
                // so the driver never reads a structure's size from a shorter buffer.
                SQLSMALLINT type = SQL_CHAR;
                // The connection's bind type and the class of the parameter must agree. With bind
                // type 9 a tBindParamDateTime still goes as text, and so does a tBindParamDate
                // with 11.
                if (dateBind == 9 && dynamic_cast<tBindParamDate *>(p))
                    type = SQL_DATE;
                else if (dateBind == 11 && dynamic_cast<tBindParamDateTime *>(p))
                    type = SQL_TIMESTAMP;
                // The C type follows the SQL type, so the driver reads a structure exactly where
                // one is bound and characters otherwise.
                SQLSMALLINT cType = type == SQL_DATE        ? SQL_C_DATE
                                    : type == SQL_TIMESTAMP ? SQL_C_TIMESTAMP
                                                            : SQL_C_CHAR;
                void *value = type == SQL_CHAR ? const_cast<char *>(p->GetRawValue()) : p->GetValue();
                rc = api.SQLBindParameter(m_hstmt, number, SQL_PARAM_INPUT, cType, type,
                                          static_cast<SQLULEN>(length > 0 ? length : 0), 0, value, 0,
                                          indicator);
                break;
            }
            case 'M': {
                // On refusal rc is still SQL_SUCCESS, so the check below does not call Fail; the
                // loop ends because ok is false.
                if (!AcceptLongValue(length, where)) {
                    Close();
                    ok = false;
                    break;
                }
                // Binary data may start with a zero byte; a memo with a length is a value, not NULL.
                tConverted &c = converted[static_cast<size_t>(i)];
                c.Kind = 'M';
                c.TextLength = length;
                // An empty memo is declared with size 1 but buffer length 0 and keeps the
                // parameter's own indicator. One of 500 bytes is declared with 500 and uses the
                // length stored in c.
                rc = api.SQLBindParameter(m_hstmt, number, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY,
                                          static_cast<SQLULEN>(length > 0 ? length : 1), 0, p->GetValue(),
                                          length > 0 ? length : 0,
                                          length > 0 && p->GetRawValue() ? &c.TextLength : indicator);
                break;
            }
            case 'N':
            case 'R':
                // A whole number in an 'R' parameter with the big-integer hint goes as SQL_BIGINT,
                // and an 'N' may go as text. What remains is bound in place as a double.
                if ((p->GetType() == 'R' && p->GetSqlTypeHint() == tBindParam::kBigIntHint) ||
                    (p->GetType() == 'N' && numbersAsText)) {
                    tConverted &c = converted[static_cast<size_t>(i)];
                    // BindConverted tests for 'B' alone; 'T' takes its text branch.
                    c.Kind = p->GetType() == 'R' ? 'B' : 'T';
                    rc = BindConverted(number, *p, c);
                } else {
                    rc = api.SQLBindParameter(m_hstmt, number, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE,
                                              static_cast<SQLULEN>(length > 0 ? length : 8), 0, p->GetValue(),
                                              0, indicator);
                }
                break;
            default:
                ConsoleLogPrintf(Tr("[tODBCStatement::ExecuteWithParams] Unknown Type %c\n"), p->GetType());
                continue;
            }
            // Stricter than the execution below: a bind that answers SQL_SUCCESS_WITH_INFO also
            // stops the call.
            if (rc != SQL_SUCCESS) {
                m_lastRC = rc;
                tString text;
                dump(text);
                Fail(where, sql, rc, log, text.c_str(), true);
                ok = false;
                break;
            }
            // Adds up the lengths of the bound values for SetSQLSize; zero and negative lengths
            // add nothing.
            total += length > 0 ? length : 0;
        }
        SetSQLSize(total);
    }

    // The columns bound for this text's last run serve a run again under the same switches.
    const bool memo = m_memoInQuery;
    const bool longAsChar = m_longAsChar;
    // Columns are candidates for reuse only on a rerun of the kept text that had result columns,
    // with both switches as they were when the columns were bound.
    const bool keepColumns = again && m_keptColumns && m_retrieveData > 0 && m_keptColumnsMemo == memo &&
                             m_keptColumnsLongAsChar == longAsChar;
    // Reuses the kept columns when the result is still described as bound, otherwise binds anew. A
    // failed column bind does not change the return value of ExecuteWithParams; it only leaves the
    // columns not kept.
    auto bindColumns = [&] {
        if (keepColumns && DescribedAsBound())
            return;
        // Withdrawn before binding, so that a failure cannot leave a claim to columns that are no
        // longer in place.
        m_keptColumns = false;
        const bool bound = BindResultCols(false);
        // The switch is compared again because it may have changed during the binding; columns
        // bound under another setting than the noted one are not kept.
        if (bound && m_retrieveData > 0 && !m_bindLogged && m_memoInQuery == memo) {
            m_keptColumns = true;
            m_keptColumnsMemo = memo;
            m_keptColumnsLongAsChar = longAsChar;
        }
    };
    if (ok) {
        // The values are bound to the handle, which the one-step execution keeps: the driver quotes them as
        // for the prepared text.
        m_executedDirect = direct;
        if (m_executedDirect) {
            // Run in one step: the handle holds no prepared text afterwards.
            m_handlePrepared.clear();
            m_handleReused = false;
            m_lastRC = api.SQLExecDirect(m_hstmt, (SQLCHAR *)sql, SQL_NTS);
        } else if (ExecutePrepared(sql)) {
            m_keptColumns = false;
        }
        switch (m_lastRC) {
        case SQL_SUCCESS:
            bindColumns();
            break;
        case SQL_SUCCESS_WITH_INFO: {
            tString text(Tr("[WARNING] Statement returned additional information.\n"));
            tString message;
            if (Conn()->GetErrorMessage(message, this)) {
                text += message;
                text += "\n";
                text += sql;
                dump(text);
            }
            m_connection->LogWarning("tODBCStatement::ExecuteWithParams", text.c_str());
            bindColumns();
            break;
        }
        // An UPDATE or DELETE whose condition matches no row ends here: it is logged as a warning,
        // and the call still succeeds.
        case SQL_NO_DATA: {
            tString text(Tr("[WARNING] Statement does not affect any row.\n"));
            text += sql;
            dump(text);
            m_connection->LogWarning("tODBCStatement::ExecuteWithParams", text.c_str());
            bindColumns();
            break;
        }
        // Errors, an invalid handle and any other code end here. SQL_NEED_DATA is no exception, as
        // this method binds no value for sending at execution.
        default: {
            tString text;
            dump(text);
            Fail(where, sql, m_lastRC, log, text.c_str(), true);
            ok = false;
            break;
        }
        }
    }

    // Reached after failures as well, so that each TraceBegin of this method gets its end. The
    // text carries the SQL followed by the values.
    if (trace) {
        tString text(sql);
        dump(text);
        if (queryTrace)
            m_connection->TraceEndQuery(text.c_str());
        else
            m_connection->TraceEnd(text.c_str());
    }
    VerboseSQL(where, sql);
    return ok;
}

// Serves the values bound with SQL_DATA_AT_EXEC. It takes the code of the execution and returns
// any code but SQL_NEED_DATA unchanged. Otherwise SQLParamData names one parameter after the
// other, and its call after the last value completes the execution and gives the final code.
SQLRETURN tODBCStatement::SendBoundData(SQLRETURN rc) {
    const tODBCApi &api = tODBCConnection::Api();
    // Both functions are optional in the loaded driver interface; without them a deferred value
    // cannot be sent.
    if (rc == SQL_NEED_DATA && (!api.SQLParamData || !api.SQLPutData))
        return SQL_ERROR;
    while (rc == SQL_NEED_DATA) {
        SQLPOINTER token = nullptr;
        rc = api.SQLParamData(m_hstmt, &token);
        if (rc != SQL_NEED_DATA)
            break;
        // The token is the parameter number the value was bound with.
        size_t number = reinterpret_cast<uintptr_t>(token);
        // The number comes back from the driver, so it is checked against the bound values before
        // it serves as an index. Data is set only for deferred values; token 3 belongs to
        // m_boundValues[2].
        if (number < 1 || number > m_boundValues.size() || !m_boundValues[number - 1].Data)
            return SQL_ERROR;
        tDATAField *field = m_boundValues[number - 1].Data;
        const char *data = static_cast<const char *>(field->GetValuePtr());
        int64_t left = DataFieldDataLength(field);
        constexpr int64_t kPiece = 1 << 20;
        // Sends at most 1048576 bytes a time: a value of 2621440 bytes goes as two full pieces and
        // one of 524288.
        while (left > 0) {
            SQLLEN piece = static_cast<SQLLEN>(std::min(left, kPiece));
            SQLRETURN put = api.SQLPutData(m_hstmt, const_cast<char *>(data), piece);
            // A warning while sending becomes an error, so that a value the driver remarked on is
            // not stored as if it had arrived whole.
            if (put != SQL_SUCCESS)
                return put == SQL_SUCCESS_WITH_INFO ? SQL_ERROR : put;
            data += piece;
            left -= piece;
        }
    }
    return rc;
}

// Ownership follows the result: on success the statement keeps a newly given list, on failure the
// caller has it back. A null params runs again with the list already kept. A previous list is
// destroyed as soon as a new one is taken, even if the run then fails.
bool tODBCStatement::SqlBind(tDATAFieldList *params) {
    const bool given = params != nullptr && params != m_params.get();
    m_lentParams = given ? params : nullptr;
    const bool ok = BindAndExecute(params);
    m_lentParams = nullptr;
    if (ok)
        return true;
    // The comparison makes sure the statement still holds this list. The driver's bindings are
    // dropped first, because they may point into fields the caller can now delete; release then
    // gives the list up without deleting it.
    if (given && m_params.get() == params) {
        if (m_hstmt != nullptr)
            tODBCConnection::Api().SQLFreeStmt(m_hstmt, SQL_RESET_PARAMS);
        m_boundValues.clear();
        static_cast<void>(m_params.release());
    }
    return false;
}

// Takes the list over, binds each field, executes the prepared text and binds the result columns
// when needed. On failure it leaves m_params set; SqlBind hands the list back.
bool tODBCStatement::BindAndExecute(tDATAFieldList *params) {
    m_recnoBound = false;
    if (params) {
        // Resetting to the pointer already held would delete the list that is about to be bound.
        if (params != m_params.get())
            m_params.reset(params);
    } else if (!m_params) {
        // A re-execution of a statement that never had its parameters; refused rather than asserted, since
        // a client's request order can lead here.
        m_connection->SetError(-19, "tODBCStatement::SqlBind", Tr("No parameter list to bind."), true);
        SetLastError(-19);
        return false;
    }
    if (!m_prepared) {
        ConsoleLogPrintf("%s", Tr("tODBCStatement::SqlBind ERROR : Cannot execute non-prepared Statement\n"));
        return false;
    }
    if (!GuardReadOnly("tODBCStatement::SqlBind"))
        return false;
    tAutoRunningStmt running(this);
    const tODBCApi &api = tODBCConnection::Api();
    tDATAFieldList &list = *m_params;
    const int32_t count = list.Count();
    // Bindings of an earlier, longer list would point into the values replaced here.
    api.SQLFreeStmt(m_hstmt, SQL_RESET_PARAMS);
    // One element per parameter, sized once: the driver is given the addresses of the indicators
    // and converted values inside these elements.
    m_boundValues.assign(static_cast<size_t>(count), tBoundValue{});

    for (int32_t i = 0; i < count; ++i) {
        tDATAField *field = list.Get(i);
        tBoundValue &bound = m_boundValues[static_cast<size_t>(i)];
        const SQLUSMALLINT number = static_cast<SQLUSMALLINT>(i + 1);
        const SQLULEN length = field->Length;
        SQLSMALLINT cType = 0, sqlType = 0;
        SQLULEN columnSize = 0;
        SQLSMALLINT digits = 0;
        SQLPOINTER value = nullptr;
        SQLLEN bufferLength = 0;
        bool refused = false;
        tString why;
        // Default for values that are present: text is read up to its terminating zero, and
        // fixed-size types need no length. NULL and deferred values replace it below.
        bound.Indicator = SQL_NTS;
        switch (field->Type) {
        case 'A':
        case 'C':
        case 'B': {
            const char *text = DataFieldText(field);
            if (!text) {
                refused = true;
                break;
            }
            cType = SQL_C_CHAR;
            // Type 'B' is sent as characters but declared as a decimal, which leaves the
            // conversion to the driver and the DBMS.
            sqlType = field->Type == 'B' ? SQL_DECIMAL : SQL_CHAR;
            columnSize = length;
            value = const_cast<char *>(text);
            break;
        }
        case 'D':
            // The message is built here because it quotes the text received; the other refusals
            // share the general one after the switch.
            if (!ReadDayMonthYear(DataFieldText(field), field->Length, bound.Date)) {
                why.sprintf(Tr("Invalid date parameter #%d [%s] - Expected DD/MM/YYYY."), i + 1,
                            DataFieldText(field) ? DataFieldText(field) : "");
                refused = true;
                break;
            }
            cType = SQL_C_TYPE_DATE;
            sqlType = SQL_TYPE_DATE;
            columnSize = 6;
            digits = 6;
            bufferLength = 6;
            value = &bound.Date;
            break;
        case 'E':
        case 'R': // the client's other 4-byte whole number
            // The value is converted into the bound element, so the driver reads four bytes of a
            // known form however the field holds its number.
            if (!DataFieldToInt32(field, bound.Int32)) {
                refused = true;
                break;
            }
            cType = SQL_C_LONG;
            sqlType = SQL_INTEGER;
            columnSize = length;
            value = &bound.Int32;
            break;
        case 'N':
            if (!DataFieldToDouble(field, bound.Double)) {
                refused = true;
                break;
            }
            cType = SQL_C_DOUBLE;
            sqlType = SQL_DOUBLE;
            columnSize = length;
            value = &bound.Double;
            break;
        case 'I':
            cType = SQL_C_BINARY;
            sqlType = SQL_LONGVARBINARY;
            // An empty binary field is sent as NULL. Otherwise no data is bound now: the address
            // is the parameter number itself, which SendBoundData gets back as its token, and Data
            // remembers the field to send.
            if (DataFieldDataLength(field) >= 1) {
                columnSize = 1;
                digits = 1;
                bound.Indicator = SQL_DATA_AT_EXEC;
                bound.Data = field;
                value = reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(number));
            } else {
                bound.Indicator = SQL_NULL_DATA;
            }
            break;
        case 'X': {
            const char *text = DataFieldText(field);
            // The field's text picks the type of a NULL: "1" gives a character NULL, "2" a numeric
            // one. Any other text binds nothing for this parameter.
            int kind = text ? std::atoi(text) : 0;
            if (kind == 1) {
                cType = SQL_C_CHAR;
                sqlType = SQL_CHAR;
            } else if (kind == 2) {
                cType = SQL_C_FLOAT;
                sqlType = SQL_DOUBLE;
            } else {
                continue;
            }
            bound.Indicator = SQL_NULL_DATA;
            break;
        }
        default:
            continue;
        }
        if (refused) {
            if (why.IsEmpty())
                why.sprintf(Tr("Invalid value of parameter #%d for type %c."), i + 1, field->Type);
            m_connection->SetError(-19, "ODBCStatement::BindParam", why.c_str(), true);
            SetLastError(-19);
            Close();
            return false;
        }
        m_lastRC = api.SQLBindParameter(m_hstmt, number, SQL_PARAM_INPUT, cType, sqlType, columnSize, digits,
                                        value, bufferLength, &bound.Indicator);
        if (m_lastRC != SQL_SUCCESS) {
            Fail("ODBCStatement::BindParam", nullptr, m_lastRC, true, nullptr, true);
            return false;
        }
    }

    // A true answer calls for new column binding; whether the execution worked is read from
    // m_lastRC.
    if (ExecutePrepared(m_preparedSQL.c_str()))
        m_needBindCols = true;
    // Binary values go at execution: the driver asks for each by its parameter number.
    if (m_lastRC == SQL_NEED_DATA)
        m_lastRC = SendBoundData(m_lastRC);
    // Only SQL_SUCCESS passes. Additional information or no affected row, which ExecuteWithParams
    // accepts with a warning, ends in Fail here.
    if (m_lastRC != SQL_SUCCESS) {
        Fail("tODBCStatement::SqlBind", m_preparedSQL.c_str(), m_lastRC, true, nullptr, true);
        return false;
    }
    if (m_needBindCols) {
        // A statement without a result set (an INSERT, an UPDATE) has nothing to bind and has succeeded.
        SQLSMALLINT columns = 0;
        // The flag stays set on this exit, so the next run looks for result columns again. If the
        // count itself fails, BindResultCols decides.
        if (api.SQLNumResultCols(m_hstmt, &columns) != SQL_ERROR && columns == 0)
            return true;
        if (!BindResultCols(false))
            return false;
        // Cleared only after a successful bind: later runs reuse these columns until
        // ExecutePrepared asks for new ones.
        m_needBindCols = false;
    }
    return true;
}

// Runs sql with a single long value for marker 1: type 10 binds it as binary, 11 as long text. The
// statement moves to the query or update connection that suits the text and stays there.
bool tODBCStatement::ExecParam(const char *sql, void *data, int32_t length, int32_t type) {
    const char *where = "tODBCStatement::ExecParam";
    SetLastError(0);
    const bool trace = m_connection->IsTraceOn();
    if (trace)
        m_connection->TraceBegin(where);
    // A handle belongs to the connection it was opened on, so it is closed before m_connection
    // changes.
    if (m_hstmt != SQL_NULL_HSTMT)
        Close();
    m_connection = m_connection->IsQueryStatement(sql) ? m_connection->GetQueryConnection()
                                                       : m_connection->GetUpdateConnection();
    if (!CheckWriteAllowed(sql, where))
        return false;
    Open(false);
    tAutoRunningStmt running(this);
    m_text = sql;
    const tODBCApi &api = tODBCConnection::Api();

    // Names the first step that failed. The later steps run only while it is null, and a single
    // Fail at the end reports it with its code.
    const char *failure = nullptr;
    SQLRETURN failedRC = SQL_ERROR;
    m_lastRC = api.SQLPrepare(m_hstmt, (SQLCHAR *)sql, SQL_NTS);
    if (m_lastRC == SQL_ERROR) {
        failure = "tODBCStatement::ExecParam -- _SQLPrepare";
        failedRC = -1;
    }
    // Read by the driver at SQLExecute, so it has to live until then; a length of -1 equals
    // SQL_NULL_DATA and sends NULL.
    SQLLEN indicator = length;
    if (!failure) {
        SQLSMALLINT sqlType;
        if (type == 10) {
            sqlType = SQL_LONGVARBINARY;
        } else if (type == 11) {
            sqlType = SQL_LONGVARCHAR;
        } else {
            Close();
            DoAssert(__FILE__, __LINE__, "*** INVALID EXECPARAM TYPE ***");
        }
        // The value is handed over as bytes for long text too. The declared size is at least 1,
        // while the buffer length of an empty value stays 0.
        m_lastRC = api.SQLBindParameter(m_hstmt, 1, SQL_PARAM_INPUT, SQL_C_BINARY, sqlType,
                                        static_cast<SQLULEN>(length > 0 ? length : 1), 0, data,
                                        length > 0 ? length : 0, &indicator);
        if (m_lastRC != SQL_SUCCESS) {
            failure = "tODBCStatement::ExecParam -- _SQLBindParameter";
            failedRC = m_lastRC;
        }
    }
    if (!failure) {
        m_lastRC = api.SQLExecute(m_hstmt);
        if (trace)
            m_connection->TraceEnd(sql);
        VerboseSQL(where, sql);
        // Additional information is reported and recorded as the last error, yet the call still
        // returns true.
        if (m_lastRC == SQL_SUCCESS_WITH_INFO) {
            SetLastError(m_connection->HandleError(this, "tODBCStatement::ExecParam -- _SQLExecute", sql,
                                                   m_lastRC, true, nullptr));
        } else if (m_lastRC != SQL_SUCCESS) {
            failure = "tODBCStatement::ExecParam -- _SQLExecute";
            failedRC = m_lastRC;
        }
    }
    if (failure) {
        Fail(failure, sql, failedRC, true, nullptr, true);
        return false;
    }
    return true;
}

// Only registers the binding; nothing is executed here. The driver keeps value and indicator as
// addresses, so both must stay valid until the caller has run the statement. Negative sizes are
// passed as 0.
bool tODBCStatement::BindOneParam(int32_t number, SQLSMALLINT cType, SQLSMALLINT sqlType, void *value,
                                  int32_t size, int64_t *indicator, const char *where) {
    m_recnoBound = false;
    m_lastRC = tODBCConnection::Api().SQLBindParameter(
        m_hstmt, static_cast<SQLUSMALLINT>(number), SQL_PARAM_INPUT, cType, sqlType,
        static_cast<SQLULEN>(size > 0 ? size : 0), 0, value, size > 0 ? size : 0,
        reinterpret_cast<SQLLEN *>(indicator));
    // An invalid handle is as much a failure as an error: nothing was bound.
    if (m_lastRC == SQL_ERROR || m_lastRC == SQL_SUCCESS_WITH_INFO || m_lastRC == SQL_INVALID_HANDLE) {
        // SQL_SUCCESS_WITH_INFO lands here as well, so a bind with a warning is reported as
        // failed.
        SetLastError(m_connection->HandleError(this, where, "", m_lastRC, true, nullptr));
        return false;
    }
    return true;
}

// Plain character value; the three public binds differ only in the type pair and in the name used
// for error reports.
bool tODBCStatement::BindParam(int32_t number, void *value, int32_t size, int64_t *indicator) {
    return BindOneParam(number, SQL_C_CHAR, SQL_CHAR, value, size, indicator, "tODBCStatement::BindParam");
}

// Bytes on both sides, so no character conversion applies to the value.
bool tODBCStatement::BindBlobParam(int32_t number, void *value, int32_t size, int64_t *indicator) {
    return BindOneParam(number, SQL_C_BINARY, SQL_LONGVARBINARY, value, size, indicator,
                        "tODBCStatement::BindBlobParam");
}

// Sent as characters and declared as long text, unlike ExecParam, which passes its long text as
// bytes.
bool tODBCStatement::BindClobParam(int32_t number, void *value, int32_t size, int64_t *indicator) {
    return BindOneParam(number, SQL_C_CHAR, SQL_LONGVARCHAR, value, size, indicator,
                        "tODBCStatement::BindClobParam");
}

} // namespace vandrel
