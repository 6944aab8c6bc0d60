// Round trip of a small framed request and its reply over tCommBuffer and tDBSocket on loopback, against a
// raw TCP echo of the same number of bytes, with 1 and 16 connections (one client thread per connection).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/bestround.h"
#include "bench/rawecho.h"
#include "bench/verdict.h"
#include "lib_base/sockets.h"
#include "lib_common/commbuffer.h"

using namespace vandrel;
using vandrel::bench::ReadFully;
using vandrel::bench::WriteFully;

namespace {

constexpr int kMaxConnections = 16;
// Request: code, a number and a short text, framed: 4 + 2 + 4 + 5 bytes.
constexpr int kFrameBytes = 15;

void BuildRequest(tCommBuffer &b, int32_t n) {
    b.Reset();
    b.PutShort(30);
    b.PutInt(n);
    b.PutPChar("ping");
}

// The server side of one framed connection: what a session thread does per request (tSockDBServer's
// ReceiveBlock: one receive for the frame where it has arrived whole, what follows it kept for the next).
void ServeFramed(tSocketBase *conn) {
    std::unique_ptr<tSocketBase> owned(conn);
    tCommBuffer b;
    tString text;
    std::string ahead;
    for (;;) {
        int r = b.ReceiveMessage(*conn, 8192, 30, 10, ahead);
        if (r <= 0)
            return;
        b.GetShort();
        int32_t n = b.GetInt();
        b.GetString(text);
        b.SetRetCode(0);
        b.PutInt(n);
        b.PutPChar("pong");
        if (!b.SendMessage(*conn))
            return;
    }
}

// The baseline server: plain recv and send of the same bytes.
void ServeRaw(int fd) {
    char buf[kFrameBytes];
    while (ReadFully(fd, buf, kFrameBytes) && WriteFully(fd, buf, kFrameBytes)) {
    }
    ::close(fd);
}

struct Connections {
    std::unique_ptr<tDBSocket> framedListener;
    std::unique_ptr<tDBSocket> rawListener;
    std::unique_ptr<tDBSocket> framed[kMaxConnections];
    int raw[kMaxConnections];
    tCommBuffer *buffers[kMaxConnections];
    std::string ahead[kMaxConnections]; // what a reply's receive took beyond it, as the client keeps it

    Connections() {
        framedListener = std::make_unique<tDBSocket>(kAddrFamilyInet, 0x7F000001u, 0, kSockStream, 0);
        framedListener->Bind();
        framedListener->Listen(kMaxConnections);
        rawListener = std::make_unique<tDBSocket>(kAddrFamilyInet, 0x7F000001u, 0, kSockStream, 0);
        rawListener->Bind();
        rawListener->Listen(kMaxConnections);
        for (int i = 0; i < kMaxConnections; ++i) {
            framed[i] = std::make_unique<tDBSocket>(kAddrFamilyInet, "127.0.0.1", framedListener->GetPort(),
                                                    kSockStream, 0);
            framed[i]->Connect();
            int on = 1;
            framed[i]->SetSockOpt(IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
            std::thread(ServeFramed, framedListener->AcceptWait(5)).detach();
            buffers[i] = new tCommBuffer();

            tDBSocket client(kAddrFamilyInet, "127.0.0.1", rawListener->GetPort(), kSockStream, 0);
            client.Connect();
            client.SetSockOpt(IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
            raw[i] = client.GetHandle();
            client.SetHandle(kInvalidSocket);
            tSocketBase *accepted = rawListener->AcceptWait(5);
            int serverFd = accepted->GetHandle();
            accepted->SetHandle(kInvalidSocket);
            delete accepted;
            std::thread(ServeRaw, serverFd).detach();
        }
    }
};

Connections &Env() {
    static Connections env;
    return env;
}

void BM_RawEcho(benchmark::State &state) {
    int fd = Env().raw[state.thread_index()];
    char out[kFrameBytes], in[kFrameBytes];
    std::memset(out, 7, sizeof(out));
    for (auto _ : state) {
        if (!WriteFully(fd, out, kFrameBytes) || !ReadFully(fd, in, kFrameBytes)) {
            state.SkipWithError("raw echo failed");
            break;
        }
        benchmark::DoNotOptimize(in);
    }
}

void BM_FramedRoundTrip(benchmark::State &state) {
    tDBSocket &s = *Env().framed[state.thread_index()];
    tCommBuffer &b = *Env().buffers[state.thread_index()];
    std::string &ahead = Env().ahead[state.thread_index()];
    int32_t n = 0;
    for (auto _ : state) {
        BuildRequest(b, ++n);
        // The client's receive (tBasicClient::ReceiveWhole).
        if (!b.SendMessage(s) || b.ReceiveMessage(s, 8192, 10, 10, ahead) != kFrameBytes ||
            b.GetShort() != 0 || b.GetInt() != n) {
            state.SkipWithError("framed round trip failed");
            break;
        }
    }
}

// Rounds of baseline and framed runs alternate: each framed round meets the load of the raw round beside it,
// and the verdict is the median of the rounds' ratios.
constexpr int kRounds = vandrel::bench::kShortVerdictRounds;

void RegisterRounds() {
    for (int round = 0; round < kRounds; ++round) {
        for (int threads : {1, 16}) {
            benchmark::RegisterBenchmark("BM_RawEcho", BM_RawEcho)
                ->Threads(threads)
                ->UseRealTime()
                ->MinTime(0.2);
            benchmark::RegisterBenchmark("BM_FramedRoundTrip", BM_FramedRoundTrip)
                ->Threads(threads)
                ->UseRealTime()
                ->MinTime(0.2);
        }
    }
}

// Prints each framed result beside its baseline.
void PrintRatios(const vandrel::bench::tBestRoundReporter &reporter) {
    for (int threads : {1, 16}) {
        double raw = reporter.Best("BM_RawEcho", threads);
        double framed = reporter.Best("BM_FramedRoundTrip", threads);
        if (raw <= 0 || framed <= 0)
            continue;
        std::printf("connections %2d (best of %d rounds): framed %.2f us, raw echo %.2f us, ratio %.2f "
                    "(target <= 1.20)\n",
                    threads, kRounds, framed / 1000.0, raw / 1000.0, framed / raw);
        const vandrel::bench::tSpread ratio =
            vandrel::bench::Spread(reporter.Ratios("BM_FramedRoundTrip", "BM_RawEcho", threads));
        if (threads == 16)
            vandrel::bench::Verdict(vandrel::bench::Text("16 connections: %.2fx the raw echo", ratio.Median),
                                    "<= 1.20x", ratio, 1.20, true);
    }
}

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    Env();
    RegisterRounds();
    vandrel::bench::tBestRoundReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintRatios(reporter);
    benchmark::Shutdown();
    return 0;
}
