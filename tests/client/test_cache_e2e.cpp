// labels: pg mariadb e2e
// The client cache end to end on the real server and PostgreSQL (MariaDB too for the writes under locks): a
// second client process caches a table while this process changes it; the lock server's notices free the
// cached data, a cut or silent notification link makes the cache stand aside until the link is back, and a
// write under a lock is based on the row, not on a cached image.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/include/kvapi.h"
#include "tests/lib_vandrel/dbserver/tableserver.h"
#include "tests/support/childprocess.h"
#include "tests/support/tcpproxy.h"
#include "tests/support/testenv.h"
#include "tests/support/vandrelprocess.h"

namespace vandrel::test {
namespace {

// The caching program as a child process: one command a line, one answer a line. Its standard output holds
// its answers only (the library writes nothing there); the library's log goes where the kvapi.ini of its
// directory says.
class tCacheWalker {
public:
    // The program's current directory and the file of its standard error: by default those of the test.
    tCacheWalker(uint16_t port, const char *environment, const std::string &dir = "",
                 const std::string &errorFile = "")
        : child_({KVAPI_CACHEWALK_PATH, std::to_string(port), environment}, Options(dir, errorFile)) {}
    std::string Line() { return child_.Line(std::chrono::seconds(30), "line"); }
    void Send(const std::string &command) { child_.Send(command); }
    std::string Ask(const std::string &command) { return child_.Ask(command); }
    // Switches the cache on. The link may take longer than the command's short wait on a loaded machine: it
    // goes on connecting, and the command succeeds once it is ready.
    bool CacheOn() {
        for (int i = 0; i < 50; ++i) {
            if (Ask("cache on").substr(0, 2) == "0 ")
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    // Ready, caching on, and the table open.
    bool OpenCached(const std::string &table) {
        return Line() == "READY" && CacheOn() && std::atoi(Ask("open " + table).c_str()) == 1;
    }
    // Reopens the table and reads it with read until its cache holds that one record again (the link is
    // ready again, and the table registered under its location).
    bool CachesAgain(const std::string &read) {
        for (int i = 0; i < 100; ++i) {
            Ask("reopen");
            Ask(read);
            if (Ask("info").find("records:1;") != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    // Waits until the table's record-cache clears pass count.
    bool WaitForClears(int count) {
        for (int i = 0; i < 200 && !child_.Expired(); ++i) {
            if (std::atoi(Ask("clears").c_str()) > count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }
    const std::string &Output() const { return child_.Output(); }

private:
    static tChildProcess::tOptions Options(const std::string &dir, const std::string &errorFile) {
        tChildProcess::tOptions options;
        options.dir = dir;
        options.errorFile = errorFile;
        return options;
    }
    tChildProcess child_;
};

// This process's own session, uncached: it changes the table and answers the same moves from the server.
class tSession {
public:
    explicit tSession(int port, const std::string &environment = tTableServer::kEnvironment) {
        conn_ = ZQ_GetQorConn(0, static_cast<int16_t>(port));
        connected_ = ZQ_Connect(conn_, "127.0.0.1", environment.c_str(), "changer") == 0;
    }
    ~tSession() { ZQ_Release(conn_); }
    bool Open(const char *table) {
        table_ = table;
        wa_ = ZQ_Open(conn_, table, 0, 0);
        return connected_ && wa_ > 0 && ZQ_SetKey(conn_, wa_, 2) == 0;
    }
    void SetText(const char *field, const char *text, size_t length) {
        std::string padded(text);
        padded.resize(length, ' ');
        ZQ_SetInternalFld(conn_, wa_, field, padded.c_str());
    }
    // Switches caching on for the work areas opened after it (one opened before has no cache): true once
    // its link is ready.
    bool CacheOn() {
        for (int i = 0; i < 50; ++i) {
            char *out = nullptr;
            const int16_t status = ZQ_APICache(conn_, "SET_CACHE=ON", &out);
            ZQ_FreeMem(out);
            if (status == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    std::string Text(int16_t wa, const char *field, size_t length) {
        const char *value = ZQ_GetInternalFld(conn_, wa, field);
        std::string s = value != nullptr ? std::string(value, length) : "";
        while (!s.empty() && (s.back() == ' ' || s.back() == '\0'))
            s.pop_back();
        return s.empty() ? std::string("-") : s;
    }
    std::string Move(int16_t status) {
        return std::to_string(status) + " " + std::to_string(ZQ_RecNo(conn_, wa_)) + " " +
               std::to_string(ZQ_Bof(conn_, wa_) ? 1 : 0) + std::to_string(ZQ_Eof(conn_, wa_) ? 1 : 0) + " " +
               Text(wa_, "A1_COD", 6) + " " + Text(wa_, "A1_NOME", 20);
    }
    std::string Value() {
        const char *field = ZQ_GetInternalFld(conn_, wa_, "A1_VAL");
        double value = 0;
        if (field != nullptr)
            std::memcpy(&value, field, sizeof value);
        std::ostringstream text;
        text << value;
        return text.str();
    }
    // A move by its command ("first", "goto <n>", "skip <n>"), with the value after the name, or "query <n>":
    // the name of record n read by a query (which the cache reads whole). A move that finds nothing answers
    // its status alone: where it leaves the work area follows the table's last record number, which a
    // rolled-back append leaves raised for the session that made it.
    std::string Ask(const std::string &command) {
        std::istringstream in(command);
        std::string verb;
        int n = 0;
        in >> verb >> n;
        if (verb == "query") {
            const std::string sql =
                "select A1_NOME from " + table_ + " where R_E_C_N_O_ = " + std::to_string(n);
            const int16_t query = ZQ_Query(conn_, sql.c_str());
            if (query <= 0)
                return "query " + std::to_string(query);
            const int16_t status = ZQ_First(conn_, query);
            const std::string answer = std::to_string(status) + " " + Text(query, "A1_NOME", 20);
            ZQ_Close(conn_, query);
            return answer;
        }
        const int16_t status = verb == "first"  ? ZQ_First(conn_, wa_)
                               : verb == "goto" ? ZQ_ChainR(conn_, wa_, 0, n)
                               : verb == "skip" ? ZQ_Skip(conn_, wa_, 0, n)
                                                : -1;
        return status < 0 ? std::to_string(status) : Move(status) + " " + Value();
    }
    // What follows name in the status of the table's cache: empty without one.
    std::string CacheInfo(const char *name) {
        char *out = nullptr;
        ZQ_APICache(conn_, "GET_ISAM_INFO", &out);
        const std::string info = out != nullptr ? out : "";
        ZQ_FreeMem(out);
        const size_t at = info.find("table:" + table_ + ";");
        const size_t found = at == std::string::npos ? at : info.find(name, at);
        return found == std::string::npos ? std::string() : info.substr(found + std::strlen(name));
    }
    // The record-cache clears of the table's cache (-1 without one).
    int Clears() {
        const std::string clears = CacheInfo("clears:");
        const size_t comma = clears.find(',');
        return comma == std::string::npos ? -1 : std::atoi(clears.c_str() + comma + 1);
    }
    // The record-cache hits of the table's cache (-1 without one).
    int RecordHits() {
        const std::string hits = CacheInfo("record_hit:");
        return hits.empty() ? -1 : std::atoi(hits.c_str());
    }
    // Ends the session's database session from outside, as a crash of its backend would.
    bool KillDbSession(const tTableServer &server) {
        // Its id, as "(ID <n>)".
        char text[64] = {};
        const char *digits =
            ZQ_GetDBSID(conn_, text, sizeof text) > 1 ? std::strpbrk(text, "0123456789") : nullptr;
        if (digits == nullptr)
            return false;
        const std::string id = std::to_string(std::atol(digits));
        return server.Db().Run(server.IsMySQL() ? "kill connection " + id
                                                : "select pg_terminate_backend(" + id + ")") ==
               (server.IsMySQL() ? "" : "t");
    }
    // The answers of the commands, one a line.
    std::string Answers(const std::vector<std::string> &commands) {
        std::string answers;
        for (const std::string &command : commands)
            answers += Ask(command) + "\n";
        return answers;
    }
    std::string Goto(int recno) { return Move(ZQ_ChainR(conn_, wa_, 0, recno)); }
    std::string Skip(int count) { return Move(ZQ_Skip(conn_, wa_, 0, count)); }
    std::string Seek(const char *key) {
        return Move(ZQ_Seek2(conn_, wa_, key, static_cast<int16_t>(strlen(key)), 0));
    }
    std::string First() { return Move(ZQ_First(conn_, wa_)); }
    // Under a lock: reads the record, adds delta to its A1_VAL and updates it.
    int16_t Add(int recno, double delta) {
        int16_t status = ZQ_Lock(conn_, wa_, recno);
        if (status != 0)
            return status;
        double value = 0;
        std::memcpy(&value, ZQ_GetInternalFld(conn_, wa_, "A1_VAL"), sizeof value);
        value += delta;
        ZQ_SetInternalFld(conn_, wa_, "A1_VAL", &value);
        status = ZQ_UpdateR(conn_, wa_, 0, recno);
        const int16_t unlocked = ZQ_UnLock(conn_, wa_, recno);
        return status != 0 ? status : unlocked;
    }
    void *conn_ = nullptr;
    int16_t wa_ = 0;
    bool connected_ = false;
    std::string table_;
};

class CacheEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string pg = EnvOrEmpty("VANDREL_TEST_PG");
        if (pg.empty())
            return;
        server_ = new tTableServer(pg);
        server_->AddEnvironment(kSnapshot, {{"IsolationLevel", "3"}});
        started_ = server_->Start();
    }
    static void TearDownTestSuite() {
        delete maria_;
        maria_ = nullptr;
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        VANDREL_REQUIRE_ENV(pg, "VANDREL_TEST_PG");
        ASSERT_TRUE(started_) << server_->Failure();
    }
    // The MariaDB server of the tests that run on both DBMSs, started by the first of them.
    static tTableServer *Maria(const std::string &mysql) {
        if (maria_ == nullptr) {
            maria_ = new tTableServer(mysql, tDbms::MySQL);
            maria_->AddEnvironment(kDirty, {{"IsolationLevel", "1"}});
            mariaStarted_ = maria_->Start();
        }
        return mariaStarted_ ? maria_ : nullptr;
    }
    // An environment whose transactions read from a snapshot (repeatable read).
    static constexpr const char *kSnapshot = "E2ESNAP";
    // One whose sessions read what other transactions have not committed (read uncommitted).
    static constexpr const char *kDirty = "E2EDIRTY";
    static tTableServer *server_;
    static bool started_;
    static tTableServer *maria_;
    static bool mariaStarted_;
};

tTableServer *CacheEndToEnd::server_ = nullptr;
bool CacheEndToEnd::started_ = false;
tTableServer *CacheEndToEnd::maria_ = nullptr;
bool CacheEndToEnd::mariaStarted_ = false;

TEST_F(CacheEndToEnd, NoticesOfAnotherProcessReachTheCacheAndALostLinkBypassesIt) {
    ASSERT_EQ(server_->MakeTable("T_KVCACHE", 30), "");
    tTcpProxy proxy(static_cast<uint16_t>(server_->Port()));
    tCacheWalker a(proxy.Port(), tTableServer::kEnvironment);
    ASSERT_TRUE(a.OpenCached("T_KVCACHE"));
    const int link = proxy.Accepted();

    // A walks the table in code order and seeks: everything is cached now.
    a.Ask("first");
    for (int i = 0; i < 30; ++i)
        a.Ask("skip 1");
    a.Ask("goto 3");
    a.Ask("seek C028");
    const std::string info = a.Ask("info");
    EXPECT_NE(info.find("records:30;"), std::string::npos) << info;
    const int clears = std::atoi(a.Ask("clears").c_str());

    // B changes a record under its lock, inserts one and deletes one.
    tSession b(server_->Port());
    ASSERT_TRUE(b.Open("T_KVCACHE"));
    ASSERT_EQ(ZQ_Lock(b.conn_, b.wa_, 3), 0);
    b.SetText("A1_NOME", "CHANGED3", 20);
    ASSERT_EQ(ZQ_UpdateR(b.conn_, b.wa_, 0, 3), 0);
    ASSERT_EQ(ZQ_UnLock(b.conn_, b.wa_, 3), 0);
    ZQ_InitRecord(b.conn_, b.wa_);
    b.SetText("A1_COD", "C000", 6);
    b.SetText("A1_NOME", "INSERTED", 20);
    ASSERT_EQ(ZQ_Write(b.conn_, b.wa_), 0);
    ASSERT_EQ(ZQ_Lock(b.conn_, b.wa_, 5), 0);
    ASSERT_EQ(ZQ_DeleteR(b.conn_, b.wa_, 5), 0);
    ASSERT_EQ(ZQ_UnLock(b.conn_, b.wa_, 5), 0);
    ASSERT_TRUE(a.WaitForClears(clears)) << a.Ask("info");

    // A now answers with B's data, the same moves as B's own uncached session.
    EXPECT_EQ(a.Ask("goto 3"), b.Goto(3));
    EXPECT_NE(b.Goto(3).find("CHANGED3"), std::string::npos);
    EXPECT_EQ(a.Ask("seek C028"), b.Seek("C028"));
    EXPECT_EQ(a.Ask("first"), b.First());
    EXPECT_NE(b.First().find("INSERTED"), std::string::npos);
    EXPECT_EQ(a.Ask("goto 6"), b.Goto(6));
    EXPECT_EQ(a.Ask("skip 1"), b.Skip(1)); // over the deleted record
    EXPECT_EQ(a.Ask("skip -1"), b.Skip(-1));
    // Walked again, the table is cached again and still answers the same.
    a.Ask("goto 6");
    a.Ask("skip 1");
    a.Ask("goto 6");
    b.Goto(6);
    EXPECT_EQ(a.Ask("skip 1"), b.Skip(1));

    // The link is cut and kept down: A reads from the server, not from its cache.
    const int before = std::atoi(a.Ask("clears").c_str());
    proxy.Block(true);
    proxy.Cut(link);
    ASSERT_TRUE(a.WaitForClears(before));
    EXPECT_NE(a.Ask("goto 2").find("NAME2"), std::string::npos);
    ASSERT_EQ(server_->Db().Run("update T_KVCACHE set A1_NOME = 'SQLCHANGED' where R_E_C_N_O_ = 2"), "");
    EXPECT_NE(a.Ask("goto 2").find("SQLCHANGED"), std::string::npos);
    EXPECT_EQ(a.Ask("goto 3"), b.Goto(3));

    // Back again: a table opened anew is cached under the link's new location.
    proxy.Block(false);
    EXPECT_TRUE(a.CachesAgain("goto 3")) << a.Ask("info");
    // Its notices arrive there: a change under B's lock frees it again.
    const int cleared = std::atoi(a.Ask("clears").c_str());
    ASSERT_EQ(ZQ_Lock(b.conn_, b.wa_, 3), 0);
    b.SetText("A1_NOME", "AGAIN3", 20);
    ASSERT_EQ(ZQ_UpdateR(b.conn_, b.wa_, 0, 3), 0);
    ASSERT_EQ(ZQ_UnLock(b.conn_, b.wa_, 3), 0);
    ASSERT_TRUE(a.WaitForClears(cleared));
    EXPECT_NE(a.Ask("goto 3").find("AGAIN3"), std::string::npos);
}

// The link's server falls silent: the relay holds what the server sends on the link, so neither a notice nor
// the answer to a poll arrives, while the link itself stays open. Another process changes a cached record
// under its lock meanwhile. The caching process takes the link for lost once a poll has gone unanswered for
// three of the lock server's waits: it stops serving the old row, and caches again once a new link answers.
TEST_F(CacheEndToEnd, ALinkWhoseServerFallsSilentIsLostAndTheCacheStandsAside) {
    ASSERT_EQ(server_->MakeTable("T_KVSILENT", 5), "");
    tTcpProxy proxy(static_cast<uint16_t>(server_->Port()));
    tCacheWalker a(proxy.Port(), tTableServer::kEnvironment);
    ASSERT_TRUE(a.OpenCached("T_KVSILENT"));
    const int link = proxy.Accepted();
    a.Ask("goto 3");
    ASSERT_NE(a.Ask("goto 3").find("NAME3"), std::string::npos);
    ASSERT_NE(a.Ask("info").find("records:1;"), std::string::npos) << a.Ask("info");

    proxy.Hold(link, true);
    tSession b(server_->Port());
    ASSERT_TRUE(b.Open("T_KVSILENT"));
    ASSERT_EQ(ZQ_Lock(b.conn_, b.wa_, 3), 0);
    b.SetText("A1_NOME", "SILENT3", 20);
    ASSERT_EQ(ZQ_UpdateR(b.conn_, b.wa_, 0, 3), 0);
    ASSERT_EQ(ZQ_UnLock(b.conn_, b.wa_, 3), 0);
    const auto start = std::chrono::steady_clock::now();
    auto seconds = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    std::string seen;
    while (seconds() < 60) {
        seen = a.Ask("goto 3");
        if (seen.find("SILENT3") != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_NE(seen.find("SILENT3"), std::string::npos) << "the old row was served for 60 s: " << seen;
    // Three waits of 5 s from the last poll sent, and some room for a loaded machine.
    EXPECT_LT(seconds(), 30);

    // A new link answers: a table opened anew is cached again.
    EXPECT_TRUE(a.CachesAgain("goto 3")) << a.Ask("info");
    EXPECT_NE(a.Ask("goto 3").find("SILENT3"), std::string::npos);
}

// A caching process holds images of two records older than their rows: one changed by SQL (which sends no
// notice), one changed through the gateway by another process while the notice is held on its way. It locks
// both (MultLock of the two, or a lock of the whole table), reads each, adds 1 to its value and writes it:
// the rows keep the other writer's +100, on PostgreSQL and MariaDB.
TEST_F(CacheEndToEnd, AWriteAfterMultLockOrFLockIsBasedOnTheRowNotTheCache) {
    VANDREL_REQUIRE_ENV(mysql, "VANDREL_TEST_MYSQL");
    tTableServer *maria = Maria(mysql);
    ASSERT_NE(maria, nullptr) << maria_->Failure();
    const struct {
        const char *lock;
        std::vector<const char *> unlocks;
        const char *table;
    } locks[] = {{"multlock 2,4", {"unlock 2", "unlock 4"}, "T_KVMULT"}, {"flock", {"funlock"}, "T_KVFLOCK"}};
    for (tTableServer *server : {server_, maria})
        for (const auto &way : locks) {
            SCOPED_TRACE(std::string(DbmsName(server->Dbms())) + " " + way.lock);
            const std::string table = way.table;
            ASSERT_EQ(server->MakeTable(table, 5), "");
            tTcpProxy proxy(static_cast<uint16_t>(server->Port()));
            tCacheWalker a(proxy.Port(), server->Environment().c_str());
            ASSERT_TRUE(a.OpenCached(table));
            const int link = proxy.Accepted();
            for (const char *read : {"goto 2", "goto 4", "goto 2", "goto 4"})
                a.Ask(read);
            ASSERT_NE(a.Ask("info").find("records:2;"), std::string::npos) << a.Ask("info");

            ASSERT_EQ(server->Db().Run("update " + table + " set A1_VAL = A1_VAL + 100 where R_E_C_N_O_ = 2"),
                      "");
            proxy.Hold(link, true);
            tSession b(server->Port(), server->Environment());
            ASSERT_TRUE(b.Open(table.c_str()));
            ASSERT_EQ(b.Add(4, 100), 0);

            ASSERT_EQ(a.Ask(way.lock), "0");
            EXPECT_EQ(a.Ask("add 2 1"), "0 103");
            EXPECT_EQ(a.Ask("add 4 1"), "0 106");
            for (const char *unlock : way.unlocks)
                EXPECT_EQ(a.Ask(unlock), "0");
            proxy.Hold(link, false);
            EXPECT_EQ(server->Db().List("select A1_VAL from " + table +
                                        " where R_E_C_N_O_ in (2, 4) order by R_E_C_N_O_"),
                      "104,107");
        }
}

// A caching program changes a table inside a transaction. While the transaction is open another connection of
// the program, which shares its caches, reads the rows as committed, and the program its own changes even
// once the other connection has cached the committed rows. When the transaction does not commit (it is
// rolled back, its commit fails as the program's database session was killed, or the program's connection
// is lost), neither of them is answered afterwards what it wrote; when it commits, both read the change. The
// ways an image of the transaction could enter the caches: the update's own image (the sequence of a lock,
// VAL 99 and a rollback that a workload found), a read after an update by SQL text, an append and the first
// record after it, a delete and a walk over it, a query after an update. Every read is compared with an
// uncached session's, and the rows by SQL, on PostgreSQL and MariaDB.
TEST_F(CacheEndToEnd, WhatATransactionWroteReachesTheCachesOnlyOnceItCommitted) {
    VANDREL_REQUIRE_ENV(mysql, "VANDREL_TEST_MYSQL");
    tTableServer *maria = Maria(mysql);
    ASSERT_NE(maria, nullptr) << maria_->Failure();
    enum class tEnd { Rollback, FailedCommit, Lost, Commit };
    struct tCase {
        const char *name;
        std::function<void(tSession &)> change; // by the program, inside the transaction
        std::vector<std::string> reads;         // compared with the uncached session's
        const char *own; // in the program's reads inside the transaction, and after it only once committed
        tEnd end;
        const char *rows; // the table by SQL afterwards: rows, changed rows, record 3's value
    };
    auto update = [](tSession &a) {
        ASSERT_EQ(ZQ_Lock(a.conn_, a.wa_, 3), 0);
        const double value = 99;
        ZQ_SetInternalFld(a.conn_, a.wa_, "A1_VAL", &value);
        a.SetText("A1_NOME", "TXUPDATE3", 20);
        ASSERT_EQ(ZQ_UpdateR(a.conn_, a.wa_, 0, 3), 0);
    };
    auto bySql = [](tSession &a) {
        const std::string sql =
            "update " + a.table_ + " set A1_NOME = 'TXSQL3', A1_VAL = 99 where R_E_C_N_O_ = 3";
        ASSERT_EQ(ZQ_Execute(a.conn_, sql.c_str(), 0), 0);
        ASSERT_NE(a.Goto(3).find("TXSQL3"), std::string::npos);
    };
    auto append = [](tSession &a) {
        ZQ_InitRecord(a.conn_, a.wa_);
        a.SetText("A1_COD", "C000", 6);
        a.SetText("A1_NOME", "TXNEW", 20);
        ASSERT_EQ(ZQ_Write(a.conn_, a.wa_), 0);
        ASSERT_NE(a.First().find("TXNEW"), std::string::npos);
    };
    auto remove = [](tSession &a) {
        ASSERT_EQ(ZQ_Lock(a.conn_, a.wa_, 3), 0);
        ASSERT_EQ(ZQ_DeleteR(a.conn_, a.wa_, 3), 0);
        a.Goto(4);
        ASSERT_NE(a.Skip(1).find("NAME2"), std::string::npos);
    };
    auto queried = [&](tSession &a) {
        update(a);
        const std::string answer = a.Ask("query 3");
        ASSERT_NE(answer.find("TXUPDATE3"), std::string::npos) << answer;
    };
    const char *kept = "5|0|4.5"; // as made
    const tCase cases[] = {
        {"update under a lock, rollback", update, {"goto 3"}, "TXUPDATE3", tEnd::Rollback, kept},
        {"update by SQL and a read, rollback", bySql, {"goto 3"}, "TXSQL3", tEnd::Rollback, kept},
        {"append and the first record, rollback", append, {"first", "goto 6"}, "TXNEW", tEnd::Rollback, kept},
        {"delete and a walk over it, rollback", remove, {"goto 4", "skip 1"}, "NAME2", tEnd::Rollback, kept},
        {"update and a query, rollback", queried, {"query 3"}, "TXUPDATE3", tEnd::Rollback, kept},
        {"update under a lock, failed commit", update, {"goto 3"}, "TXUPDATE3", tEnd::FailedCommit, kept},
        {"update under a lock, lost connection", update, {"goto 3"}, "TXUPDATE3", tEnd::Lost, kept},
        {"update under a lock, commit", update, {"goto 3"}, "TXUPDATE3", tEnd::Commit, "5|1|99"},
    };
    int n = 0;
    for (tTableServer *server : {server_, maria}) {
        for (const tCase &c : cases) {
            SCOPED_TRACE(std::string(DbmsName(server->Dbms())) + ": " + c.name);
            const std::string table = "T_KVROLL" + std::to_string(++n);
            ASSERT_EQ(server->MakeTable(table, 5), "");
            // Both caching connections through one relay, so that they share the caches of its address; the
            // program's own connections come last, so that they can be cut alone.
            tTcpProxy proxy(static_cast<uint16_t>(server->Port()));
            tSession other(proxy.Port(), server->Environment());
            ASSERT_TRUE(other.CacheOn() && other.Open(table.c_str()));
            const int before = proxy.Accepted();
            tSession a(proxy.Port(), server->Environment());
            ASSERT_TRUE(a.CacheOn() && a.Open(table.c_str()));
            tSession b(server->Port(), server->Environment());
            ASSERT_TRUE(b.Open(table.c_str()));
            for (tSession *s : {&other, &a, &b})
                ASSERT_EQ(ZQ_SetDeleted(s->conn_, s->wa_, 1), 0);
            const std::string committed = b.Answers(c.reads);
            ASSERT_EQ(committed.find(c.own), std::string::npos) << committed;

            ASSERT_EQ(ZQ_StrCmtCtl(a.conn_), 0);
            ASSERT_NO_FATAL_FAILURE(c.change(a));
            EXPECT_EQ(other.Answers(c.reads), committed) << "the other connection, the transaction open";
            EXPECT_NE(a.Answers(c.reads).find(c.own), std::string::npos) << "the program's own reads";
            if (c.end == tEnd::Rollback || c.end == tEnd::Commit) {
                ASSERT_EQ(c.end == tEnd::Commit ? ZQ_Commit(a.conn_, "kept") : ZQ_Rollbk(a.conn_), 0);
                ASSERT_EQ(ZQ_EndCmtCtl(a.conn_), 0);
            } else if (c.end == tEnd::FailedCommit) {
                ASSERT_TRUE(a.KillDbSession(*server));
                EXPECT_NE(ZQ_Commit(a.conn_, "rolled"), 0);
            } else {
                proxy.Cut(before + 1);
                EXPECT_NE(ZQ_Commit(a.conn_, "lost"), 0);
            }

            const std::string now = b.Answers(c.reads);
            EXPECT_EQ(now.find(c.own) != std::string::npos, c.end == tEnd::Commit) << now;
            EXPECT_EQ(other.Answers(c.reads), now) << "the other connection, after";
            const std::string own = a.Answers(c.reads);
            if (c.end == tEnd::Rollback || c.end == tEnd::Commit)
                EXPECT_EQ(own, now) << "the program, after";
            else
                EXPECT_EQ(own.find(c.own), std::string::npos) << own;
            EXPECT_EQ(
                server->Db().Run("select count(*), sum(case when A1_NOME like 'TX%' or D_E_L_E_T_ <> ' ' "
                                 "then 1 else 0 end), max(case when R_E_C_N_O_ = 3 then A1_VAL end) from " +
                                 table),
                c.rows);
        }
    }
}

// Inside a transaction at repeatable read a read answers the row as the transaction's snapshot holds it:
// after another process changed it under its lock, and the notice of that freed the caching program's cache,
// the program's read inside its transaction still finds the old row. That image is not the row, and the
// program's reads after the commit find the row, not the snapshot's image kept in the cache.
TEST_F(CacheEndToEnd, ARowReadFromATransactionsSnapshotIsNotKeptInTheCache) {
    ASSERT_EQ(server_->MakeTable("T_KVSNAP", 5), "");
    const std::string environment = server_->Environment(kSnapshot);
    tSession a(server_->Port(), environment);
    ASSERT_TRUE(a.CacheOn() && a.Open("T_KVSNAP"));
    tCacheWalker b(static_cast<uint16_t>(server_->Port()), environment.c_str());
    ASSERT_EQ(b.Line(), "READY");
    ASSERT_EQ(std::atoi(b.Ask("open T_KVSNAP").c_str()), 1);
    // A record in the cache, so that the clears count the notice.
    ASSERT_NE(a.Goto(4).find("NAME4"), std::string::npos);
    const int clears = a.Clears();
    ASSERT_GE(clears, 0);

    ASSERT_EQ(ZQ_StrCmtCtl(a.conn_), 0);
    ASSERT_EQ(a.Ask("goto 2"), "0 2 00 C004 NAME2 3") << "the snapshot begins";
    ASSERT_EQ(b.Ask("multlock 2"), "0");
    ASSERT_EQ(b.Ask("add 2 100"), "0 3");
    ASSERT_EQ(b.Ask("unlock 2"), "0");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (a.Clears() <= clears && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_GT(a.Clears(), clears) << "no notice of the change within 30 s";
    EXPECT_EQ(a.Ask("goto 2"), "0 2 00 C004 NAME2 3") << "the snapshot's row";
    ASSERT_EQ(ZQ_Commit(a.conn_, "snapshot"), 0);
    ASSERT_EQ(ZQ_EndCmtCtl(a.conn_), 0);

    EXPECT_EQ(a.Ask("goto 2"), "0 2 00 C004 NAME2 103");
    EXPECT_EQ(server_->Db().Run("select A1_VAL from T_KVSNAP where R_E_C_N_O_ = 2"), "103");
}

// A caching program holds the image of a record older than its row (changed by SQL, which sends no notice).
// Inside a transaction, where a lock's reply does not enter the cache, it locks the record, reads it, adds 1
// to its value and commits: the row keeps the other writer's +100. A read of a record its unit of work did
// not change is still a cache hit. On PostgreSQL and MariaDB.
TEST_F(CacheEndToEnd, AWriteUnderALockInsideATransactionIsBasedOnTheRowNotTheCache) {
    VANDREL_REQUIRE_ENV(mysql, "VANDREL_TEST_MYSQL");
    tTableServer *maria = Maria(mysql);
    ASSERT_NE(maria, nullptr) << maria_->Failure();
    for (tTableServer *server : {server_, maria}) {
        SCOPED_TRACE(DbmsName(server->Dbms()));
        ASSERT_EQ(server->MakeTable("T_KVTXLOCK", 5), "");
        tSession a(server->Port(), server->Environment());
        ASSERT_TRUE(a.CacheOn() && a.Open("T_KVTXLOCK"));
        ASSERT_EQ(a.Answers({"goto 2", "goto 4"}), "0 2 00 C004 NAME2 3\n0 4 00 C002 NAME4 6\n");
        ASSERT_EQ(server->Db().Run("update T_KVTXLOCK set A1_VAL = A1_VAL + 100 where R_E_C_N_O_ = 2"), "");

        ASSERT_EQ(ZQ_StrCmtCtl(a.conn_), 0);
        const int hits = a.RecordHits();
        EXPECT_EQ(a.Ask("goto 4"), "0 4 00 C002 NAME4 6");
        EXPECT_EQ(a.RecordHits(), hits + 1) << "a read inside the transaction of a table it did not change";
        ASSERT_EQ(ZQ_Lock(a.conn_, a.wa_, 2), 0);
        EXPECT_EQ(a.Ask("goto 2"), "0 2 00 C004 NAME2 103") << "the read under the lock";
        const double value = std::stod(a.Value()) + 1;
        ZQ_SetInternalFld(a.conn_, a.wa_, "A1_VAL", &value);
        ASSERT_EQ(ZQ_UpdateR(a.conn_, a.wa_, 0, 2), 0);
        ASSERT_EQ(ZQ_UnLock(a.conn_, a.wa_, 2), 0);
        ASSERT_EQ(ZQ_Commit(a.conn_, "locked"), 0);
        ASSERT_EQ(ZQ_EndCmtCtl(a.conn_), 0);
        EXPECT_EQ(server->Db().Run("select A1_VAL from T_KVTXLOCK where R_E_C_N_O_ = 2"), "104");
    }
}

// At read uncommitted another process reads what a transaction changed under a lock it has released, and
// caches it. The transaction does not commit (it is rolled back, its commit fails as its database session was
// killed, or its connection is cut): the end of it frees the other process's cache of the table, which then
// reads the row as it is. On MariaDB (PostgreSQL reads only committed rows).
TEST_F(CacheEndToEnd, ARowReadUncommittedLeavesTheCacheWhenItsTransactionDoesNotCommit) {
    VANDREL_REQUIRE_ENV(mysql, "VANDREL_TEST_MYSQL");
    tTableServer *maria = Maria(mysql);
    ASSERT_NE(maria, nullptr) << maria_->Failure();
    const std::string environment = maria->Environment(kDirty);
    enum class tEnd { Rollback, KilledSession, Cut };
    const struct {
        const char *name;
        tEnd end;
    } cases[] = {
        {"rollback", tEnd::Rollback}, {"killed session, commit", tEnd::KilledSession}, {"cut", tEnd::Cut}};
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string table = "T_KVDIRTY" + std::to_string(++n);
        ASSERT_EQ(maria->MakeTable(table, 5), "");
        tCacheWalker other(static_cast<uint16_t>(maria->Port()), environment.c_str());
        ASSERT_TRUE(other.OpenCached(table));
        // A record in the cache too, so that the record-cache clears count the notices.
        ASSERT_NE(other.Ask("goto 4").find("NAME4"), std::string::npos);
        tTcpProxy proxy(static_cast<uint16_t>(maria->Port()));
        tSession a(proxy.Port(), environment);
        ASSERT_TRUE(a.Open(table.c_str()));
        ASSERT_EQ(ZQ_StrCmtCtl(a.conn_), 0);
        ASSERT_EQ(ZQ_Lock(a.conn_, a.wa_, 3), 0);
        a.SetText("A1_NOME", "DIRTY3", 20);
        ASSERT_EQ(ZQ_UpdateR(a.conn_, a.wa_, 0, 3), 0);
        int clears = std::atoi(other.Ask("clears").c_str());
        ASSERT_EQ(ZQ_UnLock(a.conn_, a.wa_, 3), 0);
        ASSERT_TRUE(other.WaitForClears(clears)) << "the release's notice";
        ASSERT_NE(other.Ask("goto 3").find("DIRTY3"), std::string::npos)
            << "read uncommitted, into the cache";
        ASSERT_NE(other.Ask("goto 4").find("NAME4"), std::string::npos);

        clears = std::atoi(other.Ask("clears").c_str());
        if (c.end == tEnd::Rollback) {
            ASSERT_EQ(ZQ_Rollbk(a.conn_), 0);
        } else if (c.end == tEnd::KilledSession) {
            ASSERT_TRUE(a.KillDbSession(*maria));
            EXPECT_NE(ZQ_Commit(a.conn_, "killed"), 0);
        } else {
            proxy.Cut(1);
        }
        EXPECT_TRUE(other.WaitForClears(clears)) << "no notice at the end of the transaction";
        EXPECT_NE(other.Ask("goto 3").find("NAME3"), std::string::npos) << other.Ask("goto 3");
        EXPECT_EQ(maria->Db().Run("select trim(A1_NOME) from " + table + " where R_E_C_N_O_ = 3"), "NAME3");
    }
}

// B changes the table inside a transaction and releases the lock it did so under before the commit: the
// release's notice frees A's cache, and A reads again before the commit, the data still as committed. The end
// of the transaction sends the notice again, and A reads B's change once it has arrived. The ways: a record
// updated and unlocked, then committed; the same with the work area closed in place of the unlock and the
// transaction control ended in place of the commit; the lock released by closing a second work area of the
// table; rows inserted in bulk, whose first number the server locks while it stores them, then committed; a
// record updated and unlocked, then committed by a COMMIT sent as SQL text (alone, after a comment, behind
// another statement) and the transaction rolled back.
TEST_F(CacheEndToEnd, AChangeCommittedAfterItsUnlockReachesACacheThatReadInBetween) {
    struct tCase {
        const char *name;
        const char *probe;  // A's read
        const char *before; // what it finds before the commit
        const char *after;  // and after it
        std::function<void(tSession &, const std::string &)> change;
        std::function<int16_t(tSession &)> end;
    };
    enum class tRelease { Unlock, Close, CloseOther };
    auto underLock = [](tRelease release) {
        return [release](tSession &b, const std::string &table) {
            ASSERT_EQ(ZQ_Lock(b.conn_, b.wa_, 4), 0);
            b.SetText("A1_NOME", "INTX4", 20);
            ASSERT_EQ(ZQ_UpdateR(b.conn_, b.wa_, 0, 4), 0);
            if (release == tRelease::CloseOther) {
                // The session's locks of a table are one owner's: closing another work area of the table
                // releases the lock taken through the first one.
                const int16_t other = ZQ_Open(b.conn_, table.c_str(), 0, 0);
                ASSERT_GT(other, 0);
                ASSERT_EQ(ZQ_Close(b.conn_, other), 0);
                return;
            }
            const bool close = release == tRelease::Close;
            ASSERT_EQ(close ? ZQ_Close(b.conn_, b.wa_) : ZQ_UnLock(b.conn_, b.wa_, 4), 0);
        };
    };
    auto commit = [](tSession &b) { return ZQ_Commit(b.conn_, "intx"); };
    // The text commits in the DBMS; the rollback after it cannot take that back.
    auto commitText = [](const char *sql) {
        return [sql](tSession &b) {
            const int16_t status = ZQ_Execute(b.conn_, sql, 0);
            return status != 0 ? status : ZQ_Rollbk(b.conn_);
        };
    };
    const tCase cases[] = {
        {"unlock, commit", "goto 4", "NAME4", "INTX4", underLock(tRelease::Unlock), commit},
        {"close, end of the transaction control", "goto 4", "NAME4", "INTX4", underLock(tRelease::Close),
         [](tSession &b) { return ZQ_EndCmtCtl(b.conn_); }},
        {"another work area of the table closed, commit", "goto 4", "NAME4", "INTX4",
         underLock(tRelease::CloseOther), commit},
        {"bulk insert, commit", "seek C900", "-25 ", "BULK900",
         [](tSession &b, const std::string &table) {
             std::string data;
             auto put = [&](int32_t v) { data.append(reinterpret_cast<const char *>(&v), 4); };
             put(1);
             put(2);
             for (const std::string value : {"C900", "BULK900"}) {
                 put(static_cast<int32_t>(value.size()));
                 data += value;
             }
             ASSERT_EQ(ZQ_DBInsert(b.conn_, table.c_str(), "A1_COD,A1_NOME", data.data(),
                                   static_cast<int32_t>(data.size())),
                       0);
         },
         commit},
        {"unlock, COMMIT as SQL text, rollback", "goto 4", "NAME4", "INTX4", underLock(tRelease::Unlock),
         commitText("COMMIT")},
        {"unlock, a commented commit as SQL text, rollback", "goto 4", "NAME4", "INTX4",
         underLock(tRelease::Unlock), commitText("/* app */ commit work;")},
        {"unlock, a COMMIT behind another statement, rollback", "goto 4", "NAME4", "INTX4",
         underLock(tRelease::Unlock), commitText("select 1; COMMIT")},
    };
    int n = 0;
    for (const tCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string table = "T_KVCACHETRN" + std::to_string(++n);
        ASSERT_EQ(server_->MakeTable(table, 5), "");
        tCacheWalker a(server_->Port(), tTableServer::kEnvironment);
        ASSERT_TRUE(a.OpenCached(table));
        // A record in the cache too, so that the record-cache clears count the notices.
        ASSERT_NE(a.Ask("goto 4").find("NAME4"), std::string::npos);
        ASSERT_NE(a.Ask(c.probe).find(c.before), std::string::npos);

        tSession b(server_->Port());
        ASSERT_TRUE(b.Open(table.c_str()));
        ASSERT_EQ(ZQ_StrCmtCtl(b.conn_), 0);
        int clears = std::atoi(a.Ask("clears").c_str());
        ASSERT_NO_FATAL_FAILURE(c.change(b, table));
        ASSERT_TRUE(a.WaitForClears(clears)) << "the release's notice";
        // Read between the release and the commit, into the cache: still what is committed.
        a.Ask("goto 4");
        EXPECT_NE(a.Ask(c.probe).find(c.before), std::string::npos);
        EXPECT_NE(a.Ask("info").find("records:1;"), std::string::npos) << a.Ask("info");

        clears = std::atoi(a.Ask("clears").c_str());
        ASSERT_EQ(c.end(b), 0);
        EXPECT_EQ(
            server_->Db().Run("select count(*) from " + table + " where trim(A1_NOME) = '" + c.after + "'"),
            "1");
        ASSERT_TRUE(a.WaitForClears(clears)) << "no notice after the commit";
        EXPECT_NE(a.Ask(c.probe).find(c.after), std::string::npos) << a.Ask(c.probe);
        ZQ_EndCmtCtl(b.conn_);
    }
}

// Inside an application the library writes nothing to the program's standard output, whatever it logs: while
// its cache link is refused it repeats its failure where kvapi.ini says (a file, or standard error), each
// line whole, and the program's output holds its own answers only.
TEST_F(CacheEndToEnd, TheLibraryLogsWhereKvapiIniSaysAndNeverOnTheProgramsOutput) {
    struct Case {
        const char *name;
        const char *ini;
        const char *logFile; // where the lines must be, in the program's directory
        const char *prefix;  // how each line starts there
    };
    const Case cases[] = {
        {"to a file", "[GENERAL]\nLogFile=kvapi.log\n", "kvapi.log", "["},
        {"to standard error", "[GENERAL]\nLogToStdErr=1\n", "stderr.txt", "[Thread "},
    };
    const std::string failure = "[tCacheClientConnThread][ERROR] Failed to Connect to Lock Server";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        char pattern[] = "/tmp/kvapi-log-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        const std::string dir = pattern;
        std::ofstream(dir + "/kvapi.ini") << c.ini;
        auto read = [&](const char *name) {
            std::ifstream in(dir + "/" + name, std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            return text.str();
        };
        auto count = [&](const std::string &text) {
            int n = 0;
            for (size_t at = text.find(failure); at != std::string::npos; at = text.find(failure, at + 1))
                ++n;
            return n;
        };
        {
            tTcpProxy proxy(static_cast<uint16_t>(server_->Port()));
            tCacheWalker a(proxy.Port(), tTableServer::kEnvironment, dir, dir + "/stderr.txt");
            ASSERT_EQ(a.Line(), "READY");
            // From now on the lock server's link is taken and closed at once, attempt after attempt.
            proxy.Block(true);
            const std::string on = a.Ask("cache on");
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (count(read(c.logFile)) < 2 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const std::string log = read(c.logFile);
            ASSERT_GE(count(log), 2) << "no repeated link failure in " << c.logFile << " within 30 s:\n"
                                     << log;
            const std::string info = a.Ask("info");
            EXPECT_EQ(a.Output(), "READY\n" + on + "\n" + info + "\n");
            // Every line whole: each failure starts a line of its own with the logger's prefix.
            std::istringstream lines(log);
            for (std::string line; std::getline(lines, line);) {
                if (line.find(failure) != std::string::npos) {
                    EXPECT_EQ(line.rfind(c.prefix, 0), 0u) << line;
                }
            }
            EXPECT_EQ(log.back(), '\n');
            if (std::string(c.logFile) != "stderr.txt") {
                EXPECT_EQ(count(read("stderr.txt")), 0);
            }
        }
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
}

// A kvapi.ini whose reading logs a warning (a pass phrase too short for its key) while it also sends the log
// to standard error: the warning is the library's first line, which reads the log settings from the same
// file. The program goes on (here its connection to a closed port fails) and the warning reaches standard
// error.
TEST(LibraryLog, AWarningWhileKvapiIniIsReadIsLoggedAndTheProgramGoesOn) {
    char pattern[] = "/tmp/kvapi-log-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    std::ofstream(dir + "/kvapi.ini") << "[GENERAL]\nLogToStdErr=1\nPasswordPassPhrase=short\n";
    {
        tChildProcess::tOptions options;
        options.dir = dir;
        options.errorFile = dir + "/stderr.txt";
        options.deadline = std::chrono::seconds(30);
        tChildProcess walker(
            {KVAPI_CACHEWALK_PATH, std::to_string(FreeLoopbackPort()), tTableServer::kEnvironment}, options);
        ASSERT_TRUE(walker.Started());
        EXPECT_EQ(walker.Line(std::chrono::seconds(20), "the connection's failure"), "FAIL connect");
    }
    std::ifstream in(dir + "/stderr.txt", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("PasswordPassPhrase is shorter than 24"), std::string::npos) << text.str();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

} // namespace
} // namespace vandrel::test
