/*
 * Forwards requests for a table lock to a maker held in one atomic pointer, empty until it is set.
 */
#include "lib_vandrel/isam/insertlock.h"

#include <atomic>

namespace vandrel {

namespace {

std::atomic<tTableLockMaker> g_maker{nullptr};

} // namespace

void SetTableLockMaker(tTableLockMaker maker) {
    g_maker.store(maker);
}

std::shared_ptr<void> HoldTableLock(const char *alias, const char *table) {
    // Loaded once, so the null test and the call use the same maker even while another thread
    // stores a new one.
    const tTableLockMaker maker = g_maker.load();
    return maker != nullptr ? maker(alias, table) : nullptr;
}

} // namespace vandrel
