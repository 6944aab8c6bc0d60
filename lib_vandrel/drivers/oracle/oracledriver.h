#pragma once

#include <cstdint>

namespace vandrel {

class tDBConnection;
class tRecordLockEngine;

// Registers the Oracle driver under "ORACLE" and "TIBERO" in the driver registry.
void RegisterOracleDriver();

// The orphan temporary-table cleanup round an Oracle login hands its environment to: the connection, its
// CheckTempInterval in seconds and the session's lock engine; true when it started a cleanup job. The
// server's parts install the round at start (it lives above the drivers); without one, no cleanup is
// scheduled. Any thread.
using tOracleCleanupRound = bool (*)(const tDBConnection &session, int32_t intervalSeconds,
                                     tRecordLockEngine &lockEngine);
void SetOracleCleanupRound(tOracleCleanupRound round);

} // namespace vandrel
