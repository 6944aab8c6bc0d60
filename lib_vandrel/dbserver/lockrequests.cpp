// Record and file locks of a work area: lock one record or the whole table, a list of records, release, and
// the soft lock (a fresh read of the record that the client keeps under its own soft lock).

#include <functional>
#include <string_view>

#include "lib_base/translate.h"
#include "lib_common/commbuffer.h"
#include "lib_common/opcodes.h"
#include "lib_common/statuscodes.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbserver/dbserver.h"
#include "lib_vandrel/dbserver/fieldreader.h"
#include "lib_vandrel/dbserver/replyblocks.h"
#include "lib_vandrel/dbserver/requests.h"
#include "lib_vandrel/isam/isamfile.h"

namespace vandrel {

namespace {

const char *Tr(const char *text) {
    return Translate("tDBServer", text);
}

constexpr const char *kLockSource = "tDBServer::ROP_LOCK";
// A refusal caused by a deadlock is marked by a prefix of the lock message: the lock engine's own cycle
// check writes the first, a DBMS that chose this session as its victim the second.
constexpr std::string_view kDeadlockMark = "#DEADLOCK|";
constexpr std::string_view kRolledBackMark = "#ROLLBACK|";
// A list of record numbers longer than this is not a list a client builds.
constexpr int32_t kMaxLockList = 1048576;

} // namespace

void RegisterLockRequests(tRequestTable &table) {
    table.Add(OP_LOCK, &tDBServer::ROP_LOCK);
    table.Add(OP_UNLOCK, &tDBServer::ROP_UNLOCK);
    table.Add(OP_SOFTLOCK, &tDBServer::ROP_SOFTLOCK);
    table.Add(OP_MULTLOCK, &tDBServer::ROP_MULTLOCK);
}

// One lock request: the handler's own refusals first (a read-only connection may not lock, nor may a
// read-only work area; the text becomes the last error and, after "Vandrel|", the lock message), else the
// attempt with an empty lock message. Then the trace line with the holder of a refused lock, the warning with
// the thread's status line, and the end of the session when the refusal was a deadlock and DeadLockExit asks
// for it.
int16_t tDBServer::AttemptLock(tGenericFile &file, const char *connectionText, const char *areaText,
                               tString &line, const std::function<int16_t()> &attempt) {
    tDBConnection *connection = GetConnection();
    tString refusal;
    if (connection && connection->IsReadOnly())
        refusal = Tr(connectionText);
    else if (file.IsReadOnly())
        refusal.sprintf(Tr(areaText), file.GetTableName());
    int16_t status;
    if (!refusal.IsEmpty()) {
        if (connection)
            connection->SetError(COMMAND_FAILED, kLockSource, refusal.c_str(), true);
        lockMessage_ = "Vandrel|";
        lockMessage_ += refusal;
        status = COMMAND_FAILED;
    } else {
        lockMessage_.Clear();
        status = attempt();
    }
    if (IsTraceActive()) {
        if (status == RECORD_LOCKED) {
            line += " FAILED - OWNER ";
            line += lockMessage_;
            if (connection && connection->GetSettings().MsgWarnings) {
                tString text(line);
                text += "\n";
                AppendThreadStatus(text);
                connection->LogWarning(kLockSource, text.c_str());
            }
        } else {
            line += " OK";
        }
        TraceText() += line;
    }
    const std::string_view message = lockMessage_.View();
    const bool deadlock = message.substr(0, kDeadlockMark.size()) == kDeadlockMark ||
                          message.substr(0, kRolledBackMark.size()) == kRolledBackMark;
    if (status != ZQ_NO_ERROR && deadlock && connection && connection->GetSettings().DeadLockExit)
        SetCriticalError(DEADLOCK_DETECTED);
    return status;
}

void tDBServer::ROP_LOCK() {
    tFieldReader fields = Fields();
    const int16_t area = fields.Short();
    const bool fileLock = fields.Flag();
    const int64_t recno = fields.Recno();
    tGenericFile *file = RequestFile(fields, area);
    if (file == nullptr)
        return;
    tString line;
    if (IsTraceActive()) {
        line.sprintf("-- Lock %s Recno %s", file->GetTableName(), RecnoText(recno).c_str());
        line += fileLock ? " [FILE_OP]" : " [RECORD_OP]";
    }
    const int16_t status = AttemptLock(*file, "Lock Operation not supported on READONLY Connection.",
                                       "Lock Operation invalid - Table %s opened for READ ONLY.", line, [&] {
                                           UpdateLockOwnerInfo();
                                           ClearConnectionError(*file);
                                           int16_t locked = file->Lock(fileLock, recno);
                                           if (locked == RECORD_LOCKED)
                                               file->GetLockInfo(recno, lockMessage_);
                                           // A record the DBMS failed to read is a failure, not a miss.
                                           return MoveStatus(GetConnection(), *file, locked);
                                       });
    PutFileReply(Buffer(), *file, status, status == ZQ_NO_ERROR ? kRecordBlock | kStatusBlock : kStatusBlock);
    if (status != ZQ_NO_ERROR)
        Buffer().PutString(lockMessage_);
}

void tDBServer::ROP_MULTLOCK() {
    tFieldReader fields = Fields();
    const int16_t area = fields.Short();
    const tString list = fields.Text();
    if (list.Length() > kMaxLockList)
        fields.Refuse();
    tGenericFile *file = RequestFile(fields, area);
    if (file == nullptr)
        return;
    tString line;
    if (IsTraceActive())
        line.sprintf("-- MultLock %s Recno(s) %s", file->GetTableName(), list.c_str());
    const int16_t status = AttemptLock(*file, "MultLock Operation not supported on READONLY Connection.",
                                       "MultLock Operation invalid - Table %s opened for READ ONLY.", line,
                                       [&] { return file->MultLock(list.c_str(), lockMessage_); });
    Buffer().SetRetCode(status);
    if (status != ZQ_NO_ERROR)
        Buffer().PutString(lockMessage_);
}

void tDBServer::ROP_UNLOCK() {
    tFieldReader fields = Fields();
    const int16_t area = fields.Short();
    const bool fileLock = fields.Flag();
    const int64_t recno = fields.Recno();
    tGenericFile *file = RequestFile(fields, area);
    if (file == nullptr)
        return;
    const int16_t status = file->UnLock(fileLock, recno);
    Buffer().SetRetCode(status);
    if (IsTraceActive()) {
        tString &trace = TraceText();
        trace += "-- Unlock ";
        trace += file->GetTableName();
        if (fileLock) {
            trace += " [FILE_OP]";
        } else {
            trace += " Recno ";
            trace += RecnoText(recno != 0 ? recno : file->GetRecno());
            trace += " [RECORD_OP]";
        }
        trace += " Ret ";
        trace += tString(static_cast<int>(status));
    }
}

void tDBServer::ROP_SOFTLOCK() {
    tDBConnection *connection = GetConnection();
    if (connection)
        connection->ClearLastError();
    tFieldReader fields = Fields();
    const int16_t area = fields.Short();
    const int64_t recno = fields.DoubleRecno();
    tGenericFile *file = RequestFile(fields, area);
    if (file == nullptr)
        return;
    ClearConnectionError(*file);
    tString line;
    if (file->Goto(static_cast<double>(recno), true)) {
        PutFileReply(Buffer(), *file, ZQ_NO_ERROR, kRecordBlock);
        if (IsTraceActive()) {
            line.sprintf("-- SoftLock %s on Table %s [OK]", RecnoText(recno).c_str(), file->GetTableName());
            TraceText() += line;
        }
        return;
    }
    Buffer().SetRetCode(MissStatus(connection, *file));
    if (connection && connection->GetSettings().MsgWarnings) {
        line.sprintf("-- SoftLock %s on Table %s [NO_RECORD_FOUND]", RecnoText(recno).c_str(),
                     file->GetTableName());
        connection->LogWarning("tDBServer::ROP_SOFTLOCK", line.c_str());
    }
}

} // namespace vandrel
