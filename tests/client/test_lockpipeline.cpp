// labels: unit
// A pipelined lock client shared by three threads, against a lock server played by the test that answers only
// once all three requests are in, in one write: one read hands the three replies out. A thread whose next
// call is the only one of that round to come back must still be answered, though the others of its round
// never call again, also while another call is reading; a thread that was no member of the last round is not
// held for it. Replies that no request awaits break the link; whole replies read before malformed bytes
// are still handed out.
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
#include "lib_common/opcodes.h"
#include "lib_common/statuscodes.h"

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
    // Serves the connection and connects client, pipelined, to it (made with ClientPort): false when that
    // fails.
    uint16_t ClientPort() const { return static_cast<uint16_t>(port_); }
    bool ServeTo(tLockClient &client) {
        if (port_ <= 0)
            return false;
        Serve();
        client.SetPipelined(true);
        client.SetReplyTimeout(30);
        return client.RealConnect("127.0.0.1", 0, 0) == 0;
    }
    // Accepts the connection and answers its hello; then answers requests in rounds of round.
    void Serve() {
        thread_ = std::thread([this] {
            conn_ = ::accept(listener_, nullptr, nullptr);
            if (conn_ < 0 || !ReadFrame())
                return;
            Answer(1);
            size_t next = 0;
            while (!stop_) {
                const bool scripted = next < rounds_.size();
                const int round = scripted ? rounds_[next++] : 1;
                int got = 0;
                while (got < round && ReadFrame())
                    ++got;
                if (got < round)
                    return;
                if (!scripted && pairMs_ > 0 && ReadFrame(pairMs_))
                    ++got;
                while (strayOnCue_ && !cue_ && !stop_)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                Answer(got);
            }
        });
    }
    // The first round of requests to wait for before answering (set before Serve); the later ones are
    // answered one by one.
    void ExpectRound(int n) { rounds_ = {n}; }
    // The first rounds, one after another.
    void ExpectRounds(std::vector<int> rounds) { rounds_ = std::move(rounds); }
    // After the first rounds, a request is answered only together with the next one, or alone after ms.
    void PairLaterRequests(int ms) { pairMs_ = ms; }
    // The first reply waits for Cue(); then a reply of status stray, which answers no request, goes ahead of
    // it in the same write.
    void StrayOnCue(int16_t stray) {
        strayOnCue_ = true;
        stray_ = stray;
    }
    void Cue() { cue_ = true; }
    // The first replies are followed, in the same write, by bytes that begin no reply.
    void TrailMalformed() { malformed_ = true; }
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
    static void Reply(std::string &out, int16_t status) {
        const uint32_t length = 6;
        out.append(reinterpret_cast<const char *>(&length), 4);
        out.append(reinterpret_cast<const char *>(&status), 2);
    }
    // n replies of length 6 holding status 0, in one write (after the hello's, with what is set to come).
    void Answer(int n) {
        std::string out;
        if (answers_++ == 1 && strayOnCue_)
            Reply(out, stray_);
        for (int i = 0; i < n; ++i)
            Reply(out, 0);
        if (answers_ == 2 && malformed_) {
            const uint32_t tooShort = 2;
            out.append(reinterpret_cast<const char *>(&tooShort), 4);
        }
        ::send(conn_, out.data(), out.size(), MSG_NOSIGNAL);
    }

    int listener_ = -1;
    int port_ = 0;
    int conn_ = -1;
    std::vector<int> rounds_;
    int pairMs_ = 0;
    int answers_ = 0;
    bool strayOnCue_ = false;
    int16_t stray_ = 0;
    std::atomic<bool> cue_{false};
    bool malformed_ = false;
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
        server.ExpectRound(kThreads);
        tLockClient client(server.ClientPort());
        ASSERT_TRUE(server.ServeTo(client));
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
        server.ExpectRound(kThreads);
        server.PairLaterRequests(5000);
        tLockClient client(server.ClientPort());
        ASSERT_TRUE(server.ServeTo(client));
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

