// Result columns, fetching and long values of an ODBC statement.

#include <algorithm>
#include <cctype>
#include <cstring>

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

// A character column's size counts characters; its bytes may be up to four times as many (UTF-8), and the
// buffer must hold them all, so that no value is cut.
constexpr int32_t kMaxBytesPerChar = 4;
// This is also the largest value an int16_t holds, which lets BindCols store a column's size in
// its record's 16-bit Size without loss.
constexpr int32_t kMaxColumnBytes = 32767;
// The limit counts declared characters, not bytes. A VARCHAR of 8200 is still bound, while one of
// 8201 is left out of the result with a warning.
constexpr SQLULEN kMaxCharColumn = 8200;
constexpr SQLULEN kWideCharWarning = 2047;
constexpr int32_t kLongAsCharCap = 4096;

// What ChooseKind decides for one described column: 'C' is bound as text, 'N' as a double, 'J' as
// a timestamp, and 'M' is a memo that is not bound. warnWide goes with a column that is kept,
// while warnTooBig and unsupported go with one whose kind stays 'X'.
struct tColumnChoice {
    char kind = 'X';   // 'X': removed
    int32_t size = 0;  // bytes bound
    int32_t chars = 0; // characters a character column holds, as the DBMS declares them: its field's length
    bool warnWide = false;
    bool warnTooBig = false;
    bool unsupported = false;
};

// A character column: the characters it declares, which its field holds, and the bytes its buffer needs
// for them in any character set, so that the layer sees a longer value whole and refuses it.
void SetChar(tColumnChoice &c, SQLULEN chars) {
    // Capped before it is multiplied: a driver may describe a size of unknown length as SQL_NO_TOTAL or
    // the largest SQLULEN.
    c.chars = static_cast<int32_t>(std::min<SQLULEN>(chars, kMaxColumnBytes - 1));
    // Ten characters give 10 * 4 + 1 = 41 bytes, the last one for the NUL. 8191 characters give
    // 32765 and still fit. 8192 would give 32769, so from there on the size is held at 32767.
    const int64_t bytes = static_cast<int64_t>(c.chars) * kMaxBytesPerChar + 1;
    c.size = static_cast<int32_t>(std::min<int64_t>(bytes, kMaxColumnBytes));
}

// A long column (a varying one of no size: VARCHAR(MAX) and its like): a memo where memos are allowed,
// else left out with the warning of an unsupported column.
void SetLong(tColumnChoice &c, bool memoAllowed) {
    if (memoAllowed)
        c.kind = 'M';
    else
        c.unsupported = true;
}

