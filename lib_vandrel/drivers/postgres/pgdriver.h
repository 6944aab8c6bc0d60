#pragma once

namespace vandrel {

// Registers the PostgreSQL driver under "POSTGRES" in the driver registry.
void RegisterPostgresDriver();

} // namespace vandrel
