/*
 * Answers the numbered lock commands and keeps the two states they steer: the sync freeze and the
 * mirror. A pairing partner freezes the engine with GETLOCKSYNC, attaches the mirror with
 * ENABLEMIRRORSYNC and ends the freeze with RELEASELOCKSYNC, which is refused if no mirror was
 * attached before. Losing the mirror goes the other way: EndMirrorSyncLocked drops it and can
 * start a freeze that belongs to no thread. The freeze fields, m_mirror and m_mirrorLink are used
 * under m_lock; methods ending in Locked, like LinkUp and WaitWhileFrozen, expect the caller to
 * hold it.
 */
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "lib_vandrel/lockserver/lockclock.h"
#include "lib_vandrel/lockserver/locklog.h"
#include "lib_vandrel/lockserver/lockserver.h"

namespace vandrel {

namespace {

constexpr int16_t kLockCmdOK = 0;
constexpr int16_t kLockCmdRefused = -19;
constexpr int16_t kLockCmdUnknown = -52;
// Together with the slices this bounds the wait in ReleaseLockSync: 15 retries of 8 slices of 125
// ms, about 15 seconds.
constexpr int kMirrorConnectRetries = 15;
constexpr int kMirrorConnectSlices = 8;  // per one-second retry
constexpr int16_t kLinkDownStatus = -44; // the status of a link that is not available

// The values LockCommand switches on. 16 is kLockCmdTableChanged from lockengine.h; 14 has no case
// and is answered as unknown.
enum : int16_t {
    kGetLockSync = 1,
    kReleaseLockSync = 2,
    kGetSlaveList = 3,
    kEnableMirrorSync = 4,
    kSetSlaveList = 5,
    kGetContextId = 6,
    kGetMasterMode = 7,
    kGetProcessId = 8,
    kGetServerMode = 9,
    kOracleCleanTurn = 10,
    kOracleCleanBegin = 11,
    kOracleCleanEnd = 12,
    kSharedTempTurn = 13,
    kGetConflictKey = 15,
};

// Splits "name,number" at its first comma; false without one.
bool SplitArg(const char *arg, std::string &name, long &number) {
    const char *text = arg ? arg : "";
    const char *comma = strchr(text, ',');
    if (!comma)
        return false;
    name.assign(text, comma - text);
    // Text that is no number gives 0, which both callers take as no turn: "PROD,abc" yields PROD
    // and 0.
    number = strtol(comma + 1, nullptr, 10);
    return true;
}

std::string Decimal(long value) {
    char text[32];
    snprintf(text, sizeof text, "%ld", value);
    return text;
}

} // namespace

// ---- the sync freeze ----

// The owner of a freeze that no thread holds (the mirror-loss freeze): it ends only by its time limit.
constexpr uint64_t kNoFreezeOwner = ~uint64_t(0);

uint64_t LockThreadToken() {
    static std::atomic<uint64_t> next{0};
    // Counting starts at 1, so no thread's token equals the 0 that m_freezeOwner holds outside a
    // freeze.
    thread_local const uint64_t token = ++next;
    return token;
}

bool tRecordLockServer::WaitWhileFrozen(std::unique_lock<std::mutex> &lock) {
    const uint64_t me = LockThreadToken();
    bool mirrorLoss = false;
    // The freezing thread passes straight through; others sleep with the lock given up and hold it
    // again on return, so the caller can act before a new freeze starts.
    while (m_frozen && m_freezeOwner != me) {
        // Remembered across slices, because another thread may start a freeze of its own before
        // this one wakes.
        mirrorLoss = mirrorLoss || m_freezeOwner == kNoFreezeOwner;
        // Slices, so that a freeze whose holder went away is ended by the next waiter after the limit.
        m_freezeEnded.wait_for(lock, std::chrono::milliseconds(100));
        // m_frozen is tested again because the freeze may have ended during the wait.
        if (m_frozen && Steady() - m_freezeStart > m_freezeEnd)
            EndSyncFreezeLocked(m_freezeOwner == kNoFreezeOwner ? "mirror-loss freeze over"
                                                                : "time limit passed");
    }
    return mirrorLoss;
}

void tRecordLockServer::FreezeLocked(uint64_t owner, double limit) {
    m_frozen = true;
    m_freezeOwner = owner;
    m_freezeStart = Steady();
    // A length, not a point in time: with a start of 1000 and a limit of 30, the freeze is overdue
    // once Steady() passes 1030.
    m_freezeEnd = limit;
}

void tRecordLockServer::EndSyncFreezeLocked(const char *reason) {
    // Ending a freeze twice does nothing, which ReleaseLockSync relies on when the time limit was
    // quicker.
    if (!m_frozen)
        return;
    m_frozen = false;
    m_freezeOwner = 0;
    if (reason)
        LockLog("tRecordLockServer][WARN", Mode(), "Lock sync freeze released: %s.\n", reason);
    // Every waiter is woken and tests m_frozen again under the lock, since the first one through
    // may freeze the engine anew.
    m_freezeEnded.notify_all();
}

void tRecordLockServer::EndSyncFreeze(const char *reason) {
    std::lock_guard<std::mutex> guard(m_lock);
    EndSyncFreezeLocked(reason ? reason : "released");
}

bool tRecordLockServer::EndOwnSyncFreeze(const char *reason) {
    std::lock_guard<std::mutex> guard(m_lock);
    // A thread whose freeze ran out must not end the one another thread has started since; false
    // tells it that its own is over.
    if (!m_frozen || m_freezeOwner != LockThreadToken())
        return false;
    EndSyncFreezeLocked(reason ? reason : "released");
    return true;
}

bool tRecordLockServer::IsSyncFrozen() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_frozen;
}

