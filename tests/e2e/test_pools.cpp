// labels: e2e pg
// Connection pools of the real server on the test PostgreSQL: the pool job's fill seen in pg_stat_activity,
// sessions that reuse pooled backends, dead backends that are not handed out, a database that does not
// answer, and fifty sessions at once.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib_vandrel/odbc/connstring.h"
#include "tests/lib_vandrel/dbserver/tableserver.h"
#include "tests/support/pgserver.h"
#include "tests/support/rawodbc.h"
#include "tests/support/testenv.h"
#include "tests/support/vandrelprocess.h"

namespace vandrel::test {
namespace {

// The condition is tested before the clock, so it runs at least once even with a time-out of 0,
// and it may run once more just after the deadline. The time the condition itself takes counts
// towards the time-out.
bool Eventually(const std::function<bool()> &condition, int timeoutMs = 30000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// A database host that takes connections and never answers them, for a few seconds each.
class tSilentHost {
public:
    explicit tSilentHost(int holdMs) : holdMs_(holdMs) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays 0, so bind picks a free one; getsockname reads it back for Port(). The
        // socket listens before the thread starts, so a peer can connect as soon as the
        // constructor returns.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ::bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        ::listen(fd_, 16);
        ::getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] {
            std::vector<std::pair<int, std::chrono::steady_clock::time_point>> held;
            while (!stop_.load()) {
                pollfd p{fd_, POLLIN, 0};
                // The 50 ms limit bounds how late an idle loop notices stop_ and connections whose
                // time is up.
                if (::poll(&p, 1, 50) == 1)
                    held.emplace_back(::accept(fd_, nullptr, nullptr), std::chrono::steady_clock::now());
                // No increment in the loop head: erase already returns the next element, and only
                // a connection that is kept steps on.
                for (auto it = held.begin(); it != held.end();) {
                    if (std::chrono::steady_clock::now() - it->second > std::chrono::milliseconds(holdMs_)) {
                        ::close(it->first);
                        it = held.erase(it);
                    } else {
                        ++it;
                    }
                }
            }
            for (auto &h : held)
                ::close(h.first);
        });
    }
    // The order matters: the thread polls fd_ until it has been joined, so the descriptor is
    // closed last. Connections still held are closed by the thread on its way out.
    ~tSilentHost() {
        stop_.store(true);
        thread_.join();
        ::close(fd_);
    }
    int Port() const { return port_; }

private:
    int holdMs_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Each test gets its own server, schema and silent host. The pool is set to hold 2 to 4
// connections, and the tests recognise its backends in pg_stat_activity by app_.
class Pools : public ::testing::Test {
protected:
    static constexpr int kMin = 2;
    static constexpr int kMax = 4;

    void SetUp() override {
        VANDREL_REQUIRE_ENV(conn, "VANDREL_TEST_PG");
        conn_ = conn;
        std::string error;
        // The process id keeps the backends of this run apart from those of another run on the
        // same PostgreSQL.
        app_ = "vl_pool_" + std::to_string(::getpid());
        schema_ = tPgSchema::Name(conn_, error);
        ASSERT_FALSE(schema_.empty()) << error;
        ASSERT_TRUE(AddPgEnvironment(server_, conn_, "PDEMO", error, app_)) << error;
        server_.Set("POSTGRES/PDEMO", "UseDBPool", "1");
        server_.Set("POSTGRES/PDEMO", "DBPoolMin", std::to_string(kMin));
        server_.Set("POSTGRES/PDEMO", "DBPoolMax", std::to_string(kMax));
        server_.Set("POSTGRES/PDEMO", "DBPoolTimeOut", "600");
        server_.Set("POSTGRES/PDEMO", "DBPoolInfo", "1");
        // A database that takes the connect and never answers, listed first.
        tConnString dead(conn_);
        // The same connection string with only the port changed, so PDEAD differs from the working
        // database just in who answers.
        dead.Set("PORT", std::to_string(silent_.Port()));
        server_.Set("POSTGRES/PDEAD", "ConnectionMode", "2");
        server_.Set("POSTGRES/PDEAD", "ConnectionString", dead.ToString());
        // The list deliberately mixes blanks, lower case and an entry without an environment name;
        // the first test checks that this last one makes no pool.
        server_.Set("General", "POOLS", " postgres / pdead ,MSSQL,POSTGRES/PDEMO");
        ASSERT_TRUE(server_.Start()) << server_.Output();
    }
    void TearDown() override { server_.Stop(); }

