#pragma once

#include <optional>

#include "lib_vandrel/qorglobals/namedlock.h"
#include "lib_vandrel/qorglobals/qorglobals.h"

namespace vandrel {

// The named lock of environment and table (key alias/table) for the life of the object, when the server's
// global state is there; it serialises structural work on one table across sessions.
class tTableLock {
public:
    tTableLock(const char *alias, const char *table) {
        if (tQORGlobals *globals = QORGlobals())
            guard_.emplace(globals->NamedLocks(), alias, table);
    }

private:
    std::optional<tNamedLockGuard> guard_;
};

} // namespace vandrel
