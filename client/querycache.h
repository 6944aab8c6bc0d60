#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "client/clientcache.h"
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
// A private result belongs to the one work area that reads it and goes with it. A shared one is registered in
// its environment cache (tQorClientEnvCache), which guards its references, hits and deletion; its rows and
// fields do not change once registered, so work areas read them without a lock while they hold a reference.
class tQueryCache : public tTrackedObject<MC_tQueryCache> {
public:
    tQueryCache(const tString &key, bool isPrivate);
    virtual ~tQueryCache();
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
    void AddRows(const std::vector<tString> &rows) { rows_.insert(rows_.end(), rows.begin(), rows.end()); }
    int32_t RowCount() const { return static_cast<int32_t>(rows_.size()); }
    const tString &Row(int32_t index) const { return rows_[static_cast<std::size_t>(index)]; }

    int32_t expires = 0; // seconds from the load; 0 = no limit
    int32_t timeout = 0; // seconds from the last hit; 0 = no limit
    int32_t hits = 0;

    // A use of a loaded shared result: hits + 1 and the last-hit clock restarted (under the environment lock).
    void Hit();
    int32_t GetRefs() const { return refs_; }
    int64_t LastHitSeconds() const { return lastHit_.Seconds(); }
    bool IsExpired() const { return expires != 0 && created_.Seconds() > expires; }
    bool IsTimedOut() const { return timeout != 0 && lastHit_.Seconds() > timeout; }
    // Bytes accounted for the memory limit: with rows, their bytes plus 25 each, the first reply and 40;
    // without, the capacity of the key text.
    int64_t GetMemorySize() const;
    // Appends the status line "md5:..;refs:..;hits:..;rows:..;memsize:..;created:..;lasthit:..;expires:..;
    // timeout:..;query:<key>\n".
    void GetStatusText(tString &text) const;

private:
    friend class tQorClientEnvCache;
    friend struct tQueryCacheRelease;
    tQorClientEnvCache *owner_ = nullptr; // the environment cache it is registered in
    tString key_;
    tString md5_;
    bool private_;
    int32_t recordSize_ = 0;
    std::vector<std::unique_ptr<tClientField>> fields_;
    bool hasFirstReply_ = false;
    tString firstReply_;
    std::vector<tString> rows_;
    tCacheClock created_;
    tCacheClock lastHit_;
    int32_t refs_ = 0;
    bool registered_ = false;
    int64_t accounted_ = 0; // bytes counted in the environment's query budget while registered
};

} // namespace vandrel
