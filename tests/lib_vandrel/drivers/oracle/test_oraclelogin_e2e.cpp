// labels: e2e
// Logins of the real server binary to an ORACLE and a TIBERO environment over the stand-in OCI library
// (tests/standins/oci): the logon and the session setup it sends, and the logins that must fail without
// stopping the server.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "lib_base/stringz.h"
#include "lib_common/passwords.h"
#include "tests/lib_vandrel/dbserver/tableserver.h"
#include "tests/support/standinscript.h"
#include "tests/support/vandrelprocess.h"

namespace vandrel {
namespace {

namespace fs = std::filesystem;
using test::tStandinLog;
using test::tStandinScript;
using test::tTableClient;
using test::tVandrelProcess;

class OracleLoginE2E : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("oraclelogin-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "tns");
        std::ofstream((dir_ / "tns" / "tnsnames.ora").string());
        // ORACLE_HOME/lib/libclntsh.so and TB_HOME/lib/libtboci.so are the stand-in.
        for (const auto &[home, name] : {std::pair<const char *, const char *>{"orahome", "libclntsh.so"},
                                         std::pair<const char *, const char *>{"tbhome", "libtboci.so"}}) {
            fs::create_directories(dir_ / home / "lib");
            fs::copy_file(VANDREL_STANDIN_OCI_PATH, dir_ / home / "lib" / name);
        }
        script_ = (dir_ / "e2e.script").string();
        log_ = tStandinLog((dir_ / "e2e.log").string());
        tStandinScript().Include(test::StandinFixture("ORACLE")).WriteTo(script_);
    }
    void TearDown() override {
        if (process_)
            process_->Stop();
        fs::remove_all(dir_);
    }

    // A server with the environments ORACLE/E2E and TIBERO/E2E; `tns` false leaves TNS_ADMIN unset.
    bool Start(bool tns = true) {
        process_ = std::make_unique<tVandrelProcess>();
        tString stored;
        EncryptPassword(tString("tiger"), stored);
        for (const char *section : {"ORACLE/E2E", "TIBERO/E2E"}) {
            process_->Set(section, "user", "scott");
            process_->Set(section, "password", std::string(kPasswordMarker) + stored.c_str());
            // No clean-up job connects in the background meanwhile: the cases' rules answer once.
            process_->Set(section, "CheckSharedTempInterval", "0");
            process_->Set(section, "CheckTempInterval", "0");
        }
        process_->Set("ORACLE", "ORACLE_HOME", (dir_ / "orahome").string());
        process_->Set("TIBERO", "TB_HOME", (dir_ / "tbhome").string());
        process_->SetEnv("VANDREL_STANDIN_SCRIPT", script_);
        process_->SetEnv("VANDREL_STANDIN_LOG", log_.Path());
        process_->SetEnv("VANDREL_STANDIN_LOGTAG", "1");
        if (tns)
            process_->SetEnv("TNS_ADMIN", (dir_ / "tns").string());
        return process_->Start();
    }
    bool Login(const std::string &environment) {
        tTableClient client;
        return client.Login(process_->Port(), environment);
    }

    fs::path dir_;
    std::string script_;
    tStandinLog log_;
    std::unique_ptr<tVandrelProcess> process_;
};

TEST_F(OracleLoginE2E, OracleLogsOnWithTheSessionSetupAndTheServerGoesOnAfterFailedLogins) {
    ASSERT_TRUE(Start()) << process_->Output();
    ASSERT_TRUE(Login("ORACLE/E2E")) << process_->Output() << log_.Text();
    std::string log = log_.Text();
    EXPECT_NE(log.find("CONNECT UID=scott;PWD=***;DBQ=E2E"), std::string::npos) << log;
    EXPECT_EQ(log.find("tiger"), std::string::npos) << log;
    EXPECT_FALSE(log_.Find({"select * from v$version"}).empty()) << log;
    EXPECT_FALSE(log_.Find({"ALTER SESSION  SET nls_language= 'AMERICAN'"}).empty()) << log;
    EXPECT_FALSE(log_.Find({"from gv$session"}).empty()) << log;

    // A refused logon, then a lost connection at the session setup: the logins fail, the server goes on.
    tStandinScript()
        .On("connect")
        .Times(1)
        .Line("  ora logon 1017 ORA-01017: invalid username/password; logon denied")
        .On("ALTER SESSION")
        .Times(1)
        .Line("  ora execute 3113 ORA-03113: end-of-file on communication channel")
        .Include(test::StandinFixture("ORACLE"))
        .WriteTo(script_);
    EXPECT_FALSE(Login("ORACLE/E2E"));
    EXPECT_FALSE(Login("ORACLE/E2E"));
    EXPECT_TRUE(Login("ORACLE/E2E")) << process_->Output();
    EXPECT_TRUE(process_->Running());
}

TEST_F(OracleLoginE2E, TiberoLogsOnThroughTbHomeWithoutTheOracleSessionSetup) {
    tStandinScript()
        .On("select * from v$version")
        .Columns({"NAME:#1:30", "VALUE:#1:30"})
        .Row({"'PRODUCT_NAME'", "'Tibero'"})
        .Row({"'PRODUCT_MAJOR'", "'7'"})
        .Include(test::StandinFixture("ORACLE"))
        .WriteTo(script_);
    ASSERT_TRUE(Start()) << process_->Output();
    ASSERT_TRUE(Login("TIBERO/E2E")) << process_->Output() << log_.Text();
    EXPECT_TRUE(log_.Find({"ALTER SESSION"}).empty()) << log_.Text();
    EXPECT_FALSE(log_.Find({"userenv('tid')"}).empty()) << log_.Text();
}

TEST_F(OracleLoginE2E, WithoutTnsAdminTheLoginFailsAndTheServerGoesOn) {
    ASSERT_TRUE(Start(false)) << process_->Output();
    EXPECT_FALSE(Login("ORACLE/E2E"));
    EXPECT_TRUE(process_->Running());
    EXPECT_EQ(log_.Text(), "");
}

} // namespace
} // namespace vandrel
