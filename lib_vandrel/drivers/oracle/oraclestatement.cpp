/*
 * Runs SQL for the Oracle driver along one of two paths: through m_oci when the connection has an
 * OCI session, otherwise through the tODBCStatement base. A usual OCI run opens a handle,
 * prepares, binds by zero-based position and executes; then the result columns are laid over the
 * row buffer, which Fetch fills and decodes. OCI reads bound values by address, so they are kept
 * in members, or in locals that outlast the execution. Prepared state, the text to run again and
 * the number of bound positions carry over between calls until Close drops them.
 */
#include "lib_vandrel/drivers/oracle/oraclestatement.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "lib_base/consolelog.h"
#include "lib_base/memstream.h"
#include "lib_base/translate.h"
#include "lib_vandrel/dbconn/datafields.h"
#include "lib_vandrel/drivers/oracle/oci8.h"
#include "lib_vandrel/drivers/oracle/oracleconnection.h"
#include "lib_vandrel/drivers/oracle/oraclesql.h"

namespace vandrel {

namespace {

const char *const kContext = "tOracleStmt";

const char *Tr(const char *text) {
    return Translate(kContext, text);
}

// A value of an array list may not be longer than this.
constexpr int32_t kListValueLimit = 512;

} // namespace

tOracleStmt::tOracleStmt(tOracleConnection *connection) : tODBCStatement(connection) {
    // From here on a null m_oci is what marks the ODBC path; the other methods test it first and
    // hand over to the base class.
    if (!connection->IsOracleODBC() && connection->GetOCI() != nullptr) {
        m_session = connection->GetOCI();
        m_oci.reset(m_session->NewStatement(connection));
    }
    m_fetchRows = tDBConnection::GetConfigInt("ORACLE", connection->GetAlias(), "OCIPrefetch", 50);
    if (m_oci)
        m_oci->SetPrefetchRows(m_fetchRows);
}

tOracleStmt::~tOracleStmt() {
    if (m_oci) {
        // The columns go while m_oci still exists: their memo locators are freed through it, and
        // FreeMemoLocators does nothing once it is null.
        FreeColumns();
        m_oci->Close();
        m_oci.reset();
    }
}

tOracleConnection *tOracleStmt::OraConn() const {
    // The cast is unchecked. It holds because the constructor accepts nothing but a
    // tOracleConnection.
    return static_cast<tOracleConnection *>(m_connection);
}

// Clears only the error code and status of the previous call; the handle, its binds and the
// columns stay as they are.
void tOracleStmt::Reset() {
    SetLastError(0);
    m_lastStatus = 0;
}

// For the OCI path only, and to be called before Close, because it reads the status of the last
// OCI call from m_oci. What HandleError returns becomes this statement's last error.
void tOracleStmt::Report(const char *where, const char *sql, bool log, const char *extra) {
    m_lastStatus = static_cast<uint32_t>(m_oci->GetLastStatus());
    SetLastError(m_connection->HandleError(this, where, sql, static_cast<int32_t>(m_lastStatus), log, extra));
}

// The code -19 marks errors raised here rather than by the server. The result is false on every
// call, so a caller can return it directly.
bool tOracleStmt::Refused(const char *where, const char *what) {
    tString text;
    text.sprintf(Tr("%s is not available on this connection."), what);
    m_connection->SetError(-19, where, text.c_str(), true);
    SetLastError(-19);
    return false;
}

int32_t tOracleStmt::GetRowCount() {
    if (!m_oci)
        return tODBCStatement::GetRowCount();
    return static_cast<int32_t>(m_oci->GetRowCount());
}

void tOracleStmt::SetFetchRows(int32_t rows) {
    // Kept on both paths, while only an OCI statement is told of it.
    m_fetchRows = rows;
    if (m_oci)
        m_oci->SetPrefetchRows(rows);
}

void *tOracleStmt::GetHandle() {
    if (!m_oci)
        return tODBCStatement::GetHandle();
    return m_oci->GetHandle();
}

// Nothing is returned: a failure is reported here, and the callers find it by asking
// m_oci->IsOpen(). The scanEscapes flag matters only to the ODBC path.
void tOracleStmt::Open(bool scanEscapes) {
    if (!m_oci) {
        tODBCStatement::Open(scanEscapes);
        return;
    }
    m_boundCount = 0; // a new statement handle holds no bind
    if (!m_oci->Open())
        Report("tOracleStmt::Open", nullptr, true, nullptr);
}

void tOracleStmt::Close() {
    if (!m_oci) {
        tODBCStatement::Close();
        return;
    }
    // The locators are freed before the handle is closed, and their records are zeroed, so a later
    // FreeColumns finds nothing to free twice.
    FreeMemoLocators();
    m_oci->Close();
    m_rerunText.Clear();
    // With the handle gone its column layout is void too, so the next ExecRecnoStmt or SqlBind has
    // to lay the columns out again. Clearing the rerun text above likewise keeps ExecSqlStmt from
    // repeating a closed statement.
    m_rebind = true;
    m_prepared = false;
    m_boundCount = 0;
    SetSQLSize(0);
}

bool tOracleStmt::Prepare(const char *sql, const char *where) {
    if (!m_oci)
        return tODBCStatement::Prepare(sql, where);
    // Both checks come before a handle is opened. ExecRecnoStmt and ExecSqlStmt test only the
    // connection when they run a prepared text, since its right to write was checked here.
    if (!CheckConnected(where) || !CheckWriteAllowed(sql, where))
        return false;
    bool trace = m_connection->IsTraceOn();
    if (trace)
        m_connection->TraceBegin(where);
    Reset();
    Open(false);
    m_rerunText.Clear();
    if (!m_oci->IsOpen() || !m_oci->Prepare(sql)) {
        Report("tOracleStmt::Prepare", sql, true, nullptr);
        return false;
    }
    if (trace)
        m_connection->TraceEnd(sql);
    // This flag is what ExecRecnoStmt and ExecSqlStmt ask for, and Close takes it back. The copy
    // in m_preparedSQL gives ExecSqlStmt, which receives no text, something to report and trace.
    m_prepared = true;
    m_preparedSQL = sql;
    m_text = sql;
    return true;
}

// The name of the trigger a CREATE [OR REPLACE] TRIGGER text makes; empty for any other text.
static std::string CreatedTrigger(const char *sql) {
    std::vector<std::string> words;
    // Five words are enough for the longest form, CREATE OR REPLACE TRIGGER name, so the body of a
    // long trigger is never split.
    for (const char *p = sql; *p != '\0' && words.size() < 5;) {
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
            ++p;
        const char *start = p;
        while (*p != '\0' && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n')
            ++p;
        if (p > start)
            words.emplace_back(start, p);
    }
    auto is = [&](size_t i, const char *word) { return i < words.size() && strcasecmp(words[i].c_str(), word) == 0; };
    if (!is(0, "CREATE"))
        return "";
    // The place of TRIGGER depends on OR REPLACE: "create or replace trigger trg_a ..." gives 3
    // and the name is word 4, while "create trigger trg_a ..." gives 1 and the name is word 2.
    const size_t at = is(1, "OR") && is(2, "REPLACE") ? 3 : 1;
    if (!is(at, "TRIGGER") || at + 1 >= words.size())
        return "";
    std::string name = words[at + 1];
    // Oracle's dictionary holds unquoted names in upper case, so "trg_a" has to be looked up as
    // "TRG_A".
    for (char &c : name)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

bool tOracleStmt::ExecDirect(const char *sql, const char *where, bool log, bool queryTrace) {
    if (!m_oci) {
        if (!tODBCStatement::ExecDirect(sql, where, log, false))
            return false;
        // The ODBC driver answers a trigger compiled with errors as a success with a warning: the
        // dictionary tells.
        const std::string trigger = sql != nullptr ? CreatedTrigger(sql) : std::string();
        // Any text that creates no trigger ends here as a success, and so does one whose name
        // IsSafeName refuses: its errors are not looked up.
        if (trigger.empty() || !m_connection->IsSafeName(trigger.c_str()))
            return true;
        tString check("SELECT NAME FROM USER_ERRORS WHERE TYPE = 'TRIGGER' AND NAME = ");
        check += m_connection->GetParamMarker(0);
        tBindParamList params;
        params.Add(new tBindParam('C', const_cast<char *>(trigger.c_str()), static_cast<int32_t>(trigger.size()),
                                  true));
        // A second statement asks the dictionary, so this one keeps the outcome of its own
        // execution until the answer is known.
        tOracleStmt errors(OraConn());
        // One fetched row is enough to prove errors. No row, or a check that cannot be run, leaves
        // the call a success.
        const bool failed = errors.ExecuteWithParams(check.c_str(), &params, where, true, false) && errors.Fetch();
        errors.Close();
        if (!failed)
            return true;
        tString text;
        text.sprintf(Tr("Trigger %s was created with compilation errors.\n"), trigger.c_str());
        m_connection->SetError(-19, where, text.c_str(), true);
        SetLastError(-19);
        Close();
        return false;
    }
    if (!CheckConnected(where))
        return false;
    bool trace = m_connection->IsTraceOn();
    bool query = m_connection->IsQueryStatement(sql);
    Reset();
    if (!CheckWriteAllowed(sql, where))
        return false;
    if (trace)
        m_connection->TraceBegin(where);
    // Set before each run because BindCols may have switched LOB columns off on this same m_oci
    // for an earlier query whose memo columns did not stand last.
    m_oci->SetLobColumnsAllowed(m_connection->GetDBServer() != nullptr && GetMemoInQuery());
    SetSQLSize(static_cast<int32_t>(std::strlen(sql)));
    m_rerunText.Clear();
    bool ok = m_oci->ExecSQL(sql);
    if (ok) {
        m_text = sql;
        // A statement can run and still fail here, when its columns cannot be bound. For anything
        // but a query this only confirms the status.
        ok = BindResultCols(query);
        if (ok && trace)
            queryTrace ? m_connection->TraceEndQuery(sql) : m_connection->TraceEnd(sql);
    } else {
        // Reported before Close, while m_oci still holds the status of the failed execution.
        Report(where, sql, log, nullptr);
        Close();
    }
    VerboseSQL(where, sql);
    return ok;
}

bool tOracleStmt::ExecuteWithParams(const char *sql, tBindParamList *params, const char *where, bool log,
                                    bool queryTrace) {
    if (!m_oci)
        return tODBCStatement::ExecuteWithParams(sql, params, where, log, false);
    // Until this text has run, no earlier one is run again with the next values.
    m_rerunText.Clear();
    // The server's own statements (the view and index registries) mark their parameters with "?", which OCI
    // does not know: they become :1, :2, ... here.
    tString converted(sql != nullptr ? sql : "");
    ConvertMarkersToOCI(converted);
    // From here on sql points into converted, which lives until the method returns. A null text
    // has become an empty one by now.
    sql = converted.c_str();
    if (!CheckConnected(where) || !CheckWriteAllowed(sql, where))
        return false;
    bool trace = m_connection->IsTraceOn();
    if (trace)
        m_connection->TraceBegin(where);
    Reset();
    Open(false);
    // A query with values keeps its memo columns as one without does.
    m_oci->SetLobColumnsAllowed(m_connection->GetDBServer() != nullptr && GetMemoInQuery());
    tString dump;
    // Dumped before binding, so that errors from the prepare on can show the values as well as the
    // text.
    if (params != nullptr)
        DumpBindParams(*params, dump);
    if (!m_oci->IsOpen() || !m_oci->Prepare(sql)) {
        Report(where, sql, log, dump.c_str());
        return false;
    }
    int count = params != nullptr ? params->Count() : 0;
    // Both vectors get their full size before the first bind. OCI is given addresses inside them,
    // and growing them in the loop would move elements that are already bound.
    m_dates.assign(static_cast<size_t>(count), OCIDate{});
    m_texts.assign(static_cast<size_t>(count), tString());
    bool bound = true;
    int32_t size = 0;
    bool tibero = m_connection->BindNumbersAsText();
    for (int k = 0; k < count && bound; ++k) {
        tBindParam *p = (*params)[k];
        size += p->GetLength();
        switch (p->GetType()) {
        case 'C':
            // The hint chooses text that ends at its zero byte; without it the value goes as
            // fixed-width text of exactly GetLength bytes.
            bound = p->GetSqlTypeHint() == tOracleStmt::kVarTextHint
                        ? m_oci->BindTextParam(static_cast<const char *>(p->GetValue()), p->GetLength(), k)
                        : m_oci->BindCharParam(static_cast<const char *>(p->GetValue()), p->GetLength(), k);
            break;
        case 'D':
            // A date travels as its 8 raw characters, and an empty one as NULL.
            bound = p->IsNull() ? m_oci->BindNull(k) : m_oci->BindCharParam(p->GetRawValue(), 8, k);
            break;
        case 'J': {
            if (p->IsNull()) {
                bound = m_oci->BindNull(k);
                break;
            }
            const tODBCTimestamp *s = static_cast<const tODBCTimestamp *>(p->GetValue());
            // Filled in place in the member vector, so the address bound below stays valid until
            // the statement runs.
            OCIDate &d = m_dates[static_cast<size_t>(k)];
            d.OCIDateYYYY = s->year;
            d.OCIDateMM = static_cast<ub1>(s->month);
            d.OCIDateDD = static_cast<ub1>(s->day);
            d.OCIDateTime.OCITimeHH = static_cast<ub1>(s->hour);
            d.OCIDateTime.OCITimeMI = static_cast<ub1>(s->minute);
            d.OCIDateTime.OCITimeSS = static_cast<ub1>(s->second);
            bound = m_oci->BindDateParam(&d, sizeof d, k);
            break;
        }
        case 'L':
            bound = m_oci->BindCharParam(p->GetRawValue(), 1, k);
            break;
        case 'N':
        case 'R': {
            double *value = static_cast<double *>(p->GetValue());
            if (tibero) {
                tString &text = m_texts[static_cast<size_t>(k)];
                // Type R is written without decimals and N with ten: 12 as R becomes "12", 1.5 as
                // N becomes "1.5000000000". The text is kept in m_texts because its address is
                // what gets bound.
                text.sprintf(p->GetType() == 'R' ? "%.0f" : "%.10f", *value);
                bound = m_oci->BindCharParam(text.c_str(), text.Length(), k);
            } else {
                // Bound at the address inside the caller's list, so the list must stay alive and
                // unchanged until the execution below.
                bound = m_oci->BindDoubleParam(value, k);
            }
            break;
        }
        default:
            ConsoleLogPrintf("[tOracleStmt::ExecuteWithParams] Unknown Type %c\n", p->GetType());
            bound = false;
            break;
        }
    }
    // Here the size is the sum of the values' lengths, not the length of the text as in
    // ExecDirect.
    SetSQLSize(size);
    bool ok = false;
    if (!bound) {
        Report(where, sql, log, dump.c_str());
    } else if (m_oci->ExecPrepared()) {
        m_text = sql;
        ok = BindResultCols(m_connection->IsQueryStatement(sql));
        // Set only after the columns are bound too, so ExecSqlStmt repeats nothing but a text that
        // fully worked. It already has its :1 markers, so converting it again on a rerun changes
        // nothing.
        if (ok)
            m_rerunText = sql;
    } else {
        Report(where, sql, log, dump.c_str());
        Close();
    }
    if (ok && trace) {
        tString text(sql);
        text += dump;
        queryTrace ? m_connection->TraceEndQuery(text.c_str()) : m_connection->TraceEnd(text.c_str());
    }
    VerboseSQL(where, sql);
    return ok;
}

// Does what Report does, with "BindStrInput" in place of the SQL text, then closes the handle. The
// status is saved first, because it belongs to the failed bind. Both array methods end with it
// when a bind fails.
bool tOracleStmt::ArrayBindFailed(const char *where) {
    m_lastStatus = static_cast<uint32_t>(m_oci->GetLastStatus());
    SetLastError(
        m_connection->HandleError(this, where, "BindStrInput", static_cast<int32_t>(m_lastStatus), true, nullptr));
    Close();
    return false;
}

bool tOracleStmt::ExecArrayFromStream(const char *sql, const char *where, tArray<tField> &fields,
                                      TMemoryStream &data, int32_t rows, bool generateRecnos,
                                      int64_t firstRecno) {
    if (!m_oci)
        return tODBCStatement::ExecArrayFromStream(sql, where, fields, data, rows, generateRecnos,
                                                   firstRecno);
    // Stays 0 on every failure, so a caller never sees the row count of an earlier array.
    m_arrayRows = 0;
    if (!CheckConnected(where) || !CheckWriteAllowed(sql, where))
        return false;
    const int32_t fieldCount = fields.Count();
    tString message;
    // The field count is checked even when there are no rows; after that, zero rows is a success
    // that prepares nothing.
    if (rows < 0 || fieldCount < 1)
        return RefuseArray(where, message.sprintf(Tr("Invalid bulk insert of %d rows and %d fields.\n"), rows,
                                                  fieldCount));
    if (rows == 0)
        return true;
    // Every width is known before anything is allocated: the row count comes from a client.
    std::vector<int32_t> widths(static_cast<size_t>(fieldCount));
    // Summed in 64 bits so that many wide fields cannot overflow it before ArraysFit weighs it
    // against the row count.
    int64_t rowBytes = 0;
    for (int32_t f = 0; f < fieldCount; ++f) {
        const tField *field = fields.Get(f);
        if (field->Type == 'J')
            return RefuseArray(where, tString(Tr("Native Date not supported.")));
        // A memo counts only as a pointer to its locator, 8 bytes on a 64-bit platform, since its
        // content goes into a temporary LOB and not into the array.
        const int32_t width =
            field->Type == 'M' ? static_cast<int32_t>(sizeof(OCILobLocator *)) : ArrayValueWidth(*field);
        widths[static_cast<size_t>(f)] = width;
        rowBytes += width;
    }
    if (!ArraysFit(where, rowBytes, rows))
        return false;
    // Each value in the stream, in row order; a value of a field with no room for it is refused. The first
    // pass only checks, before anything is made: a refused stream costs no temporary LOB.
    const uint32_t streamStart = data.GetPosition();
    // Walks the stream once and hands each value to take, which ends the walk by returning false.
    // It is run twice, with a take that accepts everything and then with the one that fills the
    // buffers, so both passes read and check in the same way.
    auto eachValue = [&](auto &&take) {
        for (int32_t r = 0; r < rows; ++r) {
            for (int32_t f = 0; f < fieldCount; ++f) {
                const tField *field = fields.Get(f);
                char recno[32];
                const char *bytes = nullptr;
                int32_t length = 0;
                // A generated record number takes nothing from the stream, so the stream must not
                // hold a value for that field. With firstRecno 101, three rows get 101, 102 and
                // 103.
                if (generateRecnos && field->Name == "R_E_C_N_O_") {
                    length =
                        std::snprintf(recno, sizeof recno, "%lld", static_cast<long long>(firstRecno + r));
                    bytes = recno;
                } else if (!NextStreamValue(data, r + 1, f + 1, where, bytes, length)) {
                    return false;
                }
                const int32_t width = widths[static_cast<size_t>(f)];
                // A value that exactly fills its width passes. Memos have no limit here, because
                // their width is that of a pointer. Messages count rows and columns from 1.
                if (field->Type != 'M' && length > width)
                    return RefuseArray(where,
                                       message.sprintf(Tr("Invalid bind parameter size %d - Expected %d (Row "
                                                          "%d Col %d)\n"),
                                                       length, width, r + 1, f + 1));
                if (!take(*field, r, f, bytes, length))
                    return false;
            }
        }
        return true;
    };
    if (!eachValue([](const tField &, int32_t, int32_t, const char *, int32_t) { return true; }))
        return false;
    // The checking pass has used up the stream, so the filling pass has to start again from the
    // position noted before it.
    data.Seek(streamStart);
    if (!Prepare(sql, where))
        return false;
    const bool trace = m_connection->IsTraceOn();
    tString traceText;
    if (trace) {
        m_connection->TraceBegin(where);
        traceText.sprintf("%s -- %d Columns | %d Rows", sql, fieldCount, rows);
    }

    // One buffer of fixed-width elements per field (a temporary LOB per row for a memo), bound once for the
    // whole array.
    std::vector<std::vector<char>> buffers(static_cast<size_t>(fieldCount));
    bool ok = true;
    for (int32_t f = 0; f < fieldCount && ok; ++f) {
        const tField *field = fields.Get(f);
        if (field->Type == 'M') {
            // A declared length of 10 is what makes a memo binary; any other length gives a
            // character LOB.
            ok = m_oci->AllocLobLocators(static_cast<uint32_t>(rows), f,
                                         field->Length == 10 ? SQLT_BLOB : SQLT_CLOB);
            continue;
        }
        const int32_t width = widths[static_cast<size_t>(f)];
        std::vector<char> &buffer = buffers[static_cast<size_t>(f)];
        // At least one byte per row, so a field of width 0 still has a real buffer to bind. The
        // buffer is not resized after this, since the bind keeps its address.
        buffer.assign(static_cast<size_t>(std::max(width, 1)) * static_cast<size_t>(rows), '\0');
        ok = m_oci->BindCharParam(buffer.data(), width, f);
    }
    if (!ok)
        return ArrayBindFailed(where);
    // The second pass runs after the binds: it writes into memory OCI already knows, and OCI reads
    // it only at Execute.
    const bool filled =
        eachValue([&](const tField &field, int32_t r, int32_t f, const char *bytes, int32_t length) {
            if (field.Type == 'M') {
                // Stored as the ordinary write stores it (a long one behind its length header); an empty memo
                // stays an empty LOB.
                const std::vector<char> stored = WithOCILobHeader(bytes, length);
                // The content goes into the LOB of field f and row r now, before Execute sends the
                // locators to the server.
                if (m_oci->WriteLob(stored.data(), static_cast<int32_t>(stored.size()), f,
                                    static_cast<uint32_t>(r)))
                    return true;
                Report(where, sql, true, nullptr);
                return false;
            }
            const int32_t width = widths[static_cast<size_t>(f)];
            // Elements lie end to end without separators: with a width of 10, row 3 starts at byte
            // 30.
            char *element = buffers[static_cast<size_t>(f)].data() + static_cast<size_t>(r) * width;
            // Texts, dates and numbers fill their element with blanks behind the value.
            if (field.Type == 'C' || field.Type == 'D' || field.Type == 'N' || field.Type == 'R')
                std::memset(element, ' ', static_cast<size_t>(width));
            // An empty value may come with a null pointer, which memcpy must not be given even for
            // a length of 0. Its element keeps the blanks, or the zeros of the first fill for the
            // other types.
            if (length > 0)
                std::memcpy(element, bytes, static_cast<size_t>(length));
            return true;
        });
    // By now the handle is open and bound to the local buffers, so a refused value has to close
    // it, unlike a refusal in the checking pass.
    if (!filled) {
        Close();
        return false;
    }
    // One call sends the whole array; the argument is the number of elements in each bound buffer.
    ok = m_oci->Execute(static_cast<uint32_t>(rows));
    if (trace && ok)
        m_connection->TraceEnd(traceText.c_str());
    if (ok)
        m_arrayRows = rows;
    else
        Report(where, sql, true, nullptr);
    VerboseSQL(where, sql);
    // Emptied whether or not the insert worked; a stream refused earlier is left with its content.
    data.Clear();
    // The handle is closed while the buffers still exist, because its binds point into them.
    Close();
    return ok;
}

bool tOracleStmt::ExecArrayFromList(const char *sql, const char *where, const char *rows) {
    if (!m_oci)
        return tODBCStatement::ExecArrayFromList(sql, where, rows);
    m_arrayRows = 0;
    if (!CheckConnected(where) || !CheckWriteAllowed(sql, where))
        return false;
    const std::vector<std::vector<std::string>> lines = SplitArrayList(rows);
    const int32_t count = static_cast<int32_t>(lines.size());
    if (count == 0)
        return true;
    // Every row is checked, and the widths are those of the longest value of each column, before anything
    // is bound.
    const size_t columns = lines[0].size();
    std::vector<int32_t> widths(columns, 0);
    tString message;
    for (int32_t r = 0; r < count; ++r) {
        const std::vector<std::string> &values = lines[static_cast<size_t>(r)];
        // Rows and columns in these messages count from 0, not from 1 as in ExecArrayFromStream.
        if (values.size() > columns)
            return RefuseArray(where, message.sprintf(Tr("Invalid bind parameter count %d - Expected %d (Row %d)\n"),
                                                      static_cast<int>(values.size()), static_cast<int>(columns),
                                                      r));
        for (size_t c = 0; c < values.size(); ++c) {
            const int32_t length = static_cast<int32_t>(values[c].size());
            if (length > kListValueLimit)
                return RefuseArray(where,
                                   message.sprintf(Tr("Invalid bind parameter size %d - Limit is 512 (Row %d Col %d)\n"),
                                                   length, r, static_cast<int>(c)));
            widths[c] = std::max(widths[c], length);
        }
    }
    int64_t rowBytes = 0;
    // One byte more than the longest value, for the zero that ends each element.
    for (int32_t width : widths)
        rowBytes += width + 1;
    if (!ArraysFit(where, rowBytes, count))
        return false;
    if (!Prepare(sql, where))
        return false;
    const bool trace = m_connection->IsTraceOn();
    // Each element holds its value and the zero that ends it: a shorter value is not sent with zero bytes.
    std::vector<std::vector<char>> buffers(columns);
    bool ok = true;
    for (size_t c = 0; c < columns && ok; ++c) {
        // If the longest of two values is "ABCDE", the width is 5 and the stride 6: the buffer has
        // 12 bytes and row 1 starts at byte 6. The length check above guarantees that every value
        // leaves room for its zero.
        const size_t stride = static_cast<size_t>(widths[c]) + 1;
        buffers[c].assign(stride * static_cast<size_t>(count), '\0');
        for (int32_t r = 0; r < count; ++r) {
            const std::vector<std::string> &values = lines[static_cast<size_t>(r)];
            if (c < values.size())
                std::memcpy(buffers[c].data() + stride * static_cast<size_t>(r), values[c].data(),
                            values[c].size());
        }
        // The size given is the whole stride, ending zero included. The buffer stays untouched
        // from here to Execute.
        ok = m_oci->BindTextParam(buffers[c].data(), static_cast<int32_t>(stride), static_cast<int>(c));
    }
    if (!ok)
        return ArrayBindFailed(where);
    if (trace)
        m_connection->TraceBegin(where);
    ok = m_oci->Execute(static_cast<uint32_t>(count));
    if (ok) {
        // Set only after the server took the array, and not reset by the Close below, so the
        // caller can still read it.
        m_arrayRows = count;
        if (trace) {
            tString text;
            text.sprintf("%s -- %d Columns | %d Rows", sql, static_cast<int>(columns), count);
            m_connection->TraceEnd(text.c_str());
        }
    } else {
        Report(where, sql, true, nullptr);
    }
    VerboseSQL(where, sql);
    // Closed on success too, before the local buffers the binds point to are gone.
    Close();
    return ok;
}

bool tOracleStmt::ExecRecnoStmt(const char *sql, int64_t recno, const char *where) {
    if (!m_oci)
        return tODBCStatement::ExecRecnoStmt(sql, recno, where);
    if (!CheckConnected(where))
        return false;
    // Needs an earlier Prepare. The sql argument is not executed; it only serves the trace and the
    // messages.
    if (!m_prepared) {
        ConsoleLogPrintf("%s", Tr("tOracleStmt ERROR : Cannot execute non-prepared Statement\n"));
        return false;
    }
    bool trace = m_connection->IsTraceOn();
    if (trace)
        m_connection->TraceBegin(where);
    // The number is bound as text from a member buffer, so its address outlives this call.
    std::snprintf(m_numberText, sizeof m_numberText, "%lld", static_cast<long long>(recno));
    Reset();
    bool ok = m_oci->BindString(m_numberText) && m_oci->ExecPrepared();
    if (ok) {
        // The columns are laid out on the first run only; later runs with other record numbers
        // reuse the layout until Close asks for a new one. If it cannot be made, the statement is
        // closed and the flag stays set.
        if (m_rebind) {
            if (!BindResultCols(true)) {
                Close();
                VerboseSQL(where, sql);
                return false;
            }
            m_rebind = false;
        }
        if (trace)
            m_connection->TraceEndValue(sql, static_cast<double>(recno));
    } else {
        Report(where, sql, true, nullptr);
        Close();
    }
    VerboseSQL(where, sql);
    return ok;
}

bool tOracleStmt::ExecSqlStmt(const char *where, tBindParamList *params) {
    if (!m_oci)
        return tODBCStatement::ExecSqlStmt(where, params);
    if (!CheckConnected(where))
        return false;
    // The text ExecuteWithParams ran (a seek's, kept for its next values) runs again with these values bound
    // afresh: the texts of Tibero's numbers and the dates are copies taken at binding, and such a statement
    // was never prepared by Prepare.
    if (!m_prepared && params != nullptr && !m_rerunText.IsEmpty()) {
        // A copy is needed: ExecuteWithParams clears m_rerunText at its start, and the text passed
        // to it would vanish.
        const tString sql = m_rerunText;
        return ExecuteWithParams(sql.c_str(), params, where, true, false);
    }
    if (!m_prepared) {
        ConsoleLogPrintf("%s", Tr("tOracleStmt ERROR : Cannot execute non-prepared Statement\n"));
        return false;
    }
    bool trace = m_connection->IsTraceOn();
    if (trace)
        m_connection->TraceBegin(where);
    Reset();
    tString dump;
    if (params != nullptr)
        DumpBindParams(*params, dump);
    tString sql = m_preparedSQL;
    // The handle runs with the binds it already holds. On this branch params only feeds the dump
    // for the trace and the error.
    bool ok = m_oci->ExecPrepared();
    if (!ok) {
        Report(where, sql.c_str(), true, dump.c_str());
        Close();
    } else if (trace) {
        tString text(sql);
        text += dump;
        m_connection->TraceEnd(text.c_str());
    }
    VerboseSQL(where, sql.c_str());
    return ok;
}

bool tOracleStmt::ReleasePreparedStmt() {
    if (!m_oci)
        return tODBCStatement::ReleasePreparedStmt();
    // Nothing is freed here on the OCI path: the prepared text and its handle stay usable until
    // Close.
    return true;
}

namespace {

// The bytes of a text field's value up to its NUL and within its storage; -1 for a field without text.
int32_t TextBytes(tDATAField *field) {
    // The length is capped by the storage, so a value that fills its buffer without a NUL is still
    // measured correctly.
    if (auto *c = dynamic_cast<tCharField *>(field))
        return static_cast<int32_t>(strnlen(c->GetText(), static_cast<size_t>(c->GetBufferSize())));
    if (auto *t = dynamic_cast<tDateTimeField *>(field))
        return static_cast<int32_t>(strnlen(t->GetText(), 16));
    return -1;
}

} // namespace

bool tOracleStmt::SqlBind(tDATAFieldList *params) {
    if (!m_oci)
        return tODBCStatement::SqlBind(params);
    // A list given here is the caller's again when the call fails (the query file frees it then).
    const bool given = params != nullptr && params != m_params.get();
    if (given)
        m_params.reset(params);
    auto giveBack = [&]() {
        // Releasing without freeing leaves the caller as the only owner; otherwise both sides
        // would free the list. A list held since an earlier call stays here.
        if (given && m_params.get() == params)
            static_cast<void>(m_params.release());
        return false;
    };
    tDATAFieldList *list = m_params.get();
    if (list == nullptr || !m_oci->IsOpen())
        return giveBack();
    int count = list->Count();
    // A shorter list than the one bound before would leave OCI reading the freed values of the last
    // positions.
    if (count < m_boundCount) {
        tString text;
        text.sprintf(Tr("Invalid parameter count (%d, expected %d)."), count, m_boundCount);
        m_connection->SetError(-19, "tOracleStmt::SqlBind", text.c_str(), true);
        SetLastError(-19);
        return giveBack();
    }
    // Sized in full before the loop, since the addresses of these elements are bound and must not
    // move.
    m_ints.assign(static_cast<size_t>(count), 0);
    m_texts.assign(static_cast<size_t>(count), tString());
    for (int i = 0; i < count; ++i) {
        tDATAField *f = (*list)[i];
        void *value = f->GetValuePtr();
        bool ok = false;
        switch (f->Type) {
        case 'A':
            // One byte beyond the declared length, for the zero that ends the text.
            ok = m_oci->BindTextParam(static_cast<const char *>(value), f->Length + 1, i);
            break;
        case 'E':
        case 'R': // the client's other 4-byte whole number, bound as the ODBC layer binds it
            // The field is converted into m_ints first, and it is that copy whose address is
            // bound. A failed conversion counts as a failed bind.
            ok = DataFieldToInt32(f, m_ints[static_cast<size_t>(i)]) &&
                 m_oci->BindIntParam(&m_ints[static_cast<size_t>(i)], i);
            break;
        case 'I':
            ok = m_oci->BindBinaryParam(static_cast<const char *>(value), DataFieldDataLength(f), i);
            break;
        case 'N':
            ok = m_oci->BindDoubleParam(static_cast<double *>(value), i);
            break;
        case 'X':
            ok = m_oci->BindNull(i);
            break;
        default: {
            // Fixed-width text of the value's own bytes: the declared length can pass the storage (a
            // date-time value holds 16 bytes, a date's buffer is padded with NULs).
            const int32_t bytes = TextBytes(f);
            if (bytes < 0) {
                // The list goes back to the caller first; the false that giveBack returns is not
                // needed, because Refused supplies the result.
                giveBack();
                return Refused("tOracleStmt::SqlBind", "This bind");
            }
            ok = m_oci->BindCharParam(static_cast<const char *>(value), bytes, i);
            break;
        }
        }
        if (!ok) {
            // Stop at the first failure: the statement handle is gone after Close.
            m_lastStatus = static_cast<uint32_t>(m_oci->GetLastStatus());
            SetLastError(
                m_connection->HandleError(this, "tOracleStmt::BindParam", nullptr, 0, true, nullptr));
            giveBack();
            Close();
            return false;
        }
        // Raised after each bind rather than after the loop: a refusal of a later field returns
        // with the handle open and the earlier positions already bound.
        m_boundCount = std::max(m_boundCount, i + 1);
    }
    if (!m_oci->ExecPrepared()) {
        Report("tOracleStmt::SqlBind", m_oci->GetSQL().c_str(), true, nullptr);
        return giveBack();
    }
    // Laid out once and reused by the next runs until Close sets the flag again. Whether columns
    // are expected is told by m_retrieveData, not by the text.
    if (m_rebind) {
        if (!BindResultCols(m_retrieveData != 0))
            return giveBack();
    }
    m_rebind = false;
    return true;
}

bool tOracleStmt::ExecWithNumber(const char *sql, double number, const char *where) {
    if (!m_oci)
        return tODBCStatement::ExecWithNumber(sql, number, where);
    // Written as a whole number, so 1234567 becomes "1234567" and a fraction is rounded away. It
    // shares the member buffer with ExecRecnoStmt.
    std::snprintf(m_numberText, sizeof m_numberText, "%.0f", number);
    if (!CheckConnected(where))
        return false;
    bool trace = m_connection->IsTraceOn();
    if (trace)
        m_connection->TraceBegin(where);
    Reset();
    Open(false);
    m_rerunText.Clear();
    // The chain stops at its first failure, so Report reads the status of exactly that step. It
    // uses m_oci directly and leaves m_prepared alone, so this text does not count as prepared for
    // ExecSqlStmt.
    if (!m_oci->IsOpen() || !m_oci->Prepare(sql) || !m_oci->BindString(m_numberText)) {
        Report(where, sql, true, nullptr);
        return false;
    }
    bool ok = m_oci->ExecPrepared();
    if (ok) {
        m_text = sql;
        ok = BindResultCols(m_connection->IsQueryStatement(sql));
    } else {
        Report(where, sql, true, nullptr);
        Close();
    }
    if (trace)
        m_connection->TraceEndResult(sql, m_numberText);
    VerboseSQL(where, sql);
    return ok;
}

bool tOracleStmt::BindResultCols(bool isQuery) {
    if (!m_oci)
        return tODBCStatement::BindResultCols(isQuery);
    if (isQuery) {
        uint16_t n = m_oci->GetColumnCount();
        // A query that yields no columns falls through to the status test, as a statement that is
        // no query does.
        if (n > 0)
            return BindCols(static_cast<int16_t>(n));
    }
    return m_oci->GetLastStatus() == 0;
}

bool tOracleStmt::BindCols(int16_t count) {
    if (!m_oci)
        return tODBCStatement::BindCols(count);
    // The memo columns' locators of the last execution go before their records are assigned again.
    FreeMemoLocators();
    // The records are kept when the same number of columns comes again, so repeating a query costs
    // no new allocation.
    if (count != m_columnCount || m_columns.size() != static_cast<size_t>(count))
        AllocColumns(count);
    m_columnCount = count;
    int32_t rowSize = 0;
    // Fills the column records, adds up the row size and marks in m_boundFlags which columns take
    // part; a flag of 1 means kept.
    m_oci->AssignFields(count, m_columns.data(), rowSize, m_boundFlags.data());
    if (m_memoInQuery) {
        bool memoSeen = false;
        int kept = 0;
        for (int i = 0; i < count; ++i)
            if (m_boundFlags[static_cast<size_t>(i)] == 1)
                ++kept;
        // Only the first kept records are looked at: the kept columns stand together at the front
        // of m_columns.
        for (int i = 0; i < kept; ++i) {
            char kind = m_columns[static_cast<size_t>(i)].Kind;
            if (kind == 'M') {
                // Kinds C, N, M pass. With C, M, N the N after the memo is the fault, and the
                // layout is made again without memos.
                memoSeen = true;
            } else if (memoSeen) {
                tString text;
                text.sprintf(
                    Tr("Invalid Field Order in Query -- Memo fields REMOVED -- They must be grouped at "
                       "the end of the Query.\nQuery: %s\n"),
                    m_oci->GetSQL().c_str());
                m_connection->SetError(-19, "tOracleStmt::BindCols", text.c_str(), true);
                m_oci->SetLobColumnsAllowed(false);
                // The layout starts over from the full column count with LOB columns off. The
                // error has been recorded, yet the query goes on with its other columns if they
                // can be bound.
                return BindCols(count);
            }
        }
    }
    // The buffer only grows, with one byte to spare beyond the row. Fetch clears just the row size
    // noted below.
    if (GetRowBufferSize() < rowSize + 1)
        SetRowBufferSize(rowSize + 1);
    SetBoundRowSize(rowSize);
    int columns = count;
    bool ok = m_oci->BindCols(count, m_columns.data(), columns, GetRowBuffer(), m_boundFlags.data());
    // BindCols may change the count it is given, so m_columnCount can end up below the number of
    // records in m_columns. Loops over fetched values must use m_columnCount.
    m_columnCount = static_cast<int16_t>(columns);
    return ok;
}

int32_t tOracleStmt::GetSourceColumn(int16_t column) const {
    // Callers count columns from 0, while the source column counts from 1. Under OCI the order is
    // the same.
    return m_oci ? column + 1 : tODBCStatement::GetSourceColumn(column);
}

bool tOracleStmt::FetchFailed() const {
    // A row refused for a cut value counts as a failed fetch, so a caller can tell it from the end
    // of the data.
    return m_oci ? m_cutFetch || m_oci->FetchFailed() : tODBCStatement::FetchFailed();
}

bool tOracleStmt::FieldWasCut(int16_t column) const {
    if (!m_oci || column < 0 || column >= m_columnCount)
        return false;
    // -1 is NULL, 0 a whole value; -2 a cut one longer than the indicator holds.
    const int16_t indicator = m_columns[static_cast<size_t>(column)].NullFlag;
    return indicator > 0 || indicator == -2;
}

bool tOracleStmt::Fetch() {
    if (!m_oci)
        return tODBCStatement::Fetch();
    // Clears what the previous row left, so a shorter value is not followed by the tail of an
    // older one.
    if (m_boundRowSize > 0 && GetRowBufferSize() >= m_boundRowSize)
        std::memset(GetRowBuffer(), 0, static_cast<size_t>(m_boundRowSize));
    // Cleared on each fetch: a refusal holds for that one row only.
    m_cutFetch = false;
    bool ok = m_oci->Fetch();
    if (m_connection->IsVerbose())
        m_connection->VerboseLog("tOracleStmt::Fetch", ok ? "Fetch OK" : "Fetch FALSE", false);
    if (!ok)
        return false;
    // OCI gives a row whose value it cut to its buffer as a row with information: served, it would pass for
    // the whole value.
    if (m_oci->FetchGaveInfo() && !m_cutValuesRead)
        for (int16_t i = 0; i < m_columnCount; ++i)
            if (FieldWasCut(i)) {
                const int16_t indicator = m_columns[static_cast<size_t>(i)].NullFlag;
                // A positive indicator is the full length of the value; otherwise it was too long
                // for the 16-bit indicator, and only a lower bound can be named.
                tString length;
                if (indicator > 0)
                    length.sprintf("%d", static_cast<int>(indicator));
                else
                    length = Tr("more than 32767");
                tString text;
                // One byte of Size is kept for the ending zero: a 40-byte value read into a Size
                // of 31 is reported as 40 bytes against 30.
                text.sprintf(Tr("Column %s holds a value of %s bytes, longer than the %d bytes it is read "
                                "into: the row is not read (ORA-24345).\nQuery: %s\n"),
                             m_columns[static_cast<size_t>(i)].Name, length.c_str(),
                             static_cast<int>(m_columns[static_cast<size_t>(i)].Size) - 1,
                             m_oci->GetSQL().c_str());
                m_connection->SetError(-19, "tOracleStmt::Fetch", text.c_str(), true);
                SetLastError(-19);
                m_cutFetch = true;
                return false;
            }
    for (int16_t i = 0; i < m_columnCount; ++i) {
        tColumnRecord &c = m_columns[static_cast<size_t>(i)];
        // Rebuilt for each row from the OCI indicator: -1 for NULL, otherwise 1, which the text
        // branch below replaces with the real length.
        c.LengthInd = c.NullFlag == -1 ? -1 : 1;
        // A text's bytes up to its NUL: readers copy LengthInd bytes of it.
        if (c.Kind == 'C' && c.NullFlag != -1 && c.Value.Text != nullptr && c.Size > 0)
            c.LengthInd = static_cast<int64_t>(strnlen(c.Value.Text, static_cast<size_t>(c.Size)));
        if (c.Kind == 'J' && c.NullFlag != -1) {
            unsigned char b[7];
            std::memcpy(b, c.Value.Raw, 7);
            tODBCTimestamp s{};
            // Oracle's 7-byte DATE holds century and year plus 100, and hour, minute and second
            // plus 1. The bytes 120, 124, 3, 15, 14, 31, 1 give 2024-03-15 13:30:00. They were
            // copied to b first, so writing Stamp cannot disturb them.
            s.year = static_cast<int16_t>((b[0] % 100) * 100 + (b[1] % 100));
            s.month = b[2];
            s.day = b[3];
            s.hour = static_cast<uint16_t>(b[4] - 1);
            s.minute = static_cast<uint16_t>(b[5] - 1);
            s.second = static_cast<uint16_t>(b[6] - 1);
            c.Value.Stamp = s;
        }
    }
    return true;
}

void tOracleStmt::FreeMemoLocators() {
    if (!m_oci)
        return;
    for (tColumnRecord &c : m_columns) {
        if (c.Kind != 'M')
            continue;
        // The record stores the pointer as raw bytes, hence the copy out. Zeroing it after the
        // free makes a second call harmless, and Close, BindCols and FreeColumns all come through
        // here.
        OCILobLocator *locator = nullptr;
        std::memcpy(&locator, c.Value.Raw, sizeof locator);
        if (locator != nullptr)
            m_oci->FreeLobLocator(locator);
        std::memset(c.Value.Raw, 0, sizeof locator);
    }
}

void tOracleStmt::FreeColumns() {
    // Must come first: the base class drops the records, and the locators are known only from
    // them.
    FreeMemoLocators();
    tStatement::FreeColumns();
}

bool tOracleStmt::CancelStmt() {
    if (!m_oci)
        return tODBCStatement::CancelStmt();
    // On the OCI path nothing is cancelled, and the caller is told so.
    return false;
}

bool tOracleStmt::GetBlob(const char *sql, tString &out) {
    if (!m_oci)
        return tODBCStatement::GetBlob(sql, out);
    bool trace = m_connection->IsTraceOn();
    if (trace)
        m_connection->TraceBegin("tOracleStmt::GetBlob");
    bool ok = m_oci->GetOraBlob(sql, out);
    if (!ok) {
        // An empty error text means the server's status explains the failure. Otherwise m_oci
        // refused by itself, and its text is recorded with the query behind it.
        if (m_oci->GetErrorText().IsEmpty()) {
            Report("tOracleStmt::GetBlob", sql, true, nullptr);
        } else {
            tString text(m_oci->GetErrorText());
            text += sql;
            m_connection->SetError(-19, "tOracleStmt::GetBlob", text.c_str(), true);
            SetLastError(-19);
        }
        Close();
    }
    if (trace)
        m_connection->TraceEnd(sql);
    VerboseSQL("tOracleStmt::GetBlob", sql);
    return ok;
}

bool tOracleStmt::ExecParam(const char *sql, void *data, int32_t length, int32_t type) {
    if (!m_oci)
        return tODBCStatement::ExecParam(sql, data, length, type);
    const char *where = "tOracleStmt::ExecParam";
    tString text(sql);
    // Exactly one value is bound, at the first marker: "VALUES ( ?)" becomes "VALUES (:1)". A type
    // other than 10 or 11 is refused with the same message.
    if (!ReplaceFirstMarker(text) || (type != 10 && type != 11)) {
        m_connection->SetError(-19, where, Tr("The statement has no parameter marker for the value."), true);
        SetLastError(-19);
        return false;
    }
    Reset();
    Open(false);
    if (!m_oci->IsOpen() || !m_oci->Prepare(text.c_str())) {
        Report(where, text.c_str(), true, nullptr);
        return false;
    }
    // Kept in a local that lives through ExecPrepared, since OCI reads the bytes only then.
    const std::vector<char> stored = WithOCILobHeader(static_cast<const char *>(data), length);
    const int32_t size = static_cast<int32_t>(stored.size());
    // An empty value keeps the caller's buffer: an empty vector may have none.
    const char *bytes = stored.empty() ? static_cast<const char *>(data) : stored.data();
    // Type 10 is binary data and goes as LONG RAW; type 11 is text and goes as LONG.
    bool bound = type == 10 ? m_oci->BindLongRaw(bytes, size, 0) : m_oci->BindLong(bytes, size, 0);
    if (!bound) {
        Report(where, text.c_str(), true, nullptr);
        return false;
    }
    if (!m_oci->ExecPrepared()) {
        Report(where, text.c_str(), true, nullptr);
        Close();
        return false;
    }
    return true;
}

bool tOracleStmt::BindParam(int32_t number, void *value, int32_t size, int64_t *indicator) {
    if (!m_oci)
        return tODBCStatement::BindParam(number, value, size, indicator);
    // Parameter numbers start at 1 for the caller and at 0 for m_oci. The indicator is read on the
    // ODBC path only; here size alone gives the length.
    return m_oci->BindCharParam(static_cast<const char *>(value), size, number - 1);
}

bool tOracleStmt::BindBlobParam(int32_t number, void *value, int32_t size, int64_t *indicator) {
    if (!m_oci)
        return tODBCStatement::BindBlobParam(number, value, size, indicator);
    // When an indicator is given, the value it points to is the length and size is ignored. It is
    // read now, at binding, so later changes to it have no effect.
    int32_t n = indicator != nullptr ? static_cast<int32_t>(*indicator) : size;
    return m_oci->BindLongRaw(static_cast<const char *>(value), n, number - 1);
}

bool tOracleStmt::BindClobParam(int32_t number, void *value, int32_t size, int64_t *indicator) {
    if (!m_oci)
        return tODBCStatement::BindClobParam(number, value, size, indicator);
    // The length is chosen as in BindBlobParam; only the bind differs, LONG for text instead of
    // LONG RAW.
    int32_t n = indicator != nullptr ? static_cast<int32_t>(*indicator) : size;
    return m_oci->BindLong(static_cast<const char *>(value), n, number - 1);
}

bool tOracleStmt::GetBlobData(int32_t column, tString &out) {
    if (!m_oci)
        return tODBCStatement::GetBlobData(column, out);
    // Columns count from 1 here, and the upper limit is the number of columns actually bound, so a
    // memo left out by BindCols cannot be asked for beyond it.
    if (column < 1 || column > m_columnCount)
        return false;
    return m_oci->ReadLob(column, out, m_columns.data());
}

int16_t tOracleStmt::SPExec(const char *procedure, const char *owner, tDATAFieldList *input,
                            tDATAFieldList *output) {
    if (!m_oci)
        return tODBCStatement::SPExec(procedure, owner, input, output);
    int16_t status = m_oci->ExecProc(procedure, owner, input, output);
    // With -41 the explanation is m_oci's own text, with -21 it is the server's status. Any other
    // status is passed back without an error being recorded here, so the caller has to look at the
    // value.
    if (status == -41) {
        m_connection->SetError(-19, "tOracleStmt::SPExec", m_oci->GetErrorText().c_str(), true);
        SetLastError(-19);
    } else if (status == -21) {
        Report("tOracleStmt::SPExec", procedure, true, nullptr);
    }
    return status;
}

} // namespace vandrel
