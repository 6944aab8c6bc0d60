// labels: pg load
// 200 sessions log in at once and run 1000 inline requests each against the real server; the server's
// resident memory per logged-in session is printed.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/pgserver.h"
#include "tests/support/rawclient.h"
#include "tests/support/testenv.h"
#include "tests/support/vandrelprocess.h"

namespace vandrel::test {
namespace {

constexpr int kSessions = 200;
constexpr int kRequests = 1000;

// VmRSS of a process in KiB.
long ResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

TEST(Load, TwoHundredSessionsAtOnce) {
    VANDREL_REQUIRE_ENV(conn, "VANDREL_TEST_PG");
    // The resident memory of an idle server with the default pool, the baseline that counts the workers too.
    long idle;
    {
        tVandrelProcess fresh;
        ASSERT_TRUE(fresh.Start()) << fresh.Output();
        idle = ResidentKiB(fresh.Pid());
    }
    tVandrelProcess server;
    std::string error;
    ASSERT_TRUE(AddPgEnvironment(server, conn, "LOAD", error, "vl_load_" + std::to_string(::getpid())))
        << error;
    server.Set("General", "ThreadMin", std::to_string(kSessions + 10));
    ASSERT_TRUE(server.Start()) << server.Output();
    // One session first, so that the environment's check-up is not part of the figure.
    tRawClient first;
    ASSERT_TRUE(first.Connect(static_cast<uint16_t>(server.Port())));
    ASSERT_EQ(first.Login("POSTGRES/LOAD"), 0) << server.Output();
    long before = ResidentKiB(server.Pid());

    std::mutex lock;
    std::condition_variable cv;
    int loggedIn = 0;
    bool measured = false;
    std::atomic<int> failures{0};
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kSessions; ++i) {
        clients.emplace_back([&] {
            tRawClient client;
            bool ok =
                client.Connect(static_cast<uint16_t>(server.Port())) && client.Login("POSTGRES/LOAD") == 0;
            {
                std::unique_lock<std::mutex> guard(lock);
                ++loggedIn;
                cv.notify_all();
                // Everybody holds the session until the memory has been read.
                cv.wait(guard, [&] { return measured; });
            }
            if (!ok) {
                ++failures;
                return;
            }
            tFrame reply;
            for (int n = 0; n < kRequests; ++n) {
                int16_t code = n % 3 == 0 ? 138 : n % 3 == 1 ? 240 : 87;
                tFrame request = client.Request(code);
                if (code == 138)
                    request.Int(0);
                if (!client.Call(request, reply) || reply.Remaining() < 4) {
                    ++failures;
                    return;
                }
            }
            ++answered;
            client.Disconnect();
        });
    }
    long during;
    {
        std::unique_lock<std::mutex> guard(lock);
        cv.wait(guard, [&] { return loggedIn == kSessions; });
        during = ResidentKiB(server.Pid());
        measured = true;
        cv.notify_all();
    }
    for (std::thread &t : clients)
        t.join();
    EXPECT_EQ(failures.load(), 0) << server.Output().substr(0, 20000);
    EXPECT_EQ(answered.load(), kSessions);
    std::printf(
        "resident memory per logged-in session: %.2f MiB, or %.2f MiB with its worker thread (%ld KiB "
        "idle with the default pool, %ld KiB with %d idle workers and one session, %ld KiB with %d "
        "sessions; target: at most 4 MiB)\n",
        (during - before) / 1024.0 / kSessions, (during - idle) / 1024.0 / kSessions, idle, before,
        kSessions + 10, during, kSessions);
    EXPECT_EQ(server.Stop(), 0);
}

} // namespace
} // namespace vandrel::test
