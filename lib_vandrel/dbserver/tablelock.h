#pragma once

#include <optional>

#include "lib_base/stringz.h"
#include "lib_vandrel/qorglobals/namedlock.h"
#include "lib_vandrel/qorglobals/qorglobals.h"

namespace vandrel {

// The named lock of environment and table (key ALIAS/TABLE) for the life of the object, when the server's
// global state is there; it serialises structural work on one table across sessions. The names are
// upper-cased as the definition cache and the lock engine key a table, so that two spellings of one table
// take one lock.
class tTableLock {
public:
    tTableLock(const char *alias, const char *table, tNamedLockMode mode = tNamedLockMode::Exclusive)
        : tTableLock(QORGlobals(), alias, table, mode) {}
    tTableLock(tQORGlobals *globals, const char *alias, const char *table,
               tNamedLockMode mode = tNamedLockMode::Exclusive) {
        if (globals == nullptr)
            return;
        tString name(alias ? alias : ""), tag(table ? table : "");
        name.Upper();
        tag.Upper();
        guard_.emplace(globals->NamedLocks(), name.c_str(), tag.c_str(), mode);
    }

private:
    std::optional<tNamedLockGuard> guard_;
};

} // namespace vandrel
