/*
 * Holds the one process-wide pointer through which new connections find their host.
 */
#include "lib_vandrel/lockconn/lockservicehost.h"

#include <atomic>

namespace vandrel {

namespace {
// Not owned: replacing it deletes nothing.
std::atomic<tLockServiceHost *> gHost{nullptr};
} // namespace

tLockServiceHost::~tLockServiceHost() = default;

tLockServiceHost *LockServiceHost() {
    return gHost.load();
}

void SetLockServiceHost(tLockServiceHost *host) {
    gHost.store(host);
}

} // namespace vandrel
