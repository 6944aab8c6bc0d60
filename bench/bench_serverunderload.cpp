// The real server with its default worker pool on the test PostgreSQL, under four loads in one run: a real
// login while 0, 200 and 1000 connections sit on the port without a hello; 300 logins at once, unpooled
// beside 300 direct psqlODBC connects from as many threads (each connects), and through a warm connection
// pool (each takes a connection the pool holds); 300 sessions opening one cached table at once, beside
// the open time of one session alone, both driven from one client thread that sends every request at once
// and times each from its send to its reply, with a burst of requests that do no work beside (the open's
// baseline); and the load
// loop of an application (open, first, skip, seek, begin, insert, lock, update, unlock, commit, close)
// through the client library, by one session and by 300 sessions at once, each call timed. Each figure is
// printed with its target and the machine's load average; the figures with a ratio target are measured in
// alternating rounds and judged on their median.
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

// A figure measured in rounds, judged on their median with the spread beside it.
void FigureRounds(const char *name, const std::vector<double> &rounds, const char *unit, const char *target,
                  double limit, bool atMost) {
    const bench::tSpread spread = bench::Spread(rounds);
    std::printf("%-58s %10.2f %-4s target %-28s rounds %.2f / %.2f / %.2f  (load %s)\n", name, spread.Median,
                unit, target, spread.Min, spread.Median, spread.Max, LoadAverage().c_str());
    bench::Verdict(bench::Text("%s %.2f %s", name, spread.Median, unit), target, spread, limit, atMost);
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
    // The load loop's table: one for each server, whose lock engine numbers its records.
    std::string loopTable = "UL_LOOP";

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
    // 1. Logins beside connections that never say hello, the three kinds alternating in rounds.
    std::vector<double> none, with200, with1000, ratio200, ratio1000;
    for (int round = 0; round < bench::kVerdictRounds; ++round) {
        none.push_back(b.LoginBesideSilent(0));
        with200.push_back(b.LoginBesideSilent(200));
        with1000.push_back(b.LoginBesideSilent(1000));
        if (none.back() < 0 || with200.back() < 0 || with1000.back() < 0) {
            std::fprintf(stderr, "a login beside silent peers failed\n%s\n", b.server.Output().c_str());
            return 1;
        }
        ratio200.push_back(with200.back() / none.back());
        ratio1000.push_back(with1000.back() / none.back());
    }
    Figure("login, no silent connection", Median(none), "ms", "(baseline)", true);
    FigureRounds("login beside 200 silent connections", with200, "ms", "<= 1000 ms", 1000, true);
    FigureRounds("login beside 200 silent connections / baseline", ratio200, "x", "<= 3x", 3, true);
    FigureRounds("login beside 1000 silent connections", with1000, "ms", "<= 1000 ms", 1000, true);
    FigureRounds("login beside 1000 silent connections / baseline", ratio1000, "x", "<= 3x", 3, true);

    // 2. Logins at once without a pool (each connects), beside direct psqlODBC connects from as many
    // threads, in alternating rounds: the rate of the two. The 300-login p99 is taken through the pool
    // (part 4).
    std::vector<double> loginTimes, directTimes, loginRates, directRates, rateRatios;
    for (int round = 0; round < bench::kVerdictRounds; ++round) {
        std::vector<double> logins, directs;
        double loginWall = 0, directWall = 0;
        bool ok = b.Burst([&](int) { return b.TimedLogin() >= 0; }, logins, loginWall);
        ok = b.Burst(
                 [&](int) {
                     std::string value, error;
                     return test::RawOdbcQueryFirstValue(b.pg, "select 1", value, error);
                 },
                 directs, directWall) &&
             ok;
        if (!ok) {
            std::fprintf(stderr, "a burst failed\n%s\n", b.server.Output().c_str());
            return 1;
        }
        loginTimes.insert(loginTimes.end(), logins.begin(), logins.end());
        directTimes.insert(directTimes.end(), directs.begin(), directs.end());
        loginRates.push_back(kBurst * 1000.0 / loginWall);
        directRates.push_back(kBurst * 1000.0 / directWall);
        rateRatios.push_back(loginRates.back() / directRates.back());
    }
    Figure("300 unpooled logins at once, p50", Percentile(loginTimes, 0.5), "ms", "(for reading)", true);
    Figure("300 unpooled logins at once, p99", Percentile(loginTimes, 0.99), "ms", "(for reading)", true);
    Figure("unpooled logins per second", Median(loginRates), "/s", "(for reading)", true);
    Figure("direct psqlODBC connects per second, 300 threads", Median(directRates), "/s", "(baseline)", true);
    FigureRounds("logins / direct connects", rateRatios, "x", ">= 0.8", 0.8, false);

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
    // In rounds, each with sessions of its own (the open is each connection's first): the same sessions
    // sending a request that does no work, all at once, then the open. What 300 requests at once cost the
    // server whatever they ask is the open's baseline, beside which the opens' own waiting shows.
    std::vector<double> openTimes, openP50s, idleP50s, ratios;
    for (int round = 0; round < bench::kVerdictRounds; ++round) {
        // The sessions of the round before give their backends back first: PostgreSQL takes 400.
        if (!b.WaitBackends("vb_load", 0, true, 120000))
            return 1;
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
        std::vector<double> idleTimes, roundOpens;
        if (!tBench::Together(burst, sessions[0]->Request(OP_GETSID), idleTimes, -32768))
            return 1;
        Profile(true);
        const bool opened = tBench::Together(burst, open, roundOpens, 0);
        Profile(false);
        if (!opened)
            return 1;
        for (auto &s : sessions)
            s->Disconnect();
        openTimes.insert(openTimes.end(), roundOpens.begin(), roundOpens.end());
        openP50s.push_back(Percentile(roundOpens, 0.5));
        idleP50s.push_back(Percentile(idleTimes, 0.5));
        ratios.push_back(openP50s.back() / idleP50s.back());
    }
    const double single = Median(alone);
    const double p50 = Median(openP50s);
    Figure("open of a cached table, one session, again on its connection", Median(repeated), "ms",
           "(for reading)", true);
    Figure("open of a cached table, one session", single, "ms", "(for reading)", true);
    Figure("open of a cached table, 300 sessions at once, p50", p50, "ms", "(for reading)", true);
    Figure("open of a cached table, 300 sessions at once, p99", Percentile(openTimes, 0.99), "ms",
           "(for reading)", true);
    Figure("open p50, 300 at once / one session's open", p50 / single, "x", "(for reading)", true);
    // A request without work at the same concurrency is the open's baseline, not one session's open.
    Figure("a request without work, 300 sessions at once, p50", Median(idleP50s), "ms", "(baseline)", true);
    FigureRounds("open p50 / request without work p50, 300 at once", ratios, "x", "<= 1.5x", 1.5, true);

    return 0;
}

