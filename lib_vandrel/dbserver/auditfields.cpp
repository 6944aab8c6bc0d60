/*
 * Keeps the audit fields in a sorted vector. Apply and Find share one binary search, which yields
 * either the match or the insertion point that preserves the order.
 */
#include "lib_vandrel/dbserver/auditfields.h"

#include <cstring>

namespace vandrel {

size_t tAuditCustomFieldList::Position(const char *name, bool &found) const {
    size_t low = 0;
    size_t high = fields_.size();
    found = false;
    while (low < high) {
        const size_t middle = (low + high) / 2;
        const int order = std::strcmp(fields_[middle].Name.c_str(), name);
        if (order == 0) {
            found = true;
            return middle;
        }
        if (order < 0)
            low = middle + 1;
        else
            high = middle;
    }
    // Without a match, low is the first entry greater than name, or the size: B sought in {A, C}
    // ends at 1.
    return low;
}

void tAuditCustomFieldList::Apply(const char *name, const char *value) {
    if (name == nullptr)
        return;
    // A null value counts as empty, so it removes a known name.
    const char *text = value ? value : "";
    bool found;
    const size_t at = Position(name, found);
    if (!found) {
        fields_.insert(fields_.begin() + static_cast<std::ptrdiff_t>(at), tAuditCustomField{name, text});
        return;
    }
    if (*text == '\0')
        fields_.erase(fields_.begin() + static_cast<std::ptrdiff_t>(at));
    else
        fields_[at].Value = text;
}

// The pointer leads into the vector: a later Apply may move or erase the entry.
const tAuditCustomField *tAuditCustomFieldList::Find(const char *name) const {
    bool found;
    const size_t at = Position(name ? name : "", found);
    return found ? &fields_[at] : nullptr;
}

} // namespace vandrel
