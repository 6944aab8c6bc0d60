/*
 * Covers the rules for record locks and file locks. Most are written as scripts: a list of
 * requests with the expected answer to each, run against a new engine, and the locks left in one
 * table at the end. The other tests deal with owner texts, denial counts, bucket checks, threads
 * and the cost of a release. An owner is identified by its number together with its location, and
 * a file lock is kept as a lock on record 0. Requests must name the bucket that the table's key
 * hashes to.
 */
#include "tests/lib_vandrel/lockserver/lockfixture.h"
#include "tests/support/releasecost.h"

namespace vandrel::locktest {
namespace {

// One lock request of a scripted case.
struct Step {
    char op; // L RLock, M RMultLock, U RUnLock, F FLock, f FUnLock (empty key = everywhere)
    uint32_t owner;
    int32_t location;
    const char *table;
    // Read for L, M and U; F and f steps pass null here. L and U convert it with std::stoll, so it
    // must be a number there.
    const char *arg; // record number or list
    bool granted;
};

struct Case {
    const char *name;
    std::vector<Step> steps;
    const char *table;    // whose locks are checked at the end
    // Sorted by record number; a file lock appears as record 0. An empty text means that the table
    // has an entry but no locks.
    const char *expected; // "recno,owner,location;..."
};

const char *const T1 = "PG/PROD|T1";
const char *const T2 = "PG/PROD|T2";

class RecordLockCases : public LockEngineTest, public ::testing::WithParamInterface<Case> {};

// Runs the steps in order and reports a wrong answer by case name and step number. The script goes
// on after a wrong answer, so later messages may merely follow from the first one.
TEST_P(RecordLockCases, Steps) {
    const Case &c = GetParam();
    int n = 0;
    for (const Step &s : c.steps) {
        ++n;
        bool result = false;
        int32_t bucket = s.table ? B(s.table) : 0;
        switch (s.op) {
        case 'L':
            result = engine.RLock(s.owner, bucket, s.table, std::stoll(s.arg), s.location);
            break;
        case 'M': {
            // Required by the call but not checked here; the holder's text has its own test below.
            tString holder;
            result = engine.RMultLock(s.owner, bucket, s.table, s.arg, holder, s.location);
            break;
        }
        case 'U':
            result = engine.RUnLock(s.owner, bucket, s.table, std::stoll(s.arg), s.location);
            break;
        case 'F':
            result = engine.FLock(s.owner, bucket, s.table, s.location);
            break;
        case 'f':
            result = engine.FUnLock(s.owner, bucket, s.table, s.location);
            break;
        }
        EXPECT_EQ(result, s.granted) << c.name << ", step " << n;
    }
    EXPECT_EQ(LocksOf(engine, c.table), c.expected) << c.name;
}

// An unlock answers true even when it releases nothing, so those scripts prove its effect by a
// later lock or by the final list. In the all-or-nothing case owner 1 asks for 5 and 9 while 9 is
// taken; owner 3 can then lock 5, which shows that 5 was not kept. The item "7.9" locks record 7,
// as the fraction is cut off. A file lock is refused when another owner holds a record, but an
// existing file lock does not stop others from locking records.
INSTANTIATE_TEST_SUITE_P(
    Engine, RecordLockCases,
    ::testing::Values(
        Case{"relock by the holder, one unlock frees the record",
             {{'L', 1, 0, T1, "5", true},
              {'L', 1, 0, T1, "5", true},
              {'U', 1, 0, T1, "5", true},
              {'L', 2, 0, T1, "5", true}},
             T1,
             "5,2,0"},
        Case{"same owner at another location is another owner",
             {{'L', 7, 0, T1, "5", true}, {'L', 7, 12, T1, "5", false}, {'U', 7, 12, T1, "5", true}},
             T1,
             "5,7,0"},
        Case{"multi-lock is all or nothing",
             {{'L', 2, 0, T1, "9", true}, {'M', 1, 0, T1, "5,9", false}, {'L', 3, 0, T1, "5", true}},
             T1,
             "5,3,0;9,2,0"},
        Case{"multi-lock sorts and skips repeats", {{'M', 1, 0, T1, "9,5,9", true}}, T1, "5,1,0;9,1,0"},
        Case{"multi-lock keeps the caller's own locks",
             {{'L', 1, 0, T1, "5", true}, {'M', 1, 0, T1, "5,7.9", true}},
             T1,
             "5,1,0;7,1,0"},
        Case{"empty multi-lock grants and creates the table", {{'M', 1, 0, T1, "", true}}, T1, ""},
        Case{"file lock over the caller's own records",
             {{'L', 1, 0, T1, "3", true},
              {'L', 1, 0, T1, "8", true},
              {'F', 1, 0, T1, nullptr, true},
              {'F', 1, 0, T1, nullptr, true}},
             T1,
             "0,1,0;3,1,0;8,1,0"},
        Case{"file lock refused while another owner holds a record",
             {{'L', 2, 0, T1, "3", true}, {'F', 1, 0, T1, nullptr, false}},
             T1,
             "3,2,0"},
        Case{"a file lock does not stop record locks of others",
             {{'F', 1, 0, T1, nullptr, true}, {'L', 2, 0, T1, "4", true}, {'F', 2, 0, T1, nullptr, false}},
             T1,
             "0,1,0;4,2,0"},
        Case{"unlock by another owner is ignored",
             {{'L', 1, 0, T1, "5", true}, {'U', 2, 0, T1, "5", true}, {'L', 2, 0, T1, "5", false}},
             T1,
             "5,1,0"},
        Case{"unlock of record 0 drops all of the owner's locks in the table",
             {{'F', 1, 0, T1, nullptr, true},
              {'L', 1, 0, T1, "6", true},
              {'L', 2, 0, T1, "7", true},
              {'U', 1, 0, T1, "0", true}},
             T1,
             "7,2,0"},
        Case{"keys that differ in case are two tables",
             {{'L', 1, 0, T1, "5", true}, {'L', 2, 0, "PG/PROD|t1", "5", true}},
             "PG/PROD|t1",
             "5,2,0"},
        Case{"file unlock without a key releases the owner everywhere",
             {{'L', 1, 0, T1, "5", true},
              {'L', 1, 0, T2, "6", true},
              {'L', 1, 3, T2, "7", true},
              {'f', 1, 0, "", nullptr, true}},
             T2,
             "7,1,3"},
        Case{"file unlock with a key releases that table only",
             {{'F', 1, 0, T1, nullptr, true},
              {'L', 1, 0, T2, "6", true},
              {'f', 1, 0, T1, nullptr, true},
              {'L', 2, 0, T1, "1", true}},
             T2,
             "6,1,0"}),
    [](const ::testing::TestParamInfo<Case> &info) { return "case" + std::to_string(info.index); });

TEST_F(LockEngineTest, NullTableUnlockReleasesTheOwnerInTheWholeBucket) {
    // Two keys of one bucket: find a second key hashing like T1.
    std::string other;
    // Tries PG/PROD|X0, X1 and so on until a key falls into the bucket of T1; the loop ends as
    // soon as one is stored.
    for (int i = 0; other.empty(); ++i) {
        std::string k = "PG/PROD|X" + std::to_string(i);
        if (B(k.c_str()) == B(T1))
            other = k;
    }
    ASSERT_TRUE(Lock(1, T1, 5));
    ASSERT_TRUE(Lock(1, other.c_str(), 6));
    ASSERT_TRUE(Lock(2, other.c_str(), 7));
    // A null key means all tables of the bucket, so owner 1 loses record 5 in one table and record
    // 6 in the other, while owner 2 keeps record 7.
    EXPECT_TRUE(engine.RUnLock(1, B(T1), nullptr, 0, 0));
    EXPECT_EQ(LocksOf(engine, T1), "");
    EXPECT_EQ(LocksOf(engine, other), "7,2,0");
    // An empty key releases nothing.
    EXPECT_TRUE(engine.RUnLock(2, B(T1), "", 0, 0));
    EXPECT_EQ(LocksOf(engine, other), "7,2,0");
}

TEST_F(LockEngineTest, RefusalsCountDenialsAndReportTheHolder) {
    ASSERT_TRUE(Lock(7, T1, 5));
    // The first denial: the owner number is the same, but location 12 makes it a different owner.
    EXPECT_FALSE(Lock(7, T1, 5, 12));
    tString holder;
    // Items that no record number can be are skipped.
    EXPECT_TRUE(engine.RMultLock(8, B(T1), T1, "inf,nan,1e300,-1e300,x,6", holder, 0));
    EXPECT_TRUE(engine.RUnLock(8, B(T1), T1, 6, 0));
    // The second denial, because owner 7 holds record 5; the text about that holder comes back in
    // the last output argument.
    EXPECT_FALSE(engine.RMultLock(8, B(T1), T1, "4,5", holder, 0));
    tString report;
    engine.InspectLocks(report, 0, 0);
    EXPECT_NE(std::string(report.c_str()).find("Deny: 2"), std::string::npos) << report.c_str();
    // The holder never set its information.
    EXPECT_STREQ(holder.c_str(), "Internal|Lock owner not found.(7,0)");

    tString info;
    EXPECT_EQ(engine.LockOwnerInfo(B(T1), T1, 5, info), 7u);
    EXPECT_STREQ(info.c_str(), "Internal|Lock owner not found.(7,0)");
    // An owner that set an empty text is reported as NULL|NULL, unlike one that never set any.
    engine.SetOwnerInfo(7, "", 0);
    EXPECT_EQ(engine.LockOwnerInfo(B(T1), T1, 5, info), 7u);
    EXPECT_STREQ(info.c_str(), "NULL|NULL");
    engine.SetOwnerInfo(7, "USER1|HOST", 0);
    EXPECT_EQ(engine.LockOwnerInfo(B(T1), T1, 5, info), 7u);
    EXPECT_STREQ(info.c_str(), "USER1|HOST");
    // For a record nobody holds the owner is 0, and the text left by the previous call is emptied.
    EXPECT_EQ(engine.LockOwnerInfo(B(T1), T1, 6, info), 0u);
    EXPECT_STREQ(info.c_str(), "");
}

TEST_F(LockEngineTest, FileUnlockWithoutKeyForgetsTheOwner) {
    engine.SetOwnerInfo(7, "USER1", 0);
    ASSERT_TRUE(Lock(7, T1, 5));
    // Without a key the unlock covers all tables and also drops the owner's text, which the dump
    // then no longer contains.
    EXPECT_TRUE(engine.FUnLock(7, 0, nullptr, 0));
    EXPECT_EQ(std::string(Dump()).find("USER1"), std::string::npos);
    EXPECT_FALSE(engine.HasLocks());
}

TEST_F(LockEngineTest, WrongBucketIsRefusedWithoutTouchingState) {
    // The neighbouring bucket, wrapped to stay within 0 to 511: a valid index, but not the one of
    // this key. The calls with 512 and -1 cover indexes outside the table.
    int32_t wrong = (B(T1) + 1) % 512;
    EXPECT_FALSE(engine.RLock(1, wrong, T1, 5, 0));
    EXPECT_FALSE(engine.RLock(1, 512, T1, 5, 0));
    EXPECT_FALSE(engine.RLock(1, -1, T1, 5, 0));
    EXPECT_FALSE(engine.FLock(1, wrong, T1, 0));
    EXPECT_EQ(engine.NextRecno(1, wrong, T1, 1, 0), kRecnoBadTable);
    EXPECT_FALSE(engine.SetOpen(1, wrong, T1, 0, 0));
    EXPECT_FALSE(engine.SetStruct(wrong, T1, "x"));
    // An unlock without a key has no hash to compare, so a bucket beyond the last one is simply
    // answered with true.
    EXPECT_TRUE(engine.RUnLock(1, 600, nullptr, 0, 0));
    // A dash stands for a table without an entry, so the refused calls did not even create an
    // empty one.
    EXPECT_EQ(LocksOf(engine, T1), "-");
    EXPECT_GE(CountLines("does not belong to table [PG/PROD|T1]"), 5);
    // The right bucket still works.
    EXPECT_TRUE(Lock(1, T1, 5));
}

TEST_F(LockEngineTest, RecCountOfAnUntouchedTableLeavesAnEntry) {
    // Asking for the count is enough to create the entry that the dump then shows.
    EXPECT_EQ(engine.RecCount(B(T1), T1), 0);
    EXPECT_NE(Dump().find("Table .... PG/PROD|T1\t(Shared)\t Record Count ... 0\n"), std::string::npos);
    EXPECT_TRUE(engine.IsConnected());
}

TEST_F(LockEngineTest, ConcurrentLockersNeverShareARecord) {
    constexpr int kThreads = 8, kRounds = 2000;
    // One counter per record, raised while a thread believes it holds that record. If the engine
    // granted a record twice at the same time, the second thread would find the counter above 0.
    std::atomic<int> holders[16] = {};
    std::atomic<int> overlaps{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // 7 and 16 share no factor, so each thread passes through all 16 records, with the
                // threads starting at different ones.
                int r = (i * 7 + t) % 16;
                // Adds 1 because record 0 is not an ordinary record: locking it would mean the
                // whole file, and unlocking it would drop all locks of the owner.
                if (engine.RLock(100 + t, B(T1), T1, r + 1, 0)) {
                    if (holders[r].fetch_add(1) != 0)
                        ++overlaps;
                    // The counter must go down before the unlock. In the other order another
                    // thread could be granted the record and still see the old count, which would
                    // be reported as an overlap.
                    holders[r].fetch_sub(1);
                    engine.RUnLock(100 + t, B(T1), T1, r + 1, 0);
                }
            }
        });
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(LocksOf(engine, T1), "");
}

// A session that took 200,000 records of one table releases each as fast as one that took 1,000: a release
// does not shift the locks behind it.
TEST(LockReleaseCost, ReleasingOneOfManyCostsWhatOneOfFewDoes) {
    // Builds a new engine per measurement, so the runs share no locks. The clock is declared
    // before the engine that points to it and is therefore destroyed after it.
    auto each = [](int held) {
        tManualLockClock clock;
        tRecordLockServer engine(nullptr, &clock);
        const int32_t bucket = TableKeyHash(T1);
        return test::ReleaseSecondsEach(
            held, [&](int64_t r) { ASSERT_TRUE(engine.RLock(9, bucket, T1, r, 0)); },
            [&](int64_t r) { engine.RUnLock(9, bucket, T1, r, 0); });
    };
    const double few = each(1000);
    const double many = each(200000);
    // The second run holds 200 times as many locks. If a release had to move the locks behind it,
    // its cost would grow with that number; the allowed factor leaves room for timing noise and
    // cache effects.
    EXPECT_LT(many, test::kReleaseGrowthAllowed * few)
        << "one release: " << many * 1e6 << " us with 200000 held, " << few * 1e6 << " us with 1000 held";
}

} // namespace
} // namespace vandrel::locktest
