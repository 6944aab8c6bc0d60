// The registry of environment caches and the environment cache: table and query caches, their lookups,
// frees, status, expiry and memory limits, and the start of the notification link.
#include "client/clientcache.h"

#include <sys/time.h>
#include <time.h>

#include <algorithm>
#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "client/cachethreads.h"
#include "client/clientconfig.h"
#include "client/querycache.h"
#include "lib_base/consolelog.h"
#include "lib_base/translate.h"

namespace vandrel {

namespace {

constexpr int64_t kMegabyte = 1048576;
constexpr int kSettleMs = 250;

// Guards the registry pointer, its connection count and its list of environment caches.
std::recursive_mutex gRegistryLock;
// Null while no client is registered: RegisterClient creates it and the last UnregisterClient
// deletes it.
tQorClientEnvCacheList *gRegistry = nullptr;

void Trace(const char *tag, const char *format, ...) __attribute__((format(printf, 2, 3)));
void Trace(const char *tag, const char *format, ...) {
    if (!tClientConfig::CacheTrace())
        return;
    va_list args;
    va_start(args, format);
    tString text;
    text.vsprintf(Translate(tag, format), args);
    va_end(args);
    ConsoleLogTagged(tag, text.c_str());
}

} // namespace

// ---- tQorClientEnvCache ----

tQorClientEnvCache::tQorClientEnvCache(const tString &key) : key_(key) {
    Trace("tQorClientEnvCache", "New - ADDR %p\n", static_cast<void *>(this));
    if (tClientConfig::Get() != nullptr) {
        queryBudget_.SetLimit(tClientConfig::GetInteger("querycache", "memorylimit", 0) * kMegabyte);
        isamBudget_.SetLimit(tClientConfig::GetInteger("isamcache", "memorylimit", 0) * kMegabyte);
    }
}

// Detaches from the link thread before freeing the caches. The thread is not joined: it owns a
// share of the link record, sees stop there and ends in its own time.
tQorClientEnvCache::~tQorClientEnvCache() {
    Trace("tQorClientEnvCache", "Delete - ADDR %p - IN\n", static_cast<void *>(this));
    if (refs_ > 0) {
        tString text;
        text.sprintf(Translate("tQorClientEnvCache", "tQorClientEnvCache * %p deleted with %d active references.\n"),
                     static_cast<void *>(this), refs_);
        ConsoleLogTagged("tQorClientEnvCache][FATAL", text.c_str());
    }
    if (link_) {
        Trace("tCacheClientConnThread", "tCacheClientConnThread ADDR %p UnlinkEnvCache ADDR %p\n",
              static_cast<void *>(link_.get()), static_cast<void *>(this));
        // Waits for a notice being applied to finish. Once env is null the thread cannot reach
        // this object, so the containers below can be freed.
        std::lock_guard<std::mutex> guard(link_->mutex);
        link_->env = nullptr;
        link_->stop.store(true);
    }
    link_.reset();
    tables_.clear();
    for (tQueryCache *query : queries_)
        delete query;
    queries_.clear();
    Trace("tQorClientEnvCache", "Delete - ADDR %p - OUT\n", static_cast<void *>(this));
}

// refs_ belongs to the registry lock, not to the cache's own lock, because GetEnvCache changes it
// while it searches the registry.
int32_t tQorClientEnvCache::GetRefs() const {
    std::lock_guard<std::recursive_mutex> guard(gRegistryLock);
    return refs_;
}

// Gives back one GetEnvCache reference. At zero the cache stays in the registry with its data and
// its link; it goes away when the last client unregisters.
void tQorClientEnvCache::Release() {
    std::lock_guard<std::recursive_mutex> guard(gRegistryLock);
    if (refs_ > 0)
        --refs_;
}

void tQorClientEnvCache::ConfigLockServer(const char *host, int32_t port) {
    tWaiting guard(this);
    lockHost_ = host != nullptr ? host : "";
    lockPort_ = port;
    Trace("tQorClientEnvCache", "ConfigLockServer to %s:%d\n", lockHost_.c_str(), static_cast<int>(port));
}

void tQorClientEnvCache::ConfigLockMirror(const char *host, int32_t port) {
    tWaiting guard(this);
    mirrorHost_ = host != nullptr ? host : "";
    mirrorPort_ = port;
    Trace("tQorClientEnvCache", "ConfigLockMirror to %s:%d\n", mirrorHost_.c_str(), static_cast<int>(port));
}

// Starts the link once; further calls find link_ set and just wait for it. The lock is released
// before the wait, since the link thread needs it to clear the caches. False means not ready yet
// or not started; a started thread goes on trying in the background.
bool tQorClientEnvCache::StartNotifyThread() {
    {
        tWaiting guard(this);
        if (!link_) {
            Trace("tQorClientEnvCache", "Connecting to [%s:%i]\n", lockHost_.c_str(), static_cast<int>(lockPort_));
            auto link = std::make_shared<tCacheLinkShared>();
            link->env = this;
            auto *thread = new tCacheClientConnThread(link, key_, lockHost_, lockPort_, mirrorHost_, mirrorPort_);
            // A thread that did not start is deleted here; link_ stays empty, so a later call can
            // try again.
            if (!thread->Start(1)) {
                delete thread;
                return false;
            }
            std::atomic_store(&link_, link);
        }
    }
    // The link connects in the background; a short wait lets a reachable server make it ready now.
    for (int waited = 0; waited < kSettleMs && !IsLinkReady(); waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return IsLinkReady();
}

int32_t tQorClientEnvCache::GetNotifyLocation() {
    tWaiting guard(this);
    return link_ ? link_->location.load() : -1;
}

bool tQorClientEnvCache::IsLinkReady() const {
    return GetLinkState() == kLinkReady;
}

// Reads link_ atomically instead of taking the cache's lock, which is why StartNotifyThread stores
// it atomically. The local shared pointer keeps the record alive during the read. Without a link
// the answer is kLinkCreated, which is not ready.
int32_t tQorClientEnvCache::GetLinkState() const {
    std::shared_ptr<tCacheLinkShared> link = std::atomic_load(&link_);
    return link ? link->state.load() : kLinkCreated;
}

int64_t tQorClientEnvCache::GetLinkEpoch() const {
    std::shared_ptr<tCacheLinkShared> link = std::atomic_load(&link_);
    return link ? link->epoch.load() : 0;
}

// Binary search in tables_, which is kept in strcmp order of names. The result is the entry's
// index or the place where it belongs: with CUST and ORDERS cached, ITEM gives 1 and found false.
// The index holds while the caller keeps the lock and nothing is inserted or removed.
size_t tQorClientEnvCache::FindTable(const tString &name, bool &found) const {
    auto it = std::lower_bound(tables_.begin(), tables_.end(), name,
                               [](const std::unique_ptr<tISAMFileCache> &cache, const tString &value) {
                                   return std::strcmp(cache->GetTableName().c_str(), value.c_str()) < 0;
                               });
    found = it != tables_.end() && (*it)->GetTableName() == name;
    return static_cast<size_t>(it - tables_.begin());
}

size_t tQorClientEnvCache::FindQuery(const tString &md5, bool &found) const {
    auto it = std::lower_bound(queries_.begin(), queries_.end(), md5, [](const tQueryCache *query, const tString &value) {
        return std::strcmp(query->GetMD5().c_str(), value.c_str()) < 0;
    });
    found = it != queries_.end() && (*it)->GetMD5() == md5;
    return static_cast<size_t>(it - queries_.begin());
}

// Each call needs a matching ReleaseIsamFileCache. The pointer stays valid until then because the
// list holds unique_ptrs: an insertion moves those, not the caches.
tISAMFileCache *tQorClientEnvCache::GetIsamFileCache(const tString &table, int32_t expires, int32_t timeout) {
    tWaiting guard(this);
    const tString name = CacheName(table);
    Trace("tQorClientEnvCache", "GetIsamFileCache on Table %s\n", name.c_str());
    bool found = false;
    const size_t at = FindTable(name, found);
    if (!found)
        tables_.insert(tables_.begin() + static_cast<std::ptrdiff_t>(at),
                       std::make_unique<tISAMFileCache>(key_, name, &isamBudget_));
    tISAMFileCache *cache = tables_[at].get();
    // The times are set by the call that brings the count to 1, so later users share them whatever
    // they pass. A negative expires leaves the times alone, and a negative timeout becomes 0.
    if (++cache->refs_ == 1 && expires >= 0) {
        tWaiting tableGuard(*cache);
        cache->SetTimes(expires, timeout < 0 ? 0 : timeout);
    }
    return cache;
}

void tQorClientEnvCache::ReleaseIsamFileCache(tISAMFileCache *cache) {
    if (cache == nullptr)
        return;
    tWaiting guard(this);
    auto it = std::find_if(tables_.begin(), tables_.end(),
                           [&](const std::unique_ptr<tISAMFileCache> &entry) { return entry.get() == cache; });
    if (it == tables_.end())
        return;
    if (--cache->refs_ < 1) {
        // Must be declared before the guard: locals are destroyed in reverse order, so the table's
        // lock is released before the cache it locks is deleted.
        std::unique_ptr<tISAMFileCache> gone = std::move(*it);
        tables_.erase(it);
        tWaiting tableGuard(*gone);
        gone->FreeRecordCache("CACHE_DONE");
        gone->FreeSkipCache("CACHE_DONE");
    }
}

int32_t tQorClientEnvCache::TableCacheCount() {
    tWaiting guard(this);
    return static_cast<int32_t>(tables_.size());
}

// Records and skip data are freed under one hold of the table's lock. The entry itself stays, so
// pointers held by its users remain valid.
void tQorClientEnvCache::FreeTable(tISAMFileCache &cache, const char *reason) {
    tWaiting guard(cache);
    cache.FreeRecordCache(reason);
    cache.FreeSkipCache(reason);
}

void tQorClientEnvCache::ClearTableCache(const tString &table, const char *reason) {
    tWaiting guard(this);
    bool found = false;
    const size_t at = FindTable(CacheName(table), found);
    if (found) {
        Trace("tCacheClientConnThread", "ClearTableCache - Table %s\n", tables_[at]->GetTableName().c_str());
        FreeTable(*tables_[at], reason);
    }
}

void tQorClientEnvCache::ClearIsamCache(const char *reason) {
    tWaiting guard(this);
    for (auto &cache : tables_)
        FreeTable(*cache, reason);
}

// The caller holds the lock and has checked that refs_ is not above 0. The budget gets back
// accounted_, the size charged by AddQueryCache, so charge and refund match even if the query's
// size has changed since.
void tQorClientEnvCache::DeleteQueryAt(size_t index) {
    tQueryCache *query = queries_[index];
    queryBudget_.Sub(query->accounted_);
    queries_.erase(queries_.begin() + static_cast<std::ptrdiff_t>(index));
    delete query;
}

// Runs from the end so that an erase does not shift entries still to be visited. With three
// queries, one of them in use, it appends "clear:2;remain:1".
void tQorClientEnvCache::ClearQueryCache(tString &report) {
    tWaiting guard(this);
    int cleared = 0;
    for (size_t i = queries_.size(); i-- > 0;) {
        if (queries_[i]->refs_ <= 0) {
            DeleteQueryAt(i);
            ++cleared;
        }
    }
    tString text;
    text.sprintf("clear:%d;remain:%d", cleared, static_cast<int>(queries_.size()));
    report += text;
}

void tQorClientEnvCache::FreeIdleQueries() {
    tWaiting guard(this);
    // Raised even when nothing is deleted: a query whose loading began under the older number is
    // then refused by AddQueryCache, as its data may predate the change that caused this call.
    queryGeneration_.fetch_add(1);
    for (size_t i = queries_.size(); i-- > 0;)
        if (queries_[i]->refs_ <= 0)
            DeleteQueryAt(i);
}

void tQorClientEnvCache::RemoveQuery(const tString &md5, tString &report) {
    tWaiting guard(this);
    bool found = false;
    const size_t at = FindQuery(md5, found);
    if (!found)
        report += "QUERY_NOT_FOUND";
    else if (queries_[at]->refs_ > 0)
        report += "QUERY_IN_USE";
    else {
        DeleteQueryAt(at);
        report += "OK";
    }
}

void tQorClientEnvCache::GetIsamStatus(tString &text, int64_t &total) {
    tWaiting guard(this);
    for (auto &cache : tables_) {
        tWaiting tableGuard(*cache);
        cache->GetStatusText(text);
        total += cache->GetMemorySize();
    }
}

void tQorClientEnvCache::GetQueryStatus(tString &text, int64_t &total) {
    tWaiting guard(this);
    for (tQueryCache *query : queries_) {
        query->GetStatusText(text);
        total += query->GetMemorySize();
    }
}

int32_t tQorClientEnvCache::QueryCacheCount() {
    tWaiting guard(this);
    return static_cast<int32_t>(queries_.size());
}

// Returns a private query, which is not looked up or shared; a registered one with its reference
// count raised; or a new one that the caller owns until AddQueryCache accepts it. Each kind is
// given back through ReleaseQueryCache.
tQueryCache *tQorClientEnvCache::GetQueryFileCache(const tString &keyText, bool privateCache) {
    tWaiting guard(this);
    if (privateCache)
        return new tQueryCache(keyText, true);
    auto fresh = std::make_unique<tQueryCache>(keyText, false);
    bool found = false;
    const size_t at = FindQuery(fresh->GetMD5(), found);
    if (found) {
        tQueryCache *query = queries_[at];
        ++query->refs_;
        Trace("tQorClientEnvCache", "GetQueryFileCache [%s] Hit\n", query->GetMD5().c_str());
        return query;
    }
    Trace("tQorClientEnvCache", "GetQueryFileCache [%s] New\n", fresh->GetMD5().c_str());
    return fresh.release();
}

// Gives a query when its first reply is already cached, otherwise null. The lock is free between
// the lookup and the test, but the reference taken by the lookup keeps a registered query from
// being deleted meanwhile.
tQueryCache *tQorClientEnvCache::TakeLoadedQuery(const tString &keyText) {
    tQueryCache *query = GetQueryFileCache(keyText, false);
    tWaiting guard(this);
    if (query->registered_ && query->HasFirstReply()) {
        query->Hit();
        return query;
    }
    // Undoes the lookup: a registered query gets its reference back, a new one has no other owner
    // and is deleted.
    if (query->registered_)
        --query->refs_;
    else
        delete query;
    return nullptr;
}

// On true the list owns the query and the caller holds one reference. On false a non-null query
// stays the caller's, unshared, and ReleaseQueryCache later deletes it.
bool tQorClientEnvCache::AddQueryCache(tQueryCache *query, uint64_t startGeneration) {
    if (query == nullptr || query->private_)
        return false;
    tWaiting guard(this);
    // A difference means FreeIdleQueries ran since the caller read the number, so the loaded data
    // may be out of date.
    if (queryGeneration_.load() != startGeneration)
        return false;
    bool found = false;
    FindQuery(query->GetMD5(), found);
    if (found)
        return false; // another connection registered the same query meanwhile
    const int64_t bytes = query->GetMemorySize();
    const int64_t limit = queryBudget_.Limit();
    if (limit > 0 && bytes > limit)
        return false;
    // Example with a limit of 100 and idle queries of 40 and 50, hit 30 and 5 seconds ago: adding
    // 30 fails at 90, the 40 goes, and 50 + 30 fits. Queries in use are passed over.
    if (!queryBudget_.TryAdd(bytes)) {
        // Room is made by deleting the idle queries hit longest ago.
        while (!queryBudget_.TryAdd(bytes)) {
            size_t oldest = queries_.size();
            int64_t age = -1;
            for (size_t i = 0; i < queries_.size(); ++i) {
                if (queries_[i]->refs_ <= 0 && queries_[i]->LastHitSeconds() > age) {
                    age = queries_[i]->LastHitSeconds();
                    oldest = i;
                }
            }
            if (oldest == queries_.size())
                return false;
            DeleteQueryAt(oldest);
        }
    }
    query->accounted_ = bytes;
    query->registered_ = true;
    query->owner_ = this;
    ++query->refs_;
    bool again = false;
    // Searched again because evictions may have shifted the position found at the start. The lock
    // has been held throughout, so the MD5 is still absent.
    queries_.insert(queries_.begin() + static_cast<std::ptrdiff_t>(FindQuery(query->GetMD5(), again)), query);
    return true;
}

// An unregistered query, private or refused by AddQueryCache, ends here. A registered one just
// loses a reference and stays cached at zero for the next hit, until it expires, is evicted or is
// cleared.
void tQorClientEnvCache::ReleaseQueryCache(tQueryCache *query) {
    if (query == nullptr)
        return;
    tWaiting guard(this);
    if (!query->registered_) {
        delete query;
        return;
    }
    bool found = false;
    const size_t at = FindQuery(query->GetMD5(), found);
    if (found && queries_[at] == query && query->refs_ > 0)
        --query->refs_;
}

// Handles tables, then queries. A table's data is freed even while the table is in use, as its
// users keep the entry; a query is deleted whole, so one in use is skipped.
void tQorClientEnvCache::CleanUpIsamCache() {
    tWaiting guard(this);
    for (auto &cache : tables_) {
        tWaiting tableGuard(*cache);
        if (!cache->HasRecords())
            continue;
        const bool timedOut = cache->IsTimedOut();
        if (!timedOut && !cache->IsExpired())
            continue;
        if (timedOut)
            Trace("tCacheClientConnThread", "CheanUp Isam Cache Data on Table %s due TimeOut\n",
                  cache->GetTableName().c_str());
        else
            Trace("tCacheClientConnThread", "CheanUp Isam Cache Data on Table %s due Expiration Time\n",
                  cache->GetTableName().c_str());
        const char *reason = timedOut ? "CHECK_TIMEOUT" : "CHECK_EXPIRES";
        cache->FreeRecordCache(reason);
        cache->FreeSkipCache(reason);
    }
    for (size_t i = queries_.size(); i-- > 0;) {
        tQueryCache *query = queries_[i];
        if (query->refs_ > 0)
            continue;
        const bool timedOut = query->IsTimedOut();
        if (!timedOut && !query->IsExpired())
            continue;
        if (tClientConfig::CacheTrace()) {
            if (timedOut)
                Trace("tCacheClientConnThread", "Remove Query %s from Client Cache due Time-Out.\n", query->GetMD5().c_str());
            else
                Trace("tCacheClientConnThread", "Remove Query %s from Client Cache due Expiration Time.\n",
                      query->GetMD5().c_str());
            tString status;
            query->GetStatusText(status);
            Trace("tCacheClientConnThread", "--- Query Cache Expires/Time-out.\n%s\n", status.c_str());
        }
        DeleteQueryAt(i);
    }
}

// Adds up the current sizes rather than the amounts charged to the budget. Deletes the idle query
// hit longest ago until the sum is within the limit, or stops above it when the rest are in use.
void tQorClientEnvCache::EnforceQueryMemoryLimit(int64_t limit) {
    tWaiting guard(this);
    int64_t sum = 0;
    for (tQueryCache *query : queries_)
        sum += query->GetMemorySize();
    while (sum > limit) {
        size_t chosen = queries_.size();
        int64_t best = -1;
        for (size_t i = 0; i < queries_.size(); ++i) {
            // best starts at -1 so that a query hit 0 seconds ago can still be chosen.
            if (queries_[i]->refs_ <= 0 && queries_[i]->LastHitSeconds() > best) {
                best = queries_[i]->LastHitSeconds();
                chosen = i;
            }
        }
        if (chosen == queries_.size())
            break;
        tQueryCache *query = queries_[chosen];
        if (tClientConfig::CacheTrace()) {
            tString status;
            query->GetStatusText(status);
            Trace("tCacheClientConnThread", "Remove Query %s from Client Cache due memory limit .\n", query->GetMD5().c_str());
            Trace("tCacheClientConnThread", "--- Query Cache Cleaned - Memory Limit .\n%s\n", status.c_str());
        }
        sum -= query->GetMemorySize();
        DeleteQueryAt(chosen);
    }
}

void tQorClientEnvCache::EnforceIsamMemoryLimit(int64_t limit) {
    tWaiting guard(this);
    int64_t sum = 0;
    for (auto &cache : tables_) {
        tWaiting tableGuard(*cache);
        sum += cache->GetMemorySize();
    }
    while (sum > limit) {
        tISAMFileCache *chosen = nullptr;
        int64_t best = -1;
        for (auto &cache : tables_) {
            tWaiting tableGuard(*cache);
            // A table without data is skipped: freeing it would not lower the sum, and the loop
            // could pick it again for ever.
            if (cache->GetMemorySize() > 0 && cache->LastHitSeconds() > best) {
                best = cache->LastHitSeconds();
                chosen = cache.get();
            }
        }
        if (chosen == nullptr)
            break;
        tWaiting tableGuard(*chosen);
        Trace("tCacheClientConnThread", "CheanUp Isam Cache Data on Table %s due memory limit reached\n",
              chosen->GetTableName().c_str());
        // Subtracted before the frees, while the size is still the amount about to be released.
        sum -= chosen->GetMemorySize();
        chosen->FreeRecordCache("MEMORY_LIMIT");
        chosen->FreeSkipCache("MEMORY_LIMIT");
    }
}

// Tells whether the bytes fit, without reserving them. With a limit of 100 and 10 wanted, the
// tables are cut to 90. The budget is asked again at the end, because the eviction works from
// table sizes and can stop early.
bool tQorClientEnvCache::MakeIsamRoom(int64_t bytes) {
    const int64_t limit = isamBudget_.Limit();
    if (limit <= 0)
        return true;
    if (bytes > limit)
        return false;
    if (isamBudget_.Room() >= bytes)
        return true;
    EnforceIsamMemoryLimit(limit - bytes);
    return isamBudget_.Room() >= bytes;
}

// The link thread calls this with the link record's mutex held, and the cache's lock is taken
// inside. Code holding the cache's lock must therefore not wait for that mutex, or the two could
// deadlock.
void tQorClientEnvCache::LinkLost() {
    ClearIsamCache("NOTIFY_LOST_CONNECTION");
    FreeIdleQueries();
}

void tQorClientEnvCache::LinkReady(bool) {
    // Notices sent while the link was away are lost with its old connection: nothing read before is kept.
    ClearIsamCache("NOTIFY_LOST_CONNECTION");
    FreeIdleQueries();
}

// ---- tQorClientEnvCacheList ----

tQorClientEnvCacheList::~tQorClientEnvCacheList() {
    caches_.clear();
}

void tQorClientEnvCacheList::RegisterClient() {
    std::lock_guard<std::recursive_mutex> guard(gRegistryLock);
    if (gRegistry == nullptr)
        gRegistry = new tQorClientEnvCacheList();
    ++gRegistry->clients_;
}

// Each RegisterClient needs one call here. When the count falls below 1 the registry and its
// environment caches are deleted, so pointers from GetEnvCache must not be used past that.
void tQorClientEnvCacheList::UnregisterClient() {
    std::lock_guard<std::recursive_mutex> guard(gRegistryLock);
    if (gRegistry == nullptr)
        return;
    if (--gRegistry->clients_ < 1) {
        delete gRegistry;
        gRegistry = nullptr;
    }
}

// Spellings of one server must give one key: " srv1 ", 7890 and "@!!@env" become "SRV1:7890|ENV".
// Null texts count as empty.
tString tQorClientEnvCacheList::MakeKey(const char *host, int32_t port, const char *environment) {
    tString env(environment != nullptr ? environment : "");
    env.Trim();
    env.Upper();
    if (env.Length() >= 4 && std::memcmp(env.c_str(), "@!!@", 4) == 0)
        env = env.Copy(4);
    tString key(host != nullptr ? host : "");
    key.Trim();
    key.Upper();
    tString text;
    text.sprintf("%s:%d|%s", key.c_str(), static_cast<int>(port), env.c_str());
    return text;
}

// Finds or creates the cache and counts a reference, which the caller returns with Release. The
// text is trimmed, put in upper case and stripped of the prefix before the comparison. Null when
// no client is registered.
tQorClientEnvCache *tQorClientEnvCacheList::GetEnvCache(const tString &text) {
    tString key(text);
    key.Trim();
    key.Upper();
    if (key.Length() >= 4 && std::memcmp(key.c_str(), "@!!@", 4) == 0)
        key = key.Copy(4);
    std::lock_guard<std::recursive_mutex> guard(gRegistryLock);
    if (gRegistry == nullptr)
        return nullptr;
    for (auto &cache : gRegistry->caches_) {
        if (cache->key_ == key) {
            ++cache->refs_;
            return cache.get();
        }
    }
    gRegistry->caches_.push_back(std::make_unique<tQorClientEnvCache>(key));
    tQorClientEnvCache *cache = gRegistry->caches_.back().get();
    ++cache->refs_;
    return cache;
}

bool tQorClientEnvCacheList::Exists() {
    std::lock_guard<std::recursive_mutex> guard(gRegistryLock);
    return gRegistry != nullptr;
}

// Holds the registry lock for the whole cycle, so no environment cache is created or deleted under
// it; clients that register or unregister wait meanwhile. Expiry runs first, so outdated entries
// go before the limits evict current ones.
void tQorClientEnvCacheList::RunControlCycle() {
    std::lock_guard<std::recursive_mutex> guard(gRegistryLock);
    if (gRegistry == nullptr)
        return;
    gRegistry->CheckCaches();
    gRegistry->EnforceMemoryLimits();
}

void tQorClientEnvCacheList::CheckCaches() {
    for (auto &env : caches_) {
        env->CleanUpIsamCache();
        if (!tClientConfig::CacheTrace())
            continue;
        timeval now{};
        gettimeofday(&now, nullptr);
        tm local{};
        localtime_r(&now.tv_sec, &local);
        char when[64];
        std::snprintf(when, sizeof when, "%04d%02d%02d %02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
                      local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(now.tv_usec / 1000));
        tString text;
        int64_t isam = 0;
        int64_t query = 0;
        env->GetIsamStatus(text, isam);
        env->GetQueryStatus(text, query);
        ConsoleLogPrintf("[%s] ---- KVAPI CACHE STATUS (%s) ----\n%s\n--- Cache Used Memory | ISAM %.2f MB | QUERY "
                         "%.2f MB. ---\n\n",
                         when, env->GetKey().c_str(), text.c_str(), static_cast<double>(isam) / kMegabyte,
                         static_cast<double>(query) / kMegabyte);
    }
}

// Each environment gets the full limit for itself: with 64 set and two environments, their queries
// may together take 128 MB.
void tQorClientEnvCacheList::EnforceMemoryLimits() {
    if (tClientConfig::Get() == nullptr)
        return;
    // 0 means no limit for its kind.
    const int64_t q = tClientConfig::GetInteger("querycache", "memorylimit", 0);
    const int64_t i = tClientConfig::GetInteger("isamcache", "memorylimit", 0);
    for (auto &env : caches_) {
        // Set before the eviction below, so new data is already held to the new limit. A negative
        // setting counts as no limit.
        env->QueryBudget().SetLimit(q > 0 ? q * kMegabyte : 0);
        env->IsamBudget().SetLimit(i > 0 ? i * kMegabyte : 0);
        if (q > 0)
            env->EnforceQueryMemoryLimit(q * kMegabyte);
        if (i > 0)
            env->EnforceIsamMemoryLimit(i * kMegabyte);
    }
}

} // namespace vandrel
