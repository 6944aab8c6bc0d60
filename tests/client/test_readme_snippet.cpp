// labels: pg e2e serve
// The README's first program and the lines that build and run it, taken from the README as it stands and
// run as written against the tree's libkvapi.so: against the server of scripts/serve when CI names its port
// (VANDREL_SERVE_PORT), otherwise against a server of its own with the same demo table.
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

// The README as it stands (named by the build: a compiler cache may give __FILE__ relative to its base).
std::string Readme() {
    std::ifstream in(VANDREL_README_PATH);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The first block fenced as `fence` from `from` on, empty when there is none; `end` is set where the
// search goes on.
std::string Block(const std::string &readme, const std::string &fence, size_t from, size_t &end) {
    const std::string open = "```" + fence + "\n";
    const size_t start = readme.find(open, from);
    if (start == std::string::npos)
        return "";
    const size_t close = readme.find("```", start + open.size());
    if (close == std::string::npos)
        return "";
    end = close + 3;
    return readme.substr(start + open.size(), close - start - open.size());
}

// Built and run as the README says, in a folder that stands for the tree's: first.c beside a link to the
// build tree, the README's shell lines after the program run there as written; the program is pointed at the
// test's server (table and port as its arguments).
TEST(ReadmeSnippet, TheFirstProgramBuildsAndPrintsTheDemoRowsFromTheReadmesLines) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a program built as the README says has no sanitizer runtime for this library";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "a program built as the README says has no sanitizer runtime for this library";
#endif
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
    const std::string readme = Readme();
    size_t after = 0;
    const std::string code = Block(readme, "c", 0, after);
    ASSERT_NE(code.find("ZQ_Connect"), std::string::npos) << "no C program in the README";
    const std::string lines = Block(readme, "sh", after, after);
    ASSERT_NE(lines.find("first.c"), std::string::npos) << "no lines that build the program after it";

    std::string script = "set -e\n";
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);)
        script += line.rfind("./first", 0) == 0 ? line + " DEMO_CUSTOMERS " + std::to_string(port) + "\n"
                                                : line + "\n";
    // The program compiles without a warning, too.
    script += VANDREL_HOST_CC " -std=c99 -Wall -Werror -fsyntax-only first.c $(pkg-config --cflags kvapi)\n";

    char pattern[] = "/tmp/vandrel-snippet-XXXXXX";
    const std::string dir = ::mkdtemp(pattern);
    std::ofstream(dir + "/first.c") << code;
    std::ofstream(dir + "/lines.sh") << script;
    // KVAPI_LIBRARY_PATH is <build>/client/libkvapi.so.
    const std::filesystem::path build = std::filesystem::path(KVAPI_LIBRARY_PATH).parent_path().parent_path();
    std::filesystem::create_directory_symlink(std::filesystem::absolute(build), dir + "/build");
    int rc = 0;
    const std::string out = Shell("cd " + dir + " && env -u PKG_CONFIG_PATH bash lines.sh", rc);
    std::filesystem::remove_all(dir);
    ASSERT_EQ(rc, 0) << script << out;
    EXPECT_NE(out.find("1 CODE=C00001 NAME=Ada Lovelace"), std::string::npos) << out;
    EXPECT_NE(out.find("2 CODE=C00002 NAME=Grace Hopper"), std::string::npos) << out;
    // The library writes nothing of its own to the program's output or error unless kvapi.ini asks for it.
    EXPECT_EQ(out.find("[Thread"), std::string::npos) << out;
}

} // namespace
} // namespace vandrel::test
