#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "client/trackedobject.h"
#include "lib_base/critsec.h"
#include "lib_base/stringz.h"

namespace vandrel {

class tClientWorkArea;

// The client cache of one table as the navigation and write requests of a data connection use it: record
// images by record number and, per index order, the first and last record, the records before and after a
// record, and remembered seek results. Every call is made with the cache's lock (its tCriticalSection) held
// by the caller. Shared by the work areas of the process that have the table open while caching is on.
class tISAMFileCache : public tCriticalSection {
public:
    ~tISAMFileCache() override = default;

    // Copies the cached image of recno into the work area and makes it current (BOF and EOF cleared, the
    // server position marked stale); false when the record is not cached.
    virtual bool RetrieveRecord(int64_t recno, tClientWorkArea &area) = 0;
    // Stores or replaces the image of recno from the work area's record buffer.
    virtual void StoreRecord(int64_t recno, tClientWorkArea &area) = 0;
    virtual void RemoveRecord(int64_t recno) = 0;
    virtual bool GetFirstRecno(int32_t order, int64_t &recno) = 0;
    virtual void SetFirstRecno(int32_t order, int64_t recno) = 0;
    virtual bool GetLastRecno(int32_t order, int64_t &recno) = 0;
    virtual void SetLastRecno(int32_t order, int64_t recno) = 0;
    virtual bool GetNextRecno(int32_t order, int64_t from, int64_t &recno) = 0;
    virtual void SetNextRecno(int32_t order, int64_t from, int64_t recno) = 0;
    virtual bool GetPriorRecno(int32_t order, int64_t from, int64_t &recno) = 0;
    virtual void SetPriorRecno(int32_t order, int64_t from, int64_t recno) = 0;
    virtual bool FindSeek(int32_t order, const tString &key, bool soft, int64_t &recno, int16_t &status) = 0;
    virtual void StoreSeek(int32_t order, const tString &key, bool soft, int64_t recno, int16_t status) = 0;
    // Forgets the navigation results (skip pairs, first and last, seeks) for the reason given.
    virtual void FreeSkipCache(const char *reason) = 0;
};

// The client caches of one server environment, shared by the data connections of the process that connect
// to it. This form caches nothing: table caches are never handed out and the notification link that caching
// needs never starts, so every cache step of the connection answers "not cached". The registry and its
// reference counts are kept as the connections expect them. Thread-safe.
class tQorClientEnvCache : public tCriticalSection, public tTrackedObject<MC_tQorClientEnvCache> {
public:
    explicit tQorClientEnvCache(const tString &key) : key_(key) {}

    const tString &GetKey() const { return key_; }
    int32_t GetRefs() const;
    // One reference less; the cache stays in the registry.
    void Release();

    void ConfigLockServer(const char *host, int32_t port);
    void ConfigLockMirror(const char *host, int32_t port);
    // Whether the notification link is ready: never in this form.
    bool StartNotifyThread();
    // The link's location, -1 without a link.
    int32_t GetNotifyLocation();

    // The table cache of a table, or null: nothing is cached.
    tISAMFileCache *GetIsamFileCache(const tString &table);
    void ReleaseIsamFileCache(tISAMFileCache *cache);

    void ClearTableCache(const tString &table, const char *reason);
    void ClearIsamCache(const char *reason);
    // Appends "clear:" count ";" "remain:" count.
    void ClearQueryCache(tString &report);
    // Appends "OK", "QUERY_IN_USE" or "QUERY_NOT_FOUND".
    void RemoveQuery(const tString &md5, tString &report);
    // Append the status lines of the caches and add their memory sizes to total.
    void GetIsamStatus(tString &text, int64_t &total);
    void GetQueryStatus(tString &text, int64_t &total);

private:
    friend class tQorClientEnvCacheList;
    tString key_;
    int32_t refs_ = 0;
    tString lockHost_;
    int32_t lockPort_ = 0;
    tString mirrorHost_;
    int32_t mirrorPort_ = 0;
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

private:
    tQorClientEnvCacheList() = default;
    int32_t clients_ = 0;
    std::vector<std::unique_ptr<tQorClientEnvCache>> caches_;
};

// Starts the process's cache expiry job once; nothing to expire in this form.
void StartCacheTimeOutJob();

} // namespace vandrel
