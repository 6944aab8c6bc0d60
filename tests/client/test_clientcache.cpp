// The client caches without a server: table cache lookups, frees and status, the registry, query reports,
// expiry, time-out and memory limits, all on an injected clock.
#include "client/clientcache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/querycache.h"
#include "tests/client/peertest.h"

namespace {

using namespace vandrel;

// kvapi.ini: a 1 MB table limit read when an environment cache is made; the query limit is set per test.
class Environment : public test::KvapiIniEnvironment {
public:
    Environment() : KvapiIniEnvironment("[GENERAL]\nReplyTimeout=3\n") {}
};
// The initializer registers the environment during static initialization, before the tests run,
// and GoogleTest then owns and deletes the object. The pointer is kept only so that the call has
// somewhere to stand at namespace scope.
const auto *const kEnvironment = ::testing::AddGlobalTestEnvironment(new Environment);

// The time the caches see, in seconds. It moves only when a test assigns or adds to it, so ages
// come out exact and an idle day costs no real waiting.
double gNow = 1000.0;
double FakeNow() {
    return gNow;
}

// Every test here runs on the fake clock. Caches must be made inside the test body, after SetUp,
// or their creation time would come from another clock than the one they are later measured
// against.
class CacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The variable outlives a test, and many tests leave it advanced, so each one starts again
        // from the same moment.
        gNow = 1000.0;
        SetCacheClockForTest(&FakeNow);
    }
    // The clock hook is shared by the whole process, so it is taken out again for whatever runs
    // after this fixture.
    void TearDown() override { SetCacheClockForTest(nullptr); }
};

// One repeated character makes images easy to tell apart by content, while the size is free to
// vary for the tests on record length and memory.
std::string Image(char c, int size = 8) {
    return std::string(static_cast<size_t>(size), c);
}

// The buffer is refilled with zero bytes before the lookup, so a miss cannot pass off the image of
// an earlier call as its own. The size is also the record length the caller expects: one that
// differs from the stored length empties the table cache.
bool Retrieve(tISAMFileCache &cache, int64_t recno, std::string &out, int size = 8) {
    out.assign(static_cast<size_t>(size), '\0');
    return cache.RetrieveImage(recno, out.data(), size);
}

// ---- record images and navigation results

TEST_F(CacheTest, RecordImagesByFullRecordNumber) {
    tISAMFileCache cache("env", "sa1010");
    EXPECT_EQ(cache.GetTableName(), "SA1010");
    // 2147483653, just past the largest int32_t, so a record number narrowed on its way in or out
    // would not survive.
    const int64_t high = (int64_t{1} << 31) + 5;
    ASSERT_TRUE(cache.StoreImage(5, Image('a').data(), 8));
    ASSERT_TRUE(cache.StoreImage(high, Image('b').data(), 8));
    // The shift binds before the OR, giving 4294967301. Cut to 32 bits that is 5, so a narrowed
    // key would overwrite the image of record 5.
    ASSERT_TRUE(cache.StoreImage(int64_t{1} << 32 | 5, Image('c').data(), 8));
    std::string got;
    ASSERT_TRUE(Retrieve(cache, 5, got));
    EXPECT_EQ(got, Image('a')); // the low 32 bits of the other two are 5 too: no collision
    ASSERT_TRUE(Retrieve(cache, high, got));
    EXPECT_EQ(got, Image('b'));
    EXPECT_FALSE(Retrieve(cache, high + 1, got));
    // A second store replaces; a removal forgets.
    cache.StoreImage(5, Image('z').data(), 8);
    // Still three: the store under 5 replaced an image instead of adding one.
    EXPECT_EQ(cache.RecordCount(), 3);
    ASSERT_TRUE(Retrieve(cache, 5, got));
    EXPECT_EQ(got, Image('z'));
    cache.RemoveRecord(high);
    EXPECT_FALSE(Retrieve(cache, high, got));
    // The three hits are record 5, the high record, and record 5 again after its replacement. The
    // two failed lookups, one past the high record and one after the removal, add nothing.
    EXPECT_EQ(cache.GetRecordHits(), 3);
}

