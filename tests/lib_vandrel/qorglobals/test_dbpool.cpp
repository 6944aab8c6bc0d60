#include "lib_vandrel/qorglobals/dbpool.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "lib_common/configcache.h"
#include "lib_vandrel/lockserver/lockclock.h"
#include "tests/lib_vandrel/dbconn/standin_connection.h"

namespace vandrel {
namespace {

// A connection whose ping answer and connect outcome the test sets; it tells how often it was set up.
class tPoolTestConnection : public test::tStandInConnection {
public:
    tPoolTestConnection(const char *dbms, const char *alias, bool connects)
        : tStandInConnection(dbms, alias), connects_(connects) {}
    // May be changed while the pool already owns the connection, to let it die in there.
    bool alive = true;
    // Hands the outcome to the base class as well as to the caller, so that the two agree.
    bool Connect() override {
        Connected(connects_);
        return connects_;
    }
    bool Ping() override { return alive; }
    bool InitialCheckUp(tString &report) override {
        report = "check-up";
        return true;
    }
    void SetRealDelete(bool on) { Settings().RealDelete = on; }
    // Counts its calls, so a test can see that one trip through the pool clears the session's
    // parameters exactly once.
    bool ClearSessionParams() override {
        ++cleared;
        return true;
    }
    int cleared = 0;

private:
    bool connects_;
};

class DBPool : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running side by side from writing the same file.
        path_ = std::filesystem::temp_directory_path() / ("vdbpool-" + std::to_string(::getpid()) + ".ini");
    }
    void TearDown() override {
        // The connections hold a plain pointer to the cache, so it is taken away before config_ is
        // destroyed with the fixture.
        tDBConnection::SetConfigCache(nullptr);
        std::filesystem::remove(path_);
    }
    void Settings(const std::string &ini) {
        // The temporary stream closes at the end of this statement, so the file is complete when
        // the cache reads it.
        std::ofstream(path_) << ini;
        // A second call within one test destroys the previous cache here, while the shared pointer
        // still leads to it until the next line. No connection may be used between the two.
        config_ = std::make_unique<tConfigCache>(path_.c_str());
        tDBConnection::SetConfigCache(config_.get());
    }
    // The maker captures the fixture, and the pool gets the address of its clock, so a pool must
    // not outlive the test body. With connects false, each connection the pool makes fails to
    // connect.
    std::unique_ptr<tDBCommonEnv> Pool(bool connects = true) {
        auto pool = std::make_unique<tDBCommonEnv>("DEMO", "POSTGRES", &clock_);
        pool->SetConnectionMaker(
            [this, connects](const tString &dbms, const tString &alias, const tString &, const tString &) {
                // Counted before the outcome is known, so failed attempts are included.
                ++made_;
                return std::make_unique<tPoolTestConnection>(dbms.c_str(), alias.c_str(), connects);
            });
        return pool;
    }
    // A connected one as a session would bring it; it does not pass through the maker and leaves
    // made_ alone.
    std::unique_ptr<tDBConnection> Connected() {
        auto c = std::make_unique<tPoolTestConnection>("POSTGRES", "DEMO", true);
        c->Connect();
        return c;
    }
    // Fills the pool by passes of the job, the clock moving past the retry wait.
    void Fill(tDBCommonEnv &pool, int passes) {
        for (int i = 0; i < passes; ++i) {
            pool.Maintain(nullptr);
            clock_.Advance(3);
        }
    }

    std::filesystem::path path_;
    std::unique_ptr<tConfigCache> config_;
    tManualLockClock clock_{36000.0};
    int made_ = 0;
};

TEST_F(DBPool, PoolsSettingMakesOnePoolPerItemWithTwoParts) {
    Settings("");
    struct Case {
        const char *setting;
        std::vector<std::pair<std::string, std::string>> pools; // database, alias
    };
    // Parts are trimmed and turned to upper case, empty parts are skipped and a third part is
    // ignored. In the third setting the empty item gives nothing, MYSQL//B/extra becomes MYSQL and
    // B, and /C is left with one part and makes no pool: two pools in all.
    const Case cases[] = {
        {"MSSQL", {}},
        {" postgres / pga ", {{"POSTGRES", "PGA"}}},
        {"POSTGRES/A,,MYSQL//B/extra,/C", {{"POSTGRES", "A"}, {"MYSQL", "B"}}},
        {"POSTGRES/A,POSTGRES/A", {{"POSTGRES", "A"}, {"POSTGRES", "A"}}},
    };
    for (const Case &c : cases) {
        tDBPoolList list;
        EXPECT_EQ(list.AddFromSetting(c.setting), static_cast<int32_t>(c.pools.size())) << c.setting;
        std::vector<tDBCommonEnv *> pools = list.Snapshot();
        // Ends the test on a mismatch, because the loop below indexes both lists with one counter.
        ASSERT_EQ(pools.size(), c.pools.size()) << c.setting;
        for (size_t i = 0; i < pools.size(); ++i) {
            EXPECT_STREQ(pools[i]->GetDatabase().c_str(), c.pools[i].first.c_str()) << c.setting;
            EXPECT_STREQ(pools[i]->GetAlias().c_str(), c.pools[i].second.c_str()) << c.setting;
        }
        if (pools.size() == 2 && pools[0]->GetAlias() == pools[1]->GetAlias()) {
            // Of two equal pools the lookup returns the one added first.
            EXPECT_EQ(list.Get("A", "POSTGRES"), pools[0]);
        }
    }
}

