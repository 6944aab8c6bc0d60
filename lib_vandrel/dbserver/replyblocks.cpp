/*
 * Builds the replies to record moves: a status word followed by blocks that the open file writes
 * itself. The status functions read a connection's error state after a move that found nothing, to
 * tell an empty answer from a failure. The skip-ahead reply rests on both: it writes each entry
 * with the common reply function into a scratch buffer and closes with the status of the miss.
 */
#include "lib_vandrel/dbserver/replyblocks.h"

#include <vector>

#include "lib_common/commbuffer.h"
#include "lib_common/statuscodes.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/isam/genericfile.h"

namespace vandrel {

tString RecnoText(int64_t recno) {
    tString text;
    text.sprintf("%lld", static_cast<long long>(recno));
    return text;
}

void PutFileReply(tCommBuffer &reply, tGenericFile &file, int16_t status, unsigned blocks) {
    reply.SetRetCode(status);
    if (blocks & kRecordBlock)
        file.SendRecord(reply);
    if (blocks & kStatusBlock)
        file.SendStatus(reply);
    if (blocks & kMemoBlock)
        file.SendBlobs(reply);
}

int16_t MissStatus(tDBConnection *connection) {
    // Without a connection there is no DBMS error to read, so the miss counts as a plain end of
    // data.
    if (connection == nullptr)
        return NO_RECORD_FOUND;
    // Tested before the error text, since a lost connection may leave a text too and would then
    // answer COMMAND_FAILED.
    if (connection->HasCriticalError() || !connection->IsConnected())
        return NO_DB_CONNECTION;
    const char *text = connection->GetLastErrorText();
    return text != nullptr && *text != '\0' ? COMMAND_FAILED : NO_RECORD_FOUND;
}

int16_t MissStatus(tDBConnection *session, tGenericFile &file) {
    tDBConnection *own = file.GetConnection();
    if (own == nullptr || own == session)
        return MissStatus(session);
    // Copied only when there is a text, so a file connection without an error leaves the session's
    // last error as it is.
    if (session != nullptr && *own->GetLastErrorText() != '\0')
        session->CopyLastError(*own);
    return MissStatus(own);
}

int16_t MoveStatus(tDBConnection *session, tGenericFile &file, int16_t status) {
    if (status != NO_RECORD_FOUND && status != COMMAND_FAILED)
        return status;
    const int16_t miss = MissStatus(session, file);
    return miss == NO_RECORD_FOUND ? status : miss;
}

namespace {

void AppendLittleEndian32(std::vector<char> &out, int32_t value) {
    uint32_t v = static_cast<uint32_t>(value);
    // Lowest byte first: 258 (0x102) is stored as 02 01 00 00.
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

} // namespace

int32_t PutSkipAheadReply(tCommBuffer &reply, tGenericFile &file, tDBConnection *connection) {
    // Entries are built in a buffer of the server's own byte order, which is little-endian.
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "skip-ahead entries are little-endian");
    tCommBuffer entry;
    // The status blocks inside the entries carry record numbers in the width of the session's replies.
    entry.SetRecnoAsDouble(reply.GetRecnoAsDouble());
    std::vector<char> data;
    int32_t entries = 0;
    bool found = true;
    // The limit is tested before a skip, so the last entry may carry the data past it: at 65534
    // bytes one more is still added.
    while (found && static_cast<int64_t>(data.size()) < kSkipAheadLimit) {
        entry.Reset();
        found = file.Skip(1);
        if (found)
            PutFileReply(entry, file, ZQ_NO_ERROR, kRecordBlock | kStatusBlock | kMemoBlock);
        else
            PutFileReply(entry, file, MissStatus(connection, file), kStatusBlock);
        const int32_t length = entry.GetWriteLength();
        AppendLittleEndian32(data, length);
        const char *bytes = entry.GetMessage() + 4;
        data.insert(data.end(), bytes, bytes + length);
        ++entries;
    }
    reply.PutInt(entries);
    reply.PutInt(static_cast<int32_t>(data.size()));
    reply.PutInt(0);
    reply.PutBytes(data.data(), static_cast<uint32_t>(data.size()));
    return entries;
}

} // namespace vandrel
