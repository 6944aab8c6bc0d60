// Master and mirror: the mirror step of the start routine, the pairing of a mirror with its master, the
// conflict of two masters, the takeover, and the mirror's watch on its master's SYNC connection.
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "lib_base/consolelog.h"
#include "lib_base/dates.h"
#include "lib_base/memstream.h"
#include "lib_base/threads.h"
#include "lib_base/translate.h"
#include "lib_common/configcache.h"
#include "lib_common/format.h"
#include "lib_vandrel/lockcli/stopevent.h"
#include "lib_vandrel/lockconn/lockserverconn.h"
#include "lib_vandrel/lockserver/lockengine.h"
#include "lib_vandrel/lockserver/lockserver.h"
#include "lib_vandrel/qorglobals/qorglobals.h"
#include "lib_vandrel/qorglobals/serverparts.h"

namespace vandrel {

namespace {

enum : int16_t {
    kGetLockSync = 1,
    kReleaseLockSync = 2,
    kGetSlaveList = 3,
    kEnableMirrorSync = 4,
    kGetMasterMode = 7,
};

const char *T(const char *text) {
    return Translate("tQORGlobals", text);
}

void Tagged(const char *text) {
    ConsoleLogTagged("tQORGlobals", text);
}

const char *LockCommandName(int16_t command) {
    switch (command) {
    case kGetLockSync:
        return "GETLOCKSYNC";
    case kReleaseLockSync:
        return "RELEASELOCKSYNC";
    case kGetSlaveList:
        return "LOCKOP_GETSLAVELIST";
    case kEnableMirrorSync:
        return "ENABLEMIRRORSYNC";
    case kGetMasterMode:
        return "GETMASTERMODE";
    default:
        return "LOCKCOMMAND";
    }
}

int16_t SendLockCommand(tRecordLockEngine &engine, int16_t command, const char *arg, tString &result) {
    result.Clear();
    int16_t rc = engine.LockCommand(command, arg, result);
    tString line;
    line.sprintf("LockCommand %s RET %d:%s\n", LockCommandName(command), rc, result.c_str());
    Tagged(line.c_str());
    return rc;
}

bool ShuttingDown(tThreadList *registry) {
    return (registry != nullptr && registry->IsShuttingDown()) || IsStopEventSet();
}

void Box(const char *title) {
    tString text;
    text.sprintf("\n**********************************************\n%s"
                 "**********************************************\n",
                 title);
    Tagged(text.c_str());
}

} // namespace

bool tQORGlobals::CopyPartnerLocks(tRecordLockEngine &remote) {
    tString result;
    if (SendLockCommand(remote, kGetLockSync, "", result) != 0) {
        SendLockCommand(remote, kReleaseLockSync, "", result);
        return false;
    }
    // A copy that failed leaves the stream without a state, which LoadLocks refuses: nothing partial is
    // loaded.
    TMemoryStream stream;
    remote.SaveLocks(stream);
    stream.Seek(0);
    if (stream.GetDataLength() == 0 || !lockServer_->LoadLocks(stream)) {
        ConsoleLogPrintf("[ERROR] %s", T("*** MASTER LOCKS COULD NOT BE COPIED -- PAIRING RETRIED ***\n"));
        SendLockCommand(remote, kReleaseLockSync, "", result);
        return false;
    }
    Tagged(T("*** MASTER LOCKS LOADED ***\n"));
    if (settings_.LockVerbose || lockServer_->IsVerbose()) {
        tString info;
        lockServer_->GetLockInfoStr(info);
        ConsoleLogPrintf(
            "\n******** CURRENT LOCK CONTEXT ********\n%s\n**************************************\n",
            info.c_str());
    }
    SendLockCommand(remote, kGetSlaveList, "", result);
    SetRememberedClientList(result.c_str());
    return true;
}

bool tQORGlobals::EnablePartnerSync(tRecordLockEngine &remote, tString &enableResult) {
    tString result;
    SendLockCommand(remote, kEnableMirrorSync, "", enableResult);
    int16_t rc = SendLockCommand(remote, kReleaseLockSync, "", result);
    tString line;
    line.sprintf("Master Lock Context ID .... %s\n", lockServer_->GetContextId().c_str());
    Tagged(line.c_str());
    bool synced = rc == 0 && result == "RELEASELOCKSYNC OK";
    SetMirrorSync(synced ? tMirrorSync::Synced : tMirrorSync::OutOfStep);
    if (!synced)
        ConsoleLogPrintf(
            "[ERROR] %s",
            T("*** MIRROR IS NOT IN STEP WITH ITS MASTER -- PAIRING RETRIED ON THE NEXT CYCLE ***\n"));
    return synced;
}

bool tQORGlobals::MirrorStep(bool &networkStarted) {
    config_->GetString("General", "MirrorServer", "", settings_.MirrorServer);
    settings_.MirrorPort = config_->GetInteger("General", "MirrorPort", 0);

    bool connected = false;
    if (!settings_.MirrorServer.IsEmpty() && settings_.MirrorPort >= 1) {
        tString line;
        line.sprintf("*** STARTING MIRROR CONNECTION TO %s:%d ***\n", settings_.MirrorServer.c_str(),
                     settings_.MirrorPort);
        Tagged(line.c_str());
        int16_t status = 0;
        tLockClientLink *link =
            GetLockClientConnThread(2, settings_.MirrorServer.c_str(), settings_.MirrorPort, status);
        // The pairing uses the link only here; the global state owns it, so the reference goes back on
        // every way out, or the link would be deleted at the end with it still counted.
        struct tGiveBack {
            tQORGlobals *globals;
            tLockClientLink *link;
            ~tGiveBack() {
                if (link != nullptr)
                    globals->ReleaseLockClientThread(link);
            }
        } giveBack{this, link};
        if (link != nullptr) {
            double start = GetSecondsOfDay();
            for (int attempt = 0; attempt < 25; ++attempt) {
                connected = link->IsConnected();
                if (connected)
                    break;
                if (SecondsOfDaySince(start, GetSecondsOfDay()) > 2)
                    break;
                usleep(200 * 1000);
            }
        }
        if (!connected) {
            line.sprintf("*** MIRROR CONNECTION FAILED - ERROR %d ***\n", -44);
            Tagged(line.c_str());
            if (link != nullptr) {
                // The partner may be starting at this moment and have missed this node as well: neither
                // grants until the link has met it, or has missed it once more after this node listens.
                Tagged("*** NO GRANTS UNTIL THE PARTNER HAS BEEN ASKED AGAIN ***\n");
                std::lock_guard<std::mutex> guard(stallLock_);
                stalled_ = true;
                stalledAtStart_ = true;
            }
        } else {
            std::unique_ptr<tRecordLockEngine> remote = link->CreateRemoteEngine(settings_.LockVerbose);
            if (!remote)
                return false;
            tString result;
            while (connected) {
                // The partner may stay a mirror for long; a stop request ends the wait too.
                if (ShuttingDown(registry_))
                    return false;
                SendLockCommand(*remote, kGetMasterMode, "", result);
                const int32_t partnerState = std::atoi(result.c_str());
                if (partnerState == kMasterStateStart || partnerState == kMasterStateRecovery) {
                    // Both nodes are starting: neither may copy the other's state. This one starts as MASTER
                    // and the links settle the two masters by their conflict rule.
                    Tagged("*** PARTNER IS STARTING TOO -- STARTING AS MASTER, NO GRANTS UNTIL THE ROLES ARE "
                           "SETTLED ***\n");
                    {
                        // Until the links have met, either node may be the other's mirror: neither grants.
                        std::lock_guard<std::mutex> guard(stallLock_);
                        stalled_ = true;
                        stalledAtStart_ = true;
                    }
                    connected = false;
                    break;
                }
                if (partnerState != kMasterStateMirror) {
                    Tagged("*** CONNECTED TO MASTER - BEGIN MIRROR MODE ***\n");
                    Tagged("*** LOADING MASTER LOCKS ***\n");
                    if (CopyPartnerLocks(*remote))
                        break;
                } else {
                    Tagged("*** WAITING FOR MIRROR BECAME MASTER ***\n");
                }
                if (WaitStopEventFor(1000))
                    return false;
            }
            if (connected) {
                SetMasterState(kMasterStateMirror);
                if (!StartNetwork(0))
                    return false;
                networkStarted = true;
                tString syncResult;
                EnablePartnerSync(*remote, syncResult);
                if (syncResult.Find("FAILED") >= 0) {
                    ConsoleLogPrintf("[FATAL] %s",
                                     T("*** UNABLE TO START --- FAILED TO ENABLE MIRROR SYNC MODE ***\n"));
                    return false;
                }
            }
        }
    }
    if (!connected) {
        SetMasterState(kMasterStateMaster);
        NewMasterContextId();
    }
    tString line;
    line.sprintf(
        "\n********************************************************\n******** VANDREL MASTER MODE = %s "
        "********\n********************************************************\n",
        GetMasterModeTypeName(GetMasterState()));
    Tagged(line.c_str());
    return true;
}

bool tQORGlobals::BeginMirrorMode() {
    DisarmStallWatch();
    lockServer_->ForgetMirror();
    tLockClientLink *link = lockClient_.get();
    std::unique_ptr<tRecordLockEngine> remote =
        link != nullptr ? link->CreateRemoteEngine(lockServer_->IsVerbose()) : nullptr;
    if (!remote)
        return false;
    Tagged("*** CONNECTED TO MASTER - BEGIN MIRROR MODE ***\n");
    Tagged("*** LOADING MASTER LOCKS ***");
    if (!CopyPartnerLocks(*remote)) {
        SetMirrorSync(tMirrorSync::OutOfStep);
        return false;
    }
    tString enableResult;
    return EnablePartnerSync(*remote, enableResult);
}

void tQORGlobals::MasterConflict(bool recovery) {
    if (recovery)
        Box(T("******* MASTER MODE RECOVERY CONFLICT ********\n********** CHANGING MODE TO MIRROR "
              "***********\n"));
    else
        Box(T("******** MASTER MODE STARTUP CONFLICT ********\n********** CHANGING MODE TO MIRROR "
              "***********\n"));
    SetMasterState(kMasterStateMirror);
}

void tQORGlobals::GetConflictKey(tString &out) {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0)
        host[0] = '\0';
    bool stalled;
    {
        std::lock_guard<std::mutex> guard(stallLock_);
        // A stop not yet found by a beat or a request counts: the partner may ask first after a wake.
        DetectStallLocked(LockSteadySeconds());
        // Only a stop makes a node yield; the wait of a start is the same on both sides and may end on
        // one side before the other side asks.
        stalled = stalled_ && !stalledAtStart_;
    }
    out.sprintf("%d,%016llx,%s:%d", stalled ? 1 : 0, static_cast<unsigned long long>(startToken_), host,
                static_cast<int>(settings_.Port));
}

