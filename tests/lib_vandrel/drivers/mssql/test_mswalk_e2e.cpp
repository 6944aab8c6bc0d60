// labels: e2e
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/lib_vandrel/dbserver/tableserver.h"

namespace vandrel::test {
namespace {

using ::testing::HasSubstr;

// The real server on the MSSQL stand-in: a table of 100 records opened, walked both ways across pages of 40
// written with TOP.
TEST(MsWalkE2E, OpenAndWalkBothWays) {
    tTableServer server("", tDbms::StandIn("MSSQL"));
    ASSERT_TRUE(server.Start()) << server.Failure();
    ASSERT_EQ(server.MakeTable("T_WALK", 100), "");
    tTableClient client;
    ASSERT_TRUE(client.Login(server.Port(), server.Environment()));
    const size_t mark = server.Log().Mark();
    ASSERT_EQ(client.Open("T_WALK"), 0) << server.Log().Text(mark) << server.Process().Output();
    std::vector<long> forward = client.Walk(1);
    std::vector<long> backward = client.Walk(-1);
    std::vector<long> expected;
    for (long r = 1; r <= 100; ++r)
        expected.push_back(r);
    EXPECT_EQ(forward, expected) << server.Log().Text(mark);
    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(backward, expected);
    EXPECT_THAT(server.Log().Text(mark),
                HasSubstr("SELECT  TOP 40 R_E_C_N_O_ FROM dbo.T_WALK WHERE R_E_C_N_O_  > 40"));
}

} // namespace
} // namespace vandrel::test
