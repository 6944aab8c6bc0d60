#pragma once

namespace vandrel {

struct tServerParts;

// Installs the monitor job and the memory status report into the server's parts.
void InstallMonitorParts(tServerParts &parts);

// Makes the listeners serve monitor connections (hello kind '1') with tSockMonitor
// (tServerParts::sessionMakers.monitor).
void InstallMonitorSessionParts(tServerParts &parts);

} // namespace vandrel
