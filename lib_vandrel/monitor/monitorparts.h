#pragma once

namespace vandrel {

struct tServerParts;

// Installs the monitor job and the memory status report into the server's parts.
void InstallMonitorParts(tServerParts &parts);

} // namespace vandrel
