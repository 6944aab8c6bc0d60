#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib_common/opcodes.h"
#include "lib_vandrel/lockserver/lockengine.h"
#include "lib_vandrel/lockserver/lockhost.h"
#include "lib_vandrel/lockserver/locktypes.h"

namespace vandrel {

class tLockClock;

// A number of the calling thread that no other thread of the process ever gets (thread ids are reused).
uint64_t LockThreadToken();

// The operation counters, in the order LockStats prints them; the last one (GetOpen) is not printed.
enum tLockCounter : int {
    kCntLockOK,
    kCntLockFailed,
    kCntIsLockOK,
    kCntIsLockFailed,
    kCntUnLock,
    kCntVLockOK,
    kCntVLockFailed,
    kCntVUnLock,
    kCntOpen,
    kCntClose,
    kCntNextRecno,
    kCntSetRecCount,
    kCntRecCount,
    kCntSetStruct,
    kCntGetStruct,
    kCntFreeStruct,
    kCntFLock,
    kCntFUnLock,
    kCntInspect,
    kCntOwnerInfo,
    kCntSetCache,
    kCntGetCache,
    kCntSetOwnerInfo,
    kCntGlobalCache,
    kCntGetOpen,
    kLockCounters
};

// The SLAVE process a kept location belongs to: the SLAVE's address and announced port, and the process
// instance its lock hello carried (0 when the hello carried none, or the location was not kept for a SLAVE).
struct tLocationKeeper {
    std::string Peer;
    uint64_t Instance = 0;
};

// The locations whose clients may reclaim them (after a takeover, or after a SLAVE's link broke), each with
// the time its wait began: sorted by location, no duplicates. Guarded by Mutex(); the engine lock may be
// taken inside it, never the other way.
class tLocationList {
public:
    std::mutex &Mutex() { return m_mutex; }

    // All of these expect Mutex() held. Adding a location that is already there restarts its wait (and
    // names its keeper, when given).
    void AddLocked(int32_t location, double start, const char *modeName,
                   const tLocationKeeper *keeper = nullptr);
    // start and keeper, when given, receive the time the location's wait began and whom it was kept for.
    bool RemoveLocked(int32_t location, double *start = nullptr, tLocationKeeper *keeper = nullptr);
    bool ContainsLocked(int32_t location) const;
    bool EmptyLocked() const { return m_entries.empty(); }
    // Removes and returns the locations that have waited longer than timeout seconds (start and now are
    // steady-clock seconds).
    std::vector<int32_t> TakeExpiredLocked(double now, double timeout);
    // The SLAVE at keeper.Peer now runs as process keeper.Instance: removes and returns the locations kept
    // for an earlier process of it, which nobody can reclaim any more.
    std::vector<int32_t> TakeEarlierProcessLocked(const tLocationKeeper &keeper);
    // True when the SLAVE at keeper.Peer is known to run as a process other than keeper.Instance.
    bool SupersededLocked(const tLocationKeeper &keeper) const;

private:
    struct tEntry {
        int32_t Location;
        double Start;
        tLocationKeeper Keeper;
    };
    std::vector<tEntry>::iterator Find(int32_t location);
    static constexpr size_t kMaxProcesses = 4096;

    std::mutex m_mutex;
    std::vector<tEntry> m_entries;
    // The process instance each SLAVE last registered with.
    std::map<std::string, uint64_t> m_processes;
};

class tRecordLockServer;

// A grant or release of the engine whose mirror answer is still to be read.
struct tPendingChange {
    std::shared_ptr<tRecordLockEngine> Mirror; // the mirror client it went to, kept while the answer is open
    std::unique_ptr<tPostedChange> Answer;
    tPostKind Kind = tPostKind::RLock;
    uint32_t Owner = 0;
    int32_t Bucket = 0;
    std::string Table;
    bool NullTable = false;
    int64_t Recno = 0;
    int32_t Location = 0;
    size_t Tag = SIZE_MAX; // where its reply waits, for a refusal
};

// While one is open on a thread (a lock-protocol connection serving the requests that came together), the
// record and file grants and releases that thread makes on the engine go to the mirror without waiting for
// its answer: their replies must not leave before Settle has read every answer. A grant the mirror did not
// take is undone and mirror sync ends, as for a change the mirror refuses at once; Settle names it by the
// tag its reply was given. Without mirror sync nothing is posted.
class tMirrorBatch {
public:
    explicit tMirrorBatch(tRecordLockServer *engine);
    ~tMirrorBatch();
    tMirrorBatch(const tMirrorBatch &) = delete;
    tMirrorBatch &operator=(const tMirrorBatch &) = delete;

