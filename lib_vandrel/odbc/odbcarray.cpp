// Array execution of an ODBC statement: one SQL text run for many rows in one call, with column-wise
// parameter arrays filled from a delimited text or from a stream of length-prefixed values.

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib_base/memstream.h"
#include "lib_base/stringz.h"
#include "lib_base/translate.h"
#include "lib_common/format.h"
#include "lib_vandrel/dbconn/field.h"
#include "lib_vandrel/odbc/odbcconnection.h"
#include "lib_vandrel/odbc/odbcstatement.h"

namespace vandrel {

namespace {

const char *Tr(const char *text) {
    return Translate("tODBCStatement", text);
}

// Longest value, in bytes, that a list row may hold. The refusal message in ExecArrayFromList
// spells out 512, so the two have to change together.
constexpr int32_t kListValueLimit = 512;
// Bytes from one memo token cell to the next: up to three digits and a NUL.
constexpr int32_t kTokenWidth = 4;
// The arrays of one call may not grow past this: the row count and the stream come from a client.
constexpr int64_t kMaxArrayBytes = int64_t(512) << 20;
// What SendArrayData answers when the data exchange failed and has been reported (closing the statement).
constexpr SQLRETURN kExchangeFailed = -1000;

} // namespace

// One parameter column: a cell of (width + 1) bytes per row (token cells of 4 bytes for memos), one length
// indicator per row.
struct tODBCStatement::tParamArrays {
    // The driver keeps the addresses of Cells and Indicators from SQLBindParameter until the
    // execution ends, so neither vector may be resized once its column is bound.
    struct tColumn {
        // Longest value a cell accepts, in bytes, without the NUL. For a column that is no memo,
        // Stride is Width + 1; for a memo both are kTokenWidth.
        int32_t Width = 0;
        int32_t Stride = 0;
        bool Memo = false;
        std::vector<char> Cells;
        std::vector<SQLLEN> Indicators;
    };
    // A memo value sent at execution, straight from the stream.
    struct tPending {
        // A value read from the stream is not copied: the stream's buffer has to stay unchanged
        // until SendArrayData has sent it.
        const char *Bytes;
        int32_t Length;
        // Index of the memo's field, set to -1 once the value has been taken for sending.
        int32_t Column;
    };
    std::vector<tColumn> Columns;
    std::vector<SQLUSMALLINT> Status;
    // Written by the driver through its address when the rows go in one call, and by
    // ExecArrayFromStream itself when they go one by one.
    SQLULEN Processed = 0;
    std::vector<tPending> Pending;
    // Entries before this index have been sent; the search for the next value starts here.
    size_t NextPending = 0;

