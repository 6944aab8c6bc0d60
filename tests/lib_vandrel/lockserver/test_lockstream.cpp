/*
 * Checks that a lock engine's state survives SaveLocks and LoadLocks. The engines are compared
 * through the bytes they save, so two states count as equal when their streams match. Fill gives
 * the fixture's engine something of each kind to stream, and other tests build or damage a stream
 * by hand and therefore depend on the exact field layout. A load that fails has to leave the
 * receiving engine as it was. A stream that was just written must be rewound with Seek(0) before
 * it is loaded.
 */
#include <cstdlib>
#include <limits>

#include "lib_base/memstream.h"
#include "tests/lib_vandrel/lockserver/lockfixture.h"

namespace vandrel::locktest {
namespace {

const char *const T1 = "PG/PROD|T1";

// Starts behind the stream's header and copies by length, because the data contains zero bytes
// that would end a C string early.
std::string Bytes(TMemoryStream &s) {
    return std::string(reinterpret_cast<const char *>(s.GetBuffer() + s.GetHeaderSize()), s.GetDataLength());
}

class LockStreamTest : public LockEngineTest {
protected:
    // The two locks on T1 differ in owner, location and age: record 5 is 30 seconds older than
    // record 3, which lets a report with an age limit tell them apart.
    void Fill() {
        engine.SetContextId("0123456789ABCDEF");
        engine.SetOwnerInfo(1, "USER1|HOST", 0);
        engine.SetOwnerInfo(2, "REMOTE", 12);
        ASSERT_TRUE(Lock(1, T1, 5));
        clock.Advance(30);
        ASSERT_TRUE(Lock(2, T1, 3, 12));
        ASSERT_TRUE(engine.FLock(1, B("PG/PROD|T2"), "PG/PROD|T2", 0));
        ASSERT_TRUE(engine.SetOpen(1, B(T1), T1, 1, 0));
        ASSERT_TRUE(engine.SetCache(1, B(T1), T1, 40, 0));
        // Owner 3 has no open on T1, so the stream also has to carry a cache reference that
        // belongs to no open.
        ASSERT_TRUE(engine.SetCache(3, B(T1), T1, 40, 0));
        // This table has neither locks nor opens; its count and structure text are all there is to
        // save.
        engine.SetRecCount(B("PG/PROD|EMPTY"), "PG/PROD|EMPTY", 77);
        ASSERT_TRUE(engine.SetStruct(B("PG/PROD|EMPTY"), "PG/PROD|EMPTY", "structure text"));
        tString info = "ddl";
        ASSERT_TRUE(engine.VLock(1, "#DDLTRANSACTION#", 0, "PG/PROD", info));
    }
};

TEST_F(LockStreamTest, EmptyStateIs2057Bytes) {
    TMemoryStream s;
    engine.SaveLocks(s);
    // An empty context id takes 1 byte for its terminator, the 512 bucket counts take 4 bytes
    // each, and two closing counts take 4 each: 1 + 2048 + 8 = 2057.
    EXPECT_EQ(s.GetDataLength(), 2057u);
    EXPECT_EQ(Bytes(s), std::string(2057, '\0'));
}

TEST_F(LockStreamTest, SaveLoadSaveIsByteIdentical) {
    Fill();
    TMemoryStream first;
    engine.SaveLocks(first);
    tRecordLockServer copy(nullptr, &clock);
    first.Seek(0);
    ASSERT_TRUE(copy.LoadLocks(first));
    // The load must consume the stream to its last byte; a remainder would mean that reader and
    // writer disagree about the layout.
    EXPECT_EQ(first.GetPosition(), first.GetDataLength());
    TMemoryStream second;
    copy.SaveLocks(second);
    EXPECT_EQ(Bytes(first), Bytes(second));

    // The copy works from the loaded state: locks conflict, numbers go on, ages continue, texts survive.
    EXPECT_EQ(copy.GetContextId(), "0123456789ABCDEF");
    EXPECT_FALSE(copy.RLock(9, B(T1), T1, 5, 0));
    EXPECT_EQ(copy.RecCount(B("PG/PROD|EMPTY"), "PG/PROD|EMPTY"), 77);
    char dest[kLockStructSize];
    ASSERT_TRUE(copy.GetStruct(B("PG/PROD|EMPTY"), "PG/PROD|EMPTY", dest));
    EXPECT_STREQ(dest, "structure text");
    tString seen;
    EXPECT_TRUE(copy.ISVLock("#DDLTRANSACTION#", 0, "PG/PROD", seen));
    EXPECT_STREQ(seen.c_str(), "ddl");
    tString report;
    // With 25 as the minimum age, record 5, held for 30 seconds, is listed, while record 3,
    // granted after the clock moved, is left out.
    copy.InspectLocks(report, 25, 0);
    EXPECT_NE(std::string(report.c_str()).find("Recno: 5\tOwn: USER1|HOST\tHeld: 30"), std::string::npos)
        << report.c_str();
    EXPECT_EQ(std::string(report.c_str()).find("Recno: 3"), std::string::npos);
}

TEST_F(LockStreamTest, BrokenStreamsLeaveTheStateAlone) {
    Fill();
    TMemoryStream good;
    engine.SaveLocks(good);
    const std::string bytes = Bytes(good);

    tRecordLockServer target(nullptr, &clock);
    target.SetContextId("KEEP");
    ASSERT_TRUE(target.RLock(5, B(T1), T1, 9, 0));
    TMemoryStream before;
    target.SaveLocks(before);

    // Offers the bytes to the target, expects a refusal, and then saves the target again to
    // compare its whole state with the snapshot. A load that applied half a stream before failing
    // would show up here.
    auto corrupt = [&](std::string data) {
        TMemoryStream s;
        s.Write(data.data(), static_cast<int32_t>(data.size()));
        s.Seek(0);
        EXPECT_FALSE(target.LoadLocks(s));
        TMemoryStream after;
        target.SaveLocks(after);
        EXPECT_EQ(Bytes(after), Bytes(before));
    };
    // The cuts give an empty stream, a break inside the context id, one right after its 16
    // characters and terminator (17 bytes), one in the middle, and one a single byte short of the
    // end.
    for (size_t cut : {size_t(0), size_t(1), size_t(17), bytes.size() / 2, bytes.size() - 1})
        corrupt(bytes.substr(0, cut));
    // A table count far beyond the data.
    std::string huge = bytes;
    // The context id fills bytes 0 to 16 and the count of bucket 0 bytes 17 to 20, lowest byte
    // first. Setting the highest byte to 0x7f makes that count at least 2130706432.
    huge[20] = '\x7f';
    corrupt(huge);
    // A key filed under the wrong bucket.
    TMemoryStream wrong;
    wrong.WriteMSString(tString(""));
    for (int b = 0; b < 512; ++b)
        wrong.WriteMSInt(0);
    std::string w = Bytes(wrong);
    // The empty context id is just its terminator, so the count of bucket 0 starts at offset 1.
    size_t bucketZero = 1;
    std::string table;
    table += "PG/PROD|T1";
    table.push_back('\0');
    table.append(8, '\0');  // last recno
    table.push_back('\0');  // exclusive
    table.push_back('\0');  // structure
    table.append(12, '\0'); // no locks, opens or caches
    // The length 4 is given explicitly because the literal holds zero bytes. The count becomes 1
    // and the table's fields follow it directly, before the count of bucket 1.
    w.replace(bucketZero, 4, std::string("\x01\0\0\0", 4) + table);
    // If T1 hashed to 0, bucket 0 would be its right place and the stream would be valid.
    ASSERT_NE(TableKeyHash("PG/PROD|T1"), 0);
    corrupt(w);
    // Five cuts, the huge count and the misplaced key make seven refusals.
    EXPECT_GE(CountLines("LoadLocks refused"), 7);

    // The good stream still loads.
    TMemoryStream s;
    s.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    s.Seek(0);
    EXPECT_TRUE(target.LoadLocks(s));
    EXPECT_TRUE(target.RLock(5, B(T1), T1, 9, 0));
    EXPECT_EQ(target.GetContextId(), "0123456789ABCDEF");
}

// A stream from outside whose grant times no clock gives: they are taken into the day, and the reports
// that turn ages into whole numbers stay defined.
TEST_F(LockStreamTest, GrantTimesOutsideTheDayAreKeptInIt) {
    // Two values far outside a day, one that is no number, and 90000, which is just past the 86400
    // seconds of a day.
    for (double grant : {1e300, -1e300, std::numeric_limits<double>::quiet_NaN(), 90000.0}) {
        SCOPED_TRACE(grant);
        TMemoryStream s;
        s.WriteMSString("CTX");
        for (int b = 0; b < 512; ++b) {
            if (b != B(T1)) {
                s.WriteMSInt(0);
                continue;
            }
            s.WriteMSInt(1);
            s.WriteMSString(T1);
            s.WriteMSInt64(10);
            s.WriteMSBoolean(false);
            s.WriteMSString("");
            // One lock follows: owner 4, record 7, location 0 and the grant time. The two zeros
            // after it are the counts of opens and caches.
            s.WriteMSInt(1);
            s.WriteMSUint(4);
            s.WriteMSInt64(7);
            s.WriteMSInt(0);
            s.WriteMSDouble(grant);
            s.WriteMSInt(0);
            s.WriteMSInt(0);
        }
        s.WriteMSInt(0);
        s.WriteMSInt(1);
        s.WriteMSUint(4);
        s.WriteMSInt(0);
        s.WriteMSString("PG/PROD|#DDLTRANSACTION#");
        s.WriteMSString("info");
        s.WriteMSDouble(grant);
        s.Seek(0);
        tRecordLockServer copy(nullptr, &clock);
        ASSERT_TRUE(copy.LoadLocks(s));
        EXPECT_FALSE(copy.RLock(9, B(T1), T1, 7, 0));
        tString report, info;
        copy.GetLockInfoStr(info);
        copy.InspectLocks(report, 0, 0);
        size_t held = std::string(report.c_str()).find("Held: ");
        ASSERT_NE(held, std::string::npos) << report.c_str();
        // Skips the six characters of "Held: " and reads the number behind them. A NaN would fail
        // both comparisons below.
        double seconds = std::atof(report.c_str() + held + 6);
        EXPECT_GE(seconds, 0);
        EXPECT_LE(seconds, 86400);
    }
}

// Released locks leave no trace in the stream, whatever place they held among the others: the state of a
// table whose locks were taken and partly released saves as that of one that took only those still held.
TEST_F(LockStreamTest, ReleasedLocksAreNotStreamed) {
    // The second engine takes just the 27 records that are not multiples of 3 and uses the same
    // clock, so its grant times equal those of the first.
    tRecordLockServer direct(nullptr, &clock);
    for (int64_t r = 1; r <= 40; ++r) {
        ASSERT_TRUE(Lock(1, T1, r));
        if (r % 3 != 0) {
            ASSERT_TRUE(direct.RLock(1, B(T1), T1, r, 0));
        }
    }
    for (int64_t r = 3; r <= 39; r += 3)
        ASSERT_TRUE(Unlock(1, T1, r));
    TMemoryStream released, held;
    engine.SaveLocks(released);
    direct.SaveLocks(held);
    EXPECT_EQ(Bytes(released), Bytes(held));

    tRecordLockServer copy(nullptr, &clock);
    released.Seek(0);
    ASSERT_TRUE(copy.LoadLocks(released));
    EXPECT_EQ(LocksOf(copy, T1), LocksOf(direct, T1));
    EXPECT_TRUE(copy.RLock(2, B(T1), T1, 3, 0));
    EXPECT_FALSE(copy.RLock(2, B(T1), T1, 4, 0));
}

TEST_F(LockStreamTest, SwappedStreamRoundTrips) {
    Fill();
    TMemoryStream s;
    // The setting stays on the stream object, so the load below reads with the same swap as the
    // save wrote.
    s.SetSwap(true);
    engine.SaveLocks(s);
    tRecordLockServer copy(nullptr, &clock);
    s.Seek(0);
    ASSERT_TRUE(copy.LoadLocks(s));
    // The swapped bytes can't be compared with a plain stream, so both engines are saved again
    // without the swap.
    TMemoryStream plainA, plainB;
    engine.SaveLocks(plainA);
    copy.SaveLocks(plainB);
    EXPECT_EQ(Bytes(plainA), Bytes(plainB));
}

} // namespace
} // namespace vandrel::locktest