// Maps an SQL type and its described size to a kind and a buffer size. It starts from 'X', so a
// branch that sets no kind drops the column. BindCols calls it again for every column when it
// starts over without memos, so the result must depend on the arguments alone.
tColumnChoice ChooseKind(SQLSMALLINT type, SQLULEN size, DBMSType dbms, bool memoAllowed, bool longAsChar) {
    tColumnChoice c;
    switch (type) {
    case SQL_CHAR:
    case SQL_WCHAR:
    case -95: // DB2 GRAPHIC
        c.kind = 'C';
        SetChar(c, size);
        break;
    case SQL_WVARCHAR:
        if (size == 0) {
            SetLong(c, memoAllowed);
        } else {
            c.kind = 'C';
            SetChar(c, size);
        }
        break;
    case SQL_VARCHAR:
    case -96: // DB2 VARGRAPHIC
        // Size 0 means the driver gives no length, so the column is taken as a long one. 1 to 8200
        // characters are bound as text, with a warning from 2048 on, and larger sizes are dropped.
        if (size == 0) {
            SetLong(c, memoAllowed);
        } else if (size <= kMaxCharColumn) {
            c.kind = 'C';
            SetChar(c, size);
            c.warnWide = size > kWideCharWarning;
        } else {
            c.warnTooBig = true;
        }
        break;
    case SQL_BIT:
        if (size <= kMaxCharColumn) {
            c.kind = 'C';
            SetChar(c, size);
            c.warnWide = size > kWideCharWarning;
        } else {
            c.warnTooBig = true;
        }
        break;
    case SQL_GUID:
        c.kind = 'C';
        // A GUID's text form has 36 characters, hyphens included, and the 37th byte is the NUL. It
        // is plain ASCII, so the four bytes per character of SetChar are not needed.
        c.size = 37;
        c.chars = 36;
        break;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
    case SQL_TINYINT:
    case SQL_BIGINT:
    case -114: // Informix BIGINT
        c.kind = 'N';
        // The described size is only recorded here. The value itself is fetched as an 8-byte
        // double inside the column record, so this number does not size any buffer.
        c.size = static_cast<int32_t>(std::min<SQLULEN>(size, kMaxColumnBytes));
        break;
    case SQL_DATE:
    case SQL_TIME:
    case SQL_TIMESTAMP:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP:
        c.kind = 'J';
        c.size = static_cast<int32_t>(std::min<SQLULEN>(size, kMaxColumnBytes));
        break;
    case SQL_LONGVARBINARY:
        if (longAsChar) {
            c.kind = 'C';
            SetChar(c, std::min<SQLULEN>(size, kLongAsCharCap));
        } else {
            SetLong(c, memoAllowed);
        }
        break;
    case SQL_LONGVARCHAR:
    case SQL_WLONGVARCHAR:
        // The order of these tests matters. Oracle and Tibero come first, so longAsChar has no
        // effect on them. Informix and generic ODBC prefer a memo while memos are allowed, and can
        // fall to the character branch only once they are not.
        if (dbms == DBMS_ORACLE || dbms == DBMS_TIBERO) {
            SetLong(c, memoAllowed);
        } else if ((dbms == DBMS_INFORMIX || dbms == DBMS_ODBC) && memoAllowed) {
            c.kind = 'M';
        } else if (longAsChar || dbms == DBMS_POSTGRES) {
            // PostgreSQL's text is its plain character type (an expression's too): a character column there.
            c.kind = 'C';
            // A size of 0 would leave a buffer for the NUL alone, so it is replaced by the cap.
            // With 4096 characters the buffer takes 4096 * 4 + 1 = 16385 bytes.
            SetChar(c, std::min<SQLULEN>(size == 0 ? kLongAsCharCap : size, kLongAsCharCap));
        } else {
            SetLong(c, memoAllowed);
        }
        break;
    case SQL_VARBINARY:
        // Binary data fetched as SQL_C_CHAR arrives as two hex digits per byte, so 16 bytes become
        // 32 characters, plus the NUL: 33. Other sizes are handled as long columns.
        if (dbms == DBMS_ORACLE && size == 16) {
            c.kind = 'C';
            c.size = 33;
            c.chars = 32;
        } else {
            SetLong(c, memoAllowed);
        }
        break;
    case -98: // DB2 BLOB
    case -99: // DB2 CLOB
        SetLong(c, memoAllowed);
        break;
    default:
        c.unsupported = true;
        break;
    }
    return c;
}

void ReportTooBig(tDBConnection *connection, int64_t size, int64_t limit) {
    // Each number in its own copy: the conversion buffer is the thread's one.
    tString sizeText(Int64ToStr(size));
    tString limitText(Int64ToStr(limit));
    tString text;
    text.sprintf(
        Tr("FIELD CONTENT TOO BIG (%s bytes). Increase MAXSTRINGSIZE configuration. (Current set = %s "
           "bytes)."),
        sizeText.c_str(), limitText.c_str());
    connection->SetError(-19, "tODBCStatement::GetBlobData", text.c_str(), true);
}

} // namespace

// Binds the result columns if rows are wanted and the binding is not already in place. It returns
// false when the statement yields no columns. The column count's return code stays local, so when
// nothing has to be bound the answer still reflects m_lastRC as an earlier call left it.
bool tODBCStatement::BindResultCols(bool) {
    if (m_retrieveData > 0) {
        SQLSMALLINT count = 0;
        SQLRETURN rc = tODBCConnection::Api().SQLNumResultCols(m_hstmt, &count);
        if (rc == SQL_ERROR || count == 0)
            return false;
        if (m_needBindCols)
            return BindCols(count);
    }
    return m_lastRC == SQL_SUCCESS;
}