// The calls of the load loop, in the order one iteration makes them.
enum tLoopCall {
    kLoopOpen,
    kLoopFirst,
    kLoopSkip,
    kLoopSeek,
    kLoopBegin,
    kLoopInsert,
    kLoopLock,
    kLoopUpdate,
    kLoopUnlock,
    kLoopCommit,
    kLoopClose,
    kLoopCalls
};
const char *const kLoopNames[kLoopCalls] = {"ZQ_Open",      "ZQ_First",  "ZQ_Skip", "ZQ_Seek2",
                                            "ZQ_StrCmtCtl", "ZQ_Write",  "ZQ_Lock", "ZQ_UpdateR",
                                            "ZQ_UnLock",    "ZQ_Commit", "ZQ_Close"};
constexpr int kLoopRows = 50;

struct tLoopTimes {
    std::vector<double> calls[kLoopCalls];
    long iterations = 0;
    double wallMs = 0;
};

void *LoopSession(tBench &b) {
    void *c = ZQ_GetQorConn(0, static_cast<int16_t>(b.Port()));
    if (c != nullptr && ZQ_Connect(c, "127.0.0.1", kEnvironment, "bench") == 0)
        return c;
    ZQ_Release(c);
    return nullptr;
}

void EndSession(void *c) {
    ZQ_DisConnect(c);
    ZQ_Release(c);
}

// The loop table's character fields and their widths.
constexpr int kCodeWidth = 6;
constexpr int kNameWidth = 30;

// A character field is copied into the record without padding, over what the field held: the value is
// padded with blanks to the field's width, as an application writes it.
bool SetText(void *c, int16_t wa, const char *field, const std::string &value) {
    const int width = std::strcmp(field, "UL_NAME") == 0 ? kNameWidth : kCodeWidth;
    std::string padded = value;
    padded.resize(std::max(padded.size(), static_cast<size_t>(width)), ' ');
    return ZQ_SetInternalFld(c, wa, field, padded.c_str()) > 0;
}

