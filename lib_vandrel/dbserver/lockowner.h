#pragma once

#include "lib_base/stringz.h"

namespace vandrel {

class tThreadStatusInfo;

// The lock-owner text of a session: what lock reports and refused locks show about the holder. It is the
// user name, "|", the comment, " (", the client address, ":", the source detail and ")", with the blanks
// around the user name and after the comment removed. Each item is copied under the session's status lock
// on its own, so a concurrent change may mix old and new values. Any thread.
void BuildLockOwnerText(tThreadStatusInfo &info, tString &out);

} // namespace vandrel