// ---- the mirror ----

void tRecordLockServer::EndMirrorSyncLocked(const char *reason, bool freeze) {
    if (!m_mirror)
        return;
    LockLog("tRecordLockServer][ERROR", Mode(), "*** MIRROR SYNC ENDED (%s) -- SERVING WITHOUT MIRROR ***\n",
            reason ? reason : "");
    DropMirrorLocked();
    m_host->MirrorSyncEnded();
    // A running freeze keeps its owner and limit. Replacing it with the ownerless one would also
    // block the thread that is pairing.
    if (freeze && !m_frozen) {
        LockLog("tRecordLockServer][WARN", Mode(), "Lock engine held for %.0f s before serving alone.\n",
                m_mirrorLossFreeze.load());
        FreezeLocked(kNoFreezeOwner, m_mirrorLossFreeze.load());
    }
}

bool tRecordLockServer::MirrorLockCommand(int16_t command, const char *arg, int16_t &status) {
    std::shared_ptr<tRecordLockEngine> mirror;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_mirror)
            return false;
        // A link that is down counts as handled, with status -44; false is kept for having no
        // mirror and leaves status untouched.
        if (!LinkUp()) {
            status = kLinkDownStatus;
            return true;
        }
        // The command runs without m_lock, so a slow mirror does not hold up the engine. The
        // shared copy keeps the mirror object alive if DropMirrorLocked runs meanwhile.
        mirror = m_mirror;
    }
    tString result;
    status = mirror->LockCommand(command, arg, result);
    return true;
}

void tRecordLockServer::ForgetMirror() {
    std::lock_guard<std::mutex> guard(m_lock);
    // The hold after a mirror loss waits for the roles to settle; a node that pairs as a mirror has settled
    // them, and its partner stays frozen until this engine has taken the copy.
    if (m_frozen && m_freezeOwner == kNoFreezeOwner)
        EndSyncFreezeLocked("this node pairs as a mirror");
    if (!m_mirror)
        return;
    LockLog("tRecordLockServer][WARN", Mode(), "Mirror sync ended: this node pairs as a mirror.\n");
    // Unlike EndMirrorSyncLocked, this neither calls MirrorSyncEnded nor starts a freeze.
    DropMirrorLocked();
}

void tRecordLockServer::DropMirrorLocked() {
    m_mirror.reset();
    // The engine lets go of the mirror before giving back the link it was created over. Clearing
    // the pointer prevents a second return and makes the next EnableMirrorSync borrow afresh.
    if (m_mirrorLink) {
        m_host->ReleaseLockClientThread(m_mirrorLink);
        m_mirrorLink = nullptr;
    }
}

void tRecordLockServer::EndMirrorSync(const char *reason) {
    std::lock_guard<std::mutex> guard(m_lock);
    EndMirrorSyncLocked(reason);
}

bool tRecordLockServer::LinkUp() {
    return m_mirrorLink && m_mirrorLink->GetStatus() == kLinkOK;
}

bool tRecordLockServer::IsMirrorSyncEnabled() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_mirror != nullptr;
}

tRecordLockEngine *tRecordLockServer::GetMirrorClient() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_mirror.get();
}

bool tRecordLockServer::WaitMirrorSync() {
    std::lock_guard<std::mutex> guard(m_lock);
    return WaitMirrorSyncLocked();
}

