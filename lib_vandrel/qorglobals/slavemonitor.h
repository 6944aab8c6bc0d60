#pragma once

#include <memory>
#include <mutex>
#include <string_view>

#include "lib_base/stringz.h"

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

    // Under Lock: true when the client is connected and passed the administrative check.
    bool Ready();
    // Under Lock: drops the connection (the next snapshot connects again).
    void Drop();

    std::mutex Lock;
    std::unique_ptr<tManagerClient> Client;
    // Request 250 answered 0 on this connection.
    bool LoggedIn = false;
};

// Appends the user list a slave sent (lines ended by 0x01, fields ended by 0x02) to out, each line with its
// server field (the 17th) replaced by slave ("host:port") and every empty field given one blank. A line with
// fewer fields is padded with blank fields up to the server field.
void AppendSlaveUserLines(std::string_view list, const char *slave, tString &out);

} // namespace vandrel
