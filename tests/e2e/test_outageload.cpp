// labels: pg load
// A session whose released connection cannot be made again, PostgreSQL being down, answers its request with
// -35 and the connect error; one whose connect again is slow keeps its client waiting for the outcome.
// Sessions write through the real server while its PostgreSQL is stopped and started again: every insert
// answered 0, outside a transaction or in one whose COMMIT answered 0, is in the table afterwards, at the
// ODBC API level of a new vandrel.ini and at 3.0. The server's ini holds the connection settings only. The
// PostgreSQL is a private one of the test. The size is CI's; VANDREL_OUTAGE_SESSIONS and
// VANDREL_OUTAGE_SECONDS (how long PostgreSQL stays stopped) make the run larger by hand.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/include/kvapi.h"
#include "tests/client/kvapidir.h"
#include "tests/lib_vandrel/dbserver/tableserver.h"
#include "tests/support/pgserver.h"
#include "tests/support/privatepg.h"
#include "tests/support/rawodbc.h"
#include "tests/support/testenv.h"
#include "tests/support/vandrelprocess.h"

namespace vandrel::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char *kEnvironment = "POSTGRES/OUTAGE";
constexpr const char *kTable = "OL_T";

int Setting(const char *name, int fallback) {
    const std::string value = EnvOrEmpty(name);
    return value.empty() ? fallback : std::atoi(value.c_str());
}

double SecondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// What the sessions were told: the codes of the inserts answered 0 and committed (or written outside a
// transaction), and how many calls failed.
class tLedger {
public:
    void Acknowledge(const std::string &code) {
        std::lock_guard<std::mutex> guard(lock_);
        acknowledged_.push_back(code);
    }
    void Fail() { ++failures_; }
    size_t Acknowledged() {
        std::lock_guard<std::mutex> guard(lock_);
        return acknowledged_.size();
    }
    std::vector<std::string> Codes() {
        std::lock_guard<std::mutex> guard(lock_);
        return acknowledged_;
    }
    int Failures() const { return failures_.load(); }

private:
    std::mutex lock_;
    std::vector<std::string> acknowledged_;
    std::atomic<int> failures_{0};
};

// One session of the load: it writes two rows a moment apart, in a transaction with its commit (even
// sessions) or one by one; a session whose calls fail logs in again.
class tWriter {
public:
    tWriter(int id, int port, tLedger &ledger) : id_(id), port_(port), ledger_(ledger) {}
    ~tWriter() {
        Stop();
        Drop();
    }
    void Start() {
        thread_ = std::thread([this] { Run(); });
    }
    void Stop() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    // The rows acknowledged to this session so far, and whether a call of it failed.
    int Written() const { return written_.load(); }
    bool Failed() const { return failed_.load(); }

private:
    bool Connect() {
        conn_ = ZQ_GetQorConn(0, static_cast<int16_t>(port_));
        if (ZQ_Connect(conn_, "127.0.0.1", kEnvironment, "outage") == 0 &&
            (wa_ = ZQ_Open(conn_, kTable, 0, 0)) > 0)
            return true;
        Drop();
        return false;
    }
    void Drop() {
        if (conn_ == nullptr)
            return;
        ZQ_DisConnect(conn_);
        ZQ_Release(conn_);
        conn_ = nullptr;
    }
    int16_t Insert(const std::string &code) {
        // The field's whole width, blank-padded.
        char image[16];
        std::snprintf(image, sizeof image, "%-12s", code.c_str());
        if (ZQ_InitRecord(conn_, wa_) != 0 || ZQ_SetInternalFld(conn_, wa_, "OL_COD", image) < 0)
            return -1;
        return ZQ_Write(conn_, wa_);
    }
    void Run() {
        const bool inTransaction = id_ % 2 == 0;
        while (!stop_) {
            if (conn_ == nullptr && !Connect()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            char first[32], second[32];
            std::snprintf(first, sizeof first, "S%03dN%06d", id_, ++n_);
            std::snprintf(second, sizeof second, "S%03dN%06d", id_, ++n_);
            bool sound = !inTransaction || ZQ_StrCmtCtl(conn_) == 0;
            const int16_t a = sound ? Insert(first) : -1;
            // A stop of the database between the two inserts is where acknowledged rows went missing.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const int16_t b = sound ? Insert(second) : -1;
            // Committed whatever the inserts answered, as an application that reads the answers late does.
            const int16_t commit = sound && inTransaction ? ZQ_Commit(conn_, "") : 0;
            if (sound && inTransaction && ZQ_EndCmtCtl(conn_) != 0)
                sound = false;
            for (const auto &[status, code] : {std::pair<int16_t, const char *>{a, first}, {b, second}})
                if (status == 0 && commit == 0) {
                    ledger_.Acknowledge(code);
                    ++written_;
                }
            if (!sound || a != 0 || b != 0 || commit != 0) {
                ledger_.Fail();
                failed_ = true;
                Drop();
            }
        }
    }

    const int id_;
    const int port_;
    tLedger &ledger_;
    void *conn_ = nullptr;
    int16_t wa_ = 0;
    int n_ = 0;
    std::atomic<int> written_{0};
    std::atomic<bool> failed_{false};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class OutageLoad : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(ApiLevel, OutageLoad, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "Odbc30" : "Default");
                         });

