#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "client/trackedobject.h"
#include "lib_base/stringz.h"

namespace vandrel {

class tClientWorkArea;
struct tClientField;

// A query result read whole into the client: the result's field list and record size, the complete reply of
// its first record, and one complete reply per following row, the last one the end-of-data reply, each as
// the server sent it. Keyed by the query text (with "|" and the option text when there is one) and the MD5 of
// that key. The query request fills it once; from then on it is only read.
//
// A private result belongs to the one work area that reads it and goes with it. Results shared between the
// connections of an environment are not kept yet, so every result is private. Used by the thread of its
// connection only.
class tQueryCache : public tTrackedObject<MC_tQueryCache> {
public:
    tQueryCache(const tString &key, bool isPrivate);
    ~tQueryCache();
    tQueryCache(const tQueryCache &) = delete;
    tQueryCache &operator=(const tQueryCache &) = delete;

    const tString &GetKey() const { return key_; }
    // 32 lower-case hexadecimal digits.
    const tString &GetMD5() const { return md5_; }
    bool IsPrivate() const { return private_; }

    // Copies the field list (names, types, lengths, decimals, offsets) and the record size of a work area.
    void AddFieldDefs(const tClientWorkArea &area);
    // Appends a copy of every field to a list and counts the memo fields into memos.
    void CreateFields(std::vector<std::unique_ptr<tClientField>> &fields, int32_t &memos) const;
    int32_t GetRecordSize() const { return recordSize_; }

    // The reply of the first record; present once the result is loaded.
    void SetFirstReply(tString reply);
    bool HasFirstReply() const { return hasFirstReply_; }
    const tString &GetFirstReply() const { return firstReply_; }

    void AddRow(tString row) { rows_.push_back(std::move(row)); }
    int32_t RowCount() const { return static_cast<int32_t>(rows_.size()); }
    const tString &Row(int32_t index) const { return rows_[static_cast<std::size_t>(index)]; }

    int32_t expires = 0; // seconds; 0 = no limit
    int32_t timeout = 0; // seconds; 0 = no limit
    int32_t hits = 0;

private:
    tString key_;
    tString md5_;
    bool private_;
    int32_t recordSize_ = 0;
    std::vector<std::unique_ptr<tClientField>> fields_;
    bool hasFirstReply_ = false;
    tString firstReply_;
    std::vector<tString> rows_;
};

} // namespace vandrel