// A table cache holds images of one length only. Another length means the table's structure has
// changed, so the navigation results go together with the images, whether a lookup or a store
// brings the new length.
TEST_F(CacheTest, ImageOfAnotherSizeFreesTheTableAndMisses) {
    tISAMFileCache cache("ENV", "T");
    cache.StoreImage(1, Image('a').data(), 8);
    cache.SetNextRecno(0, 1, 2);
    std::string got;
    EXPECT_FALSE(Retrieve(cache, 1, got, 12)); // the table now has 12-byte records
    EXPECT_FALSE(cache.HasRecords());
    EXPECT_EQ(cache.OrderCount(), 0);
    // Storing another size also starts over with that size.
    cache.StoreImage(1, Image('a').data(), 8);
    cache.StoreImage(2, Image('b', 12).data(), 12);
    EXPECT_EQ(cache.RecordCount(), 1);
    // 12 and not 20: the 8 bytes of the dropped image were given back.
    EXPECT_EQ(cache.GetMemorySize(), 12);
}

TEST_F(CacheTest, NavigationResults) {
    constexpr int64_t big = (int64_t{1} << 31) + 7;
    // One call on the shared cache. For a lookup, hit says whether an answer is expected; for a
    // store, whether it is accepted. A recno of 0 means that the number is not compared, as with
    // stores, which leave it alone.
    struct Step {
        const char *what;
        std::function<bool(tISAMFileCache &, int64_t &)> call;
        bool hit;
        int64_t recno;
    };
    // The order of the steps matters, since they all work on the same cache: a miss listed before
    // its store shows that nothing was there, and later lookups rely on earlier stores. Insert new
    // steps with that in mind.
    const std::vector<Step> steps = {
        {"next of an order never used", [](tISAMFileCache &c, int64_t &r) { return c.GetNextRecno(3, 10, r); }, false, 0},
        {"store next 10 -> 11", [](tISAMFileCache &c, int64_t &) { return c.SetNextRecno(0, 10, 11); }, true, 0},
        {"next of 10", [](tISAMFileCache &c, int64_t &r) { return c.GetNextRecno(0, 10, r); }, true, 11},
        {"pairs are not mirrored", [](tISAMFileCache &c, int64_t &r) { return c.GetPriorRecno(0, 11, r); }, false, 0},
        {"prior half only", [](tISAMFileCache &c, int64_t &) { return c.SetPriorRecno(0, 20, 19); }, true, 0},
        {"next of a prior-only pair", [](tISAMFileCache &c, int64_t &r) { return c.GetNextRecno(0, 20, r); }, false, 0},
        {"prior of 20", [](tISAMFileCache &c, int64_t &r) { return c.GetPriorRecno(0, 20, r); }, true, 19},
        {"pair above 2^31", [](tISAMFileCache &c, int64_t &) { return c.SetNextRecno(0, big, big + 1); }, true, 0},
        {"next of 2^31 + 7", [](tISAMFileCache &c, int64_t &r) { return c.GetNextRecno(0, big, r); }, true, big + 1},
        {"no collision with 7", [](tISAMFileCache &c, int64_t &r) { return c.GetNextRecno(0, 7, r); }, false, 0},
        {"first before set", [](tISAMFileCache &c, int64_t &r) { return c.GetFirstRecno(2, r); }, false, 0},
        {"set first", [](tISAMFileCache &c, int64_t &) { return c.SetFirstRecno(2, big); }, true, 0},
        {"first above 2^31", [](tISAMFileCache &c, int64_t &r) { return c.GetFirstRecno(2, r); }, true, big},
        {"set last", [](tISAMFileCache &c, int64_t &) { return c.SetLastRecno(2, 900); }, true, 0},
        {"last", [](tISAMFileCache &c, int64_t &r) { return c.GetLastRecno(2, r); }, true, 900},
        {"last of another order", [](tISAMFileCache &c, int64_t &r) { return c.GetLastRecno(0, r); }, false, 0},
        {"the view without deleted records is apart", [](tISAMFileCache &c, int64_t &r) { return c.GetNextRecno(tISAMFileCache::OrderKey(0, true), 10, r); }, false, 0},
        {"store next 10 -> 12 without deleted records", [](tISAMFileCache &c, int64_t &) { return c.SetNextRecno(tISAMFileCache::OrderKey(0, true), 10, 12); }, true, 0},
        {"next of 10 without deleted records", [](tISAMFileCache &c, int64_t &r) { return c.GetNextRecno(tISAMFileCache::OrderKey(0, true), 10, r); }, true, 12},
        {"next of 10 with them unchanged", [](tISAMFileCache &c, int64_t &r) { return c.GetNextRecno(0, 10, r); }, true, 11},
        {"negative order", [](tISAMFileCache &c, int64_t &) { return c.SetNextRecno(-1, 1, 2); }, false, 0},
        {"order beyond the range", [](tISAMFileCache &c, int64_t &) { return c.SetFirstRecno(70000, 1); }, false, 0},
    };
    tISAMFileCache cache("ENV", "T");
    for (const Step &step : steps) {
        int64_t recno = 0;
        EXPECT_EQ(step.call(cache, recno), step.hit) << step.what;
        // Only lookups that hit and name a record get their number checked; a store succeeds
        // without producing one.
        if (step.hit && step.recno != 0) {
            EXPECT_EQ(recno, step.recno) << step.what;
        }
    }
    // GetNextRecno on an unknown order created nothing; GetFirstRecno on order 2 made orders 0 to 2.
    EXPECT_EQ(cache.OrderCount(), 3);
}

