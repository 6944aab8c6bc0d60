// The data client's use of the client cache: when a table cache may be read or filled, the location the
// data server registers cached tables under, and the frees that the connection's own changes make.
#include <algorithm>
#include <utility>

#include "client/clientcache.h"
#include "client/clientconfig.h"
#include "client/qorclient.h"
#include "lib_base/consolelog.h"
#include "lib_common/opcodes.h"
#include "lib_common/statuscodes.h"

namespace vandrel {

namespace {

// Bytes a fill may add beside the record image (a skip pair, a seek result with its key).
constexpr int64_t kFillOverhead = 24 + 48 + 256;

} // namespace

tISAMFileCache *tQORClient::UsableCache(const tClientWorkArea &area) const {
    tISAMFileCache *cache = area.fileCache;
    if (cache == nullptr || area.filtered || envCache_ == nullptr || !envCache_->IsLinkReady())
        return nullptr;
    // Registered under a location the lock server no longer notifies: uncached until reopened.
    if (area.cacheEpoch != envCache_->GetLinkEpoch())
        return nullptr;
    if (CacheChangedInTransaction(&area.tableName))
        return nullptr;
    return cache;
}

tQORClient::tCacheFill tQORClient::BeginCacheFill(const tClientWorkArea &area) const {
    tCacheFill fill;
    if (cacheTransaction_.on)
        return fill;
    if (tISAMFileCache *cache = UsableCache(area)) {
        tWaiting guard(*cache);
        fill.cache = cache;
        fill.generation = cache->Generation();
    }
    return fill;
}

tISAMFileCache *tQORClient::EnterCacheFill(const tClientWorkArea &area, const tCacheFill &fill) {
    if (fill.cache == nullptr || UsableCache(area) != fill.cache)
        return nullptr;
    const int64_t bytes = area.GetRecordSize() + kFillOverhead;
    if (envCache_->IsamBudget().Room() < bytes && !envCache_->MakeIsamRoom(bytes))
        return nullptr;
    fill.cache->Enter();
    if (fill.cache->Generation() != fill.generation) {
        // Freed since the request went out: the reply may be older than the change that freed it.
        fill.cache->Exit();
        return nullptr;
    }
    return fill.cache;
}

void tQORClient::CacheOwnChange(tClientWorkArea &area, const char *reason, int64_t dropRecno, int64_t storeRecno) {
    CacheTransactionChange(&area.tableName);
    tISAMFileCache *cache = area.fileCache;
    if (cache == nullptr) {
        // Opened uncached, but another work area of the process may cache the table.
        if (envCache_ != nullptr && !area.neverCached && area.GetId() < 16384)
            envCache_->ClearTableCache(area.tableName, reason);
        return;
    }
    // Never inside a transaction: the table is read past the cache now.
    const bool store = storeRecno > 0 && UsableCache(area) == cache;
    if (store && envCache_->IsamBudget().Room() < area.GetRecordSize())
        envCache_->MakeIsamRoom(area.GetRecordSize());
    tWaiting guard(*cache);
    if (CacheReasonFreesImages(reason)) {
        cache->FreeRecordCache(reason);
    } else {
        if (dropRecno > 0)
            cache->RemoveRecord(dropRecno);
        if (storeRecno > 0)
            cache->RemoveRecord(storeRecno);
    }
    cache->FreeSkipCache(reason);
    // Stored after the free, so that the free's generation does not make a concurrent fill keep an old image.
    if (store)
        cache->StoreRecord(storeRecno, area);
}

void tQORClient::CacheFreeEnvironment(const char *reason) {
    CacheTransactionChange(nullptr);
    if (envCache_ == nullptr)
        return;
    envCache_->ClearIsamCache(reason);
    envCache_->FreeIdleQueries();
}

void tQORClient::CacheTransactionChange(const tString *table) {
    tCacheTransaction &unit = cacheTransaction_;
    if (!unit.on || unit.everyTable)
        return;
    if (table == nullptr) {
        unit.everyTable = true;
        unit.tables.clear();
    } else if (!CacheChangedInTransaction(table)) {
        unit.tables.push_back(CacheName(*table));
    }
}

bool tQORClient::CacheChangedInTransaction(const tString *table) const {
    const tCacheTransaction &unit = cacheTransaction_;
    if (!unit.on || unit.everyTable || table == nullptr)
        return unit.on && (unit.everyTable || !unit.tables.empty());
    if (unit.tables.empty())
        return false;
    const tString name = CacheName(*table);
    return std::find(unit.tables.begin(), unit.tables.end(), name) != unit.tables.end();
}

void tQORClient::CacheUnitEnded() {
    tCacheTransaction &unit = cacheTransaction_;
    const bool everyTable = std::exchange(unit.everyTable, false);
    std::vector<tString> tables = std::move(unit.tables);
    unit.tables.clear();
    if (envCache_ == nullptr)
        return;
    if (everyTable) {
        envCache_->ClearIsamCache("TRANSACTION_END");
        envCache_->FreeIdleQueries();
        return;
    }
    for (const tString &table : tables)
        envCache_->ClearTableCache(table, "TRANSACTION_END");
}

int16_t tQORClient::SyncCacheLocation() {
    if (envCache_ == nullptr)
        return 0;
    const int32_t location = envCache_->GetNotifyLocation();
    if (location < 1 || location == cacheLocationSent_)
        return 0;
    if (!BeginRequest(OP_SETLOCATION))
        return NO_CONNECTION;
    buffer_->PutInt(location);
    if (!Send())
        return COMM_PROGRAM_ERROR;
    LogClient("tQORClient", "SET_KVAPI_LOCATION - Location %d sent for the client cache\n", location);
    cacheLocationSent_ = location;
    return 0;
}

} // namespace vandrel
