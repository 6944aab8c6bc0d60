/*
 * Turns server replies into a field list, a record image and position flags, and gives the
 * application access to them by field. The Receive methods consume one shared message buffer from
 * its read position, so they must run in the order in which the reply holds its parts. The field
 * list comes first, because its offsets are what GetField, SetFieldN and AddToResultSet apply to
 * record_. Read-ahead blocks and cached rows take the same path: LoadReply puts them back into the
 * buffer for the same readers. Soft locks keep copies of the record image beside the live one.
 */
#include "client/workarea.h"

#include <cstdio>
#include <cstring>

#include "client/clientconfig.h"
#include "client/querycache.h"
#include "lib_base/consolelog.h"
#include "lib_base/memalloc.h"
#include "lib_base/translate.h"
#include "lib_common/commbuffer.h"

namespace vandrel {

namespace {

constexpr const char *kSource = "workarea";

// Smallest bytes one field takes in a field list: an empty name's NUL, the type, the length and decimals.
constexpr int32_t kMinFieldBytes = 6;

bool IsTextType(char type) {
    return type == 'B' || type == 'C' || type == 'E' || type == 'O' || type == 'Y';
}

bool IsEightByteType(char type) {
    return type == 'D' || type == 'F' || type == 'G' || type == 'J' || type == 'K' || type == 'N';
}

// The room a field takes in the record image.
int32_t ImageWidth(char type, int32_t length, tClientWorkArea::tWidths widths) {
    // A memo falls through to 0 because its value travels outside the record image, in the part
    // that ReceiveMemos reads.
    if (IsTextType(type))
        return length;
    if (type == 'H')
        return widths == tClientWorkArea::tWidths::DefinitionReply ? length : 0;
    if (IsEightByteType(type))
        return 8;
    return type == 'L' ? 1 : 0;
}

// The tokens of text between separators (empty tokens kept).
std::vector<tString> Split(const tString &text, char separator) {
    // "A,,B" gives "A", "" and "B", so positions stay aligned with the list. Empty text gives no
    // token at all, which lets GetKeyNames answer 0 rather than 1 when there are no indexes.
    std::vector<tString> tokens;
    if (text.IsEmpty())
        return tokens;
    int start = 0;
    for (;;) {
        int at = text.FindChar(separator, start);
        if (at < 0) {
            tokens.push_back(text.Copy(start));
            return tokens;
        }
        tokens.push_back(text.Copy(start, at - start));
        start = at + 1;
    }
}

} // namespace

// This differs from ImageWidth: a type outside the fixed-width ones reports its declared length
// even when it takes no room in the image, as M does. It must not be used to work out offsets.
int32_t tClientField::GetStorageWidth() const {
    if (IsEightByteType(type))
        return 8;
    return type == 'L' ? 1 : length;
}

// The category has to stay the one that AllocateRecord passes to MemAlloc, or the tracked totals
// of the two would no longer match.
void tClientWorkArea::tRecordFree::operator()(char *block) const {
    MemFree(block, MC_ClientRecordBuffer, kSource, __LINE__);
}

tClientWorkArea::tClientWorkArea(int16_t id, tCommBuffer *buffer, bool justClose)
    : closeByJustClose(justClose), id_(id), buffer_(buffer) {}

std::unique_ptr<tClientWorkArea> tClientWorkArea::FromReply(int16_t id, int32_t recordSize,
                                                            tCommBuffer *buffer, bool closeByJustClose) {
    // The size is checked before anything is allocated from it, since it comes straight from the
    // reply.
    if (recordSize < 0 || recordSize > buffer->GetMaxMessageSize())
        return nullptr;
    // The constructor is private, so std::make_unique could not call it.
    std::unique_ptr<tClientWorkArea> area(new tClientWorkArea(id, buffer, closeByJustClose));
    if (!area->ReceiveFields(tWidths::OpenReply, recordSize))
        return nullptr;
    area->recordSize_ = recordSize;
    area->AllocateRecord(recordSize);
    if (!area->ReceivePosition())
        return nullptr;
    return area;
}

std::unique_ptr<tClientWorkArea> tClientWorkArea::FromQueryCache(int16_t id, tCommBuffer *buffer, tQueryCacheRef cache) {
    std::unique_ptr<tClientWorkArea> area(new tClientWorkArea(id, buffer, false));
    // The new area has an empty list and a memo count of 0, which CreateFields needs because it
    // only adds. The cache is moved into the area last, after its fields and record size have been
    // read through the same pointer.
    cache->CreateFields(area->fields_, area->memoCount_);
    area->recordSize_ = cache->GetRecordSize();
    area->AllocateRecord(area->recordSize_);
    area->queryCache_ = std::move(cache);
    return area;
}

tClientWorkArea::~tClientWorkArea() {
    if (!softLocks_.empty())
        ConsoleLogPrintf("%s", Translate("tClientWorkArea",
                                         "*** tClientWorkArea::~tClientWorkArea() : PENDING SOFTLOCK UPDATED "
                                         "DISCARDED ***\n"));
}

// One byte more than the record is allocated, and capacity_ leaves it out. Replacing the buffer
// frees the old one, so pointers obtained earlier from GetField, GetFieldN or GetRecord no longer
// hold.
void tClientWorkArea::AllocateRecord(int32_t size) {
    record_.reset(static_cast<char *>(
        MemAlloc(static_cast<uint64_t>(size) + 1, MC_ClientRecordBuffer, kSource, __LINE__)));
    capacity_ = size;
}

bool tClientWorkArea::ReceiveFields(tWidths widths, int32_t recordSize) {
    tCommBuffer &in = *buffer_;
    int16_t count = in.GetShort();
    // The count is tested against the unread bytes before room is reserved: 1000 fields need at
    // least 6000 bytes, so a message with 500 left is refused at once. The product is taken in 64
    // bits so that it cannot overflow.
    if (in.Overrun() || count < 0 || static_cast<int64_t>(count) * kMinFieldBytes > in.GetUnread())
        return false;
    // Fields are gathered in a local list and moved into fields_ only after the last one has
    // passed, so a malformed reply leaves the old list and its offsets in use.
    std::vector<std::unique_ptr<tClientField>> fields;
    fields.reserve(static_cast<std::size_t>(count));
    int64_t offset = 0;
    int32_t memos = 0;
    for (int i = 0; i < count; ++i) {
        auto field = std::make_unique<tClientField>();
        in.GetString(field->name);
        field->type = in.GetChar();
        field->length = in.GetShort();
        field->decimals = in.GetShort();
        if (in.Overrun() || field->length < 0)
            return false;
        // Each field starts where the previous one ended. C of length 10, N and L get offsets 0,
        // 10 and 18 and end at 19; with a record size of 18 the L field is refused. Fields that
        // end before the record does are accepted.
        field->offset = static_cast<int32_t>(offset);
        offset += ImageWidth(field->type, field->length, widths);
        if (offset > recordSize)
            return false;
        if (field->type == 'M' && widths == tWidths::OpenReply)
            ++memos;
        if (widths == tWidths::DefinitionReply)
            LogClient("tClientWorkArea", "ReceiveTableDef - Field %i Name %s Type %c\n", i,
                      field->name.c_str(), field->type);
        fields.push_back(std::move(field));
    }
    fields_ = std::move(fields);
    if (widths == tWidths::OpenReply)
        memoCount_ = memos;
    return true;
}

bool tClientWorkArea::ReceiveTableDef() {
    // The old image is cleared with the old record size, before the new size is read. A reply
    // refused further down therefore keeps the old fields but leaves their values zeroed.
    if (record_)
        std::memset(record_.get(), 0, static_cast<std::size_t>(recordSize_));
    tCommBuffer &in = *buffer_;
    int32_t size = in.GetInt();
    if (in.Overrun() || size < 0 || size > in.GetMaxMessageSize())
        return false;
    // This has to be noted before ReceiveFields, which replaces the list on success.
    bool hadFields = !fields_.empty();
    if (!ReceiveFields(tWidths::DefinitionReply, size))
        return false;
    // The size is stored only now that the field list is known to fit it. The comparison below
    // uses capacity_ rather than the previous record size: after definitions of 100 and 60 bytes,
    // one of 90 still fits the first buffer.
    recordSize_ = size;
    // A definition larger than the buffer in use gets a new buffer; a smaller one keeps it.
    if (!record_ || !hadFields || size > capacity_)
        AllocateRecord(size);
    return true;
}

bool tClientWorkArea::ReceivePosition() {
    tCommBuffer &in = *buffer_;
    char b = in.GetChar();
    char e = in.GetChar();
    char f = in.GetChar();
    int64_t last = in.GetRecno();
    // One check after the four reads covers the whole block; the flags are assigned only past this
    // point, so they always belong to the same reply.
    if (in.Overrun())
        return false;
    bof = b != 0;
    eof = e != 0;
    found = f != 0;
    lastRecno = last;
    return true;
}

bool tClientWorkArea::ReceiveRecord() {
    tCommBuffer &in = *buffer_;
    // The number is held in a local until the image has been copied, so recno keeps its old value
    // when the block is cut short. For a record size of 19 the block takes 8 + 19 = 27 bytes.
    const int64_t number = in.GetRecnoDouble();
    if (in.Overrun() || !in.GetBytes(record_.get(), static_cast<uint32_t>(recordSize_)))
        return false;
    recno = number;
    return true;
}

bool tClientWorkArea::ReceiveMemos() {
    // Returning here reads nothing and leaves the blobs of an earlier row and hasBlobs_ as they
    // were.
    if (isamTable || memoCount_ == 0)
        return true;
    tCommBuffer &in = *buffer_;
    std::vector<_DBClientBlobNode> blobs;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (fields_[i]->type != 'M')
            continue;
        _DBClientBlobNode node;
        // Positions count all fields, not just memos: with types C, M, N, M the nodes get 2 and 4,
        // the numbers that GetBlob looks for.
        node.fieldNo = static_cast<int16_t>(i + 1);
        node.length = in.GetInt();
        // Checking the length against the unread bytes first keeps a wrong length from sizing the
        // reservation, and means the bytes copied below are known to be there.
        if (in.Overrun() || node.length < 0 || node.length > in.GetUnread())
            return false;
        if (node.length > 0) {
            char *at = node.content.Reserve(node.length + 1);
            in.GetBytes(at, static_cast<uint32_t>(node.length));
            node.content.SetLength(node.length);
        }
        // An empty memo gets a node too, so GetBlob can tell a memo that is empty (true) from one
        // that was not received (false).
        blobs.push_back(std::move(node));
    }
    blobs_ = std::move(blobs);
    hasBlobs_ = true;
    return true;
}

