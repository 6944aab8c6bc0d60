#pragma once

namespace vandrel {

// Registers the SQL Server driver under "MSSQL" in the driver registry (MSSQL7 arrives as MSSQL).
void RegisterMSSQLDriver();

} // namespace vandrel
