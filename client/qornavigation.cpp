// The data client's navigation: first and last record, record by number, skip (with the read-ahead of
// server-side query results and the client record cache), and the two seeks.
#include <cstring>
#include <vector>

#include "client/clientcache.h"
#include "client/clientconfig.h"
#include "client/qorclient.h"
#include "lib_base/assertexp.h"
#include "lib_base/consolelog.h"
#include "lib_base/critsec.h"
#include "lib_base/translate.h"
#include "lib_common/commbuffer.h"
#include "lib_common/opcodes.h"
#include "lib_common/statuscodes.h"

namespace vandrel {

namespace {

// Moves work areas between records, answering from the client where it can and from the server
// otherwise. A cached move reads the table cache under its lock and ends in CacheHit, which marks
// the server's own position as stale; Skip has to correct that before it sends a relative move. A
// server move calls BeginCacheFill before the request, decodes the reply from buffer_, and stores
// the result between EnterCacheFill and Exit. Ids from 16384 are query results and lower ones are
// tables. The flag positionUnknown carries a failed move over to the next Skip, which then neither
// trusts the end of data nor takes a cached step.
constexpr const char *kSource = "clientconn";
constexpr int16_t kFirstQueryId = 16384;
// Rows asked for by one OP_SKIPEX request.
constexpr int32_t kSkipAheadCount = 100;
// The lowest server build that is sent OP_SKIPEX; older ones get a plain OP_SKIP.
constexpr int32_t kSkipAheadBuild = 20150725;

// Bytes of a status block in the connection's record-number width.
int32_t StatusBlockBytes(const tCommBuffer &buffer) {
    // Gives 7 bytes, or 11 when record numbers travel as doubles. Callers compare it with the
    // unread bytes to learn whether a status block follows at all.
    return 3 + (buffer.GetRecnoAsDouble() ? 8 : 4);
}

} // namespace

// Query ids count from 16384 and table ids from 1: id 16384 is queries_[0] and id 1 is tables_[0].
// Id 0 gives index -1 and is rejected, as is a slot whose area is gone.
tClientWorkArea *tQORClient::FindWorkArea(int16_t id) {
    auto &list = id >= kFirstQueryId ? queries_ : tables_;
    const int index = id >= kFirstQueryId ? id - kFirstQueryId : id - 1;
    if (index < 0 || index >= static_cast<int>(list.size()) || !list[static_cast<std::size_t>(index)])
        return nullptr;
    tClientWorkArea *area = list[static_cast<std::size_t>(index)].get();
    // The slot is derived from the id, so an area that carries another id means the list itself is
    // broken.
    if (area->GetId() != id)
        DoAssert(kSource, __LINE__, Translate("tQORClient", "*** tClientWorkArea LIST INTERNAL ERROR ***"));
    return area;
}

// The common gate of the work-area requests: connection, then area, then kind of id. With code 0
// it only checks and hands back the area; with another code it also starts the request, and the
// caller appends its own values after the id.
int16_t tQORClient::BeginAreaRequest(int16_t code, int16_t id, bool needsServer, tClientWorkArea *&area) {
    if (!connected_)
        return NO_CONNECTION;
    area = FindWorkArea(id);
    if (area == nullptr)
        return NOT_OPENED;
    // Set by callers whose operation needs a table on the server; result-set ids are then refused.
    if (needsServer && id >= kFirstQueryId)
        return INVALID_OPERATION;
    if (code != 0) {
        BeginRequest(code);
        buffer_->PutShort(id);
    }
    return 0;
}

// Writes the record number in the width agreed for the connection, the same setting
// StatusBlockBytes goes by. A double holds whole numbers exactly up to 2^53; the other form
// carries 32 bits.
void tQORClient::PutRecno(int64_t recno) {
    if (buffer_->GetRecnoAsDouble())
        buffer_->PutDouble(static_cast<double>(recno));
    else
        buffer_->PutInt(static_cast<int32_t>(recno));
}

// Decodes the reply of a move: the status, then record, position block and, if asked for, memo
// values. A negative status leaves the record as it was unless blankOnFailure is set, and a status
// of 0 or above is taken to bring a record.
int16_t tQORClient::ReadPosition(tClientWorkArea &area, bool memos, bool blankOnFailure) {
    // The server has moved: it stands where this reply says, not on a record served from the cache.
    area.serverPositionStale = false;
    int16_t status = buffer_->GetShort();
    if (buffer_->Overrun())
        return BadReply("positioning reply");
    // NO_RECORD_FOUND is a definite answer about where the area stands. Any other negative status
    // leaves the position open, so Skip must not rely on eof afterwards.
    area.positionUnknown = status < 0 && status != NO_RECORD_FOUND;
    if (status < 0) {
        // The server follows a refusal with the status block whenever it has one.
        if (buffer_->GetUnread() >= StatusBlockBytes(*buffer_) && !area.ReceivePosition())
            return BadReply("status block");
        if (blankOnFailure)
            area.InitRecord();
        return status;
    }
    // The order of these calls is the order of the reply, as each one reads on from where the last
    // stopped.
    if (!area.ReceiveRecord() || !area.ReceivePosition() || (memos && !area.ReceiveMemos()))
        return BadReply("record reply");
    return status;
}

void tQORClient::SoftLockOverlay(tClientWorkArea &area) {
    // Puts the image the client keeps for a soft-locked record over the one just read. Skipped at
    // the end of data, where there is no current record, and for query results.
    if (!area.eof && area.GetId() < kFirstQueryId)
        area.SoftLockRestore(area.recno);
}

namespace {

// The key of a work area's navigation results in the table cache: its order, in its view of deleted records.
int32_t CacheOrder(const tClientWorkArea &area) {
    return tISAMFileCache::OrderKey(area.currentOrder, area.deletedSetting);
}

// A record image taken from the cache becomes the current record; the server still stands elsewhere.
void CacheHit(tClientWorkArea &area, int64_t recno) {
    area.recno = recno;
    area.bof = false;
    area.eof = false;
    // Tells Skip to send OP_GO first; otherwise the server would count from the record it last
    // stood on.
    area.serverPositionStale = true;
    area.positionUnknown = false;
}

// After a seek's reply: a status that is neither a find nor the end of the data says nothing of the position.
void SeekOutcome(tClientWorkArea &area, int16_t status) {
    area.positionUnknown = status < 0 && status != NO_RECORD_FOUND && status != NO_RECORD_EQUAL;
}

} // namespace

int16_t tQORClient::GoTop(int16_t id) {
    tClientWorkArea *area = nullptr;
    if (int16_t refused = BeginAreaRequest(0, id, false, area); refused != 0)
        return refused;
    if (id >= kFirstQueryId)
        return GoTopCached(*area);
    // Blocks read ahead continue from the old position and would be wrong after a jump to the top.
    area->ClearBlocks();
    if (tISAMFileCache *cache = UsableCache(*area)) {
        tWaiting guard(*cache);
        int64_t first = 0;
        // A hit needs both the remembered number and that record's image; if either is missing,
        // the server is asked. The guard's scope ends before the request, so the cache is not
        // locked while waiting for a reply.
        if (cache->GetFirstRecno(CacheOrder(*area), first) && cache->RetrieveRecord(first, *area)) {
            CacheHit(*area, first);
            if (traceOn_) {
                tString text;
                text.sprintf("-- [CACHE] First Recno %lld on Table %s", static_cast<long long>(first),
                             area->tableName.c_str());
                AddTrace("tQORClient::GoTop", text.c_str());
            }
            return 0;
        }
    }
    // Taken before the request goes out and handed to EnterCacheFill with the reply. That call may
    // return null, and then nothing is stored.
    const tCacheFill fill = BeginCacheFill(*area);
    BeginAreaRequest(OP_FIRST, id, true, area);
    if (!Send())
        return COMM_PROGRAM_ERROR;
    int16_t status = ReadPosition(*area, true);
    if (status == 0 && !area->eof) {
        if (tISAMFileCache *cache = EnterCacheFill(*area, fill)) {
            // The first record's number is remembered only if its image was stored, since a later
            // GoTop can use the one only with the other.
            if (cache->StoreRecord(area->recno, *area))
                cache->SetFirstRecno(CacheOrder(*area), area->recno);
            // EnterCacheFill returns the cache already entered, so each path that got a cache must
            // reach this Exit.
            cache->Exit();
        }
    }
    // Comes after the store on purpose: the cache keeps the server's image, while this work area
    // sees its soft-locked one.
    SoftLockOverlay(*area);
    return status;
}

// Mirrors GoTop for tables only; result-set ids are refused at the gate.
int16_t tQORClient::GoBottom(int16_t id) {
    tClientWorkArea *area = nullptr;
    if (int16_t refused = BeginAreaRequest(0, id, true, area); refused != 0)
        return refused;
    if (tISAMFileCache *cache = UsableCache(*area)) {
        tWaiting guard(*cache);
        int64_t last = 0;
        if (cache->GetLastRecno(CacheOrder(*area), last) && cache->RetrieveRecord(last, *area)) {
            CacheHit(*area, last);
            if (traceOn_) {
                tString text;
                text.sprintf("-- [CACHE] GoBottom on table %s", area->tableName.c_str());
                AddTrace("tQORClient::GoBottom", text.c_str());
            }
            return 0;
        }
    }
    const tCacheFill fill = BeginCacheFill(*area);
    BeginAreaRequest(OP_LAST, id, true, area);
    if (!Send())
        return COMM_PROGRAM_ERROR;
    // No memo values are read from this reply, unlike those of OP_FIRST and OP_SKIP.
    int16_t status = ReadPosition(*area, false);
    if (status == 0 && !area->eof) {
        if (tISAMFileCache *cache = EnterCacheFill(*area, fill)) {
            if (cache->StoreRecord(area->recno, *area))
                cache->SetLastRecno(CacheOrder(*area), area->recno);
            cache->Exit();
        }
    }
    SoftLockOverlay(*area);
    return status;
}

int16_t tQORClient::GoTo(int16_t id, int64_t recno, bool force) {
    tClientWorkArea *area = nullptr;
    if (int16_t refused = BeginAreaRequest(0, id, true, area); refused != 0)
        return refused;
    // Only a hint in the trace; the move is carried out all the same.
    if (recno == area->recno && traceOn_) {
        tString text;
        text.sprintf("-- [HINT] GOTO on current record | Table %s Recno %lld", area->tableName.c_str(),
                     static_cast<long long>(recno));
        AddTrace("tQORClient::GoTo", text.c_str());
    }
    // Without force, the soft-locked image is preferred to the cache and the cache to the server.
    // With force, both are passed over and the record is read from the server.
    if (!force) {
        if (area->SoftLockRestore(recno)) {
            CacheHit(*area, recno);
            return 0;
        }
        if (tISAMFileCache *cache = UsableCache(*area)) {
            tWaiting guard(*cache);
            if (cache->RetrieveRecord(recno, *area)) {
                CacheHit(*area, recno);
                if (traceOn_) {
                    tString text;
                    text.sprintf("-- [CACHE] GoTo on table %s", area->tableName.c_str());
                    AddTrace("tQORClient::GoTo", text.c_str());
                }
                return 0;
            }
        }
    }
    const tCacheFill fill = BeginCacheFill(*area);
    BeginAreaRequest(OP_GO, id, true, area);
    PutRecno(recno);
    if (!Send())
        return COMM_PROGRAM_ERROR;
    int16_t status = ReadPosition(*area, false);
    if (status == 0)
        area->serverPositionStale = false;
    // Stored only if the server landed on the very record asked for, because the image is filed
    // under the requested number.
    if (status == 0 && !area->eof && area->recno == recno) {
        if (tISAMFileCache *cache = EnterCacheFill(*area, fill)) {
            cache->StoreRecord(recno, *area);
            cache->Exit();
        }
    }
    // No soft-lock overlay here: without force, SoftLockRestore has already found nothing for this
    // record, and with force the server's image is the one wanted.
    return status;
}

// Works through its sources in order: rows read ahead, a cached neighbour, then OP_SKIP. Here
// remaining counts the steps not yet served by read-ahead rows, and only that number goes to the
// server.
int16_t tQORClient::Skip(int16_t id, int32_t count) {
    tClientWorkArea *area = nullptr;
    if (int16_t refused = BeginAreaRequest(0, id, false, area); refused != 0)
        return refused;
    // The end of the data is known only from a move that reached it; after a failed one the server answers.
    if (area->eof && count > 0 && !area->positionUnknown)
        return NO_RECORD_FOUND;
    if (id >= kFirstQueryId)
        return SkipCached(*area, count);
    // No cached step starts at an edge, nor where the server's position is not known.
    const bool edgeOnEntry = area->bof || area->eof || area->positionUnknown;
    // Kept because the reply overwrites area->recno, and the trace and the neighbour links need
    // the starting record.
    const int64_t from = area->recno;
    int32_t remaining = count;
    bool fromBlocks = false;

    // Rows are read ahead only forwards, so a count of 0 or below goes past this block.
    if (area->prefetchOn && remaining >= 1) {
        while (remaining > 0 && area->NextBlock())
            --remaining;
        // Reached when the held blocks were too few. For Skip(5) with 3 blocks left, remaining is
        // 2; up to 100 more rows are fetched and two of them are used at once.
        if (remaining > 0 && !area->isamTable && serverBuildNumber_ >= kSkipAheadBuild) {
            area->ClearBlocks();
            BeginAreaRequest(OP_SKIPEX, id, false, area);
            buffer_->PutInt(kSkipAheadCount);
            if (!Send())
                return COMM_PROGRAM_ERROR;
            std::vector<tString> blocks;
            if (int16_t bad = ReadSkipAhead(blocks); bad != 0)
                return bad;
            for (tString &block : blocks)
                area->AddBlock(std::move(block));
            while (remaining > 0 && area->NextBlock())
                --remaining;
        }
        // If even the new blocks ran out, remaining stays above 0 and the server is asked below.
        fromBlocks = remaining == 0;
        if (fromBlocks && traceOn_) {
            tString text;
            text.sprintf("-- Skip on Pre-Fetched Query Id [%i]", id);
            AddTrace("tQORClient::Skip", text.c_str());
        }
    }

    tCacheFill fill;
    if (!fromBlocks) {
        if (tISAMFileCache *cache = UsableCache(*area); cache != nullptr && !edgeOnEntry) {
            tWaiting guard(*cache);
            int64_t next = 0;
            bool known = false;
            // The cache knows only direct neighbours, so a move of one step either way can be
            // answered from it, while longer ones go to the server.
            if (remaining == 1)
                known = cache->GetNextRecno(CacheOrder(*area), area->recno, next);
            else if (remaining == -1)
                known = cache->GetPriorRecno(CacheOrder(*area), area->recno, next);
            if (known && cache->RetrieveRecord(next, *area)) {
                CacheHit(*area, next);
                if (traceOn_ || tClientConfig::CacheTrace()) {
                    tString text;
                    text.sprintf("-- [CACHE] Skip File %s ID %d Count %d From Record %lld to %lld",
                                 area->tableName.c_str(), id, remaining, static_cast<long long>(from),
                                 static_cast<long long>(next));
                    AddTrace("tQORClient::Skip", text.c_str());
                    if (tClientConfig::CacheTrace())
                        ConsoleLogTagged("tQORClient", (text + "\n").c_str());
                }
                return 0;
            }
        }
        if (area->serverPositionStale && area->fileCache != nullptr) {
            // The record came from the cache: the server first goes to it, so that the skip starts there.
            BeginAreaRequest(OP_GO, id, false, area);
            PutRecno(area->recno);
            if (!Send())
                return COMM_PROGRAM_ERROR;
            // Only the status matters here. The rest of the reply is left unread, as the OP_SKIP
            // below starts a new request.
            const int16_t went = buffer_->GetShort();
            if (buffer_->Overrun())
                return BadReply("OP_GO");
            if (went != 0) {
                // The record is gone on the server: what the cache knows of the table is stale.
                CacheOwnChange(*area, "ISAM_CLEAR", 0, 0);
                area->InitRecord();
                return went;
            }
            area->serverPositionStale = false;
        }
        // Taken after the OP_GO exchange, immediately before the request whose result is to be
        // stored. Rows from blocks leave fill at its default, and they are not stored.
        fill = BeginCacheFill(*area);
        BeginAreaRequest(OP_SKIP, id, false, area);
        buffer_->PutInt(remaining);
        if (!Send())
            return COMM_PROGRAM_ERROR;
    }
    // Rows from blocks and the OP_SKIP reply are decoded alike. The last argument stops
    // ReadPosition from blanking the record, so a failed step keeps the current one unless the
    // area is now at the end.
    int16_t status = ReadPosition(*area, true, false);
    if (status < 0) {
        if (area->eof)
            area->InitRecord();
        return status;
    }
    // A move that began or ended at an edge is not stored, since it does not link two neighbouring
    // records.
    if (!fromBlocks && !edgeOnEntry && !area->bof && !area->eof) {
        if (tISAMFileCache *cache = EnterCacheFill(*area, fill)) {
            if (cache->StoreRecord(area->recno, *area)) {
                // A single step also teaches the cache a link: Skip(1) from record 7 that lands on
                // 12 stores 12 as the one after 7, and Skip(-1) back again stores 7 as the one
                // before 12. Other counts store the image alone.
                if (remaining == 1)
                    cache->SetNextRecno(CacheOrder(*area), from, area->recno);
                else if (remaining == -1)
                    cache->SetPriorRecno(CacheOrder(*area), from, area->recno);
            }
            cache->Exit();
        }
    }
    SoftLockOverlay(*area);
    return status;
}

// Finds a record by key values that travel inside the work area's record buffer. The cache is not
// consulted, so the server sees each call, including its lock request; only the record that comes
// back is stored.
int16_t tQORClient::Seek(int16_t id, int16_t keyFields, char lock, char soft, int16_t keyLength) {
    tClientWorkArea *area = nullptr;
    if (int16_t refused = BeginAreaRequest(0, id, true, area); refused != 0)
        return refused;
    const tCacheFill fill = BeginCacheFill(*area);
    BeginAreaRequest(OP_SEEK, id, true, area);
    buffer_->PutShort(keyFields);
    buffer_->PutShort(keyLength);
    buffer_->PutChar(lock);
    buffer_->PutChar(soft);
    // The record goes last, after the parameters, and must still hold the key values: the reply or
    // InitRecord overwrites it later.
    area->SendRecord();
    if (!Send())
        return COMM_PROGRAM_ERROR;
    area->serverPositionStale = false;
    int16_t status = buffer_->GetShort();
    if (buffer_->Overrun())
        return BadReply("OP_SEEK");
    SeekOutcome(*area, status);
    // A seek that also locks carries the record block whatever its status.
    const bool withRecord = status == 0 || status == NO_RECORD_EQUAL ||
                            (lock != 0 && buffer_->GetUnread() >= 8 + area->GetRecordSize() + StatusBlockBytes(*buffer_));
    if (withRecord) {
        if (!area->ReceiveRecord())
            return BadReply("OP_SEEK");
    } else {
        area->InitRecord();
    }
    // The status block is optional, so its absence is no error; a block that is long enough but
    // cannot be read is one.
    if (buffer_->GetUnread() >= StatusBlockBytes(*buffer_) && !area->ReceivePosition())
        return BadReply("OP_SEEK");
    if ((status == 0 || status == NO_RECORD_EQUAL) && !area->eof) {
        if (tISAMFileCache *cache = EnterCacheFill(*area, fill)) {
            cache->StoreRecord(area->recno, *area);
            cache->Exit();
        }
    }
    SoftLockOverlay(*area);
    return status;
}

// Finds a record by a key text. Hits and misses are both remembered in the cache, filed under
// order, padded key and softness, so repeating a seek may need no request.
int16_t tQORClient::Seek2(int16_t id, const char *key, int16_t keyLength, char soft) {
    tClientWorkArea *area = nullptr;
    if (int16_t refused = BeginAreaRequest(0, id, true, area); refused != 0)
        return refused;
    const int n = keyLength > 0 ? keyLength : 0;
    tString keyText;
    char *at = keyText.Reserve(n + 1);
    // Zeroing n + 1 bytes first gives every key the same form: "AB" with keyLength 5 becomes AB
    // and three zeros. These n bytes are both the cache key and what is sent. A negative keyLength
    // counts as 0.
    std::memset(at, 0, static_cast<std::size_t>(n) + 1);
    if (key != nullptr)
        std::strncpy(at, key, static_cast<std::size_t>(n));
    keyText.SetLength(n);
    const bool isSoft = soft != 0;
    if (tISAMFileCache *cache = UsableCache(*area)) {
        tWaiting guard(*cache);
        int64_t recno = 0;
        int16_t remembered = 0;
        // Stays at -1 unless the cache supplies flags, in which case restoreFlags changes nothing.
        int8_t flags = -1;
        // The reply's position flags come back with the remembered result.
        auto restoreFlags = [&] {
            if (flags >= 0) {
                area->bof = (flags & 1) != 0;
                area->eof = (flags & 2) != 0;
                area->found = (flags & 4) != 0;
            }
        };
        if (cache->FindSeek(CacheOrder(*area), keyText, isSoft, recno, remembered, &flags)) {
            // A remembered miss needs no record image and is answered at once. The end of data is
            // the default, which the stored flags, if there are any, then override.
            if (remembered != 0 && remembered != NO_RECORD_EQUAL) {
                LogClient("tQORClient", "[CACHE] Seek2 [%s] File %s (NO_RECORD_FOUND) - Ret %i\n", at,
                          area->tableName.c_str(), remembered);
                area->InitRecord();
                area->eof = true;
                restoreFlags();
                return remembered;
            }
            // If the image has since left the cache, the remembered result is not enough and the
            // seek goes to the server.
            if (cache->RetrieveRecord(recno, *area)) {
                CacheHit(*area, recno);
                // Must follow CacheHit, which clears bof and eof.
                restoreFlags();
                if (traceOn_) {
                    tString text;
                    text.sprintf("-- [CACHE] Seek2 [%s] on table %s Record %lld Ret %d", at,
                                 area->tableName.c_str(), static_cast<long long>(recno), remembered);
                    AddTrace("tQORClient::Seek2", text.c_str());
                }
                LogClient("tQORClient::Seek2", "[CACHE] Seek2 [%s] Ret %d - Read Record %lld File %s\n", at,
                          remembered, static_cast<long long>(recno), area->tableName.c_str());
                return remembered;
            }
        }
    }
    const tCacheFill fill = BeginCacheFill(*area);
    BeginAreaRequest(OP_SEEK2, id, true, area);
    buffer_->PutBytes(at, static_cast<uint32_t>(n));
    buffer_->PutChar('\0');
    buffer_->PutChar(soft);
    if (!Send())
        return COMM_PROGRAM_ERROR;
    area->serverPositionStale = false;
    int16_t status = buffer_->GetShort();
    if (buffer_->Overrun())
        return BadReply("OP_SEEK2");
    SeekOutcome(*area, status);
    if (status == 0 || status == NO_RECORD_EQUAL) {
        if (!area->ReceiveRecord())
            return BadReply("OP_SEEK2");
    } else {
        area->InitRecord();
    }
    if (buffer_->GetUnread() >= StatusBlockBytes(*buffer_) && !area->ReceivePosition())
        return BadReply("OP_SEEK2");
    if (tISAMFileCache *cache = EnterCacheFill(*area, fill)) {
        // A near match reported at the end of the data counts as having no record, and since its
        // status is not NO_RECORD_FOUND it is not remembered at all.
        const bool withRecord = (status == 0 || status == NO_RECORD_EQUAL) && !area->eof;
        // A result that names a record is kept only together with the record's image.
        const int8_t flags = static_cast<int8_t>((area->bof ? 1 : 0) | (area->eof ? 2 : 0) | (area->found ? 4 : 0));
        // A failure of another kind than a miss (a lost DBMS connection) says nothing of the table.
        if (withRecord ? cache->StoreRecord(area->recno, *area) : status == NO_RECORD_FOUND)
            cache->StoreSeek(CacheOrder(*area), keyText, isSoft, withRecord ? area->recno : 0, status, flags);
        cache->Exit();
    }
    SoftLockOverlay(*area);
    return status;
}

} // namespace vandrel
