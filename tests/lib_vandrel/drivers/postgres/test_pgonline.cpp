// labels: pg
// Online restructuring on PostgreSQL with writers running: every change they make (each mirrored into a
// shadow table in the same transaction) is in the table afterwards, whether the restructuring succeeds or
// fails in any of its phases, and the next restructuring succeeds.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "lib_vandrel/dbconn/alterstatus.h"
#include "lib_vandrel/dbconn/sessionservices.h"
#include "lib_vandrel/drivers/postgres/pgsql.h"
#include "lib_vandrel/lockserver/lockserver.h"
#include "tests/lib_vandrel/drivers/postgres/pgtestenv.h"

namespace vandrel::test {
namespace {

// Runs a test's action once when the status first reaches a phase, on the restructuring's own thread.
class tPhaseHook : public tStatusAbs {
public:
    tPhaseHook(std::string phase, std::function<void()> action) : phase_(std::move(phase)), action_(action) {}
    void SetStatus(const char *text) override {
        std::string status = prefix_ + (text ? text : "");
        {
            std::lock_guard<std::mutex> guard(lock_);
            seen_ += status + ";";
        }
        if (!fired_ && !phase_.empty() && status.rfind(phase_, 0) == 0) {
            fired_ = true;
            action_();
        }
    }
    void SetPhase(const char *phase) override { prefix_ = phase && *phase ? std::string(phase) + "," : ""; }
    std::string Seen() {
        std::lock_guard<std::mutex> guard(lock_);
        return seen_;
    }

private:
    std::string phase_;
    std::function<void()> action_;
    std::string prefix_;
    bool fired_ = false;
    std::mutex lock_;
    std::string seen_;
};

// A session of owner 1 on the test's lock engine, told to stop when `stopped` is set.
class tStoppable : public tDBSessionServices {
public:
    explicit tStoppable(tRecordLockEngine &engine) : engine_(engine) {}
    bool IsTraceActive() override { return false; }
    void TraceLog(const char *, double, const char *, bool) override {}
    void AppendThreadStatus(tString &) override {}
    tRecordLockEngine *GetLockEngine() override { return &engine_; }
    uint32_t GetLockOwnerId() override { return 1; }
    bool IsTerminated() override { return stopped; }
    std::atomic<bool> stopped{false};

private:
    tRecordLockEngine &engine_;
};

// Hands every status, phase word in front, to the test, on the restructuring's own thread.
class tStatusWatch : public tStatusAbs {
public:
    explicit tStatusWatch(std::function<void(const std::string &)> seen) : seen_(std::move(seen)) {}
    void SetStatus(const char *text) override {
        const std::string status = prefix_ + (text ? text : "");
        all += status + ";";
        seen_(status);
    }
    void SetPhase(const char *phase) override { prefix_ = phase && *phase ? std::string(phase) + "," : ""; }
    std::string all;

private:
    std::function<void(const std::string &)> seen_;
    std::string prefix_;
};

// A writer of its own connection: inserts, updates, soft deletes, recalls and real deletes on T, each done
// on the shadow table in the same transaction; a transaction that fails anywhere is rolled back whole.
class tWriter {
public:
    tWriter(std::string table, int rows, int seed) : table_(std::move(table)), rows_(rows), seed_(seed) {}
    ~tWriter() { Stop(); }
    void Start() {
        thread_ = std::thread([this] { Run(); });
    }
    void Stop() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    int Committed() const { return committed_; }

private:
    void Run() {
        auto db = tPgTestEnv::Connect("PGT");
        if (!db)
            return;
        std::mt19937 random(static_cast<unsigned>(seed_));
        int next = 500000 + seed_ * 100000;
        std::vector<int> mine;
        while (!stop_) {
            const int op = static_cast<int>(random() % 5);
            const int recno = 1 + static_cast<int>(random() % static_cast<unsigned>(rows_));
            std::string change;
            switch (op) {
            case 0:
                change = "insert into %T (A1_COD, A1_VAL, R_E_C_N_O_) values ('W" +
                         std::to_string(next % 100000) + "', " + std::to_string(next) + ", " +
                         std::to_string(next) + ")";
                break;
            case 1:
                change = "update %T set A1_VAL = A1_VAL + 1, A1_COD = 'U' where R_E_C_N_O_ = " +
                         std::to_string(recno);
                break;
            case 2:
                change = "update %T set D_E_L_E_T_ = '*', R_E_C_D_E_L_ = R_E_C_N_O_ where R_E_C_N_O_ = " +
                         std::to_string(recno);
                break;
            case 3:
                change = "update %T set D_E_L_E_T_ = ' ', R_E_C_D_E_L_ = 0 where R_E_C_N_O_ = " +
                         std::to_string(recno);
                break;
            default:
                if (mine.empty())
                    continue;
                change = "delete from %T where R_E_C_N_O_ = " + std::to_string(mine.back());
                break;
            }
            auto on = [&](const std::string &table) {
                std::string sql = change;
                sql.replace(sql.find("%T"), 2, table);
                return tPgTestEnv::Exec(*db, sql);
            };
            db->StrCmtCtl();
            bool ok = on(table_) && on(table_ + "_SHADOW") && db->Commit();
            if (!ok)
                db->Rollback();
            db->EndCmtCtl();
            if (ok) {
                ++committed_;
                if (op == 0)
                    mine.push_back(next++);
                else if (op == 4)
                    mine.pop_back();
            } else if (op == 0) {
                ++next;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    std::string table_;
    int rows_;
    int seed_;
    std::atomic<bool> stop_{false};
    std::atomic<int> committed_{0};
    std::thread thread_;
};

class PgOnline : public PgTest {
protected:
    // T as the server makes them, rows 1..rows and two below the numbering, its index, and its shadow.
    void Make(const std::string &t, int rows) {
        ASSERT_TRUE(Exec("drop table if exists " + t + "_SHADOW; drop table if exists " + t + " cascade"));
        ASSERT_TRUE(
            Exec("create table " + t +
                 " (A1_COD char(6) not null default '      ', A1_NOME char(20) not null default ' ', "
                 "A1_VAL float8 not null default 0.0, D_E_L_E_T_ char(1) not null default ' ', "
                 "R_E_C_N_O_ int4 not null default 0, R_E_C_D_E_L_ int4 not null default 0, constraint " +
                 t + "_PK primary key (R_E_C_N_O_))"));
        ASSERT_TRUE(Exec("create index " + t + "1 on " + t + " (A1_COD, R_E_C_N_O_)"));
        ASSERT_TRUE(Exec("insert into " + t +
                         " (A1_COD, A1_NOME, A1_VAL, R_E_C_N_O_) select 'C' || (g % 1000), "
                         "'ROW-' || g, g * 1.5, g from generate_series(1, " +
                         std::to_string(rows) + ") g"));
        ASSERT_TRUE(Exec("update " + t + " set R_E_C_N_O_ = -R_E_C_N_O_ where R_E_C_N_O_ in (5, 6)"));
        ASSERT_TRUE(Exec("create table " + t + "_SHADOW (like " + t + " including defaults); insert into " +
                         t + "_SHADOW select * from " + t));
    }
    std::unique_ptr<tTableDefinition> Describe(tPostgresConnection &db, const std::string &t) {
        auto def = std::make_unique<tTableDefinition>(t.c_str(), "PGT");
        EXPECT_TRUE(db.DescribeTable(def.get()));
        EXPECT_TRUE(db.DescribeIndexes(def.get()));
        return def;
    }
    // Shrinks A1_NOME to `nome` characters (its values, 'ROW-' and the number, keep their text in 10) and
    // adds A1_NEW (C 4).
    bool Alter(tPostgresConnection &db, const std::string &t, int oldNome, int nome, tStatusAbs *status) {
        auto def = Describe(db, t);
        tActionFieldList actions;
        actions.Add(new tActionField("A1_COD", 'C', 6, 0));
        auto shrink = new tActionField("A1_NOME", 'C', static_cast<uint16_t>(nome), 0);
        shrink->OldLength = static_cast<uint16_t>(oldNome);
        shrink->Flags = oldNome == nome ? 0 : tActionField::LENGTH_CHANGED;
        actions.Add(shrink);
        actions.Add(new tActionField("A1_VAL", 'N', 12, 2));
        auto added = new tActionField("A1_NEW", 'C', 4, 0);
        added->Flags = tActionField::ADDED;
        actions.Add(added);
        tTableDefinition next(t.c_str(), "PGT");
        next.AddField("A1_COD", 'C', 6, 0, true, true);
        next.AddField("A1_NOME", 'C', nome, 0, true, true);
        next.AddField("A1_VAL", 'N', 12, 2, true, true);
        next.AddField(added->Name.c_str(), 'C', 4, 0, true, true);
        next.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
        next.AddField("R_E_C_N_O_", 'R', 4, 0, false, true);
        next.AddField("R_E_C_D_E_L_", 'R', 4, 0, false, true);
        return db.AlterStructOnline(def.get(), actions, &next, status);
    }
    std::string Rows(const std::string &table, int nome) {
        return Value("select md5(string_agg(concat_ws('|', R_E_C_N_O_, rtrim(A1_COD), substr(A1_NOME, 1, " +
                     std::to_string(nome) +
                     "), A1_VAL, D_E_L_E_T_, R_E_C_D_E_L_), ',' order by R_E_C_N_O_)) "
                     "|| ' ' || count(*) from " +
                     table);
    }
    // The first rows that differ between T and its shadow, for the failure message.
    std::string Diff(const std::string &t, int nome) {
        const std::string row = "concat_ws('|', R_E_C_N_O_, rtrim(A1_COD), substr(A1_NOME, 1, " +
                                std::to_string(nome) + "), A1_VAL, D_E_L_E_T_, R_E_C_D_E_L_)";
        return Value("select string_agg(r, ' ') from (select * from (select " + row + " r from " + t +
                     " except select " + row + " from " + t + "_SHADOW) a limit 10) d");
    }
    std::string Leftovers(const std::string &t) {
        return Value("select count(*) from pg_class where relname in (lower('" + t + "_new'), lower('" + t +
                     "_logop')) or relname like lower('" + t + "_ni%')") +
               "/" + Value("select count(*) from pg_trigger where tgname like lower('" + t + "_%log')");
    }
};

// 100,000 rows with two writers: afterwards the table equals its shadow, keeps its index and key, and
// nothing of the restructuring is left.
TEST_F(PgOnline, WritersKeepEveryChange) {
    const std::string t = Name("ONL");
    Make(t, 100000);
    tWriter first(t, 100000, 1), second(t, 100000, 2);
    first.Start();
    second.Start();
    tPhaseHook status("", [] {});
    ASSERT_TRUE(Alter(*db_, t, 20, 10, &status)) << db_->GetLastErrorText();
    // The writers go on on the swapped table: a few more of their changes, waited for by count (bounded by
    // the clock), not by a fixed time a busy machine may spend elsewhere.
    const int atSwap = first.Committed() + second.Committed();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (first.Committed() + second.Committed() < std::max(atSwap + 20, 51) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    first.Stop();
    second.Stop();
    EXPECT_GT(first.Committed() + second.Committed(), 50);
    EXPECT_NE(status.Seen().find("COPYTABLE,EXECINBLOCKS,4096,"), std::string::npos) << status.Seen();
    EXPECT_NE(status.Seen().find("LOGSYNC,"), std::string::npos);
    EXPECT_NE(status.Seen().find("SWAPTABLE"), std::string::npos);
    EXPECT_EQ(Rows(t, 10), Rows(t + "_SHADOW", 10)) << Diff(t, 10);
    EXPECT_EQ(
        Value("select character_maximum_length from information_schema.columns where table_name = lower('" +
              t + "') and column_name = 'a1_nome'"),
        "10");
    EXPECT_EQ(Value("select string_agg(indexname, ',' order by indexname) from pg_indexes where tablename = "
                    "lower('" +
                    t + "')"),
              PgLower((t + "1," + t + "_pk").c_str()).c_str());
    EXPECT_EQ(Leftovers(t), "0/0");
}

// A statement that fails, or the restructuring's backend killed, in each phase: the table stays as it was
// (equal to its shadow, taking writes), and the next restructuring succeeds.
TEST_F(PgOnline, FailuresInEachPhaseLoseNothing) {
    const std::string t = Name("ONF");
    struct tCase {
        const char *Phase;
        bool Kill;
    } cases[] = {{"COPYTABLE", false}, {"COPYTABLE", true},  {"LOGSYNC", false},
                 {"LOGSYNC", true},    {"SWAPTABLE", false}, {"SWAPTABLE", true}};
    for (const tCase &c : cases) {
        SCOPED_TRACE(std::string(c.Phase) + (c.Kill ? " kill" : " failure"));
        Make(t, 20000);
        tWriter writer(t, 20000, 3);
        writer.Start();
        auto victim = tPgTestEnv::Connect("PGT");
        ASSERT_TRUE(victim);
        tString pid;
        victim->GetDBSessionId(pid);
        auto admin = tPgTestEnv::Connect("PGT");
        tPhaseHook hook(c.Phase, [&] {
            if (c.Kill)
                tPgTestEnv::Exec(*admin, std::string("select pg_terminate_backend(") + pid.c_str() + ")");
            else
                tPgTestEnv::Exec(*admin, "drop table " + t + "_NEW");
        });
        EXPECT_FALSE(Alter(*victim, t, 20, 10, &hook));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        writer.Stop();
        EXPECT_GT(writer.Committed(), 0);
        EXPECT_EQ(Rows(t, 20), Rows(t + "_SHADOW", 20));
        EXPECT_EQ(Value("select character_maximum_length from information_schema.columns where table_name = "
                        "lower('" +
                        t + "') and column_name = 'a1_nome'"),
                  "20");
        EXPECT_TRUE(Exec("update " + t + " set A1_VAL = 0 where R_E_C_N_O_ = 1; update " + t +
                         "_SHADOW set A1_VAL = 0 where R_E_C_N_O_ = 1"));
        auto next = tPgTestEnv::Connect("PGT");
        tPhaseHook none("", [] {});
        ASSERT_TRUE(Alter(*next, t, 20, 10, &none)) << next->GetLastErrorText();
        EXPECT_EQ(Rows(t, 10), Rows(t + "_SHADOW", 10));
        EXPECT_EQ(Leftovers(t), "0/0");
    }
}

// A session told to stop while another one keeps T open: during the copy (the stop also failing the block
// under way, as a cancelled backend does) or in the wait for the exclusive open, the run ends with -19,
// without a swap, leaving T as it was and nothing of the run behind.
TEST_F(PgOnline, AStopEndsTheRunWithMinus19) {
    const std::string t = Name("ONS");
    for (const char *phase : {"COPYTABLE", "LOGSYNC"}) {
        SCOPED_TRACE(phase);
        Make(t, 20000);
        tRecordLockServer engine;
        tStoppable session(engine);
        auto victim = tPgTestEnv::Connect("PGT");
        ASSERT_TRUE(victim);
        victim->SetDBServer(&session);
        auto def = Describe(*victim, t);
        ASSERT_TRUE(engine.SetOpen(2, def->GetHashId(), def->GetFullName(), 0, 0));
        auto admin = tPgTestEnv::Connect("PGT");
        const bool copying = std::string(phase) == "COPYTABLE";
        tPhaseHook hook(phase, [&] {
            session.stopped = true;
            if (copying)
                tPgTestEnv::Exec(*admin, "drop table " + t + "_NEW");
        });
        EXPECT_FALSE(Alter(*victim, t, 20, 10, &hook));
        EXPECT_EQ(victim->GetLastErrorCode(), -19) << victim->GetLastErrorText();
        EXPECT_EQ(hook.Seen().find("SWAPTABLE"), std::string::npos);
        EXPECT_EQ(Rows(t, 20), Rows(t + "_SHADOW", 20));
        EXPECT_EQ(Leftovers(t), "0/0");
        victim->SetDBServer(nullptr);
    }
}

// AlterOnlineTimeout bounds the wait for the exclusive open, not the copy before it. With 2 s (PGWAIT) the
// copy takes 2.1 s (a trigger put on T_NEW before its first block sleeps), and another session keeps T open
// until the second replay cycle: the run waits for it (a second's pause between the cycles) and swaps. With
// one second (PGWAIT1) the copy fails after 1.1 s and is answered with its own error, not as a stop, leaving
// T as it was.
TEST_F(PgOnline, AlterOnlineTimeoutCountsTheWaitNotTheCopy) {
    const std::string t = Name("ONT");
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "the copy fails" : "the copy succeeds");
        Make(t, 100);
        ASSERT_TRUE(Exec("create or replace function " + t +
                         "_slow() returns trigger language plpgsql as $$ begin perform pg_sleep(" +
                         (fails ? "1.1" : "2.1") + "); " +
                         (fails ? "raise exception 'the copy was refused'; " : "") + "return null; end $$"));
        tRecordLockServer engine;
        tStoppable session(engine);
        auto victim = tPgTestEnv::Connect(fails ? "PGWAIT1" : "PGWAIT");
        ASSERT_TRUE(victim);
        victim->SetDBServer(&session);
        auto def = Describe(*victim, t);
        ASSERT_TRUE(engine.SetOpen(2, def->GetHashId(), def->GetFullName(), 0, 0));
        auto admin = tPgTestEnv::Connect("PGT");
        ASSERT_TRUE(admin);
        bool slowed = false;
        int cycles = 0;
        tStatusWatch status([&](const std::string &seen) {
            if (!slowed && seen.rfind("COPYTABLE,", 0) == 0)
                slowed = tPgTestEnv::Exec(*admin, "create trigger " + t + "_SLOW before insert on " + t +
                                                      "_NEW for each statement execute procedure " + t +
                                                      "_slow()");
            if (seen.rfind("LOGSYNC,", 0) == 0 && ++cycles == 2)
                engine.SetClose(2, def->GetHashId(), def->GetFullName(), 0);
        });
        const bool done = Alter(*victim, t, 20, 10, &status);
        EXPECT_TRUE(slowed);
        if (fails) {
            EXPECT_FALSE(done);
            EXPECT_NE(victim->GetLastErrorCode(), -19) << victim->GetLastErrorText();
            EXPECT_EQ(std::string(victim->GetLastErrorText()).find("stopped"), std::string::npos)
                << victim->GetLastErrorText();
            EXPECT_EQ(status.all.find("LOGSYNC"), std::string::npos) << status.all;
            EXPECT_EQ(Rows(t, 20), Rows(t + "_SHADOW", 20));
        } else {
            EXPECT_TRUE(done) << victim->GetLastErrorCode() << " " << victim->GetLastErrorText();
            EXPECT_GE(cycles, 2) << status.all;
            EXPECT_NE(status.all.find("SWAPTABLE"), std::string::npos) << status.all;
            EXPECT_EQ(Rows(t, 10), Rows(t + "_SHADOW", 10)) << Diff(t, 10);
        }
        EXPECT_EQ(Leftovers(t), "0/0");
        victim->SetDBServer(nullptr);
    }
}

// A run that ends in the wait (a stop, or AlterOnlineTimeout on PGWAIT1) while a writer's transaction on T is
// still open: the clean-up's drop of the triggers waits past its lock time-out, tries again once the writer
// has committed, and leaves nothing of the run behind; the writer's row is in T.
TEST_F(PgOnline, TheCleanUpOutlastsAWriterStillInItsTransaction) {
    const std::string t = Name("ONW");
    for (bool stop : {true, false}) {
        SCOPED_TRACE(stop ? "a stop" : "the time-out");
        Make(t, 100);
        tRecordLockServer engine;
        tStoppable session(engine);
        auto victim = tPgTestEnv::Connect(stop ? "PGT" : "PGWAIT1");
        ASSERT_TRUE(victim);
        victim->SetDBServer(&session);
        tString pid;
        victim->GetDBSessionId(pid);
        auto def = Describe(*victim, t);
        ASSERT_TRUE(engine.SetOpen(2, def->GetHashId(), def->GetFullName(), 0, 0));
        auto writer = tPgTestEnv::Connect("PGT");
        auto watcher = tPgTestEnv::Connect("PGT");
        ASSERT_TRUE(writer && watcher);
        std::atomic<bool> inserted{false}, done{false};
        int cycles = 0;
        tStatusWatch status([&](const std::string &seen) {
            if (seen.rfind("LOGSYNC,", 0) != 0)
                return;
            if (++cycles == 1) {
                writer->StrCmtCtl();
                inserted = tPgTestEnv::Exec(*writer,
                                            "insert into " + t + " (A1_COD, R_E_C_N_O_) values ('W', 9001)");
            } else if (stop) {
                session.stopped = true;
            }
        });
        // The writer commits once the run's drop has waited for it and given up that try (or the run is
        // over).
        std::thread committer([&] {
            const std::string waiting =
                "select count(*) from pg_stat_activity where wait_event_type = 'Lock' "
                "and pid = " +
                std::string(pid.c_str());
            bool seen = false;
            while (!done) {
                const bool now = tPgTestEnv::Value(*watcher, waiting) == "1";
                if (seen && !now)
                    break;
                seen = seen || now;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            while (!inserted && !done)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            writer->Commit();
            writer->EndCmtCtl();
        });
        const bool result = Alter(*victim, t, 20, 10, &status);
        done = true;
        committer.join();
        EXPECT_FALSE(result);
        EXPECT_TRUE(inserted);
        EXPECT_EQ(victim->GetLastErrorCode(), -19) << victim->GetLastErrorText();
        EXPECT_EQ(Leftovers(t), "0/0");
        EXPECT_EQ(Value("select count(*) from " + t + " where R_E_C_N_O_ = 9001"), "1");
        EXPECT_EQ(Value("select character_maximum_length from information_schema.columns where table_name = "
                        "lower('" +
                        t + "') and column_name = 'a1_nome'"),
                  "20");
        victim->SetDBServer(nullptr);
    }
}

} // namespace
} // namespace vandrel::test
