#pragma once

#include <cstddef>

#include "lib_base/memalloc.h"

// Gives a class operator new/delete over the tracked allocator under its memory category, so that the memory
// report counts these objects by kind.
#define VANDREL_DBCONN_MEMORY(category)                                                                      \
    static void *operator new(std::size_t size) {                                                            \
        return ::vandrel::MemAlloc(size, category, "dbconn", __LINE__);                                      \
    }                                                                                                        \
    static void operator delete(void *block) {                                                               \
        ::vandrel::MemFree(block, category, "dbconn", __LINE__);                                             \
    }
