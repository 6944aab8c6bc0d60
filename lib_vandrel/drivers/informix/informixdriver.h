#pragma once

namespace vandrel {

// Registers the Informix driver under "INFORMIX" in the driver registry.
void RegisterInformixDriver();

} // namespace vandrel