    bool Empty() const { return m_posted.empty() && m_refused.empty(); }
    // Tags the changes posted since the last call: tag is where their reply waits.
    void Tag(size_t tag);
    // Reads every answer; the tags of the grants refused after all.
    std::vector<size_t> Settle();

    // The batch open on this thread for engine, or null.
    static tMirrorBatch *Open(const tRecordLockServer *engine);
    bool HasPosted() const { return !m_posted.empty(); }
    // Reads the answers, keeping the refused tags for Settle.
    void SettlePosted();
    // What the thread does before it waits out another thread's sync freeze: a lock-protocol connection
    // sends the replies it has queued (and reads the answers they wait for first), so that none of them
    // waits behind the request that now waits; false when that send failed. Without one, only the answers
    // are read.
    void OnFreezeWait(std::function<bool()> sendQueued) { m_sendQueued = std::move(sendQueued); }
    // Called with the engine lock left; foreign: the freeze is another thread's. False when the replies
    // could not be sent: the peer is gone.
    bool BeforeFreezeWait(bool foreign);
    bool SendsBeforeFreezeWait() const { return static_cast<bool>(m_sendQueued); }

private:
    friend class tRecordLockServer;

    tRecordLockServer *m_engine;
    tMirrorBatch *m_outer;
    std::vector<tPendingChange> m_posted;
    size_t m_tagged = 0;
    std::vector<size_t> m_refused;
    bool m_untaggedRefused = false;
    std::function<bool()> m_sendQueued;
};

// The in-memory lock engine of an instance (STANDALONE or MASTER), also serving remote owners through the
// lock service. Owned by the server state; every operation may be called from any thread. One engine lock
// serialises all state, so a lock and its release are linearisable across buckets; GETLOCKSYNC freezes the
// engine for the thread that asked (or until released, or until the freeze limit passes). While a mirror
// client is attached, the operations of the forwarding table are repeated on it before they are answered:
// record and file grants and releases are sent under the engine lock, in its order, and their answers read
// after it is left (tMirrorBatch); the other operations wait for the mirror's answer under the lock.
// Untrusted arguments (a bucket that is not the key's, a truncated state stream) are refused, never asserted.
class tRecordLockServer : public tRecordLockEngine {
public:
    // host and clock are borrowed and must outlive the engine; null means a STANDALONE default and the
    // system clock.
    explicit tRecordLockServer(tLockEngineHost *host = nullptr, tLockClock *clock = nullptr);
    ~tRecordLockServer() override;
    tRecordLockServer(const tRecordLockServer &) = delete;
    tRecordLockServer &operator=(const tRecordLockServer &) = delete;

    bool RLock(uint32_t owner, int32_t bucket, const char *table, int64_t recno, int32_t location) override;
    bool RMultLock(uint32_t owner, int32_t bucket, const char *table, const char *list, tString &holder,
                   int32_t location) override;
    bool RUnLock(uint32_t owner, int32_t bucket, const char *table, int64_t recno, int32_t location) override;
    bool FLock(uint32_t owner, int32_t bucket, const char *table, int32_t location) override;
    bool FUnLock(uint32_t owner, int32_t bucket, const char *table, int32_t location) override;
    uint32_t LockOwnerInfo(int32_t bucket, const char *table, int64_t recno, tString &info) override;
    void InspectLocks(tString &out, double minHeldSeconds, uint32_t ownerFilter) override;
    void GetLockInfoStr(tString &out) override;
    void ClearLocation(int32_t location) override;
    int64_t NextRecno(uint32_t owner, int32_t bucket, const char *table, int32_t count,
                      int32_t location) override;
    void SetRecCount(int32_t bucket, const char *table, int64_t value) override;
    int64_t RecCount(int32_t bucket, const char *table) override;
    bool SetOpen(uint32_t owner, int32_t bucket, const char *table, uint8_t exclusive,
                 int32_t location) override;
    bool GetOpen(int32_t bucket, const char *table, tString &out) override;
    bool SetCache(uint32_t owner, int32_t bucket, const char *table, int32_t cacheLocation,
                  int32_t location) override;
    int GetCache(tString &out, int32_t location) override;
    // The same for a connection that may be given up while it waits (givenUp set): it then ends its wait and
    // takes no notice.
    int GetCache(tString &out, int32_t location, const std::atomic<bool> *givenUp);
    bool SetClose(uint32_t owner, int32_t bucket, const char *table, int32_t location) override;
    void SetOwnerInfo(uint32_t owner, const char *info, int32_t location) override;
    int16_t LockCommand(int16_t command, const char *arg, tString &out) override;
    bool VLock(uint32_t owner, const char *name, int32_t location, const char *prefix,
               tString &info) override;
    bool ISVLock(const char *name, int32_t unused, const char *prefix, tString &info) override;
    bool VUnLock(uint32_t owner, const char *name, int32_t location, const char *prefix) override;
    bool SetStruct(int32_t bucket, const char *key, const char *text) override;
    bool GetStruct(int32_t bucket, const char *key, char *dest) override;
    bool FreeCacheStruct() override;
    bool IsConnected() override { return true; }
    void LockStats(tString &out, bool reset) override;
    void SaveLocks(TMemoryStream &stream) override;
    bool LoadLocks(TMemoryStream &stream) override;
    bool IsMirrorSyncEnabled() override;
    bool WaitMirrorSync() override;
    bool NotifyLocation(int32_t location, const char *text) override;
    // The polls waiting at the location look again at whether their connection was given up (GetCache).
    void WakePolls(int32_t location);
    tRecordLockEngine *GetMirrorClient() override;

