#pragma once

// The folder of a server under test over the stand-in OCI library: the client homes of tests/support/ocihome.h
// (TNS_ADMIN, ORACLE_HOME and TB_HOME) and the script and log of the stand-in, named after the running test.
// Made by a fixture's SetUp and removed by its TearDown.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/ocihome.h"
#include "tests/support/standinscript.h"

namespace vandrel::test {

class tOCIE2EHome {
public:
    void Make(const std::string &prefix) {
        dir = std::filesystem::temp_directory_path() /
              (prefix + "-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        EXPECT_TRUE(homes_.Make(dir)) << homes_.Failure();
        script = (dir / "e2e.script").string();
        log = tStandinLog((dir / "e2e.log").string());
    }
    void Remove() { std::filesystem::remove_all(dir); }
    std::string OracleHome() const { return homes_.OracleHome(); }
    std::string TiberoHome() const { return homes_.TiberoHome(); }
    std::string TnsAdmin() const { return homes_.TnsAdmin(); }

    std::filesystem::path dir;
    std::string script;
    tStandinLog log;

private:
    tOCIHome homes_;
};

} // namespace vandrel::test
