/*
 * Covers the numbering of new records and the counting of opens per table. NextRecno reserves a
 * block of numbers behind the table's count, returns the first one and locks for the caller, so it
 * depends on file and record locks held by others. SetOpen and SetClose keep a count per owner and
 * location, and the close that ends an owner's last open also releases its record locks. Refusals
 * are checked through return codes, the remaining count and the log.
 */
#include <set>

#include "tests/lib_vandrel/lockserver/lockfixture.h"

namespace vandrel::locktest {
namespace {

const char *const T1 = "PG/PROD|T1";

TEST_F(LockEngineTest, NextRecnoCountsAndLocks) {
    EXPECT_EQ(engine.NextRecno(1, B(T1), T1, 1, 0), 1);
    EXPECT_EQ(
        CountLines("[WARNING] tLockServerNode::GetNextRecno build new tLockList on table [PG/PROD|T1]."), 1);
    EXPECT_EQ(engine.NextRecno(1, B(T1), T1, 1, 0), 2);
    EXPECT_EQ(CountLines("build new tLockList"), 1);
    // Each entry reads record, owner, location: both new numbers are locked for owner 1.
    EXPECT_EQ(LocksOf(engine, T1), "1,1,0;2,1,0");

    engine.SetRecCount(B(T1), T1, 100);
    // Reserves ten numbers, 101 to 110, and returns the first, so the next call gets 111.
    EXPECT_EQ(engine.NextRecno(2, B(T1), T1, 10, 0), 101);
    EXPECT_EQ(engine.NextRecno(2, B(T1), T1, 1, 0), 111);
    engine.SetRecCount(B(T1), T1, 50); // never goes back ...
    EXPECT_EQ(engine.RecCount(B(T1), T1), 111);
    engine.SetRecCount(B(T1), T1, 0); // ... except to 0
    EXPECT_EQ(engine.RecCount(B(T1), T1), 0);
    // A count below 1 still reserves its number.
    const char *t2 = "PG/PROD|T2";
    EXPECT_EQ(engine.NextRecno(2, B(t2), t2, 0, 0), 1);
    EXPECT_EQ(engine.NextRecno(2, B(t2), t2, 0, 0), 2);
}

TEST_F(LockEngineTest, NextRecnoRefusals) {
    ASSERT_TRUE(engine.FLock(9, B(T1), T1, 0));
    EXPECT_EQ(engine.NextRecno(1, B(T1), T1, 1, 0), kRecnoFileLocked);
    // A refusal because of a file lock uses up no number, unlike the refusal because of a record
    // lock further down.
    EXPECT_EQ(engine.RecCount(B(T1), T1), 0);
    EXPECT_EQ(engine.NextRecno(9, B(T1), T1, 1, 0), 1); // the file-lock holder may insert
    ASSERT_TRUE(engine.FUnLock(9, B(T1), T1, 0));

    // Record 2 is the next number to be given out, so locking it beforehand makes the following
    // NextRecno run into another owner's lock.
    ASSERT_TRUE(Lock(5, T1, 2));
    EXPECT_EQ(engine.NextRecno(1, B(T1), T1, 1, 0), kRecnoLockRefused);
    EXPECT_EQ(engine.RecCount(B(T1), T1), 2); // the number stays used
    EXPECT_EQ(engine.NextRecno(1, B(T1), T1, 1, 0), 3);

    // A count the numbering could not go on from is refused; the numbering never overflows.
    for (int64_t bad : {int64_t{-1}, INT64_MAX, INT64_MAX - 1000}) {
        engine.SetRecCount(B(T1), T1, bad);
        EXPECT_EQ(engine.RecCount(B(T1), T1), 3) << bad;
    }
    const char *fresh = "PG/PROD|T3";
    engine.SetRecCount(B(fresh), fresh, -15);
    // The refused -15 left the new table's numbering at its start.
    EXPECT_EQ(engine.NextRecno(1, B(fresh), fresh, 1, 0), 1);
    // The highest count from which a block of INT32_MAX numbers still fits: it runs from top + 1
    // to exactly INT64_MAX, and after that no number is left.
    const int64_t top = INT64_MAX - INT32_MAX;
    engine.SetRecCount(B(T1), T1, top);
    EXPECT_EQ(engine.NextRecno(1, B(T1), T1, INT32_MAX, 0), top + 1);
    EXPECT_EQ(engine.NextRecno(1, B(T1), T1, 1, 0), kRecnoBadTable);
    EXPECT_EQ(engine.RecCount(B(T1), T1), INT64_MAX);
}

TEST_F(LockEngineTest, NextRecnoUnderContentionHasNoDuplicates) {
    constexpr int kThreads = 8, kEach = 2000;
    std::vector<std::vector<int64_t>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                int64_t r = engine.NextRecno(10 + t, B(T1), T1, 1, t % 2);
                got[t].push_back(r);
                // Releasing about a third of the numbers mixes unlocks into the inserts. A
                // released number must still not be given out again.
                if (i % 3 == 0)
                    engine.RUnLock(10 + t, B(T1), T1, r, t % 2);
            }
        });
    for (auto &th : threads)
        th.join();
    std::set<int64_t> all;
    for (auto &v : got)
        for (int64_t r : v) {
            EXPECT_GT(r, 0);
            all.insert(r);
        }
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
    // 16000 different positive numbers whose largest is 16000 can only be 1 to 16000, so there are
    // no gaps either.
    EXPECT_EQ(*all.rbegin(), kThreads * kEach);
    EXPECT_EQ(engine.RecCount(B(T1), T1), kThreads * kEach);
}

