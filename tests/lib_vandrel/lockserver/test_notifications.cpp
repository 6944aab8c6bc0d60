/*
 * Covers the notices that tell a cache location that a table's locks were released. An unlock
 * queues a FREETABLE text for each location caching the table, and GetCache hands the texts out
 * one per poll, waiting up to the set time when there is none. A location can receive notices once
 * its first poll has created its node, which is why many tests begin with a poll whose result they
 * ignore. The tests with a waiting thread measure elapsed time to tell a wake-up from a timeout.
 */
#include <chrono>
#include <future>
#include <string>

#include "tests/lib_vandrel/lockserver/lockfixture.h"

namespace vandrel::locktest {
namespace {

const char *const T1 = "PG/PROD|T1";
constexpr int32_t kCacheLoc = 20;

using Clock = std::chrono::steady_clock;

class NotifyTest : public LockEngineTest {
protected:
    void SetUp() override {
        // A poll that finds nothing lasts the whole wait, so a short one keeps the tests quick.
        engine.SetCacheWaitMs(50);
        ASSERT_TRUE(engine.SetOpen(7, B(T1), T1, 0, 0));
        ASSERT_TRUE(engine.SetCache(7, B(T1), T1, kCacheLoc, 0));
    }
    // The text is set beforehand and stays when GetCache delivers nothing, since the status is 0
    // in both cases.
    std::string Poll() {
        tString out = "(none)";
        EXPECT_EQ(engine.GetCache(out, kCacheLoc), 0);
        return out.c_str();
    }
};

TEST_F(NotifyTest, UnlocksAreQueuedInOrder) {
    EXPECT_EQ(Poll(), "(none)"); // the first poll creates the location's node
    EXPECT_EQ(CountLines("Create Notify node for location 20"), 1);
    ASSERT_TRUE(Lock(1, T1, 5));
    ASSERT_TRUE(Lock(1, T1, 6));
    ASSERT_TRUE(Unlock(1, T1, 5));
    ASSERT_TRUE(Unlock(1, T1, 6));
    ASSERT_TRUE(Unlock(1, T1, 6)); // nothing released, nothing sent
    EXPECT_EQ(Poll(), "FREETABLE|PG/PROD|T1");
    EXPECT_EQ(Poll(), "FREETABLE|PG/PROD|T1");
    EXPECT_EQ(Poll(), "(none)");
    EXPECT_TRUE(engine.NotifyLocation(kCacheLoc, "direct"));
    EXPECT_EQ(Poll(), "direct");
}

TEST_F(NotifyTest, UnpolledLocationDropsNotifications) {
    ASSERT_TRUE(Lock(1, T1, 5));
    ASSERT_TRUE(Unlock(1, T1, 5));
    // The location caches the table but has not polled yet, so the notice is logged as failed and
    // not kept for later: the poll below finds nothing.
    EXPECT_EQ(CountLines("[tLockList::RUnLock] FAILED TO SEND Location [20] Notify [FREETABLE|PG/PROD|T1]"),
              1);
    EXPECT_FALSE(engine.NotifyLocation(kCacheLoc, "x"));
    EXPECT_EQ(Poll(), "(none)");
}

TEST_F(NotifyTest, EmptyPollWaitsItsTime) {
    EXPECT_EQ(tRecordLockServer().GetCacheWaitMs(), 5000);
    engine.SetCacheWaitMs(150);
    auto start = Clock::now();
    EXPECT_EQ(Poll(), "(none)");
    // Allows 10 ms less than the wait that was set, to tolerate timer inaccuracy.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(140));
}

TEST_F(NotifyTest, LongPollWakesOnUnlock) {
    Poll();
    engine.SetCacheWaitMs(5000);
    ASSERT_TRUE(Lock(1, T1, 5));
    auto start = Clock::now();
    auto waiter = std::async(std::launch::async, [&] { return Poll(); });
    // Gives the poll time to start waiting. Should the unlock still come first, the notice is
    // queued and the poll returns it at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(Unlock(1, T1, 5));
    EXPECT_EQ(waiter.get(), "FREETABLE|PG/PROD|T1");
    // Below the 5 second wait, so the poll was woken and did not time out.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
}

TEST_F(NotifyTest, ClearingTheLocationWakesItsWaiter) {
    Poll();
    engine.SetCacheWaitMs(5000);
    ASSERT_TRUE(engine.NotifyLocation(kCacheLoc, "pending"));
    auto start = Clock::now();
    // A notice already queued is returned without waiting, although the wait is now 5 seconds.
    EXPECT_EQ(Poll(), "pending");
    auto waiter = std::async(std::launch::async, [&] { return Poll(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(engine.NotifyLocation(kCacheLoc, "unsent"));
    engine.ClearLocation(kCacheLoc);
    std::string got = waiter.get();
    // The waiter may take the notice before the clear removes it, or be woken by the clear with
    // nothing; both are correct.
    EXPECT_TRUE(got == "(none)" || got == "unsent") << got;
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    // The clear removed the node, so the location is again one that has not polled.
    EXPECT_FALSE(engine.NotifyLocation(kCacheLoc, "after"));
}

TEST_F(NotifyTest, ReferencesOfOneOwnerAreCounted) {
    // SetUp registered this cache once already, so owner 7 now has two references but still one
    // open.
    ASSERT_TRUE(engine.SetCache(7, B(T1), T1, kCacheLoc, 0));
    EXPECT_NE(Dump().find("1 Open Instance(s) -- Owner,Location,OpenCount,CacheLocation\n7,0,1,20\n"),
              std::string::npos);
    ASSERT_TRUE(engine.SetClose(7, B(T1), T1, 0));
    std::string dump = Dump();
    // The close took one of the two references, so the cache entry remains with a count of 1.
    EXPECT_NE(dump.find("1 Client Cache(s) -- Location,CacheLocation,OwnerCount\n0,20\n"
                        "1 Owner(s) Count -- Owner,Refs\n7,1\n"),
              std::string::npos)
        << dump;
    // Each registration of an open is dropped by its close: the extra one stays.
    ASSERT_TRUE(engine.SetOpen(7, B(T1), T1, 0, 0));
    ASSERT_TRUE(engine.SetCache(7, B(T1), T1, kCacheLoc, 0));
    ASSERT_TRUE(engine.SetClose(7, B(T1), T1, 0));
    EXPECT_NE(Dump().find("1 Owner(s) Count -- Owner,Refs\n7,1\n"), std::string::npos);
}

TEST_F(NotifyTest, StandbyMirrorSendsNothing) {
    // Creates the node first, so that the empty poll below is due to the mirror state and not to a
    // missing node.
    Poll();
    host.SetServerMode(kModeMaster);
    host.SetMasterState(kMasterStateMirror);
    ASSERT_TRUE(Lock(1, T1, 5));
    ASSERT_TRUE(Unlock(1, T1, 5));
    EXPECT_EQ(Poll(), "(none)");
    EXPECT_EQ(CountLines("FAILED TO SEND"), 0);
}

// The lock command a session sends at its commit for the tables whose locks its transaction released: the
// table's caches get the notice again; an argument of another form, or a bucket that is not the key's,
// is refused and sends nothing.
TEST_F(NotifyTest, TheCommitsLockCommandNotifiesTheTableItNames) {
    Poll();
    auto argument = [](int32_t bucket, const char *key) { return std::to_string(bucket) + "," + key; };
    const std::string unknown = "PG/PROD|T9";
    struct tCase {
        std::string argument;
        int16_t status;
        const char *notice;
    };
    // An unknown table in its right bucket is accepted but has no caches to notify. The shifted
    // bucket stays within 0 to 511, so it is refused for not matching the key, and 99999999999
    // does not fit a 32-bit bucket number.
    const tCase cases[] = {
        {argument(B(T1), T1), 0, "FREETABLE|PG/PROD|T1"},
        {argument(B(unknown.c_str()), unknown.c_str()), 0, "(none)"},
        {argument((B(T1) + 1) % 512, T1), -19, "(none)"},
        {"", -19, "(none)"},
        {T1, -19, "(none)"},
        {std::to_string(B(T1)), -19, "(none)"},
        {std::to_string(B(T1)) + ",", -19, "(none)"},
        {"99999999999," + std::string(T1), -19, "(none)"},
    };
    for (const tCase &c : cases) {
        SCOPED_TRACE(c.argument);
        tString out;
        EXPECT_EQ(engine.LockCommand(kLockCmdTableChanged, c.argument.c_str(), out), c.status);
        // Polling after each case also shows that no notice is left over for the next one.
        EXPECT_EQ(Poll(), c.notice);
    }
    tString out;
    EXPECT_EQ(engine.LockCommand(kLockCmdTableChanged, nullptr, out), -19);
}

TEST(NotifyShutdown, DestroyingTheEngineWakesItsPolls) {
    // Owned by pointer, so that the test can destroy the engine while a poll is still waiting in
    // it.
    auto engine = std::make_unique<tRecordLockServer>();
    tString out;
    engine->SetCacheWaitMs(10);
    engine->GetCache(out, 5);
    engine->SetCacheWaitMs(10000);
    auto start = Clock::now();
    auto waiter = std::async(std::launch::async, [&] { return engine->GetCache(out, 5); });
    // Wait until the poll has begun (it has counted itself); the poll ends by itself after its 10 s.
    const auto deadline = Clock::now() + std::chrono::seconds(8);
    bool begun = false;
    while (!begun && Clock::now() < deadline) {
        tString stats;
        engine->LockStats(stats, false);
        // The poll above was the first, so a count of 2 means that the waiter is inside GetCache.
        // Destroying the engine earlier would let the thread call through an empty pointer.
        begun = std::string(stats.c_str()).find("Get Global Cache Notify ......: 2") != std::string::npos;
        if (!begun)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(begun) << "the poll did not count itself within 8 s";
    engine.reset();
    EXPECT_EQ(waiter.get(), 0);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

} // namespace
} // namespace vandrel::locktest
