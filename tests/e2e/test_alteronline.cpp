// labels: pg e2e
// Online ALTERFILE through the real server with an SQL writer and an ISAM session writing through the swap,
// each mirroring every change into a shadow table in the same transaction; also with the restructuring's
// backend killed mid-copy and with its client gone mid-request.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "tests/lib_vandrel/dbserver/tableserver.h"
#include "tests/support/testenv.h"

namespace vandrel::test {
namespace {

constexpr int kRows = 100000;

std::string Structure(int nome, bool withNew) {
    std::string s = tTableServer::FieldList(nome);
    if (withNew)
        s += "\x01"
             "A1_NEW\x02"
             "C\x02"
             "4\x02"
             "0";
    return s;
}

// Updates of the lower half of the rows, and inserts below the numbering, on T and its shadow in one
// transaction each; a transaction that fails anywhere (the swap may get in its way) is rolled back whole.
class tSqlWriter {
public:
    tSqlWriter(const tPsql &db, std::string table) : db_(db), table_(std::move(table)) {}
    ~tSqlWriter() { Stop(); }
    void Start() {
        thread_ = std::thread([this] {
            std::mt19937 random(7);
            int next = -1000;
            while (!stop_) {
                const bool insert = random() % 3 == 0;
                const std::string change =
                    insert ? "insert into %T (A1_COD, A1_VAL, R_E_C_N_O_) values ('S', 1, " +
                                 std::to_string(next) + ")"
                           : "update %T set A1_VAL = A1_VAL + 1, D_E_L_E_T_ = case when D_E_L_E_T_ = '*' "
                             "then ' ' "
                             "else '*' end where R_E_C_N_O_ = " +
                                 std::to_string(1 + random() % (kRows / 2));
                std::string on = change, shadow = change;
                on.replace(on.find("%T"), 2, table_);
                shadow.replace(shadow.find("%T"), 2, table_ + "_SHADOW");
                if (db_.Run("begin; " + on + "; " + shadow + "; commit").empty()) {
                    ++committed_;
                    if (insert)
                        --next;
                }
            }
        });
    }
    void Stop() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    int Committed() const { return committed_; }

private:
    const tPsql &db_;
    std::string table_;
    std::atomic<bool> stop_{false};
    std::atomic<int> committed_{0};
    std::thread thread_;
};

// A data session that changes the upper half of the rows through ISAM requests: updates and deletes under
// the record's lock, recalls, and inserts. Each change and its copy into the shadow (an SQL statement of the
// same session, which sees the change) are one transaction. It closes T between batches, so that the
// restructuring can have T to itself for the swap, and opens it again with whatever structure T has then.
class tIsamWriter {
public:
    tIsamWriter(int port, std::string table) : port_(port), table_(std::move(table)) {}
    ~tIsamWriter() { Stop(); }
    void Start() {
        thread_ = std::thread([this] {
            tTableClient s;
            if (!s.Login(port_, tTableServer::kEnvironment, "isamwriter")) {
                failure_ = "login";
                return;
            }
            std::mt19937 random(11);
            while (!stop_) {
                if (s.Open(table_) != 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    continue;
                }
                ++opens_;
                for (int i = 0; i < 20 && !stop_; ++i)
                    Change(s, random);
                s.Close();
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
            }
        });
    }
    void Stop() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    int Committed() const { return committed_; }
    int Opens() const { return opens_; }
    const std::string &Failure() const { return failure_; }

private:
    // One change in a transaction of its own; anything refused rolls the whole of it back.
    void Change(tTableClient &s, std::mt19937 &random) {
        const std::string shadow = table_ + "_SHADOW";
        const double recno = kRows / 2 + 1 + random() % (kRows / 2);
        const std::string n = std::to_string(static_cast<long>(recno));
        const int kind = static_cast<int>(random() % 4);
        if (s.Transaction(OP_STRCMTCTL) != 0)
            return;
        bool ok = true;
        double written = recno;
        if (kind == 0) {
            ok = s.Write(s.Image({{"A1_COD", "I"}, {"A1_NOME", "ISAM"}, {"A1_VAL", "3"}}), &written) == 0 &&
                 Sql(s, "insert into " + shadow +
                            " (A1_COD, A1_NOME, A1_VAL, D_E_L_E_T_, R_E_C_N_O_, R_E_C_D_E_L_) select A1_COD, "
                            "A1_NOME, A1_VAL, D_E_L_E_T_, R_E_C_N_O_, R_E_C_D_E_L_ from " +
                            table_ + " where R_E_C_N_O_ = " + std::to_string(static_cast<long>(written)));
        } else {
            tRecordBlock record;
            ok = s.Lock(recno, false, nullptr, &record) == 0;
            if (ok && kind == 1) {
                const tReplyField *value = s.Field("A1_VAL");
                double v = 0;
                ok = value != nullptr && record.Image.size() == static_cast<size_t>(s.RecordLength);
                if (ok) {
                    std::memcpy(&v, record.Image.data() + value->Offset, 8);
                    v += 1;
                    std::memcpy(record.Image.data() + value->Offset, &v, 8);
                    ok = s.Update(recno, record.Image) == 0;
                }
            } else if (ok) {
                ok = s.Delete(recno) == 0 && (kind == 2 || s.Recall(recno) == 0);
            }
            ok = ok && Sql(s, "update " + shadow +
                                  " s set A1_VAL = t.A1_VAL, D_E_L_E_T_ = t.D_E_L_E_T_, "
                                  "R_E_C_D_E_L_ = t.R_E_C_D_E_L_ from " +
                                  table_ + " t where t.R_E_C_N_O_ = " + n + " and s.R_E_C_N_O_ = " + n);
        }
        ok = ok && s.Transaction(OP_COMMIT) == 0;
        if (!ok)
            s.Transaction(OP_ROLLBACK);
        s.Transaction(OP_ENDCMTCTL);
        if (kind != 0)
            s.Unlock(recno);
        if (ok)
            ++committed_;
    }
    static bool Sql(tTableClient &s, const std::string &sql) {
        tFrame reply;
        return s.Call(s.Request(OP_SQLEXEC).Char(0).Text(sql), reply) == 0;
    }

