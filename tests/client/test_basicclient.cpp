// The connection base and the manager hello, against a scripted server: the challenge, refusals, build
// gates, and replies whose framing is broken.
#include "client/basicclient.h"
#include "client/managerclient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "lib_base/assertexp.h"
#include "lib_common/opcodes.h"
#include "lib_common/statuscodes.h"
#include "tests/client/kvapidir.h"
#include "tests/support/fakevandrel.h"
#include "tests/support/socketoptions.h"

namespace vandrel {
namespace {

using test::tFakePeer;
using test::tFakeVandrel;
using test::tFakeVandrelOptions;
using test::tWire;
using test::tWireReader;

int Count(const std::vector<int16_t> &codes, int16_t code) {
    return static_cast<int>(std::count(codes.begin(), codes.end(), code));
}

TEST(ManagerClient, ConnectsThroughTheChallengeAndSaysGoodbye) {
    test::tKvapiDir dir;
    tFakeVandrel server;
    tManagerClient client(server.Port());
    ASSERT_EQ(client.RealConnect("127.0.0.1"), 0);
    EXPECT_TRUE(client.IsConnected());
    EXPECT_STREQ(client.GetTargetBuild().c_str(), "20220303");
    EXPECT_STREQ(client.GetServerText1().c_str(), "POSTGRES");
    EXPECT_TRUE(client.GetPasswordForm()); // the fake's 249 reply carries the byte 1
    EXPECT_EQ(server.WrongAnswers(), 0);
    client.Disconnect();
    EXPECT_FALSE(client.IsConnected());
    client.Disconnect(); // a second one sends nothing
    for (int i = 0; i < 100 && Count(server.Requests(), 254) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::vector<int16_t> codes = server.Requests();
    EXPECT_EQ((std::vector<int16_t>{240, 249, 254}), codes);
}

TEST(ManagerClient, RefusalsAndOldServers) {
    test::tKvapiDir dir;
    {
        tFakeVandrelOptions refusing;
        refusing.helloStatus = NO_CONN_ALLOWED;
        tFakeVandrel server(refusing);
        tManagerClient client(server.Port());
        EXPECT_EQ(client.RealConnect("127.0.0.1"), NO_CONN_ALLOWED);
        EXPECT_FALSE(client.GetConnectedFlag());
    }
    {
        tFakeVandrelOptions old;
        old.build = "20050831";
        tFakeVandrel server(old);
        tManagerClient client(server.Port());
        EXPECT_EQ(client.RealConnect("127.0.0.1"), INVALID_BUILD);
        EXPECT_FALSE(client.GetConnectedFlag());
        EXPECT_STREQ(client.GetTargetBuild().c_str(), "20050831");
        // Builds up to 20190100 are not asked for their security level.
        EXPECT_EQ(Count(server.Requests(), 249), 0);
    }
    {
        tManagerClient client(1); // nothing listens on port 1
        EXPECT_EQ(client.RealConnect("127.0.0.1"), NO_CONNECTION);
    }
}

TEST(ManagerClient, ChallengeKeysComeFromTheIniFile) {
    test::tKvapiDir dir("[GENERAL]\nHandshakeAnswerKey=Other123\n");
    tFakeVandrel server;
    tManagerClient client(server.Port());
    EXPECT_EQ(client.RealConnect("127.0.0.1"), NO_USER_SECURITY);
    EXPECT_EQ(server.WrongAnswers(), 1);
}

// A manager connection whose build request (240) gets the given raw bytes and then, unless told otherwise,
// a closed connection.
struct tBrokenReply {
    const char *name;
    std::string bytes;
    bool closeAfter;
};

TEST(BasicClient, BrokenFramesDropTheConnection) {
    test::tKvapiDir dir;
    const tBrokenReply cases[] = {
        {"prefix below 4", tWire().I32(3).Bytes(), false},
        {"prefix beyond the reply limit", tWire().I32(0x7FFFFFF0).Bytes(), false},
        {"negative prefix", tWire().I32(-20).Bytes(), false},
        {"cut short, then closed", tWire().I32(100).Str("2022").Bytes(), true},
        {"prefix cut, then closed", std::string("\x10\x00", 2), true},
        {"nothing, then closed", "", true},
    };
    for (const tBrokenReply &c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> armed{false};
        tFakeVandrel server({}, [&](int16_t code, tWireReader &, tFakePeer &peer) {
            if (code != 240 || !armed)
                return false;
            peer.Send(c.bytes);
            if (c.closeAfter)
                peer.Close();
            return true;
        });
        tManagerClient client(server.Port());
        ASSERT_EQ(client.RealConnect("127.0.0.1"), 0);
        armed = true;
        tString build;
        EXPECT_EQ(client.GetBuild(build), COMM_PROGRAM_ERROR);
        EXPECT_FALSE(client.GetConnectedFlag());
        std::size_t before = server.Requests().size();
        EXPECT_EQ(client.GetBuild(build), NO_CONNECTION);
        EXPECT_EQ(server.Requests().size(), before);
    }
}

// The shortest replies are replies: an empty text (the prefix and its NUL, or the prefix alone) is a build
// text like any other, and a reply too short for its request's fields is a malformed answer, not a broken
// connection.
TEST(BasicClient, ShortRepliesAreRepliesOfTheirRequest) {
    test::tKvapiDir dir;
    // The prefix and one NUL, and the prefix alone; -1 answers as the server does.
    const std::string replies[] = {tWire().I32(5).U8(0).Bytes(), tWire().I32(4).Bytes()};
    std::atomic<int> which{-1};
    tFakeVandrel server({}, [&](int16_t code, tWireReader &, tFakePeer &peer) {
        if ((code != OP_BUILD && code != OP_SECLEVEL) || which.load() < 0)
            return false;
        return peer.Send(replies[which.load()]);
    });
    tManagerClient client(server.Port());
    ASSERT_EQ(client.RealConnect("127.0.0.1"), 0);
    for (int i : {0, 1}) {
        which = i;
        tString build("before");
        EXPECT_EQ(client.GetBuild(build), 0);
        EXPECT_STREQ(build.c_str(), "");
        EXPECT_TRUE(client.GetConnectedFlag());
    }
    which = 0;
    uint32_t level = 0;
    EXPECT_EQ(client.GetSecurityLevel(level), COMM_PARAM_ERROR);
    EXPECT_TRUE(client.GetConnectedFlag());
}

TEST(BasicClient, LongRepliesArriveInChunksAndSilenceTimesOut) {
    test::tKvapiDir dir("[GENERAL]\nReplyTimeout=1\n");
    const std::string longBuild = "20220303-" + std::string(30000, '7');
    enum { kShort, kLong, kSilent };
    std::atomic<int> mode{kShort};
    tFakeVandrel server({}, [&](int16_t code, tWireReader &, tFakePeer &peer) {
        if (code != 240 || mode.load() == kShort)
            return false;
        if (mode.load() == kSilent)
            return true; // no reply at all
        // The reply in pieces, as a slow network delivers it.
        std::string frame = tWire().Str(longBuild).Frame();
        for (std::size_t at = 0; at < frame.size(); at += 5000) {
            peer.Send(frame.substr(at, 5000));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    });
    tManagerClient client(server.Port());
    ASSERT_EQ(client.RealConnect("127.0.0.1"), 0);
    mode.store(kLong);
    tString build;
    ASSERT_EQ(client.GetBuild(build), 0);
    EXPECT_EQ(build.Length(), static_cast<int>(longBuild.size()));

    mode.store(kSilent);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.GetBuild(build), COMM_PROGRAM_ERROR);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    EXPECT_FALSE(client.GetConnectedFlag());
}

TEST(BasicClient, ReleasingASocketInUseIsAProgrammingError) {
    test::tKvapiDir dir;
    tFakeVandrel server;
    tManagerClient client(server.Port());
    ASSERT_EQ(client.RealConnect("127.0.0.1"), 0);
    tAutoRunning running(&client);
    EXPECT_THROW(
        {
            try {
                client.CheckConnectionInUse("test", 1);
            } catch (tAssertException *e) {
                delete e;
                throw 1;
            }
        },
        int);
    running.Leave();
    client.CheckConnectionInUse("test", 2);
}

TEST(BasicClient, LeadingNumberOfBuildTexts) {
    EXPECT_EQ(LeadingNumber("20220303-20240101"), 20220303);
    EXPECT_EQ(LeadingNumber(""), 0);
    EXPECT_EQ(LeadingNumber("abc"), 0);
    EXPECT_EQ(LeadingNumber(nullptr), 0);
    EXPECT_EQ(LeadingNumber("99999999999"), INT32_MAX);
}

// A client learns by itself that its server vanished: its sockets carry the dead-peer bounds, by default or
// from kvapi.ini.
TEST(BasicClient, SocketsCarryDeadPeerBounds) {
    struct {
        const char *ini;
        test::tKeepAliveOptions expected;
    } cases[] = {
        {"", {1, 60, 10, 6, 120000}},
        {"[GENERAL]\nTCPKeepAliveIdle=7\nTCPKeepAliveInterval=3\nTCPKeepAliveCount=4\nTCPUserTimeout=19\n",
         {1, 7, 3, 4, 19000}},
    };
    for (const auto &c : cases) {
        test::tKvapiDir dir(c.ini);
        tFakeVandrel server;
        tManagerClient client(server.Port());
        ASSERT_EQ(client.RealConnect("127.0.0.1"), 0) << c.ini;
        // The client's end is the one socket of the process whose peer is the fake server's port.
        const int fd = test::FindOwnSocket(server.Port());
        ASSERT_GE(fd, 0);
        const test::tKeepAliveOptions got = test::KeepAliveOptionsOf(fd);
        EXPECT_TRUE(got == c.expected)
            << c.ini << ": keepalive " << got.KeepAlive << " idle " << got.Idle << " interval "
            << got.Interval << " count " << got.Count << " user time-out " << got.UserTimeoutMs;
        client.Disconnect();
    }
}

} // namespace
} // namespace vandrel
