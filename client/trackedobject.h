#pragma once

#include <cstddef>
#include <cstdint>

#include "lib_base/memalloc.h"

namespace vandrel {

// Class-level allocation from the tracked allocator under one memory category. Client objects take it as a
// base so that they are counted under their own category; the library never replaces the host program's
// global operator new.
template <int32_t Category> struct tTrackedObject {
    static void *operator new(std::size_t size) { return MemAlloc(size, Category, "client", __LINE__); }
    static void operator delete(void *block) noexcept { MemFree(block, Category, "client", __LINE__); }
};

} // namespace vandrel
