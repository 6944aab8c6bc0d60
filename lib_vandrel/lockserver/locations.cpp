/*
 * Keeps the list of locations that wait to be reclaimed and clears from the engine those that
 * nobody comes back for. The list is sorted by location number and holds a start time and a keeper
 * for each entry; its methods ending in Locked rely on the caller holding the list's mutex.
 * Locations enter after a takeover or through KeepLocationFor, and leave when they are recovered,
 * time out or belong to an earlier process of the same SLAVE; the last two cases end in
 * ClearLocation. Where both locks are needed, the list's mutex comes first and the engine's inside
 * it.
 */
#include <algorithm>
#include <cstdlib>

#include "lib_vandrel/lockserver/lockclock.h"
#include "lib_vandrel/lockserver/locklog.h"
#include "lib_vandrel/lockserver/lockserver.h"

namespace vandrel {

namespace {

// Locations nobody reclaims within this time after a takeover are cleared.
constexpr double kTakeoverTimeOutSeconds = 90.0;

// Empty items are kept, so that field positions stay fixed: "a,,17" gives "a", "" and "17". A
// trailing separator yields a last empty item, and an empty text yields one empty item, which
// callers have to skip.
std::vector<std::string> Split(const std::string &text, char separator) {
    std::vector<std::string> items;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos)
            end = text.size();
        items.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

} // namespace

// ---- tLocationList ----

std::vector<tLocationList::tEntry>::iterator tLocationList::Find(int32_t location) {
    // Gives the first entry whose location is not below the one asked for, which is also the place
    // to insert it. Callers must still compare the location, since the result may be the end or a
    // higher number.
    return std::lower_bound(m_entries.begin(), m_entries.end(), location,
                            [](const tEntry &e, int32_t l) { return e.Location < l; });
}

void tLocationList::AddLocked(int32_t location, double start, const char *modeName,
                              const tLocationKeeper *keeper) {
    LockLog("tLocationList", modeName, "Add Location %d\n", location);
    auto it = Find(location);
    if (it == m_entries.end() || it->Location != location)
        it = m_entries.insert(it, tEntry{location, start, {}});
    // Adding a location that is already listed restarts its waiting time. Its keeper is replaced
    // only when a new one is given, so a call without a keeper does not lose the known one.
    it->Start = start;
    if (keeper)
        it->Keeper = *keeper;
}

// The outputs are written only when the location is found; otherwise they keep the caller's
// values.
bool tLocationList::RemoveLocked(int32_t location, double *start, tLocationKeeper *keeper) {
    auto it = Find(location);
    if (it == m_entries.end() || it->Location != location)
        return false;
    if (start)
        *start = it->Start;
    if (keeper)
        *keeper = std::move(it->Keeper);
    m_entries.erase(it);
    return true;
}

// Records the keeper's process as the current one of its peer, even when no entry has to go, and
// removes the entries kept for other processes of that peer. The caller gets their locations and
// has to clear them in the engine. Instance 0 stands for no known process: it neither registers
// nor matches.
std::vector<int32_t> tLocationList::TakeEarlierProcessLocked(const tLocationKeeper &keeper) {
    std::vector<int32_t> earlier;
    if (keeper.Instance == 0)
        return earlier;
    // One entry per SLAVE address and port that registered; peers are admitted ones only, and a list
    // grown past any real deployment is started again (it only speeds up what the time-out does anyway).
    if (m_processes.size() >= kMaxProcesses && m_processes.count(keeper.Peer) == 0)
        m_processes.clear();
    m_processes[keeper.Peer] = keeper.Instance;
    // The removal keeps the order of the remaining entries, which the binary searches need. The
    // test runs once for each entry, so collecting the location inside it yields no duplicates.
    std::erase_if(m_entries, [&](const tEntry &e) {
        if (e.Keeper.Instance == 0 || e.Keeper.Instance == keeper.Instance || e.Keeper.Peer != keeper.Peer)
            return false;
        earlier.push_back(e.Location);
        return true;
    });
    return earlier;
}

// A peer without a recorded process counts as not superseded, so after m_processes was emptied its
// locations are kept and left to the time-out.
bool tLocationList::SupersededLocked(const tLocationKeeper &keeper) const {
    if (keeper.Instance == 0)
        return false;
    auto it = m_processes.find(keeper.Peer);
    return it != m_processes.end() && it->second != keeper.Instance;
}

bool tLocationList::ContainsLocked(int32_t location) const {
    // The probe entry's start time and keeper play no part, as the comparison looks at the
    // location alone.
    return std::binary_search(m_entries.begin(), m_entries.end(), tEntry{location, 0, {}},
                              [](const tEntry &a, const tEntry &b) { return a.Location < b.Location; });
}

std::vector<int32_t> tLocationList::TakeExpiredLocked(double now, double timeout) {
    std::vector<int32_t> expired;
    std::erase_if(m_entries, [&](const tEntry &e) {
        // An entry exactly as old as the timeout stays; with 90 s it goes at the first check after
        // that.
        if (now - e.Start <= timeout)
            return false;
        expired.push_back(e.Location);
        return true;
    });
    return expired;
}

// ---- engine operations ----

void tRecordLockServer::ClearLocation(int32_t location) {
    tEngineGuard guard(*this);
    // Opens of other locations may name this one as their CacheLocation. That reference is set to
    // 0, so that they do not point to a cache entry that is removed just below.
    for (auto &b : m_state->Buckets) {
        for (auto &t : b.Tables) {
            t->Locks.EraseIf([&](const tRecordLockNode &n) { return n.Location == location; });
            for (auto &open : t->Opens)
                if (open.CacheLocation == location)
                    open.CacheLocation = 0;
            std::erase_if(t->Opens, [&](const tOpenCloseNode &n) { return n.Location == location; });
            std::erase_if(t->Caches, [&](const tLocationOwner &c) { return c.Location == location; });
        }
    }
    std::erase_if(m_state->VLocks, [&](const tVirtualLockNode &n) { return n.Location == location; });
    std::erase_if(m_state->Owners, [&](const tOwnerNode &n) { return n.Location == location; });
    auto it = std::find_if(m_notify.begin(), m_notify.end(),
                           [&](const std::shared_ptr<tNotifyNode> &n) { return n->Location == location; });
    if (it != m_notify.end()) {
        // The local shared_ptr keeps the node, with its mutex and event, alive after it has left
        // m_notify, as a waiting thread may still be using it.
        std::shared_ptr<tNotifyNode> node = *it;
        m_notify.erase(it);
        std::lock_guard<std::mutex> nodeGuard(node->Mutex);
        if (!node->Texts.empty())
            LockLog("tRecordLockServer", Mode(), "Clear UNSENT NOTIFICATIONS from Location %i\n", location);
        node->Texts.clear();
        // Both flags are set under the node's mutex before the wake-up, so that a woken thread
        // sees that the node has ended and no further text will come.
        node->Closed = true;
        node->Signaled = true;
        node->Event.notify_all();
    }
    Forward("ClearLocation", [&](tRecordLockEngine &m) {
        m.ClearLocation(location);
        return true;
    });
}

// Counts more than record locks: an owner node or a virtual lock is enough, while opens and caches
// alone are not.
bool tRecordLockServer::HasLocks() {
    tEngineGuard guard(*this);
    for (auto &b : m_state->Buckets)
        for (auto &t : b.Tables)
            if (!t->Locks.empty())
                return true;
    return !m_state->Owners.empty() || !m_state->VLocks.empty();
}

bool tRecordLockServer::HoldsRecordLocks() {
    // Takes m_lock directly instead of a tEngineGuard, as LocationHoldsEntries does.
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto &b : m_state->Buckets)
        for (auto &t : b.Tables)
            if (!t->Locks.empty())
                return true;
    return false;
}

