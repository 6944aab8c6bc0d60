// Navigation and seek: move the current record of a work area and send it. The moving belongs to the ISAM
// layer; these handlers choose the reply blocks for each outcome and watch for a skip that does not move.

#include <cstdarg>

#include "lib_base/translate.h"
#include "lib_common/commbuffer.h"
#include "lib_common/opcodes.h"
#include "lib_common/statuscodes.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/dbserver/dbserver.h"
#include "lib_vandrel/dbserver/fieldreader.h"
#include "lib_vandrel/dbserver/replyblocks.h"
#include "lib_vandrel/dbserver/requests.h"
#include "lib_vandrel/isam/isamfile.h"
#include "lib_vandrel/lockserver/lockengine.h"

namespace vandrel {

namespace {

const char *Tr(const char *text) {
    return Translate("tDBServer", text);
}

// The name goes to %s in trace and error texts, where a null pointer would be undefined behaviour.
const char *TableName(tGenericFile &file) {
    const char *name = file.GetTableName();
    return name ? name : "";
}

// The largest key text a seek may carry: the key of an index is far shorter.
constexpr int32_t kMaxKeyText = 65535;

} // namespace

void RegisterNavigationRequests(tRequestTable &table) {
    table.Add(OP_SETKEY, &tDBServer::ROP_SETKEY);
    table.Add(OP_SEEK, &tDBServer::ROP_SEEK);
    table.Add(OP_GO, &tDBServer::ROP_GO);
    table.Add(OP_SKIP, &tDBServer::ROP_SKIP);
    table.Add(OP_FIRST, &tDBServer::ROP_FIRST);
    table.Add(OP_LAST, &tDBServer::ROP_LAST);
    table.Add(OP_GETLASTREC, &tDBServer::ROP_GETLASTREC);
    table.Add(OP_SKIPEX, &tDBServer::ROP_SKIPEX);
    table.Add(OP_SEEK2, &tDBServer::ROP_SEEK2);
}

// A null result tells the handler to return at once. With incomplete fields the buffer is left as
// it is; with an unknown area it already holds INVALID_FILE. A handler that wants to refuse a
// value must call Refuse before this, and must have read all its fields, because the reset in the
// other overload discards the request.
tGenericFile *tDBServer::RequestFile(tFieldReader &fields, int16_t area, bool keepRequest) {
    return fields.Complete() ? RequestFile(area, keepRequest) : nullptr;
}

// Called before a move so that an error found afterwards belongs to that move and not to an
// earlier request. The file can have a connection other than the session's, so both are cleared,
// and the comparison avoids clearing the same one twice.
void tDBServer::ClearConnectionError(tGenericFile &file) {
    tDBConnection *connection = GetConnection();
    if (connection)
        connection->ClearLastError();
    if (tDBConnection *own = file.GetConnection(); own != nullptr && own != connection)
        own->ClearLastError();
}

// Formatting is skipped while the trace is off, but the caller's arguments are evaluated
// regardless. The arguments must match the format as for printf: a record number is passed as
// RecnoText(...).c_str(), whose temporary lasts until the call ends.
void tDBServer::TraceLine(const char *format, ...) {
    if (!IsTraceActive())
        return;
    tString line;
    va_list args;
    va_start(args, format);
    line.vsprintf(format, args);
    va_end(args);
    TraceText() += line;
}

// With keepRequest the buffer is left unread for a handler that still needs the data behind the
// fields, as ROP_SEEK does for its record image. For an unknown area the buffer is reset in either
// case, so the reply is just INVALID_FILE.
tGenericFile *tDBServer::RequestFile(int16_t area, bool keepRequest) {
    tGenericFile *file = GetFile(area);
    if (!keepRequest || file == nullptr)
        Buffer().Reset();
    if (file == nullptr)
        Buffer().SetRetCode(INVALID_FILE);
    return file;
}

// Needs the request still in the buffer, so the file must have been obtained with keepRequest set.
// Afterwards the buffer is empty on success, ready for the reply, or holds only the error code,
// and the handler just returns on false.
bool tDBServer::ReceiveImage(tGenericFile &file) {
    const int16_t received = file.ReceiveRecord(Buffer());
    Buffer().Reset();
    if (received != 0)
        Buffer().SetRetCode(received);
    return received == 0;
}

// Does not test for an active trace itself; the callers do that first.
void tDBServer::TraceStatus(tGenericFile &file) {
    tString status;
    file.GetStatusText(status);
    TraceText() += status;
}

// OP_FIRST and OP_LAST; only the first record's reply carries the memo block.
void tDBServer::GoToEnd(bool top) {
    tFieldReader fields = Fields();
    const int16_t area = fields.Short();
    tGenericFile *file = RequestFile(fields, area);
    if (file == nullptr)
        return;
    ClearConnectionError(*file);
    // On a miss the record and memo blocks are left out and only the status block follows the
    // code. MissStatus chooses that code from the connection and the file, which is why the old
    // errors are cleared first.
    const bool found = top ? file->GoTop() : file->GoBottom();
    const unsigned blocks = top ? kRecordBlock | kStatusBlock | kMemoBlock : kRecordBlock | kStatusBlock;
    PutFileReply(Buffer(), *file, found ? ZQ_NO_ERROR : MissStatus(GetConnection(), *file),
                 found ? blocks : kStatusBlock);
    if (IsTraceActive()) {
        const char *which = top ? "First" : "Last";
        tString line;
        if (found)
            line.sprintf("-- %s Recno %s on Table %s [OK]", which, RecnoText(file->GetRecno()).c_str(),
                         TableName(*file));
        else
            line.sprintf("-- %s Recno  on Table %s [NO_RECORD_FOUND]", which, TableName(*file));
        TraceText() += line;
        TraceStatus(*file);
    }
}

void tDBServer::ROP_FIRST() {
    GoToEnd(true);
}

void tDBServer::ROP_LAST() {
    GoToEnd(false);
}

void tDBServer::ROP_SKIP() {
    tFieldReader fields = Fields();
    const int16_t area = fields.Short();
    const int32_t count = fields.Int();
    tGenericFile *file = RequestFile(fields, area);
    if (file == nullptr)
        return;
    // Read before the move, for the trace and for the check further down that the skip really left
    // this record.
    const int64_t before = file->GetRecno();
    if (IsTraceActive()) {
        // The trace line is begun before the move and finished after it. A skip of 2 from record
        // 10 to record 12 reads "Count 2 From Record 10", then the order, then " to 12".
        tString line;
        line.sprintf("-- Skip %s%s ID %d Count %d From Record %s", file->IsQuery() ? "Query" : "File ",
                     file->IsQuery() ? "" : TableName(*file), static_cast<int>(area), static_cast<int>(count),
                     RecnoText(before).c_str());
        if (!file->IsQuery())
            line += tString(" Order ") + tString(static_cast<int>(file->GetOrder()));
        TraceText() += line;
    }
    ClearConnectionError(*file);
    const bool moved = file->Skip(count);
    if (!moved) {
        PutFileReply(Buffer(), *file, MissStatus(GetConnection(), *file), kStatusBlock);
        if (IsTraceActive()) {
            TraceText() += " [NO_RECORD_FOUND]";
            TraceStatus(*file);
        }
        return;
    }
    const int64_t after = file->GetRecno();
    // A table skip forward that claims success on the same record means the ISAM layer lost its place; the
    // session cannot go on reading that table. Query rows are not numbered by their position, so the check is
    // for tables only.
    if (count >= 1 && after == before && !file->IsQuery()) {
        // Only a positive count gets here: a skip of 0 may rightly stay on its record, and
        // backward skips are not checked. With count 1, before 7 and after 7, the client gets
        // COMMAND_FAILED and the status block but no record, so it cannot take record 7 for the
        // next one.
        PutFileReply(Buffer(), *file, COMMAND_FAILED, kStatusBlock);
        tString text;
        text.sprintf(Tr("!!! SKIP INTERNAL FAILURE - TABLE %s RECORD %s Order %d !!!"), TableName(*file),
                     RecnoText(after).c_str(), static_cast<int>(file->GetOrder()));
        // The text is stored as the last error before the connection is marked critical, so the
        // reason is on record when the session ends.
        if (tDBConnection *connection = GetConnection()) {
            connection->SetError(COMMAND_FAILED, "tDBServer:ROP_SKIP", text.c_str(), true);
            connection->SetCriticalError(true);
        }
        return;
    }
    PutFileReply(Buffer(), *file, ZQ_NO_ERROR, kRecordBlock | kStatusBlock | kMemoBlock);
    if (IsTraceActive()) {
        TraceText() += " to ";
        TraceText() += RecnoText(after);
        TraceStatus(*file);
    }
}

// Sends several records ahead in one reply, where ROP_SKIP sends one.
void tDBServer::ROP_SKIPEX() {
    tFieldReader fields = Fields();
    const int16_t area = fields.Short();
    // Taking the value also makes it part of the completeness test, so a request that ends before
    // the count is not served.
    fields.Int(); // the client's count; the reply holds what fits
    tGenericFile *file = RequestFile(fields, area);
    if (file == nullptr)
        return;
    tString line;
    // Built before the reply because it names the starting record, which reading ahead could
    // change. It joins the trace only afterwards, together with the number of records sent.
    if (IsTraceActive()) {
        line.sprintf("-- SkipEX %s%s ID %d prefetch from Record %s", file->IsQuery() ? "Query" : "File ",
                     file->IsQuery() ? "" : TableName(*file), static_cast<int>(area),
                     RecnoText(file->GetRecno()).c_str());
        if (!file->IsQuery())
            line += tString(" Order ") + tString(static_cast<int>(file->GetOrder()));
    }
    ClearConnectionError(*file);
    // This call writes the whole reply, so no PutFileReply follows. The returned number serves the
    // trace alone.
    const int32_t entries = PutSkipAheadReply(Buffer(), *file, GetConnection());
    if (IsTraceActive()) {
        tString sent;
        sent.sprintf(" sent %d record(s)", static_cast<int>(entries));
        TraceText() += line;
        TraceText() += sent;
    }
}

void tDBServer::ROP_GO() {
    tFieldReader fields = Fields();
    const int16_t area = fields.Short();
    const int64_t recno = fields.Recno();
    tGenericFile *file = RequestFile(fields, area);
    if (file == nullptr)
        return;
    ClearConnectionError(*file);
    // Goto takes the record number as a double, which holds whole numbers exactly up to
    // 9007199254740992 (2 to the power of 53).
    const bool found = file->Goto(static_cast<double>(recno), true);
    PutFileReply(Buffer(), *file, found ? ZQ_NO_ERROR : MissStatus(GetConnection(), *file),
                 found ? kRecordBlock | kStatusBlock : kStatusBlock);
    // A miss goes to the warning log and depends on MsgWarnings, while a hit goes to the trace and
    // depends on the trace being active.
    if (!found) {
        tDBConnection *connection = GetConnection();
        if (connection && connection->GetSettings().MsgWarnings) {
            tString text;
            text.sprintf("-- Goto %s on Table %s [NO_RECORD_FOUND]", RecnoText(recno).c_str(),
                         TableName(*file));
            file->GetStatusText(text);
            connection->LogWarning("tDBServer::ROP_GO", text.c_str());
        }
    } else if (IsTraceActive()) {
        tString line;
        line.sprintf("-- Goto %s on Table %s [OK]", RecnoText(recno).c_str(), TableName(*file));
        TraceText() += line;
        TraceStatus(*file);
    }
}

void tDBServer::ROP_SETKEY() {
    tFieldReader fields = Fields();
    const int16_t area = fields.Short();
    const int16_t order = fields.Short();
    if (!fields.Complete())
        return;
    // GetFile is called directly because the order's status and the unknown area share one reply:
    // a bare code with no blocks. No record is sent, so a client that wants one in the new order
    // has to ask for it.
    tGenericFile *file = GetFile(area);
    const int16_t status = file ? file->SetOrder(order) : INVALID_FILE;
    Buffer().Reset();
    Buffer().SetRetCode(status);
    if (file && IsTraceActive()) {
        tString line;
        line.sprintf("-- Set Order to %d on Table %s", static_cast<int>(order), TableName(*file));
        TraceText() += line;
    }
}

void tDBServer::ROP_GETLASTREC() {
    tFieldReader fields = Fields();
    const int16_t area = fields.Short();
    tGenericFile *file = RequestFile(fields, area);
    if (file == nullptr)
        return;
    // Without a definition or a connection the count is not refreshed, and the reply gives the
    // number the file already holds.
    tTableDefinition *definition = file->GetTableDef();
    tDBConnection *connection = GetConnection();
    if (definition && connection) {
        const int64_t last = connection->GetRecCount(TableName(*file), definition->IsTemporary());
        // A negative count means it could not be obtained, and the old number stays. A count of
        // 120 is stored in the file, passed to the lock engine for sessions that share the table,
        // and sent to the client. Temporary tables are kept out of the engine.
        if (last >= 0) {
            file->SetLastRecno(last);
            tRecordLockEngine *engine = GetLockEngine();
            if (engine && !file->IsTempTable())
                engine->SetRecCount(definition->GetHashId(), definition->GetFullName(), last);
        }
    }
    // The code is success even when the count was not refreshed; the number behind it is then the
    // last known one.
    Buffer().SetRetCode(ZQ_NO_ERROR);
    PutRecno(file->GetLastRecno());
    TraceLine("-- Refresh LastRec %s on Table %s", RecnoText(file->GetLastRecno()).c_str(), TableName(*file));
}

// Both seeks answer the seek status, the record block after 0 or -28 and then always the status block. With
// the lock byte the found record is locked as well; the reply keeps its shape and a refused lock is told by
// the lock message and the last error.
void tDBServer::ReplySeek(tGenericFile &file, int16_t status, bool lock) {
    // Without a found record there is nothing to lock. NO_RECORD_EQUAL counts as found here,
    // because the seek then stands on a neighbouring record.
    if (lock && (status == ZQ_NO_ERROR || status == NO_RECORD_EQUAL)) {
        const int64_t recno = file.GetRecno();
        // Cleared first so that an earlier refusal cannot be taken for this one. The owner
        // information is updated before the attempt, so that it is current once the lock is held.
        lockMessage_.Clear();
        UpdateLockOwnerInfo();
        const int16_t locked = file.Lock(false, recno);
        // A refused lock leaves status alone: the client still gets the seek's result and the
        // record. The holder is asked for with the same recno that was tried.
        if (locked != 0) {
            file.GetLockInfo(recno, lockMessage_);
            if (tDBConnection *connection = GetConnection()) {
                tString text;
                text.sprintf(Tr("Lock of Recno %s on Table %s after Seek FAILED - OWNER %s"),
                             RecnoText(recno).c_str(), TableName(file), lockMessage_.c_str());
                connection->SetError(locked, "tDBServer::ROP_SEEK", text.c_str(), false);
            }
        }
    }
    const bool record = status == ZQ_NO_ERROR || status == NO_RECORD_EQUAL;
    PutFileReply(Buffer(), file, status, record ? kRecordBlock | kStatusBlock : kStatusBlock);
}

void tDBServer::ROP_SEEK() {
    tFieldReader fields = Fields();
    const int16_t area = fields.Short();
    const int16_t keyFields = fields.Short();
    const int16_t keyLength = fields.Short();
    const bool lock = fields.Flag();
    const bool soft = fields.Flag();
    // Checked before RequestFile, so a request with a negative count or length changes nothing in
    // the work area.
    if (keyFields < 0 || keyLength < 0)
        fields.Refuse();
    // The request is kept because the record image follows the fields. Seek further down gets only
    // the number of key fields and the length, as the key values arrive with that image.
    tGenericFile *file = RequestFile(fields, area, true);
    if (file == nullptr || !ReceiveImage(*file))
        return;
    tString line;
    if (IsTraceActive()) {
        line.sprintf("-- Seek Table %s Order %d Keys %d Length %d", TableName(*file),
                     static_cast<int>(file->GetOrder()), static_cast<int>(keyFields),
                     static_cast<int>(keyLength));
        if (lock)
            line += " [LOCK]";
        if (soft)
            line += " [SOFT]";
    }
    ClearConnectionError(*file);
    const int16_t status = MoveStatus(GetConnection(), *file, file->Seek(keyFields, keyLength, soft));
    // The lock attempt happens inside this call, after the seek, so it applies to the record the
    // seek stopped on.
    ReplySeek(*file, status, lock);
    if (IsTraceActive()) {
        line +=
            tString(" Return ") + tString(static_cast<int>(status)) + " Recno " + RecnoText(file->GetRecno());
        TraceText() += line;
        TraceStatus(*file);
    }
}

void tDBServer::ROP_SEEK2() {
    tFieldReader fields = Fields();
    const int16_t area = fields.Short();
    const tString key = fields.Text();
    const bool soft = fields.Flag();
    // A key of 65535 is still accepted and one of 65536 is refused.
    if (key.Length() > kMaxKeyText)
        fields.Refuse();
    // The key is already copied into its own string, so unlike in ROP_SEEK the request can be
    // dropped here.
    tGenericFile *file = RequestFile(fields, area);
    if (file == nullptr)
        return;
    tString line;
    if (IsTraceActive()) {
        line.sprintf("-- Seek Table %s Order %d Expr [%s] ", TableName(*file),
                     static_cast<int>(file->GetOrder()), key.c_str());
        if (soft)
            line += " [SOFT]";
    }
    ClearConnectionError(*file);
    const int16_t status =
        MoveStatus(GetConnection(), *file, file->KeyToRecord(key.c_str(), key.Length(), soft));
    // This request carries no lock byte, so the lock step is skipped and lockMessage_ stays as it
    // was.
    ReplySeek(*file, status, false);
    if (IsTraceActive()) {
        // The record number is read after the seek. On a miss it is whatever position the file
        // reports then, not a match.
        line +=
            tString(" Return ") + tString(static_cast<int>(status)) + " Recno " + RecnoText(file->GetRecno());
        TraceText() += line;
        TraceStatus(*file);
    }
}

} // namespace vandrel