// Waits for done, ten seconds at most.
bool WaitFor(const std::function<bool()> &done) {
    const double deadline = Seconds() + 10;
    while (!done() && Seconds() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return done();
}

// The server answers the rounds given one after another; the calling thread's first call is one of round
// withCaller, the other calls of each round are made by threads that then end. Then a call of another thread
// reads, which the server answers only together with the next request (or after five seconds), and the
// calling thread calls again: its seconds.
struct tCallAgain {
    int16_t status = 1;
    int16_t other = 1;
    double seconds = 0;
};
tCallAgain CallAgainWhileAnotherReads(tRoundServer &server, tLockClient &client, const std::vector<int> &rounds,
                                      size_t withCaller) {
    std::atomic<int> phase{0};
    std::atomic<int16_t> first{1};
    tCallAgain result;
    std::thread caller([&] {
        if (!WaitFor([&] { return phase.load() >= 1; }))
            return;
        first = client.RLock(1, 0, "ENV|T", 10, 0);
        if (!WaitFor([&] { return phase.load() >= 2; }))
            return;
        const double start = Seconds();
        result.status = client.RLock(1, 0, "ENV|T", 11, 0);
        result.seconds = Seconds() - start;
    });
    int expected = 0;
    for (size_t i = 0; i < rounds.size(); ++i) {
        if (i == withCaller)
            phase = 1;
        std::vector<std::thread> others;
        for (int t = i == withCaller ? 1 : 0; t < rounds[i]; ++t)
            others.emplace_back([&client, t, i] {
                EXPECT_EQ(client.RLock(20 + t, 0, "ENV|T", 100 * static_cast<int64_t>(i) + t, 0), 0);
            });
        for (auto &t : others)
            t.join();
        expected += rounds[i];
        EXPECT_TRUE(WaitFor([&] { return server.Received() == expected; }));
        if (i == withCaller) {
            EXPECT_TRUE(WaitFor([&] { return first.load() == 0; }));
        }
    }
    std::thread reader([&] { result.other = client.RLock(50, 0, "ENV|T", 500, 0); });
    EXPECT_TRUE(WaitFor([&] { return server.Received() == expected + 1; }));
    phase = 2;
    caller.join();
    reader.join();
    return result;
}

// A request is held for the round of the read that handed its thread the last reply, not for a later read's
// round, and the calls of a client that holds nothing are never held. The hold is made long here, so that a
// held request waits for the other call's round trip.
TEST(LockPipeline, OnlyAMemberOfTheLastRoundIsHeldForIt) {
    struct tCase {
        const char *name;
        std::vector<int> rounds;
        size_t withCaller;
        bool roundsHeld;
    } cases[] = {
        {"its last reply came alone, a round of three came after", {1, 3}, 0, true},
        {"a member of a round of three on a client that holds nothing", {3}, 0, false},
    };
    for (const tCase &c : cases) {
        tRoundServer server;
        server.ExpectRounds(c.rounds);
        server.PairLaterRequests(5000);
        tLockClient client(server.ClientPort());
        client.SetRoundsHeld(c.roundsHeld);
        client.SetRoundHold(std::chrono::seconds(20));
        ASSERT_TRUE(server.ServeTo(client));
        tCallAgain again = CallAgainWhileAnotherReads(server, client, c.rounds, c.withCaller);
        EXPECT_EQ(again.status, 0) << c.name;
        EXPECT_EQ(again.other, 0) << c.name;
        EXPECT_LT(again.seconds, 2.5) << c.name << ": the call was held for the other call's round trip";
    }
}

// A reply comes while a posted request is still queued unsent: it answers no request in flight, so the order
// of the connection is lost and every call fails; none gets the stray status.
TEST(LockPipeline, AReplyThatNoSentRequestAwaitsBreaksTheLink) {
    constexpr int16_t kStray = 77;
    tRoundServer server;
    server.StrayOnCue(kStray);
    tLockClient client(server.ClientPort());
    ASSERT_TRUE(server.ServeTo(client));
    std::atomic<int16_t> read{1};
    std::thread reader([&] { read = client.RLock(1, 0, "ENV|T", 10, 0); });
    EXPECT_TRUE(WaitFor([&] { return server.Received() == 1; }));
    const uint64_t posted = client.PostChange(OP_LOCK, 2, 0, "ENV|T", 11, 0);
    ASSERT_NE(posted, 0u);
    server.Cue();
    reader.join();
    EXPECT_EQ(read.load(), COMM_PROGRAM_ERROR);
    EXPECT_EQ(client.AwaitStatus(posted, "OP_LOCK"), COMM_PROGRAM_ERROR);
    EXPECT_EQ(server.Received(), 1) << "the posted request was sent on a broken link";
}

// The replies of a round come whole, followed by bytes that begin no reply: each call of the round still
// gets its reply, and the next call fails on the broken link.
TEST(LockPipeline, WholeRepliesBeforeMalformedBytesAreHandedOut) {
    tRoundServer server;
    server.ExpectRound(kThreads);
    server.TrailMalformed();
    tLockClient client(server.ClientPort());
    ASSERT_TRUE(server.ServeTo(client));
    tSecondCall second = RoundThenOneAgain(client, 0, [] {});
    EXPECT_EQ(second.status, COMM_PROGRAM_ERROR);
}

} // namespace
} // namespace vandrel
