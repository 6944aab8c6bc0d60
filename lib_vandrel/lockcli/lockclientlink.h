#pragma once

#include <cstdint>
#include <memory>

#include "lib_base/stringz.h"
#include "lib_vandrel/lockserver/lockhost.h"

namespace vandrel {

class tRecordLockEngine;

// The lock-client link thread as the global state uses it: a SLAVE's link to its master, a MASTER's SYNC
// link to its mirror. tLockClientConnThread implements it (MakeLockClientLink). Created under
// the process-wide lock-client link lock, owned by the global state (deleted by ReleaseAll after the thread
// registry has stopped it). References are counted under the link's own lock; the link's shutdown waits for
// all but one of them.
class tLockClientLink : public tMirrorLink {
public:
    ~tLockClientLink() override = default;

    // Starts the thread and returns once its body runs; false when it could not start.
    virtual bool StartLink() = 0;
    virtual bool IsConnected() = 0;
    virtual void AddReference() = 0;
    virtual void ReleaseReference() = 0;
    // A remote lock engine over this link (the mirror's client, or a SLAVE's engine); deleting it does not
    // end the link.
    virtual std::unique_ptr<tRecordLockEngine> CreateRemoteEngine(bool verbose) = 0;
    // A data session's engine: bound to the link's location of now (given back in location), it refuses
    // every call once the link has another one, since the partner no longer holds the session's locks.
    virtual std::unique_ptr<tRecordLockEngine> CreateSessionEngine(bool verbose, int32_t &location) = 0;
    // Drops the connection at once without waiting (the thread reconnects on its next cycle). Safe to call
    // under the lock engine's lock.
    virtual void DropConnection() {}
    // The master the link is connected to now; false when it is not connected.
    virtual bool GetConnectedMaster(tString & /*host*/, int32_t & /*port*/) { return false; }
    // Tests the connection now instead of at the next cycle (the mirror saw its master's SYNC connection
    // end). Never waits.
    virtual void ProbeNow() {}
    // Waits for the link as a remote engine call does before its first call; true when it is up.
    virtual bool WaitLockClient() { return IsConnected(); }
    // True when the link has settled its partner, context and location (status OK).
    virtual bool IsReady() { return IsConnected(); }
    // This node's location on the partner's lock server; 0 until the link has one.
    virtual int32_t GetLinkLocation() { return 0; }
};

} // namespace vandrel
