#pragma once

// Included by a suite whose every statement on a stand-in has a rule (or is DDL its catalogue follows): the
// stand-ins of the process then fail any other statement ("no rule answers: ..."), as a DBMS fails a
// statement it cannot run. See tests/standins/odbc/README.md, "Strict mode".

#include <cstdlib>

namespace vandrel::test {
namespace {
// Set before main, so before the first connection reads its script; a test process's children (a server
// under test) inherit it.
[[maybe_unused]] const bool kStandinStrict = ::setenv("VANDREL_STANDIN_STRICT", "1", 0) == 0;
} // namespace
} // namespace vandrel::test
