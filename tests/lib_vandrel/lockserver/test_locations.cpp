/*
 * Checks how the engine treats everything held by one client location: clearing it at once,
 * keeping it pending after a takeover or a lost link, and dropping it when its wait is over. The
 * tests fill locations with entries, start the wait through the takeover calls or KeepLocationFor,
 * move the manual clock and then call CheckLocationTimeOut to apply the limit. A location that is
 * recovered in time leaves the pending list and keeps its locks, while one that runs out loses
 * them. Results are read from the pending state, the lock dump and the captured log lines.
 */
#include "tests/lib_vandrel/lockserver/lockfixture.h"

namespace vandrel::locktest {
namespace {

const char *const T1 = "PG/PROD|T1";

TEST_F(LockEngineTest, ClearingALocationDropsAllItsState) {
    // Owner 3 gets information at two locations, so a clear that went by owner number alone would
    // also lose the entry at location 0.
    engine.SetOwnerInfo(3, "REMOTE", 12);
    engine.SetOwnerInfo(3, "LOCAL", 0);
    ASSERT_TRUE(engine.SetOpen(3, B(T1), T1, 1, 12));
    ASSERT_TRUE(engine.SetCache(3, B(T1), T1, 40, 12));
    ASSERT_TRUE(Lock(3, T1, 5, 12));
    ASSERT_TRUE(engine.FLock(3, B(T1), T1, 12));
    ASSERT_TRUE(Lock(3, "PG/PROD|T2", 6, 0)); // the same owner number at location 0 stays
    tString info;
    ASSERT_TRUE(engine.VLock(3, "#DDLTRANSACTION#", 12, "PG/PROD", info));

    engine.ClearLocation(12);

    // Empty rather than "-": the table entry outlives the clear, only its locks are gone.
    EXPECT_EQ(LocksOf(engine, T1), "");
    EXPECT_EQ(LocksOf(engine, "PG/PROD|T2"), "6,3,0");
    std::string dump = Dump();
    EXPECT_NE(dump.find("(Exclusive)"), std::string::npos); // the flag is left as it was
    EXPECT_NE(dump.find("0 Open Instance(s)"), std::string::npos);
    EXPECT_NE(dump.find("0 Client Cache(s)"), std::string::npos);
    EXPECT_NE(dump.find("0 Virtual Locks"), std::string::npos);
    EXPECT_EQ(dump.find("REMOTE"), std::string::npos);
    EXPECT_NE(dump.find("3,0,LOCAL"), std::string::npos);
    // Owner 4 can now take record 5, which owner 3 held from location 12 before the clear.
    EXPECT_TRUE(Lock(4, T1, 5));
}

TEST_F(LockEngineTest, TakeoverTimeOutClearsUnclaimedLocations) {
    // Entries read "address,port,location;". The third has no location, so it starts no wait and
    // writes no log line.
    host.SetRememberedClientList("10.0.0.1,7000,12;10.0.0.2,7001,15;10.0.0.3,7002,;");
    ASSERT_TRUE(Lock(1, T1, 1, 12));
    ASSERT_TRUE(Lock(1, T1, 2, 15));
    engine.SetClientLocationsTimeOut();
    EXPECT_EQ(CountLines("Set Location 12 time-Out ( From 10.0.0.1:7000 )"), 1);
    EXPECT_EQ(CountLines("Set Location 15 time-Out ( From 10.0.0.2:7001 )"), 1);
    EXPECT_EQ(CountLines("time-Out ( From 10.0.0.3"), 0);
    EXPECT_TRUE(engine.IsPendingLocation(12));
    EXPECT_TRUE(engine.IsPendingLocation(15));

    clock.Advance(60);
    // The first call takes 12 off the pending list; the second finds it gone and returns false.
    // From here the time-out no longer touches 12.
    EXPECT_TRUE(engine.RecoverLocation(12));
    EXPECT_FALSE(engine.RecoverLocation(12));
    engine.CheckLocationTimeOut(); // 60 s: too early
    EXPECT_TRUE(engine.IsPendingLocation(15));

    // 60 + 40 = 100 s since the takeover, past the 90 s limit, so 15 is cleared with its lock on
    // record 2 while the recovered 12 keeps record 1.
    clock.Advance(40);
    engine.CheckLocationTimeOut();
    EXPECT_EQ(CountLines("Cleaning location 15 due Time-Out."), 1);
    EXPECT_FALSE(engine.IsPendingLocation(15));
    EXPECT_EQ(LocksOf(engine, T1), "1,1,12");
    engine.CheckLocationTimeOut(); // empty list: nothing more
    EXPECT_EQ(CountLines("Cleaning location"), 1);
}

TEST_F(LockEngineTest, TakeoverTimerCrossesMidnight) {
    // Starts at 86370 s of the day. After 50 s the time of day reads 20, so a plain subtraction of
    // the two readings would give a negative wait.
    clock.Set(86400 - 30);
    host.SetRememberedClientList("h,1,7;");
    engine.SetClientLocationsTimeOut();
    clock.Advance(50); // now 00:00:20, 50 s after the takeover
    engine.CheckLocationTimeOut();
    EXPECT_TRUE(engine.IsPendingLocation(7));
    // 50 + 45 = 95 s in all, so the limit has passed although the day changed in between.
    clock.Advance(45);
    engine.CheckLocationTimeOut();
    EXPECT_FALSE(engine.IsPendingLocation(7));
}

TEST_F(LockEngineTest, ChangeLocationMovesAPendingOne) {
    host.SetRememberedClientList("h,1,7;");
    engine.SetClientLocationsTimeOut();
    // The pending state moves from 7 to 9, which leaves nothing under 7; the later move from 7 to
    // 10 therefore fails and is logged.
    EXPECT_TRUE(engine.ChangeLocation(7, 9));
    EXPECT_FALSE(engine.IsPendingLocation(7));
    EXPECT_TRUE(engine.IsPendingLocation(9));
    EXPECT_FALSE(engine.ChangeLocation(7, 10));
    EXPECT_EQ(CountLines("ChangeLocation from 7 to 10 FAILED - Location not found."), 1);
}

TEST_F(LockEngineTest, TakeoverMakesEveryLocationWithEntriesPending) {
    host.SetRememberedClientList("h,1,7;");
    // Each of the locations 12 to 15 gets a single kind of entry (record lock, open, virtual lock,
    // owner information), so each kind alone must be enough to make a location pending.
    ASSERT_TRUE(Lock(1, T1, 1, 12));
    ASSERT_TRUE(engine.SetOpen(2, B(T1), T1, 0, 13));
    tString info;
    ASSERT_TRUE(engine.VLock(3, "#DDLTRANSACTION#", 14, "PG/PROD", info));
    engine.SetOwnerInfo(4, "X", 15);
    // The four are 12, 13, 14 and 15. Location 7 comes from the remembered client list and holds
    // no entries, so it is pending below without being counted here.
    EXPECT_EQ(engine.SetLocationsWithEntriesPending(), 4);
    for (int32_t location : {7, 12, 13, 14, 15})
        EXPECT_TRUE(engine.IsPendingLocation(location)) << location;
    EXPECT_TRUE(engine.LocationHoldsEntries(14));
    EXPECT_FALSE(engine.LocationHoldsEntries(7));
}

TEST_F(LockEngineTest, EachPendingLocationWaitsItsOwnTime) {
    ASSERT_TRUE(Lock(1, T1, 1, 12));
    ASSERT_TRUE(Lock(1, T1, 2, 15));
    // An empty keeper ties the wait to no SLAVE process; only the time limit matters in this test.
    engine.KeepLocationFor(12, {});
    clock.Advance(60);
    engine.KeepLocationFor(15, {});
    // Location 12 has now waited 60 + 31 = 91 s and location 15 only 31 s, so one check drops the
    // first and keeps the second.
    clock.Advance(31);
    engine.CheckLocationTimeOut();
    EXPECT_FALSE(engine.IsPendingLocation(12));
    EXPECT_TRUE(engine.IsPendingLocation(15));
    EXPECT_EQ(LocksOf(engine, T1), "2,1,15");
}

// A location kept for a SLAVE process goes once that SLAVE registers as another process, in either order;
// the same process, a SLAVE at another port and a hello without an instance keep theirs.
TEST_F(LockEngineTest, ALocationKeptForASlaveProcessGoesWhenTheSlaveComesBackAsAnother) {
    // A keeper pairs an address with an instance number. The first two share the address and
    // differ in the instance, which is what marks a process that came back as another.
    const tLocationKeeper first{"127.0.0.1:7801", 11}, second{"127.0.0.1:7801", 22};
    const tLocationKeeper elsewhere{"127.0.0.1:7802", 33}, untold{"127.0.0.1:7801", 0};
    ASSERT_TRUE(Lock(1, T1, 1, 12));
    ASSERT_TRUE(Lock(1, T1, 2, 13));
    ASSERT_TRUE(Lock(1, T1, 3, 14));
    ASSERT_TRUE(Lock(1, T1, 4, 15));
    ASSERT_TRUE(engine.KeepLocationFor(12, first));
    ASSERT_TRUE(engine.KeepLocationFor(13, elsewhere));
    ASSERT_TRUE(engine.KeepLocationFor(14, untold));
    // Same address and same instance 11: this is the process the location is kept for, so nothing
    // is forgotten.
    EXPECT_EQ(engine.ForgetEarlierProcess(first), 0);
    EXPECT_TRUE(engine.IsPendingLocation(12));

    // Instance 22 at the address of instance 11 drops location 12 only. Location 13 belongs to
    // another port, and 14 was kept with instance 0, which matches no earlier process.
    EXPECT_EQ(engine.ForgetEarlierProcess(second), 1);
    EXPECT_FALSE(engine.IsPendingLocation(12));
    EXPECT_TRUE(engine.IsPendingLocation(13));
    EXPECT_TRUE(engine.IsPendingLocation(14));
    // The earlier process's link ends only now: nothing of it is kept.
    EXPECT_FALSE(engine.KeepLocationFor(15, first));
    EXPECT_FALSE(engine.IsPendingLocation(15));
    // Records 1 and 4 are gone: the refused KeepLocationFor cleared what location 15 held instead
    // of leaving it without a wait.
    EXPECT_EQ(LocksOf(engine, T1), "2,1,13;3,1,14");
}

TEST_F(LockEngineTest, HasLocksIgnoresOpensAndCaches) {
    EXPECT_FALSE(engine.HasLocks());
    ASSERT_TRUE(engine.SetOpen(1, B(T1), T1, 0, 0));
    ASSERT_TRUE(engine.SetCache(1, B(T1), T1, 3, 0));
    EXPECT_FALSE(engine.HasLocks());
    // Owner information counts for HasLocks although no record is locked, while the open and the
    // cache above did not.
    engine.SetOwnerInfo(1, "X", 0);
    EXPECT_TRUE(engine.HasLocks());
    // Removes the owner information again, so the last check rests on the record lock.
    engine.ClearLocation(0);
    ASSERT_TRUE(Lock(1, T1, 1));
    EXPECT_TRUE(engine.HasLocks());
}

// A step of the wall clock after a takeover, back a few seconds or forward an hour, is no time passing: the
// pending locations and the locks their clients are to reclaim stay until 90 s of steady time have passed.
TEST(LockEngineClock, TakeoverTimeOutIgnoresWallClockSteps) {
    // Each step runs on a clock, host and engine of its own, so nothing pending from the first
    // round reaches the second. Measured by the wall clock, 2 s less 5 s would be a negative wait,
    // and 2 s plus an hour would be far past the limit.
    for (double step : {-5.0, 3600.0}) {
        tManualLockClock clock(36000.0);
        tTestHost host(&clock);
        tRecordLockServer engine(&host, &clock);
        host.SetRememberedClientList("10.0.0.1,7000,12;");
        ASSERT_TRUE(engine.RLock(5, TableKeyHash(T1), T1, 1, 12));
        engine.SetClientLocationsTimeOut();
        clock.Advance(2);
        clock.StepWall(step);
        engine.CheckLocationTimeOut();
        EXPECT_TRUE(engine.IsPendingLocation(12)) << step;
        clock.Advance(87); // 89 s since the takeover
        engine.CheckLocationTimeOut();
        EXPECT_TRUE(engine.IsPendingLocation(12)) << step;
        EXPECT_EQ(LocksOf(engine, T1), "1,5,12") << step;
        // 2 + 87 + 2 = 91 s of steady time: now the location and its lock go, whatever the wall
        // clock did.
        clock.Advance(2);
        engine.CheckLocationTimeOut();
        EXPECT_FALSE(engine.IsPendingLocation(12)) << step;
        EXPECT_EQ(LocksOf(engine, T1), "") << step;
    }
}

} // namespace
} // namespace vandrel::locktest
