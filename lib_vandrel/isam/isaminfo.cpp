// The information report of an ISAM file.

#include "lib_vandrel/isam/isamfile.h"

namespace vandrel {

void tISAMFile::GetInfo(tString &text) {
    tGenericFile::GetInfo(text);
}

} // namespace vandrel
