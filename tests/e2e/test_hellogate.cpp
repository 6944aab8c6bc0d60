// labels: e2e
// The hello gate of the real server seen from the network: hellos that trickle in or carry more bytes behind
// them, peers that reset at once, a flood of short connections, a descriptor limit that is reached, a TLS
// listener and a stop while hellos are pending. None of them may cost a descriptor, a thread or a busy core.
#include <gtest/gtest.h>

#include <dirent.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/rawclient.h"
#include "tests/support/vandrelprocess.h"

namespace vandrel::test {
namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

int OpenDescriptors(pid_t pid) {
    DIR *dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (dir == nullptr)
        return -1;
    int count = 0;
    while (dirent *entry = ::readdir(dir))
        count += entry->d_name[0] != '.' ? 1 : 0;
    ::closedir(dir);
    return count;
}

// The process's CPU time in seconds (user and system).
double CpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14)
            utime = std::atof(field.c_str());
        if (i == 15) {
            stime = std::atof(field.c_str());
            break;
        }
    }
    return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Waits until the server's descriptors are back at most at the given count.
int WaitDescriptorsAtMost(pid_t pid, int count, int timeoutMs = 60000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int now = OpenDescriptors(pid);
    while (now > count && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        now = OpenDescriptors(pid);
    }
    return now;
}

// A monitor session's start: hello, challenge, the first reply's status (-32768 when it broke).
int16_t MonitorLogin(uint16_t port) {
    tRawClient client;
    if (!client.Connect(port) || !client.Send(tRawClient::MonitorHello("20220303")) ||
        !client.AnswerChallenge())
        return -32768;
    tFrame first;
    return client.Receive(first, 30000) ? first.GetShort() : int16_t(-32768);
}

int ConnectTo(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void ResetNow(int fd) {
    linger lg{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    ::close(fd);
}

class HelloGate : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server_.Start()) << server_.Output(); }
    uint16_t Port() { return static_cast<uint16_t>(server_.Port()); }

    tVandrelProcess server_;
};

TEST_F(HelloGate, AHelloTrickledOverItsWaitAndOneWithBytesBehindIt) {
    ASSERT_EQ(MonitorLogin(Port()), 0) << server_.Output();

    // One byte at a time, the last one well inside the 5 seconds: the peer is served.
    const std::string hello = tRawClient::MonitorHello("20220303").Wire();
    tRawClient slow;
    ASSERT_TRUE(slow.Connect(Port()));
    const auto start = Clock::now();
    const auto step = std::chrono::milliseconds(3500) / static_cast<int>(hello.size());
    for (size_t i = 0; i < hello.size(); ++i) {
        ASSERT_TRUE(slow.SendRaw(&hello[i], 1));
        std::this_thread::sleep_until(start + step * static_cast<int>(i + 1));
    }
    ASSERT_TRUE(slow.AnswerChallenge()) << server_.Output();
    tFrame first;
    ASSERT_TRUE(slow.Receive(first, 30000));
    EXPECT_EQ(first.GetShort(), 0);

    // The answer to the challenge sent in the same packet as the hello, before the challenge arrived: the
    // gate leaves it in the socket, so the session reads it as the (wrong) answer instead of timing out.
    tRawClient eager;
    ASSERT_TRUE(eager.Connect(Port()));
    tFrame answer;
    answer.Bytes(std::string(32, 'x').data(), 32);
    ASSERT_TRUE(eager.SendRaw(tRawClient::MonitorHello("20220303").Wire() + answer.Wire()));
    tFrame challenge;
    ASSERT_TRUE(eager.Receive(challenge, 30000));
    EXPECT_EQ(challenge.Payload().size(), 1024u);
    const auto asked = Clock::now();
    tFrame reply;
    ASSERT_TRUE(eager.Receive(reply, 30000)) << "no answer to the early challenge reply";
    EXPECT_EQ(reply.GetShort(), -4);
    EXPECT_LT(SecondsSince(asked), 4.0);
}

TEST_F(HelloGate, ResetsAndFloodsOfShortConnectionsLeaveNoDescriptorBehind) {
    ASSERT_EQ(MonitorLogin(Port()), 0) << server_.Output();
    const pid_t pid = server_.Pid();
    // Let the pool settle first: its figure is part of the baseline.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const int baseline = OpenDescriptors(pid);
    ASSERT_GT(baseline, 0);

    const std::string hello = tRawClient::MonitorHello("20220303").Wire();
    for (int i = 0; i < 3000; ++i) {
        const int fd = ConnectTo(Port());
        ASSERT_GE(fd, 0) << i;
        switch (i % 4) {
        case 0: // reset at once
            break;
        case 1: // half a hello, then reset
            ::send(fd, hello.data(), hello.size() / 2, MSG_NOSIGNAL);
            break;
        case 2: // a whole hello, then reset before the challenge is read
            ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
            break;
        case 3: // an orderly close after the prefix
            ::send(fd, hello.data(), 12, MSG_NOSIGNAL);
            ::close(fd);
            continue;
        }
        ResetNow(fd);
    }
    EXPECT_LE(WaitDescriptorsAtMost(pid, baseline), baseline) << server_.Output();
    EXPECT_EQ(MonitorLogin(Port()), 0) << server_.Output();
}

