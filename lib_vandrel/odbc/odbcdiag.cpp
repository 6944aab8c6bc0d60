// Turning ODBC diagnostics into the connection's error report.

#include <strings.h>

#include <cstring>

#include "lib_base/consolelog.h"
#include "lib_base/translate.h"
#include "lib_common/errorlog.h"
#include "lib_vandrel/odbc/odbcconnection.h"

namespace vandrel {

namespace {

// Looks texts up under the "tODBCConnection" context, so every translated text of this code
// belongs to that one context.
const char *Tr(const char *text) {
    return Translate("tODBCConnection", text);
}

// The message buffers below hold kMessageSize30 + 1 = 513 bytes, so both sizes fit in them. A
// larger size needs larger buffers in HandleError, GetErrorMessage and GetRecoveryError.
constexpr SQLSMALLINT kMessageSize30 = 512;
constexpr SQLSMALLINT kMessageSize10 = 511;
constexpr SQLSMALLINT kInformixIsamError = 13;

// The class decides what HandleError does with a record: a Warning is reported only when the
// DBWarnings setting is on, an Error is always reported, and a CriticalError also marks the
// connection as lost.
enum class tDiagClass { Warning, Error, CriticalError };

// Which records are warnings, which are errors and which mean the connection is lost.
tDiagClass Classify(DBMSType kind, const char *state, SQLINTEGER native, SQLRETURN failedCall) {
    // The order of the tests matters, because the first match wins. These DB2 numbers stay
    // warnings even when the call itself failed.
    if (kind == DBMS_DB2 && (native == 437 || native == 513 || native == 598))
        return tDiagClass::Warning;
    if (strcasecmp(state, "01000") == 0)
        return tDiagClass::Warning;
    if (kind == DBMS_POSTGRES && native == -1 &&
        (std::strcmp(state, "0000") == 0 || std::strcmp(state, "00000") == 0))
        return tDiagClass::Warning;
    // Applies to every DBMS and regardless of the return code: state 08S01 means a lost connection
    // even if the call returned SQL_SUCCESS_WITH_INFO.
    if (std::strncmp(state, "08", 2) == 0)
        return tDiagClass::CriticalError;
    if (kind == DBMS_DB2 && (native == -30081 || native == -30108))
        return tDiagClass::CriticalError;
    if (kind == DBMS_MYSQL && native == 1153)
        return tDiagClass::CriticalError;
    if (kind == DBMS_MSSQL && native == 596)
        return tDiagClass::CriticalError;
    if (kind == DBMS_POSTGRES && std::strncmp(state, "57P", 3) == 0)
        return tDiagClass::CriticalError;
    // Informix reports a broken network connection under HY000: "Network connection is broken." and
    // "System error occurred in network function."
    if (kind == DBMS_INFORMIX && (native == -25582 || native == -25580))
        return tDiagClass::CriticalError;
    // With no special case left, the failed call's own result decides. State 42000 after SQL_ERROR
    // is an Error, while the same state after SQL_SUCCESS_WITH_INFO is a Warning.
    return failedCall == SQL_SUCCESS_WITH_INFO ? tDiagClass::Warning : tDiagClass::Error;
}

} // namespace

std::string tODBCConnection::PeekStatementState(SQLHSTMT hstmt) const {
    const tODBCApi &api = Api();
    char state[8] = {0};
    SQLSMALLINT len = 0;
    if (hstmt == SQL_NULL_HSTMT || api.SQLGetDiagField == nullptr)
        return {};
    const SQLRETURN rc =
        api.SQLGetDiagField(SQL_HANDLE_STMT, hstmt, 1, SQL_DIAG_SQLSTATE, state, sizeof state, &len);
    // A SQLSTATE has five characters, so the terminator belongs at index 5 whatever the driver
    // wrote. SQL_NO_DATA does not count as success, so a handle without records gives the empty
    // string.
    state[5] = '\0';
    return SQL_SUCCEEDED(rc) ? std::string(state) : std::string();
}

SQLRETURN tODBCConnection::ReadDiagRecord(tStatement *statement, SQLSMALLINT record, char *state,
                                          SQLINTEGER *native, char *message, SQLSMALLINT messageSize,
                                          bool fallbackOnAnyFailure) {
    const tODBCApi &api = Api();
    // The outputs are cleared first, so a caller that ignores the result still sees an empty state
    // and message and a native number of 0.
    state[0] = '\0';
    message[0] = '\0';
    *native = 0;
    SQLSMALLINT len = 0;
    SQLHSTMT hstmt = statement != nullptr ? static_cast<SQLHSTMT>(statement->GetHandle()) : SQL_NULL_HSTMT;
    if (!IsODBC30()) {
        if (api.SQLError == nullptr)
            return SQL_ERROR;
        // SQLError has no record number: it removes each record as it returns it, so repeated
        // calls walk through the records. The `record` and `fallbackOnAnyFailure` arguments
        // therefore have no effect at this level.
        return api.SQLError(m_henv, m_hdbc, hstmt, (SQLCHAR *)state, native, (SQLCHAR *)message,
                            kMessageSize10, &len);
    }
    if (api.SQLGetDiagRec == nullptr)
        return SQL_ERROR;
    // Decides whether to ask the next handle. HandleError passes false, so SQL_NO_DATA after the
    // statement's last record ends its loop instead of continuing with the connection's records.
    // The single-record readers pass true and look further when the statement has none.
    auto retry = [fallbackOnAnyFailure](SQLRETURN rc) {
        return fallbackOnAnyFailure ? rc != SQL_SUCCESS : (rc != SQL_SUCCESS && rc != SQL_NO_DATA);
    };
    SQLRETURN rc = SQL_ERROR;
    if (hstmt != SQL_NULL_HSTMT)
        rc = api.SQLGetDiagRec(SQL_HANDLE_STMT, hstmt, record, (SQLCHAR *)state, native, (SQLCHAR *)message,
                               messageSize, &len);
    // Without a statement handle the search starts at the connection. The environment is asked
    // only after the connection's own answer also calls for a retry.
    if (hstmt == SQL_NULL_HSTMT || retry(rc)) {
        rc = api.SQLGetDiagRec(SQL_HANDLE_DBC, m_hdbc, record, (SQLCHAR *)state, native, (SQLCHAR *)message,
                               messageSize, &len);
        if (retry(rc))
            rc = api.SQLGetDiagRec(SQL_HANDLE_ENV, m_henv, record, (SQLCHAR *)state, native,
                                   (SQLCHAR *)message, messageSize, &len);
    }
    state[5] = '\0';
    return rc;
}

// Walks all diagnostic records, classifies each one, and builds a single report from those worth
// showing. The first reported record supplies the last error code. Logging, tracing and marking
// the connection as lost come after the loop, once the whole report is known.
int32_t tODBCConnection::HandleError(tStatement *statement, const char *where, const char *extra,
                                     int32_t returnCode, bool log, const char *additional) {
    const tConnectionSettings &settings = GetSettings();
    const bool showAll = settings.ShowAllErrors;
    const bool dbWarnings = settings.DBWarnings;
    const bool logIt = log || showAll;
    const DBMSType kind = GetDBMSType();
    const SQLRETURN failed = static_cast<SQLRETURN>(returnCode);

    // Stays 0 for other DBMS kinds, at the 1.0 level or when the driver does not supply the field,
    // and then nothing is added to the report below.
    SQLINTEGER isamError = 0;
    if (statement != nullptr && kind == DBMS_INFORMIX && IsODBC30() && Api().SQLGetDiagField != nullptr)
        Api().SQLGetDiagField(SQL_HANDLE_STMT, static_cast<SQLHSTMT>(statement->GetHandle()), 1,
                              kInformixIsamError, &isamError, SQL_IS_INTEGER, nullptr);

    // The statement's old state must go first, because the loop stores a state only while the
    // statement has none. Otherwise the state of an earlier failure would remain.
    SetLastErrorTextOnly("");
    if (statement != nullptr)
        statement->SetSQLState("");

    tString report;
    bool anyError = false;
    bool anyAdded = false;
    bool anyRead = false;
    bool lost = false;
    const SQLSMALLINT messageSize = IsODBC30() ? kMessageSize30 : kMessageSize10;
    for (SQLSMALLINT record = 1;; ++record) {
        char state[8];
        char message[kMessageSize30 + 1];
        SQLINTEGER native = 0;
        SQLRETURN rc = ReadDiagRecord(statement, record, state, &native, message, messageSize, false);
        if (rc == SQL_NO_DATA || (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO))
            break;
        anyRead = true;
        if (showAll)
            ConsoleLogPrintf("[WARN] SQLError %d RC %d State %s Message %s\n", rc, returnCode, state,
                             message);
        // Keeps the first non-empty state, even that of a warning which the report leaves out.
        if (statement != nullptr && !statement->HasSQLState() && state[0] != '\0')
            statement->SetSQLState(state);

        tDiagClass cls = Classify(kind, state, native, failed);
        // psqlODBC could not set its savepoint ahead of a statement of the transaction: the transaction it
        // guards is gone, whether or not the driver holds the connection for dead yet.
        if (cls == tDiagClass::Error && kind == DBMS_POSTGRES && IsInTransaction() &&
            std::strstr(message, "internal SAVEPOINT failed") != nullptr)
            cls = tDiagClass::CriticalError;
        lost = lost || cls == tDiagClass::CriticalError;
        // Warnings never end the transaction. For other records EndsTransaction decides from the
        // native number and the state.
        if (cls != tDiagClass::Warning && IsInTransaction() && EndsTransaction(native, state))
            MarkTransactionLost();
        bool isError = cls != tDiagClass::Warning;
        if (isError || dbWarnings) {
            tString head;
            head.sprintf(isError ? Tr("Error : %i (%s) (RC=%i) - ") : Tr("Warning : %i (%s) (RC=%i) - "),
                         static_cast<int>(native), state, returnCode);
            report += head;
            report += message;
            report += "\n";
            // Only the first reported record sets the code. A native number of 0 would read as no
            // error, so -19 with an empty state stands in for it: native 0 with HY000 gives last
            // error -19, while the report still shows 0 and HY000.
            if (!anyAdded) {
                if (native != 0) {
                    SetLastErrorCode(native);
                    SetLastSQLState(state);
                } else {
                    SetLastErrorCode(-19);
                    SetLastSQLState("");
                }
            }
            anyAdded = true;
            anyError = anyError || isError;
            if (rc == SQL_SUCCESS_WITH_INFO)
                break; // the message was cut: the rest of the records cannot be trusted
        }
    }

    // A failed call that left no readable record must still count as an error. With a return code
    // of -1 the untranslated line reads "Error : 0 () (RC=-1) - " and the last error becomes -19.
    if (failed != SQL_SUCCESS_WITH_INFO && !anyRead) {
        tString head;
        head.sprintf(Tr("Error : %i (%s) (RC=%i) - "), 0, "", returnCode);
        report += head;
        report += "\n";
        SetLastErrorCode(-19);
        SetLastSQLState("");
        anyError = true;
    }
    if (isamError != 0) {
        tString isam;
        isam.sprintf("[ISAM Error %i]", static_cast<int>(isamError));
        report += isam;
    }
    // Only warnings were found and they are switched off, so nothing is logged and the error text
    // stays empty. No loss is missed by returning here, since a critical record always sets
    // anyError too.
    if (!anyError && !dbWarnings)
        return GetLastErrorCode();

    if (where != nullptr) {
        tString from;
        from.sprintf(Tr(" ( From %s )\n"), where);
        report += from;
    }
    AppendVersionInfo(report);
    if (extra != nullptr)
        report += extra;
    if (additional != nullptr && *additional)
        report += additional;
    SetLastErrorTextOnly(report.c_str());
    // The driver is asked for its verdict only when the records showed an error but no loss, and
    // only while the connection still counts as alive. This catches drivers that report a broken
    // connection under an ordinary state.
    if (lost || (anyError && IsConnected() && !IsConnectionLost() && IsConnectionDead()))
        SetConnectionLost();
    if (logIt)
        LogError(report.c_str(), false, 0, 1);
    if (GetDBServer() != nullptr && GetDBServer()->IsTraceActive())
        GetDBServer()->TraceLog(where ? where : "", 0, report.c_str(), false);
    // The call did succeed, so no error text may remain for the caller. The report has already
    // gone to the log and the trace by now, and the last error code stays as the loop set it.
    if (failed == SQL_SUCCESS_WITH_INFO)
        SetLastErrorTextOnly("");
    return GetLastErrorCode();
}

bool tODBCConnection::IsConnectionDead() {
    if (m_hdbc == SQL_NULL_HDBC)
        return false;
    // The driver's own verdict at either API level: the 1.0 level reads the attribute as a connect option
    // (the driver manager passes it on to a 3.0 driver), and a driver that does not know it answers an error.
    // A connect option's value may be written in the width of a pointer: the buffer is that wide, zeroed.
    const tODBCApi &api = Api();
    SQLULEN dead = SQL_CD_FALSE;
    SQLRETURN rc = SQL_ERROR;
    if (IsODBC30() && api.SQLGetConnectAttr != nullptr)
        rc = api.SQLGetConnectAttr(m_hdbc, SQL_ATTR_CONNECTION_DEAD, &dead, SQL_IS_UINTEGER, nullptr);
    else if (!IsODBC30() && api.SQLGetConnectOption != nullptr)
        rc = api.SQLGetConnectOption(m_hdbc, SQL_ATTR_CONNECTION_DEAD, &dead);
    // A failed read, or a missing entry point that leaves rc at SQL_ERROR, counts as alive. Only
    // an explicit SQL_CD_TRUE reports the connection as dead.
    return SQL_SUCCEEDED(rc) && dead == SQL_CD_TRUE;
}

// The result of ReadDiagRecord is not needed: the message is emptied before the read, so an empty
// `out` and false mean that no text was found on any handle asked.
bool tODBCConnection::GetErrorMessage(tString &out, tStatement *statement) {
    char state[8];
    char message[kMessageSize30 + 1];
    SQLINTEGER native = 0;
    ReadDiagRecord(statement, 1, state, &native, message, IsODBC30() ? kMessageSize30 : kMessageSize10, true);
    out = message;
    return !out.IsEmpty();
}

int32_t tODBCConnection::GetRecoveryError(tStatement *statement) {
    char state[8];
    char message[kMessageSize30 + 1];
    SQLINTEGER native = 0;
    SQLRETURN rc = ReadDiagRecord(statement, 1, state, &native, message,
                                  IsODBC30() ? kMessageSize30 : kMessageSize10, true);
    tString text;
    // Anything but a clean read ends here, including SQL_NO_DATA and a message that was cut. The
    // text then names the result of the diagnostics call and m_lastRC, and the last error code is
    // left alone.
    if (rc != SQL_SUCCESS) {
        text.sprintf(Tr("Recovery Error Code %i (RC=%i)"), rc, m_lastRC);
        SetLastErrorTextOnly(text.c_str());
        return 0;
    }
    text.sprintf(Tr("Error : %i (%s) - "), static_cast<int>(native), state);
    text += message;
    SetLastErrorTextOnly(text.c_str());
    if (native != 0) {
        SetLastErrorCode(native);
        SetLastSQLState(state);
    } else {
        SetLastErrorCode(-19);
        SetLastSQLState("");
    }
    // May be 0 although a record was read; the last error code is then -19. A caller that must
    // tell this from a failed read cannot do so by the return value alone.
    return native;
}

} // namespace vandrel
