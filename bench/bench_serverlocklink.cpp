// Lock plus unlock pairs per second through a SLAVE's link to a real master (the benchmark plays the SLAVE:
// its global state in SLAVE mode, the real link thread, one remote engine per thread), with 1 and 50 threads;
// beside the in-process engine and a raw TCP echo of a lock request's size with 1 and 50 connections (a
// process of its own, a thread per connection). Rounds alternate; the best of each is printed, and the
// targets (the link's pairs a second at 50 threads, and no fall from one thread to 50) are judged on the
// median of the rounds. Then the same link pairs once a mirror has paired with the master (mirror sync on),
// against those without.

#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bestround.h"
#include "bench/rawecho.h"
#include "bench/verdict.h"
#include "lib_base/threads.h"
#include "lib_common/errorlog.h"
#include "lib_common/format.h"
#include "lib_common/tablekeyhash.h"
#include "lib_vandrel/lockcli/lockclientconn.h"
#include "lib_vandrel/lockcli/recordlockclient.h"
#include "lib_vandrel/lockserver/lockhost.h"
#include "lib_vandrel/lockserver/lockserver.h"
#include "lib_vandrel/qorglobals/qorglobals.h"
#include "lib_vandrel/qorglobals/serverparts.h"
#include "tests/support/vandrelprocess.h"

using namespace vandrel;

namespace {

constexpr int kMaxThreads = 50;
constexpr int kRequestBytes = 40; // about a record lock request on the wire
constexpr int kReplyBytes = 6;    // length and status
constexpr int kRounds = vandrel::bench::kVerdictRounds;
constexpr const char *kSecret = "bench-secret";
constexpr const char *kTable = "BENCH|LOCKS";

// The echo process: its port, and its id for the wait at the end (0 when it did not start).
int StartEchoProcess(pid_t &child) {
    child = 0;
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(listener, kMaxThreads) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        return -1;
    child = ::fork();
    if (child == 0) {
        // Ends with the benchmark, however that ends.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() == 1)
            ::_exit(0);
        std::vector<std::thread> served;
        int on = 1;
        for (int i = 0; i < kMaxThreads; ++i) {
            int fd = ::accept(listener, nullptr, nullptr);
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            served.emplace_back([fd] {
                char in[kRequestBytes], out[kReplyBytes] = {kReplyBytes, 0, 0, 0, 0, 0};
                while (bench::ReadFully(fd, in, kRequestBytes) && bench::WriteFully(fd, out, kReplyBytes)) {
                }
                ::close(fd);
            });
        }
        for (auto &t : served)
            t.join();
        ::_exit(0);
    }
    ::close(listener);
    return ntohs(addr.sin_port);
}

std::unique_ptr<test::tVandrelProcess> MakeNode() {
    auto node = std::make_unique<test::tVandrelProcess>();
    node->Set("General", "Mode", "MASTER");
    node->Set("General", "LockSecret", kSecret);
    node->Set("General", "ThreadMin", "4");
    return node;
}

// The SLAVE: the global state in SLAVE mode with its link to the master (and the mirror, when given).
struct tSlave {
    std::string dir;
    std::unique_ptr<tThreadList> registry;
    std::unique_ptr<tQORGlobals> globals;
    std::vector<std::unique_ptr<tRecordLockEngine>> engines;

