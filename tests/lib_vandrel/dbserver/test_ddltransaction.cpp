/*
 * Checks the DDL lock of an environment on an in-process tRecordLockServer, with plain session
 * numbers and no database. The lock engine is the only link between the calls of a test. The text
 * passed to BeginDDLTransaction goes in as the caller's owner text and comes back as the answer:
 * OK, or the text of the session that holds the lock. Ending a transaction also reaches the
 * process-wide table cache, so the test that looks at it installs a cache of its own first.
 */
#include "lib_vandrel/dbserver/ddltransaction.h"

#include <gtest/gtest.h>

#include <memory>

#include "lib_vandrel/dbconn/serverstate.h"
#include "lib_vandrel/dbconn/tablecache.h"
#include "lib_vandrel/dbconn/threadstatus.h"
#include "lib_vandrel/dbserver/lockowner.h"
#include "lib_vandrel/lockserver/lockserver.h"

namespace vandrel {
namespace {

// The comment loses only its trailing blanks, so its leading one still stands after the bar, while
// the user loses both sides.
TEST(LockOwnerText, TrimsUserAndCommentAndNamesTheClient) {
    tThreadStatusInfo info;
    info.User = "  anne  ";
    info.Comment = " billing run   ";
    info.ClientAddress = "10.0.0.7";
    info.ClientDetail = "4711";
    tString text("old content");
    BuildLockOwnerText(info, text);
    EXPECT_STREQ(text.c_str(), "anne| billing run (10.0.0.7:4711)");

    // The separators stay when all parts are empty, and the text of the call before is replaced,
    // not added to.
    tThreadStatusInfo empty;
    BuildLockOwnerText(empty, text);
    EXPECT_STREQ(text.c_str(), "| (:)");
}

// Two sessions of one environment: the second sees the first one's owner text until the first ends.
TEST(DDLTransaction, OneHolderPerEnvironment) {
    tRecordLockServer engine;
    tString first("ANNE|ddl (10.0.0.1:1)");
    ASSERT_TRUE(BeginDDLTransaction(engine, 1, "DEMO", first));
    EXPECT_STREQ(first.c_str(), "OK");

    tString second("BOB| (10.0.0.2:2)");
    EXPECT_FALSE(BeginDDLTransaction(engine, 2, "DEMO", second));
    EXPECT_STREQ(second.c_str(), "ANNE|ddl (10.0.0.1:1)");
    tString other("BOB| (10.0.0.2:2)");
    EXPECT_TRUE(BeginDDLTransaction(engine, 2, "OTHER", other)) << "another environment has its own lock";

    tString state;
    EXPECT_TRUE(IsDDLTransaction(engine, "DEMO", state));
    EXPECT_STREQ(state.c_str(), "YES|ANNE|ddl (10.0.0.1:1)");

    tString ended;
    EXPECT_FALSE(EndDDLTransaction(engine, 2, "DEMO", ended)) << "only the holder ends it";
    EXPECT_STREQ(ended.c_str(), "FAILED");
    EXPECT_TRUE(EndDDLTransaction(engine, 1, "DEMO", ended));
    EXPECT_STREQ(ended.c_str(), "OK");

    state.Clear();
    EXPECT_FALSE(IsDDLTransaction(engine, "DEMO", state));
    EXPECT_STREQ(state.c_str(), "NO|");
    // The refused call left the first holder's text in here, so the owner text has to be set again
    // before another try.
    second = "BOB| (10.0.0.2:2)";
    EXPECT_TRUE(BeginDDLTransaction(engine, 2, "DEMO", second));
    EXPECT_STREQ(second.c_str(), "OK");
}

TEST(DDLTransaction, EndFlushesTheDefinitionCacheButKeepsSharedTemporaryTables) {
    tRecordLockServer engine;
    tTableCache cache;
    SetGlobalTableCache(&cache);
    auto table = std::make_unique<tTableDefinition>("SA1010", "DEMO");
    table->AddField("A1_COD", 'C', 6, 0, true, true);
    auto shared = std::make_unique<tTableDefinition>("SH__T1", "DEMO");
    shared->AddField("X", 'C', 1, 0, true, true);
    cache.AddTable(std::move(table), "DEMO");
    cache.AddTable(std::move(shared), "DEMO");

    tString text("owner");
    ASSERT_TRUE(BeginDDLTransaction(engine, 1, "DEMO", text));
    EXPECT_EQ(cache.Count(), 2) << "beginning changes no cache";
    ASSERT_TRUE(EndDDLTransaction(engine, 1, "DEMO", text));
    EXPECT_EQ(cache.FindTable("SA1010", "DEMO"), nullptr);
    EXPECT_NE(cache.FindTable("SH__T1", "DEMO"), nullptr);
    // The global pointer refers to a local cache and must be taken back before that cache is
    // destroyed.
    SetGlobalTableCache(nullptr);
}

TEST(AutoVUnlock, ReleasesTheLockItHolds) {
    tRecordLockServer engine;
    tString info("x");
    ASSERT_TRUE(engine.VLock(9, "#ALTERTABLE_T1", 0, "DEMO", info));
    {
        // The guard does not take the lock itself: it adopts the one taken above, so thread, name
        // and environment must be the same.
        tAutoVUnlock guard(&engine, 9, "#ALTERTABLE_T1", "DEMO");
        EXPECT_TRUE(engine.ISVLock("#ALTERTABLE_T1", 0, "DEMO", info));
    }
    EXPECT_FALSE(engine.ISVLock("#ALTERTABLE_T1", 0, "DEMO", info));
}

} // namespace
} // namespace vandrel
