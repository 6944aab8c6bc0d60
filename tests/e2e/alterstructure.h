#pragma once

// The structure texts of an ALTERFILE request, written from a list of fields.

#include <string>
#include <vector>

namespace vandrel::test {

// One field of an ALTERFILE structure text.
struct tCol {
    std::string Name;
    char Type;
    int Length, Decimals;
};

// "name\x02type\x02length\x02decimals" per field, "\x01" between them.
inline std::string Structure(const std::vector<tCol> &cols) {
    std::string out;
    for (const tCol &c : cols) {
        if (!out.empty())
            out += '\x01';
        out += c.Name + '\x02' + std::string(1, c.Type) + '\x02' + std::to_string(c.Length) + '\x02' +
               std::to_string(c.Decimals);
    }
    return out;
}

} // namespace vandrel::test
