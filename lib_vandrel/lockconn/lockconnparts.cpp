/*
 * Builds a tSockLockServer over the given buffer, whose ownership moves into it, behind the
 * tSockConn base.
 */
#include "lib_vandrel/lockconn/lockconnparts.h"

#include "lib_common/commbuffer.h"
#include "lib_vandrel/lockconn/socklockserver.h"

namespace vandrel {

std::unique_ptr<tSockConn> MakeLockSession(std::unique_ptr<tCommBuffer> buffer) {
    return std::make_unique<tSockLockServer>(std::move(buffer));
}

} // namespace vandrel