    // Locations (takeover and recovery). A pending location keeps its entries until its client reclaims it
    // (RecoverLocation) or 90 seconds have passed since it became pending (CheckLocationTimeOut clears it).
    bool HasLocks();
    // True when a table holds a record or file lock (owners and sessions alone do not count). Does not wait
    // for a sync freeze.
    bool HoldsRecordLocks();
    // Every location of the remembered client list becomes pending.
    void SetClientLocationsTimeOut();
    // Every location that holds an entry (lock, open, cache, named lock, owner) becomes pending, together
    // with those of the remembered client list: the takeover of a mirror. Returns how many became pending.
    int SetLocationsWithEntriesPending();
    // A SLAVE's link that broke without ending its connection: its location becomes pending for that SLAVE
    // process to reclaim. When the SLAVE has registered as another process meanwhile, nobody can reclaim
    // it: it is cleared, and the answer is false.
    bool KeepLocationFor(int32_t location, const tLocationKeeper &keeper);
    // The SLAVE at keeper.Peer registers as process keeper.Instance (not 0): the locations kept for its
    // earlier processes are cleared at once. Returns how many.
    int ForgetEarlierProcess(const tLocationKeeper &keeper);
    bool RecoverLocation(int32_t location);
    bool IsPendingLocation(int32_t location);
    void CheckLocationTimeOut();
    bool ChangeLocation(int32_t oldLocation, int32_t newLocation);
    // True when any entry of the engine belongs to the location.
    bool LocationHoldsEntries(int32_t location);

    // Exact-key lookup of a virtual lock (no prefix added); copies the holder's information.
    bool FindVirtualLockKey(const char *key, tString *info);

    std::string GetContextId();
    void SetContextId(const char *id);
    void SetVerbose(bool verbose) { m_verbose = verbose; }
    bool IsVerbose() const { return m_verbose; }
    void SetCheckDeadlock(bool on) { m_checkDeadlock = on; }
    // The long poll of GetCache (5000 ms) and the longest a sync freeze may last (60 s).
    void SetCacheWaitMs(int ms) { m_cacheWaitMs = ms; }
    int GetCacheWaitMs() const { return m_cacheWaitMs; }
    void SetSyncFreezeLimit(double seconds) { m_freezeLimit = seconds; }
    // Ends a sync freeze whoever holds it.
    void EndSyncFreeze(const char *reason);
    // Ends the sync freeze only when the calling thread took it (a lock-protocol connection that ends while
    // its GETLOCKSYNC holds the engine); true when it did.
    bool EndOwnSyncFreeze(const char *reason);
    bool IsSyncFrozen();
    // Without the engine lock, a hint: a sync freeze may be on.
    bool MayBeFrozen() const { return m_frozen.load(std::memory_order_relaxed); }

