// Round trip of OP_PING (count 0, so the database is not asked) through the real server, against a raw TCP
// echo of the same bytes (10 out, 8 back) with a thread per connection, with 1 and 16 connections. Both run
// as processes of their own, so that both pay the same switches between processes; the server has a generic
// ODBC environment on SQLite, so no database server is needed.

#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "bench/bestround.h"
#include "bench/verdict.h"
#include "tests/support/rawclient.h"
#include "tests/support/vandrelprocess.h"

using namespace vandrel;

namespace {

constexpr int kMaxConnections = 16;
constexpr int kRequestBytes = 10; // length, OP_PING, int32 count
constexpr int kReplyBytes = 8;    // length, int32 mean time
constexpr int kRounds = vandrel::bench::kShortVerdictRounds;

bool ReadFully(int fd, char *p, int n) {
    while (n > 0) {
        ssize_t r = ::recv(fd, p, static_cast<size_t>(n), 0);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<int>(r);
    }
    return true;
}

bool WriteFully(int fd, const char *p, int n) {
    while (n > 0) {
        ssize_t r = ::send(fd, p, static_cast<size_t>(n), MSG_NOSIGNAL);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<int>(r);
    }
    return true;
}

void ServeEcho(int fd) {
    char in[kRequestBytes], out[kReplyBytes] = {kReplyBytes, 0, 0, 0, 0, 0, 0, 0};
    while (ReadFully(fd, in, kRequestBytes) && WriteFully(fd, out, kReplyBytes)) {
    }
    ::close(fd);
}

// The echo server: a process of its own, forked before any thread exists; it ends with its connections.
// Returns its port, and its process in `pid`.
int StartEchoProcess(pid_t &pid) {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(listener, kMaxConnections) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        return -1;
    pid = ::fork();
    if (pid == 0) {
        std::thread served[kMaxConnections];
        int on = 1;
        for (auto &t : served) {
            int fd = ::accept(listener, nullptr, nullptr);
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            t = std::thread(ServeEcho, fd);
        }
        for (auto &t : served)
            t.join();
        ::_exit(0);
    }
    ::close(listener);
    return pid > 0 ? ntohs(addr.sin_port) : -1;
}

struct Environment {
    pid_t echoPid = -1;
    int echoPort = StartEchoProcess(echoPid);
    test::tVandrelProcess server;
    std::unique_ptr<test::tRawClient> sessions[kMaxConnections];
    int raw[kMaxConnections] = {};
    bool ok = false;

    Environment() {
        server.Set("General", "ThreadMin", std::to_string(kMaxConnections + 4));
        server.Set("ODBC/BENCH", "ConnectionMode", "2");
        server.Set("ODBC/BENCH", "ConnectionString",
                   "DRIVER=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so;Database=" + server.Home() +
                       "/bench.db");
        if (echoPort <= 0 || !server.Start()) {
            std::fprintf(stderr, "the servers did not start:\n%s\n", server.Output().c_str());
            return;
        }
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(echoPort));
        int on = 1;
        for (int i = 0; i < kMaxConnections; ++i) {
            sessions[i] = std::make_unique<test::tRawClient>();
            std::string text;
            if (!sessions[i]->Connect(static_cast<uint16_t>(server.Port())) ||
                sessions[i]->Login("ODBC/BENCH", &text) != 0) {
                std::fprintf(stderr, "login failed: %s\n%s\n", text.c_str(), server.Output().c_str());
                return;
            }
            raw[i] = ::socket(AF_INET, SOCK_STREAM, 0);
            ::setsockopt(raw[i], IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            if (::connect(raw[i], reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
                return;
        }
        ok = true;
    }

    // The echo process ends with its connections and is waited for here, so that its processor time counts
    // as the benchmark's own (scripts/bench takes every other busy tick for other work).
    ~Environment() {
        for (int fd : raw)
            if (fd > 0)
                ::close(fd);
        if (echoPid > 0) {
            if (!ok)
                ::kill(echoPid, SIGKILL);
            ::waitpid(echoPid, nullptr, 0);
        }
    }
};

Environment &Env() {
    static Environment env;
    return env;
}

void RoundTrips(benchmark::State &state, int fd, const char *request) {
    char reply[kReplyBytes];
    for (auto _ : state) {
        if (!WriteFully(fd, request, kRequestBytes) || !ReadFully(fd, reply, kReplyBytes) ||
            reply[0] != kReplyBytes) {
            state.SkipWithError("round trip failed");
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
}

const std::string &PingRequest() {
    static const std::string wire = test::tFrame().Short(138).Int(0).Wire();
    return wire;
}

void BM_RawEcho(benchmark::State &state) {
    RoundTrips(state, Env().raw[state.thread_index()], PingRequest().data());
}

void BM_ServerPing(benchmark::State &state) {
    RoundTrips(state, Env().sessions[state.thread_index()]->Handle(), PingRequest().data());
}

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (!Env().ok)
        return 1;
    for (int round = 0; round < kRounds; ++round)
        for (int threads : {1, 16}) {
            benchmark::RegisterBenchmark("BM_RawEcho", BM_RawEcho)
                ->Threads(threads)
                ->UseRealTime()
                ->MinTime(0.3);
            benchmark::RegisterBenchmark("BM_ServerPing", BM_ServerPing)
                ->Threads(threads)
                ->UseRealTime()
                ->MinTime(0.3);
        }
    bench::tBestRoundReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (int threads : {1, 16}) {
        double raw = reporter.Best("BM_RawEcho", threads);
        double ping = reporter.Best("BM_ServerPing", threads);
        if (raw > 0 && ping > 0)
            std::printf(
                "connections %2d (best of %d rounds): OP_PING through the server %.2f us, raw echo %.2f us, "
                "ratio %.2f (target <= 1.20)\n",
                threads, kRounds, ping / 1000.0, raw / 1000.0, ping / raw);
        const bench::tSpread ratio = bench::Spread(reporter.Ratios("BM_ServerPing", "BM_RawEcho", threads));
        if (raw > 0 && ping > 0)
            bench::Verdict(bench::Text("%d connections: %.2fx the raw echo", threads, ratio.Median),
                           "<= 1.20x", ratio, 1.20, true);
    }
    benchmark::Shutdown();
    return 0;
}
