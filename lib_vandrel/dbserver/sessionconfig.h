#pragma once

#include <cstdint>

#include "lib_base/stringz.h"
#include "lib_vandrel/dbserver/auditfields.h"

namespace vandrel {

class tCommBuffer;

// What a data session's configuration requests and internal commands switch for the session itself, beside
// the connection's own switches. Part of the session's request executor; session thread only. Everything
// starts off or empty and lives as long as the session.
struct tSessionConfig {
    // Set once request 250 has answered 0; a later failed check leaves it set.
    bool Administrative = false;
    // Query results carry memo fields also without MemoInQuery.
    bool QueryBindLobFields = false;
    bool AlterStructOnline = false;
    // The last "SH__" name a table creation generated for "%SHTMP%".
    tString LastSharedTempName;
    // Virtual locks taken with the internal command and the holder text of the last refused one.
    int32_t VirtualLockCount = 0;
    tString VirtualLockOwner;
    tAuditCustomFieldList AuditCustomFields;
};

// A command text of the configuration requests: with an "=" after the first character, the name before the
// first "=" and the value after it; otherwise the whole text is the name and the value is empty. The name
// comes trimmed and upper-cased, the value as sent.
void SplitCommand(const tString &command, tString &name, tString &value);

// Every PWD= and Password= value of a connection text (items separated by ";" or line ends) becomes "*****".
void MaskConnectionSecrets(tString &text);

// The request of the commands that carry a code and an argument (internal commands, information items, the
// replay commands): a code byte, an int16 length n and n bytes. A length of 0 means no argument. False when
// the request is cut short or n is negative or past the bytes left; such a request runs nothing.
bool ReadCodeAndArgument(tCommBuffer &buffer, uint8_t &code, tString &argument, bool &hasArgument);

} // namespace vandrel