// Opens: (owner, exclusive) steps and whether each is allowed.
struct OpenStep {
    char op; // O open, C close
    uint32_t owner;
    // Read for O steps; a close does not look at it.
    uint8_t exclusive;
    bool ok;
};

TEST_F(LockEngineTest, ExclusiveOpenRule) {
    // An exclusive open is refused while another owner has the table open, and once granted it
    // keeps out further opens, even by its own owner. Closing it makes the table available again.
    // Owner 3 closes without having opened, which fails.
    const std::vector<std::vector<OpenStep>> cases = {
        {{'O', 1, 0, true}, {'O', 2, 1, false}, {'O', 2, 0, true}},
        {{'O', 1, 1, true}, {'O', 2, 0, false}, {'O', 1, 1, false}, {'O', 1, 0, false}},
        {{'O', 1, 1, true}, {'C', 1, 0, true}, {'O', 2, 1, true}},
        {{'O', 1, 0, true}, {'O', 1, 0, true}, {'C', 1, 0, true}, {'O', 2, 0, true}, {'C', 3, 0, false}},
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        // Each case has its own table, so opens left by one case can't influence the next.
        std::string key = "PG/PROD|OPEN" + std::to_string(c);
        int step = 0;
        for (const OpenStep &s : cases[c]) {
            ++step;
            bool r = s.op == 'O' ? engine.SetOpen(s.owner, B(key.c_str()), key.c_str(), s.exclusive, 0)
                                 : engine.SetClose(s.owner, B(key.c_str()), key.c_str(), 0);
            EXPECT_EQ(r, s.ok) << "case " << c << " step " << step;
        }
    }
    EXPECT_EQ(CountLines("OCNode not found for Owner 3 Location 0 (tLockList::SetClose)"), 1);
    // A table without any entry gives another log line than an entry without an open of this
    // owner.
    EXPECT_FALSE(engine.SetClose(1, B("PG/PROD|NONE"), "PG/PROD|NONE", 0));
    EXPECT_EQ(CountLines("SetClose List NOT FOUND on table PG/PROD|NONE Owner 1 Location 0"), 1);
}

TEST_F(LockEngineTest, GetOpenListsInstances) {
    tString out;
    EXPECT_FALSE(engine.GetOpen(B(T1), T1, out));
    engine.SetOwnerInfo(7, "USER1", 0);
    ASSERT_TRUE(engine.SetOpen(7, B(T1), T1, 0, 0));
    ASSERT_TRUE(engine.SetOpen(7, B(T1), T1, 0, 0));
    EXPECT_TRUE(engine.GetOpen(B(T1), T1, out));
    // The fields are owner, location, number of opens and owner text: two opens by one owner make
    // a single entry with count 2.
    EXPECT_STREQ(out.c_str(), "7,0,2,USER1;");
    ASSERT_TRUE(engine.SetOpen(8, B(T1), T1, 0, 4));
    out = "";
    EXPECT_TRUE(engine.GetOpen(B(T1), T1, out));
    // Owner 8 set no information, so a text naming its owner and location number stands in.
    EXPECT_STREQ(out.c_str(), "7,0,2,USER1;8,4,1,Internal|Lock owner not found.(8,4);");
}

// Two work areas of one owner share its locks: closing one must not drop what the other holds.
TEST_F(LockEngineTest, CloseKeepsLocksWhileTheOwnerHasAnotherOpen) {
    ASSERT_TRUE(engine.SetOpen(7, B(T1), T1, 0, 0));
    ASSERT_TRUE(engine.SetOpen(7, B(T1), T1, 0, 0));
    ASSERT_TRUE(Lock(7, T1, 5));
    EXPECT_TRUE(engine.SetClose(7, B(T1), T1, 0));
    EXPECT_EQ(LocksOf(engine, T1), "5,7,0");
    // The open count went from 2 to 1, which is why the lock on record 5 is still there.
    EXPECT_NE(Dump().find("1 Open Instance(s) -- Owner,Location,OpenCount,CacheLocation\n7,0,1,0\n"),
              std::string::npos);
    EXPECT_TRUE(engine.SetClose(7, B(T1), T1, 0));
    EXPECT_EQ(LocksOf(engine, T1), "");
    // Without any open the owner's locks are released all the same.
    ASSERT_TRUE(Lock(7, T1, 6));
    // The result is false because there was no open to close, but the lock on record 6 is
    // released.
    EXPECT_FALSE(engine.SetClose(7, B(T1), T1, 0));
    EXPECT_EQ(LocksOf(engine, T1), "");
}

TEST_F(LockEngineTest, CloseClearsTheExclusiveFlag) {
    ASSERT_TRUE(engine.SetOpen(1, B(T1), T1, 1, 0));
    EXPECT_NE(Dump().find("(Exclusive)"), std::string::npos);
    ASSERT_TRUE(engine.SetClose(1, B(T1), T1, 0));
    // The table keeps its entry after the last close, now marked as shared.
    EXPECT_NE(Dump().find("(Shared)"), std::string::npos);
}

} // namespace
} // namespace vandrel::locktest