// Tells whether the statement's columns still look as they did when BindCols last described them.
// Removed columns are compared too, because m_described holds every column of the result. Any
// difference in count, type, size, digits or name gives false, and m_lastRC is left alone.
bool tODBCStatement::DescribedAsBound() {
    const tODBCApi &api = tODBCConnection::Api();
    SQLSMALLINT count = 0;
    SQLRETURN rc = api.SQLNumResultCols(m_hstmt, &count);
    if (rc == SQL_ERROR || count < 0 || static_cast<size_t>(count) != m_described.size())
        return false;
    for (SQLUSMALLINT i = 1; i <= static_cast<SQLUSMALLINT>(count); ++i) {
        const tDescribedColumn &was = m_described[i - 1u];
        // This must be as long as the name buffer in BindCols. Both then cut a long name to the
        // same 63 characters, and a cut name still compares equal.
        char name[64] = {0};
        SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        rc = api.SQLDescribeCol(m_hstmt, i, (SQLCHAR *)name, sizeof name, &nameLen, &type, &size, &digits,
                                &nullable);
        name[sizeof name - 1] = '\0';
        if (rc == SQL_ERROR || type != was.Type || size != was.Size || digits != was.Digits ||
            was.Name != name)
            return false;
    }
    return true;
}

// Works in three steps: describe all columns and choose their kinds, lay out the records and the
// row buffer, then hand the addresses to the driver. Columns of kind 'X' are dropped on the way,
// so a record's index can differ from the driver's column number, which m_odbcColumnNo keeps.
bool tODBCStatement::BindCols(int16_t count) {
    m_bindLogged = false;
    // Cleared first, so that a failure while describing leaves no old description for
    // DescribedAsBound to match. The new one is moved in once every column has been described.
    m_described.clear();
    const tODBCApi &api = tODBCConnection::Api();
    tODBCConnection *conn = Conn();
    const DBMSType dbms = conn->GetDBMSType();
    const bool adjustNames = conn->GetSettings().AdjustColName;

    struct tDescribed {
        char name[64];
        SQLUSMALLINT number;
        tColumnChoice choice;
    };
    std::vector<tDescribed> kept;
    std::vector<tDescribedColumn> described;
    bool restart = true;
    // Runs at most twice. The second pass starts with m_memoInQuery false, so ChooseKind returns
    // no memo and the order check below cannot fire again. Both lists are emptied at the start of
    // each pass, or the columns already seen would appear twice.
    while (restart) {
        restart = false;
        kept.clear();
        described.clear();
        bool memoSeen = false;
        for (SQLUSMALLINT i = 1; i <= static_cast<SQLUSMALLINT>(count); ++i) {
            tDescribed d{};
            d.number = i;
            SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
            SQLULEN size = 0;
            m_lastRC = api.SQLDescribeCol(m_hstmt, i, (SQLCHAR *)d.name, sizeof d.name, &nameLen, &type,
                                          &size, &digits, &nullable);
            d.name[sizeof d.name - 1] = '\0';
            // A name longer than the record holds (an expression without an alias) is cut, nothing else.
            const bool nameCut = m_lastRC == SQL_SUCCESS_WITH_INFO && nameLen >= SQLSMALLINT(sizeof d.name);
            if (m_lastRC == SQL_ERROR || (m_lastRC == SQL_SUCCESS_WITH_INFO && !nameCut)) {
                tString extra;
                extra.sprintf(Tr("Query Column : %s"), d.name);
                SetLastError(conn->HandleError(this, "tODBCStatement::BindCols", extra.c_str(), m_lastRC,
                                               true, nullptr));
                return false;
            }
            // Recorded before the name is upper-cased or normalized, because DescribedAsBound
            // compares it with the name exactly as the driver gives it.
            described.push_back(tDescribedColumn{d.name, type, size, digits});
            if (adjustNames) {
                if (d.name[0] == '\0') {
                    // The number is the driver's position and counts removed columns too: an
                    // unnamed third column becomes CFIELD3 even if the second was dropped.
                    std::snprintf(d.name, sizeof d.name, "CFIELD%i", static_cast<int>(i));
                } else {
                    for (char *p = d.name; *p; ++p)
                        *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
                    NormalizeColumnName(d.name, i, sizeof d.name);
                }
            }
            d.choice = ChooseKind(type, size, dbms, m_memoInQuery, m_longAsChar);
            // Memos must come last. For an integer, a VARCHAR(MAX) and another integer, the third
            // column trips this check. The second pass then drops column 2 as unsupported and
            // keeps columns 1 and 3.
            if (m_memoInQuery && memoSeen && d.choice.kind != 'M') {
                tString text;
                text.sprintf(
                    Tr("Invalid Field Order in Query -- Memo fields REMOVED -- They must be grouped at the "
                       "end of the Query.\nQuery: %s\n"),
                    m_text.c_str());
                conn->SetError(-19, "tODBCStatement::BindCols", text.c_str(), true);
                m_bindLogged = true;
                m_memoInQuery = false;
                restart = true;
                break;
            }
            if (d.choice.kind == 'M')
                memoSeen = true;
            if (d.choice.warnWide || d.choice.warnTooBig || d.choice.unsupported) {
                tString text;
                if (d.choice.warnWide)
                    text.sprintf(Tr("Column [%s] type [%i] bind using (%i) bytes exceeded 2047 bytes. (from "
                                    "tODBCStatement::BindCols)\n"),
                                 d.name, type, d.choice.size);
                else if (d.choice.warnTooBig)
                    text.sprintf(Tr("Column [%s] type [%i] IGNORED : Precision (%i) TOO BIG (from "
                                    "tODBCStatement::BindCols)\n"),
                                 d.name, type, static_cast<int>(size));
                else
                    text.sprintf(
                        Tr("Unsupported column type [%i] in field %s - Column removed from result set - not "
                           "supported in query - (tODBCStatement::BindCols)\n"),
                        type, d.name);
                conn->LogWarning("tODBCStatement::BindCols", text.c_str());
                m_bindLogged = true;
            }
            if (d.choice.kind == 'X')
                continue;
            // Only a warning: the column is still kept and bound. Memos are exempt because a size
            // of 0 is what marks many of them as long.
            if (size == 0 && type != SQL_INTEGER && d.choice.kind != 'M') {
                tString text;
                text.sprintf(Tr("Supported column type [%i] described in field [%s] with SIZE = 0.\n"), type,
                             d.name);
                conn->LogWarning("tODBCStatement::BindCols", text.c_str());
                m_bindLogged = true;
            }
            kept.push_back(d);
        }
    }

    m_described = std::move(described);
    const int16_t n = static_cast<int16_t>(kept.size());
    // The records are allocated anew only when their number changes. Otherwise the existing ones
    // are reused, and the loop below overwrites their name, kind, size and offset.
    if (n != m_columnCount || m_columns.size() != static_cast<size_t>(n)) {
        FreeColumns();
        AllocColumns(n);
    }
    m_odbcColumnNo.assign(kept.size(), 0);
    m_declaredChars.assign(kept.size(), 0);
    int32_t rowSize = 0;
    for (int16_t c = 0; c < n; ++c) {
        tColumnRecord &rec = m_columns[static_cast<size_t>(c)];
        const tDescribed &d = kept[static_cast<size_t>(c)];
        std::memcpy(rec.Name, d.name, sizeof rec.Name);
        rec.Kind = d.choice.kind;
        rec.Size = static_cast<int16_t>(d.choice.kind == 'M' ? 0 : d.choice.size);
        // Only text columns take room in the row buffer, since numbers and timestamps live in the
        // record's own Value. For a VARCHAR(10), an integer and a VARCHAR(20), the offsets are 0,
        // 41 and 41, and the row takes 41 + 81 = 122 bytes.
        rec.Offset = rowSize;
        if (rec.Kind == 'C')
            rowSize += rec.Size;
        m_boundFlags[static_cast<size_t>(c)] = 1;
        m_odbcColumnNo[static_cast<size_t>(c)] = d.number;
        m_declaredChars[static_cast<size_t>(c)] = d.choice.chars;
    }
    if (rowSize > 0)
        SetRowBufferSize(rowSize);

    // A separate loop, because the buffer's address can be handed out only after the whole row
    // size is known and set. The driver keeps the bound pointers and writes through them at each
    // fetch, so neither the row buffer nor the records may move while the binding stands.
    for (int16_t c = 0; c < n; ++c) {
        tColumnRecord &rec = m_columns[static_cast<size_t>(c)];
        SQLUSMALLINT number = m_odbcColumnNo[static_cast<size_t>(c)];
        SQLLEN *ind = reinterpret_cast<SQLLEN *>(&rec.LengthInd);
        switch (rec.Kind) {
        case 'C':
            rec.Value.Text = GetRowBuffer() + rec.Offset;
            // Informix text is bound as binary, so the driver adds no NUL and the value may fill
            // all of rec.Size. Elsewhere the last byte belongs to the NUL. CutColumn makes the
            // same distinction, and the two must stay in step.
            m_lastRC = api.SQLBindCol(m_hstmt, number, dbms == DBMS_INFORMIX ? SQL_C_BINARY : SQL_C_CHAR,
                                      rec.Value.Text, rec.Size, ind);
            break;
        case 'N':
            m_lastRC = api.SQLBindCol(m_hstmt, number, SQL_C_DOUBLE, &rec.Value.Number, 8, ind);
            break;
        case 'J':
            m_lastRC = api.SQLBindCol(m_hstmt, number, SQL_C_TIMESTAMP, &rec.Value.Stamp, 16, ind);
            break;
        default:
            continue; // memo columns are read apart
        }
        // Binding has no harmless warnings here: SQL_SUCCESS_WITH_INFO stops it just as an error
        // does.
        if (m_lastRC == SQL_ERROR || m_lastRC == SQL_SUCCESS_WITH_INFO) {
            tString extra;
            extra.sprintf(Tr("Bind Column : %s Type %c"), rec.Name, rec.Kind);
            SetLastError(
                conn->HandleError(this, "tODBCStatement::BindCols", extra.c_str(), m_lastRC, true, nullptr));
            return false;
        }
    }
    SetBoundRowSize(rowSize);
    return true;
}

