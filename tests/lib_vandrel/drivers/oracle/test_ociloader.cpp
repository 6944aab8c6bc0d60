#include "lib_vandrel/drivers/oracle/oci8lib.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "lib_common/configcache.h"
#include "lib_common/errorlog.h"
#include "tests/support/standinstrict.h"

namespace vandrel {
namespace {

namespace fs = std::filesystem;

// Each case has a loader of its own, its own ini file and error log, and homes holding copies of the
// stand-in library under the names the loader builds.
class OCILoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep test processes running at the same time out of
        // each other's folders.
        dir_ = fs::temp_directory_path() / ("ociloader-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // The log has to point into the new folder before a test calls Load, since ErrorLog()
        // reads this file.
        SetErrorLogPath((dir_ / "vandrel.log").c_str());
        ::unsetenv("ORACLE_HOME");
        ::unsetenv("TB_HOME");
    }
    // The variables outlive the fixture, so one left set would supply a home to a later test that
    // expects none.
    void TearDown() override {
        ::unsetenv("ORACLE_HOME");
        ::unsetenv("TB_HOME");
        fs::remove_all(dir_);
    }

    // The unnamed stream is destroyed at the end of its statement, which flushes and closes the
    // ini file before tConfigCache is given its path. Each call overwrites that file and destroys
    // the previous configuration, so a reference from an earlier call must not be used afterwards.
    tConfigCache &Config(const std::string &ini) {
        std::ofstream((dir_ / "vandrel.ini").string()) << ini;
        config_ = std::make_unique<tConfigCache>((dir_ / "vandrel.ini").c_str());
        return *config_;
    }
    // A home folder with the library at <home>/lib/<name>.
    std::string Home(const std::string &folder, const std::string &name,
                     const char *library = VANDREL_STANDIN_OCI_PATH) {
        // The returned home has no trailing slash, so a test can append "/lib/<name>" to get the
        // expected path.
        fs::path lib = dir_ / folder / "lib";
        fs::create_directories(lib);
        fs::copy_file(library, lib / name, fs::copy_options::overwrite_existing);
        return (dir_ / folder).string();
    }
    // Gives the whole log since the test began, so messages of earlier loads in the same test are
    // still in it. A log file that was never created reads as an empty string.
    std::string ErrorLog() {
        std::ifstream in(dir_ / "vandrel.log");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    fs::path dir_;
    std::unique_ptr<tConfigCache> config_;
};

TEST_F(OCILoaderTest, PathComesFromTheSectionsThenTheHomes) {
    std::string settingHome = Home("settinghome", "libclntsh.so");
    std::string variableHome = Home("varhome", "libclntsh.so");
    std::string tiberoHome = Home("tbhome", "libtboci.so");
    struct Case {
        const char *what;
        std::string ini;
        const char *dbms;
        const char *oracleHomeVariable;
        const char *tbHomeVariable;
        std::string expected;
    } cases[] = {
        {"the alias's section first",
         "[ORACLE/ENV]\nClientLibrary=/a/alias.so\n[ORACLE]\nClientLibrary=/a/dbms.so\n", "ORACLE", nullptr,
         nullptr, "/a/alias.so"},
        {"then the DBMS's section, before any home",
         "[ORACLE]\nClientLibrary=/a/dbms.so\nORACLE_HOME=" + settingHome + "\n", "ORACLE", nullptr, nullptr,
         "/a/dbms.so"},
        {"General's names the ODBC driver manager and is not read", "[General]\nClientLibrary=libodbc.so.2\n",
         "ORACLE", nullptr, nullptr, ""},
        {"the ORACLE_HOME setting before the variable", "[ORACLE]\nORACLE_HOME=" + settingHome + "\n",
         "ORACLE", "/nowhere", nullptr, settingHome + "/lib/libclntsh.so"},
        {"a trailing slash is not doubled", "[ORACLE]\nORACLE_HOME=" + settingHome + "/\n", "ORACLE", nullptr,
         nullptr, settingHome + "/lib/libclntsh.so"},
        {"the ORACLE_HOME variable without a setting", "", "ORACLE", variableHome.c_str(), nullptr,
         variableHome + "/lib/libclntsh.so"},
        {"Tibero reads TB_HOME, setting of section TIBERO", "[TIBERO]\nTB_HOME=" + tiberoHome + "\n",
         "TIBERO", variableHome.c_str(), nullptr, tiberoHome + "/lib/libtboci.so"},
        {"Tibero's variable", "", "TIBERO", nullptr, tiberoHome.c_str(), tiberoHome + "/lib/libtboci.so"},
        {"Tibero ignores ORACLE_HOME", "[ORACLE]\nORACLE_HOME=" + settingHome + "\n", "TIBERO",
         variableHome.c_str(), nullptr, ""},
        {"ClientLibrary of TIBERO", "[TIBERO]\nClientLibrary=/t/lib.so\n", "TIBERO", nullptr, nullptr,
         "/t/lib.so"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A null in the row unsets the variable, otherwise the value of the row before would still
        // be seen.
        c.oracleHomeVariable ? ::setenv("ORACLE_HOME", c.oracleHomeVariable, 1) : ::unsetenv("ORACLE_HOME");
        c.tbHomeVariable ? ::setenv("TB_HOME", c.tbHomeVariable, 1) : ::unsetenv("TB_HOME");
        tOCIClientLibrary lib;
        // Only the text of the path is compared: rows such as /a/alias.so need no file behind
        // them, and an empty expected string means no setting or variable gave a path.
        EXPECT_STREQ(lib.BuildLibraryPath(c.dbms, "ENV", &Config(c.ini)).c_str(), c.expected.c_str());
    }
}

TEST_F(OCILoaderTest, LoadsFromOracleHomeOnceAndKeepsItForEveryLaterCaller) {
    std::string home = Home("home", "libclntsh.so");
    tConfigCache &config = Config("[ORACLE]\nORACLE_HOME=" + home + "\n");
    tOCIClientLibrary lib;
    ASSERT_TRUE(lib.Load("ORACLE", "ENV", &config));
    EXPECT_TRUE(lib.IsLoaded());
    EXPECT_EQ(lib.GetLibraryPath(), (home + "/lib/libclntsh.so").c_str());
    EXPECT_NE(lib.Api().OCIStmtFetch, nullptr);
    EXPECT_NE(lib.Api().OCIClientVersion, nullptr);
    EXPECT_NE(lib.Api().OCIUserCallbackRegister, nullptr);
    EXPECT_NE(lib.Api().OCILobFreeTemporary, nullptr);
    // A Tibero connection later in the process uses the same library, whatever its settings.
    tConfigCache &other = Config("[TIBERO]\nClientLibrary=/no/such/lib.so\n");
    // Load answers true although this configuration names a file that does not exist, because the
    // library loaded first is kept. The unchanged path and the empty log below confirm that the
    // second one was not tried.
    EXPECT_TRUE(lib.Load("TIBERO", "T", &other));
    EXPECT_EQ(lib.GetLibraryPath(), (home + "/lib/libclntsh.so").c_str());
    EXPECT_EQ(ErrorLog(), "");
}

TEST_F(OCILoaderTest, NoPathOrAMissingFileFailsWithTheCouldNotLoadLine) {
    tOCIClientLibrary lib;
    // With no setting and both variables unset the path is empty, hence the empty brackets in the
    // expected message.
    EXPECT_FALSE(lib.Load("TIBERO", "ENV", &Config("")));
    EXPECT_NE(ErrorLog().find("Connection [TIBERO] could not load database (OCI8) client library []"),
              std::string::npos)
        << ErrorLog();
    // The folder "empty" is never created, so here a path is built but no file is there; the
    // message carries that full path.
    EXPECT_FALSE(
        lib.Load("ORACLE", "ENV", &Config("[ORACLE]\nORACLE_HOME=" + (dir_ / "empty").string() + "\n")));
    EXPECT_NE(ErrorLog().find("Connection [ORACLE] could not load database (OCI8) client library [" +
                              (dir_ / "empty").string() + "/lib/libclntsh.so]"),
              std::string::npos)
        << ErrorLog();
    // A path longer than the loader's 255 characters is not tried.
    std::string longPath = "/" + std::string(300, 'x') + ".so";
    // The path has 304 characters: the slash, 300 times x and ".so".
    EXPECT_FALSE(lib.Load("ORACLE", "ENV", &Config("[ORACLE]\nClientLibrary=" + longPath + "\n")));
    EXPECT_FALSE(lib.IsLoaded());
}

TEST_F(OCILoaderTest, ALibraryLackingARequiredEntryPointIsRefusedAndTheNextCallerTriesAgain) {
    struct Case {
        const char *library;
        const char *missing;
    } cases[] = {{VANDREL_STANDIN_OCI_NOENVCREATE_PATH, "OCIEnvCreate"},
                 {VANDREL_STANDIN_OCI_NOSTMTFETCH_PATH, "OCIStmtFetch"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.missing);
        // One loader serves both the refused load and the retry, which shows that a refusal leaves
        // it able to load another library.
        tOCIClientLibrary lib;
        EXPECT_FALSE(
            lib.Load("ORACLE", "ENV", &Config(std::string("[ORACLE]\nClientLibrary=") + c.library + "\n")));
        EXPECT_FALSE(lib.IsLoaded());
        EXPECT_EQ(lib.Api().OCIEnvNlsCreate, nullptr); // the table is emptied with the library
        // The log still holds the first case's message in the second round; searching for the
        // library's own path keeps that one from satisfying the check.
        EXPECT_NE(ErrorLog().find(std::string("[ERROR] Invalid client library [") + c.library +
                                  "] (OCI8) used in [ORACLE] connection."),
                  std::string::npos)
            << ErrorLog();
        // The next connection builds the path again.
        EXPECT_TRUE(
            lib.Load("ORACLE", "ENV",
                     &Config(std::string("[ORACLE]\nClientLibrary=") + VANDREL_STANDIN_OCI_PATH + "\n")));
    }
}

TEST_F(OCILoaderTest, ALibraryWithoutTheOptionalEntryPointsIsTaken) {
    tOCIClientLibrary lib;
    ASSERT_TRUE(lib.Load(
        "ORACLE", "ENV",
        &Config(std::string("[ORACLE]\nClientLibrary=") + VANDREL_STANDIN_OCI_NOOPTIONAL_PATH + "\n")));
    // Load succeeds with these two pointers null, so code using the table must test them before
    // calling through them.
    EXPECT_EQ(lib.Api().OCIClientVersion, nullptr);
    EXPECT_EQ(lib.Api().OCIUserCallbackRegister, nullptr);
    EXPECT_NE(lib.Api().OCIEnvCreate, nullptr);
}

TEST_F(OCILoaderTest, MemoryHooksCountWhatOCIHolds) {
    tOCIClientLibrary lib;
    ASSERT_TRUE(lib.Load("ORACLE", "ENV",
                         &Config(std::string("[Oracle]\nDebugOCIMemory=1\n[ORACLE]\nClientLibrary=") +
                                 VANDREL_STANDIN_OCI_PATH + "\n")));
    EXPECT_TRUE(lib.DebugMemory());
    // The counters are static and shared by all loaders, so the test compares with their values at
    // this point instead of with zero.
    int64_t bytes = tOCIClientLibrary::UsedBytes();
    int32_t blocks = tOCIClientLibrary::UsedBlocks();
    // The stand-in takes one block through the hooks for each environment and frees it with the handle.
    OCIEnv *env = nullptr;
    // A failure must end the test here, as env is handed to OCIHandleFree below.
    ASSERT_EQ(lib.Api().OCIEnvCreate(&env, OCI_THREADED, nullptr, &tOCIClientLibrary::MallocHook,
                                     &tOCIClientLibrary::ReallocHook, &tOCIClientLibrary::FreeHook, 0,
                                     nullptr),
              OCI_SUCCESS);
    EXPECT_EQ(tOCIClientLibrary::UsedBlocks(), blocks + 1);
    // The byte count is checked as a lower bound, so a hook may count more than the 512 bytes;
    // after the free both counters must be back at exactly their starting values.
    EXPECT_GE(tOCIClientLibrary::UsedBytes(), bytes + 512);
    lib.Api().OCIHandleFree(env, OCI_HTYPE_ENV);
    EXPECT_EQ(tOCIClientLibrary::UsedBlocks(), blocks);
    EXPECT_EQ(tOCIClientLibrary::UsedBytes(), bytes);
}

} // namespace
} // namespace vandrel
