#pragma once

namespace vandrel {

// Registers every driver this build has in the driver registry: the one place that names them.
void RegisterBuiltInDrivers();

} // namespace vandrel
