#pragma once

namespace vandrel {

// Registers the DB2 driver under "DB2" in the driver registry.
void RegisterDB2Driver();

} // namespace vandrel
