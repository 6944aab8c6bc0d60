#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "lib_base/critsec.h"
#include "lib_base/stringz.h"
#include "lib_vandrel/lockcli/lockclientlink.h"
#include "lib_vandrel/lockserver/lockhost.h"

namespace vandrel {

class tCommBuffer;
class tQORGlobals;
class tRecordLockEngine;
class tSockConn;
class tSockServer;
class tThread;

// The manager-client connection of a SLAVE to its master's monitor side (the client library provides it).
class tMasterManager {
public:
    virtual ~tMasterManager() = default;
    // 0 when connected, else the client's error status.
    virtual int16_t Connect(const char *host) = 0;
    // Logs in as the group's administrator; 0 or the master's refusal.
    virtual int16_t Authenticate(const char *user, const char *password) = 0;
    // A key of the master's ini file (empty unless the status is 0).
    virtual int16_t ReadIniString(const char *section, const char *key, const char *def, tString &out) = 0;
    virtual void Disconnect() = 0;
};

// Makes the session object that serves one admitted connection, handed the message buffer that holds its
// hello (read position behind the kind byte).
using tSessionMaker = std::function<std::unique_ptr<tSockConn>(std::unique_ptr<tCommBuffer>)>;

// The session maker of each hello kind. A listener takes them when it starts; the layer that owns each
// session class installs its own. A listener closes a connection whose kind has no maker, as one of an
// unknown kind.
struct tSessionMakers {
    tSessionMaker data;    // kind '0', a data session
    tSessionMaker monitor; // kind '1', a monitor session
    tSessionMaker lock;    // kind '2', a lock-protocol connection
};

// The parts of the server that the start routine starts and that other subsystems bring: one hook each.
// The process entry installs them once, before it creates the global state; tests install fakes. A hook that
// is not installed stands for a part that is not built in: its step is skipped (the start routine logs it
// where the part is needed for serving, the listeners).
struct tServerParts {
    // The keep-alive pulse, started at every start. Returns the running thread (owned by the thread
    // registry) or null when it could not start.
    std::function<tThread *(tQORGlobals &)> startPulse;
    // The monitor job. Returns the running thread or null.
    std::function<tThread *(tQORGlobals &)> startMonitorJob;
    // The database-pool job (a self-deleting thread), except in MASTER mode. False when it could not start.
    std::function<bool(tQORGlobals &)> startPoolJob;
    // The data listener (TLS-capable when tls), created with the server mode, its thread settings loaded and
    // listening on port. Returns the running listener (a self-deleting thread of the registry) or null when
    // it could not listen (it has logged why).
    std::function<tSockServer *(tQORGlobals &, int32_t port, bool tls)> startDataListener;
    // The monitor listener on MonitorPort; as above.
    std::function<tSockServer *(tQORGlobals &, int32_t port)> startMonitorListener;
    // The sessions the listeners make, by hello kind; handed to each listener when it starts.
    tSessionMakers sessionMakers;
    // Makes a listener re-read its thread settings.
    std::function<void(tSockServer *)> reloadListenerConfig;
    // A new, not yet started lock-client link of the given kind (0 KVAPI, 1 VANDREL, 2 SYNC) to server:port,
    // handing it the own data port; not self-deleting.
    std::function<tLockClientLink *(tQORGlobals &, int32_t kind, const char *server, int32_t port,
                                    int32_t ownPort)>
        createLockClientLink;
    // A SLAVE's manager client for the master's port (not connected).
    std::function<std::unique_ptr<tMasterManager>(int32_t port)> createMasterManager;
    // Appends the memory status block of the start and shutdown reports.
    std::function<void(tString &)> appendMemoryStatus;
};

// The process-wide lock-client link lock: serialises the creation of the link and its use by the remote
// engine.
tCriticalSection &LockClientLinkLock();

// The process's parts. Written by the process entry before the global state exists, read afterwards.
tServerParts &ServerParts();

} // namespace vandrel