    // Mirror sync. While on, every change is repeated on the mirror before it is answered; a change the
    // mirror did not take ends mirror sync (a grant is then refused, a release stands). Ending it drops the
    // mirror client, tells the host (which closes its SYNC link) and freezes the engine for the mirror-loss
    // freeze (6 s), so that a mirror that lost its master's SYNC connection settles its role before this
    // engine serves alone. Without mirror sync, EndMirrorSync does nothing.
    void EndMirrorSync(const char *reason);
    // The node becomes a mirror itself: its own mirror client goes, without a hold and without closing the
    // link, which the node uses to pair with its new master (its changes must not go back to that master);
    // a hold after an earlier mirror loss ends.
    void ForgetMirror();
    void SetMirrorLossFreeze(double seconds) { m_mirrorLossFreeze = seconds; }
    // Runs a lock command on the mirror (the client list, command 5) outside the engine lock; false without
    // mirror sync. A failure changes nothing.
    bool MirrorLockCommand(int16_t command, const char *arg, int16_t &status);

private:
    class tEngineGuard;
    friend class tEngineGuard;

    // Frame helpers; all of them expect the engine lock held.
    bool CheckBucket(int32_t bucket, std::string_view key, const char *op, tTableLocks *&found);
    tTableLocks *FindTable(int32_t bucket, std::string_view key);
    // The found table, or a new empty one appended to the bucket.
    tTableLocks &TableOf(int32_t bucket, std::string_view key, tTableLocks *found);
    tRecordLockEngine *Mirror();
    void Count(tLockCounter c) { ++m_counters[c]; }
    const char *Mode();
    // Seconds of the day, for grant times that are shown and streamed.
    double Now();
    // Seconds of the steady clock, for the intervals the rules measure.
    double Steady();

    // Record and file locks. LockRecord grants recno to the owner when nobody else holds it, after the mirror
    // took the grant (op names the forwarded operation in a failure line); forward(mirror) repeats it there.
    enum class tGrant { Refused, AlreadyHeld, Granted };
    template <class F>
    tGrant LockRecord(tTableLocks &t, uint32_t owner, int32_t location, int64_t recno, bool multi,
                      const char *op, F &&forward);
    int ReleaseOwner(tTableLocks &t, uint32_t owner, int32_t location);
    void NotifyTable(tTableLocks &t, const char *tag);
    std::string OwnerInfoText(uint32_t owner, int32_t location, bool nullText);
    tOwnerNode *FindOwner(uint32_t owner, int32_t location);

    // Deadlock bookkeeping.
    void NoteRefusal(uint32_t owner, int32_t location, const tRecordLockNode &holder,
                     const std::string &table, int64_t recno, bool multi);
    bool DeadLockCheck(tOwnerNode &node, std::vector<tOwnerNode *> &visited, std::string &report);
    void ClearWaiting(tOwnerNode &node);

    // Caches and notifications.
    void DropCacheRef(tTableLocks &t, uint32_t owner, int32_t cacheLocation);
    bool NotifyLocationLocked(int32_t location, const char *text);
    std::shared_ptr<tNotifyNode> FindNotify(int32_t location);

    // Virtual locks.
    static std::string VirtualKey(const char *prefix, const char *name);
    std::vector<tVirtualLockNode>::iterator FindVirtual(const std::string &key);
    bool AlterTableRunning(std::string_view tableKey);

    // Mirror sync of a grant or release already made here: posted to the mirror when its client can post
    // (read at once, with the engine lock left, or by the thread's open batch), else called and waited for
    // under the lock. False when the mirror did not take it: a grant is then undone, mirror sync ends. True
    // without a mirror. Expects the engine lock held by guard.
    bool ForwardChange(tEngineGuard &guard, tPendingChange change);
    // Reads a posted change's answer without the engine lock; on a refusal undoes a grant and ends mirror
    // sync (when it still runs with the same mirror, or with one paired since that copied the grant). True
    // when the mirror took it.
    bool SettleChange(tPendingChange &change);
    // True when the grant's lock was still here and is now removed.
    bool UndoGrantLocked(const tPendingChange &change);
    friend class tMirrorBatch;

    // Mirror sync: runs apply on the mirror while mirror sync is on; false, with mirror sync ended, when the
    // mirror did not take the change (apply returned false or the mirror's connection is gone). True without
    // a mirror. Expects the engine lock held.
    template <class F> bool Forward(const char *op, F &&apply);
    // freeze: hold the engine for the mirror-loss freeze afterwards.
    void EndMirrorSyncLocked(const char *reason, bool freeze = true);
    // Drops the mirror client and gives the link's reference back; the caller holds the engine lock.
    void DropMirrorLocked();

