#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vandrel {

// An index a rebuild makes again on the new table, as the catalogue described it before the change: its
// name, its uniqueness and its whole key list in order (each column with its direction, true descending),
// the deletion mark and the record number included where it had them. A plain value, owned by the rebuild.
struct tRemadeIndex {
    std::string name;
    bool unique = false;
    std::vector<std::pair<std::string, bool>> keys;
};

} // namespace vandrel
