/*
 * Hands out two process-wide objects, each built once, thread-safely, on first call.
 */
#include "lib_vandrel/qorglobals/serverparts.h"

namespace vandrel {

tServerParts &ServerParts() {
    static tServerParts parts;
    return parts;
}

tCriticalSection &LockClientLinkLock() {
    static tCriticalSection lock;
    return lock;
}

} // namespace vandrel