bool tRecordLockServer::WaitMirrorSyncLocked() {
    if (!m_mirror)
        return false;
    if (LinkUp())
        return true;
    // Only the freezing thread can be here while frozen: it waits for the link it is setting up.
    for (int round = 1; m_frozen && !LinkUp(); ++round) {
        LockLog("tRecordLockServer", Mode(), "Waiting for Mirror Sync (%d)...", round);
        m_clock->Sleep(1.0);
        if (Steady() - m_freezeStart > m_freezeEnd)
            EndSyncFreezeLocked("time limit passed");
    }
    // Reached when the link came up, when the freeze ended, or at once if there was none; the
    // link's present state is the answer in each case.
    return LinkUp();
}

int16_t tRecordLockServer::ReleaseLockSync(tString &out) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_mirror) {
            EndSyncFreezeLocked("RELEASELOCKSYNC without a mirror client");
            out += "MIRROR CONNECTION FAILED";
            return kLockCmdRefused;
        }
    }
    // The engine stays frozen meanwhile: the link is looked at every slice of a retry, so that grants go on
    // as soon as it is up.
    auto linkUp = [&] {
        // m_lock is held for each look only and is free during the sleeps, so other threads can
        // still reach the mirror and freeze state.
        std::lock_guard<std::mutex> guard(m_lock);
        return LinkUp();
    };
    for (int retry = kMirrorConnectRetries; retry > 0 && !linkUp(); --retry) {
        LockLog("tRecordLockServer", Mode(), "Waiting for Mirror Connection Complete ... Retry %d\n", retry);
        // Slice 0 does not look at the link, as the retry loop has just done so.
        for (int slice = 0; slice < kMirrorConnectSlices && !(slice > 0 && linkUp()); ++slice)
            m_clock->Sleep(1.0 / kMirrorConnectSlices);
    }
    // One hold of m_lock covers the rest: waiters woken by the end of the freeze cannot go on
    // until the mirror is confirmed or dropped.
    std::lock_guard<std::mutex> guard(m_lock);
    // Must come before WaitMirrorSyncLocked, whose sleeping loop runs only during a freeze; this
    // way it just takes a last look at the link.
    EndSyncFreezeLocked(nullptr);
    if (WaitMirrorSyncLocked()) {
        out += "RELEASELOCKSYNC OK";
        m_host->MirrorPaired();
    } else {
        LockLog("tRecordLockServer", Mode(),
                "*** MIRROR CONNECTION SYNC ERROR *** Unable to Sync with Mirror.\n");
        out += "MIRROR CONNECTION FAILED";
        // The mirror learns from the answer that it is not in step; nothing is forwarded to it.
        EndMirrorSyncLocked("mirror connection failed", false);
    }
    // The status is 0 even when the connection failed, so the partner has to read the text.
    return kLockCmdOK;
}

