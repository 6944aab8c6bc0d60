#pragma once

#include <cstdint>
#include <vector>

#include "lib_base/stringz.h"

namespace vandrel {

// One custom field the session announced to the audit trail: its name (upper case) and its value.
struct tAuditCustomField {
    tString Name;
    tString Value;
};

// The custom audit fields of one session, kept sorted by name (byte order) and found by binary search. Owned
// by the session and used on its thread only.
class tAuditCustomFieldList {
public:
    // Applies a field the audit trail accepted: a new name is inserted (also with an empty value); a known
    // name with an empty value is removed, with a value it takes the value.
    void Apply(const char *name, const char *value);
    // The entry of that name, or null.
    const tAuditCustomField *Find(const char *name) const;
    int32_t Count() const { return static_cast<int32_t>(fields_.size()); }
    const tAuditCustomField &Get(int32_t i) const { return fields_[static_cast<size_t>(i)]; }
    void Clear() { fields_.clear(); }

private:
    // The position of name, or where it would go (found tells which).
    size_t Position(const char *name, bool &found) const;

    std::vector<tAuditCustomField> fields_;
};

} // namespace vandrel