// Detaches the columns from record index first (zero-based) to the end, so that later fetches no
// longer write to them. Memos are skipped because they were never bound. With no statement handle
// or a negative index nothing changes, not even the flags.
void tODBCStatement::UnbindColumnsFrom(int16_t first) {
    if (m_hstmt == SQL_NULL_HSTMT || first < 0)
        return;
    const tODBCApi &api = tODBCConnection::Api();
    for (int16_t c = first; c < m_columnCount && static_cast<size_t>(c) < m_columns.size(); ++c) {
        tColumnRecord &rec = m_columns[static_cast<size_t>(c)];
        if (rec.Kind == 'M' || static_cast<size_t>(c) >= m_odbcColumnNo.size())
            continue;
        // A null target pointer is how ODBC unbinds a single column. The indicator is then set to
        // NULL, so the record does not go on showing the length of its last value.
        api.SQLBindCol(m_hstmt, m_odbcColumnNo[static_cast<size_t>(c)], SQL_C_CHAR, nullptr, 0, nullptr);
        rec.LengthInd = SQL_NULL_DATA;
    }
    // The next execution binds every column again.
    m_keptColumns = false;
    m_needBindCols = true;
}

// Moves to the next row, which the driver writes into the bound records. False means either the
// end of the data or a failure, and m_fetchFailed tells the two apart once SQLFetch has been
// called.
bool tODBCStatement::Fetch() {
    if (m_hstmt == SQL_NULL_HSTMT) {
        m_connection->LogWarning("tODBCStatement::Fetch",
                                 Tr("Statement NOT OPENED or ALREADY CLOSED for Fetch Operation"));
        return false;
    }
    m_fetchFailed = false;
    m_lastRC = tODBCConnection::Api().SQLFetch(m_hstmt);
    if (m_connection->IsVerbose()) {
        tString text;
        text.sprintf(Tr("Ret [%i]"), m_lastRC);
        m_connection->VerboseLog("tODBCStatement::Fetch", text.c_str(), false);
    }
    if (m_lastRC == SQL_SUCCESS)
        return true;
    if (m_lastRC == SQL_NO_DATA)
        return false;
    if (m_lastRC == SQL_SUCCESS_WITH_INFO) {
        // A value cut to its buffer would reach the client as if it were whole.
        tString message;
        char state[8];
        SQLINTEGER native = 0;
        char text[513];
        bool truncated = false;
        // One fetch can leave several diagnostic records, and the truncation need not be the
        // first, so they are read until none is left, up to 63. A row with other warnings only is
        // accepted.
        for (SQLSMALLINT r = 1; r < 64; ++r) {
            SQLRETURN rc = Conn()->ReadDiagRecord(this, r, state, &native, text, 512, false);
            if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO)
                break;
            if (std::strcmp(state, "01004") == 0)
                truncated = true;
        }
        // With m_cutsChecked set, a row with cut values is returned as a good one. Otherwise the
        // fetch fails with -19 and names the first column found cut.
        if (!truncated || m_cutsChecked)
            return true;
        tString report;
        report.sprintf(Tr("Column value truncated by the driver (SQLSTATE 01004) in column %s. Query: %s\n"),
                       CutColumn(), m_text.c_str());
        m_connection->SetError(-19, "tODBCStatement::Fetch", report.c_str(), true);
        SetLastError(-19);
        m_fetchFailed = true;
        return false;
    }
    Fail("tODBCStatement::Fetch", m_text.c_str(), m_lastRC, true, nullptr, false);
    m_fetchFailed = true;
    return false;
}

