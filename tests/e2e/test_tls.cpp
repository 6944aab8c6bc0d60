// labels: e2e
// The TLS switch of data sessions on a server with a certificate made by the test.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/qorclient.h"
#include "lib_common/statuscodes.h"
#include "tests/client/kvapidir.h"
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
        Configure();
        ASSERT_TRUE(server_.Start()) << server_.Output();
    }
    virtual void Configure() {}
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

// A client that insists on TLS, from a host the server does not admit, learns why it was refused: the refusal
// now comes before the switch, in clear, and the client passes it on instead of a broken connection.
class TlsNotAdmitted : public TlsSwitch {
protected:
    void Configure() override { server_.Set("General", "AllowHosts", "10.9.9.9"); }
};

TEST_F(TlsNotAdmitted, AClientThatRequiresTLSSeesTheRefusal) {
    tKvapiDir dir("[GENERAL]\nTLSRequired=1\nTLSVerifyPeer=0\n");
    tQORClient::ClientShutdown();
    tQORClient client(Port());
    EXPECT_EQ(client.RealConnect("127.0.0.1", "CTREESQL/X", "u", 0, 0), CONNECTION_REFUSED)
        << server_.Output();
    EXPECT_FALSE(client.GetConnectedFlag());
    tQORClient::ClientShutdown();
}

// The bytes of a TLS client hello, as a client sends them first.
std::string ClientHelloBytes() {
    SSL_CTX *context = SSL_CTX_new(TLS_client_method());
    SSL *session = SSL_new(context);
    BIO *in = BIO_new(BIO_s_mem());
    BIO *out = BIO_new(BIO_s_mem());
    SSL_set_bio(session, in, out);
    SSL_connect(session); // wants the server's answer: the hello is in out
    char *data = nullptr;
    long n = BIO_get_mem_data(out, &data);
    std::string hello(data, static_cast<size_t>(n));
    SSL_free(session);
    SSL_CTX_free(context);
    return hello;
}

// A hostile data client: from its own source address it sends a data hello, reads what comes back first (the
// TLS switch marker, or a refusal) and then trickles a TLS client hello one byte a second, until the server
// ends the connection or the test stops it.
class tTrickler {
public:
    tTrickler(uint16_t port, const char *source, const std::string &helloBytes) {
        thread_ = std::thread([=, this] { Run(port, source, helloBytes); });
    }
    ~tTrickler() {
        stop_ = true;
        thread_.join();
    }
    // The first 6 bytes the server sent ("" until they came), and whether it ended the connection.
    std::string First() {
        std::lock_guard<std::mutex> guard(lock_);
        return first_;
    }
    bool Closed() const { return closed_; }

private:
    void Run(uint16_t port, const char *source, std::string helloBytes) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &from.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        tDataHelloFields fields;
        fields.Environment = tRawClient::EncipherEnvironment("CTREESQL/X");
        const std::string hello = tRawClient::DataHello(fields).Wire();
        if (::bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0 ||
            ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0 ||
            ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(hello.size())) {
            ::close(fd);
            closed_ = true;
            return;
        }
        std::string first;
        size_t sent = 0;
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 1000) == 1) {
                char buffer[512];
                ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                if (first.size() < 6) {
                    first.append(buffer, static_cast<size_t>(std::min<ssize_t>(n, 6 - first.size())));
                    std::lock_guard<std::mutex> guard(lock_);
                    first_ = first;
                }
                continue;
            }
            // A byte a second once the switch marker is in.
            if (first.size() >= 5 && first.compare(4, 1, "\xAE") == 0 && sent < helloBytes.size() &&
                ::send(fd, helloBytes.data() + sent++, 1, MSG_NOSIGNAL) != 1)
                break;
        }
        closed_ = !stop_;
        ::close(fd);
    }

    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> closed_{false};
    std::mutex lock_;
    std::string first_;
};

