// labels: pg mariadb e2e
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/lib_vandrel/dbserver/tableserver.h"
#include "tests/support/standinstrict.h"
#include "tests/support/testenv.h"

namespace vandrel::test {
namespace {

// What the server writes is what the client asked for, and what it answers is what happened: transactions
// the DBMS rolled back, memos of the record written, extreme skips, orders that cannot be paged and commits
// that fail. Each outcome is read back with the database's own client.
class Outcomes : public tBothDbmsTest {
protected:
    static inline tServers servers_;
    tServers &Servers() override { return servers_; }
    static void TearDownTestSuite() { servers_.clear(); }
    bool StrictStandin() const override { return true; }
    // The MSSQL stand-in keeps the rows of the cases' tables and answers their pages from them.
    bool KeptRows() const override { return GetParam() == tDbms::StandIn("MSSQL"); }
    // Lock waits in seconds on both DBMSs: long enough that only a deadlock ends a wait.
    void Configure(tTableServer &server) override {
        server.AddEnvironment("E2EDL", {{"UseLockInDB", "1"}, {"LockTimeout", "20"}, {"RealDelete", "1"}});
        server.AddEnvironment("E2EDLX", {{"UseLockInDB", "1"}, {"LockTimeout", "20"}, {"DeadLockExit", "1"}});
        server.AddEnvironment("E2EUD", {{"LockTimeout", "20"}, {"RealDelete", "1"}});
    }

    // A table session of an environment with the table open.
    std::unique_ptr<tTableClient> Opened(const std::string &table, const std::string &alias = "E2E") {
        auto s = Session(alias);
        EXPECT_EQ(s->Open(table), 0) << s->Error();
        return s;
    }

    // A real deadlock of DBMS row locks between two sessions in transactions: a holds row 1 and b row 2 of
    // the table in work area `area` of each; a asks for row 2, then b for row 1. The DBMS rolls one back.
    // Answers the victim (0 for a, 1 for b), -1 when not exactly one lock was refused as a rollback.
    int Deadlock(tTableClient &a, tTableClient &b, int16_t areaA, int16_t areaB) {
        a.Area = areaA;
        b.Area = areaB;
        // The engine's locks go back at once; the row locks stay with the transactions.
        EXPECT_EQ(a.Lock(1), 0) << a.Error();
        EXPECT_EQ(a.Unlock(1), 0);
        EXPECT_EQ(b.Lock(2), 0) << b.Error();
        EXPECT_EQ(b.Unlock(2), 0);
        std::string messageA, messageB;
        auto first = std::async(std::launch::async, [&] { return a.Lock(2, false, &messageA); });
        WaitForLockWait();
        const int16_t second = b.Lock(1, false, &messageB);
        const int16_t waited = first.get();
        const bool aVictim = waited == -31 && messageA.rfind("#ROLLBACK|", 0) == 0;
        const bool bVictim = second == -31 && messageB.rfind("#ROLLBACK|", 0) == 0;
        EXPECT_NE(aVictim, bVictim) << waited << " " << messageA << " / " << second << " " << messageB;
        if (aVictim == bVictim)
            return -1;
        EXPECT_EQ(aVictim ? second : waited, 0) << "the other lock is granted once the victim is rolled back";
        return aVictim ? 0 : 1;
    }

    // The session deletes the row of table u open in work area `area` in a transaction of its own and
    // commits it; u is empty then.
    void DeleteInANewTransaction(tTableClient &s, int16_t area, int row, const std::string &u) {
        s.Area = area;
        ASSERT_EQ(s.Transaction(OP_STRCMTCTL), 0);
        ASSERT_EQ(s.Lock(row), 0) << s.Error();
        ASSERT_EQ(s.Delete(row), 0) << s.Error();
        EXPECT_EQ(s.Transaction(OP_COMMIT), 0) << s.Error();
        EXPECT_EQ(s.Transaction(OP_ENDCMTCTL), 0);
        EXPECT_EQ(Db("select count(*) from " + u), "0");
    }