// A seek result is found again only under the same order, key and soft flag. Not-found outcomes
// are cached as well, so that repeating a failed seek can be answered too.
TEST_F(CacheTest, SeekResults) {
    tISAMFileCache cache("ENV", "T");
    // 4294967297, which would shrink to 1 if the seek result were kept in 32 bits.
    const int64_t big = (int64_t{1} << 32) + 1;
    cache.StoreSeek(1, tString("0001"), false, big, 0);
    cache.StoreSeek(1, tString("0002"), false, 77, -25); // not found: no record kept
    cache.StoreSeek(1, tString("000"), true, 5, -28);    // soft, next key
    struct Case {
        const char *key;
        bool soft;
        bool hit;
        int64_t recno;
        int16_t status;
    } cases[] = {
        {"0001", false, true, big, 0}, {"0002", false, true, 0, -25}, {"000", true, true, 5, -28},
        {"000", false, false, 0, 0},   {"0001", true, false, 0, 0},   {"0003", false, false, 0, 0},
    };
    for (const Case &c : cases) {
        // Both start at values that no stored result has, so a hit that forgets to fill in an
        // output shows up as a mismatch.
        int64_t recno = -1;
        int16_t status = 99;
        // The soft flag is part of what is matched: "000" was stored as a soft seek and misses as
        // an exact one, and "0001" the other way round.
        EXPECT_EQ(cache.FindSeek(1, tString(c.key), c.soft, recno, status), c.hit) << c.key << " soft " << c.soft;
        if (c.hit) {
            EXPECT_EQ(recno, c.recno) << c.key;
            EXPECT_EQ(status, c.status) << c.key;
        }
    }
    // A key is compared up to its first NUL.
    tString withNul("0001");
    withNul += '\0';
    withNul += "zz";
    int64_t recno = 0;
    int16_t status = 0;
    EXPECT_TRUE(cache.FindSeek(1, withNul, false, recno, status));
}

// ---- frees and their reason tags

TEST_F(CacheTest, WhatEachReasonFrees) {
    // The reason text decides how much goes. Navigation and seek results are dropped for every
    // reason listed; the images survive the record changes and the filter changes, and go with the
    // rest.
    struct Case {
        const char *reason;
        bool imagesKept;
    } cases[] = {
        {"INSERT_RECORD", true},   {"UPDATE_RECORD", true},      {"DELETE_RECORD", true},
        {"RECALL_RECORD", true},   {"SET_FILTER", true},         {"SET_FILTER_EX", true},
        {"PACK_TABLE", false},     {"CLEAR_TABLE", false},       {"CACHE_DONE", false},
        {"CHECK_TIMEOUT", false},  {"CHECK_EXPIRES", false},     {"MEMORY_LIMIT", false},
        {"NOTIFY_FREETABLE", false}, {"NOTIFY_LOST_CONNECTION", false}, {"NOTIFY_CACHE_CLEAR", false},
        {"ISAM_CLEAR", false},
    };
    for (const Case &c : cases) {
        // A new cache for each reason, so that the clear counters start at zero and a count of 1
        // belongs to this free alone.
        tISAMFileCache cache("ENV", "T");
        cache.StoreImage(1, Image('a').data(), 8);
        cache.SetNextRecno(0, 1, 2);
        cache.StoreSeek(0, tString("K"), false, 1, 0);
        const uint64_t generation = cache.Generation();
        cache.Free(c.reason);
        EXPECT_EQ(cache.HasRecords(), c.imagesKept) << c.reason;
        EXPECT_EQ(cache.OrderCount(), 0) << c.reason;
        EXPECT_GT(cache.Generation(), generation) << c.reason;
        // What remains is the single 8-byte image, or nothing: the memory of the navigation pair
        // and the seek must be given back in both cases.
        EXPECT_EQ(cache.GetMemorySize(), c.imagesKept ? 8 : 0) << c.reason;
        EXPECT_EQ(cache.GetSkipClears(), 1) << c.reason;
        EXPECT_EQ(cache.GetRecordClears(), c.imagesKept ? 0 : 1) << c.reason;
    }
}

