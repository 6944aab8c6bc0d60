// The real server with its default worker pool on the test PostgreSQL, under three loads in one run: a real
// login while 0, 200 and 1000 connections sit on the port without a hello; 300 logins at once, unpooled
// beside 300 direct psqlODBC connects from as many threads (each connects), and through a warm connection
// pool (each takes a connection the pool holds); and 300 sessions opening one cached table at once, beside
// the open time of one session alone, both driven from one client thread that sends every request at once
// and times each from its send to its reply, with a burst of requests that do no work beside. Each figure
// is printed with its target and the machine's load average.
// Run with VANDREL_TEST_PG set (scripts/test sets it for the tests). Every wait is bounded.

#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/pgbench.h"
#include "bench/verdict.h"
#include "client/include/kvapi.h"
#include "lib_common/opcodes.h"
#include "tests/support/pgserver.h"
#include "tests/support/rawclient.h"
#include "tests/support/rawodbc.h"
#include "tests/support/vandrelprocess.h"

using namespace vandrel;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBurst = 300;
constexpr const char *kEnvironment = "POSTGRES/LOAD";
// The same database through the environment's connection pool, kept at kBurst connections.
constexpr const char *kPooled = "POSTGRES/POOLED";
constexpr const char *kTable = "UL_T";

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    size_t at = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

double Median(std::vector<double> values) {
    return Percentile(std::move(values), 0.5);
}

void Figure(const char *name, double value, const char *unit, const char *target, bool met) {
    std::printf("%-58s %10.2f %-4s target %-28s %s  (load %s)\n", name, value, unit, target,
                met ? "MET" : "MISSED", LoadAverage().c_str());
    bench::Verdict(bench::Text("%s %.2f %s", name, value, unit), target, met);
    std::fflush(stdout);
}

// Releases every waiting thread at once.
class tStartLine {
public:
    void Wait() {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [&] { return go_; });
    }
    void Go() {
        {
            std::lock_guard<std::mutex> guard(m_);
            go_ = true;
        }
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool go_ = false;
};

struct tBench {
    test::tVandrelProcess server;
    std::string pg;

    uint16_t Port() { return static_cast<uint16_t>(server.Port()); }

    // Connect, hello, challenge and login, then the end of the session: milliseconds, or -1.
    double TimedLogin(const char *environment = kEnvironment) {
        const auto start = Clock::now();
        test::tRawClient client;
        if (!client.Connect(Port()) || client.Login(environment) != 0)
            return -1;
        const double ms = Ms(Clock::now() - start);
        client.Disconnect();
        client.WaitClosed(30000);
        return ms;
    }

    bool Start() {
        const char *conn = bench::PgServer();
        if (conn == nullptr)
            return false;
        pg = conn;
        std::string error;
        server.Set("General", "ODBC30", "1");
        if (!test::AddPgEnvironment(server, pg, "LOAD", error, "vb_load")) {
            std::fprintf(stderr, "no schema: %s\n", error.c_str());
            return false;
        }
        // The pool keeps a connection ready for every login of a burst; its connections stay while idle.
        if (!test::AddPgEnvironment(server, pg, "POOLED", error, "vb_pooled")) {
            std::fprintf(stderr, "no schema: %s\n", error.c_str());
            return false;
        }
        server.Set(kPooled, "UseDBPool", "1");
        server.Set(kPooled, "DBPoolMin", std::to_string(kBurst));
        server.Set(kPooled, "DBPoolMax", std::to_string(kBurst));
        server.Set(kPooled, "DBPoolTimeOut", "3600");
        if (!server.Start()) {
            std::fprintf(stderr, "the server did not start:\n%s\n", server.Output().c_str());
            return false;
        }
        // The first login runs the environment's check-up; the table for the opens is made once.
        void *c = ZQ_GetQorConn(0, static_cast<int16_t>(Port()));
        bool ok = ZQ_Connect(c, "127.0.0.1", kEnvironment, "bench") == 0;
        if (ok) {
            void *d = ZQ_GetCreateStruct(2, 0, 0);
            ZQ_SetCreateField(d, 0, "UL_COD", 'C', 6, 0, 0);
            ZQ_SetCreateField(d, 1, "UL_NAME", 'C', 30, 0, 0);
            ZQ_DeleteFile(c, kTable);
            ok = ZQ_CreateFile(c, kTable, d) == 0;
            ZQ_DisConnect(c);
        }
        ZQ_Release(c);
        if (!ok)
            std::fprintf(stderr, "set-up failed:\n%s\n", server.Output().c_str());
        return ok;
    }

