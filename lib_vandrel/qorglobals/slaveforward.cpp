// The lock-connection registry does not keep manager connections to its slaves yet: a MASTER's snapshot is
// empty and every forwarded request finds no slave.
#include "lib_vandrel/qorglobals/qorglobals.h"

#include "lib_common/statuscodes.h"

namespace vandrel {

int32_t tQORGlobals::GetLockSrvMonitorInfo(tString &out, bool) {
    out.Clear();
    return 0;
}

int16_t tQORGlobals::KillSlaveUser(const char *, const char *, int32_t) {
    return COMMAND_FAILED;
}

int16_t tQORGlobals::StartSlaveTrace(const char *, const char *) {
    return COMMAND_FAILED;
}

int16_t tQORGlobals::StopSlaveTrace(const char *, const char *) {
    return COMMAND_FAILED;
}

int16_t tQORGlobals::GetSlaveTraceCount(const char *, const char *) {
    return COMMAND_FAILED;
}

int16_t tQORGlobals::GetSlaveTrace(const char *, const char *, double &, tString &out) {
    out.Clear();
    return COMMAND_FAILED;
}

} // namespace vandrel