    // The column whose token cells hold an address the driver handed back, or -1.
    int32_t ColumnOfToken(const void *token) const {
        const char *p = static_cast<const char *>(token);
        for (size_t c = 0; c < Columns.size(); ++c) {
            const tColumn &col = Columns[c];
            // The address of a token in whatever row matches, as the test covers the column's
            // whole buffer. With 3 rows the buffer has 15 bytes and the tokens stand at offsets 0,
            // 4 and 8.
            if (col.Memo && !col.Cells.empty() && p >= col.Cells.data() &&
                p < col.Cells.data() + col.Cells.size())
                return static_cast<int32_t>(c);
        }
        return -1;
    }
};

// The struct is complete only in this source file, so the delete has to be compiled here for the
// vectors inside to be destroyed.
void tODBCStatement::tParamArraysDeleter::operator()(tParamArrays *arrays) const {
    delete arrays;
}

// Tells the driver to read parameters as column-wise arrays of the given number of rows. It has to
// succeed before the execution, or the driver would not know how many cells to take from the bound
// columns.
bool tODBCStatement::SetArrayAttrs(SQLULEN rows, const char *where) {
    const tODBCApi &api = tODBCConnection::Api();
    if (!api.SQLSetStmtAttr) {
        m_connection->SetError(-19, where, Tr("The driver manager has no SQLSetStmtAttr."), true);
        SetLastError(-19);
        return false;
    }
    // Set before the first call, so that it also holds when only one of the two attributes could
    // be set.
    m_handleArrays = true;
    m_lastRC = api.SQLSetStmtAttr(m_hstmt, SQL_ATTR_PARAM_BIND_TYPE,
                                  reinterpret_cast<SQLPOINTER>(SQL_PARAM_BIND_BY_COLUMN), SQL_IS_INTEGER);
    // SQL_SUCCESS_WITH_INFO counts as a failure as well: ODBC uses it when a driver substitutes
    // another value, and a smaller array size would leave rows unsent.
    if (m_lastRC == SQL_SUCCESS)
        m_lastRC = api.SQLSetStmtAttr(m_hstmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(rows),
                                      SQL_IS_INTEGER);
    if (m_lastRC != SQL_SUCCESS) {
        Fail(where, "_SQLSetStmtAttr", m_lastRC, true, nullptr, false);
        return false;
    }
    return true;
}

// Gives the driver the addresses where it reports the result of the rows and how many it
// processed. Status must already have its final size, since a later reallocation would leave the
// driver writing to freed memory. Does nothing when ok is already false.
void tODBCStatement::SetArrayStatus(const char *where, bool &ok) {
    if (!ok)
        return;
    const tODBCApi &api = tODBCConnection::Api();
    m_lastRC =
        api.SQLSetStmtAttr(m_hstmt, SQL_ATTR_PARAM_STATUS_PTR, m_arrays->Status.data(), SQL_IS_POINTER);
    if (m_lastRC == SQL_SUCCESS)
        m_lastRC =
            api.SQLSetStmtAttr(m_hstmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &m_arrays->Processed, SQL_IS_POINTER);
    if (m_lastRC != SQL_SUCCESS) {
        Fail(where, "_SQLSetStmtAttr", m_lastRC, true, nullptr, false);
        ok = false;
    }
}

// Counts the rows that went in, lists the others with their values and records the error. With 5
// rows given, 3 processed and the statuses success, error, success, m_arrayRows becomes 2 and the
// report has a line for row 2 only. It reads m_arrays, which must therefore still exist.
void tODBCStatement::ArrayFailure(const char *sql, const char *where, SQLRETURN rc, int32_t rowsGiven) {
    tParamArrays &a = *m_arrays;
    m_arrayRows = 0;
    for (SQLULEN k = 0; k < std::min<SQLULEN>(a.Processed, static_cast<SQLULEN>(rowsGiven)); ++k)
        if (a.Status[k] == SQL_PARAM_SUCCESS || a.Status[k] == SQL_PARAM_SUCCESS_WITH_INFO)
            ++m_arrayRows;
    std::string report = "\nRows Informed .... " + std::to_string(rowsGiven) + "\n";
    report += "Rows Processed ... " + std::to_string(a.Processed) + "\n";
    // The smaller of the two counts keeps the index inside Status, whatever number the driver
    // reported.
    const SQLULEN processed = std::min<SQLULEN>(a.Processed, static_cast<SQLULEN>(rowsGiven));
    for (SQLULEN k = 0; k < processed; ++k) {
        const std::string row = "Row " + std::to_string(k + 1);
        switch (a.Status[k]) {
        case SQL_PARAM_DIAG_UNAVAILABLE:
            report += row + " Execute Unknown Error\n";
            break;
        case SQL_PARAM_ERROR:
            report += row + " Execute Error\n";
            for (size_t j = 0; j < a.Columns.size(); ++j) {
                const tParamArrays::tColumn &col = a.Columns[j];
                // The cell of row k starts k strides into the buffer. Its text is shown up to the
                // first NUL and never beyond the cell; for a memo this is the token, not the
                // memo's content.
                const char *cell = col.Cells.data() + k * static_cast<size_t>(col.Stride);
                size_t room = col.Memo ? static_cast<size_t>(kTokenWidth) : static_cast<size_t>(col.Stride);
                report += "#" + std::to_string(j + 1) + " [" + std::string(cell, strnlen(cell, room)) + "]\n";
            }
            break;
        case SQL_PARAM_UNUSED:
            report += row + " Not Processed\n";
            break;
        default:
            break;
        }
    }
    // A partly successful call arrives as SQL_SUCCESS_WITH_INFO and is passed on as -1, the value
    // of SQL_ERROR, so that it is handled as a failure.
    Fail(where, sql, rc == SQL_SUCCESS_WITH_INFO ? -1 : rc, true, report.c_str(), false);
}

// Splits a text into rows at byte 1 and each row into values at byte 2. For example "a", 2, "b",
// 1, "c", 2, 1 gives the rows {"a", "b"} and {"c", ""}. A null or empty text gives no rows.
std::vector<std::vector<std::string>> tODBCStatement::SplitArrayList(const char *rows) {
    auto split = [](const std::string &text, char separator) {
        std::vector<std::string> pieces;
        // The comparison includes the text's size, so a separator at the very end still yields a
        // last empty piece and an empty line yields one empty value.
        for (size_t start = 0; start <= text.size();) {
            size_t end = text.find(separator, start);
            if (end == std::string::npos)
                end = text.size();
            pieces.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return pieces;
    };
    const std::string text = rows ? rows : "";
    std::vector<std::vector<std::string>> out;
    if (text.empty())
        return out;
    std::vector<std::string> lines = split(text, '\x01');
    // A separator after the last row ends it; it does not open an empty one.
    if (lines.size() > 1 && lines.back().empty())
        lines.pop_back();
    for (const std::string &line : lines)
        out.push_back(split(line, '\x02'));
    return out;
}

// Reads a four-byte length and returns a pointer to the bytes after it, inside the stream's
// buffer, leaving the position behind the value. The bytes have no terminating NUL. Row and column
// serve the messages only.
bool tODBCStatement::NextStreamValue(TMemoryStream &data, int32_t row, int32_t column, const char *where,
                                     const char *&bytes, int32_t &length) {
    // The subtraction is unsigned and relies on the position not lying beyond the data length.
    uint32_t left = data.GetDataLength() - data.GetPosition();
    tString message;
    if (left < 4)
        return RefuseArray(
            where, message.sprintf(Tr("Invalid bulk data: the stream ends before the length of a value (Row %d "
                                      "Col %d)\n"),
                                   row, column));
    length = data.ReadMSInt();
    left -= 4;
    // The sign is tested before the cast. With 10 bytes left before the length is read, 6 remain
    // after it, so a length of 6 passes and 7 is refused.
    if (length < 0 || static_cast<uint32_t>(length) > left)
        return RefuseArray(where,
                           message.sprintf(Tr("Invalid bulk data: value length %d with %u bytes left (Row %d Col "
                                              "%d)\n"),
                                           length, left, row, column));
    bytes = reinterpret_cast<const char *>(data.GetBuffer() + data.GetHeaderSize() + data.GetPosition());
    data.Seek(data.GetPosition() + static_cast<uint32_t>(length));
    return true;
}

// Widths of the values as text, since numbers, logicals and dates are bound as characters too. A
// type not listed gets 0 and so accepts only empty values; the caller handles memos and refuses
// 'J' before asking.
int32_t tODBCStatement::ArrayValueWidth(const tField &field) {
    switch (field.Type) {
    case 'C':
        return field.Length;
    case 'N':
    case 'R':
        return 32;
    case 'L':
        return 1;
    case 'D':
        return 8;
    default:
        return 0;
    }
}

// Returns false so that callers can return the refusal directly. It does not close the statement;
// callers that have opened it do so themselves.
bool tODBCStatement::RefuseArray(const char *where, const tString &message) {
    m_connection->SetError(-19, where, message.c_str(), true);
    SetLastError(-19);
    return false;
}

bool tODBCStatement::ArraysFit(const char *where, int64_t rowBytes, int64_t rows) {
    // Divides instead of multiplying, so that a huge row count cannot overflow the product. For
    // 1000000 rows the quotient is 536: rows of 536 bytes pass and rows of 537 are refused.
    if (rowBytes <= 0 || rows <= 0 || rowBytes <= kMaxArrayBytes / rows)
        return true;
    tString message;
    return RefuseArray(where, message.sprintf(Tr("Invalid bulk insert of %d rows - the arrays would exceed %d MB.\n"),
                                              static_cast<int>(rows), static_cast<int>(kMaxArrayBytes >> 20)));
}

// Runs the SQL once for the rows of a delimited text. The first row fixes the number of columns
// and their widths, and the columns are bound while it is being copied; later rows only fill
// cells. An empty list succeeds without executing anything. m_arrayRows ends as the row count on
// success and as the number of accepted rows when the execution fails.
bool tODBCStatement::ExecArrayFromList(const char *sql, const char *where, const char *rows) {
    m_arrayRows = 0;
    if (!CheckWriteAllowed(sql, where))
        return false;
    const std::vector<std::vector<std::string>> lines = SplitArrayList(rows);
    const int32_t count = static_cast<int32_t>(lines.size());
    if (count == 0)
        return true;
    // The arrays are as wide as the first row's values, one cell and one indicator per row each: their size
    // is known before anything is allocated.
    int64_t rowBytes = 0;
    // A cell is the value plus its NUL: a first row of "ab" and "xyz" takes 3 + 4 bytes and two
    // indicators. The value size is capped because a longer one is refused below before its column
    // is allocated.
    for (const std::string &value : lines[0])
        rowBytes += std::min<int64_t>(static_cast<int64_t>(value.size()), kListValueLimit) + 1 +
                    static_cast<int64_t>(sizeof(SQLLEN));
    if (!ArraysFit(where, rowBytes, count))
        return false;

    Open(false);
    tAutoRunningStmt running(this);
    const bool trace = m_connection->IsTraceOn();
    tString traceText;
    if (trace) {
        m_connection->TraceBegin(where);
        traceText = sql;
        traceText += " -- ";
    }
    m_text = sql;
    if (!SetArrayAttrs(static_cast<SQLULEN>(count), where))
        return false;

    m_arrays.reset(new tParamArrays);
    tParamArrays &a = *m_arrays;
    const tODBCApi &api = tODBCConnection::Api();
    bool ok = true;
    for (int32_t r = 0; r < count && ok; ++r) {
        const std::vector<std::string> &values = lines[static_cast<size_t>(r)];
        // A row with fewer values than the first is accepted: its missing cells keep their zero
        // bytes and are sent as empty strings. One with more has no column to go to.
        if (r > 0 && values.size() > a.Columns.size()) {
            tString message;
            message.sprintf(Tr("Invalid bind parameter count %d - Expected %d (Row %d)\n"),
                            static_cast<int>(values.size()), static_cast<int>(a.Columns.size()), r);
            m_connection->SetError(-19, where, message.c_str(), true);
            SetLastError(-19);
            ok = false;
            break;
        }
        for (size_t c = 0; c < values.size(); ++c) {
            const int32_t length = static_cast<int32_t>(values[c].size());
            if (length > kListValueLimit) {
                tString message;
                message.sprintf(Tr("Invalid bind parameter size %d - Limit is 512 (Row %d Col %d)\n"), length,
                                r, static_cast<int>(c));
                m_connection->SetError(-19, where, message.c_str(), true);
                SetLastError(-19);
                ok = false;
                break;
            }
            if (r == 0) {
                tParamArrays::tColumn col;
                col.Width = length;
                col.Stride = length + 1;
                col.Cells.assign(static_cast<size_t>(col.Stride) * static_cast<size_t>(count), '\0');
                // The driver finds the length by the NUL. No value can contain one, because the
                // list itself is a NUL-terminated text.
                col.Indicators.assign(static_cast<size_t>(count), SQL_NTS);
                // Growing Columns moves the vectors inside but not their heap buffers, so the
                // addresses already bound for earlier columns stay valid.
                a.Columns.push_back(std::move(col));
                tParamArrays::tColumn &bound = a.Columns.back();
                m_lastRC = api.SQLBindParameter(m_hstmt, static_cast<SQLUSMALLINT>(c + 1), SQL_PARAM_INPUT,
                                                SQL_C_CHAR, SQL_CHAR, static_cast<SQLULEN>(length), 0,
                                                bound.Cells.data(), bound.Stride, bound.Indicators.data());
                if (m_lastRC != SQL_SUCCESS) {
                    Fail(where, "_SQLBindParameter", m_lastRC, true, nullptr, false);
                    ok = false;
                    break;
                }
            } else if (length > a.Columns[c].Width) {
                // The cells were sized by the first row: after "abc" there, "abcd" in a later row
                // does not fit and is refused, not cut.
                tString message;
                message.sprintf(Tr("Invalid bind parameter size %d - Expected %d (Row %d Col %d)\n"), length,
                                a.Columns[c].Width, r, static_cast<int>(c));
                m_connection->SetError(-19, where, message.c_str(), true);
                SetLastError(-19);
                ok = false;
                break;
            }
            tParamArrays::tColumn &col = a.Columns[c];
            // No terminator is written, because the cells start out zeroed and the copied length
            // never exceeds the width.
            std::memcpy(col.Cells.data() + static_cast<size_t>(r) * static_cast<size_t>(col.Stride),
                        values[c].data(), static_cast<size_t>(length));
        }
    }
    if (!ok) {
        Close();
        return false;
    }
    if (trace) {
        traceText += IntToStr(static_cast<int32_t>(a.Columns.size()));
        traceText += " Columns | ";
        traceText += IntToStr(count);
        traceText += " Rows";
    }
    // Sized before SetArrayStatus hands its address to the driver.
    a.Status.assign(static_cast<size_t>(count) + 1, 0);
    SetArrayStatus(where, ok);
    if (!ok)
        return false;

    m_lastRC = api.SQLExecDirect(m_hstmt, (SQLCHAR *)sql, SQL_NTS);
    if (trace)
        m_connection->TraceEnd(traceText.c_str());
    VerboseSQL(where, sql);
    // Plain success alone means that the whole array went in; with SQL_SUCCESS_WITH_INFO some rows
    // may have failed. The statement is closed before the arrays its bindings point to are freed.
    if (m_lastRC == SQL_SUCCESS) {
        m_arrayRows = count;
        Close();
        m_arrays.reset();
        return true;
    }
    ArrayFailure(sql, where, m_lastRC, count);
    return false;
}

// Runs the SQL for rows read from a stream that holds the values row by row in field order. Sizes
// are checked before the statement is opened, then values are copied into cells while memos are
// only queued, and the driver fetches those during the execution through SendArrayData. The stream
// is cleared on success only; after a failure its position may have moved.
bool tODBCStatement::ExecArrayFromStream(const char *sql, const char *where, tArray<tField> &fields,
                                         TMemoryStream &data, int32_t rows, bool generateRecnos,
                                         int64_t firstRecno) {
    m_arrayRows = 0;
    if (!CheckWriteAllowed(sql, where))
        return false;
    const int32_t fieldCount = fields.Count();
    if (rows < 0 || fieldCount < 1) {
        tString message;
        message.sprintf(Tr("Invalid bulk insert of %d rows and %d fields.\n"), rows, fieldCount);
        m_connection->SetError(-19, where, message.c_str(), true);
        SetLastError(-19);
        return false;
    }
    if (rows == 0)
        return true;

    const bool trace = m_connection->IsTraceOn();
    tString traceText;
    if (trace) {
        m_connection->TraceBegin(where);
        traceText = sql;
        traceText += " -- ";
        traceText += IntToStr(fieldCount);
        traceText += " Columns | ";
        traceText += IntToStr(rows);
        traceText += " Rows";
    }

    const DBMSType dbms = m_connection->GetDBMSType();
    // Widths first, so that a client's row count cannot make the arrays outgrow their limit.
    std::vector<int32_t> widths(static_cast<size_t>(fieldCount));
    int64_t rowBytes = 0;
    for (int32_t f = 0; f < fieldCount; ++f) {
        tField *field = fields.Get(f);
        if (field->Type == 'J')
            return RefuseArray(where, tString(Tr("Native Date not supported.")));
        const int32_t width = field->Type == 'M' ? kTokenWidth : ArrayValueWidth(*field);
        widths[static_cast<size_t>(f)] = width;
        // A character field of length 10 counts 11 bytes and its indicator; a memo counts 5, which
        // is what its cells are given below.
        rowBytes += width + 1 + static_cast<int64_t>(sizeof(SQLLEN));
    }
    if (!ArraysFit(where, rowBytes, rows))
        return false;

    Open(false);
    tAutoRunningStmt running(this);
    m_text = sql;
    if (!SetArrayAttrs(static_cast<SQLULEN>(rows), where))
        return false;

    m_arrays.reset(new tParamArrays);
    tParamArrays &a = *m_arrays;
    a.Columns.resize(static_cast<size_t>(fieldCount));
    for (int32_t f = 0; f < fieldCount; ++f) {
        tParamArrays::tColumn &col = a.Columns[static_cast<size_t>(f)];
        col.Width = widths[static_cast<size_t>(f)];
        col.Memo = fields.Get(f)->Type == 'M';
        col.Stride = col.Memo ? kTokenWidth : col.Width + 1;
        // Token cells are 4 bytes apart; the last one gets room for its NUL.
        col.Cells.assign(static_cast<size_t>(col.Memo ? 5 : col.Stride) * static_cast<size_t>(rows), '\0');
        col.Indicators.assign(static_cast<size_t>(rows), col.Memo ? SQL_DATA_AT_EXEC : 0);
    }

    // For refusals after Open, where the statement has to be closed as well.
    auto refuse = [&](const tString &message) {
        RefuseArray(where, message);
        Close();
        return false;
    };
    bool anyMemo = false;
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t f = 0; f < fieldCount; ++f) {
            tField *field = fields.Get(f);
            tParamArrays::tColumn &col = a.Columns[static_cast<size_t>(f)];
            char *cell = col.Cells.data() + static_cast<size_t>(r) * static_cast<size_t>(col.Stride);
            SQLLEN &indicator = col.Indicators[static_cast<size_t>(r)];
            char recno[32];
            const char *bytes;
            int32_t length;
            // A generated record number takes nothing from the stream, so the stream must not
            // carry a value for this field. With firstRecno 100 the third row gets 102.
            if (generateRecnos && field->Name == "R_E_C_N_O_") {
                length = std::snprintf(recno, sizeof recno, "%" PRId64, firstRecno + r);
                bytes = recno;
            } else if (!NextStreamValue(data, r + 1, f + 1, where, bytes, length)) {
                Close();
                return false;
            }
            if (col.Memo) {
                anyMemo = true;
                if (!AcceptLongValue(length, where)) {
                    Close();
                    return false;
                }
                // The cell's text names the field; the column is found by the cell's address all the same,
                // so a field number of more digits than the cell holds does no harm.
                char token[16];
                int n = std::snprintf(token, sizeof token, "%d", f);
                // At most three digits are copied, which leaves the cell's last byte as the NUL it
                // was filled with.
                std::memcpy(cell, token, static_cast<size_t>(std::min(n, kTokenWidth - 1)));
                // An empty memo is queued for Oracle as a value of length 0; elsewhere it becomes
                // NULL and the driver does not ask for it. The queue and the indicators have to
                // agree: a cell still marked SQL_DATA_AT_EXEC without an entry here would fail in
                // SendArrayData.
                if (length >= 1 || dbms == DBMS_ORACLE)
                    a.Pending.push_back({bytes, length, f});
                if (length == 0 && dbms != DBMS_ORACLE)
                    indicator = SQL_NULL_DATA;
                continue;
            }
            // Also keeps the copy and the NUL inside the cell: with width 10 the stride is 11, and
            // a full value puts its NUL at index 10.
            if (length > col.Width) {
                tString message;
                return refuse(
                    message.sprintf(Tr("Invalid bind parameter size %d - Expected %d (Row %d Col %d)\n"),
                                    length, col.Width, r + 1, f + 1));
            }
            std::memcpy(cell, bytes, static_cast<size_t>(length));
            cell[length] = '\0';
            // Exactly the value's bytes, whatever they hold.
            indicator = length;
        }
    }