bool tClientWorkArea::ReceiveIndexInfo() {
    tCommBuffer &in = *buffer_;
    tString names;
    tString keys;
    in.GetString(names);
    in.GetString(keys);
    if (in.Overrun())
        return false;
    indexNames_ = names;
    indexFields_ = keys;
    LogClient("tClientWorkArea", "ReceiveIndexInfo - TableId %i Index Names [%s]\n", id_,
              indexNames_.c_str());
    LogClient("tClientWorkArea", "ReceiveIndexInfo - TableId %i Index Fields [%s]\n", id_,
              indexFields_.c_str());
    return true;
}

void tClientWorkArea::SendRecord() {
    buffer_->PutBytes(record_.get(), static_cast<uint32_t>(recordSize_));
}

int32_t tClientWorkArea::FieldIndex(const char *name) const {
    if (name == nullptr)
        return -1;
    // When two fields share a name, the first in the list is the one found.
    for (std::size_t i = 0; i < fields_.size(); ++i)
        if (fields_[i]->name.CompareNoCase(name) == 0)
            return static_cast<int32_t>(i);
    return -1;
}

char *tClientWorkArea::GetField(const char *name) {
    int32_t index = FieldIndex(name);
    // The pointer leads into the live record buffer, so writing through it changes the record. A
    // field without room in the image, such as a memo, yields the place where the next field's
    // value begins.
    return index < 0 ? nullptr : record_.get() + fields_[static_cast<std::size_t>(index)]->offset;
}