TEST_F(DBPool, PoolsAreFoundByAliasAndDatabase) {
    Settings("");
    tDBPoolList list;
    tDBCommonEnv *pg = list.Get("DEMO", "POSTGRES");
    // Get makes a pool the first time a pair is asked for and returns the same one afterwards.
    EXPECT_EQ(list.Get("DEMO", "POSTGRES"), pg);
    tDBCommonEnv *my = list.Get("DEMO", "MYSQL");
    EXPECT_NE(my, pg);
    // Find compares letter case and makes nothing: the list still holds two pools afterwards.
    EXPECT_EQ(list.Find("demo", "POSTGRES"), nullptr);
    EXPECT_EQ(list.Snapshot().size(), 2u);
}

TEST_F(DBPool, FillStopsAtTheSmallerOfMinimumAndMaximum) {
    struct Case {
        int min, max;
        int expected;
    };
    for (const Case &c : {Case{2, 10, 2}, Case{5, 3, 3}, Case{0, 10, 0}, Case{3, 0, 0}}) {
        Settings("[POSTGRES/DEMO]\nDBPoolMin=" + std::to_string(c.min) +
                 "\nDBPoolMax=" + std::to_string(c.max) + "\n");
        // The counter belongs to the fixture and would otherwise run on from the case before.
        made_ = 0;
        auto pool = Pool();
        // Eight passes are more than the largest expected count of 3, so a fill that did not stop
        // would show.
        Fill(*pool, 8);
        EXPECT_EQ(pool->Count(), c.expected) << c.min << "/" << c.max;
        EXPECT_EQ(made_, c.expected) << "no connection is made only to be thrown away";
    }
}

TEST_F(DBPool, AFailingDatabaseIsTriedOncePerPassAndAgainAfterTwoSeconds) {
    Settings("[POSTGRES/DEMO]\nDBPoolMin=2\n");
    auto pool = Pool(false);
    pool->Maintain(nullptr);
    // The minimum is 2, but the pass ends at its first failed connect.
    EXPECT_EQ(made_, 1);
    clock_.Advance(1);
    pool->Maintain(nullptr);
    EXPECT_EQ(made_, 1);
    clock_.Advance(1.5);
    // 1 + 1.5 = 2.5 s since the failure, past the wait of two seconds; the pass before came after
    // only 1 s.
    pool->Maintain(nullptr);
    EXPECT_EQ(made_, 2);
    EXPECT_EQ(pool->Count(), 0);
}

// A pool that never had a connection stops after five failed connects in a row, until a session brings it
// one; a pool that once connected goes on trying.
TEST_F(DBPool, APoolThatNeverConnectedGivesUp) {
    Settings("[POSTGRES/DEMO]\nDBPoolMin=2\n");
    auto never = Pool(false);
    Fill(*never, 12);
    EXPECT_EQ(made_, 5);
    EXPECT_TRUE(never->HasGivenUp());
    EXPECT_FALSE(never->NeedsFill());
    // A working connection from a session ends the giving up. The pool now holds 1 of its minimum
    // of 2, so it wants filling again.
    never->StoreConnection(Connected());
    EXPECT_FALSE(never->HasGivenUp());
    EXPECT_TRUE(never->NeedsFill());

    made_ = 0;
    auto once = Pool(false);
    once->StoreConnection(Connected());
    // The returned connection is destroyed at once. The pool is empty again but has had a
    // connection, which is what sets it apart from the one above.
    once->RetrieveConnection(nullptr);
    Fill(*once, 12);
    // Twelve passes, 3 s apart, with one attempt each.
    EXPECT_EQ(made_, 12);
    EXPECT_FALSE(once->HasGivenUp());
}