    // MySQL's driver asks for data at execution in the first row of an array only: rows with memos go one by
    // one there, so that no memo is dropped.
    const bool oneByOne = anyMemo && rows > 1 && dbms == DBMS_MYSQL;
    const tODBCApi &api = tODBCConnection::Api();
    const SQLULEN stringLimit = static_cast<SQLULEN>(GetStringSizeLimit());
    // Binds the columns starting at the given row: row 0 for the whole array, or row r when rows
    // go singly, so that the driver sees it as its first. For row 2 and a stride of 11 the cell
    // address is 22 bytes into the buffer.
    auto bind = [&](int32_t row) {
        for (int32_t f = 0; f < fieldCount; ++f) {
            tParamArrays::tColumn &col = a.Columns[static_cast<size_t>(f)];
            char *cells = col.Cells.data() + static_cast<size_t>(row) * static_cast<size_t>(col.Stride);
            SQLLEN *indicators = col.Indicators.data() + row;
            // The driver does not read a memo's value from this buffer. It hands the cell's
            // address back from SQLParamData, advanced by kTokenWidth for each row, and that
            // identifies the column.
            if (col.Memo) {
                const bool text = fields.Get(f)->Length == 11;
                m_lastRC = api.SQLBindParameter(m_hstmt, static_cast<SQLUSMALLINT>(f + 1), SQL_PARAM_INPUT,
                                                text ? SQL_C_CHAR : SQL_C_BINARY,
                                                text ? SQL_LONGVARCHAR : SQL_LONGVARBINARY, stringLimit, 0,
                                                cells, kTokenWidth, indicators);
            } else {
                m_lastRC = api.SQLBindParameter(m_hstmt, static_cast<SQLUSMALLINT>(f + 1), SQL_PARAM_INPUT,
                                                SQL_C_CHAR, SQL_CHAR, static_cast<SQLULEN>(col.Width), 0,
                                                cells, col.Stride, indicators);
            }
            if (m_lastRC != SQL_SUCCESS) {
                Fail(where, "_SQLBindParameter", m_lastRC, true, nullptr, true);
                return false;
            }
        }
        return true;
    };
    a.Status.assign(static_cast<size_t>(rows) + 1, 0);
    bool ok = true;
    if (!oneByOne) {
        if (!bind(0))
            return false;
        SetArrayStatus(where, ok);
        if (!ok)
            return false;
        m_lastRC = SendArrayData(api.SQLExecDirect(m_hstmt, (SQLCHAR *)sql, SQL_NTS), where);
    } else {
        // Sets the array size back from the row count to 1. SetArrayStatus is not called on this
        // path; the loop below fills Status and Processed itself, so that ArrayFailure can report
        // both paths alike.
        if (!SetArrayAttrs(1, where))
            return false;
        m_lastRC = api.SQLPrepare(m_hstmt, (SQLCHAR *)sql, SQL_NTS);
        // Stops at the first row that does not succeed; the rows before it have already been
        // executed.
        for (int32_t r = 0; r < rows && m_lastRC == SQL_SUCCESS; ++r) {
            if (!bind(r))
                return false;
            m_lastRC = SendArrayData(api.SQLExecute(m_hstmt), where);
            a.Status[static_cast<size_t>(r)] = m_lastRC == SQL_SUCCESS ? SQL_PARAM_SUCCESS : SQL_PARAM_ERROR;
            a.Processed = static_cast<SQLULEN>(r) + 1;
        }
        // If the third of 5 rows fails, the statuses become success, success, error, unused,
        // unused. Processed is then raised from 3 to 5 so that the report lists the unused rows
        // too.
        for (SQLULEN r = a.Processed; r < static_cast<SQLULEN>(rows) && m_lastRC != SQL_SUCCESS; ++r)
            a.Status[r] = SQL_PARAM_UNUSED;
        if (m_lastRC != SQL_SUCCESS)
            a.Processed = static_cast<SQLULEN>(rows);
    }
    // The error has been recorded already; going on to ArrayFailure would report it a second time.
    if (m_lastRC == kExchangeFailed)
        return false;
    if (trace)
        m_connection->TraceEnd(traceText.c_str());
    VerboseSQL(where, sql);
    if (m_lastRC == SQL_SUCCESS) {
        m_arrayRows = rows;
        data.Clear();
        Close();
        m_arrays.reset();
        return true;
    }
    ArrayFailure(sql, where, m_lastRC, rows);
    return false;
}

