/*
 * Runs a client's query and serves its result forward, row by row, as a read-only file.
 * RunQueryFile executes the statement, describes its columns and hands statement, definition and
 * values to a new file; a prepared query starts with an empty definition and gets there through
 * BindParams. GoTop and Skip fetch a row and pass it to MapToClient, which fills the record image
 * that SendRecord sends, while BlobRead2 answers the memos of the same row. The row number and the
 * first-row, read-begun, BOF and EOF flags decide whether GoTop may use the result at hand or must
 * run the query again.
 */
#include "lib_vandrel/isam/queryfile.h"

#include <memory>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "lib_base/translate.h"
#include "lib_common/commbuffer.h"
#include "lib_common/opcodes.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbconn/field.h"
#include "lib_vandrel/dbconn/resultdef.h"
#include "lib_vandrel/dbconn/serverstate.h"
#include "lib_vandrel/dbconn/sessionservices.h"
#include "lib_vandrel/dbconn/tabledef.h"

namespace vandrel {

namespace {

const char *Tr(const char *text) {
    return Translate("tQueryFile", text);
}

// The first piece a memo read asks for.
constexpr int kFirstBlobPiece = 65536;

// Both types are an 8-byte double in the record image, which is why they may stand in for each
// other when columns are matched and are byte-swapped alike.
bool IsNumber(char type) {
    return type == 'N' || type == 'R';
}

} // namespace

// A null definition becomes one without fields, so the members can use the definition unchecked;
// BuildDefinition replaces it after the first bind. The communication buffer is not kept: byte
// order is asked of the reply at each send.
tQueryFile::tQueryFile(tDBConnection *connection, std::unique_ptr<tTableDefinition> definition, tCommBuffer *,
                       uint32_t owner, std::unique_ptr<tStatement> statement, const char *sql,
                       std::unique_ptr<tBindParamList> params)
    : tGenericFile(connection,
                   definition ? std::move(definition)
                              : std::make_unique<tTableDefinition>("", connection->GetAlias()),
                   owner),
      m_sql(sql ? sql : ""), m_statement(std::move(statement)), m_params(std::move(params)) {
    m_readOnly = true;
    SizeRecord();
    MapColumns();
}

// With a return function set, the statement is moved out to it and outlives the file; otherwise
// the member's destruction deletes it.
tQueryFile::~tQueryFile() {
    if (m_logSummary) {
        tString line;
        line.sprintf("%s,QUERY,,%.0f,0,0\n", m_connection->GetAlias(), m_bytesRead);
        WriteSummaryLog(line.c_str());
    }
    if (m_giveBack && m_statement)
        m_giveBack(std::move(m_statement));
}

tQueryFile *tQueryFile::Make(tDBConnection *connection, tTableDefinition *definition, tCommBuffer *buffer,
                             int32_t owner, tStatement *statement, const char *sql, tBindParamList *params) {
    return new tQueryFile(connection, std::unique_ptr<tTableDefinition>(definition), buffer,
                          static_cast<uint32_t>(owner), std::unique_ptr<tStatement>(statement), sql,
                          std::unique_ptr<tBindParamList>(params));
}

// A negative record length counts as 0. An empty image is a valid state: MapToClient then succeeds
// without mapping and SendRecord sends the row number alone.
void tQueryFile::SizeRecord() {
    const int32_t length = m_definition->GetRecordLength();
    m_record.assign(static_cast<size_t>(std::max(length, 0)), 0);
}

// Pairs fields with result columns in one forward pass, so both must come in the same order. With
// columns A, B, A and fields A, A the map is 0, 2: the search resumes behind the last match, which
// keeps repeated names apart. Must run again whenever the definition changes.
void tQueryFile::MapColumns() {
    const tTableDefinition &def = *m_definition;
    m_columnOf.assign(def.GetFieldCount(), -1);
    if (!m_statement)
        return;
    const int16_t count = m_statement->GetColumnCount();
    int16_t column = 0;
    // A field that finds no column keeps -1 and does not advance the search, so the fields after
    // it still see the remaining columns.
    for (uint16_t i = 0; i < def.GetFieldCount() && column < count; ++i) {
        const tField &field = *def.GetField(i);
        for (int16_t c = column; c < count; ++c) {
            const tColumnRecord &record = m_statement->GetColumn(c);
            // A field named R_E_C_N_O_ or R_E_C_D_E_L_ is typed 'R' whatever numeric column it came from.
            const bool kindFits =
                record.Kind == field.Type || (IsNumber(record.Kind) && IsNumber(field.Type));
            if (kindFits && field.Name == record.Name) {
                m_columnOf[i] = c;
                column = static_cast<int16_t>(c + 1);
                break;
            }
        }
    }
}

void tQueryFile::Rerun() {
    // The replayed memo block of the first row belongs to the run that read it.
    m_blobReply.reset();
    // A prepared query runs again with the values it already has (a null list), one with own
    // parameters is executed with the kept list, and plain text is closed first and executed anew.
    // The outcome is not looked at here; GoTop's fetch that follows decides.
    if (m_preparedQuery) {
        m_statement->ReleasePreparedStmt();
        m_statement->SqlBind(nullptr);
    } else if (m_params) {
        m_statement->ExecuteWithParams(m_sql.c_str(), m_params.get(), "tQueryFile::GoTop", true, true);
    } else {
        m_statement->Close();
        m_statement->ExecDirect(m_sql.c_str(), "tQueryFile::GoTop", true, true);
    }
}

bool tQueryFile::GoTop() {
    // The image still holds the first row, so a repeated GoTop costs neither a fetch nor a run.
    if (m_onFirstRow)
        return true;
    if (m_readBegun) {
        // Row 1 with BOF and EOF both set is the mark GoTop leaves when its first fetch or mapping
        // failed. Running off the end with Skip sets EOF alone, so that case does run the query
        // again.
        if (m_row == 1 && m_bof && m_eof)
            return false;
        Rerun();
    }
    // Set before the fetch, because the test above recognizes a query without rows by row number
    // 1.
    m_row = 1;
    m_readBegun = true;
    if (!m_statement || !m_statement->Fetch()) {
        m_bof = m_eof = true;
        return false;
    }
    if (!MapToClient()) {
        m_bof = m_eof = true;
        return false;
    }
    m_onFirstRow = true;
    m_bof = m_eof = false;
    return true;
}

// The sign is dropped because the result can only be read forward: Skip(-2) moves two rows on.
// Rows passed over are fetched but not mapped; the image is filled from the last one.
bool tQueryFile::Skip(int32_t count) {
    m_onFirstRow = false;
    // Widened before negating, since the negative of -2147483648 does not fit in 32 bits.
    const int64_t steps = count < 0 ? -static_cast<int64_t>(count) : count;
    for (int64_t i = 0; i < steps; ++i) {
        // The number stops one past the last row: with three rows, Skip(5) from row 2 ends at row
        // 4 with EOF, and a further Skip leaves it at 4.
        if (!m_eof)
            ++m_row;
        if (!m_statement || !m_statement->Fetch()) {
            m_eof = true;
            return false;
        }
    }
    if (!MapToClient()) {
        m_eof = true;
        return false;
    }
    m_eof = false;
    return true;
}

bool tQueryFile::Restart() {
    // A file that is neither prepared nor bound has nothing to release and keeps its position.
    if (!m_preparedQuery && !m_paramsBound)
        return true;
    if (m_paramsBound)
        m_statement->ReleasePreparedStmt();
    m_paramsBound = false;
    m_blobReply.reset();
    m_rowMemos.clear();
    m_bof = m_eof = true;
    m_found = false;
    m_onFirstRow = false;
    // With no read begun, the next GoTop fetches from the result the new bind produces and does
    // not call Rerun. The definition and column map stay, as a later bind reuses them.
    m_readBegun = false;
    return true;
}

// Executes the prepared statement with a new list of values. After a success GoTop must be called
// to reach the first row; the image still holds the old one until then.
bool tQueryFile::BindParams(tDATAFieldList *params) {
    // SqlBind owns the parameters only when it has bound them; a refused bind leaves them here.
    std::unique_ptr<tDATAFieldList> owned(params);
    if (!m_statement || !m_statement->SqlBind(params))
        return false;
    owned.release();
    // The bind ran the statement: a new result, read from its first row.
    m_paramsBound = true;
    m_blobReply.reset();
    m_onFirstRow = false;
    m_readBegun = false;
    // Has work to do on the first bind; later ones find the fields already described and leave the
    // definition alone.
    BuildDefinition();
    return true;
}

bool tQueryFile::BuildDefinition() {
    if (m_definition->GetFieldCount() > 0)
        return true;
    std::unique_ptr<tTableDefinition> built =
        BuildResultDefinition(*m_connection, *m_statement, "tQueryFile::BuildDefinition");
    if (!built)
        return false;
    // The order matters: the image size and the column map are both derived from the new
    // definition.
    m_definition = std::move(built);
    SizeRecord();
    MapColumns();
    return true;
}

bool tQueryFile::MapToClient() {
    // Memos kept under their column number belong to the previous row and would otherwise be
    // answered for this one.
    m_rowMemos.clear();
    if (m_record.empty())
        return true;
    // Fields skipped below, such as memos, stay zero bytes and do not show the previous row's
    // value.
    std::fill(m_record.begin(), m_record.end(), 0);
    const tTableDefinition &def = *m_definition;
    for (uint16_t i = 0; i < def.GetFieldCount(); ++i) {
        const tField &field = *def.GetField(i);
        const int16_t column = m_columnOf[i];
        char *at = m_record.data() + field.BufferOffset;
        if (field.Type == 'M' || !field.Registered)
            continue;
        if (column < 0) {
            // A field without its column keeps an empty value.
            continue;
        }
        tColumnRecord &record = m_statement->GetColumn(column);
        switch (field.Type) {
        case 'C': {
            const char *text = m_statement->FieldAsPChar(column);
            // The column's size bounds the scan; a size of 0 or less gives an empty text.
            const size_t size = strnlen(text, record.Size > 0 ? static_cast<size_t>(record.Size) : 0);
            // A refused text fails the whole mapping, which GoTop and Skip then report like a
            // failed fetch.
            if (!CopyTextToField(*m_connection, "tQueryFile::MapToClient", field, "Query", m_sql.c_str(),
                                 text, size, at))
                return false;
            break;
        }
        case 'D': {
            const char *text = m_statement->FieldAsPChar(column);
            std::memcpy(at, text, std::min<size_t>(strnlen(text, 8), 8));
            break;
        }
        case 'G':
        case 'J': {
            // A null or empty date becomes eight blanks, not zero bytes.
            if (record.LengthInd <= 0 || record.NullFlag == -1) {
                std::memset(at, ' ', 8);
                break;
            }
            // Sixteen bytes hold the longest case, three numbers of five digits and the
            // terminator. A stamp of 5 March 2024 gives 20240305.
            char date[16];
            std::snprintf(date, sizeof date, "%04hu%02hu%02hu",
                          static_cast<unsigned short>(record.Value.Stamp.year),
                          static_cast<unsigned short>(record.Value.Stamp.month),
                          static_cast<unsigned short>(record.Value.Stamp.day));
            std::memcpy(at, date, 8);
            break;
        }
        case 'L': {
            // Just the exact text T is true; a null, another letter or a column that is not of
            // kind C gives F.
            const char *text = record.Kind == 'C' ? m_statement->FieldAsPChar(column) : "";
            *at = std::strcmp(text, "T") == 0 ? 'T' : 'F';
            break;
        }
        case 'N':
        case 'R': {
            const double value = m_statement->FieldAsDouble(column);
            // Copied bytewise because a field's offset in the image need not be aligned for a
            // double.
            std::memcpy(at, &value, 8);
            break;
        }
        default: {
            tString text;
            text.sprintf(Tr("Ignored Field %s Type %c\n"), field.Name.c_str(), field.Type);
            m_connection->LogWarning("tQueryFile::MapToClient", text.c_str());
            break;
        }
        }
    }
    return true;
}

void tQueryFile::SendRecord(tCommBuffer &reply) {
    const tTableDefinition &def = *m_definition;
    if (m_session != nullptr && m_session->IsTraceActive() && m_session->GetCurrentRequest() != OP_SKIPEX) {
        tString text;
        text.sprintf("-- Send Query Record [%lld]\n", static_cast<long long>(m_row));
        for (uint16_t i = 0; i < def.GetFieldCount(); ++i) {
            const tField &field = *def.GetField(i);
            const char *at = m_record.data() + field.BufferOffset;
            tString value;
            switch (field.Type) {
            case 'C':
                // The text may fill its field without a terminator, so the field length bounds it.
                value = tString(at, static_cast<int>(strnlen(at, field.Length)));
                break;
            case 'D':
            case 'G':
            case 'J':
                value = tString(at, 8);
                break;
            case 'L':
                value = tString(at, 1);
                break;
            case 'N':
            case 'R': {
                double number;
                std::memcpy(&number, at, 8);
                value.sprintf("%f", number);
                break;
            }
            default:
                break;
            }
            tString line;
            line.sprintf("#%d [%c] [%-15s] [%s]\n", i + 1, field.Type, field.Name.c_str(), value.c_str());
            text += line;
        }
        m_session->TraceLog("tQueryFile::SendRecord", 0, text.c_str(), false);
    }
    reply.PutDouble(static_cast<double>(m_row));
    if (!m_record.empty()) {
        if (reply.GetSwap()) {
            // Numbers travel in the peer's byte order; 'R' is announced as 'N' and goes the same way.
            m_swapped = m_record;
            for (uint16_t i = 0; i < def.GetFieldCount(); ++i) {
                const tField &field = *def.GetField(i);
                if (field.Registered && IsNumber(field.Type))
                    std::reverse(m_swapped.begin() + field.BufferOffset,
                                 m_swapped.begin() + field.BufferOffset + 8);
            }
            reply.PutBytes(m_swapped.data(), static_cast<uint32_t>(m_swapped.size()));
        } else {
            reply.PutBytes(m_record.data(), static_cast<uint32_t>(m_record.size()));
        }
    }
    if (m_logSummary)
        m_bytesRead += static_cast<double>(m_record.size());
}

void tQueryFile::SendStatus(tCommBuffer &reply) {
    reply.PutChar(m_bof ? 1 : 0);
    reply.PutChar(m_eof ? 1 : 0);
    reply.PutChar(m_found ? 1 : 0);
    // The width of the last value depends on the session; without one it goes as a double.
    if (m_session == nullptr || m_session->IsRecnoAsDouble())
        reply.PutDouble(0);
    else
        reply.PutInt(0);
}

int16_t tQueryFile::SetFilterEx(int16_t, const char *, tString &) {
    m_connection->SetError(-13, "tQueryFile::SetFilterEx", Tr("Invalid Operation in Query."), true);
    return -13;
}

// Finds the column through the memo's field number and the column map. The record number is
// ignored, as just the current row can be read.
void tQueryFile::BlobRead2(tCommBuffer &reply, int16_t ordinal, int64_t) {
    if (m_row <= 0 || !m_statement) {
        reply.PutInt(0);
        return;
    }
    int16_t column = -1;
    for (const auto &node : m_blobs)
        if (node->Ordinal == ordinal && node->FieldNo >= 0 &&
            static_cast<size_t>(node->FieldNo) < m_columnOf.size())
            column = m_columnOf[static_cast<size_t>(node->FieldNo)];
    if (column < 0) {
        // The error takes the place of the length, so a negative number tells the client that no
        // content follows.
        reply.PutInt(-19);
        return;
    }
    // The row's memo block read the column already: what it read is the answer, not a read that finds none.
    auto kept = m_rowMemos.find(column);
    if (kept == m_rowMemos.end()) {
        tString read;
        read.SetLength(kFirstBlobPiece);
        if (!m_statement->GetBlobData(m_statement->GetSourceColumn(column), read)) {
            reply.PutInt(-19);
            return;
        }
        // Kept for this row; a failed read is not kept and would be tried again.
        kept = m_rowMemos.emplace(column, read).first;
    }
    const tString &content = kept->second;
    reply.PutInt(content.Length());
    if (content.Length() > 0)
        reply.PutBytes(content.c_str(), static_cast<uint32_t>(content.Length()));
    if (m_logSummary)
        m_bytesRead += content.Length();
}

void tQueryFile::GetInfo(tString &text) {
    tString line;
    text += Tr("\n[QUERY FILE INFORMATION]\n");
    text += Tr("Query still on Begin .....: ");
    text += m_onFirstRow ? Tr("YES") : Tr("NO");
    text += "\n";
    text += Tr("Query Begin Read Op ......: ");
    text += m_readBegun ? Tr("YES") : Tr("NO");
    text += "\n";
    line.sprintf("%s%lld\n", Tr("Current Record ...........: "), static_cast<long long>(m_row));
    text += line;
    text += Tr("Query Statement ..........: ");
    text += m_sql;
    text += "\n";
    tGenericFile::GetInfo(text);
}

tQueryFile *RunQueryFile(tDBConnection &connection, std::unique_ptr<tStatement> statement,
                         tCommBuffer *request, int32_t mode, const char *sql,
                         std::unique_ptr<tBindParamList> params, const char *where, const char *context) {
    tDBSessionServices *session = connection.GetDBServer();
    // Must be set before the statement is executed. The configuration is asked when the session
    // itself does not allow memos.
    if ((session != nullptr && session->GetMemoInQuery()) ||
        tDBConnection::GetConfigBool(connection.GetDBMSName(), connection.GetAlias(), "MemoInQuery", false))
        statement->SetMemoInQuery(true);
    const bool ok = params != nullptr ? statement->ExecuteWithParams(sql, params.get(), where, true, true)
                                      : statement->ExecDirect(sql, where, true, true);
    if (!ok)
        return nullptr;
    std::unique_ptr<tTableDefinition> definition;
    if (statement->GetColumnCount() > 0)
        definition = BuildResultDefinition(connection, *statement, where);
    // A statement that yields no columns, such as an update, ends here too, although it has been
    // executed by then.
    if (!definition || definition->GetFieldCount() == 0) {
        tString text;
        text.sprintf(Translate(context, "Query does not return any supported column.\nQuery : %s\n"), sql);
        connection.SetError(-19, where, text.c_str(), true);
        return nullptr;
    }
    // The values move into the file because Rerun executes with them again.
    return new tQueryFile(&connection, std::move(definition), request, static_cast<uint32_t>(mode),
                          std::move(statement), sql, std::move(params));
}

} // namespace vandrel
