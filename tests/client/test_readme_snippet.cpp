// labels: pg e2e serve
// The README's first program, taken from the README as it stands, built with pkg-config against the tree's
// libkvapi.so and run: against the server of scripts/serve when CI names its port (VANDREL_SERVE_PORT),
// otherwise against a server of its own with the same demo table.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "tests/lib_vandrel/dbserver/tableserver.h"
#include "tests/support/testenv.h"

namespace vandrel::test {
namespace {

std::string Shell(const std::string &command, int &rc) {
    std::string out;
    rc = -1;
    if (FILE *pipe = ::popen((command + " 2>&1").c_str(), "r")) {
        char chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
            out.append(chunk, n);
        rc = ::pclose(pipe);
    }
    return out;
}

// The first ```c block of the README.
std::string Snippet() {
    const std::filesystem::path root = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
    std::ifstream in(root / "README.md");
    std::stringstream text;
    text << in.rdbuf();
    const std::string readme = text.str();
    const size_t start = readme.find("```c\n");
    if (start == std::string::npos)
        return "";
    const size_t end = readme.find("```", start + 5);
    return end == std::string::npos ? "" : readme.substr(start + 5, end - start - 5);
}

TEST(ReadmeSnippet, TheFirstProgramPrintsTheDemoRows) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a program built as the README says has no sanitizer runtime for this library";
#endif
    const std::string servePort = EnvOrEmpty("VANDREL_SERVE_PORT");
    std::unique_ptr<tTableServer> own;
    int port = 0;
    if (!servePort.empty()) {
        port = std::atoi(servePort.c_str());
    } else {
        VANDREL_REQUIRE_ENV(pg, "VANDREL_TEST_PG");
        own = std::make_unique<tTableServer>(pg);
        own->AddEnvironment("DEMO", {});
        ASSERT_TRUE(own->Start()) << own->Failure();
        ASSERT_EQ(own->Db().Run("create table DEMO_CUSTOMERS (CODE char(6) not null default ' ', NAME char(30) "
                                "not null default ' ', CITY char(20) not null default ' ', D_E_L_E_T_ char(1) "
                                "not null default ' ', R_E_C_N_O_ int4 not null default 0, R_E_C_D_E_L_ int4 not "
                                "null default 0, constraint DEMO_CUSTOMERS_PK primary key (R_E_C_N_O_)); insert "
                                "into DEMO_CUSTOMERS (CODE, NAME, CITY, R_E_C_N_O_) values ('C00001', 'Ada "
                                "Lovelace', 'London', 1), ('C00002', 'Grace Hopper', 'Arlington', 2)"),
                  "");
        port = own->Port();
    }
    const std::string code = Snippet();
    ASSERT_NE(code.find("ZQ_Connect"), std::string::npos) << "no C program in the README";

    char pattern[] = "/tmp/vandrel-snippet-XXXXXX";
    const std::string dir = ::mkdtemp(pattern);
    std::ofstream(dir + "/first.c") << code;
    const std::string build = std::filesystem::path(KVAPI_LIBRARY_PATH).parent_path().string();
    int rc = 0;
    const std::string compiled =
        Shell("cd " + dir + " && PKG_CONFIG_PATH=" + build + "/pkgconfig-build " VANDREL_HOST_CC " -std=c99 -Wall -Werror first.c "
              "$(PKG_CONFIG_PATH=" + build + "/pkgconfig-build pkg-config --cflags --libs kvapi) -Wl,-rpath," +
              build + " -o first",
              rc);
    ASSERT_EQ(rc, 0) << compiled;
    const std::string out = Shell(dir + "/first DEMO_CUSTOMERS " + std::to_string(port), rc);
    std::filesystem::remove_all(dir);
    ASSERT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("1 CODE=C00001 NAME=Ada Lovelace"), std::string::npos) << out;
    EXPECT_NE(out.find("2 CODE=C00002 NAME=Grace Hopper"), std::string::npos) << out;
    // The library writes nothing of its own to the program's output or error unless kvapi.ini asks for it.
    EXPECT_EQ(out.find("[Thread"), std::string::npos) << out;
}

} // namespace
} // namespace vandrel::test
