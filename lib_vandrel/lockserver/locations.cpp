#include <algorithm>
#include <cstdlib>

#include "lib_vandrel/lockserver/lockclock.h"
#include "lib_vandrel/lockserver/locklog.h"
#include "lib_vandrel/lockserver/lockserver.h"

namespace vandrel {

namespace {

// Locations nobody reclaims within this time after a takeover are cleared.
constexpr double kTakeoverTimeOutSeconds = 90.0;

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

void tLocationList::AddLocked(int32_t location, const char *modeName) {
    LockLog("tLocationList", modeName, "Add Location %d\n", location);
    auto it = std::lower_bound(m_locations.begin(), m_locations.end(), location);
    if (it == m_locations.end() || *it != location)
        m_locations.insert(it, location);
}

bool tLocationList::RemoveLocked(int32_t location) {
    auto it = std::lower_bound(m_locations.begin(), m_locations.end(), location);
    if (it == m_locations.end() || *it != location)
        return false;
    m_locations.erase(it);
    return true;
}

bool tLocationList::ContainsLocked(int32_t location) const {
    return std::binary_search(m_locations.begin(), m_locations.end(), location);
}

void tLocationList::Add(int32_t location, const char *modeName) {
    std::lock_guard<std::mutex> guard(m_mutex);
    AddLocked(location, modeName);
}

bool tLocationList::Remove(int32_t location) {
    std::lock_guard<std::mutex> guard(m_mutex);
    return RemoveLocked(location);
}

bool tLocationList::Contains(int32_t location) {
    std::lock_guard<std::mutex> guard(m_mutex);
    return ContainsLocked(location);
}

bool tLocationList::Empty() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_locations.empty();
}

std::vector<int32_t> tLocationList::TakeAll() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return TakeAllLocked();
}

std::vector<int32_t> tLocationList::TakeAllLocked() {
    std::vector<int32_t> all;
    all.swap(m_locations);
    return all;
}

// ---- engine operations ----

void tRecordLockServer::ClearLocation(int32_t location) {
    tEngineGuard guard(*this);
    for (auto &b : m_state->Buckets) {
        for (auto &t : b.Tables) {
            std::erase_if(t->Locks, [&](const tRecordLockNode &n) { return n.Location == location; });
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
        std::shared_ptr<tNotifyNode> node = *it;
        m_notify.erase(it);
        std::lock_guard<std::mutex> nodeGuard(node->Mutex);
        if (!node->Texts.empty())
            LockLog("tRecordLockServer", Mode(), "Clear UNSENT NOTIFICATIONS from Location %i\n", location);
        node->Texts.clear();
        node->Closed = true;
        node->Signaled = true;
        node->Event.notify_all();
    }
    if (auto *m = Mirror())
        m->ClearLocation(location);
}

bool tRecordLockServer::HasLocks() {
    tEngineGuard guard(*this);
    for (auto &b : m_state->Buckets)
        for (auto &t : b.Tables)
            if (!t->Locks.empty())
                return true;
    return !m_state->Owners.empty() || !m_state->VLocks.empty();
}

void tRecordLockServer::SetClientLocationsTimeOut() {
    std::string list = m_host->GetRememberedClientList();
    std::lock_guard<std::mutex> guard(m_pending.Mutex());
    for (const std::string &entry : Split(list, ';')) {
        if (entry.empty())
            continue;
        std::vector<std::string> fields = Split(entry, ',');
        if (fields.size() < 3 || fields[2].empty())
            continue;
        char *end = nullptr;
        long location = strtol(fields[2].c_str(), &end, 10);
        if (*end != '\0' || location < INT32_MIN || location > INT32_MAX)
            continue; // not a location number
        m_pending.AddLocked(static_cast<int32_t>(location), Mode());
        LockLog("tRecordLockServer", Mode(), "Set Location %d time-Out ( From %s:%s )\n",
                static_cast<int32_t>(location), fields[0].c_str(), fields[1].c_str());
    }
    m_takeoverStart = Now();
}

bool tRecordLockServer::RecoverLocation(int32_t location) {
    std::lock_guard<std::mutex> guard(m_pending.Mutex());
    if (!m_pending.RemoveLocked(location))
        return false;
    LockLog("tRecordLockServer", Mode(), "Recovered Location %d\n", location);
    return true;
}

bool tRecordLockServer::IsPendingLocation(int32_t location) {
    return m_pending.Contains(location);
}

void tRecordLockServer::CheckLocationTimeOut() {
    // The pending list's lock is held throughout; the engine lock is taken inside it, never the other way.
    std::lock_guard<std::mutex> guard(m_pending.Mutex());
    if (m_pending.EmptyLocked() || LockElapsed(m_takeoverStart, Now()) <= kTakeoverTimeOutSeconds)
        return;
    for (int32_t location : m_pending.TakeAllLocked()) {
        LockLog("tLocationList", Mode(), "Cleaning location %d due Time-Out.\n", location);
        ClearLocation(location);
    }
}

bool tRecordLockServer::ChangeLocation(int32_t oldLocation, int32_t newLocation) {
    std::lock_guard<std::mutex> guard(m_pending.Mutex());
    if (!m_pending.RemoveLocked(oldLocation)) {
        LockLog("tLocationList][ERROR", Mode(), "FAILED to remove unknow location %d\n", oldLocation);
        LockLog("tRecordLockServer][ERROR", Mode(),
                "ChangeLocation from %d to %d FAILED - Location not found.\n", oldLocation, newLocation);
        return false;
    }
    m_pending.AddLocked(newLocation, Mode());
    LockLog("tRecordLockServer", Mode(), "Changed Location from %d to %d\n", oldLocation, newLocation);
    return true;
}

} // namespace vandrel
