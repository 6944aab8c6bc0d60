#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/trackedobject.h"
#include "lib_base/critsec.h"
#include "lib_base/stringz.h"

namespace vandrel {

class tClientWorkArea;
class tCacheClientConnThread;
class tQueryCache;

// ---- Clocks and memory of the caches.

// Seconds on a clock that never jumps (no day wrap, no time-of-day changes). Tests replace it with their own
// (null puts the real one back).
double CacheClockNow();
void SetCacheClockForTest(double (*now)());

// An age in whole seconds on the cache clock.
class tCacheClock {
public:
    tCacheClock() { Start(); }
    void Start() { start_ = CacheClockNow(); }
    // Whole seconds since Start.
    int64_t Seconds() const;
    double Elapsed() const { return CacheClockNow() - start_; }

private:
    double start_ = 0;
};

// The memory that the caches of one kind of one environment account for, and the limit it must stay within
// (0: no limit). Stores reserve before they add, so the sum never passes the limit. Thread-safe.
class tCacheBudget {
public:
    // Adds delta bytes when the sum stays within the limit (always for delta <= 0); false when it would not.
    bool TryAdd(int64_t delta);
    void Sub(int64_t bytes) { used_.fetch_sub(bytes); }
    int64_t Used() const { return used_.load(); }
    int64_t Limit() const { return limit_.load(); }
    void SetLimit(int64_t bytes) { limit_.store(bytes < 0 ? 0 : bytes); }
    // Bytes that can still be added (INT64_MAX without a limit).
    int64_t Room() const;

private:
    std::atomic<int64_t> used_{0};
    std::atomic<int64_t> limit_{0};
};

// A table or environment name as the caches keep and compare it: trimmed and upper-cased.
tString CacheName(const tString &text);

// Whether a free with this reason tag also deletes the record images (the writes and filter changes of the
// connection itself keep them and drop only the navigation results).
bool CacheReasonFreesImages(const char *reason);

// ---- Table cache.

// The client cache of one table of one server environment: record images by record number and, per index
// order, the first and last record, the records after and before a record, and the results of key seeks.
// Shared by every work area of the process that has the table open while caching is on. Every operation is
// made with the cache's lock (its tCriticalSection) held by the caller. Record numbers are 64-bit throughout.
//
// Every free raises the generation: a caller that asked the server notes the generation before its request
// and stores the reply only when it has not changed, so that nothing read before a free is kept after it.
class tISAMFileCache : public tCriticalSection, public tTrackedObject<MC_tISAMFileCache> {
public:
    // Both texts are trimmed and upper-cased. budget: the environment's table memory (null: not counted).
    tISAMFileCache(const tString &envKey, const tString &table, tCacheBudget *budget = nullptr);
    ~tISAMFileCache() override;

    const tString &GetTableName() const { return table_; }
    const tString &GetEnvKey() const { return envKey_; }

    // Record images. StoreImage stores or replaces the image of recno (false: skipped for the memory limit);
    // RetrieveImage copies it out. An image whose size differs from size (the table was altered) frees the
    // table's data and misses.
    bool StoreImage(int64_t recno, const char *data, int32_t size);
    bool RetrieveImage(int64_t recno, char *data, int32_t size);
    // The same on a work area: its record buffer and size; a hit makes the record current (BOF and EOF
    // cleared, the server position marked stale).
    bool StoreRecord(int64_t recno, tClientWorkArea &area);
    bool RetrieveRecord(int64_t recno, tClientWorkArea &area);
    // Drops the image of recno, a free like the others (the generation rises).
    void RemoveRecord(int64_t recno);
    bool FindRecord(int64_t recno, size_t &position) const;
    bool HasRecords() const { return !records_.empty(); }
    int32_t RecordCount() const { return static_cast<int32_t>(records_.size()); }

    // Navigation results of an order (0 to 4095; other orders are never cached). A work area that hides
    // deleted records (SET DELETED on) walks another sequence than one that shows them: its results are kept
    // apart, under OrderKey (order, true).
    static constexpr int32_t kDeletedHidden = 0x10000;
    static int32_t OrderKey(int32_t order, bool deletedHidden) {
        return deletedHidden ? order | kDeletedHidden : order;
    }
    bool GetFirstRecno(int32_t order, int64_t &recno);
    bool SetFirstRecno(int32_t order, int64_t recno);
    bool GetLastRecno(int32_t order, int64_t &recno);
    bool SetLastRecno(int32_t order, int64_t recno);
    bool GetNextRecno(int32_t order, int64_t from, int64_t &recno);
    bool SetNextRecno(int32_t order, int64_t from, int64_t recno);
    bool GetPriorRecno(int32_t order, int64_t from, int64_t &recno);
    bool SetPriorRecno(int32_t order, int64_t from, int64_t recno);
    // Seek results by key text (up to its first NUL); the record number is kept for statuses 0 and -28.
    // flags: the position flags of the reply (bit 0 BOF, 1 EOF, 2 FOUND; -1 when not kept).
    bool FindSeek(int32_t order, const tString &key, bool soft, int64_t &recno, int16_t &status,
                  int8_t *flags = nullptr);
    bool StoreSeek(int32_t order, const tString &key, bool soft, int64_t recno, int16_t status,
                   int8_t flags = -1);
    // The orders that have results, as far as the highest one (each order keeps two views).
    int32_t OrderCount() const { return static_cast<int32_t>((orders_.size() + 1) / 2); }

