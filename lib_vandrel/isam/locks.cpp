#include "lib_vandrel/isam/isamfile.h"

namespace vandrel {

int16_t tISAMFile::Lock(bool, int64_t) {
    return -31;
}

int16_t tISAMFile::MultLock(const char *, tString &) {
    return -31;
}

int16_t tISAMFile::UnLock(bool, int64_t) {
    return 0;
}

void tISAMFile::GetLockInfo(int64_t, tString &text) {
    text = m_pendingLockMessage;
    m_pendingLockMessage.Clear();
}

int32_t tISAMFile::GetLockCount() {
    return m_locked.Count();
}

bool tISAMFile::GetDBLockQuery(tString &, int64_t) {
    return false;
}

} // namespace vandrel
