// labels: pg e2e
// ALTERFILE on real PostgreSQL beside other writers and through interruptions, in every mode: a write another
// session commits while the change runs (straight in the database, or an SQL request of a client's
// transaction through the gateway) is in the table afterwards; a server killed in the middle of a change,
// or the change's own database connection ended, leaves the table as it was, the same change answers 0
// afterwards, and nothing of the run is left: an online run's log objects are dropped at the server's next
// start, and by the next ALTERFILE of the table in any mode.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/alterstructure.h"
#include "tests/lib_vandrel/dbserver/tableserver.h"
#include "tests/support/testenv.h"

namespace vandrel::test {
namespace {

enum class tMode { InPlace, Rebuild, Online };

const char *ModeName(tMode m) {
    return m == tMode::InPlace ? "INPLACE" : m == tMode::Rebuild ? "REBUILD" : "ONLINE";
}

const std::vector<tCol> kFields = {{"A1_COD", 'C', 6, 0}, {"A1_NOME", 'C', 20, 0}, {"A1_VAL", 'N', 12, 0}};

std::string Lower(std::string text) {
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Waits until the condition holds, at most `seconds`.
template <class tCondition> bool WaitFor(tCondition condition, int seconds = 60) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

class RestructureRace : public tBothDbmsTest {
protected:
    static inline tServers servers_;
    tServers &Servers() override { return servers_; }
    static void TearDownTestSuite() { servers_.clear(); }
    void Configure(tTableServer &server) override {
        server.AddEnvironment("RCINPLACE", {{"UseRowStamp", "1"}, {"StampIndex", "1"}});
        server.AddEnvironment("RCREBUILD",
                              {{"UseRowStamp", "1"}, {"StampIndex", "1"}, {"ForceAlterTable", "0"}});
        // Another environment on the same database, first logged in to while an online change goes on.
        server.AddEnvironment("RCLATER", {{"UseRowStamp", "1"}, {"StampIndex", "1"}});
    }

    std::unique_ptr<tTableClient> ModeSession(tMode mode) {
        auto s = Session(mode == tMode::Rebuild ? "RCREBUILD" : "RCINPLACE");
        if (mode == tMode::Online) {
            tFrame reply;
            EXPECT_EQ(s->Call(s->Request(OP_CONFIG).Text("SETALTERSTRUCTONLINE=ON"), reply), 0);
        }
        return s;
    }

    // The table as the gateway makes it (CREATEFILE, a client's index), with `rows` rows written in the
    // database.
    void Make(const std::string &table, int rows = 300) {
        auto s = Session("RCINPLACE");
        tFrame request = s->Request(OP_CREATEFILE).Text(table).Short(static_cast<int16_t>(kFields.size()));
        for (const tCol &c : kFields)
            request.Text(c.Name)
                .Char(c.Type)
                .Short(static_cast<int16_t>(c.Length))
                .Short(static_cast<int16_t>(c.Type == 'N' ? c.Length : 0))
                .Short(static_cast<int16_t>(c.Decimals));
        tFrame reply;
        ASSERT_EQ(s->Call(request, reply), 0) << s->Error();
        ASSERT_EQ(s->Open(table), 0) << s->Error();
        ASSERT_EQ(s->Call(s->Request(OP_CREATEINDEX).Short(s->Area).Text(table + "1").Text("A1_COD"), reply),
                  0)
            << s->Error();
        ASSERT_EQ(s->Close(), 0);
        ASSERT_EQ(
            Db("insert into " + table +
               " (A1_COD, A1_NOME, A1_VAL, R_E_C_N_O_, D_E_L_E_T_, R_E_C_D_E_L_) select 'C' || lpad(g::text, "
               "3, '0'), 'NAME' || g, g * 7, g, ' ', 0 from generate_series(1, " +
               std::to_string(rows) + ") g"),
            "");
    }

    static int16_t Alter(tTableClient &s, const std::string &table, const std::vector<tCol> &from,
                         const std::vector<tCol> &to) {
        tFrame reply;
        return s.Call(s.Request(OP_ALTERFILE).Text(table).Text(Structure(from)).Text(Structure(to)), reply);
    }
    // The change every case makes: the name widened, or in the online mode also the number made text, so
    // that the online switch copies the table.
    static std::vector<tCol> Changed(tMode mode) {
        std::vector<tCol> to = kFields;
        to[1].Length = 24;
        if (mode == tMode::Online)
            to[0].Length = 8;
        return to;
    }

    std::string Rows(const std::string &table) {
        return Db("select md5(string_agg(concat_ws('|', rtrim(A1_COD), rtrim(A1_NOME), A1_VAL, R_E_C_N_O_, "
                  "D_E_L_E_T_, R_E_C_D_E_L_), ',' order by R_E_C_N_O_)) || ' ' || count(*) from " +
                  table);
    }
    std::string Width(const std::string &table) {
        return Db("select character_maximum_length from information_schema.columns where table_schema = "
                  "current_schema() and table_name = lower('" +
                  table + "') and column_name = 'a1_nome'");
    }
    // What a run leaves beside the table: tables named after it and an underscore, its log triggers and
    // function.
    std::string Leftovers(const std::string &table) {
        const std::string t = Lower(table);
        return Db("select (select count(*) from pg_tables where schemaname = current_schema() and tablename "
                  "like '" +
                  t + "\\_%') || ' ' || (select count(*) from pg_trigger where tgname in ('" + t +
                  "_ilog', '" + t + "_ulog', '" + t +
                  "_dlog')) || ' ' || (select count(*) from pg_proc where proname = '" + t + "_flog')");
    }
    // Another backend's query that matches `like`, active: its process id, or "" for none.
    std::string Running(const std::string &like) {
        return Db("select pid from pg_stat_activity where pid <> pg_backend_pid() and state = 'active' and "
                  "query ilike '" +
                  like + "' limit 1");
    }
    // Whether a session waits for a lock on the table.
    bool Waited(const std::string &table) {
        return Db("select count(*) > 0 from pg_locks where relation = to_regclass(lower('" + table +
                  "')) and not granted") == "t";
    }
};

// A write another session commits while the change waits for it is in the table afterwards, in every mode:
// a transaction in the database that holds an updated row until the change waits for the table, and an SQL
// request in a client's transaction through the gateway, committed once the change waits.
TEST_P(RestructureRace, AWriteCommittedBesideTheChangeIsKept) {
    int number = 0;
    for (const tMode mode : {tMode::InPlace, tMode::Rebuild, tMode::Online}) {
        SCOPED_TRACE(ModeName(mode));
        {
            const std::string table = "RW_" + std::to_string(++number);
            Make(table);
            if (HasFatalFailure())
                return;
            // The other session commits once the change waits for the table (or after 20 s whatever).
            std::thread writer([&] {
                Db("begin; update " + table +
                   " set A1_VAL = -1 where R_E_C_N_O_ = 5; do $$ declare t0 timestamptz = clock_timestamp(); "
                   "begin "
                   "while not exists (select 1 from pg_locks where relation = to_regclass(lower('" +
                   table +
                   "')) and not granted) and clock_timestamp() < t0 + interval '20 s' loop perform "
                   "pg_sleep(0.05); "
                   "end loop; end $$; commit");
            });
            const bool held = WaitFor([&] { return !Running("%pg_sleep(0.05)%").empty(); });
            auto s = ModeSession(mode);
            const int16_t status = Alter(*s, table, kFields, Changed(mode));
            writer.join();
            ASSERT_TRUE(held) << "the writer's transaction never ran";
            EXPECT_EQ(status, 0) << s->Error();
            EXPECT_EQ(Db("select A1_VAL from " + table + " where R_E_C_N_O_ = 5"), "-1");
            EXPECT_EQ(Leftovers(table), "0 0 0");
        }
        {
            const std::string table = "RG_" + std::to_string(number);
            Make(table);
            if (HasFatalFailure())
                return;
            auto client = Session("RCINPLACE");
            ASSERT_EQ(client->Transaction(OP_STRCMTCTL), 0) << client->Error();
            tFrame reply;
            ASSERT_EQ(client->Call(client->Request(OP_SQLEXEC)
                                       .Char(0)
                                       .Text("update " + table + " set A1_VAL = -2 where R_E_C_N_O_ = 6"),
                                   reply),
                      0)
                << client->Error();
            auto s = ModeSession(mode);
            std::atomic<int> status{1};
            std::thread change([&] { status = Alter(*s, table, kFields, Changed(mode)); });
            const bool waited = WaitFor([&] { return Waited(table) || status != 1; });
            EXPECT_EQ(client->Transaction(OP_COMMIT), 0) << client->Error();
            client->Transaction(OP_ENDCMTCTL);
            change.join();
            EXPECT_TRUE(waited) << "the change never waited for the client's transaction";
            EXPECT_EQ(status, 0) << s->Error();
            EXPECT_EQ(Db("select A1_VAL from " + table + " where R_E_C_N_O_ = 6"), "-2");
            EXPECT_EQ(Leftovers(table), "0 0 0");
        }
    }
}

// The server killed (SIGKILL) while a rebuild or an online copy fills the new table (held there by an index
// whose expression takes its time), and separately the change's own database connection ended: the table
// is as it was, the next start (or the next ALTERFILE) leaves nothing of the run, and the same change then
// answers 0.
TEST_P(RestructureRace, AnInterruptedChangeLeavesTheTableWhole) {
    ASSERT_EQ(
        Db("create or replace function rc_slow(text) returns text language plpgsql immutable as $$ begin "
           "perform pg_sleep(0.01); return $1; end $$"),
        "");
    struct tRun {
        tMode Mode;
        bool KillServer; // else the change's connection
    };
    int number = 0;
    for (const tRun run : {tRun{tMode::Rebuild, true}, tRun{tMode::Online, true}, tRun{tMode::Rebuild, false},
                           tRun{tMode::Online, false}}) {
        SCOPED_TRACE(std::string(ModeName(run.Mode)) +
                     (run.KillServer ? ", server killed" : ", connection ended"));
        const std::string table = "RK_" + std::to_string(++number);
        Make(table);
        if (HasFatalFailure())
            return;
        ASSERT_EQ(Db("create index " + table + "_slow on " + table + " (rc_slow(A1_COD))"), "");
        const std::string rows = Rows(table);
        const std::string indexes =
            Db("select string_agg(indexname, ',' order by indexname) from pg_indexes where "
               "tablename = lower('" +
               table + "')");
        auto s = ModeSession(run.Mode);
        std::atomic<int> status{1};
        std::thread change([&] { status = Alter(*s, table, kFields, Changed(run.Mode)); });
        std::string pid;
        const bool seen = WaitFor([&] {
            pid = Running("%create index%rc_slow%");
            return !pid.empty() || status != 1;
        });
        if (run.KillServer) {
            ASSERT_TRUE(server_->Process().Signal(SIGKILL));
            int code = 0;
            EXPECT_TRUE(server_->Process().WaitExit(30000, code));
        } else if (!pid.empty()) {
            EXPECT_EQ(Db("select pg_terminate_backend(" + pid + ")"), "t");
        }
        change.join();
        ASSERT_TRUE(seen && !pid.empty())
            << "the change never filled its new table: " << status << " " << s->Error();
        if (run.KillServer) {
            // The killed server's backend ends its statement before it sees its client gone, and leaves
            // pg_stat_activity before it lets its locks go (the online run's advisory lock among them).
            EXPECT_TRUE(WaitFor([&] {
                return Db("select (select count(*) from pg_stat_activity where pid = " + pid +
                          ") + (select count(*) from pg_locks where pid = " + pid + ")") == "0";
            }));
            ASSERT_TRUE(server_->Process().Start()) << server_->Process().Output();
        } else {
            EXPECT_EQ(status, -19);
        }
        // The first login of the server's run drops what an online run left; the table is as it was.
        auto again = ModeSession(run.Mode);
        EXPECT_EQ(Rows(table), rows);
        EXPECT_EQ(Width(table), "20");
        if (run.KillServer) {
            EXPECT_EQ(Leftovers(table), "0 0 0");
        }
        ASSERT_EQ(Alter(*again, table, kFields, Changed(run.Mode)), 0) << again->Error();
        EXPECT_EQ(Rows(table), rows);
        EXPECT_EQ(Width(table), "24");
        EXPECT_EQ(Db("select string_agg(indexname, ',' order by indexname) from pg_indexes where tablename = "
                     "lower('" +
                     table + "')"),
                  indexes);
        EXPECT_EQ(Leftovers(table), "0 0 0");
    }
}

// What an online run cut short leaves beside its table (the log triggers, their function, the log table and
// the new table, as the run makes them) goes with the next ALTERFILE of the table in any mode; a table that
// is only named like a run's new table, with no run's log beside it, stays.
TEST_P(RestructureRace, TheNextChangeDropsWhatAnOnlineRunLeft) {
    int number = 0;
    for (const tMode mode : {tMode::InPlace, tMode::Rebuild}) {
        SCOPED_TRACE(ModeName(mode));
        const std::string table = "RL_" + std::to_string(++number);
        const std::string other = "RM_" + std::to_string(number);
        Make(table);
        Make(other, 3);
        if (HasFatalFailure())
            return;
        ASSERT_EQ(
            Db("create table " + table + "_NEW (R_E_C_N_O_ int, constraint " + table +
               "_NEW_pk primary key (R_E_C_N_O_)); create table " + table +
               "_LOGOP ( recno bigint , op char(1), id serial ); create function " + table +
               "_flog() returns trigger language plpgsql as $$ begin insert into " + table +
               "_LOGOP(recno, op) values (coalesce(new.r_e_c_n_o_, old.r_e_c_n_o_), 'U'); return null; end "
               "$$; create trigger " +
               table + "_ILOG after insert on " + table + " for each row execute procedure " + table +
               "_FLOG(); create trigger " + table + "_ULOG after update on " + table +
               " for each row execute procedure " + table + "_FLOG(); create trigger " + table +
               "_DLOG after delete on " + table + " for each row execute procedure " + table +
               "_FLOG(); create table " + other + "_NEW (R_E_C_N_O_ int, constraint " + other +
               "_NEW_pk primary key (R_E_C_N_O_))"),
            "");
        ASSERT_EQ(Leftovers(table), "2 3 1");
        const std::string rows = Rows(table);
        auto s = ModeSession(mode);
        ASSERT_EQ(Alter(*s, table, kFields, Changed(mode)), 0) << s->Error();
        EXPECT_EQ(Leftovers(table), "0 0 0");
        EXPECT_EQ(Rows(table), rows);
        ASSERT_EQ(Alter(*s, other, kFields, Changed(mode)), 0) << s->Error();
        EXPECT_EQ(Leftovers(other), "1 0 0");
    }
}

// A DBA's objects that are only named like an online run's (an audit trigger T_ILOG of the DBA's own
// function writing into the DBA's table T_LOGOP) are no run's leftovers: the next ALTERFILE of the table in
// any mode and the first login after a restart leave them, with their rows, and the trigger goes on firing.
TEST_P(RestructureRace, ADbasObjectsNamedLikeARunsStay) {
    enum class tThen { InPlace, Rebuild, Restart };
    int number = 0;
    for (const tThen then : {tThen::InPlace, tThen::Rebuild, tThen::Restart}) {
        const std::string table = "RD_" + std::to_string(++number);
        SCOPED_TRACE(table);
        Make(table, 3);
        if (HasFatalFailure())
            return;
        ASSERT_EQ(
            Db("create table " + table + "_LOGOP (at timestamptz default now(), rn bigint); insert into " +
               table + "_LOGOP (rn) values (0); create function " + table +
               "_audit() returns trigger language plpgsql as $$ begin insert into " + table +
               "_LOGOP (rn) values (new.r_e_c_n_o_); return null; end $$; create trigger " + table +
               "_ILOG after insert on " + table + " for each row execute function " + table + "_audit()"),
            "");
        if (then == tThen::Restart) {
            server_->Process().Stop();
            ASSERT_TRUE(server_->Process().Start()) << server_->Process().Output();
            auto first = Session("RCINPLACE");
        } else {
            auto s = ModeSession(then == tThen::Rebuild ? tMode::Rebuild : tMode::InPlace);
            ASSERT_EQ(Alter(*s, table, kFields, Changed(tMode::InPlace)), 0) << s->Error();
        }
        EXPECT_EQ(Db("select count(*) from pg_trigger where tgname = lower('" + table + "_ilog')"), "1");
        ASSERT_EQ(Db("insert into " + table +
                     " (A1_COD, A1_NOME, A1_VAL, R_E_C_N_O_, D_E_L_E_T_, R_E_C_D_E_L_) values ('X', 'X', 0, "
                     "900, ' ', 0)"),
                  "");
        EXPECT_EQ(Db("select string_agg(rn::text, ',' order by rn) from " + table + "_LOGOP"), "0,900");
    }
}

// An online change goes on while sessions of other environments of the same database (whose restructuring
// locks in the lock engine are their own) look for leftovers: the first login of one of them and an ALTERFILE
// of the table from another leave the run's objects alone (the ALTERFILE is refused, naming the online
// change), and the change answers 0 with a write made during it.
TEST_P(RestructureRace, AnOnlineChangeGoingOnIsNoLeftover) {
    ASSERT_EQ(
        Db("create or replace function rc_slow(text) returns text language plpgsql immutable as $$ begin "
           "perform pg_sleep(0.01); return $1; end $$"),
        "");
    const std::string table = "RN_1";
    Make(table, 600);
    if (HasFatalFailure())
        return;
    ASSERT_EQ(Db("create index " + table + "_slow on " + table + " (rc_slow(A1_COD))"), "");
    auto s = ModeSession(tMode::Online);
    std::atomic<int> status{1};
    std::thread change([&] { status = Alter(*s, table, kFields, Changed(tMode::Online)); });
    const bool held = WaitFor([&] { return !Running("%create index%rc_slow%").empty() || status != 1; });
    EXPECT_EQ(Db("update " + table + " set A1_VAL = -3 where R_E_C_N_O_ = 7"), "");
    { auto later = Session("RCLATER"); }
    auto other = ModeSession(tMode::Rebuild);
    EXPECT_EQ(Alter(*other, table, kFields, Changed(tMode::InPlace)), -19);
    EXPECT_NE(other->Error().find("online"), std::string::npos) << other->Error();
    change.join();
    ASSERT_TRUE(held) << "the change never filled its new table: " << status << " " << s->Error();
    EXPECT_EQ(status, 0) << s->Error();
    EXPECT_EQ(Width(table), "24");
    EXPECT_EQ(Db("select A1_VAL from " + table + " where R_E_C_N_O_ = 7"), "-3");
    EXPECT_EQ(Db("select count(*) from " + table), "600");
    EXPECT_EQ(Leftovers(table), "0 0 0");
}

INSTANTIATE_TEST_SUITE_P(Dbms, RestructureRace, ::testing::Values(tDbms::Postgres), DbmsParamName);

} // namespace
} // namespace vandrel::test
