#pragma once

#include <cstdint>
#include <string_view>

namespace vandrel {

// Hash of a table's full name (ENV|TABLE, upper case): a definition's hash id and the lock engine's bucket
// (0..511). Bytes count as signed 8-bit values, so a byte above 127 adds b - 256. Pure and thread-safe.
inline int32_t TableKeyHash(std::string_view text) {
    uint32_t h = 0; // unsigned arithmetic wraps cleanly; only the low 9 bits matter
    for (char c : text)
        h = h * 31u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    return static_cast<int32_t>(h & 511u);
}

inline int32_t TableKeyHash(const char *text) {
    return TableKeyHash(text ? std::string_view(text) : std::string_view());
}

} // namespace vandrel
