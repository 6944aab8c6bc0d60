#pragma once

#include <memory>
#include <mutex>

namespace vandrel {

class tManagerClient;

// The master's monitor connection to one SLAVE behind a lock-protocol connection: the slave's user list for
// the monitor snapshot, and the monitor requests forwarded to the slave's sessions. Made on first use; one
// call at a time under Lock, never under the lock-connection lock. Disconnected when the last holder lets go.
struct tSlaveMonitor {
    tSlaveMonitor();
    ~tSlaveMonitor();
    tSlaveMonitor(const tSlaveMonitor &) = delete;
    tSlaveMonitor &operator=(const tSlaveMonitor &) = delete;

    std::mutex Lock;
    std::unique_ptr<tManagerClient> Client;
    // Request 250 answered 0 on this connection.
    bool LoggedIn = false;
};

} // namespace vandrel
