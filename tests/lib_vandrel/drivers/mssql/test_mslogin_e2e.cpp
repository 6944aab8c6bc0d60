// labels: e2e
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/lib_vandrel/dbserver/tableserver.h"
#include "tests/support/standinsession.h"
#include "tests/support/standinstrict.h"

namespace vandrel::test {
namespace {

using ::testing::HasSubstr;

// The real server on the MSSQL stand-in: the first login runs the check-up, which needs MARS; an environment
// whose driver has no MARS refuses its login with -35.
TEST(MsLoginE2E, CheckUpNeedsMars) {
    tTableServer server("", tDbms::StandIn("MSSQL"));
    const std::string folder = std::filesystem::path(server.ScriptPath()).parent_path().string();
    // Only the path goes into the environment here. The script itself is written further down, and
    // has to be there before the NOMARS login.
    const std::string noMarsScript = folder + "/nomars.script";
    server.AddStartRules(StandinSessionRules("MSSQL"));
    server.AddEnvironment("NOMARS",
                          {{"ConnectionString", "DRIVER=" + StandinDriverPath() + ";SCRIPT=" + noMarsScript +
                                                    ";LOG=" + server.Log().Path() + ";LOGTAG=1"}});
    ASSERT_TRUE(server.Start()) << server.Failure();
    // Read before any client of this test logs in, so the three statements must have been sent by
    // the time Start returns.
    const std::string log = server.Log().Text();
    EXPECT_THAT(log, HasSubstr("EXEC SELECT @@SPID AS PARAM_SESSION"));
    EXPECT_THAT(log, HasSubstr("EXEC SELECT SCHEMA_NAME() AS USER_SCHEMA"));
    EXPECT_THAT(log, HasSubstr("EXEC SELECT transaction_isolation_level FROM sys.dm_exec_sessions"));

    tTableClient again;
    EXPECT_TRUE(again.Login(server.Port(), server.Environment())) << server.Process().Output();

    // The driver name follows the included fixture so that it is the one in effect.
    tStandinScript()
        .Include(StandinFixture("MSSQL"))
        .Info("DRIVER_NAME", "SQLSRV32.DLL")
        .WriteTo(noMarsScript);
    // The raw client is used because the test needs the answer code itself, and its login fields
    // carry the environment name enciphered.
    tTableClient refused;
    ASSERT_TRUE(refused.Client.Connect(static_cast<uint16_t>(server.Port())));
    tDataHelloFields fields;
    fields.Environment = tRawClient::EncipherEnvironment(server.Environment("NOMARS"));
    fields.User = "tester";
    EXPECT_EQ(refused.Client.Login(fields), -35) << server.Process().Output();
}

} // namespace
} // namespace vandrel::test
