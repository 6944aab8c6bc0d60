#pragma once

#include <cstdint>
#include <memory>

#include "client/clientcache.h"
#include "client/trackedobject.h"
#include "lib_base/stringz.h"
#include "lib_base/threads.h"

namespace vandrel {

class tLockClient;

// The notification link of one environment cache: a lock-protocol connection to the lock server that holds
// the environment's locks (alternating with its mirror when one is configured). It checks that the server is
// an active lock server, obtains or recovers its location, then waits for notices: "FREETABLE|env|table"
// frees that table's cached data. A lost connection (a poll or another request unanswered for 15 s counts as
// one) frees the data of every table and connects again; the caches are bypassed whenever the link is not
// ready. Deletes itself when its body ends; it reaches its
// environment cache only through the shared link record, which the cache clears before it goes away.
class tCacheClientConnThread : public tJobThread, public tTrackedObject<MC_tCacheClientConnThread> {
public:
    using tTrackedObject<MC_tCacheClientConnThread>::operator new;
    using tTrackedObject<MC_tCacheClientConnThread>::operator delete;

    tCacheClientConnThread(std::shared_ptr<tCacheLinkShared> link, const tString &key, const tString &host,
                           int32_t port, const tString &mirrorHost, int32_t mirrorPort);
    ~tCacheClientConnThread() override;

    int32_t GetThreadType() override { return 24; }
    const char *GetClassName() override { return "tCacheClientConnThread"; }
    void Execute() override;
    bool IsTerminated() override;

    // Pause between attempts (1000 ms; tests shorten it).
    static void SetRetryPauseForTest(int ms);

private:
    // Sleeps ms in short slices; false when asked to end meanwhile.
    bool Pause(int ms);
    bool Connect();
    // The server must be STANDALONE, SLAVE, or a MASTER in state Master; false (disconnected) otherwise.
    bool CheckServer();
    // Obtains or recovers the location; false (disconnected) when none is given.
    bool ObtainLocation(bool &kept);
    void Apply(const char *notice);

    std::shared_ptr<tCacheLinkShared> link_;
    tLockClient *client_ = nullptr;
    tString key_;
    tString host_;
    int32_t port_;
    tString mirrorHost_;
    int32_t mirrorPort_;
    int32_t location_ = 0;
    bool onMirror_ = true;
};

// The client cache control job: one per process, every 15 seconds it expires cached table data and idle
// query caches, writes the status report when CacheTrace is on, and keeps the caches within their memory
// limits.
class tCacheTimeOutJob : public tJobThread, public tTrackedObject<MC_tCacheTimeOutJob> {
public:
    using tTrackedObject<MC_tCacheTimeOutJob>::operator new;
    using tTrackedObject<MC_tCacheTimeOutJob>::operator delete;

    tCacheTimeOutJob() : tJobThread(nullptr, true) {}
    int32_t GetThreadType() override { return 22; }
    const char *GetClassName() override { return "tCacheTimeOutJob"; }
    void Execute() override;
};

} // namespace vandrel
