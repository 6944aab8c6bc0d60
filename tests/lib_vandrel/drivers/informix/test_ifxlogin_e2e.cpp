// labels: e2e
// The INFORMIX kind through the real server binary and client library over the stand-in ODBC driver: the
// login with its session statements and check-up, and the internal switches the kind does not support.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib_common/commbuffer.h"
#include "tests/lib_vandrel/dbserver/tableserver.h"
#include "tests/support/standintable.h"

namespace vandrel::test {
namespace {

const tStandinCatalogRegistration kInformixCatalog("INFORMIX", &InformixStandinCatalog);

class IfxLogin : public tBothDbmsTest {
protected:
    static inline tServers servers_;
    tServers &Servers() override { return servers_; }
    static void TearDownTestSuite() { servers_.clear(); }
};

INSTANTIATE_TEST_SUITE_P(Dbms, IfxLogin, ::testing::Values(tDbms::StandIn("INFORMIX")), DbmsParamName);

TEST_P(IfxLogin, LoginRunsTheSessionStatementsAndTheCheckUp) {
    const size_t mark = StandinLog().Mark();
    auto s = Session();
    std::vector<std::string> sent;
    for (const tStandinStatement &st : StandinLog().Statements(mark))
        sent.push_back(st.Sql);
    auto has = [&](const std::string &sql) {
        for (const std::string &line : sent)
            if (line == sql)
                return true;
        return false;
    };
    for (const char *sql : {"SET ISOLATION TO DIRTY READ", "SET LOCK MODE TO WAIT",
                            "select dbinfo('sessionid') as param_session from systables where tabid = 1",
                            "SELECT FIRST 1 DBINFO('dbhostname') FROM systables"})
        EXPECT_TRUE(has(sql)) << sql << "\n" << StandinLog().Text(mark);
    // The procedure is in place: the check-up asks and makes nothing.
    EXPECT_EQ(StandinLog().Find({"Create procedure"}, mark).size(), 0u);

    for (const auto &[argument, reply] :
         std::vector<std::pair<std::string, std::string>>{{"SET_USELOCKINDB_ON", "USELOCKINDB NOT SUPPORTED"},
                                                          {"SET_USEROWSTAMP_ON", "ROWSTAMP NOT SUPPORTED"},
                                                          {"SET_AUTOSTAMP_ON", "AUTOSTAMP NOT SUPPORTED"}})
        EXPECT_EQ(s->CodeAndArgument(OP_INTERNALF, 40, &argument), reply);
}

} // namespace
} // namespace vandrel::test