TEST_F(HelloGate, ADescriptorLimitReachedDoesNotSpinAndServesAgainOnceFreed) {
    ASSERT_EQ(MonitorLogin(Port()), 0) << server_.Output();
    const pid_t pid = server_.Pid();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const int open = OpenDescriptors(pid);
    ASSERT_GT(open, 0);
    // Room for a few more descriptors only.
    rlimit limit{static_cast<rlim_t>(open + 8), static_cast<rlim_t>(open + 8)};
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &limit, nullptr), 0);

    std::vector<std::unique_ptr<tRawClient>> silent;
    for (int i = 0; i < 40; ++i) {
        silent.push_back(std::make_unique<tRawClient>());
        ASSERT_TRUE(silent.back()->Connect(Port()));
    }
    // The connections beyond the limit wait in the backlog; meanwhile the server does not burn a core.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double cpuBefore = CpuSeconds(pid);
    const auto measured = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double share = (CpuSeconds(pid) - cpuBefore) / SecondsSince(measured);
    EXPECT_LT(share, 0.3) << "the server spins while it cannot accept";

    // Once the silent peers are gone, their descriptors serve again.
    silent.clear();
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    int16_t status = -32768;
    while (status != 0 && Clock::now() < deadline)
        status = MonitorLogin(Port());
    EXPECT_EQ(status, 0) << server_.Output();
}

TEST_F(HelloGate, AStopWithHellosPendingEndsPromptly) {
    ASSERT_EQ(MonitorLogin(Port()), 0) << server_.Output();
    const std::string hello = tRawClient::MonitorHello("20220303").Wire();
    std::vector<std::unique_ptr<tRawClient>> peers;
    for (int i = 0; i < 200; ++i) {
        peers.push_back(std::make_unique<tRawClient>());
        ASSERT_TRUE(peers.back()->Connect(Port()));
        if (i % 2 == 1)
            peers.back()->SendRaw(hello.data(), 10);
    }
    // Some whole hellos too, whose challenge nobody answers.
    for (int i = 0; i < 20; ++i) {
        peers.push_back(std::make_unique<tRawClient>());
        ASSERT_TRUE(peers.back()->Connect(Port()));
        peers.back()->SendRaw(hello);
    }
    const auto stopped = Clock::now();
    ASSERT_TRUE(server_.Signal(SIGTERM));
    int code = -1;
    ASSERT_TRUE(server_.WaitExit(30000, code)) << server_.Output();
    EXPECT_EQ(code, 0) << server_.Output();
    EXPECT_LT(SecondsSince(stopped), 10.0);
    EXPECT_EQ(server_.CountOutput("[FATAL]"), 0) << server_.Output();
}

class TlsHelloGate : public ::testing::Test {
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

TEST_F(TlsHelloGate, PeersStalledBeforeOrInTheSwitchDoNotKeepARealClientOut) {
    tDataHelloFields fields;
    fields.Environment = tRawClient::EncipherEnvironment("CTREESQL/X");
    {
        tRawClient warm;
        ASSERT_TRUE(warm.Connect(Port()));
        ASSERT_EQ(warm.Login(fields, nullptr, true), -35) << server_.Output();
    }
    const std::string hello = tRawClient::DataHello(fields).Wire();
    std::vector<std::unique_ptr<tRawClient>> peers;
    for (int i = 0; i < 90; ++i) {
        peers.push_back(std::make_unique<tRawClient>());
        ASSERT_TRUE(peers.back()->Connect(Port()));
        // A third send nothing, a third send the plain hello and then stall the TLS switch, a third switch
        // and then send no hello inside it.
        if (i % 3 != 0) {
            ASSERT_TRUE(peers.back()->SendRaw(hello));
        }
        if (i % 3 == 2) {
            ASSERT_TRUE(peers.back()->StartTLS()) << i;
        }
    }
    const auto start = Clock::now();
    tRawClient real;
    ASSERT_TRUE(real.Connect(Port()));
    EXPECT_EQ(real.Login(fields, nullptr, true), -35) << server_.Output();
    EXPECT_TRUE(real.IsTLS());
    EXPECT_LT(SecondsSince(start), 2.0) << "the TLS login waited behind stalled peers";
}

} // namespace
} // namespace vandrel::test
