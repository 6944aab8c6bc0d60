/*
 * Exercises the message buffer that packs fields behind a four-byte length prefix and reads them
 * back. The first tests fill a buffer by hand and compare exact bytes, read positions and the
 * Overrun flag. The framing tests run a small echo server on its own thread: the client builds a
 * request and sends it over a loopback socket, the server answers from the buffer it received
 * into, and the client reads the reply. Since the server handles one connection at a time, a test
 * must drop its socket before another client gets served.
 */
#include "lib_common/commbuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "lib_base/consolelog.h"
#include "lib_base/sockets.h"

namespace vandrel {
namespace {

std::vector<unsigned char> Fields(const tCommBuffer &b) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(b.GetMessage());
    return {p + 4, p + 4 + b.GetWriteLength()};
}

// Places raw bytes as a received message.
void Receive(tCommBuffer &b, const std::vector<unsigned char> &bytes) {
    // Prepare makes room before the copy, and SetReceived then fixes how many bytes may be read.
    // That count includes the prefix, so reading begins at position 4.
    b.Prepare(static_cast<uint32_t>(bytes.size()));
    std::memcpy(b.GetMessage(), bytes.data(), bytes.size());
    b.SetReceived(static_cast<int32_t>(bytes.size()));
}

// The prefix counts towards capacity: 65532 field bytes plus 4 fill 65536 exactly. One more byte
// needs 65537, and the block grows to that need plus another 65536, 131073 in total. A small
// message after Reset brings it back to 65536.
TEST(CommBuffer, GrowsOnlyPastCapacityAndShrinksBackForSmallMessage) {
    tCommBuffer b;
    EXPECT_EQ(b.GetCapacity(), 65536u);
    std::vector<char> big(65532, 'x');
    b.PutBytes(big.data(), 65532);
    EXPECT_EQ(b.GetCapacity(), 65536u);
    b.PutChar('y');
    EXPECT_EQ(b.GetCapacity(), 65536u + 1 + 65536u);

    b.Reset();
    b.PutInt(7);
    EXPECT_EQ(b.GetCapacity(), 65536u);
    EXPECT_EQ(Fields(b), (std::vector<unsigned char>{7, 0, 0, 0}));
}

TEST(CommBuffer, SwapFlagReversesNumbersAndPrefixOnly) {
    tCommBuffer b;
    b.SetSwap(true);
    b.PutInt(1);
    b.PutBytes("ab", 2);
    EXPECT_EQ(Fields(b), (std::vector<unsigned char>{0, 0, 0, 1, 'a', 'b'}));
    const unsigned char *p = reinterpret_cast<const unsigned char *>(b.SetLengthPrefix());
    EXPECT_EQ(std::vector<unsigned char>(p, p + 4), (std::vector<unsigned char>{0, 0, 0, 10}));
    EXPECT_EQ(b.GetMsgLength(), 10);

    tCommBuffer r;
    r.SetSwap(true);
    Receive(r, {0, 0, 0, 20, 0x12, 0x34, 0, 0, 0, 5, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 'z', 0});
    EXPECT_EQ(r.GetMsgLength(), 20);
    EXPECT_EQ(r.GetShort(), 0x1234);
    EXPECT_EQ(r.GetInt(), 5);
    EXPECT_EQ(r.GetDouble(), 1.0);
    tString s;
    EXPECT_STREQ(r.GetString(s).c_str(), "z");
    EXPECT_FALSE(r.Overrun());
}

TEST(CommBuffer, RetCodeReplacesClientOnlyStatusesWithWarning) {
    struct Case {
        int16_t status;
        int16_t sent;
        bool warned;
    };
    // -2 and -88 go out as -86 with a warning; -86 itself and -19 pass unchanged and without one.
    for (Case c : {Case{-2, -86, true}, Case{-88, -86, true}, Case{-86, -86, false}, Case{-19, -19, false}}) {
        tCommBuffer b;
        testing::internal::CaptureStdout();
        b.SetRetCode(c.status);
        // Flushed first, so that a warning still held by the log is not missed when the capture
        // ends.
        FlushConsoleLog();
        std::string out = testing::internal::GetCapturedStdout();
        int16_t v;
        std::memcpy(&v, b.GetMessage() + 4, 2);
        EXPECT_EQ(v, c.sent) << c.status;
        bool warned = out.find("[WARNING] INVALID RETURN ERROR CODE " + std::to_string(c.status) +
                               " CHANGED TO -86\n") != std::string::npos;
        EXPECT_EQ(warned, c.warned) << c.status << ": " << out;
    }
}

// The message still holds an unread int when the put arrives. The put drops it and writes from the
// first field on, while the totals count field bytes: 4 written, 2 read.
TEST(CommBuffer, FirstPutAfterReadingStartsTheReply) {
    tCommBuffer b;
    Receive(b, {10, 0, 0, 0, 30, 0, 1, 0, 0, 0});
    EXPECT_EQ(b.GetShort(), 30);
    b.PutInt(99);
    EXPECT_EQ(Fields(b), (std::vector<unsigned char>{99, 0, 0, 0}));
    EXPECT_EQ(b.GetTotalWritten(), 4);
    EXPECT_EQ(b.GetTotalRead(), 2);
}

// A null text is stored as an empty one, a single NUL, which moves the read position from 4 to 5.
// At the exact end of the data a text read gives an empty result without setting Overrun or moving
// on, unlike the text cut off before its NUL in the next test.
TEST(CommBuffer, TextsAndEmptyReads) {
    tCommBuffer b;
    b.PutPChar(nullptr);
    b.PutPChar("hi");
    tString s("x");
    EXPECT_TRUE(b.GetString(s).IsEmpty());
    EXPECT_EQ(b.GetReadPos(), 5u);
    char buf[3];
    EXPECT_TRUE(b.GetPChar(buf, sizeof(buf)));
    EXPECT_STREQ(buf, "hi");
    uint32_t pos = b.GetReadPos();
    EXPECT_TRUE(b.GetString(s).IsEmpty());
    EXPECT_TRUE(b.GetPChar(buf, sizeof(buf)));
    EXPECT_EQ(b.GetReadPos(), pos);
    EXPECT_FALSE(b.Overrun());
}

// Short or hostile requests: every get stays inside the received bytes and the caller sees Overrun.
TEST(CommBuffer, GetsNeverPassTheReceivedBytes) {
    struct Case {
        const char *what;
        std::vector<unsigned char> frame;
        int op;
    };
    enum { kShort, kInt, kDouble, kBytes, kString, kPCharFits, kPCharTooLong };
    // Each prefix matches the number of bytes given, so the frame itself is sound and it is the
    // read that asks for too much.
    const std::vector<Case> cases = {
        {"int16 with one byte left", {5, 0, 0, 0, 1}, kShort},
        {"int32 with three bytes left", {7, 0, 0, 0, 1, 2, 3}, kInt},
        {"double with four bytes left", {8, 0, 0, 0, 1, 2, 3, 4}, kDouble},
        {"block longer than the message", {6, 0, 0, 0, 1, 2}, kBytes},
        {"text without NUL", {7, 0, 0, 0, 'a', 'b', 'c'}, kString},
        {"text without NUL into a buffer", {7, 0, 0, 0, 'a', 'b', 'c'}, kPCharFits},
        {"text longer than the caller's buffer", {9, 0, 0, 0, 'a', 'b', 'c', 'd', 0}, kPCharTooLong},
    };
    for (const Case &c : cases) {
        tCommBuffer b;
        Receive(b, c.frame);
        // Bytes behind the message in the block must never show up in a result.
        std::memset(b.GetMessage() + c.frame.size(), 'Z', 64);
        char out[16] = "unchanged";
        tString s;
        switch (c.op) {
        case kShort:
            EXPECT_EQ(b.GetShort(), 0);
            break;
        case kInt:
            EXPECT_EQ(b.GetInt(), 0);
            break;
        case kDouble:
            EXPECT_EQ(b.GetDouble(), 0.0);
            break;
        case kBytes:
            EXPECT_FALSE(b.GetBytes(out, 3));
            break;
        case kString:
            EXPECT_TRUE(b.GetString(s).IsEmpty());
            break;
        case kPCharFits:
            EXPECT_FALSE(b.GetPChar(out, sizeof(out)));
            break;
        case kPCharTooLong:
            EXPECT_FALSE(b.GetPChar(out, 4));
            break;
        }
        EXPECT_TRUE(b.Overrun()) << c.what;
        EXPECT_EQ(b.GetReadPos(), 4u) << c.what;
        if (c.op == kPCharFits || c.op == kPCharTooLong) {
            EXPECT_STREQ(out, "") << c.what;
        }
    }
}

TEST(CommBuffer, TextBeyondTheThreadsStringLimitIsRefused) {
    // The limit belongs to the calling thread, so a thread of its own keeps 4096 from affecting
    // other tests. The refused text of 5000 characters is not skipped: the position stays at 4, in
    // front of it.
    std::thread([] {
        SetStringSizeLimit(4096);
        tCommBuffer b;
        std::string text(5000, 't');
        b.PutPChar(text.c_str());
        b.PutShort(7);
        tString s;
        EXPECT_TRUE(b.GetString(s).IsEmpty());
        EXPECT_TRUE(b.Overrun());
        EXPECT_EQ(b.GetReadPos(), 4u);
    }).join();
}

// ---------------------------------------------------------------------------------------------------------------
// Framing over real loopback sockets.

// A server on 127.0.0.1 that serves one connection at a time. Each request is an int16 code and a text; the
// reply is status 0, the code, the text and the request's total length, or -86 when the request was
// malformed. A frame with a bad length prefix or a broken transfer closes that connection; the server goes
// on.
class FrameServer {
public:
    // Port 0 lets the system choose a free port, which is known after Bind. Listening starts
    // before the thread does, so a client may connect as soon as the constructor returns.
    explicit FrameServer(bool swap = false, bool readAhead = false) : swap_(swap), readAhead_(readAhead) {
        listener_ = std::make_unique<tDBSocket>(kAddrFamilyInet, 0x7F000001u, 0, kSockStream, 0);
        EXPECT_TRUE(listener_->Bind());
        EXPECT_TRUE(listener_->Listen(5));
        port_ = listener_->GetPort();
        thread_ = std::thread([this] { Run(); });
    }
    ~FrameServer() {
        stop_ = true;
        thread_.join();
    }
    uint16_t Port() const { return port_; }
    std::atomic<int> badFrames{0};
    std::atomic<int> broken{0};
    std::atomic<int> served{0};

private:
    void Run() {
        while (!stop_) {
            std::unique_ptr<tSocketBase> conn(listener_->AcceptWait(1));
            if (!conn)
                continue;
            Serve(*conn);
        }
    }
    // Handles one connection until it fails, closes or the server stops. Code and text are taken
    // out before the reply is begun, because the reply is written into the same buffer as the
    // request.
    void Serve(tSocketBase &conn) {
        tCommBuffer b;
        b.SetSwap(swap_);
        // Large enough for the request of about a million bytes, small enough to refuse the
        // announced length 0x70000000.
        b.SetMaxMessageSize(2 * 1048576);
        // Holds bytes received beyond the current frame, so it must live as long as the connection
        // and not be renewed for each message.
        std::string ahead;
        while (!stop_) {
            int r =
                readAhead_ ? b.ReceiveMessage(conn, 8192, 1, 2, ahead) : b.ReceiveMessage(conn, 8192, 1, 2);
            if (r == tCommBuffer::RECV_NOTHING) {
                // An empty wait is normal for an idle client; a closed connection has to be told
                // apart, or the loop would go on with it until the server stops.
                if (!conn.IsConnected())
                    return;
                continue;
            }
            if (r == tCommBuffer::RECV_BAD_FRAME) {
                ++badFrames;
                return;
            }
            if (r < 0) {
                ++broken;
                return;
            }
            int16_t code = b.GetShort();
            tString text;
            b.GetString(text);
            if (b.Overrun()) {
                b.Reset();
                b.SetRetCode(-86);
            } else {
                b.SetRetCode(0);
                b.PutShort(code);
                b.PutString(text);
                b.PutInt(r);
            }
            ++served;
            if (!b.SendMessage(conn))
                return;
        }
    }
    bool swap_;
    bool readAhead_;
    std::unique_ptr<tDBSocket> listener_;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::unique_ptr<tDBSocket> ConnectTo(uint16_t port) {
    auto s = std::make_unique<tDBSocket>(kAddrFamilyInet, "127.0.0.1", port, kSockStream, 0);
    EXPECT_TRUE(s->Connect()) << s->GetLastError();
    return s;
}

void BuildRequest(tCommBuffer &b, int16_t code, const std::string &text) {
    b.Reset();
    b.PutShort(code);
    b.PutPChar(text.c_str());
    // Set last, because the prefix records the final length of the message.
    b.SetLengthPrefix();
}

struct Reply {
    // Starts at 1, which this server does not send, so a failed read is not mistaken for a success
    // or a refusal.
    int16_t status = 1;
    int16_t code = 0;
    std::string text;
    int32_t length = 0;
};

Reply ReadReply(tCommBuffer &b, tSocketBase &s) {
    Reply r;
    int n = b.ReceiveMessage(s, 8192, 5, 5);
    EXPECT_GT(n, 0);
    if (n <= 0)
        return r;
    r.status = b.GetShort();
    if (r.status == 0) {
        r.code = b.GetShort();
        tString t;
        r.text = b.GetString(t).c_str();
        r.length = b.GetInt();
    }
    EXPECT_FALSE(b.Overrun());
    return r;
}

// The frame is 1000007 bytes, the text plus 4 for the prefix, 2 for the code and 1 for the NUL, so
// it spans over 120 chunks of 8192. Changing every 997th letter exposes a chunk that is lost or
// out of place.
TEST(CommBufferFraming, LargeFrameArrivesInChunks) {
    FrameServer server;
    auto s = ConnectTo(server.Port());
    std::string text(1000000, 'a');
    for (size_t i = 0; i < text.size(); i += 997)
        text[i] = static_cast<char>('b' + i % 20);
    tCommBuffer b;
    BuildRequest(b, 45, text);
    ASSERT_EQ(s->Send(b.GetMessage(), b.GetTotalLength(), 0), b.GetTotalLength());
    Reply r = ReadReply(b, *s);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.code, 45);
    EXPECT_EQ(r.length, static_cast<int32_t>(text.size()) + 7);
    // Compared as a bool, so that a mismatch does not print a million characters.
    EXPECT_TRUE(r.text == text);
}

// A frame that announces much and sends little costs what arrived of it, not what it announced, in both
// receiving forms.
TEST(CommBufferFraming, TheBlockGrowsWithWhatArrives) {
    for (bool readAhead : {false, true}) {
        tDBSocket listener(kAddrFamilyInet, 0x7F000001u, 0, kSockStream, 0);
        ASSERT_TRUE(listener.Bind());
        ASSERT_TRUE(listener.Listen(1));
        auto peer = ConnectTo(listener.GetPort());
        std::unique_ptr<tSocketBase> conn(listener.AcceptWait(5));
        ASSERT_TRUE(conn);
        // 40 MiB is under the 50 MiB limit set below, so the prefix is accepted and the receive
        // breaks off when the peer stops sending. With 100004 bytes on the wire the block may hold
        // at most 265544.
        const uint32_t announced = 40 * 1048576;
        std::string wire(reinterpret_cast<const char *>(&announced), 4);
        wire += std::string(100000, 'x');
        ASSERT_EQ(peer->Send(wire.data(), static_cast<int>(wire.size()), 0), static_cast<int>(wire.size()));
        peer->Shutdown(SHUT_WR);
        tCommBuffer b;
        b.SetMaxMessageSize(50 * 1048576);
        std::string ahead;
        const int r =
            readAhead ? b.ReceiveMessage(*conn, 8192, 5, 5, ahead) : b.ReceiveMessage(*conn, 8192, 5, 5);
        EXPECT_EQ(r, tCommBuffer::RECV_BROKEN) << readAhead;
        EXPECT_EQ(b.GetReceived(), static_cast<int32_t>(wire.size())) << readAhead;
        EXPECT_LE(b.GetCapacity(), 2 * wire.size() + 65536) << readAhead;
    }
}

// Both frames, 12 and 13 bytes, can arrive together. Without a read-ahead store the server must
// take exactly one frame from the socket, or the start of the second would be lost.
TEST(CommBufferFraming, PipelinedFramesAreServedOneByOne) {
    FrameServer server;
    auto s = ConnectTo(server.Port());
    tCommBuffer one, two;
    BuildRequest(one, 30, "first");
    BuildRequest(two, 31, "second");
    std::string both(one.GetMessage(), one.GetTotalLength());
    both.append(two.GetMessage(), two.GetTotalLength());
    ASSERT_EQ(s->Send(both.data(), static_cast<int>(both.size()), 0), static_cast<int>(both.size()));
    tCommBuffer b;
    Reply r1 = ReadReply(b, *s);
    Reply r2 = ReadReply(b, *s);
    EXPECT_EQ(r1.code, 30);
    EXPECT_EQ(r1.text, "first");
    EXPECT_EQ(r2.code, 31);
    EXPECT_EQ(r2.text, "second");
}

TEST(CommBufferFraming, ReadAheadKeepsWhatFollowsTheFrame) {
    FrameServer server(false, /*readAhead=*/true);
    auto s = ConnectTo(server.Port());
    // Three frames in one write, the third cut short and completed later; then a frame larger than a chunk.
    std::string wire;
    for (auto [code, text] : {std::pair<int16_t, std::string>{30, "first"}, {31, "second"}, {32, "third"}}) {
        tCommBuffer f;
        BuildRequest(f, code, text);
        wire.append(f.GetMessage(), f.GetTotalLength());
    }
    // The three frames take 12, 13 and 12 bytes. This write stops at 34 of 37, so the third frame
    // stays incomplete until the last three bytes follow.
    ASSERT_EQ(s->Send(wire.data(), static_cast<int>(wire.size()) - 3, 0), static_cast<int>(wire.size()) - 3);
    tCommBuffer b;
    Reply r1 = ReadReply(b, *s);
    Reply r2 = ReadReply(b, *s);
    EXPECT_EQ(r1.text, "first");
    EXPECT_EQ(r2.text, "second");
    ASSERT_EQ(s->Send(wire.data() + wire.size() - 3, 3, 0), 3);
    EXPECT_EQ(ReadReply(b, *s).text, "third");
    tCommBuffer large;
    std::string text(20000, 'x');
    BuildRequest(large, 45, text);
    ASSERT_EQ(s->Send(large.GetMessage(), large.GetTotalLength(), 0), large.GetTotalLength());
    EXPECT_EQ(ReadReply(b, *s).text, text);

    // A bad length behind a good frame is found when its turn comes (the server serves one connection at a
    // time).
    s.reset();
    auto t = ConnectTo(server.Port());
    tCommBuffer good;
    BuildRequest(good, 30, "ok");
    std::string both(good.GetMessage(), good.GetTotalLength());
    // The explicit 6 keeps the zero bytes, at which a plain C string would end. A length of 2 is
    // less than the prefix itself.
    both.append("\x02\0\0\0xx", 6);
    ASSERT_EQ(t->Send(both.data(), static_cast<int>(both.size()), 0), static_cast<int>(both.size()));
    EXPECT_EQ(ReadReply(b, *t).text, "ok");
    // The count changes on the server's thread after the good reply has gone out, so it is polled
    // for up to about 2 seconds.
    for (int i = 0; i < 100 && server.badFrames == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(server.badFrames, 1);
}

TEST(CommBufferFraming, PeerOfTheOtherByteOrder) {
    FrameServer server(/*swap=*/true);
    auto s = ConnectTo(server.Port());
    tCommBuffer b;
    b.SetSwap(true);
    // The code reads differently when its bytes are reversed, so a missed swap would show as
    // 0x0201. The expected prefix 9 is 4 + 2 + 3.
    BuildRequest(b, 0x0102, "be");
    const unsigned char *p = reinterpret_cast<const unsigned char *>(b.GetMessage());
    EXPECT_EQ(std::vector<unsigned char>(p, p + 6), (std::vector<unsigned char>{0, 0, 0, 9, 1, 2}));
    ASSERT_EQ(s->Send(b.GetMessage(), b.GetTotalLength(), 0), b.GetTotalLength());
    Reply r = ReadReply(b, *s);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.code, 0x0102);
    EXPECT_EQ(r.text, "be");
    EXPECT_EQ(r.length, 9);
}

TEST(CommBufferFraming, MalformedFramesAreRefusedAndTheServerGoesOn) {
    struct Case {
        const char *what;
        std::vector<unsigned char> bytes;
        bool expectMinus86; // a reply of -86 instead of a closed connection
    };
    // The first four cases fail on the length alone. The truncated frame announces 20 bytes and
    // sends 8. The last is complete as a frame, so its text is refused and the connection stays
    // open for the reply.
    const std::vector<Case> cases = {
        {"negative length", {0xFF, 0xFF, 0xFF, 0xFF, 1, 0}, false},
        {"zero length", {0, 0, 0, 0, 1, 0}, false},
        {"length 5", {5, 0, 0, 0, 1}, false},
        {"length beyond the maximum", {0, 0, 0, 0x70, 1, 0}, false},
        {"truncated frame", {20, 0, 0, 0, 1, 0, 'a', 'b'}, false},
        {"text without NUL", {9, 0, 0, 0, 1, 0, 'a', 'b', 'c'}, true},
    };
    FrameServer server;
    for (const Case &c : cases) {
        auto s = ConnectTo(server.Port());
        ASSERT_EQ(s->Send(c.bytes.data(), static_cast<int>(c.bytes.size()), 0),
                  static_cast<int>(c.bytes.size()));
        if (c.expectMinus86) {
            tCommBuffer b;
            EXPECT_EQ(ReadReply(b, *s).status, -86) << c.what;
        } else {
            s->Shutdown(SHUT_WR);
            char byte;
            // The server closes the connection without replying.
            EXPECT_LE(s->Receive(&byte, 1, 0, 5), 0) << c.what;
        }
        // After the -86 reply the server is still waiting on this connection; closing it lets the
        // next client be served.
        s.reset();
        auto next = ConnectTo(server.Port());
        tCommBuffer b;
        BuildRequest(b, 7, "still");
        ASSERT_TRUE(next->Send(b.GetMessage(), b.GetTotalLength(), 0) == b.GetTotalLength());
        Reply r = ReadReply(b, *next);
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(r.text, "still") << c.what;
    }
    // No polling is needed here: each count is raised before its connection closes, and a later
    // request has been answered since.
    EXPECT_EQ(server.badFrames.load(), 4);
    EXPECT_EQ(server.broken.load(), 1);
}

TEST(CommBufferFraming, NothingInTheFirstWaitTakesNothing) {
    FrameServer server;
    auto s = ConnectTo(server.Port());
    tCommBuffer b;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(b.ReceiveMessage(*s, 8192, 1, 1), tCommBuffer::RECV_NOTHING);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
    EXPECT_TRUE(s->IsConnected());
}

} // namespace
} // namespace vandrel
