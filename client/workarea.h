#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "client/basicclient.h"
#include "lib_base/stringz.h"

namespace vandrel {

class tCommBuffer;
class tISAMFileCache;
class tQueryCache;

// Gives a query result back when its work area goes: a shared one to its environment cache (one reference
// less), a private one is deleted.
struct tQueryCacheRelease {
    void operator()(tQueryCache *cache) const;
};
using tQueryCacheRef = std::unique_ptr<tQueryCache, tQueryCacheRelease>;

// One field of a work area as the server described it.
struct tClientField : tTrackedObject<MC_tClientField> {
    tString name;
    char type = 'C';
    int32_t length = 0;
    int16_t decimals = 0;
    int32_t offset = 0; // of its value in the record image

    // Bytes of the value that record-image comparisons look at: 8 for D F G J K N, 1 for L, else the length.
    int32_t GetStorageWidth() const;
};

// The memo value of one field of the current row of a result set.
struct _DBClientBlobNode {
    int16_t fieldNo = 0; // 1-based position in the field list
    int32_t length = 0;
    tString content;
};

// A record that the application soft-locked: the images of record-size bytes as the soft lock read it, as
// the application changed it, and as the flush read it again under the real lock.
struct _SoftLockNode {
    int64_t recno = 0;
    tString softImage;
    tString localImage;
    tString dbImage;
    bool lockedAtFlush = false;
    int32_t updateMode = -1;
};

// The client's image of one open table or result set of a data connection: its field list, the current
// record image, the position flags of the last reply, the index names and key fields, the memo values of the
// current row, the soft-locked records and the reply blocks read ahead.
//
// A work area never sends anything: it reads its parts of a reply from the connection's message buffer at
// the buffer's read position and writes the record image into a request. Every reader refuses a reply that
// is cut short or inconsistent (false, state unchanged where it says so) and never reads past the message or
// writes past the record buffer. Owned by its connection and used by the thread that uses the connection.
class tClientWorkArea : public tTrackedObject<MC_tClientWorkArea> {
public:
    // How the fields of a reply take room in the record image: an open or query reply gives 'H' fields no
    // room and counts the memo fields; a definition reply gives 'H' its length.
    enum class tWidths { OpenReply, DefinitionReply };

    // Reads the field list and the status block of an open or query reply, whose status, id and record size
    // the caller has read. Null when the reply is malformed: a negative or impossible record size, a count
    // beyond the message, a negative field length, or fields whose widths exceed the record size.
    static std::unique_ptr<tClientWorkArea> FromReply(int16_t id, int32_t recordSize, tCommBuffer *buffer,
                                                      bool closeByJustClose);
    // A work area over a query result read whole (ids from 16384): the result's fields and record size,
    // nothing read from the buffer. The work area owns the result from then on.
    static std::unique_ptr<tClientWorkArea> FromQueryCache(int16_t id, tCommBuffer *buffer, tQueryCacheRef cache);
    ~tClientWorkArea();
    tClientWorkArea(const tClientWorkArea &) = delete;
    tClientWorkArea &operator=(const tClientWorkArea &) = delete;

    // Reply readers, each at the buffer's read position; false when the reply is cut short or malformed.
    // The definition reply of a prepared statement: record size and field list, replacing the fields.
    bool ReceiveTableDef();
    // The status block: BOF, EOF, FOUND and the last record number (a double when the buffer carries record
    // numbers as doubles, else int32). Nothing changes unless the whole block is there.
    bool ReceivePosition();
    // The record block: the record number as a double, then the record image.
    bool ReceiveRecord();
    // The memo values of a result-set row (nothing for tables, or without memo fields).
    bool ReceiveMemos();
    // The index names ("," between them) and the index key fields (";" between indexes).
    bool ReceiveIndexInfo();
    // Appends the record image to the request being written.
    void SendRecord();

    // Field access on the record buffer; names compare without regard to case, numbers are 1-based.
    char *GetField(const char *name);
    char *GetFieldN(int number);
    // Copies a value into a field: text types min(text length, field length) bytes (the rest of the field
    // kept), D F G J K N 8 bytes, L 1 byte. Returns the bytes copied, 0 when nothing was.
    int16_t SetField(const char *name, const void *value);
    int16_t SetFieldN(int number, const void *value);
    void SetDeletedFlag(bool deleted);
    void InitRecord();

