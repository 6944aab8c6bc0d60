#pragma once

namespace vandrel {

// Registers the OPENEDGE kind in the driver registry.
void RegisterOpenEdgeDriver();

} // namespace vandrel