    // The search path lets the tests name tables without the schema. app_ is not added here, so
    // the helpers' own connections stay out of the backend counts.
    std::string InSchema() const { return conn_ + ";ConnSettings={set search_path to " + schema_ + "}"; }
    // A failed query does not fail the test here; its error comes back as the value, marked with
    // <failed>, and shows up in the caller's comparison.
    std::string Db(const std::string &sql) {
        std::string value, error;
        if (!RawOdbcQueryFirstValue(InSchema(), sql, value, error))
            return "<failed> " + error;
        return value;
    }
    void Exec(const std::string &sql) {
        std::string error;
        EXPECT_TRUE(RawOdbcExec(InSchema(), sql, error)) << error;
    }
    // Db returns one value, so the query joins the process ids into one text: "12,15" becomes the
    // set {12, 15}.
    std::set<std::string> Backends() {
        std::set<std::string> pids;
        std::stringstream list(Db("select string_agg(pid::text, ',') from pg_stat_activity where "
                                  "application_name = '" +
                                  app_ + "'"));
        for (std::string pid; std::getline(list, pid, ',');)
            if (!pid.empty())
                pids.insert(pid);
        return pids;
    }
    bool Login(tTableClient &client) { return client.Login(server_.Port(), "POSTGRES/PDEMO"); }