TEST_P(OutageLoad, NoAcknowledgedWriteIsLostWhenTheDatabaseStopsAndStartsUnderLoad) {
    VANDREL_REQUIRE_ENV(shared, "VANDREL_TEST_PG");
    const int sessions = Setting("VANDREL_OUTAGE_SESSIONS", 24);
    const int outage = Setting("VANDREL_OUTAGE_SECONDS", 5);
    tPrivatePg pg(shared);
    ASSERT_TRUE(pg.Start()) << "private PostgreSQL did not start";
    tVandrelProcess server;
    server.Set(kEnvironment, "ConnectionMode", "2");
    server.Set(kEnvironment, "ConnectionString", pg.Conn());
    if (GetParam())
        server.Set("General", "ODBC30", "1");
    ASSERT_TRUE(server.Start()) << server.Output();
    {
        void *setup = ZQ_GetQorConn(0, static_cast<int16_t>(server.Port()));
        ASSERT_EQ(ZQ_Connect(setup, "127.0.0.1", kEnvironment, "outage"), 0) << server.Output();
        void *definition = ZQ_GetCreateStruct(1, 0, 0);
        ZQ_SetCreateField(definition, 0, "OL_COD", 'C', 12, 0, 0);
        EXPECT_EQ(ZQ_CreateFile(setup, kTable, definition), 0);
        ZQ_DisConnect(setup);
        ZQ_Release(setup);
    }

    tLedger ledger;
    std::vector<std::unique_ptr<tWriter>> writers;
    for (int i = 0; i < sessions; ++i) {
        writers.push_back(std::make_unique<tWriter>(i, server.Port(), ledger));
        writers.back()->Start();
    }
    // Until every session has had two more rows acknowledged than it had at the start of the wait.
    auto everySessionWrites = [&](double seconds) {
        std::vector<int> from;
        for (auto &writer : writers)
            from.push_back(writer->Written());
        const Clock::time_point start = Clock::now();
        for (size_t i = 0; i < writers.size(); ++i)
            while (writers[i]->Written() < from[i] + 2)
                if (SecondsSince(start) > seconds)
                    return false;
                else
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return true;
    };
    // The database stops while every session writes.
    ASSERT_TRUE(everySessionWrites(120)) << ledger.Acknowledged() << " rows written";
    const int failedBefore = ledger.Failures();
    const Clock::time_point stopped = Clock::now();
    ASSERT_TRUE(pg.Stop());
    std::this_thread::sleep_for(std::chrono::seconds(outage));
    ASSERT_TRUE(pg.Start());
    const double down = SecondsSince(stopped);
    // Back: every session logs in again and writes on.
    EXPECT_TRUE(everySessionWrites(120)) << "a session did not write again after the restart";
    int metTheStop = 0;
    for (auto &writer : writers) {
        writer->Stop();
        metTheStop += writer->Failed() ? 1 : 0;
    }

    std::set<std::string> stored;
    {
        std::istringstream rows(tDbShell(pg.Conn(), "vandrel").Run("select rtrim(ol_cod) from ol_t"));
        for (std::string line; std::getline(rows, line);)
            stored.insert(line);
    }
    const std::vector<std::string> acknowledged = ledger.Codes();
    std::string lost;
    size_t missing = 0;
    for (const std::string &code : acknowledged)
        if (stored.count(code) == 0 && ++missing <= 20)
            lost += " " + code;
    std::printf("%d sessions, PostgreSQL down %.1f s: %zu writes acknowledged, %zu rows stored, %d failed "
                "exchanges (%d before the stop) in %d sessions, %zu acknowledged writes missing\n",
                sessions, down, acknowledged.size(), stored.size(), ledger.Failures(), failedBefore,
                metTheStop, missing);
    EXPECT_EQ(missing, 0u) << "acknowledged but not stored:" << lost;
    EXPECT_EQ(failedBefore, 0);
    EXPECT_EQ(metTheStop, sessions) << "sessions that wrote through the stop without a failure";
}

