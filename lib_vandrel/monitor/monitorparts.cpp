#include "lib_vandrel/monitor/monitorparts.h"

#include "lib_vandrel/listeners/memorystatus.h"
#include "lib_vandrel/monitor/monitorjob.h"
#include "lib_vandrel/qorglobals/serverparts.h"

namespace vandrel {

void InstallMonitorParts(tServerParts &parts) {
    parts.startMonitorJob = &StartMonitorJob;
    parts.appendMemoryStatus = [](tString &text) { GetMemoryStatusInfo(text); };
}

} // namespace vandrel
