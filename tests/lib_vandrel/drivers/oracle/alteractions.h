#pragma once

// The actions of a restructuring as a test writes them: one line a field, turned into the list the driver
// takes (which owns the fields).

#include <cstdint>
#include <vector>

#include "lib_vandrel/dbconn/actionfield.h"

namespace vandrel::test {

struct tAction {
    const char *name;
    char type, oldType;
    int length, oldLength;
    uint16_t flags;
    int oldDecimals = 0;
};

inline void Fill(tActionFieldList &list, const std::vector<tAction> &actions) {
    for (const tAction &a : actions) {
        auto *f = new tActionField(a.name, a.type, static_cast<uint16_t>(a.length), 0);
        f->OldType = a.oldType;
        f->OldLength = static_cast<uint16_t>(a.oldLength);
        f->OldDecimals = static_cast<uint16_t>(a.oldDecimals);
        f->Flags = a.flags;
        list.Add(f);
    }
}

constexpr uint16_t kAdd = tActionField::ADDED, kDrop = tActionField::DROPPED,
                   kType = tActionField::TYPE_CHANGED, kLen = tActionField::LENGTH_CHANGED;

} // namespace vandrel::test
