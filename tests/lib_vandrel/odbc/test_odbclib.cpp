/*
 * Checks how the ODBC client library is chosen, loaded and shared between kinds of DBMS. A case
 * writes its settings through Config(), hands the cache to a loader of its own, and judges the
 * outcome by the loader's flags and the text in the error log. The first successful Load fixes the
 * library; later ones register their DBMS with it or are refused when they name another. A failed
 * first Load leaves the loader empty, so a later one can still succeed.
 */
#include "lib_vandrel/odbc/odbclib.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "lib_common/configcache.h"
#include "lib_common/errorlog.h"
#include "tests/support/standinstrict.h"

namespace vandrel {
namespace {

// Each case gets its own loader and its own ini file, so the process-wide state is left alone.
class ODBCClientLibraryTest : public ::testing::Test {
protected:
    // Process id and test name keep parallel runs apart. The error log is redirected before any
    // Load so that its messages land in this directory.
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("odbclib-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        SetErrorLogPath((dir_ / "vandrel.log").c_str());
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // The temporary stream closes at the end of its statement, so the file is complete before the
    // cache opens it. A second call destroys the cache returned by the first.
    tConfigCache &Config(const std::string &ini) {
        std::ofstream((dir_ / "vandrel.ini").string()) << ini;
        config_ = std::make_unique<tConfigCache>((dir_ / "vandrel.ini").c_str());
        return *config_;
    }

    // Gives an empty string when nothing has been logged and the file does not exist.
    std::string ErrorLog() {
        std::ifstream in(dir_ / "vandrel.log");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::filesystem::path dir_;
    // Held by the fixture so that the reference from Config() stays valid for the whole test.
    std::unique_ptr<tConfigCache> config_;
};

TEST_F(ODBCClientLibraryTest, LoadsUnixOdbcInOdbc30ModeAndRegistersFurtherDBMS) {
    tODBCClientLibrary lib;
    tConfigCache &config = Config("[General]\nODBC30=1\nODBCConnectionPool=1\n");
    ASSERT_TRUE(lib.Load("POSTGRES", "ENV1", &config));
    EXPECT_TRUE(lib.IsODBC30());
    EXPECT_TRUE(lib.IsPooling());
    EXPECT_NE(lib.Api().SQLAllocHandle, nullptr);
    EXPECT_NE(lib.Api().SQLGetPrivateProfileString, nullptr);
    EXPECT_STREQ(lib.GetLibraryName().c_str(), "libodbc.so.2");

    ASSERT_TRUE(lib.Load("MYSQL", "ENV2", &config));
    // A repeated DBMS is accepted without a second entry, even under another environment name.
    ASSERT_TRUE(lib.Load("POSTGRES", "ENV3", &config)); // already registered
    EXPECT_STREQ(lib.GetRegisteredDBMS().c_str(), "POSTGRES#MYSQL#");
}

TEST_F(ODBCClientLibraryTest, RefusesAnotherLibraryOnceOneIsLoaded) {
    tODBCClientLibrary lib;
    // The section covers MSSQL only, so POSTGRES still loads the default library first.
    tConfigCache &config = Config("[MSSQL]\nClientLibrary=LIBODBC.so.2\n");
    ASSERT_TRUE(lib.Load("POSTGRES", "ENV", &config));
    EXPECT_FALSE(lib.IsODBC30()); // ODBC30 off: the 1.0 level even though the library has the 3.0 entries
    EXPECT_FALSE(lib.IsPooling());
    EXPECT_FALSE(lib.Load("MSSQL", "ENV", &config)); // differs in letter case only
    // The refused DBMS must not be left in the list.
    EXPECT_STREQ(lib.GetRegisteredDBMS().c_str(), "POSTGRES#");
    EXPECT_NE(
        ErrorLog().find("[ERROR] - Unable to load [LIBODBC.so.2] for DBMS [MSSQL] -- Different ODBC Library "
                        "(libodbc.so.2) already loaded to [POSTGRES#]."),
        std::string::npos)
        << ErrorLog();
}

TEST_F(ODBCClientLibraryTest, RefusesALibraryWithoutTheOdbc10EntriesAndTriesAgainLater) {
    tODBCClientLibrary lib;
    // The stand-in driver exports the 3.0 handle functions but none of the 1.0 ones (SQLError,
    // SQLAllocEnv...).
    std::string ini = std::string("[DB2]\nClientLibrary=") + VANDREL_STANDIN_ODBC_PATH + "\n";
    tConfigCache &config = Config(ini);
    EXPECT_FALSE(lib.Load("DB2", "ENV", &config));
    EXPECT_FALSE(lib.IsLoaded());
    EXPECT_NE(ErrorLog().find("[ERROR] - Invalid client library ["), std::string::npos) << ErrorLog();
    EXPECT_TRUE(lib.Load("POSTGRES", "ENV", &config));
}

TEST_F(ODBCClientLibraryTest, ReportsALibraryThatCannotBeLoaded) {
    tODBCClientLibrary lib;
    tConfigCache &config = Config("[General]\nClientLibrary=/nonexistent/libodbc.so\n");
    EXPECT_FALSE(lib.Load("POSTGRES", "ENV", &config));
    EXPECT_FALSE(lib.IsLoaded());
    EXPECT_NE(ErrorLog().find("Connection [POSTGRES/ENV] could not load database client library "
                              "[/nonexistent/libodbc.so]"),
              std::string::npos)
        << ErrorLog();
}

} // namespace
} // namespace vandrel