    bool Start(int masterPort) {
        char pattern[] = "/tmp/vandrel-benchslave-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            return false;
        dir = pattern;
        SetProgramDir((dir + "/vandrel").c_str());
        SetErrorLogPath((dir + "/vandrel.log").c_str());
        std::ofstream(dir + "/vandrel.ini")
            << "[General]\nMode=SLAVE\nPort=" << test::FreeLoopbackPort() << "\nLockSecret=" << kSecret
            << "\nMasterServer=127.0.0.1\nMasterPort=" << masterPort << "\n";
        registry = std::make_unique<tThreadList>();
        globals = std::make_unique<tQORGlobals>((dir + "/vandrel.ini").c_str(), registry.get());
        SetQORGlobals(globals.get());
        ServerParts().createLockClientLink = &MakeLockClientLink;
        globals->GetLockEngine();
        auto *link = dynamic_cast<tLockClientConnThread *>(globals->GetLockClientLink());
        for (int i = 0; i < 200 && (link == nullptr || link->GetStatus() != kLinkOK); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (link == nullptr || link->GetStatus() != kLinkOK)
            return false;
        for (int i = 0; i < kMaxThreads; ++i)
            engines.push_back(link->CreateRemoteEngine(false));
        return true;
    }
};

struct Environment {
    pid_t echoChild = 0;
    int echoPort = StartEchoProcess(echoChild);
    std::unique_ptr<test::tVandrelProcess> master = MakeNode();
    // Started after the main rounds as the master's mirror.
    std::unique_ptr<test::tVandrelProcess> mirror = MakeNode();
    tSlave slave;
    tRecordLockServer local;
    int raw[kMaxThreads] = {};
    bool ok = false;