bool tQORGlobals::DetectStallLocked(double now) {
    // Armed as of the last beat before the gap.
    const bool armed = pairedSeenAt_ > 0 && lastBeat_ - pairedSeenAt_ <= 2 * kTakeoverWindow;
    if (!armed || stalled_ || now - lastBeat_ <= kTakeoverWindow)
        return false;
    stalled_ = true;
    stallPending_ = true;
    tString line;
    line.sprintf(T("*** THIS MASTER DID NOT RUN FOR %.1f s -- IT STOPS GRANTING LOCKS UNTIL ITS PARTNER HAS "
                   "BEEN ASKED AGAIN ***\n"),
                 now - lastBeat_);
    ConsoleLogPrintf("[ERROR] %s", line.c_str());
    return true;
}

bool tQORGlobals::NoteAlive(bool armed) {
    const double now = LockSteadySeconds();
    bool found;
    {
        std::lock_guard<std::mutex> guard(stallLock_);
        DetectStallLocked(now);
        found = stallPending_;
        stallPending_ = false;
        if (armed)
            pairedSeenAt_ = now;
        lastBeat_ = now;
    }
    return found;
}

void tQORGlobals::ArmStallWatch() {
    std::lock_guard<std::mutex> guard(stallLock_);
    pairedSeenAt_ = LockSteadySeconds();
}

