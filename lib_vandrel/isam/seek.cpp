#include "lib_vandrel/isam/isamfile.h"

namespace vandrel {

int16_t tISAMFile::Seek(int16_t, int16_t, bool) {
    m_eof = true;
    return -25;
}

int16_t tISAMFile::KeyToRecord(const char *, int32_t, bool) {
    m_eof = true;
    return -25;
}

} // namespace vandrel
