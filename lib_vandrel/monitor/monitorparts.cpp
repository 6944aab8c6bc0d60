/*
 * Fills the server's parts table with callbacks that start the monitor job, append the memory
 * status and make a tSockMonitor, which is handed ownership of the connection's buffer.
 */
#include "lib_vandrel/monitor/monitorparts.h"

#include "lib_vandrel/listeners/memorystatus.h"
#include "lib_vandrel/monitor/monitorjob.h"
#include "lib_vandrel/monitor/sockmonitor.h"
#include "lib_vandrel/qorglobals/serverparts.h"

namespace vandrel {

void InstallMonitorParts(tServerParts &parts) {
    parts.startMonitorJob = &StartMonitorJob;
    parts.appendMemoryStatus = [](tString &text) { GetMemoryStatusInfo(text); };
}

void InstallMonitorSessionParts(tServerParts &parts) {
    parts.sessionMakers.monitor = [](std::unique_ptr<tCommBuffer> buffer) -> std::unique_ptr<tSockConn> {
        return std::make_unique<tSockMonitor>(std::move(buffer));
    };
}

} // namespace vandrel
