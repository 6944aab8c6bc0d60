// The data client's work-area open, close and settings, and the local reads of a work area.
#include "client/clientcache.h"
#include "client/clientconfig.h"
#include "client/qorclient.h"
#include "client/querycache.h"
#include "lib_base/consolelog.h"
#include "lib_base/critsec.h"
#include "lib_base/translate.h"
#include "lib_common/commbuffer.h"
#include "lib_common/opcodes.h"
#include "lib_common/statuscodes.h"

namespace vandrel {

namespace {

// Splits the id range: ids 1 to 16383 are tables, kept in tables_ at id - 1, and ids from 16384 up
// are queries, kept in queries_ at id - 16384. Id 16386, for example, is entry 2 of queries_.
constexpr int16_t kFirstQueryId = 16384;

} // namespace

// Returns the new work area's id, which is 1 or more, or a failure code. The cache decision is
// made before the request, because the server must know the cache location when it registers the
// table, but the cache itself is attached only after the area has been entered.
int16_t tQORClient::OpenFile(const char *table, bool readOnly, bool exclusive) {
    if (!connected_)
        return NO_CONNECTION;
    const char *name = table != nullptr ? table : "";
    // A table is cached only while the link is ready and the data server registers it under the link's
    // current location, so that the lock server notifies its changes.
    bool cached = cacheOn_ && name[0] != neverCachedPrefix_ && envCache_ != nullptr && envCache_->IsLinkReady();
    if (cached && SyncCacheLocation() != 0)
        return COMM_PROGRAM_ERROR;
    cached = cached && cacheLocationSent_ > 0;
    // The epoch is read before the request and stored in the area later. Read after the reply, it
    // could belong to a newer link than the one under which the table was opened.
    const int64_t epoch = cached ? envCache_->GetLinkEpoch() : 0;
    if (!BeginRequest(OP_OPEN))
        return NO_CONNECTION;
    buffer_->PutPChar(name);
    buffer_->PutChar(readOnly ? 1 : 0);
    buffer_->PutChar(exclusive ? 1 : 0);
    if (!Send())
        return COMM_PROGRAM_ERROR;
    int16_t status = buffer_->GetShort();
    if (buffer_->Overrun())
        return BadReply("OP_OPEN");
    if (status < 0)
        return status;
    const int16_t id = buffer_->GetShort();
    const int32_t recordSize = buffer_->GetInt();
    // An id outside 1 to 16383 would index tables_ wrongly or be taken for a query by the other
    // methods, so it counts as a bad reply.
    if (buffer_->Overrun() || id < 1 || id >= kFirstQueryId)
        return BadReply("OP_OPEN");
    // FromReply and ReceiveIndexInfo read on from the same buffer, so they must run in this order
    // and before another request reuses it.
    std::unique_ptr<tClientWorkArea> area = tClientWorkArea::FromReply(id, recordSize, buffer_.get(), false);
    if (!area || !area->ReceiveIndexInfo())
        return BadReply("OP_OPEN");
    area->isamTable = true;
    area->neverCached = name[0] == neverCachedPrefix_;
    area->tableName = name;
    // The raw pointer is taken before the move, since area is empty afterwards. It is used only
    // after EnterTableArea has returned the expected id, when the list owns the object.
    tClientWorkArea *opened = area.get();
    // A server that hands out an id in use gets -86, not the list assertion.
    if (int16_t entered = EnterTableArea(std::move(area)); entered != id)
        return entered;
    if (cached) {
        opened->fileCache = envCache_->GetIsamFileCache(opened->tableName, isamExpires_, isamTimeout_);
        opened->cacheEpoch = epoch;
        if (opened->fileCache != nullptr && traceOn_) {
            tString text;
            text.sprintf("-- [CACHE] Open Table %s ID %d ", name, id);
            AddTrace("tQORClient::OpenFile", text.c_str());
        }
    }
    return id;
}

int16_t tQORClient::Close(int16_t id) {
    if (!connected_)
        return NO_CONNECTION;
    tClientWorkArea *area = FindWorkArea(id);
    if (area == nullptr)
        return NOT_OPENED;
    // A query is dropped locally, with no request to the server.
    if (id >= kFirstQueryId) {
        queries_[static_cast<std::size_t>(id - kFirstQueryId)].reset();
        return 0;
    }
    area->ClearBlocks();
    if (area->closeByJustClose) {
        BeginRequest(OP_JUSTCLOSE);
        buffer_->PutShort(id);
        if (!Send())
            return COMM_PROGRAM_ERROR;
        int16_t status = buffer_->GetShort();
        return buffer_->Overrun() ? BadReply("OP_JUSTCLOSE") : status;
    }
    // The cache goes back to envCache_ before the area is destroyed, because the area holds the
    // pointer needed to release it.
    if (area->fileCache != nullptr) {
        if (envCache_ != nullptr)
            envCache_->ReleaseIsamFileCache(area->fileCache);
        area->fileCache = nullptr;
        if (traceOn_) {
            tString text;
            text.sprintf("-- [CACHE] Close Isam File Cache - Table %s", area->tableName.c_str());
            AddTrace("tQORClient::Close", text.c_str());
        }
    }
    // Close does not flush: edits still held under soft locks are lost here, and the console
    // message is the only sign of it. A caller that wants them written must call SoftFlush first.
    if (!area->SoftLocks().empty()) {
        ConsoleLogPrintf("%s", Translate("tQORClient",
                                         "*** tQORClient::Close() : PENDING SOFTLOCK UPDATED DISCARDED ***\n"));
        area->SoftLocks().clear();
    }
    DropBlobReadAhead(id);
    // This destroys the area, so the pointer found above must not be used from here on. The server
    // is told afterwards, and if that request fails the id is already closed on this side.
    tables_[static_cast<std::size_t>(id - 1)].reset();
    BeginRequest(OP_CLOSE);
    buffer_->PutShort(id);
    if (!Send())
        return COMM_PROGRAM_ERROR;
    int16_t status = buffer_->GetShort();
    return buffer_->Overrun() ? BadReply("OP_CLOSE") : status;
}

// Sends only the request: the local work area, its file cache and its soft locks stay in place,
// unlike after Close.
int16_t tQORClient::JustClose(int16_t id) {
    tClientWorkArea *area = nullptr;
    if (int16_t refused = BeginAreaRequest(OP_JUSTCLOSE, id, true, area); refused != 0)
        return refused;
    if (!Send())
        return COMM_PROGRAM_ERROR;
    int16_t status = buffer_->GetShort();
    return buffer_->Overrun() ? BadReply("OP_JUSTCLOSE") : status;
}

int16_t tQORClient::SetKey(int16_t id, int16_t order) {
    tClientWorkArea *area = nullptr;
    // Code 0 checks the id and finds the area without starting a request, so the method can still
    // answer locally. The real request is begun further down with its own code.
    if (int16_t refused = BeginAreaRequest(0, id, true, area); refused != 0)
        return refused;
    if (order == area->currentOrder)
        return 0;
    area->currentOrder = order;
    BeginAreaRequest(OP_SETKEY, id, true, area);
    buffer_->PutShort(order);
    if (!Send())
        return COMM_PROGRAM_ERROR;
    int16_t status = buffer_->GetShort();
    return buffer_->Overrun() ? BadReply("OP_SETKEY") : status;
}

int16_t tQORClient::SetKeyC(int16_t id, const char *indexName) {
    tClientWorkArea *area = nullptr;
    if (int16_t refused = BeginAreaRequest(0, id, true, area); refused != 0)
        return refused;
    int16_t position = area->FindKey(indexName != nullptr ? indexName : "");
    // A negative result from FindKey is handed back as the status; otherwise the position found is
    // the order number for SetKey.
    if (position < 0)
        return position;
    return SetKey(id, position);
}

// Sets translated to 0 when the reply's last byte is 1, to 1 when it is another value, and to 2
// when the reply has no such byte. It is left unset on the early failure returns.
int16_t tQORClient::ChgQuery(int16_t id, const char *filter, int16_t &translated) {
    tClientWorkArea *area = nullptr;
    if (int16_t refused = BeginAreaRequest(0, id, true, area); refused != 0)
        return refused;
    // Skip results gathered under the old filter no longer fit the new one. The guard is held only
    // for this block, not during the exchange with the server.
    if (area->fileCache != nullptr) {
        tWaiting guard(*area->fileCache);
        area->fileCache->FreeSkipCache("SET_FILTER");
    }
    // The table cache is shared with work areas that see the whole table: a work area that has had a filter
    // neither reads nor fills it until it is opened again.
    if (filter != nullptr && *filter != '\0')
        area->filtered = true;
    BeginAreaRequest(OP_FILTER, id, true, area);
    buffer_->PutPChar(filter != nullptr ? filter : "");
    if (!Send())
        return COMM_PROGRAM_ERROR;
    int16_t status = buffer_->GetShort();
    if (buffer_->Overrun())
        return BadReply("OP_FILTER");
    if (status == 0) {
        if (!area->ReceiveRecord())
            return BadReply("OP_FILTER");
    } else {
        area->InitRecord();
    }
    // The position is optional. It is read only if 3 bytes plus a record number are left, which is
    // 11 bytes with 8-byte numbers and 7 with 4-byte ones; a single remaining byte therefore falls
    // through to the translated answer.
    if (buffer_->GetUnread() >= 3 + (buffer_->GetRecnoAsDouble() ? 8 : 4) && !area->ReceivePosition())
        return BadReply("OP_FILTER");
    if (buffer_->GetUnread() > 0)
        translated = buffer_->GetChar() == 1 ? 0 : 1;
    else
        translated = 2;
    // This must follow the receipt of the record, which would otherwise overwrite the overlay.
    SoftLockOverlay(*area);
    // Other nonzero statuses are reported as 0; the caller sees them as the blank record set by
    // InitRecord.
    return status == COMMAND_FAILED ? COMMAND_FAILED : 0;
}

// Unlike ChgQuery, this reads nothing but a status from the reply, so the local record and
// position stay as they were.
int16_t tQORClient::FilterEx(int16_t id, int16_t level, const char *expression) {
    tClientWorkArea *area = nullptr;
    if (int16_t refused = BeginAreaRequest(0, id, true, area); refused != 0)
        return refused;
    if (area->fileCache != nullptr) {
        tWaiting guard(*area->fileCache);
        area->fileCache->FreeSkipCache("SET_FILTER_EX");
    }
    if (expression != nullptr && *expression != '\0')
        area->filtered = true;
    BeginAreaRequest(OP_FILTEREX, id, true, area);
    buffer_->PutShort(level);
    buffer_->PutPChar(expression != nullptr ? expression : "");
    if (!Send())
        return COMM_PROGRAM_ERROR;
    int16_t status = buffer_->GetShort();
    return buffer_->Overrun() ? BadReply("OP_FILTEREX") : status;
}

// The result is either a count or a failure code, so a caller must check for the codes before
// using it. A query is counted from its local cache, and a query without one counts as 0.
int64_t tQORClient::RecCount(int16_t id) {
    tClientWorkArea *area = nullptr;
    if (int16_t refused = BeginAreaRequest(0, id, false, area); refused != 0)
        return refused;
    if (id >= kFirstQueryId)
        return area->GetQueryCache() != nullptr ? area->GetQueryCache()->RowCount() : 0;
    // The last count is reused until something marks it stale, so repeated calls cost no exchange
    // with the server.
    if (!area->recordCountStale)
        return area->lastRecno;
    BeginAreaRequest(OP_GETLASTREC, id, false, area);
    if (!Send())
        return COMM_PROGRAM_ERROR;
    int16_t status = buffer_->GetShort();
    if (buffer_->Overrun())
        return BadReply("OP_GETLASTREC");
    if (status < 0)
        return status;
    int64_t count = buffer_->GetRecno();
    if (buffer_->Overrun())
        return BadReply("OP_GETLASTREC");
    area->lastRecno = count;
    area->recordCountStale = false;
    return count;
}

int64_t tQORClient::RecNo(int16_t id) {
    tClientWorkArea *area = nullptr;
    if (int16_t refused = BeginAreaRequest(0, id, false, area); refused != 0)
        return refused;
    // At the end of the table the answer is one past the last known record: with lastRecno 10 it
    // is 11. That number is the stored one and is not refreshed here.
    return area->eof ? area->lastRecno + 1 : area->recno;
}

int16_t tQORClient::Bof(int16_t id) {
    tClientWorkArea *area = nullptr;
    if (int16_t refused = BeginAreaRequest(0, id, false, area); refused != 0)
        return refused;
    return area->bof ? 1 : 0;
}

int16_t tQORClient::Eof(int16_t id) {
    tClientWorkArea *area = nullptr;
    if (int16_t refused = BeginAreaRequest(0, id, false, area); refused != 0)
        return refused;
    return area->eof ? 1 : 0;
}

} // namespace vandrel
