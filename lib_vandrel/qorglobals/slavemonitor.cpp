#include "lib_vandrel/qorglobals/slavemonitor.h"

#include "client/managerclient.h"

namespace vandrel {

tSlaveMonitor::tSlaveMonitor() = default;

tSlaveMonitor::~tSlaveMonitor() {
    if (Client)
        Client->Disconnect();
}

} // namespace vandrel