    // Until some session of the database waits for a row lock (bounded).
    void WaitForLockWait() {
        const std::string waiting =
            IsMySQL() ? "select count(*) from information_schema.innodb_trx where trx_state = 'LOCK WAIT'"
                      : "select count(*) from pg_stat_activity where wait_event_type = 'Lock'";
        for (int i = 0; i < 600 && Db(waiting) == "0"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    // On a stand-in kind, the memos the server reads back by record number as the database would hold them
    // now: rules ahead of the table's, which answer the rows it was made with.
    void StandinMemos(const std::string &table, const std::vector<std::pair<int, std::string>> &memos) {
        if (!IsStandIn())
            return;
        tStandinScript rules;
        for (const auto &[recno, memo] : memos)
            rules
                .On("SELECT A1_OBS FROM {*}" + table + " WHERE R_E_C_N_O_ = " + std::to_string(recno) + "{*}")
                .Columns({"A1_OBS:M:0"})
                .Row({tStandinScript::Value(memo)});
        EXPECT_EQ(server_->AddStandinRules(rules), "");
    }
    // The writes of the table sent since the mark (stand-in kinds): each statement's text with the values
    // of its first row in place of its markers.
    std::vector<std::string> StandinWrites(const std::string &table, size_t mark) const {
        std::vector<std::string> out;
        for (const tStandinStatement &st : StandinLog().Statements(mark)) {
            if (st.Sql.find(table) == std::string::npos ||
                (st.Sql.rfind("INSERT", 0) != 0 && st.Sql.rfind("UPDATE", 0) != 0))
                continue;
            std::vector<std::string> values;
            for (const std::string &p : st.Params) {
                // "<row> <number> <value>"
                const size_t second = p.find(' ', p.find(' ') + 1);
                if (p.rfind("1 ", 0) == 0 && second != std::string::npos)
                    values.push_back(p.substr(second + 1));
            }
            // The ODBC kinds mark the values with "?" in their order, the OCI kinds with ":1", ":2", ...
            std::string text;
            size_t next = 0;
            const std::string &sql = st.Sql;
            for (size_t i = 0; i < sql.size(); ++i) {
                if (sql[i] == '?' && next < values.size()) {
                    text += values[next++];
                    continue;
                }
                if (GetParam().IsOci() && sql[i] == ':' && i + 1 < sql.size() &&
                    std::isdigit(static_cast<unsigned char>(sql[i + 1]))) {
                    size_t end = i + 1;
                    while (end < sql.size() && std::isdigit(static_cast<unsigned char>(sql[end])))
                        ++end;
                    const size_t number = std::stoul(sql.substr(i + 1, end - i - 1));
                    if (number >= 1 && number <= values.size()) {
                        text += values[number - 1];
                        i = end - 1;
                        continue;
                    }
                }
                text += sql[i];
            }
            out.push_back(text);
        }
        return out;
    }
    // Whether a write names the record, by its number written or bound.
    // Whether the write names the record by its whole number (4, not 40).
    static bool ForRecord(const std::string &write, int recno) {
        const std::string n = std::to_string(recno);
        for (const std::string &named : {"R_E_C_N_O_ = " + n, "R_E_C_N_O_ = '" + n + "'"})
            for (size_t at = write.find(named); at != std::string::npos; at = write.find(named, at + 1)) {
                const size_t after = at + named.size();
                if (after == write.size() || !std::isdigit(static_cast<unsigned char>(write[after])))
                    return true;
            }
        return false;
    }
    // On a stand-in kind the fields of an appended record as a read of it by its number answers them, ahead
    // of the table's rules (which know the records it was made with).
    void StandinAppended(const std::string &table, int recno, const std::string &code) {
        if (!IsStandIn())
            return;
        tStandinScript rules;
        rules.Contains("FROM " + StandinNamed(table) + " TBL WHERE TBL.R_E_C_N_O_")
            .ParamIs(1, tStandinScript::LoggedText(std::to_string(recno)))
            .Columns({"A1_COD:C:6", "A1_NOME:C:20", "A1_VAL:N:15:2", "D_E_L_E_T_:C:1"})
            .Row({tStandinScript::Value(code), "' '", "0", "' '"});
        EXPECT_EQ(server_->AddStandinRules(rules), "");
    }
    // Whether the writes of the table since the mark saved the memo in that record and nowhere else, or
    // saved no memo when it is empty (stand-in kinds): a write that names the memo column carries it as a
    // text or as bytes, for that record number.
    ::testing::AssertionResult WroteMemo(const std::string &table, size_t mark, int recno,
                                         const std::string &memo) const {
        std::vector<std::string> memos;
        for (const std::string &write : StandinWrites(table, mark))
            if (write.find("A1_OBS") != std::string::npos)
                memos.push_back(write);
        if (memo.empty()) {
            if (memos.empty())
                return ::testing::AssertionSuccess();
            return ::testing::AssertionFailure() << "a memo saved: " << memos[0];
        }
        if (memos.size() != 1)
            return ::testing::AssertionFailure() << memos.size() << " memo writes:\n"
                                                 << StandinLog().Text(mark);
        const bool carried = memos[0].find("'" + memo + "'") != std::string::npos ||
                             memos[0].find(tStandinScript::Bytes(memo)) != std::string::npos;
        const bool there = ForRecord(memos[0], recno);
        if (!carried || !there)
            return ::testing::AssertionFailure() << memos[0];
        return ::testing::AssertionSuccess();
    }
    // Whether a write of the record since the mark holds every fragment (stand-in kinds).
    bool StandinWrote(const std::string &table, size_t mark, int recno,
                      const std::vector<std::string> &fragments) const {
        for (const std::string &write : StandinWrites(table, mark)) {
            bool all = ForRecord(write, recno);
            for (const std::string &f : fragments)
                all = all && write.find(f) != std::string::npos;
            if (all)
                return true;
        }
        return false;
    }

    // The memo field's ordinal in the open reply.
    static int16_t Ordinal(const tTableClient &s, const std::string &name) {
        for (size_t i = 0; i < s.Fields.size(); ++i)
            if (s.Fields[i].Name == name)
                return static_cast<int16_t>(i + 1);
        return 0;
    }
};

// A transaction's outcome must not depend on the ODBC API level: the default (1.0) and 3.0 both run.
INSTANTIATE_TEST_SUITE_P(Dbms, Outcomes,
                         ::testing::Values(tDbms::Postgres, tDbms::MySQL, tDbms::Postgres.Odbc30(),
                                           tDbms::MySQL.Odbc30()),
                         DbmsParamName);
INSTANTIATE_TEST_SUITE_P(StandIns, Outcomes,
                         ::testing::Values(tDbms::StandIn("MSSQL"), tDbms::StandIn("DB2"),
                                           tDbms::StandIn("INFORMIX"), tDbms::StandIn("OPENEDGE")),
                         DbmsParamName);

// A deadlock victim's rollback takes every work area's queued deletes with it; its next transaction
// request answers -54 once, and a COMMIT outside a transaction deletes nothing. The winner's deletes are
// carried out at its commit.
TEST_P(Outcomes, ADeadlockRollbackForgetsTheDeletesOfEveryWorkAreaAndIsReported) {
    if (IsStandIn())
        GTEST_SKIP() << "a deadlock of row locks between two database sessions needs the DBMS";
    const std::string t = Table(4);
    const std::string u = Table(2, "U_");
    auto a = Session("E2EDL");
    auto b = Session("E2EDL");
    int16_t areas[2][2];
    int k = 0;
    for (tTableClient *s : {a.get(), b.get()}) {
        ASSERT_EQ(s->Open(u), 0) << s->Error();
        areas[k][0] = s->Area;
        ASSERT_EQ(s->Open(t), 0) << s->Error();
        areas[k][1] = s->Area;
        ASSERT_EQ(s->Transaction(OP_STRCMTCTL), 0);
        // Each deletes its own row of U: marked now, removed at its commit.
        s->Area = areas[k][0];
        ASSERT_EQ(s->Lock(k + 1), 0) << s->Error();
        ASSERT_EQ(s->Delete(k + 1), 0) << s->Error();
        ++k;
    }

    const int victim = Deadlock(*a, *b, areas[0][1], areas[1][1]);
    ASSERT_GE(victim, 0);
    tTableClient &lost = victim == 0 ? *a : *b;
    tTableClient &won = victim == 0 ? *b : *a;
    const std::string lostRow = std::to_string(victim + 1);
    const std::string wonRow = std::to_string(2 - victim);

    EXPECT_EQ(lost.Transaction(OP_COMMIT), -54);
    EXPECT_EQ(lost.Transaction(OP_COMMIT), 0) << "reported once";
    EXPECT_EQ(lost.Transaction(OP_ENDCMTCTL), 0);
    EXPECT_EQ(Db("select case when D_E_L_E_T_ = '*' then 'marked' else 'kept' end from " + u +
                 " where R_E_C_N_O_ = " + lostRow),
              "kept");

    EXPECT_EQ(won.Transaction(OP_COMMIT), 0) << won.Error();
    EXPECT_EQ(won.Transaction(OP_ENDCMTCTL), 0);
    EXPECT_EQ(Db("select count(*) from " + u + " where R_E_C_N_O_ = " + wonRow), "0");
    EXPECT_EQ(Db("select count(*) from " + t), "4");

    // The victim's session goes on: a transaction of its own works as ever.
    DeleteInANewTransaction(lost, victim == 0 ? areas[0][0] : areas[1][0], victim + 1, u);
}

// MariaDB's deadlock victim chosen in an UPDATE (no lock query in the DBMS: the record locks are the engine's
// only, given back after each update): its transaction is rolled back there, so its next commit answers
// -54 and removes none of the rows it had deleted; the winner's changes and deletes are committed.
TEST_P(Outcomes, ADeadlockInAnUpdateRollsTheTransactionBackWithItsDeletes) {
    if (!IsMySQL())
        GTEST_SKIP() << "the deadlock of an update that ends the transaction is MariaDB's";
    const std::string t = Table(2);
    const std::string u = Table(2, "U_");
    auto a = Session("E2EUD");
    auto b = Session("E2EUD");
    int16_t areas[2][2];
    tTableClient *sessions[2] = {a.get(), b.get()};
    // Each marks its own row of U deleted (removed at its commit) and updates its own row of T.
    for (int k = 0; k < 2; ++k) {
        tTableClient &s = *sessions[k];
        ASSERT_EQ(s.Open(u), 0) << s.Error();
        areas[k][0] = s.Area;
        ASSERT_EQ(s.Open(t), 0) << s.Error();
        areas[k][1] = s.Area;
        ASSERT_EQ(s.Transaction(OP_STRCMTCTL), 0);
        s.Area = areas[k][0];
        ASSERT_EQ(s.Lock(k + 1), 0) << s.Error();
        ASSERT_EQ(s.Delete(k + 1), 0) << s.Error();
        s.Area = areas[k][1];
        ASSERT_EQ(s.Lock(k + 1), 0) << s.Error();
        const std::string row = std::to_string(k + 1);
        ASSERT_EQ(s.Update(k + 1, s.Image({{"A1_COD", "F" + row}, {"A1_NOME", "FIRST" + row}})), 0)
            << s.Error();
        ASSERT_EQ(s.Unlock(k + 1), 0);
    }
    // Then each updates the other's row of T: a waits for b's row, b's update closes the cycle.
    auto cross = [](tTableClient &s, int row) {
        EXPECT_EQ(s.Lock(row), 0) << s.Error();
        const std::string text = std::to_string(row);
        const int16_t status = s.Update(row, s.Image({{"A1_COD", "X" + text}, {"A1_NOME", "CROSS" + text}}));
        s.Unlock(row);
        return status;
    };
    auto first = std::async(std::launch::async, [&] { return cross(*a, 2); });
    WaitForLockWait();
    const int16_t second = cross(*b, 1);
    const int16_t waited = first.get();
    ASSERT_NE(waited == 0, second == 0) << "exactly one update is the victim: " << waited << " / " << second;
    const int victim = waited == 0 ? 1 : 0;
    tTableClient &lost = *sessions[victim];
    tTableClient &won = *sessions[1 - victim];
    const std::string lostRow = std::to_string(victim + 1);
    const std::string wonRow = std::to_string(2 - victim);

    EXPECT_EQ(lost.Transaction(OP_COMMIT), -54);
    EXPECT_EQ(lost.Transaction(OP_ENDCMTCTL), 0);
    EXPECT_EQ(won.Transaction(OP_COMMIT), 0) << won.Error();
    EXPECT_EQ(won.Transaction(OP_ENDCMTCTL), 0);
    EXPECT_EQ(Db("select case when D_E_L_E_T_ = '*' then 'marked' else 'kept' end from " + u +
                 " where R_E_C_N_O_ = " + lostRow),
              "kept");
    EXPECT_EQ(Db("select count(*) from " + u + " where R_E_C_N_O_ = " + wonRow), "0");
    EXPECT_EQ(List("select concat(R_E_C_N_O_, rtrim(A1_NOME)) from " + t + " order by R_E_C_N_O_"),
              victim == 0 ? "1CROSS1,2FIRST2" : "1FIRST1,2CROSS2");

    // The victim's session goes on: its next transaction commits its delete.
    DeleteInANewTransaction(lost, areas[victim][0], victim + 1, u);
}

// The rollback the DBMS forced is reported on any transaction request that comes first.
TEST_P(Outcomes, ThePendingRollbackAnswersTheNextTransactionRequest) {
    if (IsStandIn())
        GTEST_SKIP() << "a deadlock of row locks between two database sessions needs the DBMS";
    for (int16_t next : {OP_ROLLBACK, OP_ENDCMTCTL, OP_STRCMTCTL}) {
        SCOPED_TRACE(next);
        const std::string t = Table(2, "T" + std::to_string(next) + "_");
        auto a = Opened(t, "E2EDL");
        auto b = Opened(t, "E2EDL");
        ASSERT_EQ(a->Transaction(OP_STRCMTCTL), 0);
        ASSERT_EQ(b->Transaction(OP_STRCMTCTL), 0);
        const int victim = Deadlock(*a, *b, a->Area, b->Area);
        ASSERT_GE(victim, 0);
        tTableClient &lost = victim == 0 ? *a : *b;
        tTableClient &won = victim == 0 ? *b : *a;
        EXPECT_EQ(lost.Transaction(next), -54);
        EXPECT_EQ(lost.Transaction(next), 0);
        EXPECT_EQ(lost.Transaction(OP_ENDCMTCTL), 0);
        EXPECT_EQ(won.Transaction(OP_COMMIT), 0);
        EXPECT_EQ(won.Transaction(OP_ENDCMTCTL), 0);
    }
}

// From the DBMS's rollback of a deadlock victim until its next transaction request, every request of the
// victim that changes data answers -54 with the deadlock's text and changes nothing: the client still
// counts it in the transaction that is gone, so none of it may be committed on its own, nor by the
// COMMIT or left by the ROLLBACK that ends the transaction. Reads go on. The winner's work is committed,
// and the victim's next transaction works as ever.
TEST_P(Outcomes, AfterTheDatabaseRolledTheVictimBackItChangesNothingUntilItEndsTheTransaction) {
    if (IsStandIn())
        GTEST_SKIP() << "a deadlock of row locks between two database sessions needs the DBMS";
    for (const int16_t end : {OP_COMMIT, OP_ROLLBACK}) {
        SCOPED_TRACE(end == OP_COMMIT ? "COMMIT" : "ROLLBACK");
        const std::string t = Table(4, end == OP_COMMIT ? "TC_" : "TR_");
        ASSERT_EQ(Db("update " + t + " set D_E_L_E_T_ = '*' where R_E_C_N_O_ = 4"), "");
        const std::string indexes =
            IsMySQL()
                ? "select group_concat(distinct index_name order by index_name) from "
                  "information_schema.statistics where table_name = '" +
                      t + "' and table_schema = database()"
                : "select string_agg(indexname, ',' order by indexname) from pg_indexes where tablename = "
                  "lower('" +
                      t + "') and schemaname = current_schema()";
        auto a = Opened(t, "E2EDL");
        auto b = Opened(t, "E2EDL");
        ASSERT_EQ(a->Transaction(OP_STRCMTCTL), 0);
        ASSERT_EQ(b->Transaction(OP_STRCMTCTL), 0);
        ASSERT_EQ(a->Write(a->Image({{"A1_COD", "BEFORA"}})), 0) << a->Error();
        ASSERT_EQ(b->Write(b->Image({{"A1_COD", "BEFORB"}})), 0) << b->Error();
        const int victim = Deadlock(*a, *b, a->Area, b->Area);
        ASSERT_GE(victim, 0);
        tTableClient &lost = victim == 0 ? *a : *b;
        tTableClient &won = victim == 0 ? *b : *a;
        const std::string mine = victim == 0 ? "BEFORA" : "BEFORB";
        const std::string theirs = victim == 0 ? "BEFORB" : "BEFORA";

        auto sqlExec = [&](const std::string &sql) {
            tFrame reply;
            return lost.Call(lost.Request(OP_SQLEXEC).Char(0).Text(sql), reply);
        };
        const struct {
            const char *name;
            std::function<int16_t()> call;
        } writes[] = {
            {"insert",
             [&] {
                 return lost.Write(lost.Image({{"A1_COD", "AFTER1"}}));
             }},
            {"update",
             [&] {
                 return lost.Update(3, lost.Image({{"A1_COD", "AFTER2"}}));
             }},
            {"delete", [&] { return lost.Delete(3); }},
            {"recall", [&] { return lost.Recall(4); }},
            {"memo", [&] { return lost.BlobWrite(Ordinal(lost, "A1_OBS"), "AFTER3"); }},
            {"SQLEXEC of an update", [&] { return sqlExec("update " + t + " set A1_NOME = 'AFTER4'"); }},
            {"array execution",
             [&] {
                 tFrame reply;
                 return lost.Call(lost.Request(OP_SQLEXEC2)
                                      .Text("insert into " + t + " (A1_COD, R_E_C_N_O_) values (?, ?)")
                                      .Int(0)
                                      .Text("AFTER5\x02"
                                            "905"),
                                  reply);
             }},
            {"bulk insert",
             [&] {
                 std::string data;
                 auto put = [&](int32_t v) { data.append(reinterpret_cast<const char *>(&v), 4); };
                 put(1);
                 put(2);
                 for (const std::string &v : {std::string("AFTER6"), std::string("906")}) {
                     put(static_cast<int32_t>(v.size()));
                     data += v;
                 }
                 tFrame reply;
                 return lost.Call(lost.Request(OP_DBINSERT)
                                      .Text(t)
                                      .Text("A1_COD,R_E_C_N_O_")
                                      .Int(static_cast<int32_t>(data.size()))
                                      .Bytes(data.data(), data.size()),
                                  reply);
             }},
            {"procedure",
             [&] {
                 tFrame reply;
                 return lost.Call(lost.Request(OP_SPEXEC).Text("vt_any").Short(0), reply);
             }},
            {"pack", [&] { return lost.Simple(OP_PACK); }},
            {"zap", [&] { return lost.Simple(OP_CLEAR); }},
            {"unique index",
             [&] {
                 tFrame reply;
                 return lost.Call(lost.Request(OP_UNIQUE).Text(t).Text("A1_COD+R_E_C_N_O_"), reply);
             }},
            {"index creation",
             [&] {
                 tFrame reply;
                 return lost.Call(
                     lost.Request(OP_CREATEINDEX).Short(lost.Area).Text(t + "_X").Text("A1_NOME"), reply);
             }},
        };
        // The indexes the table has with the sessions' opens.
        const std::string indexesBefore = Db(indexes);
        for (const auto &w : writes) {
            SCOPED_TRACE(w.name);
            EXPECT_EQ(w.call(), -54);
            std::string text;
            EXPECT_GT(lost.LastError(text), 0);
            EXPECT_NE(text.find(IsMySQL() ? "Deadlock" : "deadlock"), std::string::npos) << text;
            // Reads go on between the refusals.
            EXPECT_EQ(lost.First(), 0) << lost.Error();
            EXPECT_EQ(sqlExec("select count(*) from " + t), 0) << lost.Error();
        }

        EXPECT_EQ(lost.Transaction(end), -54);
        EXPECT_EQ(lost.Transaction(OP_ENDCMTCTL), 0);
        EXPECT_EQ(won.Transaction(OP_COMMIT), 0) << won.Error();
        EXPECT_EQ(won.Transaction(OP_ENDCMTCTL), 0);
        EXPECT_EQ(List("select concat(rtrim(A1_COD), '|', rtrim(A1_NOME), '|', case when D_E_L_E_T_ = '*' "
                       "then '*' else '-' end) from " +
                       t +
                       " where A1_COD like 'BEFOR%' or A1_COD like 'AFTER%' or A1_NOME like 'AFTER%' "
                       "or R_E_C_N_O_ in (3, 4) order by R_E_C_N_O_"),
                  "C002|NAME3|-,C001|NAME4|*," + theirs + "||-");
        EXPECT_EQ(Db("select count(*) from " + t), "5") << "the winner's row and the four of the table";
        EXPECT_EQ(Db(indexes), indexesBefore) << "no unique index made";
        EXPECT_EQ(Db(IsMySQL() ? "select count(*) from information_schema.statistics where index_name = '" +
                                     t + "_X' and table_schema = database()"
                               : "select count(*) from pg_indexes where indexname = lower('" + t +
                                     "_X') and schemaname = current_schema()"),
                  "0");

        // The victim's next transaction is committed.
        ASSERT_EQ(lost.Transaction(OP_STRCMTCTL), 0);
        ASSERT_EQ(lost.Write(lost.Image({{"A1_COD", "NEXT"}})), 0) << lost.Error();
        EXPECT_EQ(lost.Transaction(OP_COMMIT), 0) << lost.Error();
        EXPECT_EQ(lost.Transaction(OP_ENDCMTCTL), 0);
        EXPECT_EQ(Db("select count(*) from " + t + " where A1_COD = 'NEXT'"), "1");
    }
}

// A write refused for a deadlock or a lock time-out on a stand-in kind. Where the DBMS rolled the whole
// transaction back with it (MSSQL's deadlock victim, DB2's -911 for a deadlock and for a time-out, and its
// -1476 for another error that rolled the unit of work back), the
// session sends no write until the client ends the transaction, never falls back to autocommit, and the
// COMMIT answers -54; where only the statement failed, the transaction goes on and commits.
TEST_P(Outcomes, ALockErrorEndsTheTransactionOnlyWhereTheDatabaseRolledItBack) {
    if (!IsStandIn())
        GTEST_SKIP() << "the DBMSs' own deadlocks are the cases above";
    const struct {
        const char *Kind;
        const char *State;
        int Native;
        const char *Message;
        bool Ends;
    } cases[] = {
        {"MSSQL", "40001", 1205,
         "Transaction (Process ID 53) was deadlocked on lock resources with another process and has been "
         "chosen as the deadlock victim. Rerun the transaction.",
         true},
        {"MSSQL", "HY000", 1222, "Lock request time out period exceeded.", false},
        {"DB2", "40001", -911,
         "The current transaction has been rolled back because of a deadlock or timeout.  Reason code \"2\".",
         true},
        {"DB2", "40001", -911,
         "The current transaction has been rolled back because of a deadlock or timeout.  Reason code "
         "\"68\".",
         true},
        {"DB2", "40506", -1476,
         "The current transaction was rolled back because of error \"-964\".  SQLSTATE=40506", true},
        {"DB2", "57033", -913, "Unsuccessful execution caused by deadlock or timeout.  Reason code \"80\".",
         false},
        {"INFORMIX", "HY000", -271, "Could not insert new row into the table.", false},
        {"OPENEDGE", "HY000", -210015, "Failure getting record lock on a record from table PUB.T.", false},
    };
    int n = 0;
    for (const auto &c : cases) {
        if (GetParam().Name() != std::string(c.Kind))
            continue;
        SCOPED_TRACE(c.Message);
        const std::string prefix = "L" + std::to_string(++n) + "_";
        const std::string t = TableName(prefix);
        StandinFailedInsert(t, "LOCKD", c.State, c.Native, c.Message);
        ASSERT_EQ(Table(3, prefix), t);
        StandinInserts(t);
        auto s = Opened(t);
        const size_t mark = StandinLog().Mark();
        ASSERT_EQ(s->Transaction(OP_STRCMTCTL), 0);
        ASSERT_EQ(s->Write(s->Image({{"A1_COD", "BEFORE"}})), 0) << s->Error();
        EXPECT_NE(s->Write(s->Image({{"A1_COD", "LOCKD"}})), 0);
        EXPECT_EQ(s->Write(s->Image({{"A1_COD", "AFTER"}})), c.Ends ? -54 : 0) << s->Error();
        if (c.Ends) {
            std::string text;
            EXPECT_GT(s->LastError(text), 0);
            EXPECT_NE(text.find(c.Message), std::string::npos) << text;
        }
        EXPECT_EQ(s->Transaction(OP_COMMIT), c.Ends ? -54 : 0) << s->Error();
        // The session's connection as the driver saw it up to the COMMIT request: its inserts by code, its
        // ends of transactions and its switches of autocommit.
        const std::vector<tStandinStatement> inserts = StandinLog().Find({"INSERT INTO", t}, mark);
        ASSERT_FALSE(inserts.empty()) << StandinLog().Text(mark);
        std::string seen;
        for (const tStandinStatement &st : StandinLog().Statements(mark, inserts.front().Conn, true)) {
            std::string step = st.Sql;
            if (st.Sql.rfind("CONNATTR 102 ", 0) == 0)
                step = "AUTOCOMMIT " + st.Sql.substr(13);
            else if (st.Sql == "COMMIT WORK" || st.Sql == "ROLLBACK WORK") // Informix ends them in SQL
                step = st.Sql.substr(0, st.Sql.find(' '));
            else if (st.Sql.find("INSERT INTO") != std::string::npos)
                for (const char *code : {"BEFORE", "LOCKD", "AFTER"}) {
                    bool named = st.Sql.find(code) != std::string::npos;
                    for (const std::string &p : st.Params)
                        named = named || p.find(code) != std::string::npos;
                    if (named)
                        step = code;
                }
            if (!st.Control && st.Sql.find("INSERT INTO") == std::string::npos && step == st.Sql)
                continue;
            if (seen.empty() || seen.substr(seen.rfind(',') + 1) != step)
                seen += (seen.empty() ? "" : ",") + step;
        }
        EXPECT_EQ(seen,
                  c.Ends ? "AUTOCOMMIT 0,BEFORE,LOCKD,ROLLBACK" : "AUTOCOMMIT 0,BEFORE,LOCKD,AFTER,COMMIT")
            << StandinLog().Text(mark);
        EXPECT_EQ(s->Transaction(OP_ENDCMTCTL), 0);
    }
}

// With DeadLockExit a lock refused because the DBMS chose the session as its deadlock victim ends the
// session: its next request is answered -55 and the session closes.
TEST_P(Outcomes, DeadLockExitEndsTheVictimOfADatabaseDeadlock) {
    if (IsStandIn())
        GTEST_SKIP() << "a deadlock of row locks between two database sessions needs the DBMS";
    const std::string t = Table(2);
    auto a = Opened(t, "E2EDLX");
    auto b = Opened(t, "E2EDLX");
    ASSERT_EQ(a->Transaction(OP_STRCMTCTL), 0);
    ASSERT_EQ(b->Transaction(OP_STRCMTCTL), 0);
    const int victim = Deadlock(*a, *b, a->Area, b->Area);
    ASSERT_GE(victim, 0);
    tTableClient &lost = victim == 0 ? *a : *b;
    tTableClient &won = victim == 0 ? *b : *a;
    EXPECT_EQ(lost.First(), -55);
    EXPECT_EQ(lost.First(), -32768) << "the session is closed";
    EXPECT_EQ(won.Transaction(OP_COMMIT), 0);
    EXPECT_EQ(won.First(), 0);
}

// LockTimeout counts seconds: a row lock waits for the holder's commit instead of failing at once.
TEST_P(Outcomes, ARowLockWaitsTheLockTimeoutInSeconds) {
    if (IsStandIn())
        GTEST_SKIP() << "a row lock wait between two database sessions needs the DBMS";
    const std::string t = Table(2);
    auto a = Opened(t, "E2EDL");
    auto b = Opened(t, "E2EDL");
    ASSERT_EQ(a->Transaction(OP_STRCMTCTL), 0);
    ASSERT_EQ(b->Transaction(OP_STRCMTCTL), 0);
    ASSERT_EQ(a->Lock(1), 0) << a->Error();
    ASSERT_EQ(a->Unlock(1), 0);
    std::string message;
    auto waiting = std::async(std::launch::async, [&] { return b->Lock(1, false, &message); });
    WaitForLockWait();
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
        << "the lock gave up at once: " << message;
    EXPECT_EQ(a->Transaction(OP_COMMIT), 0);
    EXPECT_EQ(waiting.get(), 0) << message;
    EXPECT_EQ(b->Transaction(OP_COMMIT), 0);
    EXPECT_EQ(a->Transaction(OP_ENDCMTCTL), 0);
    EXPECT_EQ(b->Transaction(OP_ENDCMTCTL), 0);
}

// A memo the client wrote is saved in the record that was written, wherever the file stood: an append made
// while positioned on another record, an update of a record by number (which moves the file there) and a
// sparse update by number (which does not).
TEST_P(Outcomes, MemosAreSavedInTheRecordWritten) {
    const std::string t = TableName();
    StandinMemos(t, {{4, "appended"}, {3, "sparse"}, {2, "updated"}, {1, ""}});
    StandinAppended(t, 4, "NEW");
    ASSERT_EQ(Table(3), t);
    StandinInserts(t);
    auto s = Opened(t);
    const int16_t memo = Ordinal(*s, "A1_OBS");
    ASSERT_GT(memo, 0);
    const std::string memos =
        "select concat(R_E_C_N_O_, '=', coalesce(A1_OBS, '-')) from " + t + " order by 1";

    // What the table holds: on a stand-in kind the one write since the mark carried the memo.
    auto holds = [&](size_t mark, const std::string &rows, int recno, const std::string &memo) {
        return IsStandIn() ? WroteMemo(t, mark, recno, memo)
                           : (List(memos) == rows ? ::testing::AssertionSuccess()
                                                  : ::testing::AssertionFailure() << List(memos));
    };
    ASSERT_EQ(s->Go(1), 0);
    size_t mark = IsStandIn() ? StandinLog().Mark() : 0;
    ASSERT_EQ(s->BlobWrite(memo, "appended"), 0);
    double recno = 0;
    ASSERT_EQ(s->Write(s->Image({{"A1_COD", "NEW"}}), &recno), 0) << s->Error();
    EXPECT_EQ(recno, 4);
    EXPECT_TRUE(holds(mark, "1=-,2=-,3=-,4=appended", 4, "appended"));

    ASSERT_EQ(s->Lock(2), 0) << s->Error();
    ASSERT_EQ(s->Lock(3), 0) << s->Error();
    tRecordBlock second;
    ASSERT_EQ(s->Go(2, &second), 0);
    ASSERT_EQ(s->Go(1), 0);
    mark = IsStandIn() ? StandinLog().Mark() : 0;
    ASSERT_EQ(s->BlobWrite(memo, "updated"), 0);
    std::string image = second.Image;
    const tReplyField *name = s->Field("A1_NOME");
    ASSERT_NE(name, nullptr);
    image.replace(static_cast<size_t>(name->Offset), 7, "UPDATED");
    EXPECT_EQ(s->Update(2, image), 0) << s->Error();
    EXPECT_TRUE(holds(mark, "1=-,2=updated,3=-,4=appended", 2, "updated"));
    if (IsStandIn()) {
        EXPECT_TRUE(StandinWrote(t, mark, 2, {"UPDATED"})) << StandinLog().Text(mark);
    } else {
        EXPECT_EQ(Db("select rtrim(A1_NOME) from " + t + " where R_E_C_N_O_ = 2"), "UPDATED");
    }

    ASSERT_EQ(s->Go(1), 0);
    mark = IsStandIn() ? StandinLog().Mark() : 0;
    ASSERT_EQ(s->BlobWrite(memo, "sparse"), 0);
    // A sparse image: only the fields whose first byte is set are written (and every number).
    std::string sparse(static_cast<size_t>(s->RecordLength), '\0');
    sparse.replace(static_cast<size_t>(name->Offset), 20, "SPARSE" + std::string(14, ' '));
    tFrame reply;
    EXPECT_EQ(
        s->Call(s->Request(OP_SOFTFLUSH).Short(s->Area).Double(3).Bytes(sparse.data(), sparse.size()), reply),
        0)
        << s->Error();
    EXPECT_TRUE(holds(mark, "1=-,2=updated,3=sparse,4=appended", 3, "sparse"));
    if (IsStandIn()) {
        EXPECT_TRUE(StandinWrote(t, mark, 3, {"SPARSE"})) << StandinLog().Text(mark);
    } else {
        EXPECT_EQ(Db("select rtrim(A1_NOME) from " + t + " where R_E_C_N_O_ = 3"), "SPARSE");
    }

    // Read back through the server as well, each on its own record.
    std::string content;
    const std::pair<double, const char *> expected[] = {
        {1, ""}, {2, "updated"}, {3, "sparse"}, {4, "appended"}};
    for (const auto &[r, text] : expected) {
        ASSERT_TRUE(s->BlobRead(memo, r, content));
        // The server's read ends a text memo with its NUL.
        EXPECT_EQ(std::string(content.c_str()), text) << r;
    }
}

// A skip by the most negative count runs off the top of the table; it does not land on a record.
TEST_P(Outcomes, ASkipByTheMostNegativeCountReachesTheTop) {
    const std::string t = Table(3);
    auto s = Opened(t);
    const size_t mark = IsStandIn() ? StandinLog().Mark() : 0;
    ASSERT_EQ(s->Go(3), 0);
    tRecordBlock r;
    tStatusBlock st;
    EXPECT_NE(s->Skip(INT32_MIN, &r, &st), 0);
    EXPECT_TRUE(st.Bof);
    ASSERT_EQ(s->Go(1), 0);
    EXPECT_NE(s->Skip(INT32_MAX, &r, &st), 0);
    EXPECT_TRUE(st.Eof);
    // A failed statement would fail the skips too: only answered reads reached the database.
    if (IsStandIn()) {
        EXPECT_EQ(StandinBeyondReads(mark), "") << StandinLog().Text(mark);
    }
}

// KEYFLD orders the table by real columns only: a memo is refused with -19 and the order stays as it was;
// a character field orders every row, over more than one page.
TEST_P(Outcomes, KeyFieldsMustBeColumnsThePagesCanCompare) {
    if (!HoldsRows())
        GTEST_SKIP() << "the pages of 1200 rows in a KEYFLD order are the database's";
    const std::string t = Table(1200);
    auto s = Opened(t);
    EXPECT_EQ(s->Filter("A1_VAL > 0 KEYFLD(A1_OBS)"), -19);
    EXPECT_NE(s->Error().find("A1_OBS"), std::string::npos);
    EXPECT_EQ(s->Filter("A1_VAL > 0 KEYFLD(A1_NOME A1_OBS)"), -19);
    // -25: the file had no current record to keep.
    ASSERT_NE(s->Filter("A1_VAL > 0 KEYFLD(A1_COD)"), -19) << s->Error();
    const std::vector<long> walked = s->Walk(1);
    EXPECT_EQ(walked.size(), 1200u);
}

// A transaction the request opens itself and whose COMMIT fails (a deferred unique constraint) answers -19
// with the commit's error; nothing is stored, and the lock engine's record count is not raised by rows that
// were never committed.
TEST_P(Outcomes, AFailedCommitOfTheRequestsOwnTransactionIsAFailure) {
    if (IsMySQL())
        GTEST_SKIP() << "MariaDB checks unique keys at once";
    if (IsStandIn())
        GTEST_SKIP() << "the deferred unique key whose commit fails is made on the database";
    const std::string t = Table(0);
    ASSERT_EQ(
        Db("alter table " + t + " add constraint " + t + "_UC unique (A1_COD) deferrable initially deferred"),
        "");
    auto s = Session();
    tFrame reply;
    const std::string insert = "insert into " + t + " (A1_COD, R_E_C_N_O_) values (?, ?)";
    EXPECT_EQ(s->Call(s->Request(OP_SQLEXEC2)
                          .Text(insert)
                          .Int(0)
                          .Text("SAME\x02"
                                "701\x01SAME\x02"
                                "702"),
                      reply),
              -19);
    EXPECT_NE(s->Error().find("_uc"), std::string::npos) << s->Error();
    EXPECT_EQ(Db("select count(*) from " + t), "0");

    std::string data;
    auto put = [&](int32_t v) { data.append(reinterpret_cast<const char *>(&v), 4); };
    auto value = [&](const std::string &v) {
        put(static_cast<int32_t>(v.size()));
        data += v;
    };
    put(2);
    put(2);
    value("SAME");
    value("900");
    value("SAME");
    value("901");
    EXPECT_EQ(s->Call(s->Request(OP_DBINSERT)
                          .Text(t)
                          .Text("A1_COD,R_E_C_N_O_")
                          .Int(static_cast<int32_t>(data.size()))
                          .Bytes(data.data(), data.size()),
                      reply),
              -19);
    EXPECT_NE(s->Error().find("_uc"), std::string::npos) << s->Error();
    EXPECT_EQ(Db("select count(*) from " + t), "0");

    ASSERT_EQ(s->Open(t), 0) << s->Error();
    double recno = 0;
    ASSERT_EQ(s->Write(s->Image({{"A1_COD", "ONE"}}), &recno), 0) << s->Error();
    EXPECT_LT(recno, 900) << "numbered after rows that were never stored";
    EXPECT_EQ(Db("select count(*) from " + t), "1");
}

// A memo belongs to the write it came before: an append that fails takes its memo with it, so a later write
// of the record the file stands on does not save it there. A memo of no bytes is ignored.
TEST_P(Outcomes, AMemoOfAFailedAppendIsNotSavedLater) {
    const std::string t = TableName();
    // On a stand-in kind the unique key refuses an append of row 2's code; other appends reach one row.
    StandinRefusedInsert(t, "C001", t + "_UC");
    ASSERT_EQ(Table(2), t);
    StandinInserts(t);
    if (!IsStandIn()) {
        ASSERT_EQ(Db("create unique index " + t + "_UC on " + t + " (A1_COD)"), "");
    }
    auto s = Opened(t);
    const int16_t memo = Ordinal(*s, "A1_OBS");
    ASSERT_GT(memo, 0);
    const std::string memos =
        "select concat(R_E_C_N_O_, '=', coalesce(A1_OBS, '-')) from " + t + " order by 1";
    const tReplyField *name = s->Field("A1_NOME");
    ASSERT_NE(name, nullptr);

    // Locked first: a lock reads the record again, which would forget the memo by itself.
    tRecordBlock first;
    ASSERT_EQ(s->Go(1, &first), 0);
    ASSERT_EQ(s->Lock(1), 0) << s->Error();
    ASSERT_EQ(s->BlobWrite(memo, "of the append"), 0);
    // Row 2's code: the append is refused by the unique key.
    EXPECT_NE(s->Write(s->Image({{"A1_COD", "C001"}})), 0);
    if (!IsStandIn()) {
        EXPECT_EQ(Db("select count(*) from " + t), "2");
    }
    // The record written next holds no memo: on a stand-in kind its write carries none.
    auto noMemo = [&](size_t mark, const std::string &name, const std::string &value) {
        if (IsStandIn()) {
            if (!name.empty() && !StandinWrote(t, mark, 1, {value}))
                return ::testing::AssertionFailure() << "not written: " << value << "\n"
                                                     << StandinLog().Text(mark);
            return WroteMemo(t, mark, 1, "");
        }
        const std::string rows = List(memos);
        const std::string held = Db("select rtrim(A1_NOME) from " + t + " where R_E_C_N_O_ = 1");
        if (rows == "1=-,2=-" && (name.empty() || held == value))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << rows << " / " << held;
    };
    std::string image = first.Image;
    image.replace(static_cast<size_t>(name->Offset), 7, "CHANGED");
    size_t mark = IsStandIn() ? StandinLog().Mark() : 0;
    EXPECT_EQ(s->Update(1, image), 0) << s->Error();
    EXPECT_TRUE(noMemo(mark, "A1_NOME", "CHANGED"));

    // The same after a sparse update of the record.
    ASSERT_EQ(s->BlobWrite(memo, "of the append"), 0);
    EXPECT_NE(s->Write(s->Image({{"A1_COD", "C001"}})), 0);
    std::string sparse(static_cast<size_t>(s->RecordLength), '\0');
    sparse.replace(static_cast<size_t>(name->Offset), 20, "SPARSE" + std::string(14, ' '));
    tFrame reply;
    mark = IsStandIn() ? StandinLog().Mark() : 0;
    EXPECT_EQ(
        s->Call(s->Request(OP_SOFTFLUSH).Short(s->Area).Double(1).Bytes(sparse.data(), sparse.size()), reply),
        0)
        << s->Error();
    EXPECT_TRUE(noMemo(mark, "", ""));

    // A memo of no bytes changes nothing; an append after it stores no memo.
    ASSERT_EQ(s->BlobWrite(memo, ""), 0);
    double recno = 0;
    mark = IsStandIn() ? StandinLog().Mark() : 0;
    ASSERT_EQ(s->Write(s->Image({{"A1_COD", "NEW"}}), &recno), 0) << s->Error();
    if (IsStandIn()) {
        EXPECT_TRUE(WroteMemo(t, mark, 0, ""));
    } else {
        EXPECT_EQ(Db("select coalesce(A1_OBS, '-') from " + t +
                     " where R_E_C_N_O_ = " + std::to_string(static_cast<long>(recno))),
                  "-");
    }
}

// Skips by the extreme counts on an empty table and a one-row table: every one past the end fails with its
// flag, and the file stays on its record.
TEST_P(Outcomes, ExtremeSkipsOnTinyTables) {
    const std::string empty = Table(0, "E_");
    auto e = Opened(empty);
    size_t mark = IsStandIn() ? StandinLog().Mark() : 0;
    for (int32_t count : {INT32_MIN, INT32_MIN + 1, -1, 1, INT32_MAX}) {
        SCOPED_TRACE(count);
        tStatusBlock st;
        EXPECT_NE(e->Skip(count, nullptr, &st), 0);
        EXPECT_TRUE(count < 0 ? st.Bof : st.Eof);
    }

    if (IsStandIn()) {
        EXPECT_EQ(StandinBeyondReads(mark), "") << StandinLog().Text(mark);
    }

    const std::string one = Table(1, "O_");
    auto s = Opened(one);
    mark = IsStandIn() ? StandinLog().Mark() : 0;
    for (int32_t count : {INT32_MIN, INT32_MIN + 1, -1, 1, INT32_MAX}) {
        SCOPED_TRACE(count);
        ASSERT_EQ(s->Go(1), 0);
        tStatusBlock st;
        EXPECT_NE(s->Skip(count, nullptr, &st), 0);
        EXPECT_TRUE(count < 0 ? st.Bof : st.Eof);
        tRecordBlock r;
        EXPECT_EQ(s->Skip(0, &r), 0);
        EXPECT_EQ(r.Recno, 1);
    }
    if (IsStandIn()) {
        EXPECT_EQ(StandinBeyondReads(mark), "") << StandinLog().Text(mark);
    }
}

// Queued deletes of two sessions at once: the one that rolls back keeps its rows, even when it commits after
// its rollback; the other's are removed at its commit. A COMMIT outside a transaction removes nothing that a
// transaction queued.
TEST_P(Outcomes, ARollbackOfOneSessionKeepsItsDeletesWhileTheOtherCommits) {
    const std::string t = Table(4);
    if (std::string(GetParam().Name()) == "MSSQL") {
        // The database's locks of the table that a lock in the database asks for: none of another session's.
        tStandinScript rules;
        rules
            .On("SELECT request_session_id,request_mode FROM sys.dm_tran_locks WHERE "
                "resource_associated_entity_id = object_id(N'dbo." +
                t + "') and request_session_id != @@SPID")
            .Columns({"request_session_id:I", "request_mode:C:60"});
        // The row a lock in the database takes.
        for (int recno = 1; recno <= 3; ++recno)
            rules
                .On("SELECT R_E_C_N_O_ FROM dbo.[" + t +
                    "] WITH (UPDLOCK) WHERE R_E_C_N_O_ = " + std::to_string(recno))
                .Columns({"R_E_C_N_O_:I"})
                .Row({std::to_string(recno)});
        ASSERT_EQ(server_->AddStandinRules(rules), "");
    }
    if (GetParam().IsOracle()) {
        // The row a lock in the database takes, waiting the lock timeout at most.
        tStandinScript rules;
        for (int recno = 1; recno <= 3; ++recno)
            rules
                .On("SELECT R_E_C_N_O_ FROM " + t + " WHERE R_E_C_N_O_ = " + std::to_string(recno) +
                    " FOR UPDATE WAIT 20")
                .Columns({"R_E_C_N_O_:I"})
                .Row({std::to_string(recno)});
        ASSERT_EQ(server_->AddStandinRules(rules), "");
    }
    auto a = Opened(t, "E2EDL");
    auto b = Opened(t, "E2EDL");
    // On a stand-in kind the rows left are the deletes sent: none of a record that a rolled-back transaction
    // queued, one of each that a committed one queued or that was deleted outside a transaction.
    const size_t mark = IsStandIn() ? StandinLog().Mark() : 0;
    // The record numbers the DELETEs of the table sent since the mark name ("= n" or "IN ( n, .. )").
    auto removed = [&](int recno) {
        size_t n = 0;
        for (const tStandinStatement &st : StandinLog().Find({"DELETE FROM", t}, mark)) {
            const std::string &sql = st.Sql;
            std::vector<std::string> numbers;
            size_t at = sql.find("R_E_C_N_O_ = ");
            if (at != std::string::npos) {
                numbers.push_back(
                    sql.substr(at + 13, sql.find_first_not_of("0123456789", at + 13) - at - 13));
            } else if ((at = sql.find("R_E_C_N_O_ IN (")) != std::string::npos) {
                std::string list = sql.substr(at + 15, sql.find(')', at) - at - 15);
                for (char &c : list)
                    if (c == ',')
                        c = ' ';
                std::istringstream in(list);
                for (std::string number; in >> number;)
                    numbers.push_back(number);
            }
            for (const std::string &number : numbers)
                if (number == std::to_string(recno))
                    ++n;
        }
        return n;
    };
    auto left = [&](const std::string &rows) {
        if (!IsStandIn())
            return List("select concat(R_E_C_N_O_, case when D_E_L_E_T_ = '*' then '*' else '-' end) from " +
                        t + " order by R_E_C_N_O_") == rows;
        std::string kept;
        for (int recno = 1; recno <= 4; ++recno)
            if (removed(recno) == 0)
                kept += (kept.empty() ? "" : ",") + std::to_string(recno) + "-";
        return kept == rows;
    };
    ASSERT_EQ(a->Transaction(OP_STRCMTCTL), 0);
    ASSERT_EQ(b->Transaction(OP_STRCMTCTL), 0);
    ASSERT_EQ(a->Lock(1), 0) << a->Error();
    ASSERT_EQ(a->Delete(1), 0) << a->Error();
    ASSERT_EQ(b->Lock(2), 0) << b->Error();
    ASSERT_EQ(b->Delete(2), 0) << b->Error();
    auto rolled = std::async(std::launch::async, [&] { return a->Transaction(OP_ROLLBACK); });
    EXPECT_EQ(b->Transaction(OP_COMMIT), 0) << b->Error();
    EXPECT_EQ(rolled.get(), 0);
    EXPECT_EQ(a->Transaction(OP_COMMIT), 0) << a->Error();
    EXPECT_TRUE(left("1-,3-,4-")) << (IsStandIn() ? StandinLog().Text(mark) : "");
    if (IsStandIn()) {
        // The rolled-back transaction's mark of its row went with its rollback.
        EXPECT_NE(StandinLog().Text(mark).find("ROLLBACK"), std::string::npos) << StandinLog().Text(mark);
    }
    EXPECT_EQ(a->Transaction(OP_ENDCMTCTL), 0);
    EXPECT_EQ(b->Transaction(OP_ENDCMTCTL), 0);

    // Without a transaction a delete is carried out at once; the COMMIT that follows has nothing to do.
    ASSERT_EQ(a->Lock(3), 0) << a->Error();
    ASSERT_EQ(a->Delete(3), 0) << a->Error();
    EXPECT_TRUE(left("1-,4-")) << (IsStandIn() ? StandinLog().Text(mark) : "");
    EXPECT_EQ(a->Transaction(OP_COMMIT), 0) << a->Error();
    EXPECT_TRUE(left("1-,4-")) << (IsStandIn() ? StandinLog().Text(mark) : "");
    if (IsStandIn()) {
        EXPECT_EQ(StandinUnanswered(mark), "") << StandinLog().Text(mark);
    }
}

INSTANTIATE_TEST_SUITE_P(Oracle, Outcomes,
                         ::testing::Values(tDbms::StandIn("ORACLE"), tDbms::StandIn("TIBERO"),
                                           tDbms::StandIn("ORACLEODBC")),
                         DbmsParamName);

} // namespace
} // namespace vandrel::test
