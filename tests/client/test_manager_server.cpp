// labels: e2e
// A manager connection to the real server: its hello, the challenge and the build requests as the server's
// monitor side answers them.
#include "client/include/kvapi.h"

#include <gtest/gtest.h>

#include "client/managerclient.h"
#include "tests/support/vandrelprocess.h"

namespace {

TEST(ManagerAgainstTheServer, ConnectsThroughTheHelloAndTheChallenge) {
    vandrel::test::tVandrelProcess server;
    ASSERT_TRUE(server.Start()) << server.Output();
    void *h = ZQ_GetManager(static_cast<int16_t>(server.Port()));
    ASSERT_EQ(ZQ_ConnectManager(h, "127.0.0.1"), 0) << server.Output();
    EXPECT_EQ(ZQ_ManagerIsConnected(h), 1);
    vandrel::tString build;
    ASSERT_TRUE(
        vandrel::tManagerClient::LookupTargetBuild("127.0.0.1", static_cast<uint16_t>(server.Port()), build));
    EXPECT_STREQ(build.c_str(), "20220303");
    EXPECT_EQ(ZQ_DisconnectManager(h), 0);
    EXPECT_EQ(ZQ_ManagerIsConnected(h), 0);
    EXPECT_EQ(ZQ_ReleaseManager(h), 0);
}

} // namespace