char *tClientWorkArea::GetFieldN(int number) {
    if (number < 1 || number > FieldCount())
        return nullptr;
    return record_.get() + fields_[static_cast<std::size_t>(number - 1)]->offset;
}

int16_t tClientWorkArea::SetField(const char *name, const void *value) {
    int32_t index = FieldIndex(name);
    return index < 0 ? 0 : SetFieldN(index + 1, value);
}

int16_t tClientWorkArea::SetFieldN(int number, const void *value) {
    if (number < 1 || number > FieldCount()) {
        LogClient("tClientWorkArea][ERROR", "SetFieldN - Invalid Field %i Count %i\n", number, FieldCount());
        return 0;
    }
    const tClientField &field = *fields_[static_cast<std::size_t>(number - 1)];
    char *at = record_.get() + field.offset;
    if (value != nullptr) {
        char type = field.type;
        if (type == 'B' || type == 'C' || type == 'O' || type == 'Y') {
            // The field's length bounds the scan, so a longer text is cut and needs no NUL within
            // that length. No NUL or blank is added after a shorter one: "AB" set over "HELLO"
            // leaves "ABLLO" and returns 2.
            std::size_t n = strnlen(static_cast<const char *>(value), static_cast<std::size_t>(field.length));
            if (n > 0) {
                std::memcpy(at, value, n);
                return static_cast<int16_t>(n);
            }
        } else if (IsEightByteType(type)) {
            // The eight bytes are copied as they are, without conversion, so the caller must pass
            // a pointer to a full 8-byte value.
            std::memcpy(at, value, 8);
            return 8;
        } else if (type == 'L') {
            std::memcpy(at, value, 1);
            return 1;
        }
    }
    // Reached with a null value, with an empty text, and for types that have no copy branch above,
    // such as M. The field keeps its content. The value is printed only for character types, as
    // the bytes of others need not end in a NUL.
    LogClient("tClientWorkArea][WARN",
              "SetFieldN - Invalid Buffer Length on field %s Type %c Len %i Ptr %p Buff [%s]\n",
              field.name.c_str(), field.type, field.length, value,
              value != nullptr && (IsTextType(field.type) || field.type == 'H')
                  ? static_cast<const char *>(value)
                  : "");
    return 0;
}