    // Lock commands.
    // True when the wait included the hold after a mirror loss.
    bool WaitWhileFrozen(std::unique_lock<std::mutex> &lock);
    // limit: seconds after which a waiter ends the freeze.
    void FreezeLocked(uint64_t owner, double limit);
    void EndSyncFreezeLocked(const char *reason);
    bool WaitMirrorSyncLocked();
    bool LinkUp();
    int16_t ReleaseLockSync(tString &out);
    int16_t EnableMirrorSync(tString &out);
    int16_t SharedTempTurn(const char *arg, tString &out);
    // Lock command kLockCmdTableChanged.
    int16_t TableChanged(const char *arg);

    // Lock state stream and reports.
    void BuildLockInfo(std::string &out);
    bool ParseState(const uint8_t *data, size_t size, bool swap, tLockState &state, size_t &used);

    tLockEngineHost *m_host;
    std::unique_ptr<tLockEngineHostDefault> m_ownHost;
    tLockClock *m_clock;

    std::mutex m_lock; // the engine lock
    std::condition_variable m_freezeEnded;
    std::atomic<bool> m_frozen{false};
    uint64_t m_freezeOwner = 0; // LockThreadToken() of the freezing thread
    double m_freezeStart = 0;   // steady-clock seconds
    double m_freezeEnd = 60.0; // the limit of the freeze in force
    std::atomic<double> m_freezeLimit{60.0};
    std::atomic<double> m_mirrorLossFreeze{6.0};

    std::unique_ptr<tLockState> m_state;
    std::vector<std::shared_ptr<tNotifyNode>> m_notify;
    std::atomic<int> m_pollers{0}; // GetCache calls under way
    struct tShTempCleanup {
        std::string Name;
        double Start = 0; // steady-clock seconds
    };
    std::vector<tShTempCleanup> m_shTemp;
    tLocationList m_pending;
    int32_t m_counters[kLockCounters] = {};

    tMirrorLink *m_mirrorLink = nullptr;
    std::shared_ptr<tRecordLockEngine> m_mirror; // shared: a lock command to it runs outside the engine lock

    std::atomic<bool> m_verbose{false};
    std::atomic<bool> m_checkDeadlock{false};
    std::atomic<int> m_cacheWaitMs{kNotifyPollWaitMs};
};

template <class F> bool tRecordLockServer::Forward(const char *op, F &&apply) {
    if (!m_mirror)
        return true;
    tRecordLockEngine *mirror = Mirror();
    if (mirror != nullptr && apply(*mirror) && mirror->IsConnected())
        return true;
    EndMirrorSyncLocked(op);
    return false;
}

// Enters the engine lock; while another thread holds the sync freeze, waits for its end.
class tRecordLockServer::tEngineGuard {
public:
    explicit tEngineGuard(tRecordLockServer &engine) : m_engine(engine), m_lock(engine.m_lock) {
        if (engine.m_frozen) {
            // The answers this thread still holds open keep the mirror link from reconnecting, which the
            // freeze may wait for: they are read first. The replies its connection has queued go out before
            // a wait for another thread's freeze, which may last up to the freeze limit.
            const bool foreign = engine.m_freezeOwner != LockThreadToken();
            if (tMirrorBatch *batch = tMirrorBatch::Open(&engine);
                batch && (batch->HasPosted() || (foreign && batch->SendsBeforeFreezeWait()))) {
                m_lock.unlock();
                m_peerGone = !batch->BeforeFreezeWait(foreign);
                m_lock.lock();
            }
            if (engine.m_frozen)
                m_held = engine.WaitWhileFrozen(m_lock);
        }
    }
    // Leaves the engine lock before the end of the operation.
    void Unlock() { m_lock.unlock(); }
    // A grant with no mirror to forward it to, by a node that may not serve alone (it was stopped and its
    // mirror took over, or it yielded while the request waited through the hold after a mirror loss): the
    // request is refused. Asked by the grants only. Nor is anything granted to a peer that is gone: the
    // replies sent before the freeze wait did not reach it.
    bool RefusesGrants() const {
        return m_peerGone || ((m_held || !m_engine.m_mirror) && !m_engine.m_host->MayServeAlone(m_held));
    }

private:
    tRecordLockServer &m_engine;
    std::unique_lock<std::mutex> m_lock;
    bool m_held = false;     // the wait included the hold after a mirror loss
    bool m_peerGone = false; // the send before the freeze wait failed
};

} // namespace vandrel
