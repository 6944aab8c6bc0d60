// labels: e2e
// A DB2 environment through the real server binary and the client library, over the stand-in ODBC driver:
// the first login runs the check-up, later logins only connect; the capabilities DB2 lacks answer NOT
// SUPPORTED.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib_common/opcodes.h"
#include "tests/lib_vandrel/dbserver/tableserver.h"

namespace vandrel::test {
namespace {

class Db2Login : public tBothDbmsTest {
protected:
    static inline tServers servers_;
    tServers &Servers() override { return servers_; }
    static void TearDownTestSuite() { servers_.clear(); }
};

INSTANTIATE_TEST_SUITE_P(Dbms, Db2Login, ::testing::Values(tDbms::StandIn("DB2")), DbmsParamName);

TEST_P(Db2Login, FirstLoginRunsTheCheckUpAndLaterLoginsOnlyConnect) {
    // The server's start made the first login.
    const std::vector<std::string> checkUp = {
        "FROM SYSIBMADM.DBCFG", "SELECT CURRENT ISOLATION FROM sysibm.sysdummy1", "create table QOR_PARAM"};
    for (const std::string &fragment : checkUp)
        EXPECT_FALSE(StandinLog().Find({fragment}).empty()) << fragment << "\n" << StandinLog().Text();
    const size_t mark = StandinLog().Mark();
    auto session = Session();
    ASSERT_TRUE(session);
    const std::vector<tStandinStatement> later = StandinLog().Statements(mark);
    bool applId = false;
    for (const tStandinStatement &st : later) {
        EXPECT_EQ(st.Sql.find("SYSIBMADM.DBCFG"), std::string::npos) << "a later login ran the check-up";
        applId = applId || st.Sql == "select application_id() AS APPLID from sysibm.sysdummy1";
    }
    EXPECT_TRUE(applId) << StandinLog().Text(mark);
}

TEST_P(Db2Login, CapabilitiesDb2LacksAnswerNotSupported) {
    auto session = Session();
    ASSERT_TRUE(session);
    const std::string on[] = {"SET_USELOCKINDB_ON", "SET_USEROWSTAMP_ON", "SET_AUTOSTAMP_ON"};
    const std::string answers[] = {"USELOCKINDB NOT SUPPORTED", "ROWSTAMP NOT SUPPORTED",
                                   "AUTOSTAMP NOT SUPPORTED"};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(session->CodeAndArgument(OP_INTERNALF, 40, &on[i]), answers[i]);
}

} // namespace
} // namespace vandrel::test
