#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <utility>

#include "lib_vandrel/listeners/pulse.h"

namespace vandrel {
namespace {

// One end of a socket pair standing for a session's connection.
struct tPairTarget : tPulseTarget {
    int fds[2] = {-1, -1};
    bool swap = false;
    bool active = true;
    int32_t seconds = 0;
    tPairTarget() { ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds); }
    ~tPairTarget() override {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    bool IsPulseActive() override { return active; }
    int32_t PulseSeconds() const override { return seconds; }
    int SendPulse() override {
        char frame[6];
        MakePulseFrame(swap, frame);
        return static_cast<int>(::send(fds[0], frame, sizeof frame, 0));
    }
    std::string Received() {
        char buffer[64];
        const ssize_t n = ::recv(fds[1], buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }
};

TEST(Pulse, FramesWhileRegisteredInThePeersByteOrder) {
    tPairTarget little, big, idle;
    big.swap = true;
    idle.active = false;
    tDBPulseBack::Register(&little);
    tDBPulseBack::Register(&big);
    tDBPulseBack::Register(&idle);
    const auto later = std::chrono::steady_clock::now() + std::chrono::hours(1);
    tDBPulseBack::Pass(later);
    EXPECT_EQ(little.Received(), std::string("\x06\x00\x00\x00\xd3\xff", 6));
    EXPECT_EQ(big.Received(), std::string("\x00\x00\x00\x06\xff\xd3", 6));
    EXPECT_EQ(idle.Received(), "");

    tDBPulseBack::Unregister(&little);
    tDBPulseBack::Unregister(&big);
    tDBPulseBack::Unregister(&idle);
    tDBPulseBack::Pass(later + std::chrono::hours(1));
    EXPECT_EQ(little.Received(), "");
    EXPECT_EQ(big.Received(), "");
}

// Each session's frames come one interval after its registration and after each frame: the interval its
// client asked for, never longer than the thread's own (30 s without a running thread).
TEST(Pulse, EachSessionAtItsOwnInterval) {
    tPairTarget quick, plain, slow;
    quick.seconds = 1;
    slow.seconds = 100;
    const auto start = std::chrono::steady_clock::now();
    for (tPairTarget *target : {&quick, &plain, &slow})
        tDBPulseBack::Register(target);
    auto frames = [](tPairTarget &target) { return target.Received().size() / 6; };
    const struct {
        double at; // seconds after the registrations
        size_t quick, plain, slow;
    } passes[] = {{0.5, 0, 0, 0}, {1.5, 1, 0, 0}, {2.0, 0, 0, 0},
                  {2.6, 1, 0, 0}, {31, 1, 1, 1},  {32, 1, 0, 0}};
    for (const auto &pass : passes) {
        SCOPED_TRACE(pass.at);
        tDBPulseBack::Pass(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                       std::chrono::duration<double>(pass.at)));
        EXPECT_EQ(frames(quick), pass.quick);
        EXPECT_EQ(frames(plain), pass.plain);
        EXPECT_EQ(frames(slow), pass.slow);
    }
    for (tPairTarget *target : {&quick, &plain, &slow})
        tDBPulseBack::Unregister(target);
}

// A client that does not say, or waits without limit, gets the thread's interval; a short wait no frame more
// often than once a second.
TEST(Pulse, AClientsReplyTimeoutGivesAThirdOfItAtLeastASecond) {
    const std::pair<int32_t, int32_t> cases[] = {{-1, 0}, {0, 0}, {2, 1}, {3, 1}, {40, 13}};
    for (const auto &[replyTimeout, seconds] : cases)
        EXPECT_EQ(ClientPulseSeconds(replyTimeout), seconds) << replyTimeout;
}

// Without a running pulse thread nothing registers.
TEST(Pulse, NoRegistrationWithoutThePulseThread) {
    ASSERT_FALSE(tDBPulseBack::IsRunning());
    tPairTarget target;
    {
        tDBAutoPulse pulse(&target);
        tDBPulseBack::Pass(std::chrono::steady_clock::now() + std::chrono::hours(1));
    }
    EXPECT_EQ(target.Received(), "");
}

} // namespace
} // namespace vandrel