    // Frees by reason tag: the navigation results always, the images too unless the tag keeps them.
    void Free(const char *reason);
    void FreeRecordCache(const char *reason);
    void FreeSkipCache(const char *reason);
    uint64_t Generation() const { return generation_; }

    // Expiry: expires counts from the creation clock (restarted whenever the images are freed), timeout from
    // the last use; 0 means no limit.
    void SetTimes(int32_t expires, int32_t timeout) {
        expires_ = expires;
        timeout_ = timeout;
    }
    bool IsExpired() const;
    bool IsTimedOut() const;
    int64_t LastHitSeconds() const { return lastHit_.Seconds(); }

    int64_t GetMemorySize() const { return memory_; }
    // Appends the status line.
    void GetStatusText(tString &text) const;

    int32_t GetRecordHits() const { return recordHits_; }
    int32_t GetSkipClears() const { return skipClears_; }
    int32_t GetRecordClears() const { return recordClears_; }

private:
    friend class tQorClientEnvCache;
    struct tImage {
        int64_t recno;
        std::string bytes;
    };
    struct tSkipPair {
        int64_t from;
        int64_t next;
        int64_t prior;
    };
    struct tSeek {
        std::string key;
        int64_t recno;
        int16_t status;
        int8_t flags;
    };
    struct tOrder {
        int64_t first = 0;
        int64_t last = 0;
        std::vector<tSkipPair> pairs;
        std::vector<tSeek> exact;
        std::vector<tSeek> soft;
        int32_t skipHits = 0;
        int32_t seekHits = 0;
    };

    tOrder *Order(int32_t order, bool create);
    bool Account(int64_t delta);
    bool SetPair(int32_t order, int64_t from, int64_t recno, bool next);
    bool GetPair(int32_t order, int64_t from, int64_t &recno, bool next);
    void Touch(bool hit);

    tString envKey_;
    tString table_;
    tCacheBudget *budget_;
    std::vector<tImage> records_;
    std::vector<tOrder> orders_;
    int32_t refs_ = 0;
    int32_t recordHits_ = 0;
    int32_t skipClears_ = 0;
    int32_t recordClears_ = 0;
    int32_t expires_ = 600;
    int32_t timeout_ = 60;
    int64_t memory_ = 0;
    uint64_t generation_ = 0;
    tCacheClock created_;
    tCacheClock lastUse_;
    tCacheClock lastHit_;
};

// ---- Environment cache.

// Link states of the notification link: only 0 lets the caches be read and filled.
enum tCacheLinkState : int32_t {
    kLinkReady = 0,
    kLinkCreated = 1,
    kLinkConnecting = 2,
    kLinkLost = 3,
    kLinkDeleted = 4,
    kLinkRefused = 5,
};

// What the environment cache and its notification thread share; outlives both (held by each).
struct tCacheLinkShared {
    std::mutex mutex; // guards env against the cache's deletion
    class tQorClientEnvCache *env = nullptr;
    std::atomic<int32_t> state{kLinkCreated};
    std::atomic<int32_t> location{0};
    // Raised whenever the link gets a location other than the one the tables were registered under.
    std::atomic<int64_t> epoch{0};
    std::atomic<bool> stop{false};
};

// The client caches of one server environment (host, port and environment), shared by the data connections
// of the process that connect to it: one table cache per table, the registered query caches, the lock
// server that notifies changes and the notification link to it. Thread-safe; lock order: this cache, then a
// table cache. No lock is held across a socket wait or a sleep.
class tQorClientEnvCache : public tCriticalSection, public tTrackedObject<MC_tQorClientEnvCache> {
public:
    explicit tQorClientEnvCache(const tString &key);
    ~tQorClientEnvCache() override;

    const tString &GetKey() const { return key_; }
    int32_t GetRefs() const;
    // One reference less; the cache stays in the registry.
    void Release();

    void ConfigLockServer(const char *host, int32_t port);
    void ConfigLockMirror(const char *host, int32_t port);
    // Starts the notification link once; whether it is ready (it goes on connecting in the background).
    bool StartNotifyThread();
    // The link's location (0 until the lock server gave one), -1 without a link.
    int32_t GetNotifyLocation();
    // The caches may be read and filled: the link is ready.
    bool IsLinkReady() const;
    int32_t GetLinkState() const;
    // Changes whenever the link's location changes to one the earlier registrations do not know.
    int64_t GetLinkEpoch() const;

