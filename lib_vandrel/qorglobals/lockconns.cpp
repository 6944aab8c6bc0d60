// The lock-protocol connections of the global state: registration with a free random location, the client
// list and its notification to the mirror.
#include <sys/random.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "lib_base/consolelog.h"
#include "lib_base/dates.h"
#include "lib_base/threads.h"
#include "lib_base/translate.h"
#include "lib_common/codenames.h"
#include "lib_vandrel/lockconn/lockserverconn.h"
#include "lib_vandrel/lockserver/lockserver.h"
#include "lib_vandrel/qorglobals/qorglobals.h"
#include "lib_vandrel/qorglobals/sessionlist.h"

namespace vandrel {

namespace {

constexpr int16_t kSetSlaveList = 5;
constexpr int32_t kLocations = 32767; // locations are 1..32767

int32_t RandomLocation() {
    uint16_t value = 0;
    if (getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value))
        value = static_cast<uint16_t>(GetSecondsOfDay() * 1000);
    return static_cast<int32_t>(value % kLocations) + 1;
}

} // namespace

bool tQORGlobals::LocationRegistered(int32_t location) {
    for (tLockServerConn *conn : lockConns_)
        if (conn->GetLocation() == location)
            return true;
    return false;
}

void tQORGlobals::AddLockConn(tLockServerConn *conn) {
    // The engine is asked outside the lock-connection lock: its answers may wait for a sync freeze, whose
    // holder may need the client list meanwhile.
    auto inEngine = [&](int32_t location) {
        return lockServer_ &&
               (lockServer_->IsPendingLocation(location) || lockServer_->LocationHoldsEntries(location));
    };
    // Registers the connection, giving it location unless it has one; false when another has that location.
    auto registerAt = [&](int32_t location) {
        tWaiting guard(lockConnLock_);
        if (location != 0 && LocationRegistered(location))
            return false;
        if (location != 0)
            conn->SetLocation(location);
        lockConns_.push_back(conn);
        if (conn->GetPeerKind() == kLockPeerMaster)
            NoteSyncConnection(conn, true);
        return true;
    };
    if (conn->GetLocation() != 0) {
        registerAt(0);
    } else {
        // Random draws find a free location quickly unless nearly all are taken; then walk on.
        int32_t location = 0;
        bool placed = false;
        for (int attempt = 0; attempt < 64 + kLocations && !placed; ++attempt) {
            location = attempt < 64 ? RandomLocation() : location % kLocations + 1;
            placed = !inEngine(location) && registerAt(location);
        }
        if (!placed)
            registerAt(0); // every location is taken: the connection serves without one of its own
    }
    if (lockServer_)
        lockServer_->CheckLocationTimeOut();
    SendClientListToMirror(true);
}

void tQORGlobals::RemoveLockConn(tLockServerConn *conn) {
    {
        tWaiting guard(lockConnLock_);
        auto it = std::find(lockConns_.begin(), lockConns_.end(), conn);
        if (it == lockConns_.end())
            return;
        lockConns_.erase(it);
        if (conn->GetPeerKind() == kLockPeerMaster)
            NoteSyncConnection(conn, false);
    }
    if (registry_ != nullptr && registry_->IsShuttingDown())
        return;
    SendClientListToMirror(false);
}

void tQORGlobals::NotifyLockClientList(tLockServerConn *) {
    SendClientListToMirror(false);
}

void tQORGlobals::GetLockClientList(tString &out) {
    tWaiting guard(lockConnLock_);
    for (tLockServerConn *conn : lockConns_) {
        int32_t kind = conn->GetPeerKind();
        if (kind != kLockPeerKVAPI && kind != kLockPeerSlave)
            continue;
        tString entry;
        entry.sprintf("%s,%d,%d;", conn->GetPeerAddress().c_str(), conn->GetPeerPort(), conn->GetLocation());
        out += entry;
    }
}

