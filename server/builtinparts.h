#pragma once

namespace vandrel {

// Installs the parts of the server that its subsystems bring (listeners, monitor job, pool job, pulse, lock
// service) into ServerParts(), before the global state exists. Each subsystem adds its one call here.
void InstallServerParts();

} // namespace vandrel