// The loop's own record of `session` holds the name its update wrote: the whole field, without a rest of
// the inserted name.
bool CheckLoopRecord(tBench &b, int session) {
    void *c = LoopSession(b);
    if (c == nullptr)
        return false;
    const int16_t wa = ZQ_Open(c, b.loopTable.c_str(), 0, 0);
    const std::string code = bench::Text("S%05d", session);
    std::string expected = "UPDATED";
    expected.resize(kNameWidth, ' ');
    bool ok = wa > 0 && ZQ_SetKey(c, wa, 2) == 0 && ZQ_Seek2(c, wa, code.c_str(), kCodeWidth, 0) == 0;
    const char *name = ok ? ZQ_GetInternalFld(c, wa, "UL_NAME") : nullptr;
    ok = name != nullptr && std::string(name, kNameWidth) == expected;
    if (!ok)
        std::fprintf(stderr, "the loop's record %s does not hold [%s] but [%s]\n", code.c_str(), expected.c_str(),
                     name != nullptr ? std::string(name, kNameWidth).c_str() : "(not found)");
    if (wa > 0)
        ZQ_Close(c, wa);
    EndSession(c);
    return ok;
}

// The loop's table: kLoopRows records and an index on the code, made once.
bool MakeLoopTable(tBench &b) {
    void *c = LoopSession(b);
    if (c == nullptr)
        return false;
    void *d = ZQ_GetCreateStruct(2, 0, 0);
    ZQ_SetCreateField(d, 0, "UL_COD", 'C', 6, 0, 0);
    ZQ_SetCreateField(d, 1, "UL_NAME", 'C', 30, 0, 0);
    ZQ_DeleteFile(c, b.loopTable.c_str());
    bool ok = ZQ_CreateFile(c, b.loopTable.c_str(), d) == 0;
    const int16_t wa = ok ? ZQ_Open(c, b.loopTable.c_str(), 0, 0) : -1;
    ok = wa > 0;
    for (int i = 0; ok && i < kLoopRows; ++i) {
        ZQ_InitRecord(c, wa);
        ok = SetText(c, wa, "UL_COD", bench::Text("A%05d", i)) && SetText(c, wa, "UL_NAME", "LOADED") &&
             ZQ_Write(c, wa) == 0;
    }
    ok = ok && ZQ_CreateIndex(c, wa, (b.loopTable + "1").c_str(), "UL_COD") == 0 && ZQ_Close(c, wa) == 0;
    if (!ok) {
        char error[512] = {0};
        ZQ_GetError(c, error, sizeof error);
        std::fprintf(stderr, "the loop's table was not made: %s\n", error);
    }
    EndSession(c);
    return ok;
}

// One session's load loop until `end`: every call timed from its start to its return. False, with the call
// and its status in `error`, at the first call that failed.
bool RunLoop(void *c, const char *table, int session, Clock::time_point end, tLoopTimes &out,
             std::string &error) {
    int16_t wa = 0;
    int32_t recno = 0;
    int16_t status = 0;
    auto timed = [&](tLoopCall call, auto f) {
        const auto start = Clock::now();
        status = f();
        out.calls[call].push_back(Ms(Clock::now() - start));
        if (status != 0 && !(call == kLoopOpen && status > 0))
            error = bench::Text("session %d: %s answered %d", session, kLoopNames[call], status);
        return error.empty();
    };
    const std::string code = bench::Text("S%05d", session % 100000);
    const std::string key = bench::Text("A%05d", session % kLoopRows);
    while (Clock::now() < end) {
        const bool ok =
            timed(kLoopOpen, [&] { return wa = ZQ_Open(c, table, 0, 0); }) &&
            timed(kLoopFirst, [&] { return ZQ_First(c, wa); }) &&
            timed(kLoopSkip, [&] { return ZQ_Skip(c, wa, 0, 1); }) &&
            timed(kLoopSeek,
                  [&] {
                      const int16_t set = ZQ_SetKey(c, wa, 2);
                      return set != 0 ? set : ZQ_Seek2(c, wa, key.c_str(), 6, 0);
                  }) &&
            timed(kLoopBegin, [&] { return ZQ_StrCmtCtl(c); }) &&
            timed(kLoopInsert,
                  [&] {
                      ZQ_InitRecord(c, wa);
                      if (!SetText(c, wa, "UL_COD", code) || !SetText(c, wa, "UL_NAME", "INSERTED"))
                          return int16_t(-1);
                      const int16_t written = ZQ_Write(c, wa);
                      recno = ZQ_RecNo(c, wa);
                      return written;
                  }) &&
            timed(kLoopLock, [&] { return ZQ_Lock(c, wa, recno); }) &&
            timed(kLoopUpdate,
                  [&] {
                      return SetText(c, wa, "UL_NAME", "UPDATED") ? ZQ_UpdateR(c, wa, 0, recno) : int16_t(-1);
                  }) &&
            timed(kLoopUnlock, [&] { return ZQ_UnLock(c, wa, recno); }) &&
            timed(kLoopCommit, [&] { return ZQ_Commit(c, "load"); }) &&
            timed(kLoopClose, [&] { return ZQ_Close(c, wa); });
        if (!ok) {
            char text[512] = {0};
            ZQ_GetError(c, text, sizeof text);
            error += bench::Text(" (%s)", text);
            return false;
        }
        ++out.iterations;
    }
    return true;
}