    // The description of a 0-based field into a name buffer of nameSize bytes (always NUL-terminated, the
    // rest NUL-filled): type 'F' and size 8 for 'N'. 0, or -13 for an index out of range.
    int16_t GetFieldDesc(int index, char *name, int nameSize, char *type, int16_t *size, int16_t *length,
                         int16_t *decimals) const;
    // The index names into a buffer of size bytes (cut, NUL-terminated); returns their number.
    int16_t GetKeyNames(char *buffer, int size) const;
    // The key fields of one 0-based index into a buffer of size bytes; 0, or -14 (empty buffer).
    int16_t GetKeys(char *buffer, int size, int index) const;
    // The 1-based position of an index name (case ignored), or -14.
    int16_t FindKey(const char *name) const;
    // The memo value of a 1-based field of the current row: true and the value when it is there.
    bool GetBlob(int fieldNo, int32_t &length, tString &content) const;
    bool HasBlobs() const { return hasBlobs_; }
    // Appends the current record to a text as one row of a result read into arrays: text fields (C, D, L and
    // the other letters that hold characters) up to their first NUL, blank-padded to their length; N the 8
    // bytes as they are; M an int32 length and the memo bytes. False for a field type that has no form there.
    bool AddToResultSet(tString &rows) const;

    // Soft locks.
    void SoftLockAdd(int64_t recno, int32_t updateMode);
    bool SoftLockSave(int64_t recno);
    bool SoftLockRestore(int64_t recno);
    bool IsSoftLocked(int64_t recno) const;
    _SoftLockNode *FindSoftLock(int64_t recno);
    std::vector<std::unique_ptr<_SoftLockNode>> &SoftLocks() { return softLocks_; }
    // Removes the node of recno (every node for 0 or below); appends to released, "," between them, the
    // record numbers of removed nodes that a flush never locked.
    void SoftLockRelease(int64_t recno, tString &released);

    // Reply blocks read ahead (server-side results).
    void AddBlock(tString block) { blocks_.push_back(std::move(block)); }
    // Loads the next block into the message buffer as if the server had just sent it; false when none is
    // left.
    bool NextBlock();
    void ClearBlocks();
    int32_t BlocksLeft() const { return static_cast<int32_t>(blocks_.size()) - nextBlock_; }

    // A query result read whole: its stored first reply, or its next row, loaded into the message buffer as
    // if the server had just sent it. The first reply starts the rows again; false when there is no result
    // or no row is left.
    tQueryCache *GetQueryCache() const { return queryCache_.get(); }
    bool LoadFirstReply();
    bool NextCachedRow();

    int16_t GetId() const { return id_; }
    int32_t GetRecordSize() const { return recordSize_; }
    char *GetRecord() { return record_.get(); }
    const char *GetRecord() const { return record_.get(); }
    int FieldCount() const { return static_cast<int>(fields_.size()); }
    const tClientField &Field(int index) const { return *fields_[static_cast<std::size_t>(index)]; }
    int32_t MemoCount() const { return memoCount_; }

    bool bof = true;
    bool eof = true;
    bool found = false;
    int64_t lastRecno = 0;
    int64_t recno = 0;
    int32_t currentOrder = 0;
    bool serverPositionStale = false;
    // The last move failed for another reason than the end of the data (a lost DBMS connection, say): the
    // flags are those of before, and where the server stands is not known, so no move is answered from them.
    bool positionUnknown = false;
    bool deletedSetting = false;
    bool closeByJustClose = false;
    bool definitionReceived = false;
    bool prefetchOn = false;
    bool isamTable = false;
    bool neverCached = false;
    bool recordCountStale = false;
    tString tableName;
    tISAMFileCache *fileCache = nullptr; // not owned
    bool filtered = false; // it has had a filter: its table cache stands aside until the table is reopened
    int64_t cacheEpoch = 0;             // the notification link's epoch when the table cache was taken

private:
    tClientWorkArea(int16_t id, tCommBuffer *buffer, bool closeByJustClose);
    // Reads a field count and the fields; false (fields unchanged) when malformed or wider than recordSize.
    bool ReceiveFields(tWidths widths, int32_t recordSize);
    void AllocateRecord(int32_t size);
    int32_t FieldIndex(const char *name) const;
    // Puts a stored reply into the message buffer as a received message.
    void LoadReply(const tString &reply);

    struct tRecordFree {
        void operator()(char *block) const;
    };

    std::vector<std::unique_ptr<tClientField>> fields_;
    int16_t id_;
    int32_t recordSize_ = 0;
    int32_t capacity_ = 0; // bytes of the record buffer behind recordSize_ + 1
    tCommBuffer *buffer_;
    std::unique_ptr<char, tRecordFree> record_;
    tString indexNames_;
    tString indexFields_;
    int32_t memoCount_ = 0;
    std::vector<tString> blocks_;
    int32_t nextBlock_ = 0;
    bool hasBlobs_ = false;
    std::vector<_DBClientBlobNode> blobs_;
    std::vector<std::unique_ptr<_SoftLockNode>> softLocks_;
    tQueryCacheRef queryCache_;
    int32_t nextRow_ = 0;
};

} // namespace vandrel
