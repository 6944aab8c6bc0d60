/*
 * Tests the cache of table definitions, first alone and then behind a connection that builds,
 * reloads and removes entries. Lookups hand out pointers to snapshots: a replacement puts a new
 * object in the cache, and a reader keeps the old one for as long as it holds its pointer. Through
 * a connection, a missing definition is built only on request, and only with a session set and no
 * alter lock on the table. In SLAVE mode the lock engine keeps the definitions instead, so
 * sessions on one engine share them.
 */
#include "lib_vandrel/dbconn/tablecache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "lib_base/consolelog.h"
#include "lib_vandrel/dbconn/serverstate.h"
#include "lib_common/tablekeyhash.h"
#include "lib_vandrel/lockserver/lockserver.h"
#include "tests/lib_vandrel/dbconn/sql_recorder.h"

namespace vandrel {
namespace {

using test::IsamTable;
using test::tEngineSession;
using test::tSQLRecorderConnection;
using test::Unique;

// Fields are named F0, F1 and so on. Their number serves as a version mark: the tests tell by
// GetFieldCount which of several definitions of one table they got.
std::unique_ptr<tTableDefinition> Def(const char *table, const char *env, int fields = 1) {
    auto definition = std::make_unique<tTableDefinition>(table, env);
    for (int i = 0; i < fields; ++i)
        definition->AddField(("F" + std::to_string(i)).c_str(), 'C', 10, 0, true, true);
    return definition;
}

// Runs f and returns what it printed. The log is flushed before the capture ends so that pending
// lines are included. GoogleTest allows one stdout capture at a time, so calls must not be nested.
std::string Captured(const std::function<void()> &f) {
    ::testing::internal::CaptureStdout();
    f();
    FlushConsoleLog();
    return ::testing::internal::GetCapturedStdout();
}

TEST(TableCache, KeysIgnoreCaseAndDuplicatesKeepTheFirstEntry) {
    tTableCache cache;
    tTableDefPtr first = cache.AddTable(Def("sa1010", "env"), "env");
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->IsCached());
    EXPECT_EQ(cache.FindTable("SA1010", "ENV"), first);
    EXPECT_EQ(cache.FindTable("sa1010", "env"), first);
    EXPECT_FALSE(cache.FindTable("SA1010", "OTHER"));

    // The duplicate has three fields and the cached entry one. The caller gets the cached entry
    // back, not the definition it passed in, and so must go on with the returned pointer.
    tTableDefPtr kept;
    std::string out = Captured([&] { kept = cache.AddTable(Def("SA1010", "ENV", 3), "ENV"); });
    EXPECT_NE(
        out.find("[FATAL] [tTableCache::AddTable] Definition [SA1010|ENV] already in cache -- IGNORED."),
        std::string::npos);
    EXPECT_EQ(kept, first);
    EXPECT_EQ(cache.Count(), 1);

