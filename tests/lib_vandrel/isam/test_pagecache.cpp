#include "lib_vandrel/isam/pagecache.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "tests/support/releasecost.h"

namespace vandrel {
namespace {

// A file that hands out the record numbers of its "page select" one fetch at a time.
class tFakeOwner : public tCacheOwner {
public:
    int32_t CacheOrder() override { return order; }
    int32_t CachePageSize() override { return pageSize; }
    bool IsCacheMarkedInvalid() override { return marked; }
    void ClearCacheInvalidMark() override { marked = false; }
    bool FetchRecno(int64_t &recno) override {
        if (rows.empty())
            return false;
        recno = rows.front();
        rows.pop_front();
        return true;
    }
    void Page(int64_t first, int64_t count, int64_t step = 1) {
        for (int64_t i = 0; i < count; ++i)
            rows.push_back(first + i * step);
    }

    int32_t order = 0;
    int32_t pageSize = 500;
    bool marked = false;
    std::deque<int64_t> rows;
};

class PageCache : public ::testing::Test {
protected:
    // A window holding 1..n in slots 0..n-1 with the cursor on `cursor`.
    void Fill(int32_t n, int32_t cursor) {
        cache.Reset(false);
        owner.Page(1, n);
        ASSERT_EQ(cache.LoadNext(), n);
        cache.SetCursor(cursor);
    }
    tFakeOwner owner;
    tCache cache{&owner};
};

TEST_F(PageCache, FirstPageFillsFromSlotZeroAndNoRowLeavesTheWindow) {
    EXPECT_EQ(cache.GetCursor(), -1);
    EXPECT_EQ(cache.GetRecno(), 0);
    cache.Reset(true); // never reset before: only the cursor moves
    EXPECT_EQ(cache.GetCursor(), 0);
    owner.Page(10, 40);
    EXPECT_EQ(cache.LoadNext(), 40);
    EXPECT_EQ(cache.GetCursor(), 0);
    EXPECT_EQ(cache.GetSlot(0), 10);
    EXPECT_EQ(cache.GetSlot(39), 49);
    EXPECT_EQ(cache.GetSlot(40), 0);
    EXPECT_EQ(cache.LoadNext(), 0); // nothing left: unchanged
    EXPECT_EQ(cache.GetSlot(39), 49);
    EXPECT_EQ(cache.FindSlot(25), 15);
    EXPECT_EQ(cache.FindSlot(0), -1);
}

TEST_F(PageCache, ForwardLoadSlidesLeftAndClearsTheTopMark) {
    Fill(400, 400 - 1);
    cache.SetCursor(400);
    cache.SetSlot(400, 401);
    cache.SetTopInCache(true);
    owner.Page(1000, 150);
    EXPECT_EQ(cache.LoadNext(), 150);
    EXPECT_EQ(cache.GetCursor(), 349);
    EXPECT_EQ(cache.GetRecno(), 401);
    EXPECT_EQ(cache.GetSlot(350), 1000);
    EXPECT_EQ(cache.GetSlot(499), 1149);
    EXPECT_EQ(cache.GetSlot(0), 52); // slots 0..50 left the window
    EXPECT_FALSE(cache.IsTopInCache());
}

TEST_F(PageCache, BackwardLoadSlidesRightInAscendingOrderAndClearsTheBottomMark) {
    Fill(100, 20);
    cache.SetBottomInCache(true);
    for (int64_t r = 5000; r > 4960; --r) // a descending page, as a backward select delivers it
        owner.rows.push_back(r);
    EXPECT_EQ(cache.LoadPrior(), 40);
    EXPECT_EQ(cache.GetCursor(), 40);
    EXPECT_EQ(cache.GetRecno(), 21);
    EXPECT_EQ(cache.GetSlot(0), 4961);
    EXPECT_EQ(cache.GetSlot(39), 5000);
    EXPECT_EQ(cache.GetSlot(41), 22);
    EXPECT_FALSE(cache.IsBottomInCache());
}

// A full page from the current record replaces the rest of the window: a step from the cursor lands on the
// page's first record (the one nearest the current), and the farthest is left for the next page.
TEST_F(PageCache, FullPagesReplaceTheWindowBesideTheCurrentRecord) {
    Fill(10, 5);
    cache.SetTopInCache(true);
    owner.Page(100, 500);
    EXPECT_EQ(cache.LoadNext(), 500);
    EXPECT_EQ(cache.GetCursor(), 0);
    EXPECT_EQ(cache.GetRecno(), 6);
    EXPECT_EQ(cache.GetSlot(1), 100);
    EXPECT_EQ(cache.GetSlot(499), 598);
    EXPECT_FALSE(cache.IsTopInCache());
    cache.SetCursor(499);
    cache.SetBottomInCache(true);
    owner.Page(2000, 500, -1);
    EXPECT_EQ(cache.LoadPrior(), 500);
    EXPECT_EQ(cache.GetCursor(), 499);
    EXPECT_EQ(cache.GetRecno(), 598);
    EXPECT_EQ(cache.GetSlot(498), 2000);
    EXPECT_EQ(cache.GetSlot(0), 1502);
    EXPECT_FALSE(cache.IsBottomInCache());
    cache.Reset(false);
    cache.SetCursor(499);
    owner.Page(9, 3, -1);
    EXPECT_EQ(cache.LoadPrior(), 3); // an empty window takes a backward page at its end
    EXPECT_EQ(cache.GetSlot(497), 7);
    EXPECT_EQ(cache.GetRecno(), 9);
}

// The slots are made by the first record number stored or fetched; before that the window reads empty
// everywhere and resets and ends behave as on an emptied window.
TEST_F(PageCache, AWindowNothingWasStoredInReadsEmpty) {
    EXPECT_EQ(cache.GetRecno(), 0);
    EXPECT_FALSE(cache.HasRecord(0));
    EXPECT_EQ(cache.GetSlot(tCache::kSlots - 1), 0);
    EXPECT_EQ(cache.FindSlot(1), -1);
    cache.GoLast();
    EXPECT_EQ(cache.GetCursor(), tCache::kSlots - 1);
    cache.GoFirst();
    EXPECT_EQ(cache.GetCursor(), 0);
    cache.Reset(true);
    EXPECT_EQ(cache.GetCursor(), tCache::kMiddle);
    EXPECT_EQ(cache.GetRecno(), 0);
    cache.SetSlot(3, 0);
    EXPECT_EQ(cache.GetSlot(3), 0);
    cache.SetSlot(7, 42);
    EXPECT_EQ(cache.GetSlot(7), 42);
    EXPECT_EQ(cache.FindSlot(42), 7);
    EXPECT_EQ(cache.GetSlot(6), 0);

    tCache fetched{&owner};
    owner.Page(1, 3);
    EXPECT_EQ(fetched.LoadNext(), 3);
    EXPECT_EQ(fetched.GetSlot(2), 3);
    EXPECT_EQ(fetched.GetSlot(3), 0);
}

TEST_F(PageCache, ResetValidateAndEnds) {
    Fill(300, 0);
    cache.SetSlot(0, 4711);
    cache.Reset(true);
    EXPECT_EQ(cache.GetCursor(), tCache::kMiddle);
    EXPECT_EQ(cache.GetSlot(tCache::kMiddle), 4711);
    EXPECT_EQ(cache.GetSlot(0), 0);
    EXPECT_EQ(cache.GetSlot(251), 0);
    cache.Reset(false);
    EXPECT_EQ(cache.GetCursor(), 0);
    EXPECT_EQ(cache.GetRecno(), 0);
    cache.GoFirst();
    EXPECT_EQ(cache.GetCursor(), 0);
    cache.GoLast();
    EXPECT_EQ(cache.GetCursor(), 499);
    cache.SetCursor(500);
    EXPECT_EQ(cache.GetRecno(), 0);

    Fill(50, 10);
    cache.Validate(true); // nothing changed
    EXPECT_EQ(cache.GetSlot(49), 50);
    owner.order = 2;
    cache.Validate(true);
    EXPECT_EQ(cache.GetOrder(), 2);
    EXPECT_EQ(cache.GetRecno(), 11);
    EXPECT_EQ(cache.GetSlot(tCache::kMiddle + 1), 0);
    owner.marked = true;
    cache.SetInvalid(true); // an invalid window never keeps its record
    cache.Validate(true);
    EXPECT_EQ(cache.GetRecno(), 0);
    EXPECT_FALSE(owner.marked);
    EXPECT_FALSE(cache.IsInvalid());
}

TEST(RecnoLists, SortedAndZeroCoversEveryRecord) {
    tRecnoList list;
    EXPECT_TRUE(list.Add(7));
    EXPECT_TRUE(list.Add(3));
    EXPECT_FALSE(list.Add(7));
    EXPECT_TRUE(list.Add(5));
    EXPECT_EQ(list.Get(0), 3);
    EXPECT_EQ(list.Get(2), 7);
    EXPECT_FALSE(list.Find(4));
    EXPECT_TRUE(list.Remove(5));
    EXPECT_FALSE(list.Remove(5));
    EXPECT_TRUE(list.Add(0));
    EXPECT_TRUE(list.Find(4));
    EXPECT_TRUE(list.Remove(0));
    EXPECT_TRUE(list.IsEmpty());

    tRecnoTimerList timed;
    EXPECT_TRUE(timed.Add(12));
    EXPECT_TRUE(timed.Add(4));
    EXPECT_TRUE(timed.Add(8));
    EXPECT_FALSE(timed.Add(8));
    EXPECT_EQ(timed.Entries().front().Recno, 4);
    EXPECT_EQ(timed.Remove(9), 0);
    EXPECT_EQ(timed.Remove(8), 1);
    EXPECT_TRUE(timed.Add(0));
    EXPECT_TRUE(timed.Find(99));
    EXPECT_EQ(timed.Remove(0), 3);
    EXPECT_EQ(timed.Count(), 0);
}

TEST(RecnoLists, LongHeldReportListsOnlyLocksHeldPastTheLimit) {
    tRecnoTimerList timed;
    timed.Add(4711);
    timed.Add(4713);
    timed.SetTakenAt(4711, 1000);
    timed.SetTakenAt(4713, 1065);
    tString text;
    EXPECT_EQ(timed.LongHeldReport(0, 60, text, 1095), 2);
    EXPECT_STREQ(text.c_str(), "Record 4711 (95 s.)");
    EXPECT_EQ(timed.Count(), 0);

    timed.Add(4711);
    timed.Add(4713);
    timed.SetTakenAt(4711, 86390); // taken before midnight
    timed.SetTakenAt(4713, 86390);
    text = "";
    EXPECT_EQ(timed.LongHeldReport(4711, 60, text, 85), 1);
    EXPECT_STREQ(text.c_str(), "4711(95s.)");
    EXPECT_EQ(timed.LongHeldReport(4712, 60, text, 85), 0);
    EXPECT_EQ(timed.LongHeldReport(0, 0, text, 85), 1); // no limit: nothing reported, list emptied
    EXPECT_STREQ(text.c_str(), "4711(95s.)");
}

TEST(RecnoLists, ReleasingOneOfManyLockedRecordsCostsWhatOneOfFewDoes) {
    auto each = [](int held) {
        tRecnoTimerList locked;
        return test::ReleaseSecondsEach(
            held, [&](int64_t r) { locked.Add(r); }, [&](int64_t r) { locked.Remove(r); });
    };
    const double few = each(1000);
    const double many = each(200000);
    EXPECT_LT(many, test::kReleaseGrowthAllowed * few)
        << "one release: " << many * 1e6 << " us with 200000 held, " << few * 1e6 << " us with 1000 held";
}

} // namespace
} // namespace vandrel