// The clear counters tell of data really dropped, whereas the generation tells a request under way
// that a free came in between. The second must therefore move even when there was nothing to drop.
TEST_F(CacheTest, FreeOfAnEmptyCacheCountsNothingButStillRaisesTheGeneration) {
    tISAMFileCache cache("ENV", "T");
    const uint64_t generation = cache.Generation();
    cache.FreeRecordCache("NOTIFY_FREETABLE");
    cache.FreeSkipCache("NOTIFY_FREETABLE");
    EXPECT_EQ(cache.GetRecordClears(), 0);
    EXPECT_EQ(cache.GetSkipClears(), 0);
    EXPECT_GT(cache.Generation(), generation); // a reply in flight must not be stored after the notice
}

TEST_F(CacheTest, StatusLine) {
    tISAMFileCache cache(" env ", " sa1010 ");
    cache.SetTimes(600, 60);
    cache.StoreImage(3, Image('a', 120).data(), 120);
    gNow += 2.5;
    std::string got;
    Retrieve(cache, 3, got, 120);
    gNow += 1;
    cache.SetNextRecno(1, 3, 4);
    cache.StoreSeek(1, tString("AB"), false, 3, 0);
    tString text;
    cache.GetStatusText(text);
    // The cache is 3.5 seconds old, shown as 3 because fractions are cut off. The lookup came at
    // 2.5 seconds, so last use and last hit are 1 second back; the two stores made afterwards do
    // not count as use. The size of 195 is the 120-byte image plus 75 bytes for the navigation
    // pair and the seek.
    EXPECT_STREQ(text.c_str(), "table:SA1010;msize:195;refs:0;created:3;lastused:1;lasthit:1;records:1;record_hit:1;"
                               "expires:600;timeout:60;order_data:1,1,1;order_hit:1,0,0;clears:0,0\n");
}

// ---- registry

