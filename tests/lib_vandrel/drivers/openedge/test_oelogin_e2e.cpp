// labels: e2e
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/lib_vandrel/dbserver/tableserver.h"

namespace vandrel::test {
namespace {

bool Has(const std::vector<tStandinStatement> &statements, const std::string &text) {
    for (const tStandinStatement &st : statements)
        if (st.Sql.find(text) != std::string::npos)
            return true;
    return false;
}

// An OPENEDGE environment over the stand-in, through the real server binary and the client protocol: the
// first login connects, reads the session id and runs the check-up (the OpenEdge block's queries, the
// metadata tables of the owner, the type of QOR_PARAM's session column, the DBA right); a session that ends
// removes its QOR_PARAM rows.
TEST(OeLoginE2E, LoginRunsTheCheckUpAndTheSessionEndCleansItsParameters) {
    tTableServer server("", tDbms::StandIn("OPENEDGE"));
    ASSERT_TRUE(server.Start()) << server.Failure();
    const tStandinLog &log = server.Log();
    const std::vector<tStandinStatement> login = log.Statements();
    for (const std::string text :
         {"SELECT \"_Myconn-UserId\" from pub.\"_MyConnection\"",
          "select \"_Db-xl-name\"   as \"character set\", \"_Db-coll-name\" as \"collation name\" from "
          "pub.\"_db\"",
          "SELECT TBL FROM SYSPROGRESS.SYSTABLES WHERE TBL = 'QOR_PARAM' AND TBLTYPE = 'T'  AND OWNER = "
          "'STANDIN'  "
          "WITH (NOLOCK)",
          "SELECT coltype FROM SYSPROGRESS.SYSCOLUMNS WHERE TBL='QOR_PARAM' and COL='PARAM_SESSION' and "
          "OWNER='STANDIN'",
          "SELECT GRANTEE FROM sysprogress.sysdbauth WHERE GRANTEE = 'standin' AND DBA_ACC = 'y'"})
        EXPECT_TRUE(Has(login, text)) << text << "\n" << log.Text();
    EXPECT_EQ(server.Process().Output().find("Table QOR_PARAM field PARAM_SESSION check failed"),
              std::string::npos);

    const size_t mark = log.Mark();
    {
        tTableClient session;
        ASSERT_TRUE(session.Login(server.Port(), server.Environment())) << server.Process().Output();
    }
    // The session's connection goes with the session: its parameters with it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!Has(log.Statements(mark), "DELETE FROM STANDIN.QOR_PARAM WHERE PARAM_SESSION = ") &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(Has(log.Statements(mark), "DELETE FROM STANDIN.QOR_PARAM WHERE PARAM_SESSION = "))
        << log.Text(mark);
}

} // namespace
} // namespace vandrel::test