    // Declared before server_, so it is destroyed after it.
    tSilentHost silent_{3000};
    tVandrelProcess server_;
    std::string conn_;
    std::string app_;
    std::string schema_;
};

TEST_F(Pools, FillToTheMinimumAndSessionsReuseThePooledBackends) {
    ASSERT_TRUE(Eventually([&] { return CountPgBackends(conn_, app_) == kMin; })) << server_.Output();
    // The two backends of the fill count too: without reuse, six logins would bring the set to 8,
    // above the limit of 4.
    std::set<std::string> seen = Backends();
    for (int i = 0; i < 6; ++i) {
        tTableClient client;
        // The limit of 2 s lies below the 3 s for which the silent host holds a connection, so a
        // login queued behind that connect would exceed it.
        auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(Login(client)) << server_.Output();
        // The database that does not answer holds up neither the logins nor this pool.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        // Sampled while the client is still logged in, so a backend made for this login alone is
        // recorded even if it is gone afterwards.
        for (const std::string &pid : Backends())
            seen.insert(pid);
        ASSERT_TRUE(client.Client.Disconnect());
        EXPECT_TRUE(client.Client.WaitClosed());
    }
    for (const std::string &pid : Backends())
        seen.insert(pid);
    // Six sessions on their own would have made six more backends; from the pool they share what the pool
    // holds (a login may come before the session before it has given its connection back).
    EXPECT_LE(seen.size(), static_cast<size_t>(kMax));
    EXPECT_LE(CountPgBackends(conn_, app_), kMax);
    std::string out = server_.Output();
    EXPECT_NE(out.find("[DBPOOL] Pool [PDEMO] Retrieve connection ["), std::string::npos) << out;
    EXPECT_NE(out.find("[DBPOOL] Pool [PDEMO] Stored Connection ["), std::string::npos) << out;
    EXPECT_EQ(out.find("Pool [MSSQL]"), std::string::npos);
    // Waited for rather than searched in out, because this error may be logged after that copy was
    // taken.
    EXPECT_TRUE(server_.WaitForOutput("[DBPOOL] CONNECT ERROR (POSTGRES/PDEAD)"));
}

TEST_F(Pools, DeadBackendsAreNotHandedOut) {
    ASSERT_TRUE(Eventually([&] { return CountPgBackends(conn_, app_) == kMin; })) << server_.Output();
    Exec(
        "drop table if exists t_pooldead; create table t_pooldead (A1_COD char(6) not null default ' ', "
        "D_E_L_E_T_ char(1) not null default ' ', R_E_C_N_O_ int4 not null default 0, R_E_C_D_E_L_ int4 not "
        "null default 0, constraint t_pooldead_pk primary key (R_E_C_N_O_)); insert into t_pooldead (A1_COD, "
        "R_E_C_N_O_) values ('X1', 1)");
    // The count makes one value of all the calls, so a single query terminates every backend of
    // the server.
    Db("select count(pg_terminate_backend(pid)) from pg_stat_activity where application_name = '" + app_ +
       "'");
    // pg_terminate_backend only sends a signal, so the login must wait until the backends have
    // really gone; otherwise it could be given one that is still alive.
    ASSERT_TRUE(Eventually([&] { return CountPgBackends(conn_, app_) == 0; }));
    tTableClient client;
    ASSERT_TRUE(Login(client)) << server_.Output();
    ASSERT_EQ(client.Open("T_POOLDEAD"), 0) << client.Error();
    tRecordBlock record;
    ASSERT_EQ(client.First(&record), 0) << client.Error();
    EXPECT_EQ(client.Value(record, "A1_COD"), "X1");
    // The successful read alone could come from a new connection; this line shows that the pool
    // met a dead one and dropped it.
    EXPECT_TRUE(server_.WaitForOutput("[DBPOOL] Pool [PDEMO] Dropped dead connection"));
    Exec("drop table t_pooldead");
}

// Fifty sessions log in and out again and again. Each learns its backend from the status line of an error
// it provokes: two sessions that were logged in at the same time never had the same backend.
TEST_F(Pools, FiftySessionsNeverShareAConnection) {
    // A span in which a session surely held its backend: from is taken after the login returned
    // and to before the disconnect, so two overlapping spans mean real sharing.
    struct tHolding {
        std::string pid;
        std::chrono::steady_clock::time_point from, to;
    };
    constexpr int kSessions = 50;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::atomic<int> failures{0}, peak{0};
    std::atomic<bool> done{false};
    std::thread watcher([&] {
        while (!done.load()) {
            // Only this thread writes peak, so a separate load and store lose nothing. Peaks
            // shorter than the 200 ms between samples can be missed.
            peak.store(std::max(peak.load(), CountPgBackends(conn_, app_)));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    // Sized before the threads start, and each thread appends only to its own list, so no lock is
    // needed; the lists are read after the joins.
    std::vector<std::vector<tHolding>> held(kSessions);
    std::vector<std::thread> sessions;
    for (int s = 0; s < kSessions; ++s)
        sessions.emplace_back([&, s] {
            while (std::chrono::steady_clock::now() < end) {
                tTableClient client;
                if (!Login(client)) {
                    ++failures;
                    return;
                }
                tHolding h{"", std::chrono::steady_clock::now(), {}};
                client.Open("T_NO_SUCH_TABLE");
                std::string text = client.Error();
                // The marker is 14 characters long. With "DBThread [(ID 4711)" at position 0 the
                // bracket closes at 18, so 18 - 0 - 14 = 4 characters are taken: 4711.
                size_t at = text.find("DBThread [(ID ");
                if (at != std::string::npos)
                    h.pid = text.substr(at + 14, text.find(')', at) - at - 14);
                h.to = std::chrono::steady_clock::now();
                // A round without a process id or a proper disconnect counts as a failure and ends
                // this session's thread; only complete rounds reach held.
                if (h.pid.empty() || !client.Client.Disconnect()) {
                    ++failures;
                    return;
                }
                client.Client.WaitClosed();
                held[s].push_back(h);
            }
        });
    for (std::thread &t : sessions)
        t.join();
    // Set after the sessions are joined, so the watcher samples for as long as any of them runs.
    done.store(true);
    watcher.join();
    EXPECT_EQ(failures.load(), 0) << server_.Output();
    std::vector<tHolding> all;
    for (auto &list : held)
        all.insert(all.end(), list.begin(), list.end());
    // More rounds than sessions means that some session logged in again, without which the reuse
    // check at the end would say little.
    EXPECT_GT(all.size(), static_cast<size_t>(kSessions));
    // At most one backend for each session plus a full pool: 50 + 4 = 54.
    EXPECT_LE(peak.load(), kSessions + kMax);
    std::map<std::string, std::vector<tHolding>> byBackend;
    for (const tHolding &h : all)
        byBackend[h.pid].push_back(h);
    int shared = 0;
    for (auto &[pid, list] : byBackend) {
        std::sort(list.begin(), list.end(),
                  [](const tHolding &a, const tHolding &b) { return a.from < b.from; });
        // Comparing neighbours is enough once sorted by start: if a span overlaps any later one,
        // it also overlaps the next. Spans 0-5, 1-2 and 6-7 give 1. The sum is zero exactly when
        // nothing overlaps, but it is not the number of overlapping pairs.
        for (size_t i = 1; i < list.size(); ++i)
            shared += list[i].from < list[i - 1].to;
    }
    EXPECT_EQ(shared, 0);
    EXPECT_LT(byBackend.size(), all.size()) << "backends were reused";
}

} // namespace
} // namespace vandrel::test