TEST_F(DBPool, StoresFirstInAndRetrievesLastOutAndDropsWhatIsDead) {
    Settings("[POSTGRES/DEMO]\nDBPoolMin=0\nDBPoolMax=3\n");
    auto pool = Pool();
    // These pointers serve to tell the connections apart. The pool deletes the fourth, so
    // stored[3] must not be followed.
    std::vector<tDBConnection *> stored;
    for (int i = 0; i < 4; ++i) {
        auto c = Connected();
        stored.push_back(c.get());
        pool->StoreConnection(std::move(c));
    }
    EXPECT_EQ(pool->Count(), 3) << "the fourth went beyond DBPoolMax and was deleted";
    // The most recent of the three that were kept, hence the first candidate of the next retrieve.
    static_cast<tPoolTestConnection *>(stored[2])->alive = false;
    test::tRecordingSession session;
    std::unique_ptr<tDBConnection> first = pool->RetrieveConnection(&session);
    EXPECT_EQ(first.get(), stored[1]) << "the dead most recent one is dropped, not handed out";
    EXPECT_EQ(first->GetDBServer(), &session);
    EXPECT_EQ(static_cast<tPoolTestConnection *>(first.get())->cleared, 1);
    EXPECT_EQ(pool->RetrieveConnection(&session).get(), stored[0]);
    // Of the three kept, one was dropped and two were handed out; an empty pool answers null and
    // makes no connection itself.
    EXPECT_EQ(pool->RetrieveConnection(&session), nullptr);
}

TEST_F(DBPool, MaximumZeroKeepsNothing) {
    Settings("[POSTGRES/DEMO]\nDBPoolMax=0\n");
    auto pool = Pool();
    pool->StoreConnection(Connected());
    EXPECT_EQ(pool->Count(), 0);
}

TEST_F(DBPool, AStoredConnectionGetsTheEnvironmentSwitchesBack) {
    Settings("[POSTGRES/DEMO]\nRealDelete=0\n");
    auto pool = Pool();
    auto c = std::make_unique<tPoolTestConnection>("POSTGRES", "DEMO", true);
    c->Connect();
    // Comes before the changes, so that the three switches below depart from the environment's
    // values and the pool has something to undo.
    c->SetUp();
    // What a session's internal commands change on its connection.
    c->SetRealDelete(true);
    c->SetUseRowStamp(true);
    c->SetVerbose(true);
    pool->StoreConnection(std::move(c));
    test::tRecordingSession session;
    std::unique_ptr<tDBConnection> again = pool->RetrieveConnection(&session);
    ASSERT_NE(again, nullptr);
    // RealDelete has its 0 from the ini file; the other two switches are not set there and are
    // expected to be off as well.
    EXPECT_FALSE(again->GetSettings().RealDelete);
    EXPECT_FALSE(again->GetSettings().UseRowStamp);
    EXPECT_FALSE(again->IsVerbose());
}

TEST_F(DBPool, SweepClosesOnlyWhatIsBeyondTheMinimumAndIdleLongerThanTheTimeOut) {
    Settings("[POSTGRES/DEMO]\nDBPoolMin=2\nDBPoolMax=10\nDBPoolTimeOut=60\nDBPoolInfo=1\n");
    auto pool = Pool();
    clock_.Set(86380); // twenty seconds before midnight
    for (int i = 0; i < 4; ++i)
        pool->StoreConnection(Connected(), false);
    clock_.Set(40); // past midnight: 60 s idle, exactly the time-out
    // The idle time has to exceed the time-out: 20 s before midnight and 40 s after it make 60,
    // which is not enough. One second later it is 61.
    EXPECT_EQ(pool->Sweep(), 0);
    EXPECT_EQ(pool->Count(), 4);
    clock_.Set(41);
    EXPECT_EQ(pool->Sweep(), 2) << "DBPoolMin+2 idle connections are reduced to DBPoolMin in one pass";
    EXPECT_EQ(pool->Count(), 2);
    clock_.Set(4000);
    EXPECT_EQ(pool->Sweep(), 0) << "the first DBPoolMin are never closed for idleness";
}

// A step of the wall clock, back or forward, is no idle time: the pooled connections stay until they have
// really been idle past the time-out.
TEST_F(DBPool, WallClockStepsCloseNoPooledConnection) {
    Settings("[POSTGRES/DEMO]\nDBPoolMin=0\nDBPoolMax=10\nDBPoolTimeOut=60\n");
    auto pool = Pool();
    for (int i = 0; i < 2; ++i)
        pool->StoreConnection(Connected(), false);
    // Measured by the wall clock, the hour forward would exceed the 60 s, and the step back could
    // pass for nearly a day across midnight.
    for (double step : {-5.0, 3600.0}) {
        clock_.StepWall(step);
        EXPECT_EQ(pool->Sweep(), 0) << step;
    }
    // Advance lets time really pass, 61 s against a limit of 60. With a minimum of 0 both
    // connections go.
    clock_.Advance(61);
    EXPECT_EQ(pool->Sweep(), 2);
}

} // namespace
} // namespace vandrel
