/*
 * Exercises the re-entrant critical section and its two guards, from one thread and from several.
 * Misuse is reported through the assert logger, which the fixture collects in gLines, so an empty
 * list means a quiet run. Tests that need a given order of threads poll the waiting count before
 * they go on.
 */
#include "lib_base/assertexp.h"
#include "lib_base/critsec.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace vandrel;

namespace {

// Lines can be logged from threads other than the test's, so both adding and copying take this
// lock.
std::mutex gLinesLock;
std::vector<std::string> gLines;

void Capture(const char *line) {
    std::lock_guard<std::mutex> guard(gLinesLock);
    gLines.emplace_back(line);
}

class CritSecTest : public ::testing::Test {
protected:
    void SetUp() override {
        gLines.clear();
        SetAssertLogger(Capture);
    }
    void TearDown() override { SetAssertLogger(nullptr); }
    static std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> guard(gLinesLock);
        return gLines;
    }
};

const char kUnderflow[] = "[ERROR] [tCriticalSection::Exit] EXIT UNDERFLOW\n";

// Polls for about five seconds at least before giving up. ASSERT_TRUE leaves only this helper:
// after a failure the calling test carries on.
void WaitUntil(const std::function<bool()> &done) {
    for (int i = 0; i < 5000 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(done());
}

} // namespace

TEST_F(CritSecTest, NestedEntriesBalanceAndDestroyQuietly) {
    {
        tCriticalSection cs;
        cs.Enter();
        cs.Enter();
        EXPECT_EQ(cs.GetEntryCount(), 2);
        cs.Exit();
        cs.Exit();
        EXPECT_EQ(cs.GetEntryCount(), 0);
        // Another thread can take it now.
        std::thread other([&] { tWaiting guard(cs); });
        other.join();
    }
    EXPECT_TRUE(Lines().empty());
}

TEST_F(CritSecTest, UnderflowIsLoggedOnceAndLeavesTheLockUsable) {
    tCriticalSection cs;
    cs.Enter();
    cs.Exit();
    // The second exit has no entry to match. It logs one line and leaves the count at 0, not at
    // -1.
    cs.Exit();
    ASSERT_EQ(Lines(), std::vector<std::string>{kUnderflow});
    EXPECT_EQ(cs.GetEntryCount(), 0);

    std::atomic<bool> entered{false};
    // A second thread is needed to prove the section free, since an owner could enter again in any
    // case.
    std::thread other([&] {
        tWaiting guard(cs);
        entered = true;
    });
    other.join();
    EXPECT_TRUE(entered);
}

TEST_F(CritSecTest, ExitByAThreadThatDoesNotHoldItIsAnUnderflow) {
    tCriticalSection cs;
    cs.Enter();
    std::thread other([&] { cs.Exit(); });
    other.join();
    EXPECT_EQ(Lines(), std::vector<std::string>{kUnderflow});
    // The owner still holds its entry.
    EXPECT_EQ(cs.GetEntryCount(), 1);
    cs.Exit();
    EXPECT_EQ(Lines().size(), 1u);
}

TEST_F(CritSecTest, DestroyingAnEnteredSectionLogsTheFatalLineOnce) {
    {
        tCriticalSection cs;
        cs.Enter();
        // Two entries are still open when the scope ends, yet the destructor reports the section
        // once, not once per entry.
        cs.Enter();
    }
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[FATAL] *** DESTROY CRITICAL SECTION STILL IN USE ***\n");
}

TEST_F(CritSecTest, TryEnterFailsOnlyWhenOthersWait) {
    tCriticalSection cs;
    cs.Enter();
    std::thread waiter([&] { tWaiting guard(cs); });
    // The waiter must be counted before the next thread tries. Without a waiter the try would
    // block until the owner leaves, and the owner leaves only after joining that thread, so the
    // test would hang.
    WaitUntil([&] { return cs.GetWaitingCount() == 1; });

    bool got = true;
    std::thread tryer([&] {
        tTryWaiting guard(cs);
        got = guard.Holds();
    });
    tryer.join();
    EXPECT_FALSE(got);

    cs.Exit();
    waiter.join();
    // The failed guard left nothing behind: no underflow, and the section is free.
    EXPECT_TRUE(Lines().empty());
    EXPECT_EQ(cs.GetEntryCount(), 0);
}

TEST_F(CritSecTest, TryEnterWithoutWaitersWaitsForTheOwner) {
    tCriticalSection cs;
    std::atomic<bool> released{false};
    cs.Enter();
    std::thread tryer([&] {
        tTryWaiting guard(cs);
        EXPECT_TRUE(guard.Holds());
        EXPECT_TRUE(released.load());
    });
    // A try that blocks counts as waiting as well. The flag is set between this point and the
    // exit, so the guard can see it true only if it really waited for the owner.
    WaitUntil([&] { return cs.GetWaitingCount() == 1; });
    released = true;
    cs.Exit();
    tryer.join();
    EXPECT_TRUE(Lines().empty());
}

TEST_F(CritSecTest, GuardsExcludeEachOther) {
    tCriticalSection cs;
    // Deliberately not atomic: if two threads were ever inside together, increments could be lost
    // and the total would fall short of 4 * 20000 = 80000.
    int64_t counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                tWaiting outer(cs);
                tWaiting inner(&cs);
                ++counter;
            }
        });
    }
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(counter, 80000);
    EXPECT_EQ(cs.GetEntryCount(), 0);
}

TEST_F(CritSecTest, GuardOfNoSectionAsserts) {
    try {
        // The constructor throws, so no guard exists and no exit is attempted for the missing
        // section.
        tWaiting guard(nullptr);
        FAIL() << "no assertion";
    } catch (tAssertException *e) {
        EXPECT_STREQ(e->GetSourceFile(), "critsec");
        EXPECT_EQ(e->GetExtraText(), nullptr);
        delete e;
    }
}