void tQORGlobals::SendClientListToMirror(bool registration) {
    if (!lockServer_ || !lockServer_->IsMirrorSyncEnabled())
        return;
    // The list is made and sent under one lock of its own, so that the mirror gets the lists in order; the
    // lock-connection lock is not held across the network call.
    std::lock_guard<std::mutex> order(clientListNotify_);
    tString list;
    GetLockClientList(list);
    int16_t status = 0;
    if (!lockServer_->MirrorLockCommand(kSetSlaveList, list.c_str(), status) || status == 0)
        return;
    tString text;
    if (registration) {
        text.sprintf(
            Translate("tQORGlobals",
                      "LOCKOP_SETSLAVELIST Error %i (%s) -- Failed to Notify Client list to Mirror.\n"),
            status, GetErrorName(status));
        ConsoleLogPrintf("[ERROR] %s", text.c_str());
    } else {
        text.sprintf(Translate("tQORGlobals",
                               "LOCKOP_SETSLAVELIST Error (%i) -- Failed to Notify Client list to Mirror.\n"),
                     status);
        ConsoleLogPrintf("[WARN] %s", text.c_str());
    }
}

bool tQORGlobals::LockServiceRefuses(int32_t peerKind, bool release) {
    if (mode_ == SERVER_SLAVE)
        return !release;
    if (mode_ != SERVER_MASTER)
        return false;
    if (masterState_.load() != kMasterStateMaster)
        return peerKind != kLockPeerMaster;
    // A MASTER mirrors nobody: a change over a SYNC link comes from a master this node took over from (a
    // request it had taken in before it was stopped) or one it is in conflict with, and is not applied.
    if (peerKind == kLockPeerMaster)
        return true;
    // Asked on every change, releases too, so that a master that wakes from a stop finds it at once.
    const bool stalled = IsStalled();
    return !release && (conflictLoser_.load() || stalled);
}

bool tQORGlobals::ClaimLocation(tLockServerConn &conn, int32_t location) {
    if (location == 0 || conn.GetPeerKind() != kLockPeerSlave)
        return false;
    const bool secret = !GetLockSecret().empty();
    // Taken over from the same SLAVE process only: a new process of the SLAVE has no session at the
    // location of its earlier one, whose locks go when that one's link ends.
    // The gates of the connections handed over, waited for outside the list's lock: a request one of them
    // is serving may need that lock.
    std::vector<std::shared_ptr<std::mutex>> serving;
    {
        tWaiting guard(lockConnLock_);
        for (tLockServerConn *other : lockConns_)
            if (other != &conn && other->GetLocation() == location &&
                other->GetPeerKind() == kLockPeerSlave && other->GetPeerAddress() == conn.GetPeerAddress() &&
                other->GetPeerPort() == conn.GetPeerPort() && other->GetInstance() == conn.GetInstance() &&
                (!secret || (other->IsProven() && conn.IsProven()))) {
                other->HandOverLocation();
                serving.push_back(other->ServingGate());
            }
    }
    if (serving.empty())
        return false;
    // A poll of the earlier connection ends now, and that connection with it.
    if (lockServer_)
        lockServer_->WakePolls(location);
    // A request the earlier connection still serves (one waiting out a sync freeze or the mirror's answer, a
    // release its link gave up on) ends before this connection serves anything at that location.
    for (const std::shared_ptr<std::mutex> &gate : serving)
        std::lock_guard<std::mutex> wait(*gate);
    tString line;
    line.sprintf(
        Translate("tQORGlobals", "Location %d taken over from an earlier connection of its SLAVE %s.\n"),
        location, conn.GetPeerAddress().c_str());
    ConsoleLogTagged("tQORGlobals][WARN", line.c_str());
    return true;
}

bool tQORGlobals::LocationServed(int32_t location, const tLockServerConn *except) {
    tWaiting guard(lockConnLock_);
    for (tLockServerConn *other : lockConns_)
        if (other != except && other->GetLocation() == location && !other->HandedOver())
            return true;
    return false;
}

void tQORGlobals::LockLocationLost(int32_t location) {
    const int32_t ended = sessions_ ? sessions_->KillLockLocation(location) : 0;
    tString line;
    line.sprintf(Translate("tQORGlobals",
                           "The master no longer holds the locks of location %d: %d session(s) ended.\n"),
                 location, ended);
    ConsoleLogTagged("tQORGlobals][ERROR", line.c_str());
}

} // namespace vandrel