    // A real login's time while n connections sit on the port without a hello (fresh ones for each
    // figure, all opened before the login and closed after it; the server drops them after 5 s).
    double LoginBesideSilent(int n) {
        std::vector<std::unique_ptr<test::tRawClient>> silent;
        for (int i = 0; i < n; ++i) {
            silent.push_back(std::make_unique<test::tRawClient>());
            if (!silent.back()->Connect(Port()))
                return -1;
        }
        std::vector<double> times;
        for (int i = 0; i < 3; ++i)
            times.push_back(TimedLogin());
        if (std::find(times.begin(), times.end(), -1.0) != times.end())
            return -1;
        return Median(times);
    }

    // kBurst threads released at once, each running one call; the times of the calls and the wall time.
    template <class F> bool Burst(F call, std::vector<double> &times, double &wallMs) {
        tStartLine line;
        std::atomic<int> failed{0};
        times.assign(kBurst, 0);
        std::vector<std::thread> threads;
        for (int i = 0; i < kBurst; ++i)
            threads.emplace_back([&, i] {
                line.Wait();
                const auto start = Clock::now();
                if (!call(i))
                    failed.fetch_add(1);
                times[static_cast<size_t>(i)] = Ms(Clock::now() - start);
            });
        const auto start = Clock::now();
        line.Go();
        for (auto &t : threads)
            t.join();
        wallMs = Ms(Clock::now() - start);
        if (failed.load() > 0)
            std::fprintf(stderr, "%d of %d calls failed\n", failed.load(), kBurst);
        return failed.load() == 0;
    }

    // One request on each of the sessions, all sent from this thread one after the other as fast as the
    // sends go, and the replies read as they come (one epoll over the sessions' sockets): each request's time
    // from its own send to the end of its reply, and its reply's leading status. The client costs a send and
    // a read per session and no thread, so the times are the server's. False when a send failed or a reply
    // did not come within the time.
    static bool Together(const std::vector<test::tRawClient *> &sessions, const test::tFrame &request,
                         std::vector<double> &times, std::vector<int16_t> &statuses, int timeoutMs = 60000) {
        const size_t n = sessions.size();
        const std::string wire = request.Wire();
        times.assign(n, -1);
        statuses.assign(n, -32768);
        std::vector<Clock::time_point> sent(n);
        std::vector<std::string> replies(n);
        const int poller = ::epoll_create1(EPOLL_CLOEXEC);
        if (poller < 0)
            return false;
        bool ok = true;
        for (size_t i = 0; i < n && ok; ++i) {
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.u64 = i;
            ok = ::epoll_ctl(poller, EPOLL_CTL_ADD, sessions[i]->Handle(), &event) == 0;
        }
        // A request of a few bytes goes into the socket's empty send buffer at once.
        for (size_t i = 0; i < n && ok; ++i) {
            sent[i] = Clock::now();
            ok = ::send(sessions[i]->Handle(), wire.data(), wire.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
                 static_cast<ssize_t>(wire.size());
        }
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        size_t pending = ok ? n : 0;
        std::vector<epoll_event> events(n);
        char chunk[65536];
        while (ok && pending > 0) {
            const int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
            const int ready = left > 0 ? ::epoll_wait(poller, events.data(), static_cast<int>(n), left) : 0;
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0) {
                ok = false;
                break;
            }
            for (int e = 0; e < ready && ok; ++e) {
                const size_t i = events[static_cast<size_t>(e)].data.u64;
                const ssize_t r = ::recv(sessions[i]->Handle(), chunk, sizeof chunk, MSG_DONTWAIT);
                if (r < 0 && (errno == EAGAIN || errno == EINTR))
                    continue;
                if (r <= 0 || times[i] >= 0) {
                    ok = false; // the server ended the session, or said more than one reply
                    break;
                }
                std::string &reply = replies[i];
                reply.append(chunk, static_cast<size_t>(r));
                uint32_t length = 0;
                if (reply.size() < 4)
                    continue;
                std::memcpy(&length, reply.data(), 4); // this machine's order, the sessions' default
                if (length < 4 || length > 64u * 1048576u) {
                    ok = false;
                    break;
                }
                if (reply.size() < length)
                    continue;
                times[i] = Ms(Clock::now() - sent[i]);
                if (length >= 6) {
                    int16_t status;
                    std::memcpy(&status, reply.data() + 4, 2);
                    statuses[i] = status;
                }
                --pending;
            }
        }
        ::close(poller);
        return ok;
    }

    // Together() for one request kind, the statuses held to want (any when want is -32768).
    static bool Together(const std::vector<test::tRawClient *> &sessions, const test::tFrame &request,
                         std::vector<double> &times, int16_t want) {
        std::vector<int16_t> statuses;
        if (!Together(sessions, request, times, statuses)) {
            std::fprintf(stderr, "a request of the burst was not answered\n");
            return false;
        }
        const long wrong = want == -32768 ? 0
                                          : std::count_if(statuses.begin(), statuses.end(),
                                                          [&](int16_t s) { return s != want; });
        if (wrong > 0)
            std::fprintf(stderr, "%ld of %zu requests answered other than %d\n", wrong, sessions.size(),
                         want);
        return wrong == 0;
    }

