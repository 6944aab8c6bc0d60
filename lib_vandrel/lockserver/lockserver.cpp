/*
 * Keeps locks, open instances, owners and client caches in m_state and repeats changes to a paired
 * mirror engine. A typical call takes a tEngineGuard, checks the bucket against the table key and
 * works on that table's entry. Opens, caches, new record numbers and lists of locks are forwarded
 * before the local change; single locks and releases are made first and posted afterwards. A
 * posted grant the mirror refuses is undone when its answer is settled, at once or by the thread's
 * open tMirrorBatch. Releases queue notices for client caches, which GetCache hands out as a long
 * poll.
 */
#include "lib_vandrel/lockserver/lockserver.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unistd.h>

#include "lib_base/translate.h"
#include "lib_common/tablekeyhash.h"
#include "lib_vandrel/lockserver/lockclock.h"
#include "lib_vandrel/lockserver/locklog.h"

namespace vandrel {

namespace {

// A string_view must not be built from a null pointer, so a null table becomes the empty key.
std::string_view KeyOf(const char *table) {
    return table ? std::string_view(table) : std::string_view();
}

// Copies the table name, since a posted change may be settled after the caller's pointer has gone.
// NullTable keeps null apart from an empty name: RUnLock takes null as the whole bucket but
// releases nothing for "".
tPendingChange MakeChange(tPostKind kind, uint32_t owner, int32_t bucket, const char *table, int64_t recno,
                          int32_t location) {
    tPendingChange change;
    change.Kind = kind;
    change.Owner = owner;
    change.Bucket = bucket;
    change.NullTable = table == nullptr;
    change.Table = table ? table : "";
    change.Recno = recno;
    change.Location = location;
    return change;
}

const char *KindName(tPostKind kind) {
    switch (kind) {
    case tPostKind::RLock:
        return "RLock";
    case tPostKind::RUnLock:
        return "RUnLock";
    case tPostKind::FLock:
        return "FLock";
    case tPostKind::FUnLock:
        return "FUnLock";
    }
    return "";
}

// Tells the changes that can be undone and reported as refused from the releases, which are
// neither.
bool IsGrant(tPostKind kind) {
    return kind == tPostKind::RLock || kind == tPostKind::FLock;
}

// The change called on the mirror and waited for.
bool CallChange(tRecordLockEngine &mirror, const tPendingChange &c) {
    const char *table = c.NullTable ? nullptr : c.Table.c_str();
    switch (c.Kind) {
    case tPostKind::RLock:
        return mirror.RLock(c.Owner, c.Bucket, table, c.Recno, c.Location);
    case tPostKind::RUnLock:
        return mirror.RUnLock(c.Owner, c.Bucket, table, c.Recno, c.Location);
    case tPostKind::FLock:
        return mirror.FLock(c.Owner, c.Bucket, table, c.Location);
    case tPostKind::FUnLock:
        return mirror.FUnLock(c.Owner, c.Bucket, table, c.Location);
    }
    return false;
}

// The innermost batch of this thread. Being thread-local, it needs no lock, and a batch must be
// destroyed on the thread that made it.
thread_local tMirrorBatch *t_openBatch = nullptr;

} // namespace

// ---- posted mirror changes ----

tMirrorBatch::tMirrorBatch(tRecordLockServer *engine) : m_engine(engine), m_outer(t_openBatch) {
    t_openBatch = this;
}

tMirrorBatch::~tMirrorBatch() {
    // Answers still outstanding are awaited here, so the destructor can block. It must not run
    // with the engine lock held, because a refused change makes SettleChange take m_lock.
    SettlePosted();
    t_openBatch = m_outer;
}

// Looks at the innermost batch alone. If that one belongs to another engine the result is null,
// even when a batch further out would match, and ForwardChange then waits for the answer itself.
tMirrorBatch *tMirrorBatch::Open(const tRecordLockServer *engine) {
    return t_openBatch != nullptr && t_openBatch->m_engine == engine ? t_openBatch : nullptr;
}

// Labels the changes posted since the previous call. After three posts Tag(0) marks indexes 0 to 2
// and sets m_tagged to 3; one more post and Tag(1) marks index 3 alone.
void tMirrorBatch::Tag(size_t tag) {
    for (size_t i = m_tagged; i < m_posted.size(); ++i)
        m_posted[i].Tag = tag;
    m_tagged = m_posted.size();
    // A grant refused before its reply was queued (its answer read while the same request went on).
    if (m_untaggedRefused) {
        m_refused.push_back(tag);
        m_untaggedRefused = false;
    }
}

// Waits for the answers in posting order. Refused grants are noted under their tag, while a
// refused release is not reported to the caller. SIZE_MAX marks a change that has no tag yet, so
// its refusal is kept in m_untaggedRefused until the next Tag call.
void tMirrorBatch::SettlePosted() {
    for (auto &change : m_posted)
        if (!m_engine->SettleChange(change) && IsGrant(change.Kind)) {
            if (change.Tag != SIZE_MAX)
                m_refused.push_back(change.Tag);
            else
                m_untaggedRefused = true;
        }
    m_posted.clear();
    // The indexes start again with the emptied list; a stale m_tagged would make the next Tag skip
    // new changes.
    m_tagged = 0;
}

bool tMirrorBatch::BeforeFreezeWait(bool foreign) {
    // With a foreign freeze and a callback set, the posted changes stay unsettled and the
    // callback's result decides. In the other cases the answers are collected first and the result
    // is true.
    if (foreign && m_sendQueued)
        return m_sendQueued();
    SettlePosted();
    return true;
}

std::vector<size_t> tMirrorBatch::Settle() {
    SettlePosted();
    std::vector<size_t> refused;
    // The swap empties m_refused, so a refusal is handed out once. A tag appears twice when two
    // grants posted under it were refused.
    refused.swap(m_refused);
    return refused;
}

// Expects the change to be in m_state already. Without a mirror there is nothing to confirm.
// Otherwise the change is posted, and its answer is left to the open batch or awaited here; true
// from a batch therefore means posted, not yet accepted.
bool tRecordLockServer::ForwardChange(tEngineGuard &guard, tPendingChange change) {
    if (!m_mirror)
        return true;
    tRecordLockEngine *mirror = Mirror();
    if (mirror != nullptr)
        change.Answer = mirror->PostChange(change.Kind, change.Owner, change.Bucket,
                                           change.NullTable ? nullptr : change.Table.c_str(), change.Recno,
                                           change.Location);
    // No answer object means the change was not posted, either for want of a usable mirror or
    // because PostChange returned none. A usable mirror is then called directly, and its
    // connection is checked after the call, so that a result obtained over a link that has dropped
    // does not count as taken.
    if (!change.Answer) {
        bool taken = mirror != nullptr && CallChange(*mirror, change) && mirror->IsConnected();
        if (!taken) {
            // The engine lock is still held on this path, so the grant is taken back before
            // another session can see it.
            UndoGrantLocked(change);
            EndMirrorSyncLocked(KindName(change.Kind));
        }
        return taken;
    }
    // Remembers which mirror got the change, for SettleChange to compare with the one paired by
    // then.
    change.Mirror = m_mirror;
    if (tMirrorBatch *batch = tMirrorBatch::Open(this)) {
        batch->m_posted.push_back(std::move(change));
        return true;
    }
    // The answer is awaited without the engine lock: the other sessions' changes go to the mirror behind
    // this one meanwhile.
    guard.Unlock();
    return SettleChange(change);
}

// Blocks until the mirror has answered and must be called without m_lock, which it takes itself
// after a refusal. The engine may have moved on during the wait, so both the lock and the mirror
// pairing are looked at afresh.
bool tRecordLockServer::SettleChange(tPendingChange &change) {
    bool taken = change.Answer->Settle();
    change.Answer.reset();
    if (!taken) {
        std::lock_guard<std::mutex> guard(m_lock);
        const bool undone = UndoGrantLocked(change);
        // A mirror paired since the change was posted copied the grant just undone: it is out of step too.
        if (m_mirror && (m_mirror == change.Mirror || undone))
            EndMirrorSyncLocked(KindName(change.Kind));
    }
    change.Mirror.reset();
    return taken;
}

// Takes back a grant the mirror did not accept and tells whether a lock was really removed. It
// needs the engine lock. Releases are left alone, since what they freed may already belong to
// someone else.
bool tRecordLockServer::UndoGrantLocked(const tPendingChange &change) {
    if (!IsGrant(change.Kind) || change.Bucket < 0 || change.Bucket >= kLockBuckets)
        return false;
    // RLock counted the grant as a success, so one is moved from the OK counter to the failed one.
    // This happens even if the lock has been released meanwhile. FLock keeps no such pair of
    // counters.
    if (change.Kind == tPostKind::RLock) {
        --m_counters[kCntLockOK];
        ++m_counters[kCntLockFailed];
    }
    tTableLocks *t = FindTable(change.Bucket, change.Table);
    if (t == nullptr)
        return false;
    const int64_t recno = change.Kind == tPostKind::FLock ? 0 : change.Recno;
    auto it = t->Locks.Find(recno);
    // Between posting and answer the owner may have released the lock and another may have taken
    // the record; the lock is erased only if owner and location still match.
    if (it == t->Locks.end() || it->Owner != change.Owner || it->Location != change.Location)
        return false;
    t->Locks.Erase(it);
    return true;
}

tRecordLockServer::tRecordLockServer(tLockEngineHost *host, tLockClock *clock)
    : m_host(host), m_clock(clock ? clock : &SystemLockClock()), m_state(std::make_unique<tLockState>()) {
    // Without a host from outside the engine owns a default one. It is given m_clock, which has a
    // value by now even if the caller passed null.
    if (!m_host) {
        m_ownHost = std::make_unique<tLockEngineHostDefault>(m_clock);
        m_host = m_ownHost.get();
    }
}

tRecordLockServer::~tRecordLockServer() {
    // The mirror is let go before its link is handed back to the host.
    m_mirror.reset();
    if (m_mirrorLink)
        m_host->ReleaseLockClientThread(m_mirrorLink);
    // Wake every long poll; the waiters keep their nodes alive themselves.
    for (auto &node : m_notify) {
        std::lock_guard<std::mutex> guard(node->Mutex);
        node->Closed = true;
        node->Signaled = true;
        node->Event.notify_all();
    }
    // A woken poll still counts itself under the engine lock; wait until the last one has left.
    while (m_pollers.load() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

const char *tRecordLockServer::Mode() {
    return m_host->GetModeName();
}

double tRecordLockServer::Now() {
    return m_clock->SecondsOfDay();
}

double tRecordLockServer::Steady() {
    return m_clock->MonotonicSeconds();
}

std::string tRecordLockServer::GetContextId() {
    tEngineGuard guard(*this);
    return m_state->ContextId;
}

void tRecordLockServer::SetContextId(const char *id) {
    tEngineGuard guard(*this);
    m_state->ContextId = id ? id : "";
}

// A remote peer names the bucket; a wrong one would file one table under two buckets, so its locks would
// miss everybody else's. Tables are only ever filed under their key's bucket, so a key found there needs no
// hashing: found is set to it. A key not found is hashed, and found stays null.
bool tRecordLockServer::CheckBucket(int32_t bucket, std::string_view key, const char *op,
                                    tTableLocks *&found) {
    found = nullptr;
    // The range is tested first because FindTable indexes the bucket array directly with this
    // number.
    if (bucket >= 0 && bucket < kLockBuckets) {
        found = FindTable(bucket, key);
        // True with found still null means a valid bucket for a table not filed yet. The caller
        // then chooses between creating it through TableOf and treating it as having no locks.
        if (found || TableKeyHash(key) == bucket)
            return true;
    }
    // The key is a view and need not end in a zero byte, so it is printed with its length.
    LockLog("tRecordLockServer][ERROR", Mode(), "%s refused: bucket %d does not belong to table [%.*s]\n", op,
            bucket, static_cast<int>(key.size()), key.data());
    return false;
}

tTableLocks *tRecordLockServer::FindTable(int32_t bucket, std::string_view key) {
    for (auto &t : m_state->Buckets[bucket].Tables)
        if (t->Key == key)
            return t.get();
    return nullptr;
}

// Creates the table when the lookup before it found none. Tables are held by unique_ptr, so a
// reference returned here stays valid when further tables are added to the bucket. The caller must
// have checked the bucket.
tTableLocks &tRecordLockServer::TableOf(int32_t bucket, std::string_view key, tTableLocks *found) {
    if (found)
        return *found;
    auto &tables = m_state->Buckets[bucket].Tables;
    tables.push_back(std::make_unique<tTableLocks>());
    tables.back()->Key.assign(key);
    return *tables.back();
}

// Null means either that no mirror is paired or that waiting for its sync did not succeed.
tRecordLockEngine *tRecordLockServer::Mirror() {
    if (!m_mirror)
        return nullptr;
    return WaitMirrorSyncLocked() ? m_mirror.get() : nullptr;
}

// ---- owners ----

tOwnerNode *tRecordLockServer::FindOwner(uint32_t owner, int32_t location) {
    auto &owners = m_state->Owners;
    auto it = std::lower_bound(owners.begin(), owners.end(), std::pair(location, owner),
                               [](const tOwnerNode &n, const std::pair<int32_t, uint32_t> &k) {
                                   return n.Location != k.first ? n.Location < k.first : n.Owner < k.second;
                               });
    if (it != owners.end() && it->Location == location && it->Owner == owner)
        return &*it;
    return nullptr;
}

std::string tRecordLockServer::OwnerInfoText(uint32_t owner, int32_t location, bool nullText) {
    std::string text;
    if (tOwnerNode *node = FindOwner(owner, location)) {
        // With deadlock checking on, a stored deadlock message takes the place of the owner's
        // ordinary text.
        text = m_checkDeadlock && !node->DeadlockMsg.empty() ? node->DeadlockMsg : node->Info;
    } else {
        char where[48];
        snprintf(where, sizeof where, "(%u,%d)", owner, location);
        text = Translate("tLockServerNode", "Internal|Lock owner not found.");
        text += where;
    }
    // Replaces an empty text alone; an unknown owner already has the "not found" text with its
    // number and location, such as "(7,2)".
    if (nullText && text.empty())
        text = "NULL|NULL";
    return text;
}

void tRecordLockServer::SetOwnerInfo(uint32_t owner, const char *info, int32_t location) {
    // The text is copied before the engine lock is taken and the one it replaces is freed after it is left:
    // no allocation under the lock every session's first open takes.
    std::string text(info ? info : "");
    tEngineGuard guard(*this);
    Count(kCntSetOwnerInfo);
    if (tOwnerNode *node = FindOwner(owner, location)) {
        node->Info.swap(text);
    } else {
        auto &owners = m_state->Owners;
        auto it =
            std::lower_bound(owners.begin(), owners.end(), std::pair(location, owner),
                             [](const tOwnerNode &n, const std::pair<int32_t, uint32_t> &k) {
                                 return n.Location != k.first ? n.Location < k.first : n.Owner < k.second;
                             });
        tOwnerNode fresh;
        fresh.Owner = owner;
        fresh.Location = location;
        fresh.Info = std::move(text);
        owners.insert(it, std::move(fresh));
    }
    // The mirror gets the caller's info pointer, because text has been swapped or moved away by
    // now.
    Forward("SetOwnerInfo", [&](tRecordLockEngine &m) {
        m.SetOwnerInfo(owner, info, location);
        return true;
    });
}

// ---- record and file locks ----

template <class F>
tRecordLockServer::tGrant tRecordLockServer::LockRecord(tTableLocks &t, uint32_t owner, int32_t location,
                                                        int64_t recno, bool multi, const char *op,
                                                        F &&forward) {
    // One lock exists per record number, so this node decides the outcome. The same owner at
    // another location counts as a different holder. A repeated lock by the holder keeps its first
    // grant time and is not forwarded again.
    auto it = t.Locks.Find(recno);
    tGrant result = tGrant::AlreadyHeld;
    if (it != t.Locks.end()) {
        if (it->Owner != owner || it->Location != location) {
            // The refusal is counted on the holder's lock, and InspectLocks shows it as Deny.
            ++it->DenyCount;
            if (m_checkDeadlock)
                NoteRefusal(owner, location, *it, t.Key, recno, multi);
            return tGrant::Refused;
        }
    } else {
        // The mirror is asked before the insert, so its refusal leaves no lock behind. A null op
        // skips this step: RLock uses it because it posts the change itself afterwards.
        if (op != nullptr && !Forward(op, forward))
            return tGrant::Refused;
        t.Locks.Insert(tRecordLockNode{owner, location, recno, Now(), 0});
        result = tGrant::Granted;
    }
    // Reached for a new lock and for one already held: in both cases the owner is no longer
    // waiting.
    if (m_checkDeadlock)
        if (tOwnerNode *node = FindOwner(owner, location))
            ClearWaiting(*node);
    return result;
}

bool tRecordLockServer::RLock(uint32_t owner, int32_t bucket, const char *table, int64_t recno,
                              int32_t location) {
    tEngineGuard guard(*this);
    std::string_view key = KeyOf(table);
    tTableLocks *found;
    if (guard.RefusesGrants() || !CheckBucket(bucket, key, "RLock", found)) {
        Count(kCntLockFailed);
        return false;
    }
    tGrant grant = LockRecord(TableOf(bucket, key, found), owner, location, recno, false, nullptr,
                              [](tRecordLockEngine &) { return true; });
    Count(grant != tGrant::Refused ? kCntLockOK : kCntLockFailed);
    // Only a new lock goes to the mirror. The result can still turn false here, if the mirror
    // refuses while no batch is open.
    if (grant == tGrant::Granted)
        return ForwardChange(guard, MakeChange(tPostKind::RLock, owner, bucket, table, recno, location));
    return grant != tGrant::Refused;
}

// Locks all the listed records or none: the first pass looks for a foreign holder, then the mirror
// is asked, and only after that are locks inserted. holder is filled when another owner's lock is
// in the way, not when the mirror refuses. A list without usable numbers succeeds and locks
// nothing.
bool tRecordLockServer::RMultLock(uint32_t owner, int32_t bucket, const char *table, const char *list,
                                  tString &holder, int32_t location) {
    tEngineGuard guard(*this);
    std::string_view key = KeyOf(table);
    tTableLocks *found;
    if (guard.RefusesGrants() || !CheckBucket(bucket, key, "RMultLock", found)) {
        Count(kCntLockFailed);
        return false;
    }
    std::vector<int64_t> recnos;
    for (const char *p = list ? list : ""; *p;) {
        const char *end = strchr(p, ',');
        std::string item(p, end ? end - p : strlen(p));
        char *stop = nullptr;
        double v = strtod(item.c_str(), &stop);
        // An item that is no number, or none a record number can be, is skipped.
        if (stop != item.c_str() && std::isfinite(v) && std::fabs(v) < 9.2e18)
            recnos.push_back(static_cast<int64_t>(v));
        if (!end)
            break;
        p = end + 1;
    }
    tTableLocks &t = TableOf(bucket, key, found);
    for (int64_t r : recnos) {
        auto it = t.Locks.Find(r);
        if (it != t.Locks.end() && (it->Owner != owner || it->Location != location)) {
            holder = OwnerInfoText(it->Owner, it->Location, true).c_str();
            ++it->DenyCount;
            if (m_checkDeadlock)
                NoteRefusal(owner, location, *it, t.Key, r, true);
            Count(kCntLockFailed);
            return false;
        }
    }
    if (!Forward("RMultLock", [&](tRecordLockEngine &m) {
            tString ignored;
            return m.RMultLock(owner, bucket, table, list, ignored, location);
        })) {
        Count(kCntLockFailed);
        return false;
    }
    // The clock is read once, so the new locks of one list share a grant time. The lookup before
    // each insert passes over records the owner holds already and repeats in the list: "7,7"
    // inserts one lock.
    double now = Now();
    for (int64_t r : recnos)
        if (t.Locks.Find(r) == t.Locks.end())
            t.Locks.Insert(tRecordLockNode{owner, location, r, now, 0});
    if (m_checkDeadlock)
        if (tOwnerNode *node = FindOwner(owner, location))
            ClearWaiting(*node);
    Count(kCntLockOK);
    return true;
}

// Removes the owner's record locks and the file lock alike, as the file lock is a node with record
// number 0. The count lets callers send notices only when something was freed.
int tRecordLockServer::ReleaseOwner(tTableLocks &t, uint32_t owner, int32_t location) {
    return static_cast<int>(t.Locks.EraseIf(
        [&](const tRecordLockNode &n) { return n.Owner == owner && n.Location == location; }));
}

// Releases by scope: a null table means the owner's locks in the whole bucket, record number 0
// those in one table, another number that single lock. The answer is true even if nothing was
// held.
bool tRecordLockServer::RUnLock(uint32_t owner, int32_t bucket, const char *table, int64_t recno,
                                int32_t location) {
    tEngineGuard guard(*this);
    Count(kCntUnLock);
    tTableLocks *found;
    if (!table) {
        if (bucket < 0 || bucket >= kLockBuckets) {
            LockLog("tRecordLockServer][ERROR", Mode(), "RUnLock refused: bucket %d out of range\n", bucket);
            return true;
        }
        for (auto &t : m_state->Buckets[bucket].Tables)
            if (ReleaseOwner(*t, owner, location) > 0)
                NotifyTable(*t, "tLockList::RUnLock");
    } else if (std::string_view key(table); !key.empty() && CheckBucket(bucket, key, "RUnLock", found)) {
        if (tTableLocks *t = found) {
            bool removed = false;
            if (recno == 0) {
                removed = ReleaseOwner(*t, owner, location) > 0;
            } else {
                auto it = t->Locks.Find(recno);
                // A lock held by someone else is left in place without an error.
                if (it != t->Locks.end() && it->Owner == owner && it->Location == location) {
                    t->Locks.Erase(it);
                    removed = true;
                }
            }
            if (removed)
                NotifyTable(*t, "tLockList::RUnLock");
        }
    }
    // Posted even if nothing was released here. The result is ignored, because a release is not
    // taken back when the mirror fails.
    ForwardChange(guard, MakeChange(tPostKind::RUnLock, owner, bucket, table, recno, location));
    return true;
}

// Grants the whole table if no other owner or location holds a lock in it. With records 3 and 9
// locked by the caller the file lock is granted; a single lock of another owner on record 5
// refuses it.
bool tRecordLockServer::FLock(uint32_t owner, int32_t bucket, const char *table, int32_t location) {
    tEngineGuard guard(*this);
    Count(kCntFLock);
    std::string_view key = KeyOf(table);
    tTableLocks *found;
    if (guard.RefusesGrants() || !CheckBucket(bucket, key, "FLock", found))
        return false;
    tTableLocks &t = TableOf(bucket, key, found);
    bool granted = true;
    bool haveFileLock = false;
    for (const auto &n : t.Locks) {
        if (n.Owner != owner || n.Location != location) {
            granted = false;
            break;
        }
        // The caller has the file lock already, so the answer is true with no second node and
        // nothing sent to the mirror.
        if (n.Recno == 0) {
            haveFileLock = true;
            break;
        }
    }
    if (granted && !haveFileLock) {
        t.Locks.Insert(tRecordLockNode{owner, location, 0, Now(), 0});
        return ForwardChange(guard, MakeChange(tPostKind::FLock, owner, bucket, table, 0, location));
    }
    return granted;
}

// With a table name it frees the owner's locks in that table. With a null or empty name it clears
// the owner from every bucket, whatever bucket was passed, and removes its entry from Owners as
// well.
bool tRecordLockServer::FUnLock(uint32_t owner, int32_t bucket, const char *table, int32_t location) {
    tEngineGuard guard(*this);
    Count(kCntFUnLock);
    if (table && *table) {
        tTableLocks *t;
        if (CheckBucket(bucket, table, "FUnLock", t) && t)
            if (ReleaseOwner(*t, owner, location) > 0)
                NotifyTable(*t, "tLockList::RUnLock");
    } else {
        for (auto &b : m_state->Buckets)
            for (auto &t : b.Tables)
                if (ReleaseOwner(*t, owner, location) > 0)
                    NotifyTable(*t, "tLockList::RUnLock");
        auto &owners = m_state->Owners;
        // FindOwner returns a pointer, which is turned into an index to get the iterator that
        // erase needs.
        if (tOwnerNode *node = FindOwner(owner, location))
            owners.erase(owners.begin() + (node - owners.data()));
    }
    ForwardChange(guard, MakeChange(tPostKind::FUnLock, owner, bucket, table, 0, location));
    return true;
}

// An answer of 0 with empty info stands for no lock on the record, an unknown table or a refused
// bucket. Asking does not create the table.
uint32_t tRecordLockServer::LockOwnerInfo(int32_t bucket, const char *table, int64_t recno, tString &info) {
    tEngineGuard guard(*this);
    Count(kCntOwnerInfo);
    info = "";
    std::string_view key = KeyOf(table);
    tTableLocks *t;
    if (!CheckBucket(bucket, key, "LockOwnerInfo", t))
        return 0;
    if (!t)
        return 0;
    auto it = t->Locks.Find(recno);
    if (it == t->Locks.end())
        return 0;
    info = OwnerInfoText(it->Owner, it->Location, true).c_str();
    return it->Owner;
}

// ---- record numbers and open instances ----

int64_t tRecordLockServer::NextRecno(uint32_t owner, int32_t bucket, const char *table, int32_t count,
                                     int32_t location) {
    tEngineGuard guard(*this);
    Count(kCntNextRecno);
    std::string_view key = KeyOf(table);
    tTableLocks *t;
    if (guard.RefusesGrants() || !CheckBucket(bucket, key, "NextRecno", t))
        return kRecnoBadTable;
    if (!t) {
        LockLog("tLockServerNode][WARN", Mode(),
                "[WARNING] tLockServerNode::GetNextRecno build new tLockList on table [%s].\n", table);
        t = &TableOf(bucket, key, nullptr);
    }
    // Another owner's file lock stops new numbers. Looking at the first lock is enough as long as
    // record 0 stands at the front of Locks.
    if (!t->Locks.empty() && t->Locks.front().Recno == 0 &&
        (t->Locks.front().Owner != owner || t->Locks.front().Location != location))
        return kRecnoFileLocked;
    // A count below 1 would hand the same number out twice.
    const int64_t step = count < 1 ? 1 : count;
    // Tested by subtraction, because adding the step first could overflow the signed counter.
    if (t->LastRecno > INT64_MAX - step)
        return kRecnoBadTable;
    int64_t answer = t->LastRecno + 1;
    auto held = t->Locks.Find(answer);
    // Works out beforehand what the mirror should answer: the new number, or a refusal if someone
    // else already holds that record.
    bool taken = answer > 0 && held != t->Locks.end() && (held->Owner != owner || held->Location != location);
    int64_t expected = taken ? kRecnoLockRefused : answer;
    // The mirror issues from the same counter, so it answers the same; anything else means it is out of step.
    if (!Forward("NextRecno", [&](tRecordLockEngine &m) {
            return m.NextRecno(owner, bucket, table, count, location) == expected;
        }))
        return kRecnoBadTable;
    // The counter moves on even if the lock below is refused. If record 101 is held by someone
    // else, a retry gets past it instead of meeting the same number again.
    t->LastRecno += step;
    if (answer > 0 && LockRecord(*t, owner, location, answer, false, "NextRecno",
                                 [](tRecordLockEngine &) { return true; }) == tGrant::Refused)
        return kRecnoLockRefused;
    return answer;
}

void tRecordLockServer::SetRecCount(int32_t bucket, const char *table, int64_t value) {
    tEngineGuard guard(*this);
    Count(kCntSetRecCount);
    std::string_view key = KeyOf(table);
    tTableLocks *t;
    if (!CheckBucket(bucket, key, "SetRecCount", t))
        return;
    // The numbering must be able to go on from the count (NextRecno adds up to an int32 to it).
    if (value < 0 || value > INT64_MAX - INT32_MAX) {
        LockLog("tRecordLockServer][ERROR", Mode(),
                "SetRecCount refused: %lld is no record count of table [%s]\n", static_cast<long long>(value),
                table);
        return;
    }
    if (t) {
        // A count may raise the numbering or reset it with 0, but not lower it otherwise. With
        // LastRecno at 50, a value of 40 changes nothing, 60 is stored and 0 starts over.
        if (value == 0 || value > t->LastRecno)
            t->LastRecno = value;
    } else {
        TableOf(bucket, key, nullptr).LastRecno = value;
    }
    Forward("SetRecCount", [&](tRecordLockEngine &m) {
        m.SetRecCount(bucket, table, value);
        return true;
    });
}

int64_t tRecordLockServer::RecCount(int32_t bucket, const char *table) {
    tEngineGuard guard(*this);
    Count(kCntRecCount);
    std::string_view key = KeyOf(table);
    tTableLocks *found;
    if (!CheckBucket(bucket, key, "RecCount", found))
        return 0;
    // A table not known yet is created by this query, so a later NextRecno finds it.
    return TableOf(bucket, key, found).LastRecno;
}

bool tRecordLockServer::SetOpen(uint32_t owner, int32_t bucket, const char *table, uint8_t exclusive,
                                int32_t location) {
    tEngineGuard guard(*this);
    Count(kCntOpen);
    std::string_view key = KeyOf(table);
    tTableLocks *found;
    if (guard.RefusesGrants() || !CheckBucket(bucket, key, "SetOpen", found))
        return false;
    tTableLocks &t = TableOf(bucket, key, found);
    // Exclusive use works both ways: an exclusive table admits no further open, and a table with
    // an open refuses an exclusive one. The same owner is treated no differently. The flag is not
    // looked at while Opens is empty.
    if (!t.Opens.empty() && (t.Exclusive || exclusive))
        return false;
    if (!Forward("SetOpen",
                 [&](tRecordLockEngine &m) { return m.SetOpen(owner, bucket, table, exclusive, location); }))
        return false;
    t.Exclusive = exclusive != 0;
    auto it = std::find_if(t.Opens.begin(), t.Opens.end(), [&](const tOpenCloseNode &n) {
        return n.Owner == owner && n.Location == location;
    });
    if (it == t.Opens.end()) {
        t.Opens.push_back(tOpenCloseNode{owner, location, 0, 0});
        it = t.Opens.end() - 1;
    }
    // Repeated opens by one owner at one location share a node, and SetClose has to be called as
    // often to remove it.
    ++it->OpenCount;
    return true;
}

// Appends one "owner,location,opencount,info;" entry per open instance to out and tells whether
// there was one. An owner whose text is empty leaves the info part empty.
bool tRecordLockServer::GetOpen(int32_t bucket, const char *table, tString &out) {
    tEngineGuard guard(*this);
    Count(kCntGetOpen);
    std::string_view key = KeyOf(table);
    tTableLocks *t;
    if (!CheckBucket(bucket, key, "GetOpen", t))
        return false;
    if (!t)
        return false;
    std::string text;
    for (const auto &n : t->Opens) {
        char head[64];
        snprintf(head, sizeof head, "%ld,%d,%d,", static_cast<long>(n.Owner), n.Location, n.OpenCount);
        text += head;
        text += OwnerInfoText(n.Owner, n.Location, false);
        text += ';';
    }
    out += text.c_str();
    return !t->Opens.empty();
}

bool tRecordLockServer::SetClose(uint32_t owner, int32_t bucket, const char *table, int32_t location) {
    tEngineGuard guard(*this);
    Count(kCntClose);
    std::string_view key = KeyOf(table);
    tTableLocks *t;
    if (!CheckBucket(bucket, key, "SetClose", t))
        return false;
    // The mirror refuses what this engine refuses; only a lost connection counts as a failure here.
    Forward("SetClose", [&](tRecordLockEngine &m) {
        m.SetClose(owner, bucket, table, location);
        return true;
    });
    if (!t) {
        LockLog("tLockServerNode][WARN", Mode(),
                "[LOCKSERVERNODE] SetClose List NOT FOUND on table %s Owner %u Location %i\n", table, owner,
                location);
        return false;
    }
    auto it = std::find_if(t->Opens.begin(), t->Opens.end(), [&](const tOpenCloseNode &n) {
        return n.Owner == owner && n.Location == location;
    });
    // The owner's locks are those of its work areas together; they go with its last open only, so closing
    // one work area does not drop the locks another one still holds.
    bool lastOpen = it == t->Opens.end() || it->OpenCount <= 1;
    // The notice goes out before the owner's cache reference is dropped below, so its own cache
    // location is still among the receivers.
    if (lastOpen && ReleaseOwner(*t, owner, location) > 0)
        NotifyTable(*t, "tLockList::RUnLock");
    if (it == t->Opens.end()) {
        LockLog("tTableLocks][WARN", Mode(),
                "OCNode not found for Owner %u Location %i (tLockList::SetClose)\n", owner, location);
        return false;
    }
    // An exclusive open is alone on its table, so this close ends it; for a shared table the flag
    // is false already.
    t->Exclusive = false;
    if (--it->OpenCount < 1) {
        // Copied out first, because erasing the node invalidates the iterator.
        int32_t cacheLocation = it->CacheLocation;
        t->Opens.erase(it);
        if (cacheLocation > 0)
            DropCacheRef(*t, owner, cacheLocation);
    }
    return true;
}

// ---- client caches and notifications ----

bool tRecordLockServer::SetCache(uint32_t owner, int32_t bucket, const char *table, int32_t cacheLocation,
                                 int32_t location) {
    tEngineGuard guard(*this);
    Count(kCntSetCache);
    std::string_view key = KeyOf(table);
    tTableLocks *found;
    if (!CheckBucket(bucket, key, "SetCache", found))
        return false;
    // Asked before the table is created, so a refusal leaves no trace here.
    if (!Forward("SetCache", [&](tRecordLockEngine &m) {
            return m.SetCache(owner, bucket, table, cacheLocation, location);
        }))
        return false;
    tTableLocks &t = TableOf(bucket, key, found);
    // Caches are told apart by cache location, and each keeps its owners with a reference count.
    // Two owners sharing one cache location thus make one cache with two owners, which NotifyTable
    // serves with a single notice.
    auto cache = std::find_if(t.Caches.begin(), t.Caches.end(),
                              [&](const tLocationOwner &c) { return c.CacheLocation == cacheLocation; });
    if (cache == t.Caches.end()) {
        t.Caches.push_back(tLocationOwner{location, cacheLocation, {}});
        cache = t.Caches.end() - 1;
    }
    auto ref = std::find_if(cache->Owners.begin(), cache->Owners.end(),
                            [&](const tOwnerCnt &o) { return o.Owner == owner; });
    if (ref == cache->Owners.end()) {
        cache->Owners.push_back(tOwnerCnt{owner, 0});
        ref = cache->Owners.end() - 1;
    }
    ++ref->Refs;
    // Stored in the open instance so that SetClose knows which cache reference to drop when the
    // owner's last open goes.
    for (auto &open : t.Opens)
        if (open.Owner == owner && open.Location == location)
            open.CacheLocation = cacheLocation;
    return true;
}

// Gives back one reference. The owner leaves the cache when its count reaches zero, and the cache
// leaves the table with its last owner, after which NotifyTable sends nothing there.
void tRecordLockServer::DropCacheRef(tTableLocks &t, uint32_t owner, int32_t cacheLocation) {
    auto cache = std::find_if(t.Caches.begin(), t.Caches.end(),
                              [&](const tLocationOwner &c) { return c.CacheLocation == cacheLocation; });
    if (cache == t.Caches.end())
        return;
    auto ref = std::find_if(cache->Owners.begin(), cache->Owners.end(),
                            [&](const tOwnerCnt &o) { return o.Owner == owner; });
    if (ref != cache->Owners.end() && --ref->Refs <= 0)
        cache->Owners.erase(ref);
    if (cache->Owners.empty())
        t.Caches.erase(cache);
}

void tRecordLockServer::NotifyTable(tTableLocks &t, const char *tag) {
    if (t.Caches.empty())
        return;
    // The standby mirror sends no notifications.
    if (m_host->GetServerMode() == kModeMaster && m_host->GetMasterState() == kMasterStateMirror)
        return;
    // The tag is used for the log alone; the notice carries the table key, as in "FREETABLE|"
    // followed by the key.
    std::string text = "FREETABLE|" + t.Key;
    for (const auto &cache : t.Caches) {
        // Sending means queuing for the location's next poll. It fails if the location has no
        // notify node; GetCache creates one on the location's first poll.
        if (NotifyLocationLocked(cache.CacheLocation, text.c_str())) {
            if (m_verbose)
                LockLog("tTableLocks", Mode(), "[%s] Sent Location [%i] Notify [%s]\n", tag,
                        cache.CacheLocation, text.c_str());
        } else {
            LockLog("tTableLocks][ERROR", Mode(), "[%s] FAILED TO SEND Location [%i] Notify [%s]\n", tag,
                    cache.CacheLocation, text.c_str());
        }
    }
}

std::shared_ptr<tNotifyNode> tRecordLockServer::FindNotify(int32_t location) {
    for (auto &node : m_notify)
        if (node->Location == location)
            return node;
    return nullptr;
}

// Needs the engine lock, which guards the list of nodes, and takes the node's mutex inside it.
// Code holding a node's mutex must therefore not wait for the engine lock; GetCache leaves the
// first before taking the second.
bool tRecordLockServer::NotifyLocationLocked(int32_t location, const char *text) {
    std::shared_ptr<tNotifyNode> node = FindNotify(location);
    if (!node)
        return false;
    std::lock_guard<std::mutex> guard(node->Mutex);
    node->Texts.emplace_back(text ? text : "");
    // Makes the wait condition in GetCache true; a bare notify would send the poll back to
    // waiting.
    node->Signaled = true;
    node->Event.notify_all();
    return true;
}

bool tRecordLockServer::NotifyLocation(int32_t location, const char *text) {
    tEngineGuard guard(*this);
    return NotifyLocationLocked(location, text);
}

void tRecordLockServer::WakePolls(int32_t location) {
    std::shared_ptr<tNotifyNode> node;
    {
        // The list of nodes alone: a claim of the location may come while the engine is frozen.
        std::lock_guard<std::mutex> guard(m_lock);
        node = FindNotify(location);
    }
    if (!node)
        return;
    // Under the node's mutex: a poll that looked at its connection's flag before it was set waits already,
    // and is woken; one that looks after finds it set (GetCache).
    std::lock_guard<std::mutex> guard(node->Mutex);
    // Signaled is left alone, so a poll whose connection is still wanted checks its condition and
    // goes on waiting.
    node->Event.notify_all();
}

int tRecordLockServer::GetCache(tString &out, int32_t location) {
    return GetCache(out, location, nullptr);
}

// Waits for one notice for the location, up to m_cacheWaitMs. On a timeout or a given-up
// connection out stays as the caller passed it, and the result is 0 in these cases too. Further
// queued notices are left for later polls.
int tRecordLockServer::GetCache(tString &out, int32_t location, const std::atomic<bool> *givenUp) {
    // Raised before the engine lock is taken, so the destructor also waits for a poll that has not
    // got that far yet.
    ++m_pollers;
    std::shared_ptr<tNotifyNode> node;
    {
        tEngineGuard guard(*this);
        Count(kCntGlobalCache);
        node = FindNotify(location);
        if (!node) {
            LockLog("tRecordLockServer", Mode(), "Thread %i Create Notify node for location %i\n",
                    static_cast<int>(gettid()), location);
            node = std::make_shared<tNotifyNode>(location);
            // The list and this call share the node, so it outlives the engine lock and the wait
            // below needs the node's mutex alone. Other sessions can go on using the engine during
            // the poll.
            m_notify.push_back(node);
        }
    }
    {
        std::unique_lock<std::mutex> lock(node->Mutex);
        // A notice queued between two polls is delivered at once, without waiting.
        if (node->Texts.empty()) {
            node->Event.wait_for(lock, std::chrono::milliseconds(m_cacheWaitMs.load()), [&] {
                return node->Signaled || node->Closed || (givenUp != nullptr && givenUp->load());
            });
            node->Signaled = false;
        }
        // A poll of a connection given up meanwhile leaves the notice to the location's next poll.
        if (!node->Texts.empty() && (givenUp == nullptr || !givenUp->load())) {
            out = node->Texts.front().c_str();
            node->Texts.pop_front();
        }
    }
    {
        // Counted without waiting for a sync freeze: the poll has already been served.
        std::lock_guard<std::mutex> guard(m_lock);
        Count(kCntGetCache);
    }
    --m_pollers; // the engine may be gone once this is done
    return 0;
}

} // namespace vandrel
