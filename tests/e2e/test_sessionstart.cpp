// labels: e2e
// The start of a connection against the real server: every outcome of the hello, the challenge and the
// admission rules, over loopback with the raw client. No database is needed: the logins here go to a DBMS
// kind without a driver, whose refusal shows that the session got that far.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib_common/handshake.h"
#include "tests/support/rawclient.h"
#include "tests/support/vandrelprocess.h"

namespace vandrel::test {
namespace {

// Each test plays the client over a raw socket: it sends a hello, answers the server's challenge
// where the client build calls for one, and reads a frame holding a status and a text. That order
// matters, because the challenge and the login reply come over the same stream and a skipped
// challenge would be read as the reply. A status of -35 with the text below is the good outcome
// here, as it shows that the hello, challenge and admission rules were passed. Where the client
// gets no reply, the tests look at the close, and some also at the server's log. Fixture tests
// share one server, while tests of other settings start their own.
const char *kNoDriver = "Failed to obtain database connection. Check VANDREL LOG for details.";

std::string Enciphered(const std::string &environment) {
    return tRawClient::EncipherEnvironment(environment);
}

// The build decides how the environment travels: above 20200606 it is enciphered, otherwise it is
// sent plain. atoi reads only the leading digits, so "20220303-20990101" counts as 20220303 and is
// enciphered, while an empty build counts as 0 and stays plain.
tDataHelloFields Fields(const std::string &build = "20220303") {
    tDataHelloFields fields;
    fields.Build = build;
    fields.Environment = std::atoi(build.c_str()) > 20200606 ? Enciphered("CTREESQL/X") : "CTREESQL/X";
    return fields;
}

// One server for the tests that share its settings: a data port and a monitor port.
class SessionStart : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. The monitor port is chosen and set before
    // Start, so that the server has the setting when it comes up.
    static void SetUpTestSuite() {
        server_ = new tVandrelProcess();
        monitorPort_ = FreeLoopbackPort();
        server_->Set("General", "MonitorPort", std::to_string(monitorPort_));
        ASSERT_TRUE(server_->Start()) << server_->Output();
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    static uint16_t Port() { return static_cast<uint16_t>(server_->Port()); }

    // The whole start of a session with a client build that answers the challenge, and the login reply.
    static int16_t Start(tRawClient &client, const tFrame &hello, std::string &text) {
        if (!client.Send(hello) || !client.AnswerChallenge())
            return -32768;
        tFrame reply(hello.BigEndian());
        if (!client.Receive(reply))
            return -32768;
        int16_t status = reply.GetShort();
        text = reply.GetText();
        return status;
    }

    static tVandrelProcess *server_;
    static int monitorPort_;
};

// Held by pointer so that the process starts and ends with the suite and not with static
// initialisation. Log lines of earlier tests belong to this same server.
tVandrelProcess *SessionStart::server_ = nullptr;
int SessionStart::monitorPort_ = 0;

TEST_F(SessionStart, GoodHellosReachTheLogin) {
    struct Case {
        const char *name;
        bool bigEndian;
        // Offsets count from the start of the wire bytes, length prefix included, and must ascend.
        // With {3, 14} the pieces are bytes 0-2, 3-13 and the rest, so the first cut falls inside
        // the 4-byte length and the server must gather even that from two reads.
        std::vector<size_t> cuts; // the hello is sent in pieces cut at these offsets
    };
    for (const Case &c : {Case{"whole", false, {}}, Case{"three segments", false, {3, 14}},
                          Case{"big-endian peer", true, {}}}) {
        tRawClient client;
        client.SetBigEndian(c.bigEndian);
        ASSERT_TRUE(client.Connect(Port()));
        std::string wire = tRawClient::DataHello(Fields(), c.bigEndian).Wire();
        size_t from = 0;
        for (size_t cut : c.cuts) {
            ASSERT_TRUE(client.SendRaw(wire.substr(from, cut - from)));
            from = cut;
            // The pause lets each piece arrive by itself; sent back to back, they could reach the
            // server in a single read and the case would test nothing more than "whole".
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        ASSERT_TRUE(client.SendRaw(wire.substr(from)));
        ASSERT_TRUE(client.AnswerChallenge()) << c.name;
        // The reply is decoded in the peer's own byte order, so the big-endian case also checks
        // that the server answers in the order the hello used.
        tFrame reply(c.bigEndian);
        ASSERT_TRUE(client.Receive(reply)) << c.name;
        EXPECT_EQ(reply.GetShort(), -35) << c.name;
        EXPECT_EQ(reply.GetText(), kNoDriver) << c.name;
        EXPECT_TRUE(client.WaitClosed()) << c.name;
    }
    // The name went out enciphered, since build 20220303 is above 20200606, so finding it in plain
    // form in the log shows that the server deciphered it.
    EXPECT_TRUE(server_->WaitForOutput("*** UNSUPPORTED CONNECTION TO [CTREESQL/X] ***"));
}

TEST_F(SessionStart, BadHellosAreClosedWithoutAReply) {
    std::string good = tRawClient::DataHello(Fields()).Wire();
    std::string badSignature = good;
    badSignature[6] = 'X';
    std::string unknownKind = good;
    // The log prints the kind as a number: the character '7' is 55 in ASCII, hence the [55]
    // expected below.
    unknownKind[11] = '7';
    tDataHelloFields cut = Fields();
    // Without the tail the hello ends in a text, so dropping the last byte removes that text's NUL
    // and nothing else.
    cut.WithTail = false;
    std::string noNul = tRawClient::DataHello(cut).Wire();
    noNul.pop_back();
    uint32_t length = static_cast<uint32_t>(noNul.size());
    // The length counts the whole frame, its own 4 bytes included. It is rewritten after the byte
    // is dropped; otherwise the server would wait for one more byte and the case would test the
    // time limit instead of the missing NUL.
    std::memcpy(noNul.data(), &length, 4);
    std::string tooLong = good;
    // 64 KiB is 65536, so 70000 is over the limit. Only the prefix changes and the body stays
    // short, so the refusal has to come from the announced length.
    length = 70000;
    std::memcpy(tooLong.data(), &length, 4);
    struct Case {
        const char *name;
        std::string wire;
        const char *log;
    };
    for (const Case &c :
         {Case{"bad signature", badSignature, "Invalid signature received from client."},
          Case{"unknown kind", unknownKind, "Invalid Client Connection Type [55] from [127.0.0.1]"},
          Case{"text without NUL", noNul, "Invalid session fields in the hello. (CLOSED)"},
          Case{"length above 64 KiB", tooLong, "Unknown Client Connection from [127.0.0.1]"}}) {
        tRawClient client;
        ASSERT_TRUE(client.Connect(Port()));
        ASSERT_TRUE(client.SendRaw(c.wire));
        EXPECT_TRUE(client.WaitClosed()) << c.name;
        // To the client all four cases look alike, a close without a reply; the log line is what
        // tells which check was hit.
        EXPECT_TRUE(server_->WaitForOutput(c.log)) << c.name;
    }
}

TEST_F(SessionStart, SilenceIsClosedAfterFiveSeconds) {
    // Zero bytes is a peer that says nothing at all; four bytes is one that sends the length
    // prefix and then stops, which must not win it more time.
    for (size_t sent : {size_t(0), size_t(4)}) {
        tRawClient client;
        ASSERT_TRUE(client.Connect(Port()));
        client.SendRaw(tRawClient::DataHello(Fields()).Wire().substr(0, sent));
        // The clock starts after the connect and the send, so the time measured may fall a little
        // short of the server's 5 seconds. The lower bound of 4.5 s allows for that, and the upper
        // one of 12 s leaves room for a busy machine.
        auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(client.WaitClosed(20000)) << sent;
        auto took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took, std::chrono::milliseconds(4500)) << sent;
        EXPECT_LE(took, std::chrono::milliseconds(12000)) << sent;
    }
}

TEST_F(SessionStart, TheMonitorPortRefusesDataSessions) {
    // The start waits for the data port only; the monitor port's listener may still be starting.
    tRawClient client;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!client.Connect(static_cast<uint16_t>(monitorPort_)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The loop also ends at the deadline, so this tells a connection from a timeout.
    ASSERT_TRUE(client.IsOpen());
    ASSERT_TRUE(client.Send(tRawClient::DataHello(Fields())));
    std::string refusal;
    ASSERT_TRUE(client.ReceiveRaw(refusal, 6));
    // The size is given because the bytes contain NULs that would end a plain C string. The
    // leading 6 is the frame length, counting its own 4 bytes, which leaves 2 bytes of payload.
    EXPECT_EQ(refusal, std::string("\x06\0\0\0\xF3\0", 6));
    EXPECT_TRUE(client.WaitClosed());
    EXPECT_TRUE(server_->WaitForOutput("Connection REFUSED -- Only QORMONITOR connections allowed."));

    // A monitor there: challenge, first reply, build, an unknown code, the end of the session.
    tRawClient monitor;
    ASSERT_TRUE(monitor.Connect(static_cast<uint16_t>(monitorPort_)));
    ASSERT_TRUE(monitor.Send(tRawClient::MonitorHello("20220303")));
    ASSERT_TRUE(monitor.AnswerChallenge());
    tFrame first;
    ASSERT_TRUE(monitor.Receive(first));
    EXPECT_EQ(first.GetShort(), 0);
    EXPECT_EQ(first.GetText(), "Linux (x64)");
    EXPECT_NE(first.GetText().find("OS System Info"), std::string::npos);
    tFrame reply;
    ASSERT_TRUE(monitor.Call(monitor.Request(240), reply));
    // Nine bytes are the eight digits and the closing NUL, which is part of the payload.
    EXPECT_EQ(reply.Payload(), std::string("20220303", 9));
    EXPECT_EQ(monitor.CallStatus(65), -52);
    // This request is answered after the unknown code 65 got -52, so an unknown code does not end
    // the session.
    ASSERT_TRUE(monitor.Call(monitor.Request(249), reply));
    EXPECT_EQ(reply.GetInt(), 0);
    ASSERT_TRUE(monitor.Disconnect());
    EXPECT_TRUE(monitor.WaitClosed());
}

TEST_F(SessionStart, ChallengeAnswers) {
    // Right, split in two; wrong digest; 35 and 37 bytes; nothing.
    enum Kind { Split, Wrong, Short35, Long37, Nothing };
    for (Kind kind : {Split, Wrong, Short35, Long37, Nothing}) {
        tRawClient client;
        ASSERT_TRUE(client.Connect(Port()));
        ASSERT_TRUE(client.Send(tRawClient::DataHello(Fields())));
        tFrame challenge;
        ASSERT_TRUE(client.Receive(challenge));
        ASSERT_EQ(challenge.Remaining(), size_t(kChallengeLength));
        char answer[kChallengeAnswerLength];
        AnswerChallenge(BuiltInHandshakeKeys(), challenge.Payload().data(), answer);
        // Flipping one bit keeps the length right, so only the comparison of the digest can fail.
        if (kind == Wrong)
            answer[0] ^= 0x40;
        tFrame frame;
        // The 35 and 37 in the names count the 4-byte length prefix: 4 + 31 = 35 and 4 + 32 + 1 =
        // 37, against 36 for a right answer.
        frame.Bytes(answer, kind == Short35 ? 31 : 32);
        if (kind == Long37)
            frame.Char('!');
        std::string wire = frame.Wire();
        if (kind == Split) {
            // Twenty bytes are the prefix and the first 16 of the 32 digest bytes; the other 16
            // follow after the pause.
            ASSERT_TRUE(client.SendRaw(wire.substr(0, 20)));
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            wire = wire.substr(20);
        }
        if (kind != Nothing) {
            ASSERT_TRUE(client.SendRaw(wire));
        }
        tFrame reply;
        bool replied = client.Receive(reply, 15000);
        if (kind == Split) {
            ASSERT_TRUE(replied);
            EXPECT_EQ(reply.GetShort(), -35);
        } else if (kind == Wrong) {
            ASSERT_TRUE(replied);
            // An answer of the right size with a wrong digest is told why with -4, whereas a wrong
            // size or silence gets a close and no frame.
            EXPECT_EQ(reply.GetShort(), -4);
            EXPECT_EQ(reply.GetText(), "Handshake Security Check failed");
        } else {
            EXPECT_FALSE(replied) << kind;
        }
        EXPECT_TRUE(client.WaitClosed()) << kind;
    }
}

TEST_F(SessionStart, ClientBuildRules) {
    struct Case {
        const char *build;
        int16_t status;
        const char *text;
    };
    const Case cases[] = {
        // Only the first date of a build text counts.
        {"20220303-20990101", -35, kNoDriver},
        // Older than the server: refused (CanAcceptKVAPIOutdated is off), whether or not it runs the
        // challenge.
        {"20210101", -97,
         "Connection blocked. The KVAPI [20210101] used on the application server is out of date.\n"},
        {"20180605", -97,
         "Connection blocked. The KVAPI [20180605] used on the application server is out of date.\n"},
        {"", -97, "Connection blocked. The KVAPI [] used on the application server is out of date.\n"},
    };
    for (const Case &c : cases) {
        tRawClient client;
        ASSERT_TRUE(client.Connect(Port()));
        tDataHelloFields fields = Fields(c.build);
        // The empty build goes with a hello that has no tail, so that case covers both the missing
        // build and the shorter form.
        fields.WithTail = *c.build != '\0';
        ASSERT_TRUE(client.Send(tRawClient::DataHello(fields)));
        // The client has to know beforehand whether a challenge comes. For a build at or below
        // kHandshakeBuild the first frame is already the login reply, and waiting for a challenge
        // would consume it.
        if (std::atoi(c.build) > kHandshakeBuild) {
            ASSERT_TRUE(client.AnswerChallenge()) << c.build;
        }
        tFrame reply;
        ASSERT_TRUE(client.Receive(reply)) << c.build;
        EXPECT_EQ(reply.GetShort(), c.status) << c.build;
        EXPECT_EQ(reply.GetText(), c.text) << c.build;
    }
}

// Settings that change the admission, each on a server of its own.
TEST(SessionStartSettings, Refusals) {
    struct Case {
        const char *name;
        std::vector<std::pair<std::string, std::string>> settings;
        std::string build;
        int16_t status;
        std::string text;
        const char *log;
    };
    const Case cases[] = {
        {"old client, security level 1",
         {{"SecurityLevel", "1"}, {"CanAcceptKVAPIOutdated", "1"}},
         "20180605",
         -4,
         "Handshake Security Check REQUIRED and not supported. Invalid KVAPI Build, please update.",
         "-- Connection Refused -- Handshake required -- IP (127.0.0.1)."},
        {"host not allowed",
         {{"AllowHosts", " 10.1.*, 192.168.0.7"}},
         "20220303",
         -98,
         "Connection refused. Unauthorized host [127.0.0.1] connection.\n",
         "Connection refused. Unauthorized host [127.0.0.1] connection."},
        {"allowed host, pattern trimmed",
         {{"AllowHosts", "10.1.*,  127.0.0.? "}},
         "20220303",
         -35,
         kNoDriver,
         "Begin QorClient Thread"},
        {"old client admitted",
         {{"CanAcceptKVAPIOutdated", "1"}},
         "20180101",
         -35,
         kNoDriver,
         "Begin QorClient Thread"},
        {"MASTER",
         {{"Mode", "MASTER"}},
         "20220303",
         -35,
         "Vandrel MASTER does not accept Database connection",
         "Invalid QorClient Connection on VANDREL MASTER"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tVandrelProcess server;
        for (const auto &[key, value] : c.settings)
            server.Set("General", key, value);
        ASSERT_TRUE(server.Start()) << server.Output();
        tRawClient client;
        ASSERT_TRUE(client.Connect(static_cast<uint16_t>(server.Port())));
        ASSERT_TRUE(client.Send(tRawClient::DataHello(Fields(c.build))));
        if (std::atoi(c.build.c_str()) > kHandshakeBuild) {
            ASSERT_TRUE(client.AnswerChallenge());
        }
        tFrame reply;
        ASSERT_TRUE(client.Receive(reply));
        EXPECT_EQ(reply.GetShort(), c.status);
        EXPECT_EQ(reply.GetText(), c.text);
        EXPECT_TRUE(client.WaitClosed());
        EXPECT_TRUE(server.WaitForOutput(c.log)) << server.Output();
        // The server must still stop with 0 after the session was turned away, so a refusal may
        // not leave it unable to shut down.
        EXPECT_EQ(server.Stop(), 0) << server.Output();
    }
}

} // namespace
} // namespace vandrel::test
