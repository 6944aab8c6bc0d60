/*
 * Drives the socket classes over real loopback connections, with listener, client and accepted
 * side living in one process. MakeListener and ConnectTo supply the ends that Pair joins, and a
 * test then acts on one end and checks what the other sees. Waits are given in whole seconds and
 * measured with a steady clock, with some slack in the limits. In the threaded tests a short sleep
 * lets waiters block before the event that should wake them, so the order of those steps matters.
 */
#include "lib_base/sockets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "lib_base/consolelog.h"

namespace vandrel {
namespace {

using Clock = std::chrono::steady_clock;

std::unique_ptr<tDBSocket> MakeListener() {
    auto l = std::make_unique<tDBSocket>(kAddrFamilyInet, 0x7F000001u, 0, kSockStream, 0);
    EXPECT_TRUE(l->Bind());
    EXPECT_NE(l->GetPort(), 0);
    EXPECT_TRUE(l->Listen(5));
    return l;
}

std::unique_ptr<tDBSocket> ConnectTo(uint16_t port) {
    auto s = std::make_unique<tDBSocket>(kAddrFamilyInet, "127.0.0.1", port, kSockStream, 0);
    // On failure the unconnected socket is still returned, and the message carries its error code.
    EXPECT_TRUE(s->Connect()) << s->GetLastError();
    return s;
}

// A connected pair over loopback: client and the accepted server side.
struct Pair {
    // Members are initialised in the order declared, and that order is needed: the client wants
    // the listener's port, and AcceptWait wants the client's connection already queued. The server
    // pointer is null if nothing arrives within 5 seconds.
    std::unique_ptr<tDBSocket> listener = MakeListener();
    std::unique_ptr<tDBSocket> client = ConnectTo(listener->GetPort());
    std::unique_ptr<tSocketBase> server{listener->AcceptWait(5)};
};

// Console-log lines without their "[Thread nnnnn]" prefixes.
std::string CapturedLog(const std::function<void()> &fn) {
    testing::internal::CaptureStdout();
    fn();
    // Logged lines must reach stdout before the capture ends, or they would be missing from the
    // result.
    FlushConsoleLog();
    std::string out = testing::internal::GetCapturedStdout();
    std::string text;
    size_t pos = 0;
    // Keeps what lies between a prefix's closing bracket and the next prefix, so "[Thread
    // 1]AB[Thread 1]CD" becomes "ABCD". Output before the first prefix is dropped.
    while ((pos = out.find("[Thread ", pos)) != std::string::npos) {
        size_t end = out.find(']', pos);
        size_t next = out.find("[Thread ", end);
        text += out.substr(end + 1, next == std::string::npos ? std::string::npos : next - end - 1);
        // Continuing from the bracket lets the next search find the following prefix; the loop
        // ends when none is left.
        pos = end;
    }
    return text;
}

TEST(Sockets, ErrorTexts) {
    struct Case {
        int32_t code;
        const char *text;
    };
    // The codes follow Winsock numbering even on Linux. Numbers without a text, 0 included, fall
    // back to "Error : " and the number.
    for (Case c : {Case{10061, "Connection refused"}, Case{10070, "ESTALE returned"},
                   Case{10038, "tSocket operation on non-socket"}, Case{12345, "Error : 12345"},
                   Case{0, "Error : 0"}}) {
        tDBSocket s;
        s.SetLastError(c.code, __FILE__, __LINE__);
        tString t;
        EXPECT_STREQ(s.GetErrorText(t).c_str(), c.text);
    }
}

TEST(Sockets, DumpHexLinesOfSixteen) {
    // Even an empty dump ends with a newline.
    EXPECT_EQ(CapturedLog([] { DumpHex("", 0); }), "\n");
    unsigned char bytes[17];
    for (int i = 0; i < 17; ++i)
        bytes[i] = static_cast<unsigned char>('A' + i);
    // A control byte shows as an underscore in the text column, while the 0xC8 set next is printed
    // unchanged.
    bytes[1] = 0x07;
    bytes[16] = 0xC8;
    std::string line1;
    for (int i = 0; i < 16; ++i) {
        // Two digits, a blank and the terminator fill the four bytes exactly.
        char h[4];
        std::snprintf(h, sizeof(h), "%02X ", bytes[i]);
        line1 += h;
    }
    std::string out = CapturedLog([&] { DumpHex(bytes, 17); });
    // The second line holds one byte, so 15 missing ones at three characters apiece give 45 blanks
    // and the text column lines up.
    std::string second = "C8 " + std::string(45, ' ') + "[\xC8]\n";
    EXPECT_EQ(out, line1 + "[A_CDEFGHIJKLMNOP]\n" + second + "\n");
}

TEST(Sockets, ReadLineCases) {
    struct Case {
        std::string input;
        int size;
        int result;
        std::string line;
    };
    // A line ends at CR LF, which stays in the result. Size 3 leaves room for two characters and
    // the terminator, and a CR on its own is ordinary data.
    const std::vector<Case> cases = {
        {"AB\r\nCD", 10, 4, "AB\r\n"},
        {"ABCDE\r\n", 3, 2, "AB"},
        {"A\rB\r\n", 10, 5, "A\rB\r\n"},
    };
    for (const Case &c : cases) {
        Pair p;
        ASSERT_EQ(p.client->Send(c.input.data(), static_cast<int>(c.input.size()), 0),
                  static_cast<int>(c.input.size()));
        char buf[16];
        // Filled with x so that a missing terminator shows up in the check of buf[c.result].
        std::memset(buf, 'x', sizeof(buf));
        EXPECT_EQ(p.server->ReadLine(buf, c.size, 1), c.result) << c.input;
        EXPECT_EQ(std::string(buf, c.result), c.line);
        EXPECT_EQ(buf[c.result], '\0');
    }
    Pair p;
    ASSERT_EQ(p.client->Send("AB\r\nCD", 6, 0), 6);
    // Ends the client's sending direction, so the second ReadLine returns the unfinished "CD" when
    // it meets the end of the stream.
    p.client->Shutdown(SHUT_WR);
    char buf[10];
    EXPECT_EQ(p.server->ReadLine(buf, 10, 1), 4);
    EXPECT_EQ(p.server->ReadLine(buf, 10, 1), 2);
    EXPECT_STREQ(buf, "CD");
}

TEST(Sockets, ReceiveWaitsTimesOutAndSeesPeerClose) {
    Pair p;
    char buf[100];
    auto t0 = Clock::now();
    // An expired wait returns 0, the same value as a closed peer at the end of this test;
    // IsConnected is what tells the two apart.
    EXPECT_EQ(p.server->Receive(buf, 100, 0, 1), 0);
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(900));
    EXPECT_TRUE(p.server->IsConnected());

