// labels: pg e2e
// Online ALTERFILE through the real server with an SQL writer that runs through the swap, mirroring every
// change into a shadow table in the same transaction; also with the restructuring's backend killed mid-copy
// and with its client gone mid-request.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
    std::string s = std::string("A1_COD\x02"
                                "C\x02"
                                "6\x02"
                                "0\x01") +
                    "A1_NOME\x02"
                    "C\x02" +
                    std::to_string(nome) +
                    "\x02"
                    "0\x01"
                    "A1_VAL\x02"
                    "N\x02"
                    "12\x02"
                    "2\x01"
                    "A1_OBS\x02"
                    "M\x02"
                    "10\x02"
                    "0";
    if (withNew)
        s += "\x01"
             "A1_NEW\x02"
             "C\x02"
             "4\x02"
             "0";
    return s;
}

// Updates, and inserts below the numbering, on T and its shadow in one transaction each; a transaction that
// fails anywhere (the swap may get in its way) is rolled back whole.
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
                                 std::to_string(1 + random() % kRows);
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
    // Kills the backend that runs the first statement matching the pattern, once it shows up.
    std::string KillWhenRunning(const std::string &pattern) {
        for (int i = 0; i < 600; ++i) {
            std::string pid = Db("select pid from pg_stat_activity where query ilike '" + pattern +
                                 "' and pid <> pg_backend_pid() limit 1");
            if (!pid.empty())
                return Db("select pg_terminate_backend(" + pid + ")");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return "never seen";
    }

    static inline tTableServer *server_ = nullptr;
    static inline bool started_ = false;
};

TEST_F(AlterOnline, AnSqlWriterKeepsEveryChangeThroughTheSwap) {
    const std::string t = "ONL_T";
    Make(t);
    auto s = OnlineSession();
    tSqlWriter writer(server_->Db(), t);
    writer.Start();
    ASSERT_EQ(Alter(*s, t), 0) << s->Error();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    writer.Stop();
    EXPECT_GT(writer.Committed(), 0);
    EXPECT_EQ(Rows(t), Rows(t + "_SHADOW"));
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
                auto running = std::async(std::launch::async, [&] { return Alter(*s, t); });
                EXPECT_EQ(KillWhenRunning("INSERT INTO " + t + "_NEW%"), "t");
                EXPECT_EQ(running.get(), -19);
            } else {
                ASSERT_TRUE(s->Client.Send(
                    s->Request(OP_ALTERFILE).Text(t).Text(Structure(20, false)).Text(Structure(10, true))));
            }
        }
        // A second session's ALTERFILE is refused while the first runs, then succeeds on whichever structure
        // the first one left: the old one after the kill, the new one after the finished run.
        auto next = OnlineSession();
        int16_t status = -19;
        std::string error;
        for (int i = 0; i < 300; ++i) {
            status = Alter(*next, t);
            error = status == 0 ? "" : next->Error();
            if (error.find("already being altered") == std::string::npos)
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