    int port_;
    std::string table_;
    std::atomic<bool> stop_{false};
    std::atomic<int> committed_{0};
    std::atomic<int> opens_{0};
    std::string failure_;
    std::thread thread_;
};

class AlterOnline : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string pg = EnvOrEmpty("VANDREL_TEST_PG");
        if (pg.empty())
            return;
        server_ = new tTableServer(pg);
        started_ = server_->Start();
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        VANDREL_REQUIRE_ENV(pg, "VANDREL_TEST_PG");
        ASSERT_TRUE(started_) << server_->Failure();
    }
    std::unique_ptr<tTableClient> OnlineSession() {
        auto client = std::make_unique<tTableClient>();
        EXPECT_TRUE(client->Login(server_->Port(), tTableServer::kEnvironment))
            << server_->Process().Output();
        tFrame reply;
        EXPECT_EQ(client->Call(client->Request(OP_CONFIG).Text("SETALTERSTRUCTONLINE=ON"), reply), 0);
        EXPECT_EQ(reply.GetText(), "OK");
        return client;
    }
    std::string Db(const std::string &sql) { return server_->Db().Run(sql); }
    void Make(const std::string &t) {
        ASSERT_EQ(server_->MakeTable(t, kRows), "");
        ASSERT_EQ(Db("create table " + t + "_SHADOW (like " + t + " including defaults); insert into " + t +
                     "_SHADOW select * from " + t),
                  "");
    }
    static int16_t Alter(tTableClient &s, const std::string &t) {
        tFrame reply;
        return s.Call(s.Request(OP_ALTERFILE).Text(t).Text(Structure(20, false)).Text(Structure(10, true)),
                      reply);
    }
    std::string Rows(const std::string &table) {
        return Db(
            "select md5(string_agg(concat_ws('|', R_E_C_N_O_, rtrim(A1_COD), substr(A1_NOME, 1, 10), A1_VAL, "
            "D_E_L_E_T_, R_E_C_D_E_L_), ',' order by R_E_C_N_O_)) || ' ' || count(*) from " +
            table);
    }
    std::string Shape(const std::string &t) {
        return Db("select string_agg(column_name || ':' || coalesce(character_maximum_length, 0), ',' order "
                  "by "
                  "ordinal_position) from information_schema.columns where table_schema = current_schema() "
                  "and "
                  "table_name = lower('" +
                  t + "') and column_name like 'a1_%'") +
               " " +
               Db("select string_agg(indexname, ',' order by indexname) from pg_indexes where tablename = "
                  "lower('" +
                  t + "')") +
               " " +
               Db("select count(*) from pg_class where relname in (lower('" + t + "_new'), lower('" + t +
                  "_logop'))");
    }
    // Kills the backend that runs the first statement matching the pattern, once it shows up. The watch runs
    // inside the database, so that a busy machine cannot make it miss a short statement or kill a backend
    // that has moved on, and it gives up after two minutes of the clock, not after a count of polls; "t" once
    // killed.
    std::string KillWhenRunning(const std::string &pattern) {
        const std::string result = Db(
            "do $$ declare p int; t0 timestamptz := clock_timestamp(); begin while clock_timestamp() < t0 + "
            "interval '120 seconds' loop commit; perform pg_stat_clear_snapshot(); select pid into p from "
            "pg_stat_activity where state in ('active', 'idle in transaction') and query ilike '%" +
            pattern +
            "' and pid <> pg_backend_pid() limit 1; if p is not null and pg_terminate_backend(p) then "
            "return; "
            "end if; perform pg_sleep(0.002); end loop; raise exception 'never seen'; end $$; select 't'");
        return result.find("never seen") != std::string::npos ? "never seen" : result;
    }
    // Until the database shows the watch of KillWhenRunning running: true when it did within the limit.
    bool WatchRunning() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        do {
            const std::string watch = "do $$ declare p int; t0 timestamptz%";
            if (Db("select count(*) from pg_stat_activity where query like '" + watch +
                   "' and pid <> pg_backend_pid()") != "0")
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }
    // Until the database shows that a restructuring of T has begun or is done (its log table or T_NEW, or
    // the added column): true when it did within the limit.
    bool AlterBegun(const std::string &t, std::chrono::seconds limit = std::chrono::seconds(120)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        do {
            if (Db("select count(*) from pg_class where relname in (lower('" + t + "_new'), lower('" + t +
                   "_logop')) or exists (select 1 from information_schema.columns where table_schema = "
                   "current_schema() and table_name = lower('" +
                   t + "') and column_name = 'a1_new')") != "0")
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }

    static inline tTableServer *server_ = nullptr;
    static inline bool started_ = false;
};

// An SQL writer and an ISAM session write through the copy, the replay and the swap; the ISAM session goes on
// with the new structure after it.
TEST_F(AlterOnline, WritersKeepEveryChangeThroughTheSwap) {
    const std::string t = "ONL_T";
    Make(t);
    auto s = OnlineSession();
    tSqlWriter writer(server_->Db(), t);
    tIsamWriter isam(server_->Port(), t);
    writer.Start();
    isam.Start();
    // A third session reads the progress meanwhile: the table's status, and the environment's list.
    auto running = std::async(std::launch::async, [&] { return Alter(*s, t); });
    auto watcher = OnlineSession();
    std::string status, list, internal;
    bool seen = false;
    while (running.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        if (seen)
            continue;
        status = watcher->CodeAndArgument(OP_GETINFO, 30, &t);
        list = watcher->CodeAndArgument(OP_GETINFO, 30, nullptr);
        internal = watcher->CodeAndArgument(OP_INTERNALF, 55, &t);
        seen = !status.empty() && list.size() > t.size() + 2 && list.rfind(t + ",", 0) == 0 &&
               list.back() == ';' && !internal.empty();
    }
    ASSERT_EQ(running.get(), 0) << s->Error();
    EXPECT_TRUE(seen) << status << " / " << list << " / " << internal;
    EXPECT_EQ(watcher->CodeAndArgument(OP_GETINFO, 30, &t), "");
    EXPECT_EQ(watcher->CodeAndArgument(OP_GETINFO, 30, nullptr), "");
    const int beforeSwap = isam.Committed(), opensBefore = isam.Opens();
    for (int i = 0; i < 200 && (isam.Committed() < beforeSwap + 20 || isam.Opens() < opensBefore + 2); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    writer.Stop();
    isam.Stop();
    EXPECT_EQ(isam.Failure(), "");
    EXPECT_GT(writer.Committed(), 0);
    EXPECT_GT(beforeSwap, 0);
    EXPECT_GE(isam.Committed(), beforeSwap + 20);
    EXPECT_EQ(Rows(t), Rows(t + "_SHADOW"));
    EXPECT_EQ(Db("select count(*) from " + t + " where A1_COD = 'I'"),
              Db("select count(*) from " + t + "_SHADOW where A1_COD = 'I'"));
    EXPECT_EQ(Shape(t), "a1_cod:6,a1_nome:10,a1_val:0,a1_obs:0,a1_new:4 onl_t1,onl_t_pk 0");
    ASSERT_EQ(s->Open(t), 0) << s->Error();
    EXPECT_EQ(s->Fields.size(), 6u);
}

// The backend killed during the copy: T as it was; the client gone mid-request: the server finishes the
// restructuring. Either way T equals its shadow afterwards and the next ALTERFILE succeeds.
TEST_F(AlterOnline, AKilledBackendOrAGoneClientLosesNothing) {
    for (const bool kill : {true, false}) {
        SCOPED_TRACE(kill ? "backend killed" : "client gone");
        const std::string t = kill ? "ONL_K" : "ONL_G";
        Make(t);
        tSqlWriter writer(server_->Db(), t);
        writer.Start();
        {
            auto s = OnlineSession();
            if (kill) {
                // The watch is in place before the restructuring starts: on a busy machine the shell that
                // runs it can take longer to start than the whole copy.
                auto killed = std::async(std::launch::async,
                                         [&] { return KillWhenRunning("INSERT INTO " + t + "_NEW%"); });
                ASSERT_TRUE(WatchRunning());
                auto running = std::async(std::launch::async, [&] { return Alter(*s, t); });
                EXPECT_EQ(killed.get(), "t");
                EXPECT_EQ(running.get(), -19);
            } else {
                ASSERT_TRUE(s->Client.Send(
                    s->Request(OP_ALTERFILE).Text(t).Text(Structure(20, false)).Text(Structure(10, true))));
                // The client goes only once the server has begun: on a busy machine the second session's
                // request could otherwise overtake the first one.
                ASSERT_TRUE(AlterBegun(t));
            }
        }
        // A second session's ALTERFILE is refused while the first runs, then succeeds on whichever structure
        // the first one left: the old one after the kill, the new one after the finished run. The first may
        // take long on a busy machine; the wait is bounded by the clock.
        auto next = OnlineSession();
        int16_t status = -19;
        std::string error;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        for (;;) {
            status = Alter(*next, t);
            error = status == 0 ? "" : next->Error();
            // Refused while the first runs: by the alteration's own guard ("already being altered") or, before
            // it, by the definition cache that will not build a table being altered ("is being altered").
            if (error.find("being altered") == std::string::npos ||
                std::chrono::steady_clock::now() > deadline)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        if (!kill) {
            EXPECT_NE(error.find("Invalid column structure"), std::string::npos) << error;
            tFrame reply;
            status = next->Call(
                next->Request(OP_ALTERFILE).Text(t).Text(Structure(10, true)).Text(Structure(12, true)),
                reply);
        }
        EXPECT_EQ(status, 0) << next->Error();
        writer.Stop();
        EXPECT_EQ(Rows(t), Rows(t + "_SHADOW"));
        EXPECT_EQ(Db("select count(*) from pg_class where relname in (lower('" + t + "_new'), lower('" + t +
                     "_logop'))"),
                  "0");
    }
}

} // namespace
} // namespace vandrel::test
