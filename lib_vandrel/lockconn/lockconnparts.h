#pragma once

#include <memory>

namespace vandrel {

class tCommBuffer;
class tSockConn;

// The session of a lock-protocol connection (hello kind '2'), a tSockLockServer. The process entry hands it
// to the listeners as tServerParts::sessionMakers.lock; this room lies below the global state and does not
// see tServerParts itself.
std::unique_ptr<tSockConn> MakeLockSession(std::unique_ptr<tCommBuffer> buffer);

} // namespace vandrel