int16_t tRecordLockServer::EnableMirrorSync(tString &out) {
    if (m_host->GetServerMode() != kModeMaster) {
        out += "ENABLEMIRRORSYNC FAILED - IM NOT A MASTER";
        return kLockCmdRefused;
    }
    int32_t state = m_host->GetMasterState();
    if (state != kMasterStateMaster) {
        out += ("ENABLEMIRRORSYNC FAILED - INVALID MODE " + Decimal(state)).c_str();
        return kLockCmdRefused;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    // A repeated command keeps the link and mirror it finds and only reports the status again.
    if (!m_mirrorLink) {
        m_mirrorLink = m_host->GetLockClientThread();
        if (!m_mirrorLink) {
            out += "ENABLEMIRRORSYNC FAILED - MIRROR SYNC CONNECTION NOT FOUND";
            return kLockCmdRefused;
        }
    }
    if (!m_mirror)
        m_mirror = m_host->CreateMirrorClient(m_mirrorLink, m_verbose);
    // The link need not be up yet: an answer such as "ENABLEMIRRORSYNC STATUS CONNECT" is normal,
    // and ReleaseLockSync does the waiting.
    out += "ENABLEMIRRORSYNC STATUS ";
    out += GetLockClientStatusName(m_mirrorLink->GetStatus());
    return kLockCmdOK;
}

int16_t tRecordLockServer::SharedTempTurn(const char *arg, tString &out) {
    std::string name;
    long interval = 0;
    // A malformed argument or an interval of 0 or less is no error: the status is 0 and the empty
    // reply means no turn.
    if (!SplitArg(arg, name, interval) || interval <= 0)
        return kLockCmdOK;
    bool turn = false;
    {
        tEngineGuard guard(*this);
        double now = Steady();
        auto it = std::find_if(m_shTemp.begin(), m_shTemp.end(),
                               [&](const tShTempCleanup &e) { return e.Name == name; });
        if (it == m_shTemp.end()) {
            // The first caller to name an entry gets the turn. Later ones get it only after more
            // than the interval: with a start of 40 and an interval of 60, not at 100 but at
            // 100.5.
            m_shTemp.push_back({name, now});
            turn = true;
        } else if (now - it->Start > static_cast<double>(interval)) {
            // The start moves only when a turn is given, so refused callers do not postpone the
            // next one.
            it->Start = now;
            turn = true;
        }
    }
    if (turn)
        out += "OK";
    return kLockCmdOK;
}

int16_t tRecordLockServer::TableChanged(const char *arg) {
    // "<bucket>,<key>": the key is the rest of the text, commas and all.
    const char *text = arg ? arg : "";
    char *end = nullptr;
    errno = 0;
    const long bucket = strtol(text, &end, 10);
    // "12,ENV|A,B" gives bucket 12 and key "ENV|A,B". Without leading digits or a comma right
    // after them the key stays empty and the command is refused.
    const std::string key = end != text && *end == ',' ? std::string(end + 1) : std::string();
    if (errno != 0 || key.empty()) {
        LockLog("tRecordLockServer][ERROR", Mode(), "TableChanged refused: argument [%s]\n", arg ? arg : "");
        return kLockCmdRefused;
    }
    tEngineGuard guard(*this);
    tTableLocks *found;
    // The range is tested before the cast, which could otherwise turn a large number into another
    // valid bucket.
    if (bucket < INT32_MIN || bucket > INT32_MAX ||
        !CheckBucket(static_cast<int32_t>(bucket), key, "TableChanged", found))
        return kLockCmdRefused;
    // A table the engine does not know has no cache registered for it.
    if (found)
        NotifyTable(*found, "tLockList::Commit");
    return kLockCmdOK;
}

int16_t tRecordLockServer::LockCommand(int16_t command, const char *arg, tString &out) {
    switch (command) {
    case kGetLockSync: {
        std::unique_lock<std::mutex> lock(m_lock);
        // The lock is kept from the end of the wait to FreezeLocked, so two pairing threads cannot
        // both freeze. A thread that already holds the freeze does not wait and starts its limit
        // anew.
        if (m_frozen)
            WaitWhileFrozen(lock);
        FreezeLocked(LockThreadToken(), m_freezeLimit.load());
        out += "GETLOCKSYNC OK";
        return kLockCmdOK;
    }
    case kReleaseLockSync:
        return ReleaseLockSync(out);
    case kGetSlaveList:
        m_host->GetLockClientList(out);
        return kLockCmdOK;
    case kEnableMirrorSync:
        return EnableMirrorSync(out);
    case kSetSlaveList:
        m_host->SetRememberedClientList(arg ? arg : "");
        return kLockCmdOK;
    case kGetContextId: {
        std::lock_guard<std::mutex> guard(m_lock);
        out = m_state->ContextId.c_str();
        return kLockCmdOK;
    }
    case kGetMasterMode:
        out = Decimal(m_host->GetMasterState()).c_str();
        return kLockCmdOK;
    case kGetProcessId:
        out = Decimal(static_cast<long>(getpid())).c_str();
        return kLockCmdOK;
    case kGetServerMode:
        out = Decimal(m_host->GetServerMode()).c_str();
        return kLockCmdOK;
    case kOracleCleanTurn: {
        std::string environment;
        long interval = 0;
        if (!SplitArg(arg, environment, interval)) {
            out += "0";
            return kLockCmdRefused;
        }
        // An interval of 0 answers "0" without asking the host, so the environment is not added to
        // its list.
        bool turn =
            interval != 0 && m_host->OracleCleanupTurn(environment.c_str(), static_cast<int32_t>(interval));
        out += turn ? "1" : "0";
        return kLockCmdOK;
    }
    case kOracleCleanBegin:
        return m_host->OracleCleanupBegin(arg ? arg : "") ? kLockCmdOK : kLockCmdRefused;
    case kOracleCleanEnd:
        return m_host->OracleCleanupEnd(arg ? arg : "") ? kLockCmdOK : kLockCmdRefused;
    case kSharedTempTurn:
        return SharedTempTurn(arg, out);
    case kLockCmdTableChanged:
        return TableChanged(arg);
    case kGetConflictKey: {
        // "holds,stalled,token,name:port": what two masters need to settle on one of them.
        tString key;
        m_host->GetConflictKey(key);
        out = HoldsRecordLocks() ? "1," : "0,";
        out += key.c_str();
        return kLockCmdOK;
    }
    default:
        out += ("UNKNOW LOCKCOMMAND " + Decimal(command)).c_str();
        return kLockCmdUnknown;
    }
}

} // namespace vandrel