const char *tODBCStatement::CutColumn() const {
    // A bound text's indicator gives its whole length: past the buffer (its NUL left out), it was cut.
    const bool binaryText = Conn()->GetDBMSType() == DBMS_INFORMIX;
    for (int16_t c = 0; c < m_columnCount && static_cast<size_t>(c) < m_columns.size(); ++c) {
        const tColumnRecord &rec = m_columns[static_cast<size_t>(c)];
        const SQLLEN whole = static_cast<SQLLEN>(rec.LengthInd);
        // A VARCHAR(10) has 41 bytes, 40 of them for text: a length of 40 is whole and 41 is cut,
        // though on Informix 41 still fits. A NULL's indicator is negative and differs from
        // SQL_NO_TOTAL, so it does not count as cut.
        if (rec.Kind == 'C' && (whole == SQL_NO_TOTAL || whole > rec.Size - (binaryText ? 0 : 1)))
            return rec.Name;
    }
    return "?";
}

// Runs a query and reads the first column of its first row into out. A missing row is an error
// (-25), whereas a row whose value is NULL succeeds with an empty out.
bool tODBCStatement::GetBlob(const char *sql, tString &out) {
    if (!CheckWriteAllowed(sql, "tODBCStatement::GetBlob")) {
        out.Clear();
        return false;
    }
    bool trace = m_connection->IsTraceOn();
    if (trace)
        m_connection->TraceBegin("tODBCStatement::GetBlob");
    Open(false);
    tAutoRunningStmt running(this);
    m_text = sql;
    VerboseSQL("tODBCStatement::GetBlob", sql);
    if (trace)
        m_connection->TraceEnd(sql);
    const tODBCApi &api = tODBCConnection::Api();
    m_lastRC = api.SQLPrepare(m_hstmt, (SQLCHAR *)sql, SQL_NTS);
    if (m_lastRC != SQL_ERROR)
        m_lastRC = api.SQLExecute(m_hstmt);
    if (m_lastRC != SQL_ERROR) {
        m_lastRC = api.SQLFetch(m_hstmt);
        if (m_lastRC == SQL_SUCCESS || m_lastRC == SQL_SUCCESS_WITH_INFO) {
            // GetBlobData takes the size of its first read from the length of out, so this lets
            // most of 64 KB arrive in one call. A longer string passed by the caller keeps its
            // length.
            if (out.Length() < 65536)
                out.SetLength(65536);
            return GetBlobData(1, out);
        }
        if (m_lastRC == SQL_NO_DATA) {
            tString text(sql);
            text += " -- ";
            text += Tr("Failed to retrieve MEMO field (SQL_NO_DATA)");
            m_connection->SetError(-25, "tODBCStatement::GetBlob", text.c_str(), true);
            SetLastError(-25);
            out.Clear();
            return false;
        }
    }
    out.Clear();
    Fail("tODBCStatement::GetBlob", sql, m_lastRC, true, nullptr, false);
    return false;
}

