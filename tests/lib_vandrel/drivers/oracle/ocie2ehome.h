#pragma once

// The folder of a server under test over the stand-in OCI library: an empty tnsnames.ora (TNS_ADMIN),
// ORACLE_HOME/lib/libclntsh.so and TB_HOME/lib/libtboci.so as the stand-in, and the script and log of the
// stand-in, named after the running test. Made by a fixture's SetUp and removed by its TearDown.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "tests/support/standinscript.h"

namespace vandrel::test {

class tOCIE2EHome {
public:
    void Make(const std::string &prefix) {
        dir = std::filesystem::temp_directory_path() /
              (prefix + "-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "tns");
        std::ofstream((dir / "tns" / "tnsnames.ora").string());
        for (const auto &[home, name] : {std::pair<const char *, const char *>{"orahome", "libclntsh.so"},
                                         std::pair<const char *, const char *>{"tbhome", "libtboci.so"}}) {
            std::filesystem::create_directories(dir / home / "lib");
            std::filesystem::copy_file(VANDREL_STANDIN_OCI_PATH, dir / home / "lib" / name);
        }
        script = (dir / "e2e.script").string();
        log = tStandinLog((dir / "e2e.log").string());
    }
    void Remove() { std::filesystem::remove_all(dir); }
    std::string OracleHome() const { return (dir / "orahome").string(); }
    std::string TiberoHome() const { return (dir / "tbhome").string(); }
    std::string TnsAdmin() const { return (dir / "tns").string(); }

    std::filesystem::path dir;
    std::string script;
    tStandinLog log;
};

} // namespace vandrel::test