// Looks at record locks, opens, caches, virtual locks and owners. A notification node, or another
// location's open that only names this one as its CacheLocation, does not count.
bool tRecordLockServer::LocationHoldsEntries(int32_t location) {
    // A read that does not wait for a sync freeze: the registry asks while a mirror copies the state.
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto &b : m_state->Buckets) {
        for (auto &t : b.Tables) {
            for (const auto &n : t->Locks)
                if (n.Location == location)
                    return true;
            for (const auto &o : t->Opens)
                if (o.Location == location)
                    return true;
            for (const auto &c : t->Caches)
                if (c.Location == location)
                    return true;
        }
    }
    for (const auto &v : m_state->VLocks)
        if (v.Location == location)
            return true;
    for (const auto &o : m_state->Owners)
        if (o.Location == location)
            return true;
    return false;
}

// Entries are separated by semicolons and their fields by commas, with the location third. From
// "a,b,17;;c,d,x" only 17 is added: the empty entry is skipped, and x is not a number.
void tRecordLockServer::SetClientLocationsTimeOut() {
    std::string list = m_host->GetRememberedClientList();
    double now = Steady();
    std::lock_guard<std::mutex> guard(m_pending.Mutex());
    for (const std::string &entry : Split(list, ';')) {
        if (entry.empty())
            continue;
        std::vector<std::string> fields = Split(entry, ',');
        if (fields.size() < 3 || fields[2].empty())
            continue;
        char *end = nullptr;
        long location = strtol(fields[2].c_str(), &end, 10);
        // The whole field must be a number, so "17x" is refused, and the range check comes before
        // the cast to 32 bits could change the value.
        if (*end != '\0' || location < INT32_MIN || location > INT32_MAX)
            continue; // not a location number
        m_pending.AddLocked(static_cast<int32_t>(location), now, Mode());
        LockLog("tRecordLockServer", Mode(), "Set Location %d time-Out ( From %s:%s )\n",
                static_cast<int32_t>(location), fields[0].c_str(), fields[1].c_str());
    }
}