// Completes an execution that waits for memo data and returns its final code; a code other than
// SQL_NEED_DATA comes back unchanged. Needs m_arrays with its queue filled in row order.
SQLRETURN tODBCStatement::SendArrayData(SQLRETURN rc, const char *where) {
    if (rc != SQL_NEED_DATA)
        return rc;
    const tODBCApi &api = tODBCConnection::Api();
    tParamArrays &a = *m_arrays;
    if (!api.SQLParamData || !api.SQLPutData) {
        m_connection->SetError(-19, where, Tr("The driver manager cannot send data at execution."), true);
        SetLastError(-19);
        Close();
        return kExchangeFailed;
    }
    SQLPOINTER token = nullptr;
    rc = api.SQLParamData(m_hstmt, &token);
    while (rc == SQL_NEED_DATA) {
        // The driver hands back the address of a token cell; its column names the field.
        int32_t column = a.ColumnOfToken(token);
        const tParamArrays::tPending *value = nullptr;
        // Takes the first unsent value of the column, which is the one of the lowest row. For
        // queued columns 1, 3, 1, 3 and requests 1, 1, 3, 3 the entries 0, 2, 1 and 3 are sent, so
        // the driver may ask row by row or column by column.
        for (size_t i = a.NextPending; i < a.Pending.size(); ++i)
            if (a.Pending[i].Column == column) {
                value = &a.Pending[i];
                break;
            }
        if (!value) {
            m_connection->SetError(-19, where, Tr("The driver asked for a memo value the bulk data lacks."),
                                   true);
            SetLastError(-19);
            Close();
            return kExchangeFailed;
        }
        SQLRETURN put = value->Length == 0
                            ? api.SQLPutData(m_hstmt, nullptr, 0)
                            : api.SQLPutData(m_hstmt, const_cast<char *>(value->Bytes), value->Length);
        // Values of one column go in row order: a taken one is marked used.
        const_cast<tParamArrays::tPending *>(value)->Column = -1;
        // Skips the used entries at the front. In the example above NextPending goes to 1, stays
        // there after entry 2, then jumps to 3 and ends at 4.
        while (a.NextPending < a.Pending.size() && a.Pending[a.NextPending].Column < 0)
            ++a.NextPending;
        // The value goes in one piece, and a warning such as truncation counts as a failure,
        // passed on as -1.
        if (put != SQL_SUCCESS) {
            Fail(where, m_text.c_str(), put == SQL_SUCCESS_WITH_INFO ? -1 : put, true, nullptr, true);
            return kExchangeFailed;
        }
        // Ends the current value and either names the next token or, with no more data wanted,
        // returns the result of the execution itself.
        rc = api.SQLParamData(m_hstmt, &token);
    }
    return rc;
}

} // namespace vandrel
