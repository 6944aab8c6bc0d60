// The lock-protocol connections of the global state. The lock service registers its connections here.
#include "lib_vandrel/qorglobals/qorglobals.h"

namespace vandrel {

void tQORGlobals::GetLockClientList(tString & /*out*/) {
    // No lock-protocol connection is registered until the lock service registers them.
}

} // namespace vandrel
