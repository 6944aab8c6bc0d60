#pragma once

#include "lib_base/sockets.h"

namespace vandrel {

class tConfigCache;

// The dead-peer bounds of connections from section GENERAL of a settings file (the server's vandrel.ini, a
// client's kvapi.ini): TCPKeepAliveIdle, TCPKeepAliveInterval, TCPKeepAliveCount and TCPUserTimeout, in
// seconds (a count for the third). Without a configuration every one has its default; a value below 0
// counts as 0, the system's own.
tDeadPeerSettings ReadDeadPeerSettings(tConfigCache *config);

} // namespace vandrel
