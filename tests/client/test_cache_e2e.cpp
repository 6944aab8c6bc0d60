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
        wa_ = ZQ_Open(conn_, table, 0, 0);
        return connected_ && wa_ > 0 && ZQ_SetKey(conn_, wa_, 2) == 0;
    }
    void SetText(const char *field, const char *text, size_t length) {
        std::string padded(text);
        padded.resize(length, ' ');
        ZQ_SetInternalFld(conn_, wa_, field, padded.c_str());
    }
    std::string Move(int16_t status) {
        auto text = [&](const char *field, size_t length) {
            const char *value = ZQ_GetInternalFld(conn_, wa_, field);
            std::string s = value != nullptr ? std::string(value, length) : "";
            while (!s.empty() && (s.back() == ' ' || s.back() == '\0'))
                s.pop_back();
            return s.empty() ? std::string("-") : s;
        };
        return std::to_string(status) + " " + std::to_string(ZQ_RecNo(conn_, wa_)) + " " +
               std::to_string(ZQ_Bof(conn_, wa_) ? 1 : 0) + std::to_string(ZQ_Eof(conn_, wa_) ? 1 : 0) + " " +
               text("A1_COD", 6) + " " + text("A1_NOME", 20);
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
};

class CacheEndToEnd : public ::testing::Test {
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
    static tTableServer *server_;
    static bool started_;
};

tTableServer *CacheEndToEnd::server_ = nullptr;
bool CacheEndToEnd::started_ = false;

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
    tTableServer maria(mysql, tDbms::MySQL);
    ASSERT_TRUE(maria.Start()) << maria.Failure();
    const struct {
        const char *lock;
        std::vector<const char *> unlocks;
        const char *table;
    } locks[] = {{"multlock 2,4", {"unlock 2", "unlock 4"}, "T_KVMULT"}, {"flock", {"funlock"}, "T_KVFLOCK"}};
    for (tTableServer *server : {server_, &maria})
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
