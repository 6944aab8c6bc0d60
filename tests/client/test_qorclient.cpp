// The data client against a scripted server: the TLS switch with the server's certificate checked, and
// replies whose framing or blocks are broken, each answered with an error status and never a crash.
#include "client/qorclient.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "lib_common/opcodes.h"
#include "lib_common/statuscodes.h"
#include "tests/client/kvapidir.h"
#include "tests/support/fakevandrel.h"

namespace vandrel {
namespace {

using test::tFakePeer;
using test::tFakeVandrel;
using test::tFakeVandrelOptions;
using test::tWire;
using test::tWireReader;

// The open reply of a table with the fields A C(4) and V N.
tWire OpenReply() {
    tWire w;
    w.I16(0).I16(1).I32(12).I16(2);
    w.Str("A").U8('C').I16(4).I16(0);
    w.Str("V").U8('N').I16(8).I16(2);
    w.U8(1).U8(0).U8(0).F64(3); // BOF, EOF, FOUND, last record number
    w.Str("IDX1").Str("A");
    return w;
}

// A record reply: status, record block, status block.
tWire RecordReply(double recno, const std::string &a) {
    tWire w;
    double v = recno * 10;
    w.I16(0).F64(recno).Raw(a.substr(0, 4)).Raw(std::string(reinterpret_cast<const char *>(&v), 8));
    w.U8(0).U8(0).U8(1).F64(3);
    return w;
}

TEST(QorClient, OpensAndWalksAgainstTheScriptedServer) {
    test::tKvapiDir dir;
    tFakeVandrel server({}, [](int16_t code, tWireReader &in, tFakePeer &peer) {
        if (code == OP_OPEN) {
            EXPECT_EQ(in.Str(), "T1");
            return peer.SendFrame(OpenReply().Bytes());
        }
        if (code == OP_FIRST)
            return peer.SendFrame(RecordReply(1, "AAAA").Bytes());
        if (code == OP_SKIP) {
            in.I16();
            int32_t count = in.I32();
            if (count == 1)
                return peer.SendFrame(RecordReply(2, "BBBB").Bytes());
            return peer.SendFrame(tWire().I16(NO_RECORD_FOUND).U8(0).U8(1).U8(0).F64(3).Bytes());
        }
        return false;
    });
    tQORClient client(server.Port());
    ASSERT_EQ(client.RealConnect("127.0.0.1", "POSTGRES/X", "u", 0, 0), 0);
    const int16_t wa = client.OpenFile("T1", false, false);
    ASSERT_EQ(wa, 1);
    EXPECT_EQ(client.RecCount(wa), 3); // from the open reply, no request
    ASSERT_EQ(client.GoTop(wa), 0);
    EXPECT_EQ(client.RecNo(wa), 1);
    EXPECT_EQ(std::string(client.FindWorkArea(wa)->GetField("A"), 4), "AAAA");
    ASSERT_EQ(client.Skip(wa, 1), 0);
    EXPECT_EQ(client.RecNo(wa), 2);
    EXPECT_EQ(client.Skip(wa, 5), NO_RECORD_FOUND);
    EXPECT_EQ(client.Eof(wa), 1);
    EXPECT_EQ(client.RecNo(wa), 4); // last + 1 at the end
    const size_t sent = server.Requests().size();
    EXPECT_EQ(client.Skip(wa, 1), NO_RECORD_FOUND); // at EOF a forward skip asks nothing
    EXPECT_EQ(server.Requests().size(), sent);
    EXPECT_EQ(client.SetKey(wa, 0), 0); // the current order: nothing sent
    EXPECT_EQ(server.Requests().size(), sent);
    EXPECT_EQ(client.GoTop(99), NOT_OPENED);
}

// Each case answers the open (or, after a good open, the first skip) with broken bytes.
struct tBrokenReply {
    const char *name;
    bool afterOpen;
    std::function<bool(tFakePeer &)> send;
    int16_t expected;
    bool stillConnected;
};

TEST(QorClient, BrokenRepliesAreErrorsNotCrashes) {
    const tBrokenReply cases[] = {
        {"status only", false, [](tFakePeer &p) { return p.SendFrame(tWire().I16(0).Bytes()); },
         COMM_PARAM_ERROR, true},
        {"field count past the end", false,
         [](tFakePeer &p) { return p.SendFrame(tWire().I16(0).I16(1).I32(12).I16(30000).Str("A").Bytes()); },
         COMM_PARAM_ERROR, true},
        {"fields wider than the record", false,
         [](tFakePeer &p) {
             return p.SendFrame(tWire().I16(0).I16(1).I32(4).I16(1).Str("A").U8('C').I16(10).I16(0).Bytes());
         },
         COMM_PARAM_ERROR, true},
        {"negative record size", false,
         [](tFakePeer &p) { return p.SendFrame(tWire().I16(0).I16(1).I32(-5).I16(0).Bytes()); },
         COMM_PARAM_ERROR, true},
        {"work-area id out of range", false,
         [](tFakePeer &p) {
             tWire w = OpenReply();
             std::string bytes = w.Bytes();
             int16_t bad = -7;
             bytes.replace(2, 2, reinterpret_cast<const char *>(&bad), 2);
             return p.SendFrame(bytes);
         },
         COMM_PARAM_ERROR, true},
        {"huge length prefix", false, [](tFakePeer &p) { return p.Send(std::string("\xff\xff\xff\x7f", 4)); },
         COMM_PROGRAM_ERROR, false},
        {"length prefix below four", false, [](tFakePeer &p) { return p.Send(std::string("\x03\0\0\0", 4)); },
         COMM_PROGRAM_ERROR, false},
        {"a one-byte reply to the open", false,
         [](tFakePeer &p) { return p.Send(std::string("\x05\0\0\0\0", 5)); }, COMM_PARAM_ERROR, true},
        {"record block cut short", true,
         [](tFakePeer &p) { return p.SendFrame(tWire().I16(0).F64(2).Raw("BB").Bytes()); }, COMM_PARAM_ERROR,
         true},
        {"status block cut short", true,
         [](tFakePeer &p) { return p.SendFrame(tWire().I16(NO_RECORD_FOUND).U8(0).Bytes()); },
         NO_RECORD_FOUND, true},
    };
    for (const tBrokenReply &c : cases) {
        SCOPED_TRACE(c.name);
        test::tKvapiDir dir;
        tFakeVandrel server({}, [&](int16_t code, tWireReader &, tFakePeer &peer) {
            if (code == OP_OPEN)
                return c.afterOpen ? peer.SendFrame(OpenReply().Bytes()) : c.send(peer);
            if (code == OP_SKIP)
                return c.send(peer);
            if (code == OP_CLOSE)
                return peer.SendFrame(tWire().I16(0).Bytes());
            return false;
        });
        tQORClient client(server.Port());
        ASSERT_EQ(client.RealConnect("127.0.0.1", "POSTGRES/X", "u", 0, 0), 0);
        int16_t result = client.OpenFile("T1", false, false);
        if (c.afterOpen) {
            ASSERT_EQ(result, 1);
            result = client.Skip(1, 1);
        }
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(client.GetConnectedFlag(), c.stillConnected);
        if (!c.stillConnected) {
            EXPECT_EQ(client.GoTop(1), NO_CONNECTION);
        }
    }
}

TEST(QorClient, TheServersCertificateIsChecked) {
    test::tTestCertificate certificate("localhost");
    tFakeVandrelOptions options;
    options.tls = certificate.ServerContext();
    tFakeVandrel server(options);
    struct tCase {
        const char *name;
        std::string ini;
        const char *host;
        int16_t expected;
    };
    const tCase cases[] = {
        {"trusted and the name matches", "[GENERAL]\nTLSCAFile=ca.pem\n", "localhost", 0},
        {"trusted but another name", "[GENERAL]\nTLSCAFile=ca.pem\n", "127.0.0.1", NO_CONNECTION},
        {"not trusted", "[GENERAL]\n", "localhost", NO_CONNECTION},
        {"verification relaxed", "[GENERAL]\nTLSVerifyPeer=0\n", "127.0.0.1", 0},
    };
    for (const tCase &c : cases) {
        SCOPED_TRACE(c.name);
        test::tKvapiDir dir(c.ini);
        std::ofstream(dir.Path() + "/ca.pem") << certificate.Pem();
        tQORClient::ClientShutdown(); // the TLS context reads the CA file when it is made
        tQORClient client(server.Port());
        EXPECT_EQ(client.RealConnect(c.host, "POSTGRES/X", "u", 0, 0), c.expected);
        EXPECT_EQ(client.GetConnectedFlag(), c.expected == 0);
    }
    tQORClient::ClientShutdown();
    // A client that needs TLS refuses a server that does not switch.
    test::tKvapiDir dir("[GENERAL]\nTLSRequired=1\n");
    tFakeVandrel plain;
    tQORClient client(plain.Port());
    EXPECT_EQ(client.RealConnect("127.0.0.1", "POSTGRES/X", "u", 0, 0), NO_CONNECTION);
}

TEST(QorClient, LocalRefusalsSendNothing) {
    test::tKvapiDir dir;
    tFakeVandrel server;
    tQORClient client(server.Port());
    EXPECT_EQ(client.GoTop(1), NO_CONNECTION);
    ASSERT_EQ(client.RealConnect("127.0.0.1", "POSTGRES/X", "u", 0, 0), 0);
    server.ClearRequests();
    EXPECT_EQ(client.Skip(1, 1), NOT_OPENED);
    EXPECT_EQ(client.Lock(16384, 1), NOT_OPENED);
    EXPECT_EQ(client.AddConfig(0, "x"), 0);
    EXPECT_EQ(client.AddConfig(1, ""), 0);
    EXPECT_EQ(client.AddConfig(1, "x"), 1);
    char buffer[64] = "CACHE_QUERY_TIMER=30,5";
    EXPECT_EQ(client.InternalF('a', buffer, 23, 64), static_cast<int16_t>(sizeof "CACHE_QUERY_TIMER_SET"));
    EXPECT_STREQ(buffer, "CACHE_QUERY_TIMER_SET");
    EXPECT_TRUE(server.Requests().empty());
}

// The connect sequence of a SLAVE without a mirror: GET_MIRROR answers the empty text (a frame of the length
// prefix and one NUL). Each case closes the connection at one request of the sequence instead: the connect
// then answers the loss, never 0.
TEST(QorClient, ASlaveWithoutAMirrorServesAndALoginLostOnTheWayIsAnError) {
    struct tCase {
        const char *name;
        int16_t code;        // the request at which the connection is closed; 0 for none
        const char *command; // of request 42: its op ')' or its 'a' command
        int16_t expected;
    };
    const tCase cases[] = {
        {"served", 0, "", 0},
        {"lost at the build", OP_BUILD, "", COMM_PROGRAM_ERROR},
        {"lost at the second build", OP_BUILD2, "", COMM_PROGRAM_ERROR},
        {"lost at the string size", OP_INTERNALF, ")", COMM_PROGRAM_ERROR},
        {"lost at the security level", OP_SECLEVEL, "", COMM_PROGRAM_ERROR},
        {"lost at the server mode", OP_INTERNALF, "GET_QOR_MODE", COMM_PROGRAM_ERROR},
        {"lost at the master", OP_INTERNALF, "GET_MASTER", COMM_PROGRAM_ERROR},
        {"lost at the mirror", OP_INTERNALF, "GET_MIRROR", COMM_PROGRAM_ERROR},
    };
    for (const tCase &c : cases) {
        SCOPED_TRACE(c.name);
        test::tKvapiDir dir;
        tFakeVandrel server({}, [&](int16_t code, tWireReader &in, tFakePeer &peer) {
            std::string command;
            if (code == OP_INTERNALF) {
                const uint8_t op = in.U8();
                const int16_t length = in.I16();
                const std::string data = in.Raw(static_cast<std::size_t>(length > 0 ? length : 0));
                command = op == ')' ? ")" : data.substr(0, data.find('\0'));
            }
            if (code == c.code && command == c.command) {
                peer.Close();
                return true;
            }
            if (code == OP_INTERNALF) {
                const std::string answer = command == ")"              ? "50"
                                           : command == "GET_QOR_MODE" ? "2"
                                           : command == "GET_MASTER"   ? "LOCALHOST,7890"
                                                                       : "";
                return peer.SendFrame(tWire().Str(answer).Bytes());
            }
            if (code == OP_OPEN)
                return peer.SendFrame(OpenReply().Bytes());
            if (code == OP_FIRST)
                return peer.SendFrame(RecordReply(1, "AAAA").Bytes());
            return false;
        });
        tQORClient client(server.Port());
        EXPECT_EQ(client.RealConnect("127.0.0.1", "POSTGRES/X", "u", 0, 0), c.expected);
        EXPECT_EQ(client.GetConnectedFlag(), c.expected == 0);
        if (c.expected == 0) {
            const int16_t wa = client.OpenFile("T1", false, false);
            ASSERT_EQ(wa, 1);
            ASSERT_EQ(client.GoTop(wa), 0);
            EXPECT_EQ(std::string(client.FindWorkArea(wa)->GetField("A"), 4), "AAAA");
        } else {
            char text[128] = "";
            EXPECT_EQ(client.GetError(text, sizeof text), -COMM_PROGRAM_ERROR);
            EXPECT_STRNE(text, "");
        }
    }
}

// A session whose DBMS connection failed after the login's reply answers every request with a status
// alone, the build request too: the connect answers that status with the server's text of it (OP_GETERROR),
// not -99 for a server too old.
TEST(QorClient, ABuildRequestAnsweredWithAStatusFailsTheConnectWithIt) {
    test::tKvapiDir dir;
    tFakeVandrel server({}, [](int16_t code, tWireReader &, tFakePeer &peer) {
        if (code == OP_BUILD)
            return peer.SendFrame(tWire().I16(NO_DB_CONNECTION).Bytes());
        if (code == OP_GETERROR)
            return peer.SendFrame(
                tWire().I16(NO_DB_CONNECTION).Str("QOR Error -35 - Lost connection").Bytes());
        return false;
    });
    tQORClient client(server.Port());
    EXPECT_EQ(client.RealConnect("127.0.0.1", "MYSQL/X", "u", 0, 0), NO_DB_CONNECTION);
    EXPECT_FALSE(client.GetConnectedFlag());
    char text[128] = "";
    EXPECT_EQ(client.GetError(text, sizeof text), -NO_DB_CONNECTION);
    EXPECT_STREQ(text, "QOR Error -35 - Lost connection");
}

// A move that fails for another reason than the end of the data (here the lost DBMS connection, whose reply
// carries a status block at EOF) leaves the position unknown: the next forward skip asks the server and
// answers what it answers, not the end of the data. An end of the data that a move reached stays local.
TEST(QorClient, ASkipAfterAFailedMoveAsksTheServer) {
    test::tKvapiDir dir;
    const std::string lost = tWire().I16(NO_DB_CONNECTION).U8(0).U8(1).U8(0).F64(3).Bytes();
    tFakeVandrel server({}, [&](int16_t code, tWireReader &in, tFakePeer &peer) {
        if (code == OP_OPEN)
            return peer.SendFrame(OpenReply().Bytes());
        if (code == OP_FIRST)
            return peer.SendFrame(RecordReply(1, "AAAA").Bytes());
        if (code == OP_SKIP) {
            in.I16();
            if (in.I32() == 5)
                return peer.SendFrame(tWire().I16(NO_RECORD_FOUND).U8(0).U8(1).U8(0).F64(3).Bytes());
            return peer.SendFrame(lost);
        }
        if (code == OP_GO || code == OP_SEEK2)
            return peer.SendFrame(lost);
        return false;
    });
    tQORClient client(server.Port());
    ASSERT_EQ(client.RealConnect("127.0.0.1", "POSTGRES/X", "u", 0, 0), 0);
    const int16_t wa = client.OpenFile("T1", false, false);
    ASSERT_EQ(wa, 1);
    const std::pair<const char *, std::function<int16_t()>> failedMoves[] = {
        {"goto", [&] { return client.GoTo(wa, 2, true); }},
        {"skip back", [&] { return client.Skip(wa, -1); }},
        {"seek", [&] { return client.Seek2(wa, "AAAA", 4, 0); }},
    };
    for (const auto &[name, move] : failedMoves) {
        SCOPED_TRACE(name);
        ASSERT_EQ(client.GoTop(wa), 0);
        ASSERT_EQ(client.Skip(wa, 5), NO_RECORD_FOUND);
        server.ClearRequests();
        EXPECT_EQ(client.Skip(wa, 1), NO_RECORD_FOUND);
        EXPECT_TRUE(server.Requests().empty()) << "the end of the data a move reached is answered locally";
        ASSERT_EQ(move(), NO_DB_CONNECTION);
        server.ClearRequests();
        EXPECT_EQ(client.Skip(wa, 1), NO_DB_CONNECTION);
        EXPECT_EQ(server.Requests(), std::vector<int16_t>{OP_SKIP});
    }
}

} // namespace
} // namespace vandrel
