/*
 * Keeps the named locks in one vector sorted by key, where every lookup is a binary search
 * followed by a test for equality. Granting asks the mirror first and changes the local list only
 * if that succeeds, while unlocking drops one named lock or all locks of an owner at a location.
 */
#include <algorithm>

#include "lib_vandrel/lockserver/lockserver.h"

namespace vandrel {

std::string tRecordLockServer::VirtualKey(const char *prefix, const char *name) {
    std::string key = prefix ? prefix : "";
    key += '|';
    key += name ? name : "";
    return key;
}

// std::string compares bytes as unsigned characters, so a key that is a prefix of another sorts first.
std::vector<tVirtualLockNode>::iterator tRecordLockServer::FindVirtual(const std::string &key) {
    // Gives the first lock whose key is not less than the wanted one, which may be the end or a
    // different key: among "a|x" and "a|z", a search for "a|y" gives "a|z". Callers must compare
    // the key before using the result.
    auto &locks = m_state->VLocks;
    return std::lower_bound(locks.begin(), locks.end(), key,
                            [](const tVirtualLockNode &n, const std::string &k) { return n.Key < k; });
}

bool tRecordLockServer::VLock(uint32_t owner, const char *name, int32_t location, const char *prefix,
                              tString &info) {
    tEngineGuard guard(*this);
    // Comes before the lookup, so even a holder asking again gets false here, with info untouched.
    if (guard.RefusesGrants()) {
        Count(kCntVLockFailed);
        return false;
    }
    std::string key = VirtualKey(prefix, name);
    auto it = FindVirtual(key);
    if (it != m_state->VLocks.end() && it->Key == key) {
        // The caller gets the holder's text whether or not it is the holder. A repeated request by
        // the same owner and location succeeds without a second entry or a new grant time.
        info = it->Info.c_str();
        bool mine = it->Owner == owner && it->Location == location;
        Count(mine ? kCntVLockOK : kCntVLockFailed);
        return mine;
    }
    tString given = info;
    if (!Forward("VLock", [&](tRecordLockEngine &m) {
            tString mirrorInfo = given;
            return m.VLock(owner, name, location, prefix, mirrorInfo);
        })) {
        Count(kCntVLockFailed);
        return false;
    }
    // The position is searched anew after the mirror call, and inserting there keeps the keys
    // sorted.
    m_state->VLocks.insert(FindVirtual(key), tVirtualLockNode{owner, location, key, given.c_str(), Now()});
    Count(kCntVLockOK);
    return true;
}

// The location is ignored: a lock held by anyone, anywhere, counts.
bool tRecordLockServer::ISVLock(const char *name, int32_t, const char *prefix, tString &info) {
    return FindVirtualLockKey(VirtualKey(prefix, name).c_str(), &info);
}

bool tRecordLockServer::FindVirtualLockKey(const char *key, tString *info) {
    tEngineGuard guard(*this);
    std::string k = key ? key : "";
    auto it = FindVirtual(k);
    if (it == m_state->VLocks.end() || it->Key != k)
        return false;
    if (info)
        *info = it->Info.c_str();
    return true;
}

bool tRecordLockServer::VUnLock(uint32_t owner, const char *name, int32_t location, const char *prefix) {
    tEngineGuard guard(*this);
    Count(kCntVUnLock);
    auto &locks = m_state->VLocks;
    if (locks.empty())
        return false;
    // The mirror answers as this engine does; only a lost connection ends mirror sync.
    Forward("VUnLock", [&](tRecordLockEngine &m) {
        m.VUnLock(owner, name, location, prefix);
        return true;
    });
    if (name && *name) {
        // Both owner and location must match the holder's; otherwise the lock stays and the answer
        // is false.
        auto it = FindVirtual(VirtualKey(prefix, name));
        if (it == locks.end() || it->Key != VirtualKey(prefix, name) || it->Owner != owner ||
            it->Location != location)
            return false;
        locks.erase(it);
        return true;
    }
    // Without a name, the prefix plays no part and all locks of this owner and location go.
    // remove_if keeps the order of the rest, so the list stays sorted.
    auto end = std::remove_if(locks.begin(), locks.end(), [&](const tVirtualLockNode &n) {
        return n.Owner == owner && n.Location == location;
    });
    // Must be worked out before the erase, which invalidates the iterator.
    bool removed = end != locks.end();
    locks.erase(end, locks.end());
    return removed;
}

} // namespace vandrel