    EXPECT_TRUE(cache.RemoveTable("Sa1010", "Env"));
    EXPECT_FALSE(cache.RemoveTable("SA1010", "ENV"));
    // A reader that still holds the removed definition keeps a valid snapshot.
    EXPECT_EQ(first->GetFieldCount(), 1);
}

TEST(TableCache, ReplaceSwapsSnapshotsAndFlushKeepsSharedTemporaryTables) {
    tTableCache cache;
    // Replacing needs an existing entry: on an empty cache it fails and adds nothing.
    EXPECT_FALSE(cache.ReplaceTable(*Def("SA1010", "ENV"), "ENV"));
    EXPECT_EQ(cache.Count(), 0);

    tTableDefPtr old = cache.AddTable(Def("SA1010", "ENV", 1), "ENV");
    EXPECT_TRUE(cache.ReplaceTable(*Def("SA1010", "ENV", 4), "ENV"));
    tTableDefPtr fresh = cache.FindTable("SA1010", "ENV");
    EXPECT_EQ(fresh->GetFieldCount(), 4);
    EXPECT_TRUE(fresh->IsCached());
    EXPECT_EQ(old->GetFieldCount(), 1) << "the snapshot a reader holds never changes";

    // The flush drops SA1010 but keeps the name that starts with SH__.
    cache.AddTable(Def("SH__X1", "ENV"), "ENV");
    cache.Flush();
    EXPECT_FALSE(cache.FindTable("SA1010", "ENV"));
    EXPECT_TRUE(cache.FindTable("SH__X1", "ENV"));
}

TEST(TableCache, KeysLongerThanTheLimitAreRefused) {
    tTableCache cache;
    // The key joins table and environment with a separator: 10 + 1 + 250 = 261 characters, which
    // is refused. Further down, 6 + 1 + 247 = 254 still fits; the 7 taken off there is the table
    // name plus the separator.
    std::string env(250, 'E');
    std::string out =
        Captured([&] { EXPECT_FALSE(cache.AddTable(Def("SA10100000", env.c_str()), env.c_str())); });
    EXPECT_NE(out.find("too long"), std::string::npos);
    EXPECT_FALSE(cache.FindTable("SA10100000", env.c_str()));
    std::string fits(254 - 7, 'E');
    EXPECT_TRUE(cache.AddTable(Def("SA1010", fits.c_str()), fits.c_str()));
}

// Four readers walk snapshots while this thread swaps in definitions of 1 to 7 fields. A field
// whose Number differs from its index would mean that a reader saw a half-changed definition.
TEST(TableCache, RefreshUnderConcurrentReaders) {
    tTableCache cache;
    cache.AddTable(Def("SA1010", "ENV", 1), "ENV");
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    std::atomic<long> torn{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r)
        readers.emplace_back([&] {
            while (!stop.load()) {
                tTableDefPtr definition = cache.FindTable("SA1010", "ENV");
                // Between a flush and the next AddTable the entry is absent, so a null result is
                // expected here and not an error.
                if (!definition)
                    continue;
                // Every field of a snapshot must stay readable and consistent with its count.
                uint16_t count = definition->GetFieldCount();
                for (uint16_t i = 0; i < count; ++i)
                    if (definition->GetField(i)->Number != i)
                        ++torn;
                ++reads;
            }
        });
    for (int i = 0; i < 2000; ++i) {
        cache.ReplaceTable(*Def("SA1010", "ENV", 1 + i % 7), "ENV");
        // Runs at i = 499, 999, 1499 and 1999. The table must be added again after the flush,
        // since ReplaceTable does not create entries and the remaining rounds would swap nothing.
        if (i % 500 == 499) {
            cache.Flush();
            cache.AddTable(Def("SA1010", "ENV", 2), "ENV");
        }
    }
    // Must come before the joins, as the readers loop until they see it.
    stop = true;
    for (auto &t : readers)
        t.join();
    EXPECT_EQ(torn.load(), 0);
    // Without at least one completed read, the zero in torn would prove nothing.
    EXPECT_GT(reads.load(), 0);
}

// The connection's definition operations over a stand-in DBMS and a real in-process lock engine.
class DefinitionCache : public ::testing::Test {
protected:
    void SetUp() override {
        test::UseTempErrorLog();
        SetGlobalTableCache(&cache);
        SetServerMode(SERVER_STANDALONE);
        env = Unique("ENV");
        connection = std::make_unique<tSQLRecorderConnection>("POSTGRES", env.c_str());
        connection->SetDBServer(&session);
    }
    // Cache and mode are global to the process. The pointer has to be cleared before the fixture's
    // cache is destroyed, and the mode is reset here so that a test that stops at a failed ASSERT
    // does not leave SLAVE mode to the next.
    void TearDown() override {
        SetServerMode(SERVER_STANDALONE);
        SetGlobalTableCache(nullptr);
    }
    // Members are destroyed in reverse order: the connection goes before the session it points to,
    // and the session before its engine.
    tTableCache cache;
    tRecordLockServer engine;
    tEngineSession session{&engine};
    std::string env;
    std::unique_ptr<tSQLRecorderConnection> connection;
};

TEST_F(DefinitionCache, BuildsOnceAndThenAnswersFromTheCache) {
    connection->tables["SA1010"] = IsamTable({{"A1_COD", 'C', 6, 0}});
    connection->recCounts["SA1010"] = 77;
    EXPECT_FALSE(connection->GetCacheTableDef("SA1010", env.c_str(), false));
    EXPECT_EQ(connection->describeCalls, 0) << "without create nothing is built";

    tTableDefPtr first = connection->GetCacheTableDef("SA1010", env.c_str(), true);
    ASSERT_TRUE(first);
    tTableDefPtr second = connection->GetCacheTableDef("sa1010", env.c_str(), true);
    EXPECT_EQ(first, second);
    EXPECT_EQ(connection->describeCalls, 1);
    // The lock engine's key puts the environment first, the reverse of the TABLE|ENV order in the
    // cache's log message. The build has stored the record count of 77 under it.
    std::string key = env + "|SA1010";
    EXPECT_EQ(engine.RecCount(TableKeyHash(key.c_str()), key.c_str()), 77);

    EXPECT_TRUE(connection->RemoveCacheTableDef("SA1010", env.c_str()));
    EXPECT_FALSE(connection->FindCacheTableDef("SA1010", env.c_str()));
}

// The record number field is checked before the deletion mark: with both absent, R_E_C_N_O_ is the
// one reported. A count of 2147483647 is refused, 2040109466 builds with a warning and 2040109465
// builds without one. Large record numbers lift the limit, so 2147483647 then passes with no
// warning.
TEST_F(DefinitionCache, BuildFailuresAreReportedWithMinusNineteen) {
    struct tCase {
        const char *name;
        std::function<void(tTableDefinition &)> describe;
        int64_t recCount;
        bool large;
        const char *error; // empty when a definition results
        bool warning;
    } cases[] = {
        {"no recno nor deleted", IsamTable({{"A", 'C', 1, 0}}, false, false), 0, false,
         "R_E_C_N_O_ field NOT FOUND.", false},
        {"no deleted", IsamTable({{"A", 'C', 1, 0}}, true, false), 0, false, "D_E_L_E_T_ field NOT FOUND.",
         false},
        {"record count failed", IsamTable({}), -1, false, "GETRECCOUNT FAILED.", false},
        {"at the 32-bit limit", IsamTable({}), 2147483647, false, "over 2147483647.", false},
        {"near the limit", IsamTable({}), 2040109466, false, "", true},
        {"just below the warning", IsamTable({}), 2040109465, false, "", false},
        {"large record numbers", IsamTable({}), 2147483647, true, "", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string table = Unique("TB");
        // Copied because the lambda stored in the connection outlives this loop and the cases
        // array; a captured reference to c would dangle.
        auto describe = c.describe;
        bool large = c.large;
        connection->tables[table] = [describe, large](tTableDefinition &d) {
            describe(d);
            d.SetLargeRecno(large);
        };
        connection->recCounts[table] = c.recCount;
        // A successful build is also checked for warning text, so a message left by the previous
        // case would be mistaken for its own.
        connection->ClearLastError();
        auto built = connection->NewCacheTableDef(table.c_str(), env.c_str());
        if (*c.error) {
            EXPECT_FALSE(built);
            EXPECT_EQ(connection->GetLastErrorCode(), -19);
            EXPECT_NE(std::string(connection->GetLastErrorText()).find(c.error), std::string::npos)
                << connection->GetLastErrorText();
        } else {
            EXPECT_TRUE(built);
            EXPECT_EQ(std::string(connection->GetLastErrorText()).find("near limit") != std::string::npos,
                      c.warning);
        }
    }
}

TEST_F(DefinitionCache, AlterLockSessionAndNamesGuardTheBuild) {
    connection->tables["SA2010"] = IsamTable({});
    tString info;
    tString lockName;
    engine.GetAlterTableLockName(lockName, "SA2010");
    // Session 5 stands for another user altering the table; while it holds this lock, the build
    // must stop before describing anything.
    ASSERT_TRUE(engine.VLock(5, lockName.c_str(), 0, env.c_str(), info));
    EXPECT_FALSE(connection->GetCacheTableDef("SA2010", env.c_str(), true));
    EXPECT_NE(std::string(connection->GetLastErrorText()).find("File is being altered by"),
              std::string::npos);

    // A refresh while the table is altered leaves the cached snapshot alone.
    engine.VUnLock(5, lockName.c_str(), 0, env.c_str());
    tTableDefPtr cached = connection->GetCacheTableDef("SA2010", env.c_str(), true);
    ASSERT_TRUE(cached);
    engine.VLock(5, lockName.c_str(), 0, env.c_str(), info);
    // Changes what the DBMS would describe, so a reload that ignored the lock would show up as a
    // definition with the field NEW.
    connection->tables["SA2010"] = IsamTable({{"NEW", 'C', 3, 0}});
    Captured([&] { EXPECT_EQ(connection->ReloadCacheTableDef("SA2010"), -19); });
    engine.VUnLock(5, lockName.c_str(), 0, env.c_str());
    EXPECT_EQ(connection->FindCacheTableDef("SA2010", env.c_str()), cached);
    EXPECT_EQ(connection->ReloadCacheTableDef("SA2010"), 0);
    EXPECT_TRUE(connection->FindCacheTableDef("SA2010", env.c_str())->FindField("NEW"));

    EXPECT_FALSE(connection->GetCacheTableDef("SA1010;DROP TABLE X", env.c_str(), true));
    // The two calls are the first successful build and the successful reload. The build and the
    // reload under the lock and the malformed table name added none.
    EXPECT_EQ(connection->describeCalls, 2);

    // No SetDBServer call follows, so this connection has no session. It finds SA2010 in the
    // global cache that the other connection filled.
    tSQLRecorderConnection pool("POSTGRES", env.c_str());
    pool.tables["SA2010"] = IsamTable({});
    EXPECT_TRUE(pool.FindCacheTableDef("SA2010", env.c_str())) << "a session-less connection may read";
    EXPECT_FALSE(pool.GetCacheTableDef("SA3010", env.c_str(), true)) << "but not build";
    EXPECT_EQ(pool.GetLastErrorCode(), -19);
}

TEST_F(DefinitionCache, SlaveKeepsDefinitionStringsInTheLockEngine) {
    SetServerMode(SERVER_SLAVE);
    connection->tables["SA1010"] = IsamTable({{"A1_COD", 'C', 6, 0}, {"A1_VAL", 'N', 12, 2}});
    tTableDefPtr built = connection->GetCacheTableDef("SA1010", env.c_str(), true);
    ASSERT_TRUE(built);
    EXPECT_FALSE(built->IsCached());
    EXPECT_EQ(cache.Count(), 0) << "a SLAVE caches nothing locally";

    // Another session of the group reads the definition the first one stored.
    tSQLRecorderConnection other("POSTGRES", env.c_str());
    tEngineSession otherSession(&engine);
    other.SetDBServer(&otherSession);
    tTableDefPtr read = other.GetCacheTableDef("SA1010", env.c_str(), true);
    ASSERT_TRUE(read);
    // No table was registered on this connection and nothing was described, so the definition came
    // from the engine. The field count and the two decimals of A1_VAL check that it survived being
    // stored as a string.
    EXPECT_EQ(other.describeCalls, 0);
    EXPECT_EQ(read->GetFieldCount(), built->GetFieldCount());
    EXPECT_EQ(read->GetField(1)->Decimals, 2);

    EXPECT_TRUE(other.RemoveCacheTableDef("SA1010", env.c_str()));
    EXPECT_FALSE(other.FindCacheTableDef("SA1010", env.c_str()));
}

} // namespace
} // namespace vandrel