void tClientWorkArea::SetDeletedFlag(bool deleted) {
    // The flag is an ordinary field found by name; when the list has no such field, nothing is
    // written and the caller is not told.
    SetField("D_E_L_E_T_", deleted ? "*" : " ");
}

void tClientWorkArea::InitRecord() {
    std::memset(record_.get(), 0, static_cast<std::size_t>(recordSize_));
}

int16_t tClientWorkArea::GetFieldDesc(int index, char *name, int nameSize, char *type, int16_t *size,
                                      int16_t *length, int16_t *decimals) const {
    if (index < 0 || index >= FieldCount())
        return -13;
    const tClientField &field = *fields_[static_cast<std::size_t>(index)];
    if (name != nullptr && nameSize > 0) {
        // Clearing the whole buffer and copying at most nameSize - 1 bytes leaves the terminator
        // in place: a 10-letter name in an 8-byte buffer keeps 7 letters.
        std::memset(name, 0, static_cast<std::size_t>(nameSize));
        std::size_t n = static_cast<std::size_t>(field.name.Length());
        if (n > static_cast<std::size_t>(nameSize - 1))
            n = static_cast<std::size_t>(nameSize - 1);
        std::memcpy(name, field.name.c_str(), n);
    }
    if (type != nullptr)
        *type = field.type == 'N' ? 'F' : field.type;
    // Size is the width of the stored value and length the declared one. An N field declared 12,2
    // is described as type F, size 8, length 12, decimals 2.
    if (size != nullptr)
        *size = static_cast<int16_t>(field.type == 'N' ? 8 : field.length);
    if (length != nullptr)
        *length = static_cast<int16_t>(field.length);
    if (decimals != nullptr)
        *decimals = field.decimals;
    return 0;
}

int16_t tClientWorkArea::GetKeyNames(char *buffer, int size) const {
    if (buffer != nullptr && size > 0) {
        int n = indexNames_.Length() < size - 1 ? indexNames_.Length() : size - 1;
        std::memcpy(buffer, indexNames_.c_str(), static_cast<std::size_t>(n));
        buffer[n] = '\0';
    }
    // The number comes from the full list, not from what fitted: "IDX1,IDX2" in a buffer of 6
    // gives "IDX1," and returns 2. A null buffer just asks for the number.
    return static_cast<int16_t>(Split(indexNames_, ',').size());
}

