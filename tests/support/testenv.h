#pragma once

#include <gtest/gtest.h>

#include <string>

namespace vandrel::test {

// True when the run is CI's, where every server the tests need must be there.
bool UnderCI();

// The value of an environment variable, or "" when it is not set.
std::string EnvOrEmpty(const char *name);

} // namespace vandrel::test

// Reads the connection string of a real server from the environment into `var`. Without it the test is
// skipped, except under CI, where a missing server is a failure.
#define VANDREL_REQUIRE_ENV(var, name)                                                                       \
    std::string var = ::vandrel::test::EnvOrEmpty(name);                                                     \
    if (var.empty()) {                                                                                       \
        if (::vandrel::test::UnderCI())                                                                      \
            FAIL() << name << " is not set: the server this test needs is missing";                          \
        GTEST_SKIP() << name << " is not set";                                                               \
    }