TEST_F(CacheTest, RegistryKeysAndSharing) {
    // A lookup does not create the registry. This holds only while no client is registered, so
    // each test that registers must also unregister as often.
    EXPECT_EQ(tQorClientEnvCacheList::GetEnvCache("X"), nullptr); // no connection, no registry
    tQorClientEnvCacheList::RegisterClient();
    tQorClientEnvCacheList::RegisterClient();
    // The environment part is trimmed, loses its "@!!@" prefix and is upper-cased, and the server
    // name is upper-cased too, so different spellings of one connection share a cache.
    const tString key = tQorClientEnvCacheList::MakeKey("Db1", 7890, " @!!@dev ");
    EXPECT_EQ(key, "DB1:7890|DEV");
    tQorClientEnvCache *a = tQorClientEnvCacheList::GetEnvCache(key);
    for (const char *same : {"db1:7890|dev", "  DB1:7890|DEV ", "@!!@DB1:7890|DEV"})
        EXPECT_EQ(tQorClientEnvCacheList::GetEnvCache(same), a) << same;
    EXPECT_NE(tQorClientEnvCacheList::GetEnvCache(tQorClientEnvCacheList::MakeKey("db2", 7890, "DEV")), a);
    EXPECT_NE(tQorClientEnvCacheList::GetEnvCache(tQorClientEnvCacheList::MakeKey("db1", 7891, "DEV")), a);
    // Each lookup takes a reference: the first one and the three spellings in the loop make 4. The
    // lookups for another server or port went to caches of their own.
    EXPECT_EQ(a->GetRefs(), 4);
    EXPECT_EQ(a->GetNotifyLocation(), -1);
    EXPECT_FALSE(a->IsLinkReady());

    // Table caches: names trimmed and upper-cased at every lookup, shared, deleted with the last reference.
    tISAMFileCache *t1 = a->GetIsamFileCache("sa1010");
    EXPECT_EQ(a->GetIsamFileCache(" SA1010 "), t1);
    {
        // The guard lives in its own block so that the table cache is no longer held when the
        // environment cache goes to work on the same table below.
        tWaiting guard(*t1);
        t1->StoreImage(1, Image('a').data(), 8);
    }
    // This empties the table cache but does not delete it, so t1 remains valid for those still
    // holding a reference.
    a->ClearTableCache("Sa1010 ", "NOTIFY_FREETABLE");
    {
        tWaiting guard(*t1);
        EXPECT_FALSE(t1->HasRecords());
    }
    a->ClearTableCache("NOPE", "NOTIFY_FREETABLE"); // no cache: nothing happens
    // Two lookups took two references, so the first release leaves the cache in place and the
    // second deletes it. After that t1 must not be used.
    a->ReleaseIsamFileCache(t1);
    EXPECT_EQ(a->TableCacheCount(), 1);
    a->ReleaseIsamFileCache(t1);
    EXPECT_EQ(a->TableCacheCount(), 0);

    // The last connection deletes the registry; the next starts empty.
    tQorClientEnvCacheList::UnregisterClient();
    EXPECT_TRUE(tQorClientEnvCacheList::Exists());
    tQorClientEnvCacheList::UnregisterClient();
    EXPECT_FALSE(tQorClientEnvCacheList::Exists());
    tQorClientEnvCacheList::RegisterClient();
    // One reference instead of five shows that this is a new cache and not the earlier one, whose
    // pointer became invalid with the old registry.
    EXPECT_EQ(tQorClientEnvCacheList::GetEnvCache(key)->GetRefs(), 1);
    tQorClientEnvCacheList::UnregisterClient();
}

// ---- query caches

tQueryCache *LoadQuery(tQorClientEnvCache &env, const char *sql, int rows, bool registerIt = true) {
    // Returns the query cache with a reference that the caller must release, whether it was just
    // filled or found already loaded. With registerIt false, filling is all it does, and the
    // caller tries the registration itself.
    tQueryCache *q = env.GetQueryFileCache(sql, false);
    if (q->HasFirstReply())
        return q;
    q->SetFirstReply(tString("first"));
    for (int i = 0; i < rows; ++i)
        q->AddRow(tString(Image('r', 100).c_str()));
    q->expires = 600;
    q->timeout = 60;
    if (registerIt) {
        // Taking the generation at this very moment says that no free happened during the load, so
        // only the memory limit could stand in the way.
        EXPECT_TRUE(env.AddQueryCache(q, env.GetQueryGeneration())) << sql;
    }
    return q;
}

// Registered query caches outlive their users: after the last release they stay as idle entries
// that can be found again, removed by their MD5 or cleared. An entry in use refuses removal.
TEST_F(CacheTest, QueryReports) {
    tQorClientEnvCache env("E");
    tQueryCache *a = LoadQuery(env, "SELECT 1|0", 1);
    tQueryCache *b = LoadQuery(env, "SELECT 1|1", 0); // another option part: another cache
    tQueryCache *c = LoadQuery(env, "SELECT 3|0", 2);
    EXPECT_NE(a->GetMD5(), b->GetMD5());
    // The same text again is a hit on the registered cache.
    tQueryCache *again = env.GetQueryFileCache("SELECT 1|0", false);
    EXPECT_EQ(again, a);
    EXPECT_EQ(a->GetRefs(), 2);
    env.ReleaseQueryCache(again);
    env.ReleaseQueryCache(b);
    env.ReleaseQueryCache(c);

    tString status;
    b->GetStatusText(status);
    EXPECT_NE(std::string(status.c_str()).find(";refs:0;hits:0;rows:0;memsize:"), std::string::npos) << status.c_str();
    EXPECT_TRUE(std::string(status.c_str()).ends_with("query:SELECT 1|1\n"));

    tString report;
    env.RemoveQuery(a->GetMD5(), report); // refs 1
    EXPECT_EQ(report, "QUERY_IN_USE");
    report = "";
    env.RemoveQuery(tString("0123456789abcdef0123456789abcdef"), report);
    EXPECT_EQ(report, "QUERY_NOT_FOUND");
    report = "";
    env.RemoveQuery(b->GetMD5(), report);
    EXPECT_EQ(report, "OK");
    env.ReleaseQueryCache(LoadQuery(env, "SELECT 4|0", 1));
    report = "";
    // The removed b no longer counts, so two idle entries are cleared and only a remains.
    env.ClearQueryCache(report); // a in use; c and the fourth idle
    EXPECT_EQ(report, "clear:2;remain:1");

    // Private caches are never registered and go with their user.
    tQueryCache *mine = env.GetQueryFileCache("SELECT 1|0", true);
    EXPECT_NE(mine, a);
    EXPECT_FALSE(env.AddQueryCache(mine, env.GetQueryGeneration()));
    env.ReleaseQueryCache(mine);
    EXPECT_EQ(env.QueryCacheCount(), 1);
    env.ReleaseQueryCache(a);
}

