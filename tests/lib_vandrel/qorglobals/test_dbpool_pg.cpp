// labels: pg
// A pool of real PostgreSQL connections under load: fifty threads borrow, query and give back for thirty
// seconds while the maintenance runs beside them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lib_base/threads.h"
#include "lib_common/errorlog.h"
#include "lib_common/format.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbserver/connfactory.h"
#include "lib_vandrel/qorglobals/dbpool.h"
#include "lib_vandrel/qorglobals/qorglobals.h"
#include "lib_vandrel/qorglobals/serverparts.h"
#include "tests/lib_vandrel/dbconn/standin_connection.h"
#include "tests/support/pgserver.h"
#include "tests/support/testenv.h"

namespace vandrel {
namespace {

// Sets up global state around a real server: an ini file in a directory of its own, the globals
// built from it, and the configuration the connections read. The environment variable supplies the
// connection string.
class PoolLoad : public ::testing::Test {
protected:
    // Far below the number of threads, so that borrowers also meet an empty pool and stores meet a
    // full one.
    static constexpr int kMax = 6;

    void SetUp() override {
        VANDREL_REQUIRE_ENV(conn, "VANDREL_TEST_PG");
        conn_ = conn;
        std::string error;
        std::string schema = test::tPgSchema::Name(conn_, error);
        ASSERT_FALSE(schema.empty()) << error;
        // Set as application_name on the connections, so the backends of this test can be counted
        // apart from others on the same server.
        app_ = "vl_poolload_" + std::to_string(::getpid());
        dir_ = std::filesystem::temp_directory_path() / ("vpoolpg-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        SetProgramDir((dir_ / "vandrel").c_str());
        SetErrorLogPath((dir_ / "vandrel.log").c_str());
        ServerParts() = tServerParts();
        // The time-out of 1 s lets idle connections beyond the minimum of 3 come due for closing
        // during the load. The file is complete before the globals read it, as the temporary
        // stream closes with the statement.
        std::ofstream(dir_ / "vandrel.ini")
            << "[General]\n[POSTGRES/PLOAD]\nConnectionMode=2\nConnectionString=" << conn_
            << ";ConnSettings={set search_path to " << schema << ";set application_name to '" << app_
            << "'}\n"
            << "DBPoolMin=3\nDBPoolMax=" << kMax << "\nDBPoolTimeOut=1\n";
        globals_ = std::make_unique<tQORGlobals>((dir_ / "vandrel.ini").c_str(), nullptr);
        SetQORGlobals(globals_.get());
        tDBConnection::SetConfigCache(&globals_->Config());
    }
    void TearDown() override {
        // The configuration lives inside globals_, so the pointer to it is cleared first.
        tDBConnection::SetConfigCache(nullptr);
        globals_.reset();
        std::error_code ignored;
        // This runs also after a SetUp that ended early, when dir_ may still be empty; the form
        // with an error code reports a failure without throwing.
        std::filesystem::remove_all(dir_, ignored);
    }

    std::string conn_, app_;
    std::filesystem::path dir_;
    std::unique_ptr<tQORGlobals> globals_;
};

TEST_F(PoolLoad, NoConnectionIsHeldTwice) {
    tDBCommonEnv *pool = globals_->GetDBPool("PLOAD", "POSTGRES");
    ASSERT_EQ(pool, globals_->GetDBPool("PLOAD", "POSTGRES"));
    constexpr int kThreads = 50;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::mutex lock;
    // The server's session ids of the connections now in some thread's hands.
    std::set<std::string> inUse;
    std::atomic<int> doubled{0}, failures{0}, borrowed{0}, overfull{0}, peak{0};
    std::atomic<bool> done{false};
    // The first fill runs the environment's check-up, which makes the metadata tables.
    pool->Maintain(globals_.get());
    ASSERT_EQ(pool->Count(), 3);
    std::thread maintenance([&] {
        while (!done.load()) {
            pool->Maintain(globals_.get());
            overfull += pool->Count() > kMax;
            // Only this thread writes peak, so reading and then storing it loses no update.
            peak.store(std::max(peak.load(), test::CountPgBackends(conn_, app_)));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            test::tRecordingSession session;
            session.traceActive = false;
            while (std::chrono::steady_clock::now() < end) {
                std::unique_ptr<tDBConnection> connection = pool->RetrieveConnection(&session);
                // An empty pool gives null. The thread then opens a connection of its own, which
                // later goes to the pool like a borrowed one.
                if (connection)
                    ++borrowed;
                else if (!(connection = CreateDBConnection("POSTGRES", "PLOAD", "", "", false, false)) ||
                         !connection->Connect()) {
                    ++failures;
                    return;
                }
                tString pid;
                connection->GetDBSessionId(pid);
                {
                    std::lock_guard<std::mutex> guard(lock);
                    // The insert fails when the id is already in the set, which means another
                    // thread holds the same connection.
                    doubled += !inUse.insert(pid.c_str()).second;
                }
                {
                    // The statement goes before its connection is given back.
                    tAutoStatement statement(connection->CreateStatement());
                    if (!statement->ExecDirect("select count(*) from pg_class", "PoolLoad", true, false) ||
                        !statement->Fetch())
                        ++failures;
                }
                {
                    std::lock_guard<std::mutex> guard(lock);
                    // Has to come before the connection is given back. The other way round, the
                    // next borrower could insert the id while it is still listed, and a correct
                    // hand-over would count as doubled.
                    inUse.erase(pid.c_str());
                }
                pool->StoreConnection(std::move(connection));
            }
        });
    for (std::thread &t : threads)
        t.join();
    // Set only after the borrowers have ended, so the maintenance runs beside them to the last.
    done.store(true);
    maintenance.join();
    EXPECT_EQ(doubled.load(), 0);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(overfull.load(), 0);
    // More loans than threads: at least one thread was served by the pool repeatedly.
    EXPECT_GT(borrowed.load(), kThreads);
    // Fifty threads with one connection each and at most six in the pool make 56.
    EXPECT_LE(peak.load(), kThreads + kMax);
    EXPECT_LE(pool->Count(), kMax);
}

} // namespace
} // namespace vandrel
