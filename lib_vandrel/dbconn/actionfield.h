#pragma once

#include <cstdint>

#include "lib_base/list.h"
#include "lib_base/stringz.h"
#include "lib_vandrel/dbconn/dbmem.h"

namespace vandrel {

// One column concerned by an ALTERFILE request: its new and current type, length and decimals and what
// changed. Built by the ALTERFILE handler (which starts from the current column, so unchanged attributes
// have equal old and new values) and consumed by the connection's restructuring operations, which may
// overwrite the flags with plan codes of their own. Lists of actions own them (tActionFieldList).
class tActionField {
public:
    enum : uint16_t {
        ADDED = 0x0002,
        DROPPED = 0x0004,
        TYPE_CHANGED = 0x0008,
        LENGTH_CHANGED = 0x0010, // never set when the new type is 'M'
        DECIMALS_CHANGED = 0x0020,
    };

    // Name without leading or trailing blanks; old values equal to the new ones; no flags.
    tActionField(const char *name, char type, uint16_t length, uint16_t decimals);
    virtual ~tActionField() = default;
    VANDREL_DBCONN_MEMORY(MC_tActionField)

    tString Name;
    char Type;
    char OldType;
    uint16_t Length;
    uint16_t OldLength;
    uint16_t Decimals;
    uint16_t OldDecimals;
    uint16_t Flags = 0;
};

using tActionFieldList = tAutoArray<tActionField>;

} // namespace vandrel