    Environment() {
        master->Set("General", "MirrorServer", "127.0.0.1");
        master->Set("General", "MirrorPort", std::to_string(mirror->Port()));
        mirror->Set("General", "MirrorServer", "127.0.0.1");
        mirror->Set("General", "MirrorPort", std::to_string(master->Port()));
        if (echoPort <= 0 || !master->Start()) {
            std::fprintf(stderr, "the servers did not start:\n%s\n", master->Output().c_str());
            return;
        }
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(echoPort));
        int on = 1;
        for (int i = 0; i < kMaxThreads; ++i) {
            // Close-on-exec: the mirror, started later, must not hold the echo connections open.
            raw[i] = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ::setsockopt(raw[i], IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            if (::connect(raw[i], reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
                return;
        }
        // The master needs a moment to settle as MASTER (no mirror answers).
        std::this_thread::sleep_for(std::chrono::seconds(3));
        if (!slave.Start(master->Port())) {
            std::fprintf(stderr, "the SLAVE's link did not come up\n");
            return;
        }
        ok = true;
    }

    // Ends the echo connections, so that the echo process's threads see the end and it exits, and stops the
    // servers.
    void Finish() {
        for (int &fd : raw)
            if (fd > 0) {
                ::shutdown(fd, SHUT_RDWR);
                ::close(fd);
                fd = 0;
            }
        if (echoChild > 0) {
            ::kill(echoChild, SIGTERM);
            ::waitpid(echoChild, nullptr, 0);
            echoChild = 0;
        }
        mirror.reset();
        master.reset();
    }
};

Environment &Env() {
    static Environment *env = new Environment();
    return *env;
}

void BM_RawEcho(benchmark::State &state) {
    const int fd = Env().raw[state.thread_index()];
    char request[kRequestBytes] = {}, reply[kReplyBytes];
    for (auto _ : state) {
        if (!bench::WriteFully(fd, request, kRequestBytes) || !bench::ReadFully(fd, reply, kReplyBytes)) {
            state.SkipWithError("round trip failed");
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
}

template <class Engine> void Pairs(benchmark::State &state, Engine &engine) {
    const int thread = state.thread_index();
    const int32_t bucket = TableKeyHash(kTable);
    const uint32_t owner = 1000 + static_cast<uint32_t>(thread);
    const int64_t base = 1 + static_cast<int64_t>(thread) * 100000;
    int64_t i = 0;
    for (auto _ : state) {
        int64_t recno = base + (i++ % 1000);
        if (!engine.RLock(owner, bucket, kTable, recno, 0)) {
            state.SkipWithError("lock refused");
            break;
        }
        engine.RUnLock(owner, bucket, kTable, recno, 0);
    }
}

void BM_LinkPairs(benchmark::State &state) {
    Pairs(state, *Env().slave.engines[static_cast<size_t>(state.thread_index())]);
}

void BM_EnginePairs(benchmark::State &state) {
    Pairs(state, Env().local);
}

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (!Env().ok) {
        Env().Finish();
        return 1;
    }
    for (int round = 0; round < kRounds; ++round)
        for (int threads : {1, kMaxThreads}) {
            for (auto [name, fn] :
                 {std::pair{"BM_RawEcho", &BM_RawEcho}, std::pair{"BM_LinkPairs", &BM_LinkPairs},
                  std::pair{"BM_EnginePairs", &BM_EnginePairs}})
                benchmark::RegisterBenchmark(name, fn)->Threads(threads)->UseRealTime()->MinTime(0.3);
        }
    bench::tBestRoundReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (int threads : {1, kMaxThreads}) {
        double echo = reporter.Best("BM_RawEcho", threads);
        double link = reporter.Best("BM_LinkPairs", threads);
        double local = reporter.Best("BM_EnginePairs", threads);
        if (echo > 0 && link > 0 && local > 0)
            std::printf(
                "threads %2d (best of %d rounds): %.0f pairs/s through the link, %.0f pairs/s in process, "
                "%.0f echo round trips/s; link pairs / echo round trips %.2f (for reading: the echo's "
                "connections scale with the cores, the link's one connection does not)\n",
                threads, kRounds, 1e9 / link, 1e9 / local, 1e9 / echo, echo / link);
    }
    // Each round: the link at 50 threads beside the link at one thread in the same round.
    const std::vector<double> &one = reporter.Times("BM_LinkPairs", 1);
    const std::vector<double> &many = reporter.Times("BM_LinkPairs", kMaxThreads);
    std::vector<double> scaling, rates;
    for (size_t i = 0; i < std::min(one.size(), many.size()); ++i)
        if (one[i] > 0 && many[i] > 0) {
            scaling.push_back(one[i] / many[i]);
            rates.push_back(1e9 / many[i]);
        }
    const bench::tSpread scaled = bench::Spread(scaling), rate = bench::Spread(rates);
    // What users of a SLAVE need: enough pairs a second when many sessions lock at once, and no session
    // slower for having others beside it. How much more 50 threads get than one depends on how fast one
    // thread's round trip already is, not on the link.
    bench::Verdict(bench::Text("50 threads: %.0f link pairs/s", rate.Median), ">= 40,000/s", rate, 40000,
                   false, "%.0f");
    bench::Verdict(bench::Text("50 threads: link pairs %.2fx those of one thread", scaled.Median),
                   ">= 1.00x (no fall)", scaled, 1.0, false, "%.2f");

    // The same pairs once the master has a mirror, each change then confirmed by it before it is answered.
    benchmark::ClearRegisteredBenchmarks();
    if (!Env().mirror->Start() || !Env().mirror->WaitForOutput("RET 0:RELEASELOCKSYNC OK", 30000)) {
        std::printf("the mirror did not pair; no figure with mirror sync\n");
    } else {
        for (int threads : {1, kMaxThreads})
            benchmark::RegisterBenchmark("BM_LinkPairsMirrored", &BM_LinkPairs)
                ->Threads(threads)
                ->UseRealTime()
                ->MinTime(0.3);
        benchmark::RunSpecifiedBenchmarks(&reporter);
        for (int threads : {1, kMaxThreads}) {
            double mirrored = reporter.Best("BM_LinkPairsMirrored", threads);
            double link = reporter.Best("BM_LinkPairs", threads);
            if (mirrored > 0 && link > 0)
                std::printf("threads %2d with mirror sync: %.0f pairs/s through the link (%.2f of the pairs "
                            "without)\n",
                            threads, 1e9 / mirrored, link / mirrored);
            if (threads == kMaxThreads && mirrored > 0 && link > 0)
                bench::Verdict(bench::Text("50 threads: link pairs with mirror sync %.2f of those without",
                                           link / mirrored),
                               ">= 0.30", link / mirrored >= 0.30);
        }
    }
    Env().Finish();
    benchmark::Shutdown();
    // The SLAVE's link threads are not joined: end the process here.
    std::fflush(stdout);
    ::_exit(0);
}
