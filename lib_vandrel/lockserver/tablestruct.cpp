#include <cstring>

#include "lib_vandrel/lockserver/locklog.h"
#include "lib_vandrel/lockserver/lockserver.h"

namespace vandrel {

// The lock an ALTER TABLE holds: either the whole key "#ALTERTABLE_" + table key, or the ALTERFILE handler's
// name "#ALTERTABLE_" + table name under a prefix that ends with the table's environment.
bool tRecordLockServer::AlterTableRunning(std::string_view tableKey) {
    std::string whole = "#ALTERTABLE_";
    whole += tableKey;
    auto it = FindVirtual(whole);
    if (it != m_state->VLocks.end() && it->Key == whole)
        return true;
    size_t bar = tableKey.find('|');
    if (bar == std::string_view::npos)
        return false;
    std::string_view env = tableKey.substr(0, bar);
    std::string suffix = "|#ALTERTABLE_";
    suffix += tableKey.substr(bar + 1);
    for (const auto &lock : m_state->VLocks) {
        std::string_view k = lock.Key;
        if (k.size() < suffix.size() || k.substr(k.size() - suffix.size()) != suffix)
            continue;
        std::string_view prefix = k.substr(0, k.size() - suffix.size());
        if (prefix == env ||
            (prefix.size() > env.size() && prefix.substr(prefix.size() - env.size()) == env &&
             prefix[prefix.size() - env.size() - 1] == '/'))
            return true;
    }
    return false;
}

bool tRecordLockServer::SetStruct(int32_t bucket, const char *key, const char *text) {
    tEngineGuard guard(*this);
    Count(kCntSetStruct);
    std::string_view k = key ? std::string_view(key) : std::string_view();
    tTableLocks *found;
    if (!CheckBucket(bucket, k, "SetStruct", found))
        return false;
    if (AlterTableRunning(k)) {
        LockLog("SetTableStruct][WARN", Mode(),
                "Unable to Set Table %s Definition Cache due currently running Alter Table.", key);
        return false;
    }
    size_t length = text ? strlen(text) : 0;
    if (length + 1 > static_cast<size_t>(kLockStructSize)) {
        LockLog("tTableLocks][FATAL", Mode(), "*** TABLE STRUCTURE STRING OVERFLOW ***\n");
        return false;
    }
    // The store is a cache of definitions: a mirror that missed one is out of step, but nothing is refused.
    Forward("SetStruct", [&](tRecordLockEngine &m) { return m.SetStruct(bucket, key, text); });
    TableOf(bucket, k, found).Struct.assign(text ? text : "", length);
    return true;
}

bool tRecordLockServer::GetStruct(int32_t bucket, const char *key, char *dest) {
    tEngineGuard guard(*this);
    Count(kCntGetStruct);
    std::string_view k = key ? std::string_view(key) : std::string_view();
    tTableLocks *found;
    if (!dest || !CheckBucket(bucket, k, "GetStruct", found))
        return false;
    // The mirror's copy is not wanted here; the call only keeps the mirror's table entry in step.
    Forward("GetStruct", [&](tRecordLockEngine &m) {
        std::string scratch(kLockStructSize, '\0');
        m.GetStruct(bucket, key, scratch.data());
        return true;
    });
    tTableLocks &t = TableOf(bucket, k, found);
    if (t.Struct.empty())
        return false;
    memcpy(dest, t.Struct.c_str(), t.Struct.size() + 1);
    return true;
}

bool tRecordLockServer::FreeCacheStruct() {
    tEngineGuard guard(*this);
    Count(kCntFreeStruct);
    for (auto &b : m_state->Buckets)
        for (auto &t : b.Tables)
            t->Struct.clear();
    Forward("FreeCacheStruct", [&](tRecordLockEngine &m) {
        m.FreeCacheStruct();
        return true;
    });
    return true;
}

} // namespace vandrel