    // Waits until PostgreSQL shows at least (or, with atMost, at most) n backends of the application.
    bool WaitBackends(const char *application, int n, bool atMost, int timeoutMs) {
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const int count = test::CountPgBackends(pg, application);
            if (count >= 0 && (atMost ? count <= n : count >= n))
                return true;
            if (Clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    }

    // A read-only, shared open of the table (OP_GETSID, beside it, is answered from the session's own
    // state, nothing asked of the DBMS or the lock engine).
    static test::tFrame OpenRequest() {
        test::tFrame request;
        request.Short(OP_OPEN).Text(kTable).Char(1).Char(0);
        return request;
    }

    bool Close(test::tRawClient &client) {
        test::tFrame reply;
        return client.Call(client.Request(OP_CLOSE).Short(1), reply, 60000) && reply.GetShort() == 0;
    }
};

// With VANDREL_BENCH_PERF_CONTROL set to "CONTROL,ACK", the two fifos of a "perf record -D -1
// --control=fifo:CONTROL,ACK" running the server (VANDREL_BENCH_LAUNCHER): the profile is switched on and off
// around what is to be seen.
void Profile(bool on) {
    const char *fifos = std::getenv("VANDREL_BENCH_PERF_CONTROL");
    if (fifos == nullptr || std::strchr(fifos, ',') == nullptr)
        return;
    const std::string text(fifos);
    const size_t comma = text.find(',');
    std::ofstream(text.substr(0, comma)) << (on ? "enable" : "disable") << std::endl;
    std::string ack;
    std::ifstream(text.substr(comma + 1)) >> ack;
}

// The logins beside silent peers and the unpooled login bursts (parts 1 and 2).
int LoginFigures(tBench &b) {
    // 1. Logins beside connections that never say hello.
    const double none = b.LoginBesideSilent(0);
    const double with200 = b.LoginBesideSilent(200);
    const double with1000 = b.LoginBesideSilent(1000);
    if (none < 0 || with200 < 0 || with1000 < 0) {
        std::fprintf(stderr, "a login beside silent peers failed\n%s\n", b.server.Output().c_str());
        return 1;
    }
    Figure("login, no silent connection", none, "ms", "(baseline)", true);
    Figure("login beside 200 silent connections", with200, "ms", "<= 1000 ms and <= 3x baseline",
           with200 <= 1000 && with200 <= 3 * none);
    Figure("login beside 1000 silent connections", with1000, "ms", "<= 1000 ms and <= 3x baseline",
           with1000 <= 1000 && with1000 <= 3 * none);

    // 2. Logins at once without a pool (each connects), beside direct psqlODBC connects from as many
    // threads: the rate of the two. The 300-login p99 is taken through the pool (part 4).
    std::vector<double> loginTimes, directTimes;
    double loginWall = 0, directWall = 0;
    bool ok = b.Burst([&](int) { return b.TimedLogin() >= 0; }, loginTimes, loginWall);
    ok = b.Burst(
             [&](int) {
                 std::string value, error;
                 return test::RawOdbcQueryFirstValue(b.pg, "select 1", value, error);
             },
             directTimes, directWall) &&
         ok;
    if (!ok) {
        std::fprintf(stderr, "a burst failed\n%s\n", b.server.Output().c_str());
        return 1;
    }
    const double p99 = Percentile(loginTimes, 0.99);
    const double loginRate = kBurst * 1000.0 / loginWall;
    const double directRate = kBurst * 1000.0 / directWall;
    Figure("300 unpooled logins at once, p50", Percentile(loginTimes, 0.5), "ms", "(for reading)", true);
    Figure("300 unpooled logins at once, p99", p99, "ms", "(for reading)", true);
    Figure("unpooled logins per second", loginRate, "/s", "(for reading)", true);
    Figure("direct psqlODBC connects per second, 300 threads", directRate, "/s", "(baseline)", true);
    Figure("logins / direct connects", loginRate / directRate, "x", ">= 0.8", loginRate / directRate >= 0.8);

    return 0;
}

// Part 3, the opens (the profile, when asked, covers the open burst).
int OpenFigures(tBench &b) {
    // 3. Opens of one cached table: one session alone, then 300 sessions at once, every request sent and
    // its reply read by one client thread (Together), so that what is timed is the server's. Each session of
    // the burst opens the table once, as the first open of its connection; the baseline is the same open by
    // a session alone (a new session each time, the first one building and caching the definition), and the
    // open repeated on one session is printed beside it.
    const test::tFrame open = b.OpenRequest();
    std::vector<double> alone, repeated;
    for (int i = 0; i < 10; ++i) {
        test::tRawClient client;
        if (!client.Connect(b.Port()) || client.Login(kEnvironment) != 0)
            return 1;
        for (int j = 0; j < (i == 0 ? 1 : 5); ++j) {
            std::vector<double> took;
            if (!tBench::Together({&client}, open, took, 0) || !b.Close(client))
                return 1;
            if (i > 0)
                (j == 0 ? alone : repeated).push_back(took[0]);
        }
        client.Disconnect();
    }
    std::vector<std::unique_ptr<test::tRawClient>> sessions;
    std::vector<test::tRawClient *> burst;
    for (int i = 0; i < kBurst; ++i) {
        sessions.push_back(std::make_unique<test::tRawClient>());
        if (!sessions.back()->Connect(b.Port()) || sessions.back()->Login(kEnvironment) != 0) {
            std::fprintf(stderr, "session %d did not log in\n", i);
            return 1;
        }
        burst.push_back(sessions.back().get());
    }
    // The same sessions sending a request that does no work, all at once: what 300 requests at once cost
    // the server whatever they ask, beside which the opens' own waiting shows.
    std::vector<double> idleTimes, openTimes;
    if (!tBench::Together(burst, sessions[0]->Request(OP_GETSID), idleTimes, -32768))
        return 1;
    Profile(true);
    const bool opened = tBench::Together(burst, open, openTimes, 0);
    Profile(false);
    if (!opened)
        return 1;
    for (auto &s : sessions)
        s->Disconnect();
    const double single = Median(alone);
    const double p50 = Percentile(openTimes, 0.5);
    Figure("open of a cached table, one session, again on its connection", Median(repeated), "ms",
           "(for reading)", true);
    Figure("open of a cached table, one session", single, "ms", "(baseline)", true);
    Figure("open of a cached table, 300 sessions at once, p50", p50, "ms", "<= 5x baseline",
           p50 <= 5 * single);
    Figure("open of a cached table, 300 sessions at once, p99", Percentile(openTimes, 0.99), "ms",
           "(for reading)", true);
    const double idle = Percentile(idleTimes, 0.5);
    Figure("a request without work, 300 sessions at once, p50", idle, "ms", "(for reading)", true);
    Figure("open p50 / request without work p50, 300 at once", p50 / idle, "x", "(for reading)", true);

    return 0;
}

// Part 4, after the sessions of part 3 have ended.
int PooledFigures(tBench &b) {
    // 4. Logins at once through a warm pool: the first login makes the pool, the pool job fills it to
    // kBurst connections (once the sessions above have given theirs back), and every login of the burst
    // takes one of them.
    if (!b.WaitBackends("vb_load", 0, true, 120000) || b.TimedLogin(kPooled) < 0 ||
        !b.WaitBackends("vb_pooled", kBurst, false, 300000)) {
        std::fprintf(stderr, "the pool did not fill\n%s\n", b.server.Output().c_str());
        return 1;
    }
    std::vector<double> pooledTimes;
    double pooledWall = 0;
    if (!b.Burst([&](int) { return b.TimedLogin(kPooled) >= 0; }, pooledTimes, pooledWall)) {
        std::fprintf(stderr, "the pooled burst failed\n%s\n", b.server.Output().c_str());
        return 1;
    }
    const double pooledP99 = Percentile(pooledTimes, 0.99);
    Figure("300 logins at once through a warm pool, p50", Percentile(pooledTimes, 0.5), "ms", "(for reading)",
           true);
    Figure("300 logins at once through a warm pool, p99", pooledP99, "ms", "<= 2000 ms", pooledP99 <= 2000);
    return 0;
}

} // namespace

// With the argument "opens", part 3 alone. VANDREL_BENCH_LAUNCHER, words parted by blanks, runs the server
// under another program (a profiler: see Profile()).
int main(int argc, char **argv) {
    // A thousand idle peers and the sessions need more descriptors than the usual soft limit.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    tBench b;
    if (const char *launcher = std::getenv("VANDREL_BENCH_LAUNCHER")) {
        std::vector<std::string> words;
        std::istringstream in(launcher);
        for (std::string word; in >> word;)
            words.push_back(word);
        b.server.SetLauncher(std::move(words));
    }
    if (!b.Start())
        return b.pg.empty() ? 0 : 1;
    std::printf("server under load, default worker pool (ThreadMin 10, ThreadInc 5), %d-way bursts\n",
                kBurst);

    const bool opensOnly = argc > 1 && std::strcmp(argv[1], "opens") == 0;
    if (!opensOnly)
        if (int failed = LoginFigures(b))
            return failed;
    if (int failed = OpenFigures(b))
        return failed;
    return opensOnly ? 0 : PooledFigures(b);
}
