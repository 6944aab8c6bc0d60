// The bulk insert of an Informix statement when the rows carry memos: the rows go one by one on a prepared
// text, with a buffer per field, since Informix takes long values only one row at a time.

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib_base/memstream.h"
#include "lib_base/translate.h"
#include "lib_common/format.h"
#include "lib_vandrel/dbconn/field.h"
#include "lib_vandrel/drivers/informix/informixconnection.h"
#include "lib_vandrel/drivers/informix/informixstatement.h"

namespace vandrel {

namespace {

const char *Tr(const char *text) {
    return Translate("tInformixStmt", text);
}

// The memo kind whose values are text (the others are bytes).
constexpr int32_t kTextMemo = 11;

// One field's parameter: its buffer (size + 1 bytes), the size it was bound with and its indicator.
struct tRowParam {
    std::vector<char> Buffer;
    int32_t Size = 0;
    SQLLEN Indicator = 0;
    bool Bound = false;
};

} // namespace

bool tInformixStmt::ExecArrayFromStream(const char *sql, const char *where, tArray<tField> &fields,
                                        TMemoryStream &data, int32_t rows, bool generateRecnos,
                                        int64_t firstRecno) {
    const int32_t fieldCount = fields.Count();
    bool anyMemo = false;
    for (int32_t f = 0; f < fieldCount; ++f)
        anyMemo = anyMemo || fields.Get(f)->Type == 'M';
    if (!anyMemo || rows < 0)
        return tODBCStatement::ExecArrayFromStream(sql, where, fields, data, rows, generateRecnos, firstRecno);

    m_arrayRows = 0;
    auto refuse = [&](const tString &message) {
        m_connection->SetError(-19, where, message.c_str(), true);
        SetLastError(-19);
        Close();
        return false;
    };
    // Every type is known before anything is sent.
    for (int32_t f = 0; f < fieldCount; ++f)
        if (fields.Get(f)->Type == 'J')
            return refuse(tString(Tr("Native Date not supported.")));
    if (rows == 0)
        return CheckWriteAllowed(sql, where);
    // The stream comes from a client: every row is checked against it and against its fields before the
    // first row is sent, so that a stream that does not hold its rows stores none of them.
    const uint32_t start = data.GetPosition();
    for (int32_t r = 1; r <= rows; ++r) {
        for (int32_t f = 1; f <= fieldCount; ++f) {
            tField *field = fields.Get(f - 1);
            if (generateRecnos && field->Name == "R_E_C_N_O_")
                continue;
            tString message;
            const char *bytes = nullptr;
            int32_t length = 0;
            if (!NextStreamValue(data, r, f, where, bytes, length)) {
                Close();
                return false;
            }
            if (field->Type == 'M') {
                if (!AcceptLongValue(length, where)) {
                    Close();
                    return false;
                }
            } else {
                const int32_t size = ArrayValueWidth(*field);
                if (length > size)
                    return refuse(
                        message.sprintf(Tr("Invalid bind parameter size %d - Expected %d (Row %d Col %d)\n"),
                                        length, size, r, f));
            }
        }
    }
    data.Seek(start);
    if (!Prepare(sql, where))
        return false;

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

    tAutoRunningStmt running(this);
    const tODBCApi &api = tODBCConnection::Api();
    std::vector<tRowParam> params(static_cast<size_t>(fieldCount));
    const uint8_t *base = data.GetBuffer() + data.GetHeaderSize();
    for (int32_t r = 1; r <= rows; ++r) {
        for (int32_t f = 1; f <= fieldCount; ++f) {
            tField *field = fields.Get(f - 1);
            tRowParam &param = params[static_cast<size_t>(f - 1)];
            char recno[32];
            const char *bytes;
            int32_t length;
            if (generateRecnos && field->Name == "R_E_C_N_O_") {
                length = std::snprintf(recno, sizeof recno, "%" PRId64, firstRecno + r - 1);
                bytes = recno;
            } else {
                // Checked above: the length and its bytes are in the stream.
                length = data.ReadMSInt();
                bytes = reinterpret_cast<const char *>(base + data.GetPosition());
                data.Seek(data.GetPosition() + static_cast<uint32_t>(length));
            }

            const bool memo = field->Type == 'M';
            if (memo) {
                // A longer memo than the buffer holds gets a new buffer, bound in place of the old one.
                if (!param.Bound || length > param.Size) {
                    param.Buffer.assign(static_cast<size_t>(length) + 1, '\0');
                    param.Size = length;
                    param.Bound = false;
                }
                std::memcpy(param.Buffer.data(), bytes, static_cast<size_t>(length));
                param.Buffer[static_cast<size_t>(length)] = '\0';
                param.Indicator = length == 0 ? SQL_NULL_DATA : length;
                if (!param.Bound) {
                    const bool text = field->Length == kTextMemo;
                    m_lastRC = api.SQLBindParameter(
                        m_hstmt, static_cast<SQLUSMALLINT>(f), SQL_PARAM_INPUT, text ? SQL_C_CHAR : SQL_C_BINARY,
                        text ? SQL_LONGVARCHAR : SQL_LONGVARBINARY, static_cast<SQLULEN>(length) + 1, 0,
                        param.Buffer.data(), static_cast<SQLLEN>(length) + 1, &param.Indicator);
                }
            } else {
                if (!param.Bound) {
                    param.Size = ArrayValueWidth(*field);
                    param.Buffer.assign(static_cast<size_t>(param.Size) + 1, '\0');
                }
                std::memcpy(param.Buffer.data(), bytes, static_cast<size_t>(length));
                param.Buffer[static_cast<size_t>(length)] = '\0';
                // Exactly the value's bytes, whatever they hold.
                param.Indicator = length;
                if (!param.Bound)
                    m_lastRC = api.SQLBindParameter(m_hstmt, static_cast<SQLUSMALLINT>(f), SQL_PARAM_INPUT,
                                                    SQL_C_CHAR, SQL_CHAR, static_cast<SQLULEN>(param.Size), 0,
                                                    param.Buffer.data(),
                                                    static_cast<SQLLEN>(param.Buffer.size()), &param.Indicator);
            }
            if (!param.Bound) {
                if (m_lastRC != SQL_SUCCESS && m_lastRC != SQL_SUCCESS_WITH_INFO) {
                    Fail(where, "_SQLBindParameter", m_lastRC, true, nullptr, true);
                    return false;
                }
                param.Bound = true;
            }
        }
        m_lastRC = api.SQLExecute(m_hstmt);
        if (m_lastRC != SQL_SUCCESS && m_lastRC != SQL_SUCCESS_WITH_INFO) {
            // The rows before this one are stored: the report says which one failed, as an array's does.
            const std::string report = "\nRows Informed .... " + std::to_string(rows) +
                                       "\nRows Processed ... " + std::to_string(r) + "\nRow " +
                                       std::to_string(r) + " Execute Error\n";
            Fail(where, sql, m_lastRC, true, report.c_str(), true);
            VerboseSQL(where, sql);
            return false;
        }
        m_arrayRows = r;
    }
    if (trace)
        m_connection->TraceEnd(traceText.c_str());
    VerboseSQL(where, sql);
    data.Clear();
    Close();
    return true;
}

} // namespace vandrel
