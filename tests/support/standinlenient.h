#pragma once

// Included by a suite whose statements on a stand-in do not all have rules yet: the stand-ins of the
// process then answer a statement that no rule answers with success and no rows, instead of failing it as
// they do by default (see tests/standins/odbc/README.md, "Strict mode"). Each suite that includes it is one
// still to convert; a suite's own rules are checked all the same.

#include <cstdlib>

namespace vandrel::test {
namespace {
// Set before main, so before the first connection reads its script; a test process's children (a server
// under test) inherit it. An environment that names the mode already keeps it.
[[maybe_unused]] const bool kStandinLenient = ::setenv("VANDREL_STANDIN_STRICT", "0", 0) == 0;
} // namespace
} // namespace vandrel::test