int tRecordLockServer::SetLocationsWithEntriesPending() {
    SetClientLocationsTimeOut();
    std::vector<int32_t> locations;
    {
        // The engine guard ends with this block, before the list's mutex is taken below. Holding
        // it longer would reverse the lock order used by CheckLocationTimeOut and could deadlock
        // with it.
        tEngineGuard guard(*this);
        auto note = [&](int32_t l) {
            if (l != 0)
                locations.push_back(l);
        };
        for (auto &b : m_state->Buckets) {
            for (auto &t : b.Tables) {
                for (const auto &n : t->Locks)
                    note(n.Location);
                for (const auto &o : t->Opens)
                    note(o.Location);
                for (const auto &c : t->Caches)
                    note(c.Location);
            }
        }
        for (const auto &v : m_state->VLocks)
            note(v.Location);
        for (const auto &o : m_state->Owners)
            note(o.Location);
    }
    std::sort(locations.begin(), locations.end());
    locations.erase(std::unique(locations.begin(), locations.end()), locations.end());
    double now = Steady();
    std::lock_guard<std::mutex> guard(m_pending.Mutex());
    // Locations already pending are left alone, so their start time stays as it was.
    for (int32_t location : locations)
        if (!m_pending.ContainsLocked(location)) {
            m_pending.AddLocked(location, now, Mode());
            LockLog("tRecordLockServer", Mode(), "Set Location %d time-Out ( holds entries )\n", location);
        }
    // Counts the distinct locations that hold entries, not those newly added: with 5 remembered
    // and entries for 5, 7 and 7, only 7 is added here, but the result is 2.
    return static_cast<int>(locations.size());
}

// True means the location now waits in the list; false means that its entries were cleared,
// because a newer process of the same SLAVE has registered.
bool tRecordLockServer::KeepLocationFor(int32_t location, const tLocationKeeper &keeper) {
    double now = Steady();
    // Decided under the list's lock, which the registration of the SLAVE's next process takes too: a
    // location is either kept before that one looks, or cleared here.
    std::lock_guard<std::mutex> guard(m_pending.Mutex());
    if (m_pending.SupersededLocked(keeper)) {
        LockLog("tRecordLockServer", Mode(), "Location %d cleared: its SLAVE %s runs as a new process.\n",
                location, keeper.Peer.c_str());
        ClearLocation(location);
        return false;
    }
    m_pending.AddLocked(location, now, Mode(), &keeper);
    return true;
}

// Registration and clearing happen under one hold of the list's mutex, so a KeepLocationFor of the
// earlier process that comes later finds itself superseded.
int tRecordLockServer::ForgetEarlierProcess(const tLocationKeeper &keeper) {
    std::lock_guard<std::mutex> guard(m_pending.Mutex());
    std::vector<int32_t> earlier = m_pending.TakeEarlierProcessLocked(keeper);
    for (int32_t location : earlier) {
        LockLog("tRecordLockServer", Mode(),
                "Cleaning location %d: its SLAVE %s came back as a new process.\n", location,
                keeper.Peer.c_str());
        ClearLocation(location);
    }
    return static_cast<int>(earlier.size());
}

// Taking the location off the list is all that is needed to stop its time-out; its entries in the
// engine were never removed. False means it was not pending, for instance because it had already
// expired.
bool tRecordLockServer::RecoverLocation(int32_t location) {
    std::lock_guard<std::mutex> guard(m_pending.Mutex());
    if (!m_pending.RemoveLocked(location))
        return false;
    LockLog("tRecordLockServer", Mode(), "Recovered Location %d\n", location);
    return true;
}

bool tRecordLockServer::IsPendingLocation(int32_t location) {
    std::lock_guard<std::mutex> guard(m_pending.Mutex());
    return m_pending.ContainsLocked(location);
}

void tRecordLockServer::CheckLocationTimeOut() {
    // The pending list's lock is held throughout, so that a client reclaiming its location either gets it
    // back whole or finds it gone; the engine lock is taken inside it, never the other way.
    std::lock_guard<std::mutex> guard(m_pending.Mutex());
    if (m_pending.EmptyLocked())
        return;
    for (int32_t location : m_pending.TakeExpiredLocked(Steady(), kTakeoverTimeOutSeconds)) {
        LockLog("tLocationList", Mode(), "Cleaning location %d due Time-Out.\n", location);
        ClearLocation(location);
    }
}

// Renumbers only the entry in the pending list and does not touch the engine's nodes. An unknown
// old location changes nothing; a new location that is already pending has its start time and
// keeper replaced by the moved ones.
bool tRecordLockServer::ChangeLocation(int32_t oldLocation, int32_t newLocation) {
    double start = 0;
    tLocationKeeper keeper;
    std::lock_guard<std::mutex> guard(m_pending.Mutex());
    if (!m_pending.RemoveLocked(oldLocation, &start, &keeper)) {
        LockLog("tLocationList][ERROR", Mode(), "FAILED to remove unknow location %d\n", oldLocation);
        LockLog("tRecordLockServer][ERROR", Mode(),
                "ChangeLocation from %d to %d FAILED - Location not found.\n", oldLocation, newLocation);
        return false;
    }
    // The moved location keeps the time its wait began.
    m_pending.AddLocked(newLocation, start, Mode(), &keeper);
    LockLog("tRecordLockServer", Mode(), "Changed Location from %d to %d\n", oldLocation, newLocation);
    return true;
}

} // namespace vandrel
