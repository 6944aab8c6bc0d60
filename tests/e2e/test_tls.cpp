// labels: e2e
// The TLS switch of data sessions on a server with a certificate made by the test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/rawclient.h"
#include "tests/support/vandrelprocess.h"

namespace vandrel::test {
namespace {

class TlsSwitch : public ::testing::Test {
protected:
    void SetUp() override {
        std::string dir = server_.Home();
        std::string command =
            "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -keyout " + dir +
            "/key.pem -out " + dir + "/cert.pem >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
        server_.Set("sslconfigure", "enable", "1");
        server_.Set("sslconfigure", "CertificateFile", dir + "/cert.pem");
        server_.Set("sslconfigure", "KeyFile", dir + "/key.pem");
        ASSERT_TRUE(server_.Start()) << server_.Output();
    }
    uint16_t Port() { return static_cast<uint16_t>(server_.Port()); }

    tVandrelProcess server_;
};

TEST_F(TlsSwitch, DataSessionsSwitchMonitorsStayPlain) {
    tRawClient client;
    ASSERT_TRUE(client.Connect(Port()));
    tDataHelloFields fields;
    fields.Environment = tRawClient::EncipherEnvironment("CTREESQL/X");
    std::string text;
    EXPECT_EQ(client.Login(fields, &text, true), -35) << server_.Output();
    EXPECT_TRUE(client.IsTLS());
    EXPECT_EQ(text, "Failed to obtain database connection. Check VANDREL LOG for details.");

    tRawClient monitor;
    ASSERT_TRUE(monitor.Connect(Port()));
    ASSERT_TRUE(monitor.Send(tRawClient::MonitorHello("20220303")));
    ASSERT_TRUE(monitor.AnswerChallenge());
    tFrame first;
    ASSERT_TRUE(monitor.Receive(first));
    EXPECT_EQ(first.GetShort(), 0);
    EXPECT_FALSE(monitor.IsTLS());
}

TEST_F(TlsSwitch, AFailedHandshakeClosesTheConnection) {
    tRawClient client;
    ASSERT_TRUE(client.Connect(Port()));
    tDataHelloFields fields;
    fields.Environment = tRawClient::EncipherEnvironment("CTREESQL/X");
    ASSERT_TRUE(client.Send(tRawClient::DataHello(fields)));
    std::string marker;
    ASSERT_TRUE(client.ReceiveRaw(marker, 9));
    EXPECT_EQ(marker, std::string("\x09\0\0\0\xAE"
                                  "SSL\xAE",
                                  9));
    // Plain bytes where the TLS client hello belongs.
    ASSERT_TRUE(client.Send(tRawClient::DataHello(fields)));
    EXPECT_TRUE(client.WaitClosed());
    EXPECT_TRUE(server_.WaitForOutput("when performing SSL handshake for client 127.0.0.1") ||
                server_.WaitForOutput("invalid SSL handshake for client 127.0.0.1"))
        << server_.Output();
}

} // namespace
} // namespace vandrel::test