int16_t tClientWorkArea::GetKeys(char *buffer, int size, int index) const {
    std::vector<tString> lists = Split(indexFields_, ';');
    // An index whose key list is empty still exists: for "A;;B", index 1 gives an empty text and
    // 0, while index 3 gives an empty text and -14. Only the return value separates the two.
    const tString *list = index >= 0 && static_cast<std::size_t>(index) < lists.size()
                              ? &lists[static_cast<std::size_t>(index)]
                              : nullptr;
    if (buffer != nullptr && size > 0) {
        int n = list == nullptr ? 0 : (list->Length() < size - 1 ? list->Length() : size - 1);
        if (n > 0)
            std::memcpy(buffer, list->c_str(), static_cast<std::size_t>(n));
        buffer[n] = '\0';
    }
    return list != nullptr ? 0 : -14;
}

int16_t tClientWorkArea::FindKey(const char *name) const {
    std::vector<tString> names = Split(indexNames_, ',');
    for (std::size_t i = 0; i < names.size(); ++i)
        if (name != nullptr && names[i].CompareNoCase(name) == 0)
            return static_cast<int16_t>(i + 1);
    return -14;
}

bool tClientWorkArea::GetBlob(int fieldNo, int32_t &length, tString &content) const {
    // The content is emptied even when no node matches, but length is then left alone, so callers
    // should rely on the result or on the content's own length. The lookup does not consult
    // hasBlobs_.
    content.Clear();
    for (const _DBClientBlobNode &node : blobs_) {
        if (node.fieldNo == fieldNo) {
            length = node.length;
            content = node.content;
            return true;
        }
    }
    return false;
}

bool tClientWorkArea::AddToResultSet(tString &rows) const {
    // Cells follow each other without separators, so a reader needs the field list to split them.
    // C of length 5 holding "AB", an N and the memo "xyz" append 5 + 8 + (4 + 3) = 20 bytes.
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        const tClientField &field = *fields_[i];
        const char *value = record_.get() + field.offset;
        if (field.type == 'N') {
            rows.Append(value, 8);
        } else if (field.type == 'M') {
            int32_t length = 0;
            tString content;
            GetBlob(static_cast<int>(i + 1), length, content);
            // The length is taken from the content because GetBlob does not set it for a missing
            // memo, which is written as length 0.
            length = content.Length();
            rows.Append(reinterpret_cast<const char *>(&length), 4);
            if (length > 0)
                rows.Append(content.c_str(), length);
        } else if (IsTextType(field.type) || field.type == 'D' || field.type == 'L') {
            int32_t width = field.type == 'D' ? 8 : field.type == 'L' ? 1 : field.length;
            std::size_t n = strnlen(value, static_cast<std::size_t>(width));
            tString cell(value, static_cast<int>(n));
            for (int32_t k = static_cast<int32_t>(n); k < width; ++k)
                cell += ' ';
            rows.Append(cell);
        } else {
            // The cells of earlier fields have already been appended by now, so on false the
            // caller has to discard the partial row.
            return false;
        }
    }
    return true;
}

_SoftLockNode *tClientWorkArea::FindSoftLock(int64_t number) {
    for (auto &node : softLocks_)
        if (node->recno == number)
            return node.get();
    return nullptr;
}

void tClientWorkArea::SoftLockAdd(int64_t number, int32_t updateMode) {
    // Locking a record again changes only the update mode; the images stay, so changes already
    // saved in localImage are not lost.
    if (_SoftLockNode *node = FindSoftLock(number)) {
        node->updateMode = updateMode;
        return;
    }
    auto node = std::make_unique<_SoftLockNode>();
    node->recno = number;
    node->updateMode = updateMode;
    // The images come from the record buffer, so the record must have been read into it before
    // this call. Both start equal, and SoftLockSave later replaces only localImage, leaving
    // softImage as the state first read. The explicit size keeps NUL bytes inside the record.
    node->softImage = tString(record_.get(), recordSize_);
    node->localImage = node->softImage;
    node->dbImage.Reserve(recordSize_ + 1);
    softLocks_.push_back(std::move(node));
}