    // The table cache of a table (trimmed and upper-cased), made on first use, with one reference added; the
    // acquire that makes it the only reference gives it expires and timeout (when not negative).
    tISAMFileCache *GetIsamFileCache(const tString &table, int32_t expires = -1, int32_t timeout = -1);
    void ReleaseIsamFileCache(tISAMFileCache *cache);
    int32_t TableCacheCount();

    void ClearTableCache(const tString &table, const char *reason);
    void ClearIsamCache(const char *reason);
    // Appends "clear:" count ";" "remain:" count.
    void ClearQueryCache(tString &report);
    // Appends "OK", "QUERY_IN_USE" or "QUERY_NOT_FOUND".
    void RemoveQuery(const tString &md5, tString &report);
    // Append the status lines of the caches and add their memory sizes to total.
    void GetIsamStatus(tString &text, int64_t &total);
    void GetQueryStatus(tString &text, int64_t &total);

    // Query caches. A registered one comes back with one more reference; otherwise a new unregistered one
    // (private when asked). AddQueryCache registers a loaded one (false: not registered, as it does not fit
    // the memory limit or a free overlapped its load; the caller then uses it once and deletes it).
    tQueryCache *GetQueryFileCache(const tString &keyText, bool privateCache);
    // A registered, loaded result of the key with one more reference and its hit counted; null when none.
    tQueryCache *TakeLoadedQuery(const tString &keyText);
    bool AddQueryCache(tQueryCache *query, uint64_t startGeneration);
    // Gives a reference back; an unregistered cache is deleted.
    void ReleaseQueryCache(tQueryCache *query);
    // Raised by every free of a table's data (queries do not know their tables).
    uint64_t GetQueryGeneration() const { return queryGeneration_.load(); }
    // Deletes the idle query caches; every free of a table's data calls it.
    void FreeIdleQueries();
    int32_t QueryCacheCount();

    // Expiry and memory limits (the control job).
    void CleanUpIsamCache();
    void EnforceQueryMemoryLimit(int64_t limit);
    void EnforceIsamMemoryLimit(int64_t limit);
    // Frees the least recently hit tables' data until bytes fit the table limit; false when they cannot.
    bool MakeIsamRoom(int64_t bytes);
    tCacheBudget &IsamBudget() { return isamBudget_; }
    tCacheBudget &QueryBudget() { return queryBudget_; }

    // Called by the notification link.
    void LinkLost();
    void LinkReady(bool locationKept);

private:
    friend class tQorClientEnvCacheList;
    size_t FindTable(const tString &name, bool &found) const;
    size_t FindQuery(const tString &md5, bool &found) const;
    void DeleteQueryAt(size_t index);
    void FreeTable(tISAMFileCache &cache, const char *reason);

    tString key_;
    int32_t refs_ = 0;
    tString lockHost_;
    int32_t lockPort_ = 0;
    tString mirrorHost_;
    int32_t mirrorPort_ = 0;
    std::vector<std::unique_ptr<tISAMFileCache>> tables_; // sorted by name
    std::vector<tQueryCache *> queries_;                  // registered, sorted by MD5 text; owned
    tCacheBudget isamBudget_;
    tCacheBudget queryBudget_;
    std::atomic<uint64_t> queryGeneration_{0};
    std::shared_ptr<tCacheLinkShared> link_;
};

// The process-wide registry of environment caches, alive while data connections exist. Register and
// Unregister count the connections; the last one deletes the registry and its caches.
class tQorClientEnvCacheList : public tTrackedObject<MC_tQorClientEnvCacheList> {
public:
    // A connection is created: the registry is made when there is none.
    static void RegisterClient();
    // A connection is destroyed: the last one deletes the registry.
    static void UnregisterClient();
    // The environment cache of the key (trimmed, upper-cased, a leading "@!!@" removed), made on first
    // use, with one reference added; null when no connection is registered.
    static tQorClientEnvCache *GetEnvCache(const tString &key);
    // Whether the registry exists.
    static bool Exists();
    // The key of an environment on a server: "HOST:PORT|ENVIRONMENT", the environment's own rules kept.
    static tString MakeKey(const char *host, int32_t port, const char *environment);

    // One cycle of the control job over every environment: expiry (and the status report when CacheTrace is
    // on), then the memory limits of kvapi.ini.
    static void RunControlCycle();

    ~tQorClientEnvCacheList();

private:
    tQorClientEnvCacheList() = default;
    void CheckCaches();
    void EnforceMemoryLimits();
    int32_t clients_ = 0;
    std::vector<std::unique_ptr<tQorClientEnvCache>> caches_;
};

// Starts the process's cache control job once.
void StartCacheTimeOutJob();
// Whether the control job runs (for tests).
bool CacheTimeOutJobStarted();

} // namespace vandrel
