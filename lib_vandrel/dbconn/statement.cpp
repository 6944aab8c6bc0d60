/*
 * Keeps a result set's column records and row buffer for the database drivers, and turns a fetched
 * value into text, a number or a date. AllocColumns and SetRowBufferSize prepare the storage that
 * the readers use. Each reader checks the column number first, then takes a LengthInd of 0 or less
 * as NULL. Reading can change the record: a NULL number is overwritten with 0 and a NULL text has
 * its buffer cleared. The connection may be null, in which case logging and running-statement
 * registration are skipped.
 */
#include "lib_vandrel/dbconn/statement.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "lib_base/assertexp.h"
#include "lib_base/dates.h"
#include "lib_base/memalloc.h"
#include "lib_base/translate.h"
#include "lib_vandrel/dbconn/dbconnection.h"

namespace vandrel {

tStatement::tStatement(tDBConnection *connection) : m_connection(connection) {}

// Inside a destructor the virtual call reaches this class's own FreeColumns, so a driver's
// override does not run here.
tStatement::~tStatement() {
    FreeColumns();
}

// Null and "" are both stored as empty, so HasSQLState then answers false.
void tStatement::SetSQLState(const char *state) {
    m_sqlState = (state && *state) ? state : "";
}

bool tStatement::IsQueryStatement() {
    return m_connection && m_connection->IsQueryStatement(m_preparedSQL.c_str());
}

void tStatement::SetRunning(bool running) {
    if (m_connection)
        m_connection->SetRunningStmt(running ? this : nullptr);
}

// Overwrites old records without freeing their OwnedBuffer, so FreeColumns must run first when any
// record holds one.
void tStatement::AllocColumns(int16_t count) {
    if (count < 0)
        DoAssert("dbconn", __LINE__);
    m_columns.assign(static_cast<size_t>(count), tColumnRecord{});
    m_boundFlags.assign(static_cast<size_t>(count), 0);
    m_columnCount = count;
}

void tStatement::FreeColumns() {
    // The records have no destructor, so memo buffers must go back through MemFree before clear()
    // drops their addresses.
    for (tColumnRecord &column : m_columns) {
        if (column.OwnedBuffer) {
            MemFree(column.OwnedBuffer, MC_Mem_Buffer, "dbconn", __LINE__);
            column.OwnedBuffer = nullptr;
        }
    }
    m_columns.clear();
    m_boundFlags.clear();
    m_columnCount = 0;
}

void tStatement::SetRowBufferSize(int32_t size) {
    if (size < 0)
        DoAssert("dbconn", __LINE__);
    // The extra byte keeps the buffer non-empty even for size 0; m_rowBufferSize leaves it out.
    // Resizing may move the storage, so addresses taken from it earlier must be set again.
    m_rowBuffer.assign(static_cast<size_t>(size) + 1, '\0');
    m_rowBufferSize = size;
}

void tStatement::CheckColumn(int16_t column, const char *text) const {
    if (column < 0 || column >= m_columnCount)
        DoAssert("dbconn", __LINE__, Translate("tStatement", text));
}

// For "Cn", column 0 must be a non-empty text and column 1 an 'N' or 'R' that may be NULL. Further
// columns are ignored, and an empty `kinds` accepts any row.
bool tStatement::RowHasShape(const char *kinds) const {
    int16_t column = 0;
    for (const char *k = kinds; *k; ++k, ++column) {
        if (column >= m_columnCount || static_cast<size_t>(column) >= m_columns.size())
            return false;
        const tColumnRecord &record = m_columns[static_cast<size_t>(column)];
        const char want = static_cast<char>(std::toupper(static_cast<unsigned char>(*k)));
        if (want != '?' && record.Kind != want && !(want == 'N' && record.Kind == 'R'))
            return false;
        // A text column without its buffer cannot be read at all.
        if (record.Kind == 'C' && record.Value.Text == nullptr)
            return false;
        // Tests the letter as written, before toupper; '?' is outside A to Z and so never demands
        // a value.
        const bool needsValue = *k >= 'A' && *k <= 'Z';
        if (needsValue && (record.LengthInd <= 0 || record.NullFlag == -1))
            return false;
    }
    return true;
}

tColumnRecord &tStatement::GetColumn(int16_t column) {
    CheckColumn(column, "Invalid FieldNo on tStatement::GetColumn");
    return m_columns[static_cast<size_t>(column)];
}

namespace {

// A character value: its buffer emptied when the fetch gave NULL or nothing.
char *CharValue(tColumnRecord &column, int16_t number, const char *nullText) {
    // Only a character column holds a text address; the others hold the value itself in the same bytes.
    if (column.Kind != 'C' || !column.Value.Text) {
        char message[128];
        std::snprintf(message, sizeof message, Translate("tStatement", nullText), number);
        DoAssert("dbconn", __LINE__, message);
    }
    // Clears the whole buffer so that a NULL cannot show text left there by an earlier row.
    if (column.LengthInd <= 0 && column.Size > 0)
        std::memset(column.Value.Text, 0, static_cast<size_t>(column.Size));
    return column.Value.Text;
}

} // namespace

tString tStatement::FieldText(int16_t column) {
    const tColumnRecord &record = GetColumn(column);
    if (record.Kind == 'C')
        return FieldAsString(column);
    // Kinds other than text and numbers stay empty. A NULL number gives "0", since FieldAsDouble
    // turns it into 0. Fifteen digits print 0.1 as "0.1", where seventeen would show
    // 0.10000000000000001.
    tString text;
    if (record.Kind == 'N' || record.Kind == 'R')
        text.sprintf("%.15g", FieldAsDouble(column));
    return text;
}

tString tStatement::FieldAsString(int16_t column) {
    CheckColumn(column, "Invalid FieldNo on tStatement::FieldAsString");
    tColumnRecord &record = m_columns[static_cast<size_t>(column)];
    char *value = CharValue(record, column, "Invalid Null ContentPrt on FieldAsString(%i)");
    // The value may fill its whole buffer without a NUL.
    tString result(value,
                   static_cast<int>(strnlen(value, record.Size > 0 ? static_cast<size_t>(record.Size) : 0)));
    if (m_connection && m_connection->IsVerbose()) {
        tString line;
        line.sprintf("Fld %i Name %s Ret [%s]", column, record.Name, result.c_str());
        m_connection->VerboseLog("tStatement::FieldAsString", line.c_str(), false);
    }
    return result;
}

char *tStatement::FieldAsPChar(int16_t column) {
    CheckColumn(column, "Invalid FieldNo on tStatement::FieldAsPChar");
    tColumnRecord &record = m_columns[static_cast<size_t>(column)];
    char *value = CharValue(record, column, "Invalid Null ContentPrt on FieldAsPChar(%i)");
    if (m_connection && m_connection->IsVerbose()) {
        tString line;
        // The precision bounds the read, because the value may lack a terminating NUL; callers of
        // the returned pointer face the same limit.
        line.sprintf("Fld %i Name %s Ret [%.*s]", column, record.Name,
                     static_cast<int>(record.Size > 0 ? record.Size : 0), value);
        m_connection->VerboseLog("tStatement::FieldAsPChar", line.c_str(), false);
    }
    return value;
}

// Does not check Kind: Number shares its bytes with the text address and the timestamp, so call it
// only for 'N' or 'R' columns.
double tStatement::FieldAsDouble(int16_t column) {
    CheckColumn(column, "Invalid FieldNo on tStatement::FieldAsDouble");
    tColumnRecord &record = m_columns[static_cast<size_t>(column)];
    if (record.LengthInd <= 0 || record.NullFlag == -1)
        record.Value.Number = 0;
    if (m_connection && m_connection->IsVerbose()) {
        tString line;
        line.sprintf("Fld %i Name %s Ret [%15.4f]", column, record.Name, record.Value.Number);
        m_connection->VerboseLog("tStatement::FieldAsDouble", line.c_str(), false);
    }
    return record.Value.Number;
}

double tStatement::FieldAsDateTime(int16_t column) {
    CheckColumn(column, "Invalid FieldNo on tStatement::FieldAsDateTime");
    tColumnRecord &record = m_columns[static_cast<size_t>(column)];
    // NullFlag is worked out afresh from LengthInd, so a -1 from an earlier row does not persist.
    record.NullFlag = 0;
    if (record.LengthInd <= 0) {
        record.NullFlag = -1;
        record.LengthInd = 0;
        return 0.0;
    }
    const tODBCTimestamp &stamp = record.Value.Stamp;
    // The ODBC fraction counts nanoseconds.
    int milliseconds = static_cast<int>(stamp.fraction / 1000000u);
    return EncodeDateTime(stamp.year, stamp.month, stamp.day, stamp.hour, stamp.minute, stamp.second,
                          milliseconds, 0);
}

// PostgreSQL is matched by SQLSTATE text, the others by native code, so call this before another
// operation replaces the stored error.
bool tStatement::IsLockTimeout() {
    if (!m_connection)
        return false;
    switch (m_connection->GetDBMSType()) {
    case DBMS_MSSQL:
        return GetLastError() == 1222;
    case DBMS_ORACLE:
        return GetLastError() == 30006;
    case DBMS_POSTGRES:
        return std::strcmp(GetSQLState(), "55P03") == 0;
    case DBMS_MYSQL:
        // 1205 only: after a deadlock (1213) InnoDB has rolled the transaction back.
        return GetLastError() == 1205;
    default:
        return false;
    }
}

} // namespace vandrel
