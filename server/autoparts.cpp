// Linked into the test, benchmark and fuzz programs, which have no process entry of their own: before main
// they get what the server installs at start that holds for the whole process, the drivers and the registry
// of data sessions. The hooks of tServerParts stay theirs to install.
#include "lib_vandrel/dbserver/dbserverlist.h"
#include "server/builtindrivers.h"

namespace {

const bool kPartsInstalled = (vandrel::RegisterBuiltInDrivers(), vandrel::InstallDbSessionList(), true);

} // namespace