bool tQORGlobals::IsStalled() {
    const double now = LockSteadySeconds();
    bool found, stalled;
    {
        std::lock_guard<std::mutex> guard(stallLock_);
        // A request served before the watch's first beat after a stop finds the gap itself.
        found = DetectStallLocked(now);
        stalled = stalled_;
    }
    // Nothing more goes to the old mirror, which may have taken over meanwhile.
    if (found && lockClient_)
        lockClient_->DropConnection();
    return stalled;
}

void tQORGlobals::ClearStartStall(double lastTry) {
    std::lock_guard<std::mutex> guard(stallLock_);
    if (!stalledAtStart_ || listeningSince_ <= 0 || lastTry < listeningSince_)
        return;
    stalledAtStart_ = false;
    stalled_ = false;
    lastBeat_ = LockSteadySeconds();
}

void tQORGlobals::ClearStall() {
    std::lock_guard<std::mutex> guard(stallLock_);
    stalledAtStart_ = false;
    if (stalled_)
        ConsoleLogPrintf("[WARN] %s", T("*** MASTER ROLES SETTLED AGAIN -- THE STALL IS OVER ***\n"));
    stalled_ = false;
    lastBeat_ = LockSteadySeconds();
}

void tQORGlobals::DisarmStallWatch() {
    std::lock_guard<std::mutex> guard(stallLock_);
    pairedSeenAt_ = 0;
    stallPending_ = false;
}

