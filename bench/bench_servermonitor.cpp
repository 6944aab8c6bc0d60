// OP_PING (count 0) on 50 data sessions of the real server, alone and while 16 monitor clients poll the
// session list (request 64, every 10 ms each). The list comes from the monitor job's snapshot, so the
// pollers must not slow the sessions down: target at most 1.10 times the time without them. The server has
// a generic ODBC environment on SQLite, so no database server is needed.

#include <benchmark/benchmark.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bestround.h"
#include "bench/verdict.h"
#include "lib_common/passwords.h"
#include "tests/support/rawclient.h"
#include "tests/support/vandrelprocess.h"

using namespace vandrel;

namespace {

// Measures how much longer a burst of pings takes while monitor polling runs beside it. main
// builds one shared Environment through Env(), which starts the server and logs every client in
// once; both benchmarks then reuse those connections. PingAll is the timed body of both. The
// loaded one wraps it in tPollers, whose threads use only the monitor connections, one each, so no
// connection is used by two threads.
constexpr int kSessions = 50;
constexpr int kPollers = 16;
constexpr int kRounds = vandrel::bench::kShortVerdictRounds;

// Set-up stops at the first failure and leaves ok false, which main turns into exit code 1. The
// clients are declared after the server, so they are destroyed before it.
struct Environment {
    test::tVandrelProcess server;
    std::vector<std::unique_ptr<test::tRawClient>> sessions;
    std::vector<std::unique_ptr<test::tRawClient>> monitors;
    bool ok = false;

    Environment() {
        tString stored;
        // The configuration gets the encoded form, while the monitors below send the plain text,
        // so both must come from the same password.
        EncodeStoredPassword(tString("bench"), stored, BuiltInPasswordKeys());
        // 50 + 16 + 8 = 74 workers: each connection keeps one busy, so all 66 are served at once
        // with 8 to spare.
        server.Set("General", "ThreadMin", std::to_string(kSessions + kPollers + 8));
        server.Set("General", "user", "admin");
        server.Set("General", "password", stored.c_str());
        server.Set("ODBC/BENCH", "ConnectionMode", "2");
        server.Set("ODBC/BENCH", "ConnectionString",
                   "DRIVER=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so;Database=" + server.Home() +
                       "/bench.db");
        if (!server.Start()) {
            std::fprintf(stderr, "the server did not start:\n%s\n", server.Output().c_str());
            return;
        }
        const uint16_t port = static_cast<uint16_t>(server.Port());
        for (int i = 0; i < kSessions; ++i) {
            auto s = std::make_unique<test::tRawClient>();
            std::string text;
            if (!s->Connect(port) || s->Login("ODBC/BENCH", &text) != 0) {
                std::fprintf(stderr, "login failed: %s\n%s\n", text.c_str(), server.Output().c_str());
                return;
            }
            sessions.push_back(std::move(s));
        }
        for (int i = 0; i < kPollers; ++i) {
            auto m = std::make_unique<test::tRawClient>();
            // `first` takes the frame that follows the challenge answer; left unread, it would
            // stand ahead of the reply to request 250.
            test::tFrame first, reply;
            if (!m->Connect(port) || !m->Send(test::tRawClient::MonitorHello("20220303")) ||
                !m->AnswerChallenge() || !m->Receive(first) ||
                !m->Call(m->Request(250).Text("admin").Text("bench"), reply) || reply.GetShort() != 0) {
                std::fprintf(stderr, "monitor %d did not start\n%s\n", i, server.Output().c_str());
                return;
            }
            monitors.push_back(std::move(m));
        }
        ok = true;
    }
};

Environment &Env() {
    static Environment env;
    return env;
}

// The pollers run while a benchmark of the loaded kind runs.
class tPollers {
public:
    void Start() {
        // Cleared before any thread starts, or a Start() after a Stop() would give threads that
        // leave at once.
        stop_ = false;
        for (auto &m : Env().monitors)
            threads_.emplace_back([this, c = m.get()] {
                test::tFrame reply;
                while (!stop_) {
                    // A failure is kept but does not end the polling, so the load goes on for the
                    // rest of the run.
                    if (!c->Call(c->Request(64), reply) || reply.GetInt() < 0)
                        failed_ = true;
                    // The pause follows the reply, so 16 pollers send at most 16 * 100 = 1600
                    // requests a second, and fewer when replies are slow.
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            });
    }
    void Stop() {
        // Each thread sees the flag after its current call and pause. The joins must come before
        // the threads are destroyed, which would otherwise terminate the program.
        stop_ = true;
        for (auto &t : threads_)
            t.join();
        threads_.clear();
    }
    bool Failed() const { return failed_; }

private:
    std::atomic<bool> stop_{false}, failed_{false};
    std::vector<std::thread> threads_;
};

// One iteration: a ping on every session, sent back to back, then every reply.
void PingAll(benchmark::State &state) {
    static const std::string wire = test::tFrame().Short(138).Int(0).Wire();
    auto &sessions = Env().sessions;
    for (auto _ : state) {
        for (auto &s : sessions)
            if (!s->SendRaw(wire)) {
                state.SkipWithError("send failed");
                return;
            }
        // Reading in session order costs nothing extra: early replies wait in their sockets, and
        // the iteration lasts until the slowest has come.
        for (auto &s : sessions) {
            test::tFrame reply;
            if (!s->Receive(reply)) {
                state.SkipWithError("reply missing");
                return;
            }
        }
    }
}

void BM_PingAlone(benchmark::State &state) {
    PingAll(state);
}

void BM_PingWithPollers(benchmark::State &state) {
    tPollers pollers;
    pollers.Start();
    PingAll(state);
    // Starting and joining the threads lies outside PingAll's timed loop. Failed() is read after
    // the joins, so the last polls count too.
    pollers.Stop();
    if (pollers.Failed())
        state.SkipWithError("a poller failed");
}

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    // The first Env() call does the whole set-up here, before any benchmark is timed.
    if (!Env().ok)
        return 1;
    for (int round = 0; round < kRounds; ++round) {
        // Registered in pairs, so the two kinds alternate and a drift of the machine touches both.
        // Real time is needed because this thread mostly waits for the server.
        benchmark::RegisterBenchmark("BM_PingAlone", BM_PingAlone)->UseRealTime()->MinTime(0.5);
        benchmark::RegisterBenchmark("BM_PingWithPollers", BM_PingWithPollers)->UseRealTime()->MinTime(0.5);
    }
    bench::tBestRoundReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Times are nanoseconds per iteration, that is for 50 pings, hence the division by 1000 for
    // microseconds.
    double alone = reporter.Best("BM_PingAlone"), loaded = reporter.Best("BM_PingWithPollers");
    if (alone > 0 && loaded > 0)
        std::printf("%d sessions (best of %d rounds): OP_PING on all %.2f us alone, %.2f us with %d monitor "
                    "pollers, ratio %.2f (target <= 1.10)\n",
                    kSessions, kRounds, alone / 1000.0, loaded / 1000.0, kPollers, loaded / alone);
    // Judged on the median of the rounds' ratios, which can differ from the printed ratio of the
    // two best times.
    const bench::tSpread ratio = bench::Spread(reporter.Ratios("BM_PingWithPollers", "BM_PingAlone"));
    if (alone > 0 && loaded > 0)
        bench::Verdict(bench::Text("%.2fx the pings alone", ratio.Median), "<= 1.10x", ratio, 1.10, true);
    benchmark::Shutdown();
    return 0;
}