    std::string thirty(30, 'q');
    ASSERT_EQ(p.client->Send(thirty.data(), 30, 0), 30);
    // The call returns with the 30 bytes that are there instead of waiting for the 100 asked for.
    EXPECT_EQ(p.server->Receive(buf, 100, 0, 1), 30);

    // Without a wait, the socket's own receive time-out ends the call with 10060.
    timeval tv{0, 300000};
    ASSERT_TRUE(p.server->SetSockOpt(SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)));
    t0 = Clock::now();
    EXPECT_EQ(p.server->Receive(buf, 100, 0, 0), -1);
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(250));
    EXPECT_EQ(p.server->GetLastError(), kSockErrTimedOut);

    p.client->CloseSocket();
    EXPECT_EQ(p.server->Receive(buf, 100, 0, 5), 0);
    EXPECT_FALSE(p.server->IsConnected());
}

TEST(Sockets, ResetPeerAndSendsThatNeverRaiseSigpipe) {
    Pair p;
    p.client->Close(); // abortive: the server side sees a reset
    // Gives the reset time to reach the server side before its state is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(p.server->IsConnected());
    std::vector<char> block(1 << 20, 'x');
    int result = 0;
    // Stops at the first failing send, since an early one may still be accepted. A raised SIGPIPE
    // would end the process by default, so getting past this loop is itself part of the check.
    for (int i = 0; i < 4 && result >= 0; ++i)
        result = p.server->Send(block.data(), static_cast<int>(block.size()), 0);
    EXPECT_EQ(result, -1);
    EXPECT_NE(p.server->GetLastError(), 0);
}

TEST(Sockets, LargeSendGoesOutWhole) {
    Pair p;
    // 8 MiB is normally more than the socket buffers hold, so Send has to go on after partial
    // writes, and the reader must run alongside or Send would block.
    std::vector<char> block(8 << 20);
    // The pattern repeats after 256 bytes, so a lost or shifted piece shows unless its length is a
    // multiple of 256.
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(i * 7);
    std::vector<char> got;
    std::thread reader([&] {
        char buf[65536];
        while (got.size() < block.size()) {
            // A timeout, close or error ends the loop, so join returns even when data is missing.
            int n = p.server->Receive(buf, sizeof(buf), 0, 5);
            if (n <= 0)
                break;
            got.insert(got.end(), buf, buf + n);
        }
    });
    EXPECT_EQ(p.client->Send(block.data(), static_cast<int>(block.size()), 0),
              static_cast<int>(block.size()));
    reader.join();
    EXPECT_TRUE(got == block);
}

TEST(Sockets, TimedAcceptWaitWithoutConnection) {
    auto l = MakeListener();
    // An arbitrary value set beforehand: a wait that merely runs out must not overwrite the last
    // error.
    l->SetLastError(4711, __FILE__, __LINE__);
    auto t0 = Clock::now();
    EXPECT_EQ(l->AcceptWait(1), nullptr);
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(900));
    EXPECT_EQ(l->GetLastError(), 4711);
}

