/*
 * Gives the lock engine interface its fallback behaviour, so that an engine with no mirror,
 * location notices or posting need not override those calls. The two name builders overwrite out
 * and return it, ready for use in the same expression.
 */
#include "lib_vandrel/lockserver/lockengine.h"

namespace vandrel {

tRecordLockEngine::~tRecordLockEngine() = default;

bool tRecordLockEngine::NotifyLocation(int32_t, const char *) {
    return false;
}

tRecordLockEngine *tRecordLockEngine::GetMirrorClient() {
    return nullptr;
}

tString &tRecordLockEngine::GetAlterTableLockName(tString &out, const char *table) {
    out = "#ALTERTABLE_";
    if (table)
        out += table;
    return out;
}

tString &tRecordLockEngine::GetOracleCleanLockName(tString &out, const char *environment) {
    out = "#ORACLEAN_";
    if (environment)
        out += environment;
    return out;
}

std::unique_ptr<tPostedChange> tRecordLockEngine::PostChange(tPostKind, uint32_t, int32_t, const char *,
                                                             int64_t, int32_t) {
    return nullptr;
}

} // namespace vandrel
