/*
 * Checks a lock engine's virtual locks and its store of table-structure texts, both through the
 * fixture's `engine`. A virtual lock is found by a key of prefix, "|" and name, and belongs to an
 * owner number at a location. Structure texts are set and read per table key. The two halves meet
 * in the last test, where a held alter-table lock makes SetStruct refuse. Dump() and CountLines()
 * show effects that the return values do not.
 */
#include <cstring>
#include <string>

#include "tests/lib_vandrel/lockserver/lockfixture.h"

namespace vandrel::locktest {
namespace {

TEST_F(LockEngineTest, VirtualLockHoldersAndPrefixes) {
    tString info5 = "owner five";
    EXPECT_TRUE(engine.VLock(5, "#DDLTRANSACTION#", 0, "ORACLE/PROD", info5));
    EXPECT_TRUE(engine.VLock(5, "#DDLTRANSACTION#", 0, "ORACLE/PROD", info5)); // held again, changes nothing
    tString info6 = "owner six";
    // The info argument works both ways: a refused caller gets the holder's text in place of its
    // own.
    EXPECT_FALSE(engine.VLock(6, "#DDLTRANSACTION#", 0, "ORACLE/PROD", info6));
    EXPECT_STREQ(info6.c_str(), "owner five");
    // Owner and location together make the holder, so owner 5 at location 3 is refused a lock that
    // 5 holds at location 0.
    EXPECT_FALSE(engine.VLock(5, "#DDLTRANSACTION#", 3, "ORACLE/PROD", info6)); // another location
    // The same name under another prefix is another lock.
    tString other = "six elsewhere";
    EXPECT_TRUE(engine.VLock(6, "#DDLTRANSACTION#", 0, "ORACLE/TEST", other));

    tString seen = "untouched";
    // The info text is written on a hit only, so the marker in `seen` must survive a miss.
    EXPECT_FALSE(engine.ISVLock("#NOPE#", 0, "ORACLE/PROD", seen));
    EXPECT_STREQ(seen.c_str(), "untouched");
    EXPECT_TRUE(engine.ISVLock("#DDLTRANSACTION#", 0, "ORACLE/TEST", seen));
    EXPECT_STREQ(seen.c_str(), "six elsewhere");
    EXPECT_TRUE(engine.FindVirtualLockKey("ORACLE/PROD|#DDLTRANSACTION#", &seen));
    EXPECT_STREQ(seen.c_str(), "owner five");

    // A refused unlock must leave the holder's lock in place, which the next check confirms.
    EXPECT_FALSE(engine.VUnLock(6, "#DDLTRANSACTION#", 0, "ORACLE/PROD")); // not the holder
    EXPECT_TRUE(engine.ISVLock("#DDLTRANSACTION#", 0, "ORACLE/PROD", seen));
    EXPECT_TRUE(engine.VUnLock(5, "#DDLTRANSACTION#", 0, "ORACLE/PROD"));
    EXPECT_FALSE(engine.ISVLock("#DDLTRANSACTION#", 0, "ORACLE/PROD", seen));
}

TEST_F(LockEngineTest, VirtualUnlockWithoutNameDropsAllOfTheOwner) {
    tString info;
    ASSERT_TRUE(engine.VLock(5, "A", 0, "P1", info));
    ASSERT_TRUE(engine.VLock(5, "B", 0, "P2", info));
    ASSERT_TRUE(engine.VLock(6, "C", 0, "P1", info));
    ASSERT_TRUE(engine.VLock(5, "D", 9, "P1", info));
    // An empty name with a null prefix drops A and B although their prefixes differ. C has another
    // owner and D another location, so two of the four locks remain.
    EXPECT_TRUE(engine.VUnLock(5, "", 0, nullptr));
    // Nothing of owner 5 is left at location 0, and D at location 9 does not count, so the repeat
    // returns false.
    EXPECT_FALSE(engine.VUnLock(5, nullptr, 0, nullptr));
    std::string dump = Dump();
    EXPECT_NE(dump.find("2 Virtual Locks"), std::string::npos) << dump;
    EXPECT_NE(dump.find("6,0,P1|C,"), std::string::npos);
    EXPECT_NE(dump.find("5,9,P1|D,"), std::string::npos);
}

TEST_F(LockEngineTest, VirtualLocksSortByUnsignedBytes) {
    tString info;
    // Taken out of order, so the order in the dump must come from sorting. Byte 0xC3 is 195
    // unsigned and follows 'a' (97); as a signed char it would be negative and come first.
    for (const char *name : {"B", "AB", "A", "\xC3X", "a"})
        ASSERT_TRUE(engine.VLock(1, name, 0, "P", info));
    std::string dump = Dump();
    // The comma ends the name, so "P|A," cannot match the line of "P|AB,".
    size_t a = dump.find("P|A,"), ab = dump.find("P|AB,"), b = dump.find("P|B,"), lower = dump.find("P|a,"),
           high = dump.find("P|\xC3X,");
    EXPECT_LT(a, ab);
    EXPECT_LT(ab, b);
    EXPECT_LT(b, lower);
    EXPECT_LT(lower, high);
}

TEST_F(LockEngineTest, LockNameBuilders) {
    tString out;
    EXPECT_STREQ(engine.GetAlterTableLockName(out, "MSSQL/PROD|CUSTOMERS").c_str(),
                 "#ALTERTABLE_MSSQL/PROD|CUSTOMERS");
    EXPECT_STREQ(engine.GetOracleCleanLockName(out, "PROD").c_str(), "#ORACLEAN_PROD");
    // A null name counts as empty and leaves the bare prefix.
    EXPECT_STREQ(engine.GetOracleCleanLockName(out, nullptr).c_str(), "#ORACLEAN_");
}

// ---- table-structure store ----

const char *const K = "PG/PROD|CUSTOMERS";

TEST_F(LockEngineTest, StructureTextLimit) {
    char dest[kLockStructSize];
    // kLockStructSize includes the terminating null, so the longest text that fits is one
    // character shorter.
    std::string longest(kLockStructSize - 1, 'x');
    ASSERT_TRUE(engine.SetStruct(B(K), K, longest.c_str()));
    ASSERT_TRUE(engine.GetStruct(B(K), K, dest));
    EXPECT_EQ(std::string(dest), longest);

    std::string tooLong(kLockStructSize, 'y');
    EXPECT_FALSE(engine.SetStruct(B(K), K, tooLong.c_str()));
    EXPECT_EQ(CountLines("*** TABLE STRUCTURE STRING OVERFLOW ***"), 1);
    ASSERT_TRUE(engine.GetStruct(B(K), K, dest));
    EXPECT_EQ(std::string(dest), longest); // the old text stays

    // Storing an empty text succeeds, yet reading it back reports false, just as for a table
    // without a text.
    EXPECT_TRUE(engine.SetStruct(B(K), K, ""));
    memset(dest, 'z', 4);
    EXPECT_FALSE(engine.GetStruct(B(K), K, dest));
    EXPECT_EQ(dest[0], 'z'); // destination left alone
}

TEST_F(LockEngineTest, GetStructOfUnknownKeyLeavesAnEntry) {
    char dest[kLockStructSize] = "keep";
    EXPECT_FALSE(engine.GetStruct(B(K), K, dest));
    EXPECT_STREQ(dest, "keep");
    // The failed lookup has still created an entry for the table, which the dump lists.
    EXPECT_NE(Dump().find("Table .... PG/PROD|CUSTOMERS\t"), std::string::npos);
}

TEST_F(LockEngineTest, FreeCacheStructWipesAllTexts) {
    const char *k2 = "PG/PROD|ORDERS";
    ASSERT_TRUE(engine.SetStruct(B(K), K, "one"));
    ASSERT_TRUE(engine.SetStruct(B(k2), k2, "two"));
    engine.SetRecCount(B(K), K, 42);
    EXPECT_TRUE(engine.FreeCacheStruct());
    char dest[kLockStructSize];
    EXPECT_FALSE(engine.GetStruct(B(K), K, dest));
    EXPECT_FALSE(engine.GetStruct(B(k2), k2, dest));
    // Only the texts are wiped; the entry's record count stays.
    EXPECT_EQ(engine.RecCount(B(K), K), 42);
}

TEST_F(LockEngineTest, StructureRefusedWhileAlterTableRuns) {
    char dest[kLockStructSize];
    ASSERT_TRUE(engine.SetStruct(B(K), K, "old"));
    tString info = "alter session";
    tString name;
    // Both forms of the alter-table lock: the whole key, and the handler's name under its own prefix.
    struct {
        const char *prefix;
        std::string name;
    } forms[] = {
        {nullptr, ""}, {"POSTGRES/PG/PROD", "#ALTERTABLE_CUSTOMERS"}, {"PG/PROD", "#ALTERTABLE_CUSTOMERS"}};
    forms[0].name = engine.GetAlterTableLockName(name, K).c_str();
    for (auto &f : forms) {
        // Without a prefix, "#ALTERTABLE_PG/PROD|CUSTOMERS" is cut at its "|" into prefix
        // "#ALTERTABLE_PG/PROD" and name "CUSTOMERS", which VLock joins to the same key again.
        if (f.prefix) {
            ASSERT_TRUE(engine.VLock(9, f.name.c_str(), 0, f.prefix, info));
        } else {
            // A lock whose whole key is the name: an empty prefix would add "|", so take it by exact key.
            ASSERT_TRUE(engine.VLock(9, f.name.substr(f.name.find('|') + 1).c_str(), 0,
                                     f.name.substr(0, f.name.find('|')).c_str(), info));
        }
        EXPECT_FALSE(engine.SetStruct(B(K), K, "new")) << (f.prefix ? f.prefix : "whole key");
        ASSERT_TRUE(engine.GetStruct(B(K), K, dest));
        EXPECT_STREQ(dest, "old");
        // Released before the next round, so that each refusal is due to its own form of the lock.
        ASSERT_TRUE(engine.VUnLock(9, "", 0, nullptr));
    }
    // One message for each of the three refused forms.
    EXPECT_EQ(
        CountLines(
            "Unable to Set Table PG/PROD|CUSTOMERS Definition Cache due currently running Alter Table."),
        3);
    // Another table's alter does not block this one.
    ASSERT_TRUE(engine.VLock(9, "#ALTERTABLE_ORDERS", 0, "PG/PROD", info));
    EXPECT_TRUE(engine.SetStruct(B(K), K, "new"));
}

} // namespace
} // namespace vandrel::locktest
