/*
 * Drives scripted peers over loopback TCP with frames built by hand, then checks the bytes they
 * answer, the requests they decoded and the faults they recorded. Each test with a socket makes a
 * peer, connects to its port, sends a hello and reads the six-byte reply before any request. The
 * framing test needs no socket: it compares the bytes that a reply builder produces.
 */
#include "tests/standins/peers/scriptedpeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace vandrel::standin;

// A client that writes bytes by hand, so that the peers' own checks can be shown to catch what they should.
class RawClient {
public:
    explicit RawClient(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        // A peer that neither answers nor closes makes recv fail after ten seconds, so Read comes
        // back short and an assertion fails instead of the test hanging.
        timeval tv{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~RawClient() { ::close(fd_); }

    // Sends payload behind its true length prefix.
    void Send(const std::string &payload) {
        std::string frame = tReply().Raw(payload).Frame(false);
        ASSERT_EQ(::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
    }
    // Everything until the peer closes or n bytes arrived.
    std::string Read(size_t n) {
        // A close, an error and the time-out all end the loop alike; the caller sees them as a
        // result shorter than n.
        std::string out(n, '\0');
        size_t got = 0;
        while (got < n) {
            ssize_t r = ::recv(fd_, out.data() + got, n - got, 0);
            if (r <= 0)
                break;
            got += r;
        }
        out.resize(got);
        return out;
    }

private:
    int fd_;
};

// The low `width` bytes of v, lowest first: Le(6, 4) is 06 00 00 00, and -31 as two bytes is E1
// FF.
std::string Le(uint64_t v, int width) {
    std::string s;
    for (int k = 0; k < width; ++k)
        s += static_cast<char>(v >> (8 * k));
    return s;
}

std::string LockHello() {
    // The explicit lengths 6 and 9 keep the NULs inside the literals, which a plain conversion
    // from char * would drop. The whole hello is 23 bytes: 6 + 2 + 9 + 2 + 4.
    return std::string("\xAEQOR\xAE\0", 6) + "12" + std::string("20220303\0", 9) + Le(0, 2) + Le(0, 4);
}

TEST(ScriptedPeers, DecodeARequestByItsLayoutAndAnswerFromTheScript) {
    tScriptedPeer peer(LockProtocol());
    peer.On(19, tReply().Short(-31));
    RawClient c(peer.Port());
    c.Send(LockHello());
    // The prefix counts its own four bytes: 4 + 2 for the status makes 6.
    EXPECT_EQ(c.Read(6), Le(6, 4) + Le(0, 2));
    double recno = 5;
    uint64_t bits;
    std::memcpy(&bits, &recno, 8);
    c.Send(Le(19, 2) + Le(7, 4) + Le(12, 4) + std::string("ENV|T\0", 6) + Le(bits, 8) + Le(0, 4));
    EXPECT_EQ(c.Read(6), Le(6, 4) + Le(static_cast<uint16_t>(-31), 2));

    // The session leaves the hello out, hence one entry; Requests() has the hello at its front.
    auto session = peer.LastSession();
    ASSERT_EQ(session.size(), 1u);
    EXPECT_EQ(session[0].fields, (std::vector<tValue>{I32(7), I32(12), Text("ENV|T"), F64(5), I32(0)}));
    auto hello = peer.Requests().front();
    EXPECT_EQ(hello.fields, (std::vector<tValue>{Byte('1'), Byte('2'), Text("20220303"), I16(0), I32(0)}));
    EXPECT_TRUE(peer.Faults().empty());
}

TEST(ScriptedPeers, RecordAFaultForBytesThatBreakTheLayout) {
    struct Case {
        const char *name;
        std::string request;
        const char *fault;
    };
    // Each request breaks one rule; the block case, for example, announces 100 bytes and brings
    // three.
    const Case cases[] = {
        {"byte left over", Le(125, 2) + Le(3, 4) + "x", "left over"},
        {"text without NUL", Le(58, 2) + "ENV", "no NUL"},
        {"number cut", Le(151, 2) + Le(1, 2), "ends inside"},
        {"block past the end", Le(148, 2) + Le(100, 4) + "abc", "past the end"},
        {"unknown request", Le(30, 2), "not part of the protocol"},
        {"no script", Le(168, 2), "no reply scripted"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // A fresh peer for each case keeps the count of faults at one.
        tScriptedPeer peer(LockProtocol());
        RawClient c(peer.Port());
        c.Send(LockHello());
        // The hello's reply is taken off the stream first, or the Read(1) below would find its
        // bytes instead of the close.
        c.Read(6);
        c.Send(k.request);
        EXPECT_EQ(c.Read(1), "") << "the peer closes after a fault";
        auto faults = peer.Faults();
        ASSERT_EQ(faults.size(), 1u);
        EXPECT_NE(faults[0].find(k.fault), std::string::npos) << faults[0];
    }
}

TEST(ScriptedPeers, SendTheFramingFaultsAsScripted) {
    EXPECT_EQ(tReply().Short(0).Prefix(3).Frame(false), Le(3, 4) + Le(0, 2));
    // The prefix still announces 11 (4 + 6 letters + NUL), while only six bytes of the frame go
    // out: the prefix and "ab".
    EXPECT_EQ(tReply().Text("abcdef").Cut(6).Frame(false), Le(11, 4) + "ab");
    // With true, both the prefix and the number go out highest byte first.
    EXPECT_EQ(tReply().Int(-19).Frame(true), std::string("\0\0\0\x08\xFF\xFF\xFF\xED", 8));
}

TEST(ScriptedPeers, HoldAReplyUntilReleased) {
    tScriptedPeer peer(AuditProtocol());
    peer.On(97, tReply().Short(0).Int(1).Int(2).Int(3).Hold());
    RawClient c(peer.Port());
    // The literal is split because the A of ADT would otherwise be read as another hex digit of
    // \xAE.
    c.Send(std::string("\xAE"
                       "ADT\xAE\0",
                       6) +
           "11" + std::string("u\0h\0AuditTrail\0", 15));
    c.Read(6);
    c.Send(Le(97, 2));
    // The hello counts as the first request, so two means that 97 has arrived before the release.
    ASSERT_TRUE(peer.WaitForRequests(2, 5000));
    peer.ReleaseHeld();
    // 4 for the prefix, 2 for the short and 3 * 4 for the ints.
    EXPECT_EQ(c.Read(18).size(), 18u);
    EXPECT_TRUE(peer.Faults().empty());
}

} // namespace
