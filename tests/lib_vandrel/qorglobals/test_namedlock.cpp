#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "lib_vandrel/qorglobals/namedlock.h"

using namespace vandrel;

TEST(NamedLock, KeysFindTheirNode) {
    tNamedLock locks;
    tNamedLockRef a = locks.GetNode("POSTGRES", "#CONNECT#");
    EXPECT_EQ(a, locks.GetNode("POSTGRES", "#CONNECT#"));
    EXPECT_NE(a, locks.GetNode("postgres", "#CONNECT#")); // letter case matters
    EXPECT_STREQ(a->GetKey().c_str(), "POSTGRES/#CONNECT#");
    tNamedLockRef empty = locks.GetNode("ERP", "");
    EXPECT_EQ(empty, locks.GetNode("ERP", nullptr));
    EXPECT_STREQ(empty->GetKey().c_str(), "ERP/");
    EXPECT_EQ(locks.Count(), 3);
    // Keys differing in a byte above 127 are distinct too.
    EXPECT_NE(locks.GetNode("ERP", "\xC0T"), locks.GetNode("ERP", "AT"));
    EXPECT_EQ(locks.Count(), 5);
}

TEST(NamedLock, ReentrantForItsHolder) {
    tNamedLock locks;
    tNamedLockGuard outer(locks, "ERP", "SA1010");
    tNamedLockGuard inner(locks, "ERP", "SA1010"); // would block if the node were not re-entrant
    SUCCEED();
}

TEST(NamedLock, HousekeepingRemovesOnlyUnreferencedNodes) {
    tNamedLock locks;
    tNamedLockRef held = locks.GetNode("ERP", "HELD");
    locks.GetNode("ERP", "IDLE");
    {
        tNamedLockGuard guard(locks, "ERP", "ENTERED");
        EXPECT_EQ(locks.RemoveUnused(), 1);
        EXPECT_EQ(locks.Count(), 2);
    }
    EXPECT_EQ(locks.GetNode("ERP", "HELD"), held);
    EXPECT_EQ(locks.RemoveUnused(), 1); // ENTERED is free now
    held.reset();
    EXPECT_EQ(locks.RemoveUnused(), 1);
    EXPECT_EQ(locks.Count(), 0);
    // A key used before gets one new node for every caller.
    EXPECT_EQ(locks.GetNode("ERP", "HELD"), locks.GetNode("ERP", "HELD"));
}

TEST(NamedLock, TwoThreadsNeverHoldOneKeyWhileHousekeepingRuns) {
    tNamedLock locks;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<bool> done{false};
    auto worker = [&] {
        for (int i = 0; i < 2000; ++i) {
            tNamedLockGuard guard(locks, "ERP", "SA1010");
            if (inside.fetch_add(1) != 0)
                overlaps.fetch_add(1);
            std::this_thread::yield();
            inside.fetch_sub(1);
        }
    };
    std::thread housekeeping([&] {
        while (!done.load()) {
            locks.RemoveUnused();
            std::this_thread::yield();
        }
    });
    std::thread a(worker), b(worker);
    a.join();
    b.join();
    done.store(true);
    housekeeping.join();
    EXPECT_EQ(overlaps.load(), 0);
}