bool tClientWorkArea::SoftLockSave(int64_t number) {
    _SoftLockNode *node = FindSoftLock(number);
    if (node == nullptr)
        return false;
    // Whatever the buffer holds is stored; nothing compares number with recno, so the caller must
    // still be on that record.
    node->localImage = tString(record_.get(), recordSize_);
    return true;
}

bool tClientWorkArea::SoftLockRestore(int64_t number) {
    _SoftLockNode *node = FindSoftLock(number);
    if (node == nullptr)
        return false;
    std::size_t n = static_cast<std::size_t>(node->localImage.Length());
    // The record size may have shrunk since the image was taken, through ReceiveTableDef. An image
    // of 120 bytes then restores only the first 100 of a 100-byte record.
    if (n > static_cast<std::size_t>(recordSize_))
        n = static_cast<std::size_t>(recordSize_);
    std::memcpy(record_.get(), node->localImage.c_str(), n);
    return true;
}

bool tClientWorkArea::IsSoftLocked(int64_t number) const {
    for (const auto &node : softLocks_)
        if (node->recno == number)
            return true;
    return false;
}

void tClientWorkArea::SoftLockRelease(int64_t number, tString &released) {
    for (auto it = softLocks_.begin(); it != softLocks_.end();) {
        if (number > 0 && (*it)->recno != number) {
            ++it;
            continue;
        }
        // With nodes 7, 9 and 12, of which 9 was locked at flush, a number of 0 removes all three
        // and yields "7,12". Text already in released is kept and continued with a comma, so
        // several calls can share one list.
        if (!(*it)->lockedAtFlush) {
            if (!released.IsEmpty())
                released += ",";
            // The longest 64-bit number has 20 characters with its sign, so 24 bytes hold it and
            // the NUL.
            char text[24];
            std::snprintf(text, sizeof text, "%lld", static_cast<long long>((*it)->recno));
            released += text;
        }
        // erase returns the following node, so the iterator must not be advanced here as it is for
        // skipped nodes.
        it = softLocks_.erase(it);
    }
}

void tClientWorkArea::LoadReply(const tString &reply) {
    tCommBuffer &buffer = *buffer_;
    buffer.Reset();
    // Room is made before GetMessage is called, so the copy uses the pointer valid afterwards. The
    // first 4 bytes belong to the length prefix: a reply of 100 bytes fills bytes 4 to 103 and
    // counts as 104 received.
    buffer.Prepare(static_cast<uint32_t>(reply.Length()));
    std::memcpy(buffer.GetMessage() + 4, reply.c_str(), static_cast<std::size_t>(reply.Length()));
    buffer.SetReceived(reply.Length() + 4);
    buffer.SetLengthPrefix();
}

bool tClientWorkArea::NextBlock() {
    if (nextBlock_ >= static_cast<int32_t>(blocks_.size()))
        return false;
    // The block stays in blocks_ after loading; only the index moves, and ClearBlocks frees the
    // memory.
    LoadReply(blocks_[static_cast<std::size_t>(nextBlock_++)]);
    return true;
}

bool tClientWorkArea::LoadFirstReply() {
    if (!queryCache_ || !queryCache_->HasFirstReply())
        return false;
    // The rows follow the first reply, so rewinding here makes NextCachedRow continue with row 0
    // and allows the result to be read repeatedly.
    nextRow_ = 0;
    LoadReply(queryCache_->GetFirstReply());
    return true;
}

bool tClientWorkArea::NextCachedRow() {
    if (!queryCache_ || nextRow_ >= queryCache_->RowCount())
        return false;
    LoadReply(queryCache_->Row(nextRow_++));
    return true;
}

void tClientWorkArea::ClearBlocks() {
    if (!prefetchOn)
        return;
    // The index goes back together with the blocks; left at 3 over an empty list, it would make
    // BlocksLeft return -3. Of the memo state only the flag is dropped, and blobs_ stays until
    // ReceiveMemos replaces it.
    nextBlock_ = 0;
    blocks_.clear();
    hasBlobs_ = false;
}

} // namespace vandrel
