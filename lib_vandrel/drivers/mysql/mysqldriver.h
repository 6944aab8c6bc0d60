#pragma once

namespace vandrel {

// Registers the MySQL/MariaDB driver under "MYSQL" in the driver registry.
void RegisterMySQLDriver();

} // namespace vandrel
