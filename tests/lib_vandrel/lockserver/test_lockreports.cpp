/*
 * Checks the text reports that the engine builds from its state: the full dump, the filtered list
 * of held locks and the operation counters. Each test sets up a few entries, moves the manual
 * clock where a report shows elapsed time, and compares the text exactly or by whole blocks. Since
 * readers may parse these reports, a change of wording, tabs or line order shows up here; the
 * dump's layout is also what LocksOf relies on in the other tests.
 */
#include "tests/lib_vandrel/lockserver/lockfixture.h"

namespace vandrel::locktest {
namespace {

const char *const T1 = "PG/PROD|T1";

TEST_F(LockEngineTest, EmptyDumpHasFourLines) {
    engine.SetContextId("ABC");
    EXPECT_EQ(Dump(), "Record Lock Context ID ... ABC\n"
                      "0 Table(s) on LockServer\n"
                      "0 Owner List Element(s) -- Owner,Location,InfoStr\n"
                      "0 Virtual Locks -- Owner,Location,LockName,LockInfo,Elapsed\n");
}

TEST_F(LockEngineTest, DumpListsEveryTable) {
    // Asking for the record count of an unknown table is enough to create its entry, which the
    // dump then shows as shared and empty.
    engine.RecCount(B(T1), T1);
    engine.SetOwnerInfo(7, "USER1", 0);
    // The 1 opens the table exclusively, which the dump shows as "(Exclusive)".
    ASSERT_TRUE(engine.SetOpen(7, B("PG/PROD|T2"), "PG/PROD|T2", 1, 0));
    ASSERT_TRUE(engine.SetCache(7, B("PG/PROD|T2"), "PG/PROD|T2", 30, 0));
    ASSERT_TRUE(Lock(7, "PG/PROD|T2", 4));
    tString info = "why";
    ASSERT_TRUE(engine.VLock(7, "N", 0, "P", info));
    // The elapsed time is cut to whole seconds, not rounded: 12.7 is shown as 12.
    clock.Advance(12.7);
    std::string dump = Dump();
    EXPECT_NE(dump.find("Table .... PG/PROD|T1\t(Shared)\t Record Count ... 0\n"
                        "0 Open Instance(s) -- Owner,Location,OpenCount,CacheLocation\n"
                        "0 Active Locks -- Recno,Owner,Location\n"
                        "0 Client Cache(s) -- Location,CacheLocation,OwnerCount\n\n"),
              std::string::npos)
        << dump;
    EXPECT_NE(dump.find("Table .... PG/PROD|T2\t(Exclusive)\t Record Count ... 0\n"
                        "1 Open Instance(s) -- Owner,Location,OpenCount,CacheLocation\n7,0,1,30\n"
                        "1 Active Locks -- Recno,Owner,Location\n4,7,0\n"
                        "1 Client Cache(s) -- Location,CacheLocation,OwnerCount\n0,30\n"
                        "1 Owner(s) Count -- Owner,Refs\n7,1\n\n"),
              std::string::npos)
        << dump;
    // The virtual lock is listed under prefix and name joined by "|", here "P|N", followed by the
    // information given with it.
    EXPECT_NE(
        dump.find("2 Table(s) on LockServer\n1 Owner List Element(s) -- Owner,Location,InfoStr\n7,0,USER1\n"
                  "1 Virtual Locks -- Owner,Location,LockName,LockInfo,Elapsed\n7,0,P|N,why,12\n"),
        std::string::npos)
        << dump;
}

TEST_F(LockEngineTest, InspectLocksFilters) {
    engine.SetOwnerInfo(7, "SEVEN", 0);
    ASSERT_TRUE(Lock(7, T1, 1));
    clock.Advance(70);
    ASSERT_TRUE(Lock(8, T1, 2));
    ASSERT_TRUE(Lock(7, T1, 3));
    tString out;
    // The arguments are the least holding time in seconds and the owner, where 0 switches a filter
    // off. At 60 only record 1, held for 70 s, is left.
    engine.InspectLocks(out, 60, 0);
    EXPECT_STREQ(out.c_str(), "ID: 7\tTable: PG/PROD|T1\tRecno: 1\tOwn: SEVEN\tHeld: 70\tDeny: 0\n");
    // The output is replaced, not extended, so record 1 appears once. Record 2 belongs to owner 8
    // and is filtered out.
    engine.InspectLocks(out, 0, 7);
    EXPECT_STREQ(out.c_str(), "ID: 7\tTable: PG/PROD|T1\tRecno: 1\tOwn: SEVEN\tHeld: 70\tDeny: 0\n"
                              "ID: 7\tTable: PG/PROD|T1\tRecno: 3\tOwn: SEVEN\tHeld: 0\tDeny: 0\n");
}

TEST_F(LockEngineTest, InspectLocksStopsPastItsCap) {
    // The owner text is repeated on each line, so 3 tables of 500 locks would need over 3,000,000
    // characters, far more than the cap of 0xC0000 = 786,432.
    std::string info(2000, 'i');
    engine.SetOwnerInfo(7, info.c_str(), 0);
    tString list;
    std::string numbers;
    for (int i = 1; i <= 500; ++i)
        numbers += std::to_string(i) + ",";
    for (int t = 0; t < 3; ++t) {
        std::string key = "PG/PROD|BIG" + std::to_string(t);
        ASSERT_TRUE(engine.RMultLock(7, B(key.c_str()), key.c_str(), numbers.c_str(), list, 0));
    }
    tString out;
    engine.InspectLocks(out, 0, 0);
    // The list may run past the cap, but by less than two lines of just over 2000 characters each.
    EXPECT_GT(out.Length(), 0xC0000);
    EXPECT_LT(out.Length(), 0xC0000 + 3000);
    // The two messages are spelled differently, so each needle matches only its own line and both
    // must appear exactly once.
    EXPECT_EQ(CountLines("InspectLocks ERROR -- TOO MANY LOCKS."), 1);
    EXPECT_EQ(CountLines("InspectLocks ERRROR -- TOO MANY LOCKS"), 1);
}

TEST_F(LockEngineTest, LockStatsCountsAndResets) {
    ASSERT_TRUE(Lock(1, T1, 1));
    EXPECT_FALSE(Lock(2, T1, 1));
    ASSERT_TRUE(Unlock(1, T1, 1));
    tString info;
    engine.VLock(1, "A", 0, "P", info);
    engine.GetOpen(B(T1), T1, info);
    tString out = "head\n";
    engine.LockStats(out, true);
    std::string s = out.c_str();
    // The counters are appended after the text already in the string, with the one granted and the
    // one refused lock counted apart.
    EXPECT_EQ(s.rfind("head\nRecord  Lock OK ..............: 1\nRecord  Lock Failed ..........: 1\n", 0), 0u)
        << s;
    EXPECT_NE(s.find("Record  UnLock Op.............: 1\nVirtual Lock OK ..............: 1\n"),
              std::string::npos);
    EXPECT_NE(s.find("Get Global Cache Notify ......: 0\n"), std::string::npos);
    int lines = 0;
    for (char c : s)
        lines += c == '\n';
    // One line for "head" and 24 counter lines.
    EXPECT_EQ(lines, 1 + 24);
    out = "";
    // The first call, with true, reported the counters and then reset them, so no counter starting
    // with 1 is left in the second report.
    engine.LockStats(out, true);
    EXPECT_EQ(std::string(out.c_str()).find(": 1"), std::string::npos);
}

} // namespace
} // namespace vandrel::locktest
