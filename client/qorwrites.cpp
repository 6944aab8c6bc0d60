// The data client's record writes and locks, and the soft locks that a flush writes later under a real
// lock.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/clientcache.h"
#include "client/qorclient.h"
#include "lib_base/critsec.h"
#include "lib_common/codenames.h"
#include "lib_common/commbuffer.h"
#include "lib_common/opcodes.h"
#include "lib_common/statuscodes.h"

namespace vandrel {

namespace {

// Must stay equal to the constant of the same name in client/qorworkareas.cpp; SetDeleted uses it
// to tell query ids from table ids.
constexpr int16_t kFirstQueryId = 16384;

tString RecnoText(int64_t recno) {
    tString text;
    // The cast makes the argument match %lld on platforms where int64_t is a plain long.
    text.sprintf("%lld", static_cast<long long>(recno));
    return text;
}

} // namespace

// Sends the area's record buffer as a new record. The number the server gave it is read from the
// reply and becomes the current one.
int16_t tQORClient::Write(int16_t id) {
    tClientWorkArea *area = nullptr;
    if (int16_t refused = BeginAreaRequest(OP_WRITE, id, true, area); refused != 0)
        return refused;
    area->SendRecord();
    if (!Send())
        return COMM_PROGRAM_ERROR;
    int16_t status = buffer_->GetShort();
    if (buffer_->Overrun())
        return BadReply("OP_WRITE");
    if (status < 0)
        return status;
    const int64_t recno = buffer_->GetRecnoDouble();
    if (buffer_->Overrun() || !area->ReceivePosition())
        return BadReply("OP_WRITE");
    // The number is assigned after ReceivePosition, so the new record's number is the one that
    // stays, whatever the position data set.
    area->recno = recno;
    CacheOwnChange(*area, "INSERT_RECORD", 0, area->recno);
    return status;
}

int16_t tQORClient::Write2(int16_t id, char extra) {
    tClientWorkArea *area = nullptr;
    if (int16_t refused = BeginAreaRequest(OP_WRITE2, id, true, area); refused != 0)
        return refused;
    // The extra byte goes ahead of the record; apart from it and the request code, the exchange is
    // the same as in Write.
    buffer_->PutChar(extra);
    area->SendRecord();
    if (!Send())
        return COMM_PROGRAM_ERROR;
    int16_t status = buffer_->GetShort();
    if (buffer_->Overrun())
        return BadReply("OP_WRITE2");
    if (status < 0)
        return status;
    const int64_t recno = buffer_->GetRecnoDouble();
    if (buffer_->Overrun() || !area->ReceivePosition())
        return BadReply("OP_WRITE2");
    area->recno = recno;
    CacheOwnChange(*area, "INSERT_RECORD", 0, area->recno);
    return status;
}

int16_t tQORClient::UpdateR(int16_t id, int64_t recno) {
    tClientWorkArea *area = nullptr;
    if (int16_t refused = BeginAreaRequest(0, id, true, area); refused != 0)
        return refused;
    // When SoftLockSave takes the edit, nothing is sent: the 0 means the change is held locally,
    // and it reaches the database only through SoftFlush.
    if (area->SoftLockSave(recno))
        return 0;
    BeginAreaRequest(OP_UPDATE, id, true, area);
    PutRecno(recno);
    area->SendRecord();
    if (!Send())
        return COMM_PROGRAM_ERROR;
    int16_t status = buffer_->GetShort();
    if (buffer_->Overrun())
        return BadReply("OP_UPDATE");
    if (status == 0) {
        area->bof = false;
        area->eof = false;
        CacheOwnChange(*area, "UPDATE_RECORD", 0, recno);
    }
    return status;
}

// Shared by DeleteR and RecallR, which differ in the request code, the flag and the reason text.
// The local flag and the cache change only after the server has answered 0, so a refused request
// leaves both as they were.
int16_t tQORClient::MarkRecord(int16_t code, int16_t id, int64_t recno, bool deleted, const char *reason) {
    tClientWorkArea *area = nullptr;
    if (int16_t refused = BeginAreaRequest(code, id, true, area); refused != 0)
        return refused;
    PutRecno(recno);
    if (!Send())
        return COMM_PROGRAM_ERROR;
    int16_t status = buffer_->GetShort();
    if (buffer_->Overrun())
        return BadReply(deleted ? "OP_DELETE" : "OP_RECALL");
    if (status == 0) {
        area->SetDeletedFlag(deleted);
        CacheOwnChange(*area, reason, recno, 0);
    }
    return status;
}

int16_t tQORClient::DeleteR(int16_t id, int64_t recno) {
    return MarkRecord(OP_DELETE, id, recno, true, "DELETE_RECORD");
}

int16_t tQORClient::RecallR(int16_t id, int64_t recno) {
    return MarkRecord(OP_RECALL, id, recno, false, "RECALL_RECORD");
}

int16_t tQORClient::SetDeleted(int16_t id, char setting) {
    if (!connected_)
        return NO_CONNECTION;
    tClientWorkArea *area = FindWorkArea(id);
    if (area == nullptr)
        return NOT_OPENED;
    // This test comes before the query test, so a query id that already has the wanted setting
    // gets 0, while one that would need a change gets INVALID_OPERATION.
    if (area->deletedSetting == (setting != 0))
        return 0;
    if (id >= kFirstQueryId)
        return INVALID_OPERATION;
    area->deletedSetting = setting != 0;
    BeginAreaRequest(OP_SETDELEON, id, true, area);
    buffer_->PutChar(setting);
    if (!Send())
        return COMM_PROGRAM_ERROR;
    int16_t status = buffer_->GetShort();
    return buffer_->Overrun() ? BadReply("OP_SETDELEON") : status;
}

int16_t tQORClient::DrvSetDeleted(char setting) {
    if (!connected_)
        return NO_CONNECTION;
    // The setting goes to the open table areas too, because SetDeleted compares with
    // deletedSetting to decide whether a request is needed. Entries of tables_ may be empty after
    // a Close.
    for (auto &area : tables_)
        if (area)
            area->deletedSetting = setting != 0;
    BeginRequest(OP_SETDELETED);
    buffer_->PutChar(setting);
    if (!Send())
        return COMM_PROGRAM_ERROR;
    int16_t status = buffer_->GetShort();
    return buffer_->Overrun() ? BadReply("OP_SETDELETED") : status;
}

// Locks one record and loads it into the area; a recno of 0 means the current record. On failure
// the owner's name, if the reply has one, is kept in lastLockOwner_, which SoftFlush puts in its
// message.
int16_t tQORClient::Lock(int16_t id, int64_t recno) {
    tClientWorkArea *area = nullptr;
    if (int16_t refused = BeginAreaRequest(0, id, true, area); refused != 0)
        return refused;
    // The fill is begun before the request and handed to EnterCacheFill after the reply, so it
    // spans the whole exchange.
    const tCacheFill fill = BeginCacheFill(*area);
    BeginAreaRequest(OP_LOCK, id, true, area);
    const int64_t number = recno != 0 ? recno : area->recno;
    // The byte tells the two uses of the request apart: 0 for one record, as here, and 1 for the
    // whole table, as in FLock.
    buffer_->PutChar(0);
    PutRecno(number);
    if (!Send())
        return COMM_PROGRAM_ERROR;
    int16_t status = ReadPosition(*area, false, false);
    if (status == 0) {
        // A cache returned by EnterCacheFill is already entered, so Exit must follow the store.
        if (tISAMFileCache *cache = EnterCacheFill(*area, fill)) {
            cache->StoreRecord(number, *area);
            cache->Exit();
        } else if (area->fileCache != nullptr) {
            // Not stored (inside a transaction, say): the cached image may be older than the row now locked,
            // and the next read of the record comes from the server, as after MultLock.
            tWaiting guard(*area->fileCache);
            area->fileCache->RemoveRecord(number);
        }
        return 0;
    }
    // The reply could not be read properly, so nothing more is taken from it.
    if (status == COMM_PARAM_ERROR)
        return status;
    if (status == NO_RECORD_FOUND)
        area->InitRecord();
    if (buffer_->GetUnread() > 0)
        buffer_->GetString(lastLockOwner_);
    return status;
}

int16_t tQORClient::UnLock(int16_t id, int64_t recno) {
    tClientWorkArea *area = nullptr;
    if (int16_t refused = BeginAreaRequest(OP_UNLOCK, id, true, area); refused != 0)
        return refused;
    buffer_->PutChar(0);
    // The number goes out as given; unlike in Lock, 0 is not replaced by the current record.
    PutRecno(recno);
    if (!Send())
        return COMM_PROGRAM_ERROR;
    int16_t status = buffer_->GetShort();
    return buffer_->Overrun() ? BadReply("OP_UNLOCK") : status;
}

int16_t tQORClient::FLock(int16_t id) {
    tClientWorkArea *area = nullptr;
    if (int16_t refused = BeginAreaRequest(OP_LOCK, id, true, area); refused != 0)
        return refused;
    buffer_->PutChar(1);
    PutRecno(0);
    if (!Send())
        return COMM_PROGRAM_ERROR;
    int16_t status = ReadPosition(*area, false, true);
    // Every record is locked now, and any cached image may be older than its row: the reads under the lock
    // come from the server, as after MultLock.
    if (status == 0 && area->fileCache != nullptr) {
        tWaiting guard(*area->fileCache);
        area->fileCache->FreeRecordCache("FILE_LOCK");
    }
    return status;
}

int16_t tQORClient::FUnLock(int16_t id) {
    tClientWorkArea *area = nullptr;
    if (int16_t refused = BeginAreaRequest(OP_UNLOCK, id, true, area); refused != 0)
        return refused;
    buffer_->PutChar(1);
    PutRecno(0);
    if (!Send())
        return COMM_PROGRAM_ERROR;
    int16_t status = buffer_->GetShort();
    return buffer_->Overrun() ? BadReply("OP_UNLOCK") : status;
}

// Takes record numbers separated by commas and sends them in ascending order: "30,7,12" goes out
// as "7,12,30". Duplicates are kept, and null or empty text sends an empty list.
int16_t tQORClient::MultLock(int16_t id, const char *recnos) {
    tClientWorkArea *area = nullptr;
    if (int16_t refused = BeginAreaRequest(OP_MULTLOCK, id, true, area); refused != 0)
        return refused;
    std::vector<int64_t> numbers;
    const char *at = recnos != nullptr ? recnos : "";
    while (*at != '\0') {
        // strtod stops at the character that ends the number, and the search for the next comma
        // moves on from there. A piece with no number reads as 0, and a trailing comma adds
        // nothing because the loop ends at the terminator.
        numbers.push_back(static_cast<int64_t>(std::strtod(at, nullptr)));
        const char *comma = std::strchr(at, ',');
        if (comma == nullptr)
            break;
        at = comma + 1;
    }
    std::sort(numbers.begin(), numbers.end());
    tString list;
    for (int64_t n : numbers) {
        if (!list.IsEmpty())
            list += ",";
        list += RecnoText(n);
    }
    buffer_->PutString(list);
    if (!Send())
        return COMM_PROGRAM_ERROR;
    int16_t status = buffer_->GetShort();
    if (buffer_->Overrun())
        return BadReply("OP_MULTLOCK");
    if (status == RECORD_LOCKED && buffer_->GetUnread() > 0)
        buffer_->GetString(lastLockOwner_);
    // The reply carries no record: a cached image may be older than the row now locked, and a write based on
    // it would undo another writer's change. The next read of each comes from the server, as after Lock.
    if (status == 0 && area->fileCache != nullptr) {
        tWaiting guard(*area->fileCache);
        for (int64_t n : numbers)
            area->fileCache->RemoveRecord(n);
    }
    return status;
}

int16_t tQORClient::SoftLock(int16_t id, int64_t recno, int32_t updateMode) {
    tClientWorkArea *area = nullptr;
    if (int16_t refused = BeginAreaRequest(0, id, true, area); refused != 0)
        return refused;
    // A record that is already soft locked is not read again: only its update mode changes, so its
    // earlier images and pending edits survive.
    if (_SoftLockNode *node = area->FindSoftLock(recno)) {
        node->updateMode = updateMode;
        return 0;
    }
    BeginAreaRequest(OP_SOFTLOCK, id, true, area);
    buffer_->PutDouble(static_cast<double>(recno));
    if (!Send())
        return COMM_PROGRAM_ERROR;
    // The buffer is blanked before the status is looked at, so a refused soft lock leaves an empty
    // record in the area instead of the previous one.
    area->InitRecord();
    int16_t status = buffer_->GetShort();
    if (buffer_->Overrun())
        return BadReply("OP_SOFTLOCK");
    if (status != 0)
        return status;
    if (!area->ReceiveRecord())
        return BadReply("OP_SOFTLOCK");
    // The entry is made only after ReceiveRecord, when the area already holds the data of the
    // record being locked.
    area->SoftLockAdd(recno, updateMode);
    return 0;
}

namespace {

void AddLine(tString &text, const tString &line) {
    if (!text.IsEmpty())
        text += "\n";
    text += line;
}

bool SameField(const tString &a, const tString &b, const tClientField &field) {
    const int end = field.offset + field.GetStorageWidth();
    // A field that reaches past the end of either image counts as unchanged, which keeps the
    // compare, and the copies in SoftFlush that depend on it, within bounds. With offset 10 and
    // width 8 the end is 18, so an image of 15 bytes gives true.
    if (end > a.Length() || end > b.Length())
        return true;
    return std::memcmp(a.c_str() + field.offset, b.c_str() + field.offset,
                       static_cast<std::size_t>(field.GetStorageWidth())) == 0;
}

// The server writes only the fields of a flush image whose first byte is set, so a field the application
// emptied (zero bytes, as an empty value also reads) goes as the empty value the database stores: blanks
// for text and dates, 'F' for a logical.
void CarryEmptied(char *image, const tClientField &field) {
    char *at = image + field.offset;
    // Only the first byte decides: a field that starts with another value is left alone. Types
    // other than C, D and L keep their zero bytes.
    if (at[0] != '\0')
        return;
    if (field.type == 'C' || field.type == 'D')
        std::memset(at, ' ', static_cast<std::size_t>(field.GetStorageWidth()));
    else if (field.type == 'L')
        at[0] = 'F';
}

} // namespace

// Works with three images per entry: softImage is the baseline, localImage holds the application's
// edits, and dbImage is the row read under the real lock. The changed records are locked first and
// written second, so a failed lock stops the flush before anything is written. Progress and
// conflicts are added to status as lines of text.
int16_t tQORClient::SoftFlush(int16_t id, int64_t recno, int32_t defaultMode, tString &status,
                              tString &released) {
    tClientWorkArea *area = nullptr;
    if (int16_t refused = BeginAreaRequest(0, id, true, area); refused != 0)
        return refused;
    auto &nodes = area->SoftLocks();
    if (nodes.empty()) {
        AddLine(status, "No SoftLocks - Nothing to do.");
        return 0;
    }
    const int32_t size = area->GetRecordSize();
    // A recno of 0 or less selects every entry.
    auto matches = [&](const _SoftLockNode &node) { return recno <= 0 || node.recno == recno; };
    int16_t error = 0;
    int changed = 0;
    // Lock step: every changed entry is locked and read again as the database holds it.
    for (auto &node : nodes) {
        if (!matches(*node) || node->localImage == node->softImage)
            continue;
        ++changed;
        // The flag survives a flush that failed later on, so a retry does not lock the record
        // again and goes on with the dbImage it already has.
        if (node->lockedAtFlush)
            continue;
        if (Lock(id, node->recno) != 0) {
            tString line =
                "Lock Record [" + RecnoText(node->recno) + "] FAILED - Locked by " + lastLockOwner_;
            AddLine(status, line);
            error = RECORD_LOCKED;
            break;
        }
        node->lockedAtFlush = true;
        // Lock has just loaded the row into the area's buffer. The copy is given its size because
        // the image may contain zero bytes.
        node->dbImage = tString(area->GetRecord(), size);
    }
    if (error == 0 && changed == 0)
        AddLine(status, "No local record changes -- Nothing to do.");
    int updated = 0;
    for (auto &node : nodes) {
        if (error != 0)
            break;
        if (!matches(*node) || !node->lockedAtFlush)
            continue;
        // The flush image is the record as the database holds it under the lock, with the changed fields laid
        // over it: a field the application did not change goes back as it stands.
        char *image = area->GetRecord();
        std::memcpy(image, node->dbImage.c_str(), static_cast<std::size_t>(size));
        // Counts the changed fields that still have to be written. The conflict step lowers it,
        // and at 0 no request is sent for the record.
        int fields = 0;
        for (int i = 0; i < area->FieldCount(); ++i) {
            const tClientField &field = area->Field(i);
            if (SameField(node->softImage, node->localImage, field))
                continue;
            std::memcpy(image + field.offset, node->localImage.c_str() + field.offset,
                        static_cast<std::size_t>(field.GetStorageWidth()));
            CarryEmptied(image, field);
            ++fields;
        }
        // The row differs from the baseline, so someone else changed it since the soft lock. An
        // updateMode of -1 takes the caller's default mode.
        if (node->dbImage != node->softImage) {
            const int32_t mode = node->updateMode == -1 ? defaultMode : node->updateMode;
            const tString number = RecnoText(node->recno);
            // Mode 0 refuses on any difference in the row, even in a field the application did not
            // touch; the other modes look field by field.
            if (mode == 0) {
                AddLine(status, "Record [" + number + "] was changed in database by another process.");
                error = COMMAND_FAILED;
                break;
            }
            for (int i = 0; i < area->FieldCount() && error == 0; ++i) {
                const tClientField &field = area->Field(i);
                // Whole fields: a change such as 1.0 to 1.5 leaves the first byte of a double as it was.
                if (SameField(node->softImage, node->localImage, field) ||
                    SameField(node->dbImage, node->softImage, field))
                    continue;
                const std::size_t width = static_cast<std::size_t>(field.GetStorageWidth());
                // Both sides arrived at the same value, so there is no conflict and nothing to
                // write: with baseline 10, local 12 and database 12, the field just leaves the
                // count.
                if (std::memcmp(image + field.offset, node->dbImage.c_str() + field.offset, width) == 0) {
                    --fields;
                } else if (mode == 1) {
                    AddLine(status,
                            "Record [" + number + "] have changes conflict on field [" + field.name + "].");
                    error = COMMAND_FAILED;
                } else if (mode == 2) {
                    // Mode 2 lets the database win: its value goes back over the local one and the
                    // field no longer counts as changed. In mode 3 the local value is already in
                    // the image, so that branch only reports it.
                    std::memcpy(image + field.offset, node->dbImage.c_str() + field.offset, width);
                    --fields;
                    AddLine(status,
                            "Record [" + number + "] conflicted field [" + field.name + "] value DISCARDED.");
                } else if (mode == 3) {
                    AddLine(status,
                            "Record [" + number + "] conflicted field [" + field.name + "] value UPDATED.");
                }
            }
        }
        if (error != 0 || fields <= 0)
            continue;
        BeginAreaRequest(OP_SOFTFLUSH, id, true, area);
        buffer_->PutDouble(static_cast<double>(node->recno));
        area->SendRecord();
        if (!Send())
            return COMM_PROGRAM_ERROR;
        int16_t result = buffer_->GetShort();
        if (buffer_->Overrun())
            return BadReply("OP_SOFTFLUSH");
        if (result != 0) {
            AddLine(status, "Record [" + RecnoText(node->recno) + "] UPDATE FAILED - Error " +
                                tString(static_cast<int>(result)));
            error = result;
            break;
        }
        // The reply carries the record back, and that copy, not the image that was sent, becomes
        // the new baseline.
        if (!area->ReceiveRecord())
            return BadReply("OP_SOFTFLUSH");
        CacheOwnChange(*area, "UPDATE_RECORD", 0, node->recno);
        ++updated;
        area->bof = false;
        area->eof = false;
        // With the three images equal, a later flush finds no change in this entry, so a retry
        // after a failure on another record does not write it twice.
        node->softImage = tString(area->GetRecord(), size);
        node->dbImage = node->softImage;
        node->localImage = node->softImage;
    }
    tString summary = "SoftUpdate status [";
    summary += error == 0 ? "ZQ_NO_ERROR" : GetErrorName(error);
    summary += " ] : ";
    summary += tString(updated);
    summary += " record(s) updated.";
    AddLine(status, summary);
    // Soft locks are released only when the whole flush succeeded; after an error the entries
    // stay, with their edits, for another attempt.
    if (error == 0) {
        area->SoftLockRelease(recno, released);
        if (!area->eof)
            GoTo(id, area->recno, true);
        if (!released.IsEmpty())
            AddLine(status, "SoftLocked released record(s) : " + released);
    }
    // The flush used the area's buffer as its workspace, so the current record has to be put back:
    // from its soft lock entry if SoftLockRestore finds one, otherwise by reading it again.
    if (!area->eof && !area->SoftLockRestore(area->recno))
        GoTo(id, area->recno, true);
    return error;
}

// Gives up soft locks without writing, so their pending edits are dropped. The current record is
// then read again, because the buffer may still show such an edit.
int16_t tQORClient::SoftFree(int16_t id, int64_t recno, tString &released) {
    tClientWorkArea *area = nullptr;
    if (int16_t refused = BeginAreaRequest(0, id, true, area); refused != 0)
        return refused;
    if (!area->SoftLocks().empty()) {
        area->SoftLockRelease(recno, released);
        if (!area->eof)
            GoTo(id, area->recno, true);
    }
    return 0;
}

int16_t tQORClient::SoftList(int16_t id, tString &list) {
    tClientWorkArea *area = nullptr;
    if (int16_t refused = BeginAreaRequest(0, id, true, area); refused != 0)
        return refused;
    list.Clear();
    for (const auto &node : area->SoftLocks()) {
        if (!list.IsEmpty())
            list += ",";
        list += RecnoText(node->recno);
    }
    // The result is the length of the text, not the number of entries: "7,12" gives 4. It is
    // capped at 32767 so that a long list does not wrap into a negative value that looks like a
    // failure.
    return static_cast<int16_t>(list.Length() > INT16_MAX ? INT16_MAX : list.Length());
}

int16_t tQORClient::FlushAllSoftLocks() {
    int16_t result = 0;
    for (auto &area : tables_) {
        if (!area || area->SoftLocks().empty())
            continue;
        tString status, released;
        // Recno 0 selects all entries of the area, and default mode 0 makes an entry with no mode
        // of its own fail if its row was changed by someone else. Areas flushed before a failure
        // stay written.
        result = SoftFlush(area->GetId(), 0, 0, status, released);
        if (result != 0) {
            SetLastError(result, status.c_str());
            break;
        }
    }
    // A flush that failed keeps the soft locks that were not written, so that the application can retry or
    // roll back; the entries of areas flushed whole were released by their flush.
    return result;
}

void tQORClient::DropAllSoftLocks() {
    for (auto &area : tables_) {
        if (area) {
            tString released;
            // Recno 0 stands for all entries, and the list of released numbers is thrown away.
            // Unlike SoftFree, this does not read the current record again.
            area->SoftLockRelease(0, released);
        }
    }
}

} // namespace vandrel
