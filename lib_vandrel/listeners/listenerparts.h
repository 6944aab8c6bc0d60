#pragma once

namespace vandrel {

struct tServerParts;

// Plugs the data and monitor listeners into the start routine (tServerParts::startDataListener,
// startMonitorListener and reloadListenerConfig).
void InstallListenerParts(tServerParts &parts);

} // namespace vandrel
