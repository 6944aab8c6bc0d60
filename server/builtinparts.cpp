#include "server/builtinparts.h"

#include "lib_vandrel/qorglobals/serverparts.h"

namespace vandrel {

void InstallServerParts() {}

} // namespace vandrel
