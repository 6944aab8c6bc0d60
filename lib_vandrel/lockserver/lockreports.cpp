/*
 * Turns the lock engine's state into text: a filtered list of held locks, a full dump, and the
 * operation counters. The public methods take a tEngineGuard first, so one report shows one
 * consistent state, and they build it in a std::string through AppendF before handing it to the
 * caller's tString. InspectLocks and GetLockInfoStr replace the caller's text, while LockStats
 * adds to it.
 */
#include <cstdarg>
#include <cstdio>

#include "lib_base/translate.h"
#include "lib_vandrel/lockserver/lockclock.h"
#include "lib_vandrel/lockserver/locklog.h"
#include "lib_vandrel/lockserver/lockserver.h"

namespace vandrel {

namespace {

// InspectLocks stops a little past this many characters.
constexpr size_t kInspectCap = 0xC0000;

// Formats twice: the first pass measures, the second writes straight into the string. The
// arguments are copied beforehand because the first vsnprintf uses them up. The string grows by n
// + 1 to hold the terminator and is then cut back by one; an empty or failed result leaves it
// unchanged.
void AppendF(std::string &out, const char *format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int n = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (n > 0) {
        size_t old = out.size();
        out.resize(old + n + 1);
        vsnprintf(out.data() + old, n + 1, format, again);
        out.resize(old + n);
    }
    va_end(again);
}

// LockStats pairs these with m_counters by index, so a new label must stand at its counter's
// position. The last counter has no label.
const char *const kCounterLabels[] = {
    "Record  Lock OK ..............: ", "Record  Lock Failed ..........: ",
    "Record  IsLock OK ............: ", "Record  IsLock Failed ........: ",
    "Record  UnLock Op.............: ", "Virtual Lock OK ..............: ",
    "Virtual Lock Failed ..........: ", "Virtual UnLock Op.............: ",
    "Open Operation Count .........: ", "Close Operation Count ........: ",
    "Next Record Op Count .........: ", "Set Last Record No ...........: ",
    "Get Last Record No ...........: ", "Set Table Struct .............: ",
    "Get Table Struct .............: ", "Free Table Struct ............: ",
    "FLock Count ..................: ", "FUnlock Count ................: ",
    "Inspect Locks Count ..........: ", "Lock Owner Info Count ........: ",
    "SetCacheNotify ...............: ", "GetCacheNotify ...............: ",
    "SetOwnerInfo .................: ", "Get Global Cache Notify ......: ",
};
static_assert(sizeof kCounterLabels / sizeof kCounterLabels[0] == kLockCounters - 1);

} // namespace

void tRecordLockServer::InspectLocks(tString &out, double minHeldSeconds, uint32_t ownerFilter) {
    tEngineGuard guard(*this);
    Count(kCntInspect);
    // The arguments are matched to the placeholders by position, so a translation has to keep
    // their types and order. The record number is passed as text because its placeholder is %s.
    const char *format =
        Translate("tLockServerNode", "ID: %u\tTable: %s\tRecno: %s\tOwn: %s\tHeld: %.0f\tDeny: %i\n");
    double now = Now();
    std::string text;
    bool stop = false;
    for (auto &b : m_state->Buckets) {
        for (auto &t : b.Tables) {
            for (const auto &l : t->Locks) {
                double held = LockElapsed(l.GrantTime, now);
                // An owner filter of 0 lets every owner through. With a minimum of 60, a lock held
                // for 59 seconds is left out and one held for 60 is listed.
                if (held < minHeldSeconds || (ownerFilter != 0 && l.Owner != ownerFilter))
                    continue;
                char recno[32];
                snprintf(recno, sizeof recno, "%lld", static_cast<long long>(l.Recno));
                AppendF(text, format, l.Owner, t->Key.c_str(), recno,
                        OwnerInfoText(l.Owner, l.Location, true).c_str(), held, l.DenyCount);
                // Leaves this table's loop; the walk over the buckets ends at the size check that
                // follows the bucket's last table.
                if (text.size() > kInspectCap) {
                    LockLog("tLockServerNode][ERROR", Mode(), "InspectLocks ERROR -- TOO MANY LOCKS.\n");
                    break;
                }
            }
        }
        if (text.size() > kInspectCap) {
            LockLog("tRecordLockServer][FATAL", Mode(), "InspectLocks ERRROR -- TOO MANY LOCKS\n");
            stop = true;
        }
        if (stop)
            break;
    }
    out = text.c_str();
}

// Reads m_state without locking, so the caller must hold the engine lock, as GetLockInfoStr does.
// The variable-length lists are preceded by their element count, which tells a reader of the dump
// how many entries follow.
void tRecordLockServer::BuildLockInfo(std::string &out) {
    double now = Now();
    out = "Record Lock Context ID ... ";
    out += m_state->ContextId;
    out += "\n";
    int tables = 0;
    for (auto &b : m_state->Buckets) {
        for (auto &t : b.Tables) {
            ++tables;
            AppendF(out, "Table .... %s\t%s\t Record Count ... %lld\n", t->Key.c_str(),
                    t->Exclusive ? "(Exclusive)" : "(Shared)", static_cast<long long>(t->LastRecno));
            AppendF(out, "%d Open Instance(s) -- Owner,Location,OpenCount,CacheLocation\n",
                    static_cast<int>(t->Opens.size()));
            for (const auto &o : t->Opens)
                AppendF(out, "%u,%d,%d,%d\n", o.Owner, o.Location, o.OpenCount, o.CacheLocation);
            AppendF(out, "%d Active Locks -- Recno,Owner,Location\n", static_cast<int>(t->Locks.size()));
            for (const auto &l : t->Locks)
                AppendF(out, "%lld,%u,%d\n", static_cast<long long>(l.Recno), l.Owner, l.Location);
            AppendF(out, "%d Client Cache(s) -- Location,CacheLocation,OwnerCount\n",
                    static_cast<int>(t->Caches.size()));
            for (const auto &c : t->Caches) {
                AppendF(out, "%d,%d\n", c.Location, c.CacheLocation);
                AppendF(out, "%d Owner(s) Count -- Owner,Refs\n", static_cast<int>(c.Owners.size()));
                for (const auto &e : c.Owners)
                    AppendF(out, "%u,%d\n", e.Owner, e.Refs);
            }
            out += "\n";
        }
    }
    AppendF(out, "%d Table(s) on LockServer\n", tables);
    AppendF(out, "%d Owner List Element(s) -- Owner,Location,InfoStr\n",
            static_cast<int>(m_state->Owners.size()));
    for (const auto &o : m_state->Owners)
        AppendF(out, "%u,%d,%s\n", o.Owner, o.Location, o.Info.c_str());
    AppendF(out, "%d Virtual Locks -- Owner,Location,LockName,LockInfo,Elapsed\n",
            static_cast<int>(m_state->VLocks.size()));
    for (const auto &v : m_state->VLocks)
        AppendF(out, "%u,%d,%s,%s,%d\n", v.Owner, v.Location, v.Key.c_str(), v.Info.c_str(),
                static_cast<int>(LockElapsed(v.GrantTime, now)));
}

void tRecordLockServer::GetLockInfoStr(tString &out) {
    tEngineGuard guard(*this);
    std::string text;
    BuildLockInfo(text);
    out = text.c_str();
}

void tRecordLockServer::LockStats(tString &out, bool reset) {
    tEngineGuard guard(*this);
    std::string text;
    for (int i = 0; i < kLockCounters - 1; ++i)
        AppendF(text, "%s%i\n", kCounterLabels[i], m_counters[i]);
    out += text.c_str();
    // Printing and clearing happen under the same guard, so no operation is counted between them
    // and lost. The clearing covers the unlabelled last counter too.
    if (reset)
        for (auto &c : m_counters)
            c = 0;
}

} // namespace vandrel
