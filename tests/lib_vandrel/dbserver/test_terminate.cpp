// labels: pg
// A kill from another thread while the session runs a long statement inside a transaction: the statement is
// cancelled, the session's locks stay until its own thread has rolled back (Done), then they are released.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "lib_vandrel/dbconn/statement.h"
#include "lib_common/tablekeyhash.h"
#include "lib_vandrel/dbserver/dbserver.h"
#include "lib_vandrel/lockserver/lockserver.h"
#include "tests/lib_vandrel/drivers/postgres/pgtestenv.h"

namespace vandrel::test {
namespace {

class Terminate : public PgTest {};

TEST_F(Terminate, CancelsTheStatementAndLeavesTheLocksToTheRollback) {
    const std::string table = Name("t_term");
    ASSERT_TRUE(Exec("create table " + table + " (id int, v int)"));
    ASSERT_TRUE(Exec("insert into " + table + " values (1, 0)"));

    tRecordLockServer engine;
    tDBServer session(nullptr);
    session.SetLockEngine(&engine);
    std::unique_ptr<tPostgresConnection> own = tPgTestEnv::Connect("PGT");
    ASSERT_TRUE(own);
    tDBConnection *db = own.get();
    db->SetDBServer(&session);
    session.SetConnection(std::move(own));

    const std::string key = "PGT|" + table;
    const int32_t bucket = TableKeyHash(key.c_str());
    const uint32_t owner = static_cast<uint32_t>(session.GetThreadId());
    ASSERT_TRUE(engine.RLock(owner, bucket, key.c_str(), 1, 0));

    std::atomic<bool> sleeping{false};
    bool slept = true;
    std::chrono::steady_clock::duration took{};
    std::thread work([&] {
        db->StrCmtCtl();
        std::unique_ptr<tStatement> update(db->CreateStatement());
        update->ExecDirect(("update " + table + " set v = 1").c_str(), "test", true, false);
        std::unique_ptr<tStatement> stmt(db->CreateStatement());
        tAutoRunningStmt running(stmt.get());
        auto start = std::chrono::steady_clock::now();
        sleeping = true;
        slept = stmt->ExecDirect("select pg_sleep(60)", "test", true, false);
        took = std::chrono::steady_clock::now() - start;
    });
    while (!sleeping)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    session.Terminate(true);
    work.join();
    EXPECT_FALSE(slept);
    EXPECT_LT(took, std::chrono::seconds(20));
    EXPECT_TRUE(session.IsTerminated());
    // The lock is still the session's: its changes are not rolled back yet.
    EXPECT_FALSE(engine.RLock(owner + 1, bucket, key.c_str(), 1, 0));

    session.Done();
    EXPECT_EQ(session.GetConnection(), nullptr);
    EXPECT_TRUE(engine.RLock(owner + 1, bucket, key.c_str(), 1, 0));
    EXPECT_EQ(Value("select v from " + table), "0");
    Exec("drop table " + table);
}

} // namespace
} // namespace vandrel::test
