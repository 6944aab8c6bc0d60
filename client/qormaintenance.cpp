// The data client's memo transfer (with the read-ahead of memo bytes), the server field map, packing and
// emptying a table, indexes, table restructuring, server parameters, the unique index, and the column,
// driver and object information requests.
#include <algorithm>
#include <cstring>

#include "client/clientcache.h"
#include "client/clientconfig.h"
#include "client/qorclient.h"
#include "lib_common/commbuffer.h"
#include "lib_common/opcodes.h"
#include "lib_common/statuscodes.h"

namespace vandrel {

namespace {

// Sends memo, maintenance and information requests to the server and decodes the replies. A
// work-area method passes BeginAreaRequest, puts its values into the shared buffer_, calls Send
// and reads the reply from that same buffer_, so a reply must be read out before another request
// begins. Overrun is tested after the reads, because a short reply otherwise yields meaningless
// values. BlobLength leaves the memo it fetched in blobAhead_ for a following BlobRead, and
// writing, packing or clearing drops it. Operations that change a table's records, indexes or
// structure also tell the record cache, whose images would otherwise outlive the change.
constexpr int16_t kFirstQueryId = 16384;

// The smallest column of an OP_STRUCT reply: two empty texts, the attribute, two numbers, the letter.
constexpr int32_t kMinColumnBytes = 1 + 1 + 1 + 4 + 4 + 1;

// Copies what a memo holds into the caller's length bytes, zeros after it.
void CopyMemo(const char *bytes, int32_t held, char *buffer, int32_t length) {
    if (buffer == nullptr || length <= 0)
        return;
    // The count stays within 0 and length, so a negative held copies nothing. With held 3 and
    // length 8, three bytes are copied and five zeros follow; with held 10, the first 8 bytes fill
    // the buffer and no terminator is added.
    const int32_t n = std::max(0, std::min(held, length));
    if (n > 0)
        std::memcpy(buffer, bytes, static_cast<std::size_t>(n));
    if (n < length)
        std::memset(buffer + n, 0, static_cast<std::size_t>(length - n));
}

// Saturates instead of wrapping, so a failure keeps its sign: -40000 becomes -32768, where a plain
// cast would turn it into 25536 and look like a success.
int16_t Narrow(int32_t value) {
    return static_cast<int16_t>(std::clamp<int32_t>(value, INT16_MIN, INT16_MAX));
}

} // namespace

// Id 0 drops whatever is held; another id drops it only if it belongs to that work area. The
// remaining members keep their old values, so a reader must test held before it compares them.
void tQORClient::DropBlobReadAhead(int16_t id) {
    if (id == 0 || blobAhead_.id == id) {
        blobAhead_.held = false;
        blobAhead_.bytes.Clear();
    }
}

// Returns the memo's length or a negative status, and takes recno 0 as the current record. With
// blob2_ or with memos that came with the row, the content is kept as well, so the usual pair of
// BlobLength and BlobRead costs one request at most.
int32_t tQORClient::BlobLength(int16_t id, int16_t fieldNo, int64_t recno) {
    tClientWorkArea *area = nullptr;
    // Code 0 only validates and looks up the area, writing nothing to buffer_. Result-set ids must
    // pass here because their memos may already be on the client.
    if (int16_t refused = BeginAreaRequest(0, id, false, area); refused != 0)
        return refused;
    if (recno == 0)
        recno = area->recno;
    if (area->HasBlobs()) {
        int32_t length = 0;
        tString content;
        area->GetBlob(fieldNo, length, content);
        blobAhead_ = {true, id, fieldNo, recno, content.Length(), content};
        return content.Length();
    }
    if (id >= kFirstQueryId)
        return INVALID_OPERATION;
    // The result can be ignored: the same checks have just passed, and ids from 16384 were turned
    // away above.
    BeginAreaRequest(blob2_ ? OP_BLOBREAD2 : OP_BLOBREAD, id, true, area);
    buffer_->PutShort(fieldNo);
    PutRecno(recno);
    // OP_BLOBREAD expects a byte count after the record number, the place where BlobRead puts its
    // length. Zero asks for the length alone.
    if (!blob2_)
        buffer_->PutInt(0);
    if (!Send())
        return COMM_PROGRAM_ERROR;
    const int32_t result = buffer_->GetInt();
    if (buffer_->Overrun())
        return BadReply("OP_BLOBREAD");
    if (!blob2_)
        return result;
    // The announced length is compared with the bytes that arrived before any memory is reserved
    // by it. The old read-ahead goes too, so a broken reply leaves nothing for BlobRead to serve.
    if (result > buffer_->GetUnread()) {
        DropBlobReadAhead(0);
        return BadReply("OP_BLOBREAD2");
    }
    // Zero and negative results are remembered as well. After a 0, BlobRead fills the caller's
    // buffer with zeros without a request; after a negative result it returns that status.
    blobAhead_ = {true, id, fieldNo, recno, result, tString()};
    if (result > 0) {
        char *at = blobAhead_.bytes.Reserve(result + 1);
        buffer_->GetBytes(at, static_cast<uint32_t>(result));
        // GetBytes wrote straight into the reserved storage, so the length has to be set by hand;
        // BlobRead copies by Length().
        blobAhead_.bytes.SetLength(result);
    }
    return result;
}

// Tries three sources in turn: the memos of the current row, the read-ahead left by BlobLength,
// then the server. The first two fill the buffer through CopyMemo and send nothing.
int16_t tQORClient::BlobRead(int16_t id, int16_t fieldNo, int64_t recno, char *buffer, int32_t length) {
    tClientWorkArea *area = nullptr;
    if (int16_t refused = BeginAreaRequest(0, id, false, area); refused != 0)
        return refused;
    // A null buffer is accepted only together with length 0.
    if (length < 0 || (length > 0 && buffer == nullptr))
        return INVALID_PARAMETERS;
    if (recno == 0)
        recno = area->recno;
    // The memo values of a result-set row came with the row.
    if (area->HasBlobs() && recno == area->recno) {
        int32_t held = 0;
        tString content;
        area->GetBlob(fieldNo, held, content);
        CopyMemo(content.c_str(), content.Length(), buffer, length);
        return 0;
    }
    const bool ahead = blob2_ || area->HasBlobs();
    // Work area, field and record must all match, since blobAhead_ holds a single memo for the
    // whole client.
    if (ahead && blobAhead_.held && blobAhead_.id == id && blobAhead_.fieldNo == fieldNo &&
        blobAhead_.recno == recno) {
        // A memo the server could not read is remembered with its failure, not as an empty memo.
        if (blobAhead_.length < 0)
            return Narrow(blobAhead_.length);
        CopyMemo(blobAhead_.bytes.c_str(), blobAhead_.bytes.Length(), buffer, length);
        return 0;
    }
    if (id >= kFirstQueryId)
        return INVALID_OPERATION;
    BeginAreaRequest(OP_BLOBREAD, id, true, area);
    buffer_->PutShort(fieldNo);
    PutRecno(recno);
    buffer_->PutInt(length);
    if (!Send())
        return COMM_PROGRAM_ERROR;
    const int32_t result = buffer_->GetInt();
    if (buffer_->Overrun())
        return BadReply("OP_BLOBREAD");
    // Limited by the caller's length and by what the reply still holds, not by the announced
    // result: with length 100 and 40 unread bytes, 40 are copied.
    const int32_t arrived = std::min(length, buffer_->GetUnread());
    if (arrived > 0 && buffer != nullptr)
        buffer_->GetBytes(buffer, static_cast<uint32_t>(arrived));
    // A length reply of a memo longer than 32767 bytes is a success, not a negative status.
    return result > 0 ? 0 : Narrow(result);
}

int16_t tQORClient::BlobWrite(int16_t id, int16_t fieldNo, const void *data, int32_t length) {
    tClientWorkArea *area = nullptr;
    if (int16_t refused = BeginAreaRequest(OP_BLOBWRITE, id, true, area); refused != 0)
        return refused;
    buffer_->PutShort(fieldNo);
    buffer_->PutInt(length);
    // A null pointer is sent as one zero byte after the length, while an empty but non-null value
    // sends no content at all.
    if (data == nullptr)
        buffer_->PutChar('\0');
    else if (length > 0)
        buffer_->PutBytes(data, static_cast<uint32_t>(length));
    // The record number is not compared, so a read-ahead of this field is dropped for whatever
    // record it holds. Doing it before Send means the old memo is not served even when the write's
    // outcome is unknown.
    if (blobAhead_.id == id && blobAhead_.fieldNo == fieldNo)
        DropBlobReadAhead(id);
    if (!Send())
        return COMM_PROGRAM_ERROR;
    const int16_t status = buffer_->GetShort();
    return buffer_->Overrun() ? BadReply("OP_BLOBWRITE") : status;
}

int16_t tQORClient::SrvMap(int16_t id, const char *map) {
    tClientWorkArea *area = nullptr;
    // Validates first without a request code, so that the cache test below can return before
    // anything is put into buffer_.
    if (int16_t refused = BeginAreaRequest(0, id, true, area); refused != 0)
        return refused;
    // Cached record images are whole records: the server must go on sending every field.
    if (area->fileCache != nullptr)
        return 0;
    BeginAreaRequest(OP_SETFIELDMAP, id, true, area);
    buffer_->PutPChar(map != nullptr ? map : "");
    if (!Send())
        return COMM_PROGRAM_ERROR;
    const int16_t status = buffer_->GetShort();
    return buffer_->Overrun() ? BadReply("OP_SETFIELDMAP") : status;
}

int16_t tQORClient::Pack(int16_t id) {
    tClientWorkArea *area = nullptr;
    if (int16_t refused = BeginAreaRequest(0, id, true, area); refused != 0)
        return refused;
    // The cache and the read-ahead are invalidated before the request, so no early return after a
    // failed Send or a short reply can leave them describing the table as it was.
    CacheOwnChange(*area, "PACK_TABLE", 0, 0);
    DropBlobReadAhead(id);
    BeginAreaRequest(OP_PACK, id, true, area);
    if (!Send())
        return COMM_PROGRAM_ERROR;
    const int16_t status = buffer_->GetShort();
    if (buffer_->Overrun())
        return BadReply("OP_PACK");
    // Reads the current record again under its old number, which may now hold other data or none.
    // GoTo reuses buffer_, so the pack's status had to be read first. Only a communication error
    // replaces that status; a record that is no longer there does not.
    if (area->recno > 0 && !area->eof) {
        const int16_t reread = GoTo(id, area->recno, false);
        if (reread == COMM_PROGRAM_ERROR || reread == COMM_PARAM_ERROR)
            return reread;
    }
    return status;
}

int16_t tQORClient::Clear(int16_t id) {
    tClientWorkArea *area = nullptr;
    if (int16_t refused = BeginAreaRequest(0, id, true, area); refused != 0)
        return refused;
    CacheOwnChange(*area, "CLEAR_TABLE", 0, 0);
    DropBlobReadAhead(id);
    BeginAreaRequest(OP_CLEAR, id, true, area);
    if (!Send())
        return COMM_PROGRAM_ERROR;
    const int16_t status = buffer_->GetShort();
    if (buffer_->Overrun())
        return BadReply("OP_CLEAR");
    area->InitRecord();
    // A refusal comes without the status block.
    if (buffer_->GetUnread() > 0 && !area->ReceivePosition())
        return BadReply("OP_CLEAR");
    // Only a successful clear makes the known record count obsolete.
    if (status == 0)
        area->recordCountStale = true;
    return status;
}

// Serves both kinds of index, which differ only in the request code. Index information is read
// only after status 0, and a refusal leaves the area and the cache as they were.
int16_t tQORClient::IndexRequest(int16_t code, int16_t id, const char *name, const char *expression) {
    tClientWorkArea *area = nullptr;
    if (int16_t refused = BeginAreaRequest(code, id, true, area); refused != 0)
        return refused;
    buffer_->PutPChar(name != nullptr ? name : "");
    buffer_->PutPChar(expression != nullptr ? expression : "");
    if (!Send())
        return COMM_PROGRAM_ERROR;
    const int16_t status = buffer_->GetShort();
    if (buffer_->Overrun())
        return BadReply(code == OP_CREATEINDEX ? "OP_CREATEINDEX" : "OP_CREATEVINDEX");
    if (status != 0)
        return status;
    if (!area->ReceiveIndexInfo())
        return BadReply(code == OP_CREATEINDEX ? "OP_CREATEINDEX" : "OP_CREATEVINDEX");
    // Cached navigation results are filed under the area's order, so they cannot be relied on once
    // the set of indexes has changed.
    CacheOwnChange(*area, "ISAM_CLEAR", 0, 0);
    return 0;
}

int16_t tQORClient::CreateIndex(int16_t id, const char *name, const char *expression) {
    return IndexRequest(OP_CREATEINDEX, id, name, expression);
}

int16_t tQORClient::CreateVIndex(int16_t id, const char *name, const char *expression) {
    return IndexRequest(OP_CREATEVINDEX, id, name, expression);
}

// For requests that belong to no work area. Texts are told apart by position alone, so a null is
// sent as an empty text instead of being left out, which would shift the ones after it.
int16_t tQORClient::TextsRequest(int16_t code, std::initializer_list<const char *> texts) {
    if (!BeginRequest(code))
        return NO_CONNECTION;
    for (const char *text : texts)
        buffer_->PutPChar(text != nullptr ? text : "");
    if (!Send())
        return COMM_PROGRAM_ERROR;
    const int16_t status = buffer_->GetShort();
    return buffer_->Overrun() ? BadReply("table request") : status;
}

int16_t tQORClient::AlterFile(const char *table, const char *oldFields, const char *newFields) {
    const int16_t status = TextsRequest(OP_ALTERFILE, {table, oldFields, newFields});
    // Images of the old structure must not be served to work areas that reopen the table.
    if (status == 0 && envCache_ != nullptr && table != nullptr)
        envCache_->ClearTableCache(table, "ISAM_CLEAR");
    return status;
}

int16_t tQORClient::SetParam(const char *name, const char *value) {
    return TextsRequest(OP_SETPARAM, {name, value});
}

int16_t tQORClient::Unique(const char *table, const char *expression) {
    return TextsRequest(OP_UNIQUE, {table, expression});
}

// Appends to columns without clearing it, and count tells how many this call added. Every failure
// leaves count at 0 and columns untouched.
int16_t tQORClient::GetStruct(const char *table, int32_t &count, tAutoArray<DBColumn> &columns) {
    count = 0;
    if (!connected_)
        return NO_CONNECTION;
    if (table == nullptr || *table == '\0')
        return INVALID_PARAMETERS;
    BeginRequest(OP_STRUCT);
    buffer_->PutPChar(table);
    if (!Send())
        return COMM_PROGRAM_ERROR;
    const int32_t announced = buffer_->GetInt();
    // The smallest column takes 12 bytes, so a reply with 30 unread bytes can announce 2 columns
    // at most. This keeps a corrupt count from driving the reserve below.
    if (buffer_->Overrun() || announced < 0 || announced > buffer_->GetUnread() / kMinColumnBytes)
        return BadReply("OP_STRUCT");
    if (announced != 0)
        LogClient("tQORClient", "[GetStruct] Table %s\n", table);
    // The list grows only by a whole, well-formed reply.
    std::vector<std::unique_ptr<DBColumn>> read;
    read.reserve(static_cast<std::size_t>(announced));
    for (int32_t i = 0; i < announced; ++i) {
        auto column = std::make_unique<DBColumn>();
        buffer_->GetString(column->name);
        buffer_->GetString(column->type);
        column->attribute = static_cast<uint8_t>(buffer_->GetChar());
        column->first = buffer_->GetInt();
        column->second = buffer_->GetInt();
        column->letter = buffer_->GetChar();
        // Still needed for each column, because names and types may be longer than the minimum the
        // count was checked against. On return the unique_ptrs free the columns read so far.
        if (buffer_->Overrun())
            return BadReply("OP_STRUCT");
        read.push_back(std::move(column));
    }
    for (int32_t i = 0; i < announced; ++i) {
        // From here the unique_ptr no longer frees the column; the caller's array holds it.
        DBColumn *column = read[static_cast<std::size_t>(i)].release();
        LogClient("tQORClient", "[GetStruct] Field %i Name %s Type %s\n", i, column->name.c_str(),
                  column->type.c_str());
        columns.Add(column);
    }
    count = announced;
    return 0;
}

int16_t tQORClient::GetDrivers(tString &text) {
    text.Clear();
    if (!BeginRequest(OP_GETDRIVERS))
        return NO_CONNECTION;
    if (!Send())
        return COMM_PROGRAM_ERROR;
    buffer_->GetString(text);
    return buffer_->Overrun() ? BadReply("OP_GETDRIVERS") : 0;
}

// The text is empty after any failure, and kind is written only once the whole reply has been
// read.
int16_t tQORClient::GetObject(const char *name, char *kind, tString &text) {
    text.Clear();
    if (!connected_)
        return NO_CONNECTION;
    if (name == nullptr || *name == '\0' || kind == nullptr)
        return INVALID_PARAMETERS;
    BeginRequest(OP_GETOBJECT);
    buffer_->PutPChar(name);
    if (!Send())
        return COMM_PROGRAM_ERROR;
    // The reply has no status: it is one character followed by a text. The character waits in a
    // local until Overrun has been tested.
    const char found = buffer_->GetChar();
    buffer_->GetString(text);
    if (buffer_->Overrun()) {
        text.Clear();
        return BadReply("OP_GETOBJECT");
    }
    *kind = found;
    return 0;
}

} // namespace vandrel
