#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "lib_vandrel/listeners/pulse.h"

namespace vandrel {
namespace {

// One end of a socket pair standing for a session's connection.
struct tPairTarget : tPulseTarget {
    int fds[2] = {-1, -1};
    bool swap = false;
    bool active = true;
    tPairTarget() { ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds); }
    ~tPairTarget() override {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    bool IsPulseActive() override { return active; }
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
    tDBPulseBack::Pass();
    EXPECT_EQ(little.Received(), std::string("\x06\x00\x00\x00\xd3\xff", 6));
    EXPECT_EQ(big.Received(), std::string("\x00\x00\x00\x06\xff\xd3", 6));
    EXPECT_EQ(idle.Received(), "");

    tDBPulseBack::Unregister(&little);
    tDBPulseBack::Unregister(&big);
    tDBPulseBack::Unregister(&idle);
    tDBPulseBack::Pass();
    EXPECT_EQ(little.Received(), "");
    EXPECT_EQ(big.Received(), "");
}

// Without a running pulse thread nothing registers.
TEST(Pulse, NoRegistrationWithoutThePulseThread) {
    ASSERT_FALSE(tDBPulseBack::IsRunning());
    tPairTarget target;
    {
        tDBAutoPulse pulse(&target);
        tDBPulseBack::Pass();
    }
    EXPECT_EQ(target.Received(), "");
}

} // namespace
} // namespace vandrel