TEST(Sockets, TwoWorkersShareOneListeningSocket) {
    auto l = MakeListener();
    std::atomic<int> got{0}, none{0};
    std::atomic<int64_t> loserMs{-1};
    // Both threads wait up to 2 seconds on the same listener, but a single connection comes. The
    // loser's limit of 2600 ms checked below is that wait plus 600 ms of slack.
    auto worker = [&] {
        auto t0 = Clock::now();
        std::unique_ptr<tSocketBase> s(l->AcceptWait(2));
        if (s)
            ++got;
        else {
            ++none;
            loserMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
        }
    };
    std::thread a(worker), b(worker);
    // Lets both workers start waiting first, so that the connection can wake both and one finds it
    // already taken.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto c = ConnectTo(l->GetPort());
    a.join();
    b.join();
    EXPECT_EQ(got.load(), 1);
    EXPECT_EQ(none.load(), 1);
    // The loser keeps waiting for a further connection, but never past its own wait (nor blocked in accept).
    EXPECT_LT(loserMs.load(), 2600);
}

TEST(Sockets, ClosingWakesBlockedWaitersAndDropsLateConnections) {
    auto l = MakeListener();
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        // A wait of 0 means no time limit here, so closing the listener is what ends it.
        std::unique_ptr<tSocketBase> s(l->AcceptWait(0));
        EXPECT_EQ(s, nullptr);
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto t0 = Clock::now();
    // The flag is set before the socket is closed, so the woken waiter can already see it.
    l->SetClosing(true);
    EXPECT_TRUE(l->CloseSocket());
    // If closing did not wake the waiter, the test would hang here.
    waiter.join();
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(1000));
    EXPECT_TRUE(returned.load());

    auto l2 = MakeListener();
    // This connection is already queued when closing is set, and AcceptWait must still return
    // null.
    auto c = ConnectTo(l2->GetPort());
    l2->SetClosing(true);
    EXPECT_EQ(l2->AcceptWait(1), nullptr);
}

TEST(Sockets, AddressesAndConstruction) {
    tDBSocket unresolved(kAddrFamilyInet, "no-such-host.invalid", 7890, kSockStream, 0);
    tString t;
    EXPECT_STREQ(unresolved.GetAddressText(t).c_str(), "255.255.255.255");
    EXPECT_FALSE(unresolved.Connect());
    EXPECT_NE(unresolved.GetLastError(), 0);

    tDBSocket udp(kAddrFamilyInet, 0x7F000001u, 0, 2 /* datagram */, 0);
    // A datagram socket has nothing to listen for, yet the call reports success.
    EXPECT_TRUE(udp.Listen(5));

    tDBSocket resolver;
    // The part up to the @ is dropped before the lookup.
    EXPECT_TRUE(resolver.ResolveHost("user@127.0.0.1", t));
    EXPECT_STREQ(t.c_str(), "127.0.0.1");
    EXPECT_TRUE(resolver.ResolveHost("localhost", t));
    EXPECT_STREQ(t.c_str(), "127.0.0.1");
    t = "kept";
    EXPECT_FALSE(resolver.ResolveHost("no-such-host.invalid", t));
    // A failed lookup leaves the caller's text as it was.
    EXPECT_STREQ(t.c_str(), "kept");

    Pair p;
    EXPECT_STREQ(p.server->GetPeerName(t).c_str(), "127.0.0.1");
    EXPECT_STREQ(p.client->GetLocalAddressText(t).c_str(), "127.0.0.1");
    int on = 0;
    int len = sizeof(on);
    ASSERT_TRUE(p.server->GetSockOpt(SOL_SOCKET, SO_KEEPALIVE, &on, &len));
    // The test did not set keep-alive itself, so the option comes from how the accepted socket was
    // set up.
    EXPECT_EQ(on, 1);
}

// Waits must work for descriptors above 1024, which a busy server has.
TEST(Sockets, WaitsWorkForHighDescriptors) {
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    if (lim.rlim_cur < 1200) {
        rlimit raised = lim;
        // The soft limit can be raised up to the hard limit without privileges. The raised limit
        // stays for the rest of the process.
        raised.rlim_cur = lim.rlim_max < 1200 ? lim.rlim_max : 1200;
        setrlimit(RLIMIT_NOFILE, &raised);
        getrlimit(RLIMIT_NOFILE, &lim);
    }
    if (lim.rlim_cur < 1200)
        GTEST_SKIP() << "cannot open 1200 descriptors";
    std::vector<int> filler;
    while (filler.size() < 1100) {
        // dup takes the lowest free number, so 1100 copies use up the low descriptors and the
        // sockets opened next land above 1024.
        int fd = dup(0);
        if (fd < 0)
            break;
        filler.push_back(fd);
    }
    {
        // The inner scope closes the sockets before the filler descriptors are released.
        Pair p;
        // 1024 is the usual FD_SETSIZE, the bound for descriptors that select can handle.
        EXPECT_GT(p.server->GetHandle(), 1024);
        char buf[8];
        EXPECT_EQ(p.server->Receive(buf, 8, 0, 1), 0);
        ASSERT_EQ(p.client->Send("ping", 4, 0), 4);
        EXPECT_EQ(p.server->Receive(buf, 8, 0, 1), 4);
    }
    for (int fd : filler)
        close(fd);
}

} // namespace
} // namespace vandrel
