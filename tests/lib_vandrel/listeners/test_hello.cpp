/*
 * Checks how a connection's hello is read, first on plain bytes, then over a loopback socket pair,
 * and last the challenge exchange. The byte-level tests take a wire image from tRawClient, get the
 * message length from its prefix, load that many bytes into a tCommBuffer and parse the session
 * fields out of it. The socket tests open a Pair, let its raw client send whole, split or damaged
 * messages, and receive them at the accepted end. A buffer has to be filled by LoadHello or
 * ReceiveHello before ParseDataHello can draw fields from it.
 */
#include "lib_vandrel/listeners/hello.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "lib_base/sockets.h"
#include "lib_common/commbuffer.h"
#include "lib_common/handshake.h"
#include "tests/support/rawclient.h"

namespace vandrel {
namespace {

using test::tDataHelloFields;
using test::tFrame;
using test::tRawClient;

// Only these leading bytes are handed to CheckHelloPrefix, so both its verdict and the length have
// to come from them alone.
std::string Prefix(const std::string &wire) {
    return wire.substr(0, kHelloPrefixLength);
}

TEST(Hello, PrefixCheck) {
    tDataHelloFields fields;
    fields.Environment = "POSTGRES/DEMO";
    std::string good = tRawClient::DataHello(fields).Wire();
    std::string big = tRawClient::DataHello(fields, true).Wire();
    int32_t length = 0;
    EXPECT_EQ(CheckHelloPrefix(Prefix(good).data(), length), tHelloCheck::Good);
    // The length word counts the whole message, its own 4 bytes included, so it equals the wire
    // size.
    EXPECT_EQ(length, static_cast<int32_t>(good.size()));
    EXPECT_EQ(CheckHelloPrefix(Prefix(big).data(), length), tHelloCheck::Good);
    EXPECT_EQ(length, static_cast<int32_t>(big.size()));

    struct Case {
        const char *name;
        size_t at;
        std::string bytes;
        tHelloCheck expected;
    };
    // Each case overwrites bytes of a good prefix: the length word lies at 0 to 3, the signature
    // at 4 to 9, the order byte at 10. The upper bound is inclusive: 00 00 01 00 is 65536 and
    // passes, 01 00 01 00 is 65537 and fails. In the last case the word itself stays
    // little-endian, so a length of, say, 80 (50 00 00 00) is read as 0x50000000 and is far too
    // long.
    const Case cases[] = {
        {"signature byte", 5, "X", tHelloCheck::BadSignature},
        {"signature without NUL", 9, "X", tHelloCheck::BadSignature},
        {"length below 12", 0, std::string("\x0B\0\0\0", 4), tHelloCheck::BadLength},
        {"length above 64 KiB", 0, std::string("\x01\0\x01\0", 4), tHelloCheck::BadLength},
        {"length 64 KiB", 0, std::string("\0\0\x01\0", 4), tHelloCheck::Good},
        {"other order byte reads big-endian", 10, "x", tHelloCheck::BadLength},
    };
    for (const Case &c : cases) {
        std::string p = Prefix(good);
        p.replace(c.at, c.bytes.size(), c.bytes);
        EXPECT_EQ(CheckHelloPrefix(p.data(), length), c.expected) << c.name;
    }
}

// Loads a whole hello as the receive leaves it and parses its session fields.
bool Parse(const std::string &wire, tDataHello &out, char &kind) {
    tCommBuffer buffer;
    int32_t length = 0;
    // LoadHello goes by the length found here, so the wire must really hold that many bytes.
    if (CheckHelloPrefix(wire.data(), length) != tHelloCheck::Good)
        return false;
    LoadHello(buffer, wire.data(), length, kind);
    return ParseDataHello(buffer, out);
}

TEST(Hello, SessionFields) {
    tDataHelloFields fields;
    fields.Environment = "POSTGRES/DEMO/X";
    fields.User = "app";
    fields.Build = "20220303-20240101";
    fields.AppPort = "9000";
    fields.Features = "K";
    for (bool bigEndian : {false, true}) {
        tDataHello hello;
        char kind = 0;
        ASSERT_TRUE(Parse(tRawClient::DataHello(fields, bigEndian).Wire(), hello, kind));
        EXPECT_EQ(kind, '0');
        EXPECT_STREQ(hello.Environment.c_str(), "POSTGRES/DEMO/X");
        EXPECT_STREQ(hello.User.c_str(), "app");
        EXPECT_STREQ(hello.OSUser.c_str(), "osuser");
        EXPECT_STREQ(hello.Computer.c_str(), "testhost");
        EXPECT_STREQ(hello.BuildText.c_str(), "20220303-20240101");
        // The number is taken from the leading digits only, while BuildText keeps the text whole,
        // dash and second date included.
        EXPECT_EQ(hello.Build, 20220303);
        EXPECT_STREQ(hello.AppPort.c_str(), "9000");
        EXPECT_STREQ(hello.Features.c_str(), "K");
    }

    // The hello with bytes behind its last field, its length word set to match.
    auto withTail = [&fields](const std::string &tail) {
        std::string wire = tRawClient::DataHello(fields).Wire() + tail;
        const uint32_t length = static_cast<uint32_t>(wire.size());
        // The word is rewritten in the host's byte order, which fits the default hello on a
        // little-endian machine. With the old length the added bytes would lie outside the message
        // and the parser would not look at them.
        std::memcpy(wire.data(), &length, 4);
        return wire;
    };

    // The feature field as a later library may send it, and fields that are not one: none of their bytes is
    // taken for a letter.
    const struct {
        std::string field;
        const char *features;
    } features[] = {
        {"KX", "KX"}, {"K", "K"}, {"\x01K\x7f", ""}, {"xKy", ""}, {"K ", ""},
    };
    for (const auto &one : features) {
        SCOPED_TRACE(one.field);
        fields.Features = one.field;
        tDataHello hello;
        char kind = 0;
        ASSERT_TRUE(Parse(withTail(""), hello, kind));
        EXPECT_STREQ(hello.AppPort.c_str(), "9000");
        // One unfit character voids the whole field: "xKy" gives an empty text, not "K". The parse
        // still succeeds and the port before it is kept.
        EXPECT_STREQ(hello.Features.c_str(), one.features);
        // -1 means that the client named no time-out; 0 is a value of its own, as the table below
        // shows.
        EXPECT_EQ(hello.ReplyTimeout, -1);
    }

    // The reply time-out behind the letters: seconds in decimal digits; any other text, or none, says
    // nothing, and what follows the field is not read.
    fields.Features = "K";
    // Nine digits are the most that count: 999999999 comes through, 1000000000 gives -1 although
    // an int32_t could hold it. The explicit sizes keep the NULs inside the strings, as in 3 + 1 +
    // 4 = 8 for the one with junk behind it.
    const struct {
        std::string tail; // the bytes behind the letters' NUL
        int32_t seconds;
    } timeouts[] = {
        {std::string("3\0", 2), 3},
        {std::string("300\0junk", 8), 300},
        {std::string("0\0", 2), 0},
        {std::string("999999999\0", 10), 999999999},
        {std::string("1000000000\0", 11), -1},
        {std::string("\0", 1), -1},
        {std::string("-3\0", 3), -1},
        {std::string("+3\0", 3), -1},
        {std::string(" 3\0", 3), -1},
        {std::string("3s\0", 3), -1},
        {"", -1},
    };
    for (const auto &one : timeouts) {
        SCOPED_TRACE(one.tail);
        tDataHello hello;
        char kind = 0;
        ASSERT_TRUE(Parse(withTail(one.tail), hello, kind));
        EXPECT_STREQ(hello.Features.c_str(), "K");
        EXPECT_EQ(hello.ReplyTimeout, one.seconds);
    }
    {
        // A time-out text that runs to the end of the message is no field.
        tDataHello hello;
        char kind = 0;
        // The malformed texts above leave the hello valid with -1, but a missing NUL makes the
        // parser refuse the whole message.
        EXPECT_FALSE(Parse(withTail("30"), hello, kind));
    }

    // The tail is optional: a hello without it must parse, with the absent fields left empty or 0.
    fields.WithTail = false;
    tDataHello old;
    char kind = 0;
    ASSERT_TRUE(Parse(tRawClient::DataHello(fields).Wire(), old, kind));
    EXPECT_EQ(old.Build, 0);
    EXPECT_TRUE(old.BuildText.IsEmpty());

    // A text that runs to the end of the message without its NUL.
    std::string wire = tRawClient::DataHello(fields).Wire();
    wire.pop_back();
    // The length word shrinks along with the text, so the prefix check still passes and the
    // refusal comes from the parser.
    uint32_t length = static_cast<uint32_t>(wire.size());
    std::memcpy(wire.data(), &length, 4);
    tDataHello cut;
    EXPECT_FALSE(Parse(wire, cut, kind));

    EXPECT_EQ(BuildNumber("20180605"), 20180605);
    EXPECT_EQ(BuildNumber("2018x"), 2018);
    EXPECT_EQ(BuildNumber(""), 0);
    // At most eight digits are taken, so the ninth is dropped instead of making a larger number.
    EXPECT_EQ(BuildNumber("202203031"), 20220303);
}

// A loopback pair: the raw client and the accepted server-side socket.
struct Pair {
    // Port 0 lets the system pick a free port, which GetPort then tells the client. This
    // initialiser runs before the constructor body, so the socket is already listening when
    // Connect is called.
    std::unique_ptr<tDBSocket> listener = [] {
        auto l = std::make_unique<tDBSocket>(kAddrFamilyInet, 0x7F000001u, 0, kSockStream, 0);
        l->Bind();
        l->Listen(5);
        return l;
    }();
    tRawClient client;
    std::unique_ptr<tSocketBase> server;
    Pair() {
        // One thread can do both ends, because the kernel completes the connect through the listen
        // backlog before the accept.
        client.Connect(listener->GetPort());
        server.reset(listener->AcceptWait(5));
    }
};

TEST(Hello, ReceivedWholeWhenSplitAndNothingBeyondIt) {
    tDataHelloFields fields;
    fields.Environment = "POSTGRES/DEMO";
    std::string wire = tRawClient::DataHello(fields).Wire();
    Pair pair;
    ASSERT_NE(pair.server, nullptr);
    // The cuts fall after 3 bytes, inside the 4-byte length word, and after 17. The pauses keep
    // the pieces from arriving as one.
    std::thread sender([&] {
        pair.client.SendRaw(wire.substr(0, 3));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        pair.client.SendRaw(wire.substr(3, 14));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // The extra bytes travel in the same write as the end of the hello, so a receive that took
        // whatever had arrived would swallow them.
        pair.client.SendRaw(wire.substr(17) + "NEXT");
    });
    tCommBuffer buffer;
    char kind = 0;
    EXPECT_EQ(ReceiveHello(*pair.server, buffer, kind), tHelloResult::Good);
    // Joined before the next ASSERT, which may return from the test: destroying a thread that is
    // still joinable ends the process.
    sender.join();
    EXPECT_EQ(kind, '0');
    tDataHello hello;
    ASSERT_TRUE(ParseDataHello(buffer, hello));
    EXPECT_STREQ(hello.Environment.c_str(), "POSTGRES/DEMO");
    char next[4];
    EXPECT_TRUE(ReceiveExactly(*pair.server, next, 4, DeadlineIn(2000)));
    EXPECT_EQ(std::string(next, 4), "NEXT");
}

TEST(Hello, SilenceAndIncompleteHellosEndWithinTheWait) {
    tDataHelloFields fields;
    fields.Environment = "POSTGRES/DEMO";
    std::string wire = tRawClient::DataHello(fields).Wire();
    // Nothing at all, the length word alone, and everything but the last byte.
    for (size_t sent : {size_t(0), size_t(4), wire.size() - 1}) {
        Pair pair;
        ASSERT_NE(pair.server, nullptr);
        pair.client.SendRaw(wire.substr(0, sent));
        tCommBuffer buffer;
        char kind = 0;
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(ReceiveHello(*pair.server, buffer, kind, 1200), tHelloResult::Silent) << sent;
        auto took = std::chrono::steady_clock::now() - start;
        // The peer stays connected, so only the time limit can end the receive; 100 ms of slack
        // are allowed below the 1200.
        EXPECT_GE(took, std::chrono::milliseconds(1100)) << sent;
        EXPECT_LT(took, std::chrono::milliseconds(4000)) << sent;
    }
    // A peer that closes after 8 bytes gives the same result, but at once, well before the 5000 ms
    // are over.
    Pair closed;
    closed.client.SendRaw(wire.substr(0, 8));
    closed.client.Close();
    tCommBuffer buffer;
    char kind = 0;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ReceiveHello(*closed.server, buffer, kind, 5000), tHelloResult::Silent);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
}

TEST(Hello, BadPrefixesAreToldApartWithoutReadingFurther) {
    Pair pair;
    std::string bad = tRawClient::MonitorHello("20220303").Wire();
    // Offset 6 is the third signature byte; the length and the rest stay valid.
    bad[6] = 'X';
    pair.client.SendRaw(bad);
    tCommBuffer buffer;
    char kind = 0;
    EXPECT_EQ(ReceiveHello(*pair.server, buffer, kind), tHelloResult::BadSignature);

    Pair huge;
    std::string big = tRawClient::MonitorHello("20220303").Wire();
    // 70000 is above the 65536 allowed, and that many bytes are never sent. A receiver that
    // believed the word would wait for them and end as Silent.
    uint32_t length = 70000;
    std::memcpy(big.data(), &length, 4);
    huge.client.SendRaw(big);
    EXPECT_EQ(ReceiveHello(*huge.server, buffer, kind), tHelloResult::BadLength);
}

TEST(Hello, ChallengeAnswers) {
    const tHandshakeKeys &keys = BuiltInHandshakeKeys();
    // How the client answers: the right answer whole or in two pieces, a wrong one, other lengths, nothing.
    enum Answer { Right, Split, WrongDigest, Short35, Long37, Silence };
    struct Case {
        Answer answer;
        tChallengeResult expected;
    };
    for (const Case &c :
         {Case{Right, tChallengeResult::Passed}, Case{Split, tChallengeResult::Passed},
          Case{WrongDigest, tChallengeResult::Wrong}, Case{Short35, tChallengeResult::NoAnswer},
          Case{Long37, tChallengeResult::NoAnswer}, Case{Silence, tChallengeResult::NoAnswer}}) {
        Pair pair;
        ASSERT_NE(pair.server, nullptr);
        // The client needs its own thread, since RunChallenge both sends the challenge and waits
        // for the answer before it returns.
        std::thread client([&] {
            tFrame challenge;
            if (!pair.client.Receive(challenge) || challenge.Remaining() != size_t(kChallengeLength))
                return;
            char answer[kChallengeAnswerLength];
            AnswerChallenge(keys, challenge.Payload().data(), answer);
            if (c.answer == WrongDigest)
                answer[3] ^= 0x20;
            tFrame reply;
            // The frame adds its 4-byte length word: 31 bytes make 35 on the wire, 32 make the
            // proper 36, and the extra character below makes 37.
            reply.Bytes(answer, c.answer == Short35 ? 31 : 32);
            if (c.answer == Long37)
                reply.Char('x');
            std::string wire = reply.Wire();
            // The connection stays open, so the server has to run out its 1500 ms rather than
            // notice a close.
            if (c.answer == Silence)
                return;
            if (c.answer == Split) {
                pair.client.SendRaw(wire.substr(0, 10));
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                wire = wire.substr(10);
            }
            pair.client.SendRaw(wire);
        });
        tCommBuffer buffer;
        EXPECT_EQ(RunChallenge(*pair.server, buffer, keys, 1500), c.expected) << c.answer;
        // The thread uses this round's pair and case by reference, so it must end before they go.
        client.join();
    }
}

} // namespace
} // namespace vandrel
