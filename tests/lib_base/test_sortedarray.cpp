// labels: unit
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "lib_base/sortedarray.h"

namespace vandrel {
namespace {

struct tNode {
    int64_t Key = 0;
    int Value = 0;
};
struct tKeyOf {
    int64_t operator()(const tNode &n) const { return n.Key; }
};
using tArray = tSortedArray<tNode, tKeyOf>;
using tPairs = std::vector<std::pair<int64_t, int>>;

tPairs Contents(const tArray &a) {
    tPairs out;
    for (const tNode &n : a)
        out.emplace_back(n.Key, n.Value);
    return out;
}

// Random inserts and removals, with many held and few, against an ordered map: the same nodes in the same
// order, the same answers to Find and LowerBound, whatever the dead slots and compactions in between.
TEST(SortedArray, BehavesAsAnOrderedMapThroughRemovalsAndReuse) {
    std::mt19937 random(75);
    tArray array;
    std::map<int64_t, int> model;
    for (int step = 0; step < 20000; ++step) {
        // Phases that grow the list and phases that drain it, so that compaction and slot reuse both happen.
        const bool draining = (step / 2500) % 2 == 1;
        const int64_t key = static_cast<int64_t>(random() % 600) - 50;
        const bool insert = draining ? random() % 4 == 0 : random() % 4 != 0;
        if (insert) {
            if (model.count(key) == 0) {
                array.Insert({key, step});
                model[key] = step;
            }
        } else if (auto it = array.Find(key); it != array.end()) {
            array.Erase(it);
            ASSERT_EQ(model.erase(key), 1u) << step;
        } else {
            ASSERT_EQ(model.count(key), 0u) << step;
        }
        if (step % 97 == 0) {
            ASSERT_EQ(array.size(), model.size()) << step;
            ASSERT_EQ(Contents(array), tPairs(model.begin(), model.end())) << step;
            auto lower = array.LowerBound(key);
            auto expected = model.lower_bound(key);
            ASSERT_EQ(lower == array.end(), expected == model.end()) << step;
            if (expected != model.end()) {
                ASSERT_EQ(lower->Key, expected->first) << step;
            }
        }
    }
}

TEST(SortedArray, EraseIfDropsMatchesAndLeavesTheRestInOrder) {
    tArray array;
    for (int64_t k = 1; k <= 100; ++k)
        array.Insert({k, static_cast<int>(k % 3)});
    for (int64_t k = 1; k <= 40; ++k)
        array.Erase(array.Find(k));
    EXPECT_EQ(array.EraseIf([](const tNode &n) { return n.Value == 0; }), 20u);
    EXPECT_EQ(array.size(), 40u);
    EXPECT_EQ(array.front().Key, 41);
    int64_t last = 0;
    for (const tNode &n : array) {
        EXPECT_GT(n.Key, last);
        EXPECT_NE(n.Value, 0);
        last = n.Key;
    }
    array.Erase(array.Find(100));
    EXPECT_EQ(array.Find(100), array.end());
    array.Insert({100, 7});
    EXPECT_EQ(array.Find(100)->Value, 7);
}

} // namespace
} // namespace vandrel