// The loop through `sessions` sessions at once for `seconds`, each on its own thread, all logged in first.
bool LoadLoop(tBench &b, int sessions, double seconds, tLoopTimes &times) {
    std::vector<void *> conns;
    for (int i = 0; i < sessions; ++i) {
        conns.push_back(LoopSession(b));
        if (conns.back() == nullptr) {
            std::fprintf(stderr, "loop session %d did not log in\n", i);
            conns.pop_back();
            for (void *c : conns)
                EndSession(c);
            return false;
        }
    }
    tStartLine line;
    std::vector<tLoopTimes> each(static_cast<size_t>(sessions));
    std::vector<std::string> errors(static_cast<size_t>(sessions));
    std::vector<std::thread> threads;
    Clock::time_point end;
    for (int i = 0; i < sessions; ++i)
        threads.emplace_back([&, i] {
            line.Wait();
            const auto u = static_cast<size_t>(i);
            RunLoop(conns[u], b.loopTable.c_str(), i, end, each[u], errors[u]);
        });
    const auto start = Clock::now();
    end = start + std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
    line.Go();
    if (sessions > 1)
        std::fprintf(stderr, "load loop: %d sessions running for %.0f s\n", sessions, seconds);
    for (auto &t : threads)
        t.join();
    times.wallMs = Ms(Clock::now() - start);
    for (void *c : conns)
        EndSession(c);
    bool ok = true;
    for (size_t i = 0; i < each.size(); ++i) {
        times.iterations += each[i].iterations;
        for (int k = 0; k < kLoopCalls; ++k)
            times.calls[k].insert(times.calls[k].end(), each[i].calls[k].begin(), each[i].calls[k].end());
        if (!errors[i].empty()) {
            if (ok)
                std::fprintf(stderr, "%s\n", errors[i].c_str());
            ok = false;
        }
    }
    return ok;
}