void tQORGlobals::BecomeMaster() {
    int pending = lockServer_->SetLocationsWithEntriesPending();
    tString line;
    line.sprintf(T("%d location(s) wait to be reclaimed by their clients.\n"), pending);
    Tagged(line.c_str());
    SetMirrorSync(tMirrorSync::None);
    SetConflictLoser(false);
    ClearStall();
    DisarmStallWatch();
    SetMasterState(kMasterStateMaster);
}

bool tQORGlobals::MayServeAlone(bool heldThroughMirrorLoss) {
    if (mode_ != SERVER_MASTER)
        return true;
    // A mirror applies its master's changes, unless they waited through a hold of its own time as master.
    if (masterState_.load() != kMasterStateMaster)
        return !heldThroughMirrorLoss;
    const bool stalled = IsStalled();
    return !conflictLoser_.load() && !stalled;
}

bool tQORGlobals::LockEngineHasLocks() {
    return lockServer_ && lockServer_->HasLocks();
}

void tQORGlobals::MirrorSyncEnded() {
    if (lockClient_)
        lockClient_->DropConnection();
}

void tQORGlobals::MirrorPaired() {
    // The partner decided by the same rule from keys read at another moment, and yielded: both holding locks
    // when this node looked, it holds this node's now and serves none of its own.
    if (conflictLoser_.exchange(false))
        ConsoleLogPrintf(
            "[WARN] %s",
            T("*** THE PARTNER PAIRED AS THIS NODE'S MIRROR -- THE MASTER CONFLICT IS SETTLED ***\n"));
}

void tQORGlobals::SetConflictLoser(bool on) {
    conflictLoser_.store(on);
}

// ---- the mirror's watch ----

tQORGlobals::tMirrorSync tQORGlobals::GetMirrorSync(double &lostAt) {
    std::lock_guard<std::mutex> guard(mirrorLock_);
    lostAt = syncLostAt_;
    return mirrorSync_;
}

void tQORGlobals::SetMirrorSync(tMirrorSync state) {
    std::lock_guard<std::mutex> guard(mirrorLock_);
    mirrorSync_ = state;
    if (state == tMirrorSync::Lost)
        syncLostAt_ = LockSteadySeconds();
}

void tQORGlobals::NoteSyncConnection(tLockServerConn *conn, bool added) {
    if (added) {
        syncInbound_ = conn;
        return;
    }
    if (conn != syncInbound_)
        return;
    syncInbound_ = nullptr;
    std::lock_guard<std::mutex> guard(mirrorLock_);
    if (mirrorSync_ == tMirrorSync::Synced) {
        mirrorSync_ = tMirrorSync::Lost;
        syncLostAt_ = LockSteadySeconds();
        ConsoleLogPrintf("[WARN] %s", T("*** THE MASTER'S SYNC CONNECTION ENDED ***\n"));
        if (lockClient_)
            lockClient_->ProbeNow();
    }
}

void tQORGlobals::CheckMirrorSyncSilence(double seconds) {
    double now = LockSteadySeconds();
    tWaiting guard(lockConnLock_);
    std::lock_guard<std::mutex> mirror(mirrorLock_);
    if (mirrorSync_ != tMirrorSync::Synced)
        return;
    double last = syncInbound_ != nullptr ? syncInbound_->GetLastRequestTime() : 0;
    if (syncInbound_ != nullptr && now - last <= seconds)
        return;
    mirrorSync_ = tMirrorSync::Lost;
    // The time the master went silent, which the link's own detection estimates alike.
    syncLostAt_ = syncInbound_ != nullptr ? last : now;
    ConsoleLogPrintf("[WARN] %s", T("*** THE MASTER'S SYNC CONNECTION IS SILENT ***\n"));
}

bool tQORGlobals::MirrorMayTakeOver(double silentAt) {
    std::lock_guard<std::mutex> guard(mirrorLock_);
    return mirrorSync_ == tMirrorSync::Lost && std::fabs(silentAt - syncLostAt_) <= kTakeoverWindow;
}

} // namespace vandrel
