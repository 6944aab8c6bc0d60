/*
 * Exercises locks found by a pair of names: how keys lead to nodes, how entries nest, what
 * housekeeping removes, and how shared and exclusive entries keep each other out. GetNode gives a
 * counted reference without entering the lock, a guard enters for the length of its scope, and
 * RemoveUnused drops nodes that are neither referenced nor entered. The threaded tests raise
 * atomic counters inside the lock and look for a second holder, checking the sum of overlaps once
 * the threads are joined.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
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
    // POSTGRES, postgres and ERP with the empty name; null counts as empty. The lower-case node is
    // still there although its reference is gone, as only housekeeping removes nodes.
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
    // The returned reference is dropped at once, which leaves this node unused.
    locks.GetNode("ERP", "IDLE");
    {
        tNamedLockGuard guard(locks, "ERP", "ENTERED");
        // Only IDLE goes: HELD is kept by the reference above, ENTERED by the guard.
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
            // fetch_add returns the value before the addition, so anything but 0 means the other
            // thread is inside too.
            if (inside.fetch_add(1) != 0)
                overlaps.fetch_add(1);
            // Gives way while holding the lock, to give the other worker and the housekeeping a
            // chance to run just then.
            std::this_thread::yield();
            inside.fetch_sub(1);
        }
    };
    std::thread housekeeping([&] {
        while (!done.load()) {
            // Were a node removed while in use, the next caller would get a new node for the same
            // key and enter beside the holder.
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

// Shared entries of one key overlap; an exclusive entry never overlaps a shared or another exclusive one.
TEST(NamedLock, SharedEntriesOverlapButNeverAnExclusiveOne) {
    tNamedLock locks;
    {
        tNamedLockGuard held(locks, "ERP", "SA1010", tNamedLockMode::Shared);
        auto second = std::async(std::launch::async, [&] {
            tNamedLockGuard also(locks, "ERP", "SA1010", tNamedLockMode::Shared);
            // Read while both guards are alive: the main thread's and this one, hence 2.
            return locks.GetNode("ERP", "SA1010")->GetSharedCount();
        });
        ASSERT_EQ(second.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_EQ(second.get(), 2);
    }
    std::atomic<int> shared{0}, exclusive{0}, overlaps{0};
    auto reader = [&] {
        for (int i = 0; i < 2000; ++i) {
            tNamedLockGuard guard(locks, "ERP", "SA1010", tNamedLockMode::Shared);
            // Readers and writers raise their own counter before looking at the other side's.
            // Should two entries overlap, at least one of them sees the other.
            shared.fetch_add(1);
            if (exclusive.load() != 0)
                overlaps.fetch_add(1);
            std::this_thread::yield();
            shared.fetch_sub(1);
        }
    };
    auto writer = [&] {
        for (int i = 0; i < 500; ++i) {
            tNamedLockGuard guard(locks, "ERP", "SA1010");
            if (exclusive.fetch_add(1) != 0 || shared.load() != 0)
                overlaps.fetch_add(1);
            std::this_thread::yield();
            exclusive.fetch_sub(1);
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back(reader);
    for (int i = 0; i < 2; ++i)
        threads.emplace_back(writer);
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(overlaps.load(), 0);
    // No housekeeping ran, so this is the node the threads used, and their shared entries have all
    // been taken back.
    EXPECT_EQ(locks.GetNode("ERP", "SA1010")->GetSharedCount(), 0);
}

// The exclusive holder may ask for its key shared (a nested exclusive entry); once it has left, another
// thread enters exclusively.
TEST(NamedLock, TheExclusiveHolderMayEnterShared) {
    tNamedLock locks;
    {
        tNamedLockGuard outer(locks, "ERP", "SA1010");
        tNamedLockGuard inner(locks, "ERP", "SA1010", tNamedLockMode::Shared);
        // The inner entry is counted as a nested exclusive one and not as shared.
        EXPECT_EQ(locks.GetNode("ERP", "SA1010")->GetSharedCount(), 0);
    }
    // Needs another thread, since the holder's own would be let in again anyway. It gets in only
    // if both nested entries have been released.
    auto other = std::async(std::launch::async, [&] { tNamedLockGuard guard(locks, "ERP", "SA1010"); });
    EXPECT_EQ(other.wait_for(std::chrono::seconds(60)), std::future_status::ready);
}
