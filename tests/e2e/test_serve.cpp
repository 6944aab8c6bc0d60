// labels: serve
// The server that scripts/serve started, reached as a client would: CI starts it and names its port in
// VANDREL_SERVE_PORT; without that variable there is nothing to test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/rawclient.h"
#include "tests/support/testenv.h"

namespace vandrel::test {
namespace {

TEST(ServeQuickStart, AClientLogsInToTheDemoEnvironment) {
    std::string port = EnvOrEmpty("VANDREL_SERVE_PORT");
    if (port.empty())
        GTEST_SKIP() << "VANDREL_SERVE_PORT is not set";
    tRawClient client;
    ASSERT_TRUE(client.Connect(static_cast<uint16_t>(std::atoi(port.c_str()))));
    std::string text;
    ASSERT_EQ(client.Login("POSTGRES/DEMO", &text), 0) << text;
    tFrame reply;
    ASSERT_TRUE(client.Call(client.Request(138).Int(1), reply));
    EXPECT_EQ(reply.Remaining(), 4u);
    ASSERT_TRUE(client.Call(client.Request(240), reply));
    EXPECT_EQ(reply.Payload(), std::string("20220303", 9));
    EXPECT_TRUE(client.Disconnect());
}

} // namespace
} // namespace vandrel::test
