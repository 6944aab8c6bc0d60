/*
 * Reads environment variables for the tests; only the exact value "true" counts as CI, and unset
 * reads as empty.
 */
#include "tests/support/testenv.h"

#include <cstdlib>
#include <cstring>

namespace vandrel::test {

bool UnderCI() {
    const char *ci = std::getenv("CI");
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

std::string EnvOrEmpty(const char *name) {
    const char *value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

} // namespace vandrel::test
