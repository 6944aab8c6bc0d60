#include "client/clientcache.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "client/clientconfig.h"
#include "lib_base/consolelog.h"

namespace vandrel {

namespace {

// Guards the registry pointer and its connection count; the list's caches are reached under it too.
std::mutex gRegistryLock;
tQorClientEnvCacheList *gRegistry = nullptr;

void CacheTrace(const char *format, const char *host, int32_t port) {
    if (!tClientConfig::CacheTrace())
        return;
    char text[1024];
    std::snprintf(text, sizeof text, format, host, static_cast<int>(port));
    ConsoleLogTagged("tQorClientEnvCache", text);
}

} // namespace

int32_t tQorClientEnvCache::GetRefs() const {
    std::lock_guard<std::mutex> guard(gRegistryLock);
    return refs_;
}

void tQorClientEnvCache::Release() {
    std::lock_guard<std::mutex> guard(gRegistryLock);
    if (refs_ > 0)
        --refs_;
}

void tQorClientEnvCache::ConfigLockServer(const char *host, int32_t port) {
    tWaiting guard(this);
    lockHost_ = host;
    lockPort_ = port;
    CacheTrace("ConfigLockServer to %s:%d\n", lockHost_.c_str(), port);
}

void tQorClientEnvCache::ConfigLockMirror(const char *host, int32_t port) {
    tWaiting guard(this);
    mirrorHost_ = host;
    mirrorPort_ = port;
    CacheTrace("ConfigLockMirror to %s:%d\n", mirrorHost_.c_str(), port);
}

bool tQorClientEnvCache::StartNotifyThread() {
    return false;
}

int32_t tQorClientEnvCache::GetNotifyLocation() {
    return -1;
}

tISAMFileCache *tQorClientEnvCache::GetIsamFileCache(const tString &) {
    return nullptr;
}

void tQorClientEnvCache::ReleaseIsamFileCache(tISAMFileCache *) {}

void tQorClientEnvCache::ClearTableCache(const tString &, const char *) {}

void tQorClientEnvCache::ClearIsamCache(const char *) {}

void tQorClientEnvCache::ClearQueryCache(tString &report) {
    report += "clear:0;remain:0";
}

void tQorClientEnvCache::RemoveQuery(const tString &, tString &report) {
    report += "QUERY_NOT_FOUND";
}

void tQorClientEnvCache::GetIsamStatus(tString &, int64_t &) {}

void tQorClientEnvCache::GetQueryStatus(tString &, int64_t &) {}

void tQorClientEnvCacheList::RegisterClient() {
    std::lock_guard<std::mutex> guard(gRegistryLock);
    if (gRegistry == nullptr)
        gRegistry = new tQorClientEnvCacheList();
    ++gRegistry->clients_;
}

void tQorClientEnvCacheList::UnregisterClient() {
    std::lock_guard<std::mutex> guard(gRegistryLock);
    if (gRegistry == nullptr)
        return;
    if (--gRegistry->clients_ < 1) {
        delete gRegistry;
        gRegistry = nullptr;
    }
}

tQorClientEnvCache *tQorClientEnvCacheList::GetEnvCache(const tString &text) {
    tString key(text);
    key.Trim();
    key.Upper();
    if (key.Length() >= 4 && std::memcmp(key.c_str(), "@!!@", 4) == 0)
        key = key.Copy(4);
    std::lock_guard<std::mutex> guard(gRegistryLock);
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
    std::lock_guard<std::mutex> guard(gRegistryLock);
    return gRegistry != nullptr;
}

void StartCacheTimeOutJob() {}

} // namespace vandrel
