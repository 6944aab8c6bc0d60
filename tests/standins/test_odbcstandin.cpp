#include "tests/support/rawodbc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

class OdbcStandin : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("standin-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string ConnStr(const std::string &script) {
        std::ofstream(dir_ / "case.script") << script;
        return std::string("DRIVER=") + VANDREL_STANDIN_ODBC_PATH +
               ";SCRIPT=" + (dir_ / "case.script").string() + ";LOG=" + (dir_ / "case.log").string() +
               ";UID=sa;PWD={se;cret}";
    }
    std::string Log() {
        std::ifstream in(dir_ / "case.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::filesystem::path dir_;
};

TEST_F(OdbcStandin, AnswersScriptedRowsAndRecordsTheSqlWithoutThePassword) {
    std::string conn = ConnStr("on SELECT NAME\n  columns NAME:C:30 AGE:N\n  row 'ANNE'|42\n");
    std::string value, error;
    ASSERT_TRUE(vandrel::test::RawOdbcQueryFirstValue(conn, "SELECT NAME, AGE FROM PEOPLE", value, error))
        << error;
    EXPECT_EQ(value, "ANNE");
    std::string log = Log();
    EXPECT_NE(log.find("EXEC SELECT NAME, AGE FROM PEOPLE\n"), std::string::npos) << log;
    EXPECT_NE(log.find("PWD=***"), std::string::npos) << log;
    EXPECT_EQ(log.find("cret"), std::string::npos) << log;
}

TEST_F(OdbcStandin, ReportsScriptedDiagnostics) {
    std::string conn = ConnStr("on INSERT\n  diag 23000 2627 Violation of PRIMARY KEY constraint\n");
    std::string value, error;
    EXPECT_FALSE(vandrel::test::RawOdbcQueryFirstValue(conn, "INSERT INTO T VALUES (1)", value, error));
    EXPECT_NE(error.find("23000"), std::string::npos) << error;
    EXPECT_NE(error.find("Violation of PRIMARY KEY constraint"), std::string::npos) << error;
}

TEST_F(OdbcStandin, RefusesAScriptedLogin) {
    std::string conn = ConnStr("on connect\n  diag 28000 18456 Login failed for user 'sa'\n");
    std::string value, error;
    EXPECT_FALSE(vandrel::test::RawOdbcQueryFirstValue(conn, "SELECT 1", value, error));
    EXPECT_NE(error.find("28000"), std::string::npos) << error;
}

} // namespace