// ReleaseInactiveConn: an idle session gives its DBMS connection back and makes it again on its next request.
// The fixture starts a private PostgreSQL and a server on it whose connections run the given settings after
// their connect, and leaves a client session whose connection has been given back.
class IdleRelease : public testing::Test {
protected:
    void Released(const std::string &shared, const std::string &settings, const std::string &kvapiIni,
                  bool pulse) {
        pg_ = std::make_unique<tPrivatePg>(shared);
        ASSERT_TRUE(pg_->Start()) << "private PostgreSQL did not start";
        if (pulse)
            server_.Set("General", "DBPulse", "1");
        server_.Set(kEnvironment, "ConnectionMode", "2");
        server_.Set(kEnvironment, "ConnectionString",
                    pg_->Conn() + ";ConnSettings={set application_name to '" + kApp + "'" + settings + "}");
        server_.Set(kEnvironment, "ReleaseInactiveConn", "1");
        server_.Set(kEnvironment, "CheckSharedTempInterval", "0");
        ASSERT_TRUE(server_.Start()) << server_.Output();
        dir_ = std::make_unique<tKvapiDir>(kvapiIni);
        c_ = ZQ_GetQorConn(0, static_cast<int16_t>(server_.Port()));
        ASSERT_EQ(ZQ_Connect(c_, "127.0.0.1", kEnvironment, "idle"), 0) << server_.Output();
        ASSERT_EQ(ZQ_Execute(c_, "select 1", 0), 0);
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (CountPgBackends(pg_->Conn(), kApp) != 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_EQ(CountPgBackends(pg_->Conn(), kApp), 0) << "the idle session kept its connection";
    }
    void TearDown() override {
        if (c_ == nullptr)
            return;
        ZQ_DisConnect(c_);
        ZQ_Release(c_);
    }

    static constexpr const char *kApp = "vl_idle";
    std::unique_ptr<tPrivatePg> pg_;
    tVandrelProcess server_;
    std::unique_ptr<tKvapiDir> dir_;
    void *c_ = nullptr;
};

// With the database down, the request answers -35 and the connect error is the session's error text, the
// first request asking for that error too.
TEST_F(IdleRelease, AReconnectToAStoppedDatabaseAnswersWithItsError) {
    VANDREL_REQUIRE_ENV(shared, "VANDREL_TEST_PG");
    ASSERT_NO_FATAL_FAILURE(Released(shared, "", "", false));
    ASSERT_TRUE(pg_->Stop());
    // The error asked for first, as an application that checks before it works may do; then a statement.
    char text[1024] = "";
    EXPECT_GT(ZQ_GetError(c_, text, static_cast<int16_t>(sizeof text)), 0) << server_.Output();
    EXPECT_STRNE(text, "") << server_.Output();
    EXPECT_EQ(ZQ_Execute(c_, "select 1", 0), -35) << server_.Output();
    text[0] = '\0';
    ZQ_GetError(c_, text, static_cast<int16_t>(sizeof text));
    EXPECT_STRNE(text, "") << server_.Output();
}

// The connect again is part of the request: while it takes longer than the client's reply time-out, the
// keep-alive frames hold the client, and the request answers its outcome.
TEST_F(IdleRelease, AReconnectLongerThanTheReplyTimeoutIsWaitedFor) {
    VANDREL_REQUIRE_ENV(shared, "VANDREL_TEST_PG");
    // Each connect waits 4.5 s once the table vl_slow exists: longer than the reply time-out of 3 s, which
    // leaves room for the one-second frames on a loaded machine.
    ASSERT_NO_FATAL_FAILURE(
        Released(shared, "; select pg_sleep(case when to_regclass('vl_slow') is null then 0 else 4.5 end)",
                 "[GENERAL]\nReplyTimeout=3\n", true));
    std::string error;
    ASSERT_TRUE(RawOdbcExec(pg_->Conn(), "create table vl_slow (a int)", error)) << error;
    const auto start = Clock::now();
    EXPECT_EQ(ZQ_Execute(c_, "select 1", 0), 0) << server_.Output();
    EXPECT_GT(std::chrono::duration<double>(Clock::now() - start).count(), 3.5)
        << "the reconnect did not wait";
    EXPECT_EQ(ZQ_IsConnected(c_), 1);
}

} // namespace
} // namespace vandrel::test
