#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "lib_vandrel/dbconn/tabledef.h"

namespace vandrel::test {

// The fields of a definition (its indexes left out) without the named column, with its numbering: a
// definition from the server that does not name a column the table has.
inline std::unique_ptr<tTableDefinition> WithoutColumn(const tTableDefinition &def, const char *name) {
    auto out = std::make_unique<tTableDefinition>(def.GetName(), def.GetEnvironment());
    for (uint16_t i = 0; i < def.GetFieldCount(); ++i) {
        const tField *f = def.GetField(i);
        if (std::strcmp(f->Name.c_str(), name) != 0)
            out->AddField(f->Name.c_str(), f->Type, f->Length, f->Decimals, f->Registered, true);
    }
    out->SetAutoRecnoKind(def.GetAutoRecnoKind());
    out->SetLargeRecno(def.IsLargeRecno());
    return out;
}

} // namespace vandrel::test
