#pragma once

#include <cstdint>
#include <memory>

#include "lib_vandrel/qorglobals/serverparts.h"

namespace vandrel {

// A SLAVE's manager client for its master's monitor side, over the client library's tManagerClient, with
// short connect and reply limits so that a master that is down or hung delays the SLAVE's start by seconds
// only. Owned by the global state; used by the thread that builds it and at release.
std::unique_ptr<tMasterManager> MakeMasterManager(int32_t port);

} // namespace vandrel
