#include "server/builtinparts.h"

#include "lib_vandrel/listeners/listenerparts.h"
#include "lib_vandrel/qorglobals/serverparts.h"

namespace vandrel {

void InstallServerParts() {
    InstallListenerParts(ServerParts());
}

} // namespace vandrel
