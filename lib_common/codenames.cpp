/*
 * Turns request codes and statuses into their names through two tables built at compile time from
 * the named lists; entries that no list fills stay null and are answered with the unknown text.
 */
#include "lib_common/codenames.h"

#include "lib_common/opcodes.h"
#include "lib_common/statuscodes.h"

#include <array>

namespace vandrel {

namespace {

constexpr const char *kUnknownOp = "OP_UNKNOWN";
constexpr const char *kUnknownStatus = "UNKNOW_STATUS";

// Dense tables indexed by the code (statuses by their negated value): a lookup is one bounds check and one
// load.
constexpr std::array<const char *, 256> MakeOpNames() {
    std::array<const char *, 256> names{};
#define VANDREL_OP_NAME(code, name) names[code] = #name;
    VANDREL_NAMED_OPCODES(VANDREL_OP_NAME)
#undef VANDREL_OP_NAME
    return names;
}

constexpr std::array<const char *, 101> MakeStatusNames() {
    std::array<const char *, 101> names{};
// Negating the status gives the index, so -86 goes to slot 86. The table is built in a constant
// expression, so a status outside 0 to -100 would not compile.
#define VANDREL_STATUS_NAME(code, name) names[-(code)] = #name;
    VANDREL_NAMED_STATUSES(VANDREL_STATUS_NAME)
#undef VANDREL_STATUS_NAME
    return names;
}

constexpr std::array<const char *, 256> kOpNames = MakeOpNames();
constexpr std::array<const char *, 101> kStatusNames = MakeStatusNames();

} // namespace

const char *GetOpName(std::int16_t code) {
    if (code < 0 || code >= static_cast<int>(kOpNames.size()))
        return kUnknownOp;
    const char *name = kOpNames[code];
    return name != nullptr ? name : kUnknownOp;
}

const char *GetErrorName(std::int32_t status) {
    // With 101 entries the lowest status accepted is -100. Checking before the negation also keeps
    // INT32_MIN from being negated, which would overflow.
    if (status > 0 || status < -static_cast<std::int32_t>(kStatusNames.size() - 1))
        return kUnknownStatus;
    const char *name = kStatusNames[-status];
    return name != nullptr ? name : kUnknownStatus;
}

} // namespace vandrel