// Reads one value of the current row, numbered from 1 as the driver counts. On entry the length of
// out sets the size of the first read; on success out holds the value, or is empty for NULL. The
// first read usually tells the total length, and the rest is then fetched in one go, or piece by
// piece if the total is unknown.
bool tODBCStatement::GetBlobData(int32_t column, tString &out) {
    if (m_hstmt == SQL_NULL_HSTMT)
        return false;
    SetLastError(0);
    const tODBCApi &api = tODBCConnection::Api();
    char name[64];
    SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    SQLUSMALLINT c = static_cast<SQLUSMALLINT>(column);
    m_lastRC = api.SQLDescribeCol(m_hstmt, c, (SQLCHAR *)name, sizeof name, &nameLen, &type, &size, &digits,
                                  &nullable);
    if (m_lastRC == SQL_ERROR || m_lastRC == SQL_SUCCESS_WITH_INFO) {
        Fail("tODBCStatement::GetBlobData", "_SQLDescribeCol", m_lastRC, true, nullptr, false);
        return false;
    }
    // Values must stay 1024 bytes below the configured string limit. One whose announced length
    // reaches this mark is refused before any more of it is read.
    const int64_t limit = static_cast<int64_t>(GetStringSizeLimit()) - 1024;
    if (out.Length() < 2)
        out.SetLength(2);
    int64_t piece = out.Length() - 1;
    // Bytes are read as they are held; a text as characters, but DB2's as bytes too. Only a text gets the NUL
    // that ends it: a binary value's bytes are all its own.
    const bool bytes =
        type == SQL_LONGVARBINARY || type == SQL_VARBINARY || type == SQL_BINARY || type == -98;
    const bool binary = bytes || Conn()->GetDBMSType() == DBMS_DB2;
    SQLLEN ind = 0;
    char *buffer = out.Reserve(out.Length());
    m_lastRC = api.SQLGetData(m_hstmt, c, binary ? SQL_C_BINARY : SQL_C_CHAR, buffer, piece, &ind);
    if (m_lastRC == SQL_ERROR) {
        Fail("tODBCStatement::GetBlobData", "_SQLGetData", SQL_ERROR, true, nullptr, false);
        return false;
    }
    // From here on piece counts data bytes only. With out at 65536, the driver was offered 65535
    // bytes and a character read fills at most 65534 of them with text.
    if (!binary)
        piece -= 1; // the driver ends a character piece with a NUL
    if (ind == SQL_NULL_DATA || m_lastRC == SQL_NO_DATA) {
        out.Clear();
        return true;
    }
    // On the first read the indicator gives the length of the whole value, not of the part
    // delivered, or SQL_NO_TOTAL if the driver cannot tell.
    int64_t total = ind;
    if (total != SQL_NO_TOTAL && total >= limit) {
        ReportTooBig(m_connection, total, limit);
        SetLastError(-19);
        out.Clear();
        return false;
    }
    if (total == SQL_NO_TOTAL || total > piece) {
        // Read the rest; without a total, piece by piece up to the limit.
        int64_t have = piece;
        for (;;) {
            // For a total of 200000 with 65534 bytes read, room is 200001 and one more read brings
            // the missing 134466. Without a total the buffer grows by 1 MB at a time up to the
            // limit, and once the limit is reached with data still pending, the value is refused.
            int64_t room = total == SQL_NO_TOTAL ? std::min<int64_t>(have + 1048576, limit) : total + 1;
            if (room <= have) {
                if (total == SQL_NO_TOTAL) {
                    ReportTooBig(m_connection, have, limit);
                    SetLastError(-19);
                    out.Clear();
                    return false;
                }
                break;
            }
            buffer = out.Reserve(static_cast<int>(room));
            SQLLEN ind2 = 0;
            // The rest is read as binary, so no NUL is put between pieces. It starts at have,
            // which is where a first character piece ended with its NUL, and so overwrites it.
            m_lastRC = api.SQLGetData(m_hstmt, c, SQL_C_BINARY, buffer + have, room - have, &ind2);
            if (m_lastRC == SQL_NO_DATA)
                break;
            if (m_lastRC == SQL_ERROR) {
                Fail("tODBCStatement::GetBlobData", nullptr, SQL_ERROR, true, nullptr, false);
                return false;
            }
            if (ind2 == SQL_NO_TOTAL) {
                // More data remains and its length is unknown, so this read is taken to have
                // filled the buffer up to room.
                have = room;
                continue;
            }
            // The indicator gives what was left before this call, which may be more than fitted,
            // so it is capped by the space offered. SQL_SUCCESS then means that nothing is left,
            // and any other result goes round again.
            int64_t got = std::min<int64_t>(ind2, room - have);
            have += got;
            if (m_lastRC == SQL_SUCCESS)
                break;
        }
        total = have;
    }
    if (total < 1) {
        out.Clear();
        return true;
    }
    // One byte more than the value, for the NUL written below.
    buffer = out.Reserve(static_cast<int>(total + 1));
    // A binary value gets a NUL behind it that its length does not count. A text's length does
    // include the NUL: "abc" gives 4. If a text already ends with a NUL, as one read as bytes may,
    // no second one is added.
    if (bytes) {
        buffer[total] = '\0';
        out.SetLength(static_cast<int>(total));
    } else if (buffer[total - 1] != '\0') {
        buffer[total] = '\0';
        out.SetLength(static_cast<int>(total + 1));
    } else {
        out.SetLength(static_cast<int>(total));
    }
    return true;
}

} // namespace vandrel
