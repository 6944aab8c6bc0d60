// labels: unit
// A pipelined lock client shared by three threads, against a lock server played by the test that answers only
// once all three requests are in, in one write: one read hands the three replies out. A thread whose next
// call is the only one of that round to come back must still be answered, though the others of its round
// never call again, also while another call is reading.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "client/lockclient.h"

namespace vandrel {
namespace {

constexpr int kThreads = 3;

// One connection, served on a thread of its own: the hello is answered 0 without a nonce; the requests are
// answered 0, those of a round only once the round is whole.
class tRoundServer {
public:
    tRoundServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(listener_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
            ::listen(listener_, 1) == 0 &&
            ::getsockname(listener_, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
            port_ = ntohs(addr.sin_port);
    }
    ~tRoundServer() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (conn_ >= 0)
            ::close(conn_);
        ::close(listener_);
    }
    int Port() const { return port_; }
    // Accepts the connection and answers its hello; then answers requests in rounds of round.
    void Serve() {
        thread_ = std::thread([this] {
            conn_ = ::accept(listener_, nullptr, nullptr);
            if (conn_ < 0 || !ReadFrame())
                return;
            Answer(1);
            bool first = true;
            while (!stop_) {
                const int round = round_.load();
                int got = 0;
                while (got < round && ReadFrame())
                    ++got;
                if (got < round)
                    return;
                if (!first && pairMs_ > 0 && ReadFrame(pairMs_))
                    ++got;
                Answer(got);
                round_ = 1;
                first = false;
            }
        });
    }
    // The first round of requests to wait for before answering (set before Serve); the later ones are
    // answered one by one.
    void ExpectRound(int n) { round_ = n; }
    // After the first round, a request is answered only together with the next one, or alone after ms.
    void PairLaterRequests(int ms) { pairMs_ = ms; }
    // The requests read so far, the hello not counted.
    int Received() const { return received_.load(); }

private:
    // limitMs: at most that long (0 without a limit).
    bool ReadExactly(char *data, size_t size, int limitMs = 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        size_t have = 0;
        while (have < size) {
            pollfd p{conn_, POLLIN, 0};
            if (stop_ || (limitMs > 0 && have == 0 && std::chrono::steady_clock::now() > deadline))
                return false;
            if (::poll(&p, 1, 100) <= 0)
                continue;
            ssize_t n = ::recv(conn_, data + have, size - have, 0);
            if (n <= 0)
                return false;
            have += static_cast<size_t>(n);
        }
        return true;
    }
    bool ReadFrame(int limitMs = 0) {
        uint32_t length = 0;
        if (!ReadExactly(reinterpret_cast<char *>(&length), 4, limitMs) || length < 6 || length > 65536)
            return false;
        std::vector<char> rest(length - 4);
        if (!ReadExactly(rest.data(), rest.size()))
            return false;
        if (answeredHello_)
            ++received_;
        answeredHello_ = true;
        return true;
    }
    // n replies of length 6 holding status 0, in one write.
    void Answer(int n) {
        std::string out;
        for (int i = 0; i < n; ++i) {
            const uint32_t length = 6;
            const int16_t status = 0;
            out.append(reinterpret_cast<const char *>(&length), 4);
            out.append(reinterpret_cast<const char *>(&status), 2);
        }
        ::send(conn_, out.data(), out.size(), MSG_NOSIGNAL);
    }

    int listener_ = -1;
    int port_ = 0;
    int conn_ = -1;
    std::atomic<int> round_{1};
    int pairMs_ = 0;
    bool answeredHello_ = false;
    std::atomic<int> received_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

double Seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Three threads lock once each, in one round that the server answers whole; then the thread again locks once
// more, alone, after between() has run. The status and the seconds of that second call.
struct tSecondCall {
    int16_t status = 1;
    double seconds = 0;
};
tSecondCall RoundThenOneAgain(tLockClient &client, int again, const std::function<void()> &between) {
    std::atomic<int> firstDone{0};
    std::atomic<bool> secondGo{false};
    std::atomic<int16_t> second{1};
    std::atomic<double> took{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            EXPECT_EQ(client.RLock(1 + t, 0, "ENV|T", 10 + t, 0), 0);
            ++firstDone;
            if (t != again)
                return;
            while (!secondGo)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const double start = Seconds();
            second = client.RLock(1 + t, 0, "ENV|T", 100 + t, 0);
            took = Seconds() - start;
        });
    const double deadline = Seconds() + 10;
    while (firstDone.load() < kThreads && Seconds() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(firstDone.load(), kThreads);
    between();
    secondGo = true;
    for (auto &t : threads)
        t.join();
    return tSecondCall{second.load(), took.load()};
}

TEST(LockPipeline, ACallWhoseRoundDoesNotComeBackIsStillSentAndAnswered) {
    // Each thread in turn is the one that calls again, so that in some turn it was handed its reply by
    // another thread's read.
    for (int again = 0; again < kThreads; ++again) {
        tRoundServer server;
        ASSERT_GT(server.Port(), 0);
        server.ExpectRound(kThreads);
        server.Serve();
        tLockClient client(static_cast<uint16_t>(server.Port()));
        client.SetPipelined(true);
        client.SetReplyTimeout(20);
        ASSERT_EQ(client.RealConnect("127.0.0.1", 0, 0), 0);
        tSecondCall second = RoundThenOneAgain(client, again, [] {});
        EXPECT_EQ(second.status, 0) << "thread " << again;
        EXPECT_LT(second.seconds, 5.0) << "thread " << again << " waited for the rest of its round";
    }
}

// The thread that calls again has its request held for its round while a call of another thread is reading;
// the server answers that call only once it has the held request too (or after five seconds).
TEST(LockPipeline, AHeldRequestDoesNotWaitForAnotherCallsRoundTrip) {
    for (int again = 0; again < kThreads; ++again) {
        tRoundServer server;
        ASSERT_GT(server.Port(), 0);
        server.ExpectRound(kThreads);
        server.PairLaterRequests(5000);
        server.Serve();
        tLockClient client(static_cast<uint16_t>(server.Port()));
        client.SetPipelined(true);
        client.SetReplyTimeout(20);
        ASSERT_EQ(client.RealConnect("127.0.0.1", 0, 0), 0);
        std::atomic<int16_t> other{1};
        std::thread reader;
        tSecondCall second = RoundThenOneAgain(client, again, [&] {
            reader = std::thread([&] { other = client.RLock(50, 0, "ENV|T", 500, 0); });
            const double deadline = Seconds() + 10;
            while (server.Received() < kThreads + 1 && Seconds() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_EQ(server.Received(), kThreads + 1);
        });
        reader.join();
        EXPECT_EQ(second.status, 0) << "thread " << again;
        EXPECT_EQ(other.load(), 0) << "thread " << again;
        EXPECT_LT(second.seconds, 2.5) << "thread " << again << " waited for the other call's round trip";
    }
}

} // namespace
} // namespace vandrel
