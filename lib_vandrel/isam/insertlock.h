#pragma once

#include <memory>

namespace vandrel {

// The named lock of (environment alias, table) across the process's sessions, for an insert whose record
// number the DBMS gives and that reads the number back: held until the handle is released. The server hands
// its maker at start; without one no lock is taken. Any thread.
using tTableLockMaker = std::shared_ptr<void> (*)(const char *alias, const char *table);
void SetTableLockMaker(tTableLockMaker maker);
std::shared_ptr<void> HoldTableLock(const char *alias, const char *table);

} // namespace vandrel
