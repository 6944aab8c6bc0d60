#pragma once

#include <cstdint>
#include <string>

#include "lib_base/stringz.h"
#include "lib_vandrel/lockserver/lockhost.h"

namespace vandrel {

class tConfigCache;
class tLockServerConn;
class tRecordLockServer;
class tThreadList;

// What the lock service uses of the server state beyond what its engine uses: the lock-protocol connections
// (tLockServerConn) and the lock-client link (tLockClientConnThread) read the settings, register themselves,
// ask whether the node serves, and drive the mastership of a MASTER and its mirror through it. The global
// state implements it; this layer lies below the global state and sees nothing else of it.
class tLockServiceHost : public tLockEngineHost {
public:
    ~tLockServiceHost() override;

    // The settings, for the keys read when a connection starts.
    virtual tConfigCache &Config() = 0;
    // General/LockSecret in clear; empty when not set. Never logged.
    virtual const std::string &GetLockSecret() const = 0;
    // The process's thread registry (may be null in tests that start no threads).
    virtual tThreadList *GetRegistry() = 0;
    // The in-process lock engine that the connections serve.
    virtual tRecordLockServer *GetLockServer() = 0;
    // Copy the address; true when the host is set and the port above 0.
    virtual bool GetMasterAddress(tString &host, int32_t &port) = 0;
    virtual bool GetMirrorAddress(tString &host, int32_t &port) = 0;
    // A SLAVE's link found that its master does not hold the locks made at location (the master is a new
    // process, or it dropped the location): every session whose locks were there is ended.
    virtual void LockLocationLost(int32_t /*location*/) {}

    // The registered lock-protocol connections: a connection registers once its hello is accepted (it gets
    // its location there), tells a change of location, and unregisters at its end. The host does not own
    // them.
    virtual void AddLockConn(tLockServerConn *conn) = 0;
    virtual void RemoveLockConn(tLockServerConn *conn) = 0;
    virtual void NotifyLockClientList(tLockServerConn *conn) = 0;
    // conn claims location, which other registered connections of the same SLAVE (address, announced port,
    // proof) still have: they hand it over, and the claim returns once none of them is serving a request any
    // more. False when no such connection has it.
    virtual bool ClaimLocation(tLockServerConn & /*conn*/, int32_t /*location*/) { return false; }
    // True when a registered connection other than `except` that was not handed over has that location (a
    // SLAVE's newer connection serves it).
    virtual bool LocationServed(int32_t /*location*/, const tLockServerConn * /*except*/) { return false; }
    // One request received on a lock-protocol connection.
    virtual void CountLockRequest() = 0;
    // True when this node refuses a change of its engine to a lock peer of that kind (release: the change
    // gives something back).
    virtual bool LockServiceRefuses(int32_t peerKind, bool release) = 0;

    // The mirror's watch on its master. Synced from a pairing that ended in step until the master's SYNC
    // connection ends or stays silent (Lost); OutOfStep: a pairing failed, the link pairs again and never
    // takes over.
    enum class tMirrorSync { None, Synced, Lost, OutOfStep };
    virtual tMirrorSync GetMirrorSync(double &lostAt) = 0;
    // Marks the sync lost when the master's SYNC connection has been silent longer than seconds.
    virtual void CheckMirrorSyncSilence(double seconds) = 0;
    // The master stopped answering at silentAt (steady seconds): true when the mirror was in step until then.
    virtual bool MirrorMayTakeOver(double silentAt) = 0;
    static constexpr double kTakeoverWindow = 5.0;

    // The mastership as the link settles it. BeginMirrorMode: this node pairs as the mirror of the partner;
    // true when in step. MasterConflict: both are MASTER and this node yields. SetConflictLoser: a master
    // that lost a conflict while holding locks stops granting until it is settled. BecomeMaster: the mirror
    // takes over.
    virtual bool BeginMirrorMode() = 0;
    virtual void MasterConflict(bool recovery) = 0;
    virtual void SetConflictLoser(bool on) = 0;
    virtual void BecomeMaster() = 0;
    // The stall watch of a MASTER paired with its mirror. NoteAlive: the beat, true when it found the node
    // stalled; ArmStallWatch: the link has just paired this master with its mirror, before the mirror can
    // be told it is in step; ClearStall: the partner answered as our mirror again, or this node yielded;
    // ClearStartStall: the partner missed a whole connection attempt whose last try was at lastTry (steady
    // seconds).
    virtual bool NoteAlive(bool armed) = 0;
    virtual void ArmStallWatch() = 0;
    virtual void ClearStall() = 0;
    virtual void ClearStartStall(double lastTry) = 0;
};

// The host of the lock-protocol connections that a listener makes (they are handed only their message
// buffer): the global state while it exists, else null.
tLockServiceHost *LockServiceHost();
void SetLockServiceHost(tLockServiceHost *host);

} // namespace vandrel