TEST_F(CacheTest, QueryLoadOverlappingAFreeIsNotRegistered) {
    tQorClientEnvCache env("E");
    tQueryCache *q = env.GetQueryFileCache("SELECT 1|0", false);
    // The generation is read before the load begins and handed in at its end. The free in between
    // raises it, so the registration is refused and rows that may be stale are not shared, even
    // though the free could not yet find this cache.
    const uint64_t started = env.GetQueryGeneration();
    q->SetFirstReply(tString("first"));
    env.FreeIdleQueries(); // a FREETABLE arrives while the rows come in
    EXPECT_FALSE(env.AddQueryCache(q, started));
    env.ReleaseQueryCache(q); // unregistered: deleted
    EXPECT_EQ(env.QueryCacheCount(), 0);
}

// ---- expiry, time-out and memory limits

TEST_F(CacheTest, TableExpiryAndTimeOut) {
    tQorClientEnvCache env("E");
    // A limit of 0 is switched off. Expiry counts from the creation clock, time-out from the last
    // use. With a lookup halfway through 100 seconds the table has been idle for only 50, below
    // 60; at 101 seconds that same lookup does not help against an expiry of 100.
    struct Case {
        const char *what;
        int32_t expires, timeout;
        double idle;         // seconds after the fill before the cycle
        bool touchedHalfway; // a lookup in the middle of the idle time
        bool freed;
    } cases[] = {
        {"young and recently used", 600, 60, 30, false, false},
        {"idle past its time-out", 600, 60, 61, false, true},
        {"used halfway: neither limit", 600, 60, 100, true, false},
        {"past its expiry though used", 100, 60, 101, true, true},
        {"no limits", 0, 0, 100000, false, false},
        {"idle a day and more", 0, 60, 90000, false, true},
    };
    for (const Case &c : cases) {
        gNow = 1000;
        tISAMFileCache *t = env.GetIsamFileCache("T");
        {
            tWaiting guard(*t);
            t->SetTimes(c.expires, c.timeout);
            t->FreeRecordCache("ISAM_CLEAR"); // restarts the creation clock
            t->StoreImage(1, Image('a').data(), 8);
        }
        gNow += c.idle / 2;
        if (c.touchedHalfway) {
            tWaiting guard(*t);
            std::string got;
            Retrieve(*t, 1, got);
        }
        gNow += c.idle / 2;
        env.CleanUpIsamCache();
        {
            tWaiting guard(*t);
            EXPECT_EQ(!t->HasRecords(), c.freed) << c.what;
        }
        // Dropping the only reference deletes the table cache, so the next case starts with a new
        // one and setting the clock back does it no harm.
        env.ReleaseIsamFileCache(t);
    }
}

TEST_F(CacheTest, AFreeRestartsTheCreationClock) {
    tQorClientEnvCache env("E");
    tISAMFileCache *t = env.GetIsamFileCache("T");
    {
        tWaiting guard(*t);
        t->SetTimes(600, 0);
        t->StoreImage(1, Image('a').data(), 8);
    }
    gNow += 601;
    env.CleanUpIsamCache(); // freed with CHECK_EXPIRES
    {
        tWaiting guard(*t);
        EXPECT_FALSE(t->HasRecords());
        t->StoreImage(1, Image('a').data(), 8);
    }
    // Had the creation time stayed at the first fill, the age would now be 616 seconds, over the
    // limit of 600, and every cycle would throw away fresh data.
    gNow += 15; // the next cycle: the new data is 15 seconds old
    env.CleanUpIsamCache();
    {
        tWaiting guard(*t);
        EXPECT_TRUE(t->HasRecords());
    }
    env.ReleaseIsamFileCache(t);
}

