#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "client/clientcache.h"
#include "client/trackedobject.h"
#include "client/workarea.h"
#include "lib_base/stringz.h"

namespace vandrel {

// The complete result set of one query as the server sent it, so that the same query (key text: the SQL
// text and its option) issued again by any connection of the process to the same environment is answered
// locally. Registered caches are found by the MD5 of the key text in their environment cache, which guards
// their references and deletion; their rows and fields do not change once registered, so work areas read
// them without a lock while they hold a reference.
class tQueryCache : public tTrackedObject<MC_tQueryCache> {
public:
    tQueryCache(const tString &keyText, bool privateCache);
    virtual ~tQueryCache();
    tQueryCache(const tQueryCache &) = delete;
    tQueryCache &operator=(const tQueryCache &) = delete;

    const tString &GetMD5() const { return md5_; }
    const tString &GetKeyText() const { return keyText_; }
    bool IsPrivate() const { return private_; }
    bool IsLoaded() const { return firstReply_ != nullptr; }

    // Loading.
    void SetRecordSize(int32_t size) { recordSize_ = size; }
    int32_t GetRecordSize() const { return recordSize_; }
    // Copies of the fields (name, type, length, decimals, offset).
    void AddFieldDefs(const std::vector<std::unique_ptr<tClientField>> &fields);
    void SetFirstReply(tString reply) { firstReply_ = std::make_unique<tString>(std::move(reply)); }
    const tString *GetFirstReply() const { return firstReply_.get(); }
    void AddRow(tString row);
    void AddRows(const std::vector<tString> &rows);
    void SetTimes(int32_t expires, int32_t timeout) {
        expires_ = expires;
        timeout_ = timeout;
    }

    // Use of a loaded cache.
    // Appends copies of the fields and adds the memo fields ('M') to memoCount.
    void CreateFields(std::vector<std::unique_ptr<tClientField>> &fields, int32_t &memoCount) const;
    const std::vector<tString> &Rows() const { return rows_; }
    int32_t FieldDefCount() const { return static_cast<int32_t>(fields_.size()); }
    // A hit: hits + 1 and the last-hit clock restarted (under the environment lock).
    void Hit();

    int32_t GetRefs() const { return refs_; }
    int32_t GetHits() const { return hits_; }
    int64_t LastHitSeconds() const { return lastHit_.Seconds(); }
    // Deleted by the control job when idle and past its expiry or time-out.
    bool IsExpired() const { return expires_ != 0 && created_.Seconds() > expires_; }
    bool IsTimedOut() const { return timeout_ != 0 && lastHit_.Seconds() > timeout_; }

    int64_t GetMemorySize() const;
    // Appends the status line.
    void GetStatusText(tString &text) const;

private:
    friend class tQorClientEnvCache;
    tCacheClock created_;
    tCacheClock lastHit_;
    tString md5_;
    tString keyText_;
    int32_t recordSize_ = 0;
    std::vector<std::unique_ptr<tClientField>> fields_;
    int32_t refs_ = 0;
    int32_t hits_ = 0;
    int32_t expires_ = 0;
    int32_t timeout_ = 0;
    bool private_ = false;
    bool registered_ = false;
    int64_t accounted_ = 0; // bytes counted in the environment's query budget while registered
    std::unique_ptr<tString> firstReply_;
    std::vector<tString> rows_;
};

} // namespace vandrel
