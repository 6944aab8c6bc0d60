// The data client's SQL requests: statements, bulk inserts, queries (left on the server and read ahead, or
// read whole into the client), queries into text arrays, prepared statements, stored procedures and the
// session ids; and the exchange that reads past the server's keep-alive frames.
#include <charconv>
#include <cstring>
#include <vector>

#include "client/apiconventions.h"
#include "client/clientcache.h"
#include "client/clientconfig.h"
#include "client/include/kvapi.h"
#include "client/qorclient.h"
#include "client/querycache.h"
#include "lib_base/consolelog.h"
#include "lib_base/translate.h"
#include "lib_common/commbuffer.h"
#include "lib_common/opcodes.h"
#include "lib_common/statuscodes.h"

namespace vandrel {

namespace {

// Ids below this belong to the server's work areas in tables_, ids from here up to results held in
// queries_. The number alone therefore tells SqlBind and SqlFree which kind they were given.
constexpr int16_t kFirstQueryId = 16384;
// A server of an older build neither has its results read whole nor gets prefetchOn set on the
// work area.
constexpr int32_t kReadWholeBuild = 20150725;
// A result with memo fields is read whole only from this build on; below it the work area stays on
// the server.
constexpr int32_t kMemoReadWholeBuild = 20200606;
// Rows asked for in one OP_SKIPEX request while ReadWhole loads a result.
constexpr int32_t kReadWholeBlock = 100;
constexpr int16_t kProcedureTextTooLong = -47;
// Output texts must be shorter than this, so their length fits three digits and a "C/999/0/" entry
// keeps to kEntryLength.
constexpr int32_t kProcedureTextLimit = 1000;
// Length of one output entry as ProcExec writes it: "C/012/0/" and "F/008/0/" both take 8
// characters.
constexpr int32_t kEntryLength = 8;
// A keep-alive frame: the length prefix and the status -45.
constexpr int32_t kPulseFrameLength = 6;

static_assert(tQORClient::kProcedureRoom == KVAPI_PROCEDURE_SIZE, "the header states the procedure room");

// One entry of a parameter descriptor.
struct tParamEntry {
    char type = 0;
    int32_t length = 0;
    // Goes on the wire for type 'X' alone, where it is the value itself.
    char flag = 0;
};

// The entries of a descriptor: "T/LLL/F/" each (more digits for lengths past 999), up to "*" or the end.
// False when an entry does not have that form.
bool ParseDescriptor(const char *text, std::vector<tParamEntry> &entries) {
    entries.clear();
    if (text == nullptr)
        return false;
    const char *at = text;
    while (*at != '\0' && *at != '*') {
        tParamEntry entry;
        entry.type = at[0];
        if (at[1] != '/')
            return false;
        at += 2;
        int digits = 0;
        int64_t length = 0;
        for (; *at >= '0' && *at <= '9'; ++at, ++digits)
            length = length * 10 + (*at - '0');
        // The flag character stands between two slashes.
        if (digits == 0 || digits > 9 || at[0] != '/' || at[1] == '\0' || at[2] != '/')
            return false;
        entry.flag = at[1];
        at += 3;
        entry.length = static_cast<int32_t>(length);
        entries.push_back(entry);
    }
    return true;
}

// The bytes of a text value: up to its length, and never past a NUL, which would end it early on the wire.
uint32_t TextBytes(const char *value, int32_t length) {
    return static_cast<uint32_t>(strnlen(value, static_cast<std::size_t>(length)));
}

// The status is the first two bytes of a block. ReadSkipAhead refuses blocks shorter than that, so
// the copy stays inside.
int16_t BlockStatus(const tString &block) {
    int16_t status = 0;
    std::memcpy(&status, block.c_str(), sizeof status);
    return status;
}

// Put together byte by byte, so the result depends neither on the host's byte order nor on the
// alignment of the address: 64 00 00 00 (hex) gives 100.
int32_t LittleEndian32(const char *at) {
    uint32_t v = static_cast<uint8_t>(at[0]) | static_cast<uint32_t>(static_cast<uint8_t>(at[1])) << 8 |
                 static_cast<uint32_t>(static_cast<uint8_t>(at[2])) << 16 |
                 static_cast<uint32_t>(static_cast<uint8_t>(at[3])) << 24;
    return static_cast<int32_t>(v);
}

} // namespace

// Wraps the base class's exchange: the first call sends and receives as asked, and each keep-alive
// frame leads to one more call that receives only, so the request is not sent twice.
bool tQORClient::Transact(bool receiveOnly) {
    if (!tBasicClient::Transact(receiveOnly))
        return false;
    // A keep-alive frame holds the status -45 alone; the reply follows it. Each frame is waited for up to
    // ReplyTimeout, so the frames of a long query let it outlast that, and a silent server ends the call.
    for (;;) {
        // A frame of any other length is the reply. One of this length still needs its status
        // checked, since a reply holding just a status is equally short.
        if (buffer_->GetMsgLength() != kPulseFrameLength)
            return true;
        int16_t status = 0;
        // Copied straight from the message behind the 4-byte prefix, which leaves the read
        // position alone: the caller can still read the status of a real reply. For the same
        // reason the byte swap is done by hand here.
        std::memcpy(&status, buffer_->GetMessage() + 4, sizeof status);
        if (buffer_->GetSwap())
            status = static_cast<int16_t>(__builtin_bswap16(static_cast<uint16_t>(status)));
        if (status != OP_STILL_RUNNING)
            return true;
        if (!tBasicClient::Transact(true))
            return false;
    }
}

// Called after a statement succeeded, as it may have added or removed rows in tables that this
// client has open. Slots of freed work areas are null and are passed over.
void tQORClient::MarkRecordCountsStale() {
    if (!secondBuild_)
        return;
    for (auto &area : tables_)
        if (area && area->neverCached)
            area->recordCountStale = true;
}

// Splits an OP_SKIPEX reply into its blocks, each a 4-byte length followed by that many bytes. Two
// blocks of 10 and 2 bytes make bytes 20, and the offset runs 4, 14, 18, 20. A count of 0 succeeds
// and adds nothing; ReadWhole treats that case itself. Blocks are appended, so the caller passes
// an empty vector.
int16_t tQORClient::ReadSkipAhead(std::vector<tString> &blocks) {
    const int32_t count = buffer_->GetInt();
    const int32_t bytes = buffer_->GetInt();
    buffer_->GetInt();
    // The stated size is checked against what was really received before the loop walks the raw
    // message, which bypasses the buffer's own overrun checks.
    if (buffer_->Overrun() || count < 0 || bytes < 0 || bytes > buffer_->GetUnread())
        return BadReply("OP_SKIPEX");
    const char *data = buffer_->GetMessage() + buffer_->GetReadPos();
    int32_t at = 0;
    for (int32_t i = 0; i < count; ++i) {
        // Written as a subtraction from bytes so that a huge length in the reply cannot overflow
        // the sum.
        if (bytes - at < 4)
            return BadReply("OP_SKIPEX");
        const int32_t length = LittleEndian32(data + at);
        at += 4;
        // Every block holds at least its status.
        if (length < 2 || length > bytes - at)
            return BadReply("OP_SKIPEX");
        blocks.emplace_back(data + at, length);
        at += length;
    }
    return 0;
}

// Takes ownership of a server work area and files it under its id: id 1 goes to slot 0. The id
// must be at least 1, which QueryEx and SqlPrepare check first. Growing the vector may leave null
// slots in between. If the slot is taken, the area already there stays and the new one is
// destroyed.
int16_t tQORClient::EnterTableArea(std::unique_ptr<tClientWorkArea> area) {
    const int16_t id = area->GetId();
    const std::size_t index = static_cast<std::size_t>(id - 1);
    if (tables_.size() <= index)
        tables_.resize(index + 1);
    if (tables_[index]) {
        LogClient("tQORClient][ERROR", "%s\n",
                  Translate("tQORClient", "*** tClientWorkArea LIST INTERNAL ERROR ***"));
        return BadReply("work-area id already in use");
    }
    tables_[index] = std::move(area);
    return id;
}

// A positive length limits the statement to that many bytes, or to the first NUL if that comes
// earlier. Zero or a negative length sends the text up to its NUL. A null statement goes out as an
// empty one.
int16_t tQORClient::Execute(const char *sql, int32_t length) {
    if (!BeginRequest(OP_SQLEXEC))
        return NO_CONNECTION;
    const char *text = sql != nullptr ? sql : "";
    if (length > 0) {
        const tString statement(text, static_cast<int>(TextBytes(text, length)));
        PutSqlText(statement.c_str());
    } else {
        PutSqlText(text);
    }
    if (!Send())
        return COMM_PROGRAM_ERROR;
    // The statement may have changed any table: nothing cached before it is served after it.
    CacheFreeEnvironment("NOTIFY_CACHE_CLEAR");
    const int16_t status = buffer_->GetShort();
    if (buffer_->Overrun())
        return BadReply("OP_SQLEXEC");
    // The row count is optional in the reply: with fewer than four bytes left it becomes 0 rather
    // than keeping the count of an earlier statement.
    rowCount_ = buffer_->GetUnread() >= 4 ? buffer_->GetInt() : 0;
    if (status == 0)
        MarkRecordCountsStale();
    return status;
}

int16_t tQORClient::Execute2(const char *sql, int32_t argument, const char *values) {
    if (!BeginRequest(OP_SQLEXEC2))
        return NO_CONNECTION;
    buffer_->PutPChar(sql != nullptr ? sql : "");
    buffer_->PutInt(argument);
    buffer_->PutPChar(values != nullptr ? values : "");
    if (!Send())
        return COMM_PROGRAM_ERROR;
    // The statement may have changed any table: nothing cached before it is served after it.
    CacheFreeEnvironment("NOTIFY_CACHE_CLEAR");
    const int16_t status = buffer_->GetShort();
    if (buffer_->Overrun())
        return BadReply("OP_SQLEXEC2");
    if (status == 0)
        MarkRecordCountsStale();
    return status;
}

int16_t tQORClient::DBInsert(const char *table, const char *fields, const char *data, int32_t length) {
    if (!connected_)
        return NO_CONNECTION;
    // Checked before the request is begun, so bad arguments cost no exchange with the server. A
    // null data pointer is accepted when the length is 0.
    if (length < 0 || (length > 0 && data == nullptr))
        return COMMAND_FAILED;
    BeginRequest(OP_DBINSERT);
    buffer_->PutPChar(table != nullptr ? table : "");
    buffer_->PutPChar(fields != nullptr ? fields : "");
    // The length goes ahead of the raw bytes, so the data may contain NULs, unlike the texts above
    // it.
    buffer_->PutInt(length);
    if (length > 0)
        buffer_->PutBytes(data, static_cast<uint32_t>(length));
    if (!Send())
        return COMM_PROGRAM_ERROR;
    // The statement may have changed any table: nothing cached before it is served after it.
    CacheFreeEnvironment("NOTIFY_CACHE_CLEAR");
    const int16_t status = buffer_->GetShort();
    return buffer_->Overrun() ? BadReply("OP_DBINSERT") : status;
}

// Returns the id of the new work area or a negative status. There are three outcomes: a registered
// result is opened without a request, a new result stays on the server under its own id, or
// ReadWhole brings it into the client under an id from queries_.
int16_t tQORClient::QueryEx(const char *sql, const char *option) {
    if (!connected_)
        return NO_CONNECTION;
    const char *text = sql != nullptr ? sql : "";
    const bool withOption = option != nullptr;
    const bool readWhole = serverBuildNumber_ >= kReadWholeBuild && (cacheOn_ || dbmsName_ == "DB2");
    // Statement and option together identify a result: "SELECT A FROM T" with option "X" is kept
    // under "SELECT A FROM T|X", apart from the same statement without an option.
    tString key(text);
    if (withOption) {
        key += "|";
        key += option;
    }
    // With caching on and its link ready, results read whole are shared by the connections of the
    // environment: a registered one opens without a request. Inside a transaction none is shared, as it may
    // show changes that do not commit; and none is taken once the unit of work changed a table, as a query
    // does not know its tables.
    const bool cached = readWhole && cacheOn_ && envCache_ != nullptr && envCache_->IsLinkReady();
    const bool shared = cached && !cacheTransaction_.on;
    uint64_t generation = 0;
    if (cached && !CacheChangedInTransaction(nullptr)) {
        if (tQueryCache *hit = envCache_->TakeLoadedQuery(key)) {
            if (traceOn_) {
                tString trace;
                trace.sprintf("-- Query Cache [%s] HIT", hit->GetMD5().c_str());
                AddTrace("tQORClient::QueryEx", trace.c_str());
            }
            return OpenQueryArea(tQueryCacheRef(hit));
        }
        // Taken before the request is sent. ReadWhole hands it to AddQueryCache, which can then
        // tell that the cache was freed while the rows were still on their way.
        generation = envCache_->GetQueryGeneration();
    }
    BeginRequest(withOption ? OP_QUERY2 : OP_QUERY);
    if (withOption) {
        buffer_->PutPChar(text);
        buffer_->PutPChar(option);
    } else {
        PutSqlText(text);
    }
    if (!Send())
        return COMM_PROGRAM_ERROR;
    const int16_t status = buffer_->GetShort();
    if (buffer_->Overrun())
        return BadReply("OP_QUERY");
    if (status < 0)
        return status;
    const int16_t id = buffer_->GetShort();
    const int32_t recordSize = buffer_->GetInt();
    // The server must keep to ids below the client's own range; an id from 16384 up would later be
    // looked for in queries_.
    if (buffer_->Overrun() || id < 1 || id >= kFirstQueryId)
        return BadReply("OP_QUERY");
    std::unique_ptr<tClientWorkArea> area = tClientWorkArea::FromReply(id, recordSize, buffer_.get(), false);
    if (!area)
        return BadReply("OP_QUERY");
    // The memo test has to wait until here, because the fields are known only from the reply. Such
    // a result is entered as a server work area even though readWhole was set.
    if (!readWhole || (area->MemoCount() > 0 && serverBuildNumber_ < kMemoReadWholeBuild)) {
        area->prefetchOn = serverBuildNumber_ >= kReadWholeBuild;
        return EnterTableArea(std::move(area));
    }
    return ReadWhole(std::move(area), key, shared, generation);
}

// Copies a result from the server into a tQueryCache, closes it there and opens a client-side work
// area on the copy. The order is fixed: field definitions, first position, the rows in blocks,
// close, then registration, so that other connections never get a half-loaded result.
int16_t tQORClient::ReadWhole(std::unique_ptr<tClientWorkArea> area, const tString &key, bool shared,
                              uint64_t generation) {
    const int16_t id = area->GetId();
    tQueryCacheRef cache(new tQueryCache(key, !shared));
    // The definitions are taken over before the area is dropped. The area itself is never entered
    // in tables_, since from here on the server's id is needed just for the requests below.
    cache->AddFieldDefs(*area);
    area.reset();

    BeginRequest(OP_FIRST);
    buffer_->PutShort(id);
    if (!Send())
        return COMM_PROGRAM_ERROR;
    // Kept from the status onward, without the 4-byte prefix, so that GoTopCached can replay it
    // later without asking the server.
    cache->SetFirstReply(tString(buffer_->GetMessage() + 4, buffer_->GetMsgLength() - 4));
    // A status other than 0 means there is nothing further to read: the loop is skipped and the
    // cache holds no rows beyond this first reply.
    int16_t last = buffer_->GetShort();
    if (buffer_->Overrun())
        return BadReply("OP_FIRST");
    while (last == 0) {
        BeginRequest(OP_SKIPEX);
        buffer_->PutShort(id);
        buffer_->PutInt(kReadWholeBlock);
        if (!Send())
            return COMM_PROGRAM_ERROR;
        std::vector<tString> blocks;
        if (int16_t bad = ReadSkipAhead(blocks); bad != 0)
            return bad;
        // A reply without blocks would never reach the end.
        if (blocks.empty())
            return BadReply("OP_SKIPEX");
        // The last block's status decides whether another request follows; 0 means more may come.
        // It must be read before the loop below moves the blocks away. The closing block is stored
        // as a row too, so SkipCached meets the same status when it gets there.
        last = BlockStatus(blocks.back());
        for (tString &block : blocks)
            cache->AddRow(std::move(block));
        if (traceOn_) {
            tString text;
            text.sprintf("-- Query Cache [%s] LOADED - %d record(s)", cache->GetMD5().c_str(),
                         cache->RowCount());
            AddTrace("tQORClient::QueryEx", text.c_str());
        }
    }
    // Set before the cache is registered, as other connections may open it from that moment on.
    cache->expires = queryExpires_;
    cache->timeout = queryTimeout_;
    // With the rows in the client the server's work area has no further use. The status of the
    // close is read but does not change the result.
    BeginRequest(OP_CLOSE);
    buffer_->PutShort(id);
    if (!Send())
        return COMM_PROGRAM_ERROR;
    buffer_->GetShort();
    // Registered, it is shared; a load that overlapped a free, or that does not fit the memory limit, serves
    // this work area only.
    if (shared && envCache_ != nullptr)
        envCache_->AddQueryCache(cache.get(), generation);
    return OpenQueryArea(std::move(cache));
}

// Opens a work area on a cached result, whether just loaded or found registered. The first empty
// slot is reused before the vector grows: with slots 0 and 2 taken, the new area gets slot 1 and
// id 16385.
int16_t tQORClient::OpenQueryArea(tQueryCacheRef cache) {
    std::size_t position = 0;
    while (position < queries_.size() && queries_[position])
        ++position;
    // Slots 0 to 16383 map to ids 16384 to 32767, the largest value an int16_t can hold; one more
    // slot would wrap to a negative id, which callers take for an error.
    if (position >= static_cast<std::size_t>(INT16_MAX - kFirstQueryId + 1)) {
        SetLastError(COMMAND_FAILED, Translate("tQORClient", "Too many query results open"));
        return COMMAND_FAILED;
    }
    if (traceOn_) {
        tString text;
        text.sprintf("-- Query Cache [%s] OPENED", cache->GetMD5().c_str());
        AddTrace("tQORClient::Query", text.c_str());
    }
    const int16_t queryId = static_cast<int16_t>(kFirstQueryId + static_cast<int>(position));
    if (position == queries_.size())
        queries_.emplace_back();
    queries_[position] = tClientWorkArea::FromQueryCache(queryId, buffer_.get(), std::move(cache));
    return queryId;
}

// Positions on the first record by decoding the OP_FIRST reply that ReadWhole stored, with no
// request to the server.
int16_t tQORClient::GoTopCached(tClientWorkArea &area) {
    if (!area.LoadFirstReply())
        return INVALID_OPERATION;
    const int16_t status = ReadPosition(area, true);
    if (status == 0 && traceOn_) {
        tString text;
        text.sprintf("-- GoTop on Query Cache [%s]", area.GetQueryCache()->GetMD5().c_str());
        AddTrace("tQORClient::GoTop", text.c_str());
    }
    return status;
}

int16_t tQORClient::SkipCached(tClientWorkArea &area, int32_t count) {
    // The rows are read forward only; a skip of 0 stays where it is.
    if (count < 0)
        return INVALID_OPERATION;
    if (count == 0)
        return 0;
    // Steps over the rows one at a time but decodes just the last: a skip of 3 takes three rows
    // and calls ReadPosition once. If the rows run out on the way, the record is blanked and the
    // end reported.
    for (int32_t i = 0; i < count; ++i) {
        if (!area.NextCachedRow()) {
            area.InitRecord();
            return NO_RECORD_FOUND;
        }
    }
    const int16_t status = ReadPosition(area, true, false);
    if (status < 0) {
        if (area.eof)
            area.InitRecord();
        return status;
    }
    if (traceOn_ || tClientConfig::CacheTrace()) {
        tString text;
        text.sprintf("-- [CACHE] Skip on Query [%s] Record %lld ", area.GetQueryCache()->GetMD5().c_str(),
                     static_cast<long long>(area.recno));
        AddTrace("tQORClient::Skip", text.c_str());
        if (tClientConfig::CacheTrace())
            ConsoleLogTagged("tQORClient::Skip", (text + "\n").c_str());
    }
    return status;
}

// Returns a whole result in one reply as two texts, the field structure and the records. Both are
// emptied first and filled only after the last record was read, so a failed call leaves them empty
// and not half filled.
int16_t tQORClient::SqlToArr(const char *sql, const char *values, tString &structure, tString &rows) {
    structure.Clear();
    rows.Clear();
    if (!BeginRequest(OP_SQLTOARR))
        return NO_CONNECTION;
    buffer_->PutPChar(sql != nullptr ? sql : "");
    buffer_->PutPChar(values != nullptr ? values : "");
    if (!Send())
        return COMM_PROGRAM_ERROR;
    const int16_t status = buffer_->GetShort();
    if (buffer_->Overrun())
        return BadReply("OP_SQLTOARR");
    if (status != 0)
        return status;
    const int16_t id = buffer_->GetShort();
    const int32_t recordSize = buffer_->GetInt();
    if (buffer_->Overrun())
        return BadReply("OP_SQLTOARR");
    // This area serves to decode the reply and is destroyed on return. It is never entered in
    // tables_, so its id is not held to the range that QueryEx checks.
    std::unique_ptr<tClientWorkArea> area = tClientWorkArea::FromReply(id, recordSize, buffer_.get(), false);
    if (!area)
        return BadReply("OP_SQLTOARR");
    // "name,type,length,decimals;" per field, written in place (no format run per field).
    tString shape;
    // A field NAME of type C, length 10 and no decimals gives "NAME,C,10,0;".
    for (int i = 0; i < area->FieldCount(); ++i) {
        const tClientField &field = area->Field(i);
        // At most ",T,", the two numbers of the wire's 16 bits with a ',' between them, and the ';' (17
        // bytes).
        char numbers[32];
        char *at = numbers;
        auto number = [&at, &numbers](int value) {
            const std::to_chars_result written = std::to_chars(at, numbers + sizeof numbers - 1, value);
            if (written.ec == std::errc())
                at = written.ptr;
        };
        *at++ = ',';
        *at++ = field.type;
        *at++ = ',';
        number(field.length);
        *at++ = ',';
        number(field.decimals);
        *at++ = ';';
        shape += field.name.c_str();
        shape.Append(numbers, static_cast<int>(at - numbers));
    }
    tString result;
    // The unread reply size serves as an estimate of the text's size, to spare repeated growth
    // while records are appended.
    result.Reserve(buffer_->GetUnread() + 1);
    int16_t end = 0;
    // Each record is preceded by a status: 0 announces a record, anything else ends the list. The
    // same area is filled again for every record, so each must be added to the text before the
    // next is received.
    for (;;) {
        end = buffer_->GetShort();
        if (buffer_->Overrun())
            return BadReply("OP_SQLTOARR");
        if (end != 0)
            break;
        if (!area->ReceiveRecord() || !area->ReceiveMemos() || !area->AddToResultSet(result))
            return BadReply("OP_SQLTOARR");
    }
    structure = shape;
    rows = result;
    // Reaching the end of the records is the normal outcome and becomes 0. Another closing status
    // is passed on, with the records read up to then already handed out.
    return end == NO_RECORD_FOUND ? 0 : end;
}

// Returns the id that SqlBind and SqlFree take, or a negative status. Unlike in QueryEx, the reply
// may lack the result's structure; SqlBind then completes the work area.
int16_t tQORClient::SqlPrepare(const char *sql) {
    if (!BeginRequest(OP_SQLPREPARE))
        return NO_CONNECTION;
    buffer_->PutPChar(sql != nullptr ? sql : "");
    if (!Send())
        return COMM_PROGRAM_ERROR;
    const int16_t status = buffer_->GetShort();
    if (buffer_->Overrun())
        return BadReply("OP_SQLPREPARE");
    if (status < 0)
        return status;
    const int16_t id = buffer_->GetShort();
    const int32_t recordSize = buffer_->GetInt();
    if (buffer_->Overrun() || id < 1 || id >= kFirstQueryId)
        return BadReply("OP_SQLPREPARE");
    std::unique_ptr<tClientWorkArea> area = tClientWorkArea::FromReply(id, recordSize, buffer_.get(), true);
    if (!area)
        return BadReply("OP_SQLPREPARE");
    return EnterTableArea(std::move(area));
}

// Writes the number of parameters, then for each its type and its value. The values lie back to
// back in the data without padding, so they are copied out with memcpy. The data must hold the
// bytes that the descriptor calls for. Nothing is written when the descriptor is refused; no data
// is needed if it has no entries.
bool tQORClient::PutBindParams(const char *descriptor, const char *data) {
    std::vector<tParamEntry> entries;
    if (!ParseDescriptor(descriptor, entries) || entries.size() > INT16_MAX ||
        (data == nullptr && !entries.empty()))
        return false;
    buffer_->PutShort(static_cast<int16_t>(entries.size()));
    const char *at = data;
    for (const tParamEntry &entry : entries) {
        buffer_->PutChar(entry.type);
        switch (entry.type) {
        case 'A':
        case 'B':
        case 'D':
            // Only the text up to its NUL is sent, but the data pointer moves by the full declared
            // length: "ABC" in a field of 10 sends 4 bytes with the NUL and skips 10.
            buffer_->PutBytes(at, TextBytes(at, entry.length));
            buffer_->PutChar('\0');
            at += entry.length;
            break;
        case 'E':
        case 'R': {
            // The numeric types have fixed sizes, 4 bytes here and 8 for 'F' and 'G'; the length
            // in the descriptor plays no part.
            int32_t value = 0;
            std::memcpy(&value, at, sizeof value);
            buffer_->PutInt(value);
            at += sizeof value;
            break;
        }
        case 'F':
        case 'G': {
            double value = 0;
            std::memcpy(&value, at, sizeof value);
            buffer_->PutDouble(value);
            at += sizeof value;
            break;
        }
        case 'I':
            // Sent with its length in front and not cut at a NUL, so binary content arrives
            // complete.
            buffer_->PutInt(entry.length);
            buffer_->PutBytes(at, static_cast<uint32_t>(entry.length));
            at += entry.length;
            break;
        case 'L':
            buffer_->PutChar(*at);
            at += 1;
            break;
        case 'T': {
            buffer_->PutBytes(at, TextBytes(at, entry.length));
            buffer_->PutChar('\0');
            at += entry.length;
            // Two integers follow the text in the data and are not part of the declared length: a
            // length of 19 uses up 27 bytes.
            int32_t extra[2];
            std::memcpy(extra, at, sizeof extra);
            buffer_->PutInt(extra[0]);
            buffer_->PutInt(extra[1]);
            at += sizeof extra;
            break;
        }
        case 'X':
            // The value is the entry's flag character; its two data bytes are skipped.
            buffer_->PutChar(entry.flag);
            at += 2;
            break;
        default:
            break;
        }
    }
    return true;
}

int16_t tQORClient::SqlBind(int16_t id, const char *descriptor, const void *data) {
    if (!BeginRequest(OP_SQLBIND))
        return NO_CONNECTION;
    buffer_->PutShort(id);
    if (!PutBindParams(descriptor, static_cast<const char *>(data))) {
        SetLastError(COMMAND_FAILED, Translate("tQORClient", "Invalid parameter descriptor"));
        return COMMAND_FAILED;
    }
    if (!Send())
        return COMM_PROGRAM_ERROR;
    const int16_t status = buffer_->GetShort();
    if (buffer_->Overrun())
        return BadReply("OP_SQLBIND");
    if (id >= kFirstQueryId)
        return INVALID_OPERATION;
    if (status != 0)
        return status;
    tClientWorkArea *area = FindWorkArea(id);
    if (area == nullptr)
        return NOT_OPENED;
    // Done once per work area, and the flag is set even if the reply brought no structure. Later
    // binds leave the definition alone.
    if (!area->definitionReceived) {
        // The structure comes with the first bind only when the prepare could not describe the result.
        if (buffer_->GetUnread() > 0 && (!area->ReceiveTableDef() || !area->ReceivePosition()))
            return BadReply("OP_SQLBIND");
        area->definitionReceived = true;
    }
    return status;
}

// An id without an open work area gives UNKNOWN_FILE; an open result from queries_ gives
// INVALID_OPERATION, as no prepared statement on the server belongs to it.
int16_t tQORClient::SqlFree(int16_t id) {
    if (!connected_)
        return NO_CONNECTION;
    tClientWorkArea *area = FindWorkArea(id);
    if (area == nullptr)
        return UNKNOWN_FILE;
    if (id >= kFirstQueryId)
        return INVALID_OPERATION;
    BeginRequest(OP_SQLFREE);
    buffer_->PutShort(id);
    if (!Send())
        return COMM_PROGRAM_ERROR;
    const int16_t status = buffer_->GetShort();
    if (buffer_->Overrun())
        return BadReply("OP_SQLFREE");
    // Here the server still holds the statement, so the client keeps its area. Any other status,
    // errors included, drops it.
    if (status == FILE_IN_USE)
        return status;
    // The area still refers to the file cache, so the release comes before the area is destroyed.
    if (area->fileCache != nullptr && envCache_ != nullptr)
        envCache_->ReleaseIsamFileCache(area->fileCache);
    // The slot is emptied and not erased: the ids of the other areas depend on their positions,
    // and EnterTableArea can then accept this id again.
    tables_[static_cast<std::size_t>(id - 1)].reset();
    return status;
}

// Both arguments are input and output: after a call with results, the descriptor and the data
// block are overwritten with the returned values. Each must have kProcedureRoom bytes, whatever
// the inputs need. The return value is the number of outputs, or a status of 0 or less.
int16_t tQORClient::ProcExec(char *descriptor, void *data) {
    if (!connected_)
        return NO_CONNECTION;
    std::vector<tParamEntry> entries;
    if (!ParseDescriptor(descriptor, entries) || entries.empty() || entries.size() > INT16_MAX ||
        data == nullptr) {
        SetLastError(COMMAND_FAILED, Translate("tQORClient", "Invalid parameter descriptor"));
        return COMMAND_FAILED;
    }
    const char *in = static_cast<const char *>(data);
    int32_t at = 0;
    // Compares with the room that is left instead of adding to at, so a large length cannot
    // overflow. It sees at by reference and so follows the loop below.
    auto fits = [&](int32_t n) { return n >= 0 && n <= kProcedureRoom - at; };
    BeginRequest(OP_SPEXEC);
    if (!fits(entries[0].length))
        return BUFFER_OVERFLOW;
    // The first entry is the text that opens the request. It carries no type byte and is left out
    // of the count: a descriptor with three entries sends a count of 2.
    buffer_->PutBytes(in, TextBytes(in, entries[0].length));
    buffer_->PutChar('\0');
    at += entries[0].length;
    buffer_->PutShort(static_cast<int16_t>(entries.size() - 1));
    for (std::size_t i = 1; i < entries.size(); ++i) {
        const tParamEntry &entry = entries[i];
        buffer_->PutChar(entry.type);
        if (entry.type == 'A' || entry.type == 'D') {
            if (!fits(entry.length))
                return BUFFER_OVERFLOW;
            buffer_->PutBytes(in + at, TextBytes(in + at, entry.length));
            buffer_->PutChar('\0');
            at += entry.length;
        } else if (entry.type == 'F') {
            if (!fits(8))
                return BUFFER_OVERFLOW;
            double value = 0;
            std::memcpy(&value, in + at, sizeof value);
            buffer_->PutDouble(value);
            at += 8;
        } else if (entry.type == 'L') {
            if (!fits(1))
                return BUFFER_OVERFLOW;
            buffer_->PutChar(in[at]);
            at += 1;
        }
    }
    if (!Send())
        return COMM_PROGRAM_ERROR;
    // The statement may have changed any table: nothing cached before it is served after it.
    CacheFreeEnvironment("NOTIFY_CACHE_CLEAR");
    const int16_t status = buffer_->GetShort();
    if (buffer_->Overrun())
        return BadReply("OP_SPEXEC");
    // Without outputs the descriptor and the data keep what the caller put there. A positive
    // status is the number of values that follow.
    if (status <= 0)
        return status;

    // The outputs replace the inputs: values from the start of the data block, one entry each.
    char *out = static_cast<char *>(data);
    int32_t used = 0;
    tString entriesText;
    int16_t result = status;
    for (int16_t i = 0; i < status; ++i) {
        // Room for this entry and the closing "*" with its NUL.
        if (entriesText.Length() + kEntryLength + 2 > kProcedureRoom) {
            result = BUFFER_OVERFLOW;
            break;
        }
        const char type = buffer_->GetChar();
        if (buffer_->Overrun()) {
            result = BadReply("OP_SPEXEC");
            break;
        }
        if (type == 'C') {
            tString text;
            buffer_->GetString(text);
            if (buffer_->Overrun()) {
                result = BadReply("OP_SPEXEC");
                break;
            }
            if (text.Length() >= kProcedureTextLimit) {
                result = kProcedureTextTooLong;
                break;
            }
            // The text's NUL lands in the block too (the next value writes over it).
            if (text.Length() + 1 > kProcedureRoom - used) {
                result = BUFFER_OVERFLOW;
                break;
            }
            std::memcpy(out + used, text.c_str(), static_cast<std::size_t>(text.Length()) + 1);
            used += text.Length();
            tString entry;
            entry.sprintf("C/%03i/0/", text.Length());
            entriesText += entry;
        } else {
            // Any type other than 'C' is read as an 8-byte double and reported as F.
            const double value = buffer_->GetDouble();
            if (buffer_->Overrun()) {
                result = BadReply("OP_SPEXEC");
                break;
            }
            if (8 > kProcedureRoom - used) {
                result = BUFFER_OVERFLOW;
                break;
            }
            std::memcpy(out + used, &value, sizeof value);
            used += 8;
            entriesText += "F/008/0/";
        }
    }
    // Also reached when the loop broke off: the descriptor then lists just the values copied
    // completely before the failure, while the result holds the error.
    entriesText += "*";
    std::memcpy(descriptor, entriesText.c_str(), static_cast<std::size_t>(entriesText.Length()) + 1);
    return result;
}

int32_t tQORClient::GetSID() {
    if (!BeginRequest(OP_GETSID))
        return NO_CONNECTION;
    if (!Send())
        return COMM_PROGRAM_ERROR;
    // This reply has no status in front of it; the first integer is the id itself.
    const int32_t id = buffer_->GetInt();
    return buffer_->Overrun() ? BadReply("OP_GETSID") : id;
}

int32_t tQORClient::GetDBSID(char *buffer, int16_t size) {
    if (!BeginRequest(OP_GETDBSID))
        return NO_CONNECTION;
    if (!Send())
        return COMM_PROGRAM_ERROR;
    tString text;
    buffer_->GetString(text);
    if (buffer_->Overrun())
        return BadReply("OP_GETDBSID");
    CopyOut(text, buffer, size);
    // The full length with its NUL, whatever size the caller gave: a text of 5 characters returns
    // 6. Comparing this with size shows whether the buffer was large enough.
    return text.Length() + 1;
}

} // namespace vandrel