bool WaitUntil(const std::function<bool()> &done, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// A small pool and clients that trickle their TLS handshake: the handshake has a deadline, so that they do
// not hold the workers, and a host the server does not admit is refused before any handshake.
class TlsTrickle : public TlsSwitch {
protected:
    void Configure() override {
        server_.Set("General", "ThreadMin", "2");
        server_.Set("General", "ThreadInc", "1");
        server_.Set("General", "ThreadMax", "3");
        server_.Set("General", "AllowHosts", "127.0.0.1");
    }
    // A login through TLS from an admitted host, and the seconds it took.
    int16_t TimedLogin(double &seconds) {
        const auto start = std::chrono::steady_clock::now();
        tRawClient client;
        int16_t status = -32768;
        if (client.Connect(Port()))
            status = client.Login(tRawClient::EncipherEnvironment("CTREESQL/X"), nullptr, true);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return status;
    }
};

TEST_F(TlsTrickle, SlowHandshakesEndInTimeAndALoginIsServed) {
    const std::string helloBytes = ClientHelloBytes();
    ASSERT_GT(helloBytes.size(), 100u);
    std::vector<std::unique_ptr<tTrickler>> tricklers;
    for (int i = 0; i < 8; ++i)
        tricklers.push_back(std::make_unique<tTrickler>(Port(), "127.0.0.1", helloBytes));
    ASSERT_TRUE(WaitUntil(
        [&] {
            return std::any_of(tricklers.begin(), tricklers.end(),
                               [](auto &t) { return !t->First().empty(); });
        },
        10000));
    double seconds = 0;
    // The environment is unknown: the login is refused for it, which shows a worker served it.
    EXPECT_EQ(TimedLogin(seconds), -35) << server_.Output();
    EXPECT_LT(seconds, 12) << "a login waited for workers held by trickling handshakes";
    // Each trickler is cut off by the handshake's deadline, with a line that says so.
    EXPECT_TRUE(WaitUntil(
        [&] { return std::all_of(tricklers.begin(), tricklers.end(), [](auto &t) { return t->Closed(); }); },
        20000));
    EXPECT_GE(server_.CountOutput("handshake not done within 2 seconds"), 8) << server_.Output();
}

// A handshake done at once does not open the way to stall: clients that then send only the start of a TLS
// record where the hello belongs hold a worker no longer than an unfinished plain hello would.
TEST_F(TlsTrickle, AHelloStalledInsideATLSRecordHoldsNoWorker) {
    tDataHelloFields fields;
    fields.Environment = tRawClient::EncipherEnvironment("CTREESQL/X");
    // As many as ThreadMax: each takes a worker, finishes the handshake and sends 3 of the 5 bytes of a
    // record header.
    std::vector<std::unique_ptr<tRawClient>> stallers;
    for (int i = 0; i < 3; ++i) {
        auto client = std::make_unique<tRawClient>();
        ASSERT_TRUE(client->Connect(Port()));
        ASSERT_TRUE(client->Send(tRawClient::DataHello(fields)));
        ASSERT_TRUE(client->StartTLS()) << server_.Output();
        ASSERT_EQ(::send(client->Handle(), "\x17\x03\x03", 3, MSG_NOSIGNAL), 3);
        stallers.push_back(std::move(client));
    }
    double seconds = 0;
    EXPECT_EQ(TimedLogin(seconds), -35) << server_.Output();
    EXPECT_LT(seconds, 12) << "a login waited for workers held by stalled TLS hellos";
    for (auto &s : stallers)
        EXPECT_TRUE(s->WaitClosed(10000));
}

TEST_F(TlsTrickle, AHostNotAdmittedIsRefusedBeforeTheHandshake) {
    const std::string helloBytes = ClientHelloBytes();
    std::vector<std::unique_ptr<tTrickler>> tricklers;
    for (int i = 0; i < 8; ++i)
        tricklers.push_back(std::make_unique<tTrickler>(Port(), "127.0.0.2", helloBytes));
    // CONNECTION_REFUSED (-98) in the client's byte order, where the switch marker would have come.
    for (auto &t : tricklers) {
        ASSERT_TRUE(WaitUntil([&] { return t->First().size() >= 6; }, 10000));
        EXPECT_EQ(t->First().substr(4, 2), std::string("\x9E\xFF", 2));
        EXPECT_TRUE(WaitUntil([&] { return t->Closed(); }, 5000));
    }
    double seconds = 0;
    EXPECT_EQ(TimedLogin(seconds), -35) << server_.Output();
    EXPECT_LT(seconds, 5);
    EXPECT_EQ(server_.CountOutput("Connection refused. Unauthorized host [127.0.0.2] connection."), 8)
        << server_.Output();
    EXPECT_EQ(server_.CountOutput("SSL handshake for client 127.0.0.2"), 0) << server_.Output();
}

} // namespace
} // namespace vandrel::test
