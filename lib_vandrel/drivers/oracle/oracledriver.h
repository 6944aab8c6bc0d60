#pragma once

namespace vandrel {

// Registers the Oracle driver under "ORACLE" and "TIBERO" in the driver registry.
void RegisterOracleDriver();

} // namespace vandrel