// Part 5: the load loop (open, first, skip, seek, begin, insert, lock, update, unlock, commit, close) through
// one session, then through kBurst sessions at once, each on its own client thread, in rounds: every call's
// p50 and p99 and the iterations a second. With VANDREL_BENCH_BASELINE_BINARY, another build of the server
// (one from before a change) runs the same loop on a server of its own in the rounds between, and the
// iterations a second of the two are compared round by round.
int LoopFigures(tBench &b) {
    const char *baselineBinary = std::getenv("VANDREL_BENCH_BASELINE_BINARY");
    std::unique_ptr<tBench> base;
    if (baselineBinary != nullptr && *baselineBinary != '\0') {
        base = std::make_unique<tBench>();
        // Run in place of this tree's binary, whose path the launcher is given first.
        base->server.SetLauncher({"/bin/sh", "-c", "shift; exec \"$0\" \"$@\"", baselineBinary});
        base->loopTable = "UL_LOOPB";
        if (!base->Start())
            return 1;
    }
    // The sessions of part 3 give their backends back first: PostgreSQL takes 400 connections.
    if (!b.WaitBackends("vb_load", 0, true, 120000) || !MakeLoopTable(b) || (base && !MakeLoopTable(*base)))
        return 1;
    // VANDREL_BENCH_LOOP_SECONDS lengthens each 300-session round, for sampling the server's threads in one.
    const char *secondsText = std::getenv("VANDREL_BENCH_LOOP_SECONDS");
    const double roundSeconds = secondsText != nullptr && std::atof(secondsText) > 0 ? std::atof(secondsText) : 4;
    // VANDREL_BENCH_LOOP_SESSIONS runs the rounds with fewer sessions, for a machine of a few cores; the
    // targets are those of kBurst sessions.
    const char *sessionsText = std::getenv("VANDREL_BENCH_LOOP_SESSIONS");
    const int sessions = sessionsText != nullptr && std::atoi(sessionsText) > 0
                             ? std::min(std::atoi(sessionsText), kBurst)
                             : kBurst;
    tLoopTimes one, many, baseMany;
    if (!LoadLoop(b, 1, 3, one) || !CheckLoopRecord(b, 0))
        return 1;
    std::vector<double> rates, baseRates, ratios, closeP50s, worstP50s;
    std::vector<int> worstCalls;
    for (int round = 0; round < bench::kVerdictRounds; ++round) {
        tLoopTimes before, after;
        if (base && (!b.WaitBackends("vb_load", 0, true, 120000) || !LoadLoop(*base, sessions, roundSeconds, before))) {
            std::fprintf(stderr, "the baseline's load loop failed\n%s\n", base->server.Output().c_str());
            return 1;
        }
        if (!b.WaitBackends("vb_load", 0, true, 120000) || !LoadLoop(b, sessions, roundSeconds, after)) {
            std::fprintf(stderr, "the load loop failed\n%s\n", b.server.Output().c_str());
            return 1;
        }
        rates.push_back(after.iterations * 1000.0 / after.wallMs);
        if (base) {
            baseRates.push_back(before.iterations * 1000.0 / before.wallMs);
            ratios.push_back(rates.back() / baseRates.back());
        }
        closeP50s.push_back(Percentile(after.calls[kLoopClose], 0.5));
        int slowest = 0;
        for (int k = 1; k < kLoopCalls; ++k)
            if (Percentile(after.calls[k], 0.5) > Percentile(after.calls[slowest], 0.5))
                slowest = k;
        worstCalls.push_back(slowest);
        worstP50s.push_back(Percentile(after.calls[slowest], 0.5));
        for (int k = 0; k < kLoopCalls; ++k) {
            many.calls[k].insert(many.calls[k].end(), after.calls[k].begin(), after.calls[k].end());
            baseMany.calls[k].insert(baseMany.calls[k].end(), before.calls[k].begin(), before.calls[k].end());
        }
        many.iterations += after.iterations;
        baseMany.iterations += before.iterations;
    }
    std::printf(
        "\nload loop, per call (ms)        one session: p50      p99  | %d sessions: p50      p99%s\n",
        sessions, base ? "  | baseline build: p50      p99" : "");
    for (int k = 0; k < kLoopCalls; ++k) {
        std::printf("  %-14s %27.3f %8.3f  | %17.3f %8.3f", kLoopNames[k], Percentile(one.calls[k], 0.5),
                    Percentile(one.calls[k], 0.99), Percentile(many.calls[k], 0.5),
                    Percentile(many.calls[k], 0.99));
        if (base)
            std::printf("  | %20.3f %8.3f", Percentile(baseMany.calls[k], 0.5),
                        Percentile(baseMany.calls[k], 0.99));
        std::printf("\n");
    }
    std::printf("  iterations     %27ld %8s  | %17ld %8s", one.iterations, "", many.iterations, "");
    if (base)
        std::printf("  | %20ld", baseMany.iterations);
    std::printf("\n\n");
    Figure("load loop, one session, iterations per second", one.iterations * 1000.0 / one.wallMs, "/s",
           "(for reading)", true);
    if (base) {
        Figure("load loop, 300 sessions, baseline build, iterations per second", Median(baseRates), "/s",
               "(baseline)", true);
        Figure("load loop, 300 sessions, iterations per second", Median(rates), "/s", "(for reading)", true);
        FigureRounds("load loop, 300 sessions, iterations / the baseline build's", ratios, "x", ">= 1.5x",
                     1.5, false);
    } else {
        Figure("load loop, 300 sessions, iterations per second", Median(rates), "/s",
               "(VANDREL_BENCH_BASELINE_BINARY: the baseline)", true);
    }
    FigureRounds("load loop, 300 sessions, ZQ_Close p50", closeP50s, "ms", "<= 5 ms", 5, true);
    // The call slowest in most rounds names the figure; every round's slowest p50 counts.
    int named = 0;
    for (int k = 1; k < kLoopCalls; ++k)
        if (std::count(worstCalls.begin(), worstCalls.end(), k) >
            std::count(worstCalls.begin(), worstCalls.end(), named))
            named = k;
    FigureRounds(bench::Text("load loop, 300 sessions, slowest call's p50 (%s)", kLoopNames[named]).c_str(),
                 worstP50s, "ms", "<= 10 ms", 10, true);
    return 0;
}

// Part 4, after the sessions of parts 3 and 5 have ended.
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

// With the argument "opens", part 3 alone; with "loop", part 5 alone. VANDREL_BENCH_LAUNCHER, words parted by
// blanks, runs the server under another program (a profiler: see Profile()).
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

    const std::string only = argc > 1 ? argv[1] : "";
    if (only == "loop")
        return LoopFigures(b);
    if (only.empty())
        if (int failed = LoginFigures(b))
            return failed;
    if (int failed = OpenFigures(b))
        return failed;
    if (only == "opens")
        return 0;
    if (int failed = LoopFigures(b))
        return failed;
    return PooledFigures(b);
}