TEST_F(CacheTest, QueryExpiryKeepsQueriesInUse) {
    tQorClientEnvCache env("E");
    tQueryCache *used = LoadQuery(env, "SELECT 1|0", 1);
    tQueryCache *idle = LoadQuery(env, "SELECT 2|0", 1);
    env.ReleaseQueryCache(idle);
    // Past both limits of LoadQuery, 600 and 60 seconds. The query in use stays all the same,
    // since its user still reads from it, and goes in the first cycle after its release.
    gNow += 601;
    env.CleanUpIsamCache();
    EXPECT_EQ(env.QueryCacheCount(), 1); // the one in use stays
    env.ReleaseQueryCache(used);
    env.CleanUpIsamCache();
    EXPECT_EQ(env.QueryCacheCount(), 0);
}

TEST_F(CacheTest, TableMemoryLimitHoldsAtEveryStore) {
    tQorClientEnvCache env("E");
    env.IsamBudget().SetLimit(1000);
    tISAMFileCache *a = env.GetIsamFileCache("A");
    tISAMFileCache *b = env.GetIsamFileCache("B");
    {
        tWaiting guard(*a);
        for (int i = 1; i <= 9; ++i)
            EXPECT_TRUE(a->StoreImage(i, Image('a', 100).data(), 100));
        EXPECT_TRUE(a->SetNextRecno(0, 1, 2));
        EXPECT_FALSE(a->StoreImage(10, Image('a', 100).data(), 100)); // 900 + 24 + 100 > 1000: skipped
    }
    // Nine images of 100 bytes and 24 for the navigation pair; the refused tenth image leaves no
    // trace in the sum.
    EXPECT_EQ(env.IsamBudget().Used(), 924);
    gNow += 5; // a was hit longest ago
    {
        tWaiting guard(*b);
        b->StoreImage(1, Image('b', 50).data(), 50);
    }
    // Room for 200 bytes: the table hit longest ago gives its data.
    EXPECT_TRUE(env.MakeIsamRoom(200));
    EXPECT_EQ(env.IsamBudget().Used(), 50);
    // A request that can never fit is turned down without freeing anything, which is why B's 50
    // bytes still appear in the status total.
    EXPECT_FALSE(env.MakeIsamRoom(1001)); // more than the whole limit
    tString text;
    int64_t total = 0;
    env.GetIsamStatus(text, total);
    EXPECT_EQ(total, 50);
    env.ReleaseIsamFileCache(a);
    env.ReleaseIsamFileCache(b);
    EXPECT_EQ(env.IsamBudget().Used(), 0);
}

TEST_F(CacheTest, QueryMemoryLimit) {
    tQorClientEnvCache env("E");
    env.QueryBudget().SetLimit(1000);
    tQueryCache *a = LoadQuery(env, "SELECT A|0", 5); // 40 + 5 * 125 + 5 = 670
    env.ReleaseQueryCache(a);
    gNow += 10;
    // Larger than the limit: never registered.
    tQueryCache *huge = LoadQuery(env, "SELECT H|0", 10, false);
    EXPECT_FALSE(env.AddQueryCache(huge, env.GetQueryGeneration()));
    env.ReleaseQueryCache(huge);
    // Registering a second one deletes the idle one hit longest ago to make room.
    tQueryCache *b = LoadQuery(env, "SELECT B|0", 4);
    EXPECT_EQ(env.QueryCacheCount(), 1);
    EXPECT_LE(env.QueryBudget().Used(), 1000);
    // With only queries in use over a lower limit, nothing is deleted.
    env.EnforceQueryMemoryLimit(10);
    EXPECT_EQ(env.QueryCacheCount(), 1);
    env.ReleaseQueryCache(b);
    gNow += 1;
    // The same call that had no effect before now deletes the query, because its last reference is
    // gone.
    env.EnforceQueryMemoryLimit(10);
    EXPECT_EQ(env.QueryCacheCount(), 0);
    EXPECT_EQ(env.QueryBudget().Used(), 0);
}

} // namespace
