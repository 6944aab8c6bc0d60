/*
 * Tests the containers: pointer arrays with and without ownership, sorted search, a tokenizer, a
 * linked list, a string list and a table of file handles. Most tests point the arrays at static or
 * local integers, since tArray does not delete its elements, and use tTracked where the order of
 * deletion matters. Misuse is provoked on purpose and must throw a tAssertException pointer, which
 * the helper Asserts catches and frees.
 */
#include "lib_base/list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace vandrel;

namespace {

// Element i holds the value i, so an expected content can be written down as plain indexes. The
// array outlives every tArray that points into it.
int gValues[200];

// Keeps the assertions that are provoked on purpose from filling the test output.
void SilentLog(const char *) {}

class ListTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetAssertLogger(SilentLog);
        for (int i = 0; i < 200; ++i)
            gValues[i] = i;
    }
    void TearDown() override { SetAssertLogger(nullptr); }
};

template <class F> bool Asserts(F &&f) {
    try {
        f();
    } catch (tAssertException *e) {
        // An assertion raised by another source file does not count, so an unrelated failure can't
        // pass for the expected one.
        bool fromList = std::string(e->GetSourceFile()) == "list";
        delete e;
        return fromList;
    }
    return false;
}

// A null element is shown as -1, which can't be mistaken for a value because gValues starts at 0.
std::vector<int> Contents(const tArray<int> &a) {
    std::vector<int> out;
    for (int32_t i = 0; i < a.Count(); ++i)
        out.push_back(a.Get(i) != nullptr ? *a.Get(i) : -1);
    return out;
}

// Records the order in which elements are destroyed.
struct tTracked {
    tTracked(std::vector<int> *log, int id) : log(log), id(id) {}
    std::vector<int> *log;
    int id;
    virtual ~tTracked() { log->push_back(id); }
};

// Compares instead of subtracting, as a difference of two ints can overflow. The element comes
// first and the key second, as SortedSearch calls it.
int CompareInt(const int *element, int key) {
    return *element < key ? -1 : *element > key ? 1 : 0;
}

} // namespace

// Capacity grows by 2 up to 10, then by 16 up to 74, and after that by a quarter rounded down: 74
// + 18 = 92 and 92 + 23 = 115.
TEST_F(ListTest, ArrayGrowsByTheRule) {
    const int32_t steps[] = {2, 4, 6, 8, 10, 26, 42, 58, 74, 92, 115, 143, 178};
    tArray<int> a;
    EXPECT_EQ(a.Capacity(), 0);
    for (int i = 0; i < 178; ++i) {
        ASSERT_EQ(a.Add(&gValues[i]), i);
        // After the add at index i the array holds i + 1 elements, so the first step above i is
        // the expected capacity. Index 10 is the first that needs 26.
        int32_t expected =
            *std::find_if(std::begin(steps), std::end(steps), [&](int32_t c) { return c > i; });
        ASSERT_EQ(a.Capacity(), expected) << "after add " << i;
    }
    EXPECT_EQ(*a[177], 177);
    // Delete keeps the memory, and only Clear gives it back.
    a.Delete(177);
    EXPECT_EQ(a.Capacity(), 178);
    a.Clear();
    EXPECT_EQ(a.Count(), 0);
    EXPECT_EQ(a.Capacity(), 0);
}

TEST_F(ListTest, ArrayInsertDeleteSet) {
    tArray<int> a;
    for (int i = 0; i < 4; ++i)
        a.Add(&gValues[i]);
    // Insert moves the element at that position up. After 10 goes in at 0 the content is 10, 0, 1,
    // 2, 3, so position 2 puts 11 in front of the 1.
    a.Insert(0, &gValues[10]);
    a.Insert(2, &gValues[11]);
    EXPECT_EQ(Contents(a), (std::vector<int>{10, 0, 11, 1, 2, 3}));
    a.Delete(0);
    a.Delete(4);
    a.Set(1, nullptr);
    EXPECT_EQ(Contents(a), (std::vector<int>{0, -1, 1, 2}));
    // Four elements are left, so 4 is the smallest capacity that can be set; going below the count
    // asserts.
    a.SetCapacity(4);
    EXPECT_EQ(a.Capacity(), 4);
    EXPECT_EQ(Contents(a), (std::vector<int>{0, -1, 1, 2}));
}

// Insert needs an existing position, so it fails on an empty array and at the index equal to
// Count. Appending is left to Add.
TEST_F(ListTest, ArrayMisuseAssertsAndChangesNothing) {
    tArray<int> empty;
    EXPECT_TRUE(Asserts([&] { empty.Insert(0, &gValues[0]); }));
    EXPECT_TRUE(Asserts([&] { empty.Get(0); }));
    EXPECT_EQ(empty.Count(), 0);

    tArray<int> a;
    for (int i = 0; i < 3; ++i)
        a.Add(&gValues[i]);
    for (int32_t bad : {-1, 3}) {
        SCOPED_TRACE(bad);
        EXPECT_TRUE(Asserts([&] { a.Get(bad); }));
        EXPECT_TRUE(Asserts([&] { a[bad]; }));
        EXPECT_TRUE(Asserts([&] { a.Set(bad, nullptr); }));
        EXPECT_TRUE(Asserts([&] { a.Insert(bad, nullptr); }));
        EXPECT_TRUE(Asserts([&] { a.Delete(bad); }));
    }
    EXPECT_TRUE(Asserts([&] { a.SetCapacity(2); }));
    EXPECT_EQ(Contents(a), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(a.Capacity(), 4);
}

// The owning array deletes its elements from last to first and accepts null among them.
TEST_F(ListTest, AutoArrayDeletesFromTheLast) {
    std::vector<int> log;
    {
        tAutoArray<tTracked> owner;
        for (int id = 1; id <= 3; ++id)
            owner.Add(new tTracked{&log, id});
        owner.Add(nullptr);
    }
    EXPECT_EQ(log, (std::vector<int>{3, 2, 1}));

    log.clear();
    auto heap = new tAutoArray<tTracked>();
    heap->Add(new tTracked{&log, 7});
    // Clear deletes at once and leaves nothing for the destructor, so id 7 is logged once.
    heap->Clear();
    EXPECT_EQ(log, std::vector<int>{7});
    EXPECT_EQ(heap->Capacity(), 0);
    delete heap;

    // The flag is for elements made with new[], which have to be released with delete[].
    tAutoArray<char> texts(true);
    texts.Add(new char[32]);
    texts.Add(new char[64]);
}

// The search returns the first position whose element is not below the key. For 20 that is 1, the
// first of two equal elements; 25 gives 3, where it would have to be inserted.
TEST_F(ListTest, SortedSearchIsLeftmost) {
    int keys[] = {10, 20, 20, 30};
    tArray<int> a;
    bool found = true;
    EXPECT_EQ(SortedSearch(a, 20, CompareInt, found), 0);
    EXPECT_FALSE(found);
    for (int &k : keys)
        a.Add(&k);
    const struct {
        int key;
        int32_t position;
        bool found;
    } cases[] = {{5, 0, false}, {10, 0, true}, {20, 1, true}, {25, 3, false}, {30, 3, true}, {40, 4, false}};
    for (const auto &c : cases) {
        EXPECT_EQ(SortedSearch(a, c.key, CompareInt, found), c.position) << c.key;
        EXPECT_EQ(found, c.found) << c.key;
    }

    // Against the standard library, with many duplicates, inserting at the positions the search gives.
    std::mt19937 random(7);
    static int pool[500];
    tArray<int> sorted;
    std::vector<int> model;
    for (int i = 0; i < 500; ++i) {
        pool[i] = static_cast<int>(random() % 60);
        int32_t position = SortedSearch(sorted, pool[i], CompareInt, found);
        auto lower = std::lower_bound(model.begin(), model.end(), pool[i]);
        ASSERT_EQ(position, lower - model.begin());
        ASSERT_EQ(found, lower != model.end() && *lower == pool[i]);
        // The position can equal Count when the key is the largest so far. Insert would assert
        // there, so SortedInsert has to cover that case.
        SortedInsert(sorted, position, &pool[i]);
        model.insert(lower, pool[i]);
    }
    EXPECT_EQ(Contents(sorted), model);
}

// The delimiter text is a set of characters, not one separator, and empty pieces are dropped:
// "a,,b," gives two tokens. A null text gives none.
TEST_F(ListTest, TokListSplitsAtEveryDelimiter) {
    const struct {
        const char *text;
        const char *delimiters;
        std::vector<std::string> tokens;
    } cases[] = {
        {"a,,b,", ",", {"a", "b"}}, {"a, b,c d", ", ", {"a", "b", "c", "d"}},
        {",,,", ",", {}},           {"", ",", {}},
        {nullptr, ",", {}},         {"10.0.0.*;192.168.1.5", ";", {"10.0.0.*", "192.168.1.5"}},
        {"abc", "", {"abc"}},
    };
    for (const auto &c : cases) {
        tTokList list(c.text, c.delimiters);
        std::vector<std::string> got;
        for (tIterator<tString> it(list); !it.AtEnd(); it.Next())
            got.emplace_back(it.Get()->c_str());
        EXPECT_EQ(got, c.tokens) << (c.text ? c.text : "(null)");
        EXPECT_EQ(list.Count(), static_cast<int32_t>(c.tokens.size()));
    }
}

TEST_F(ListTest, ListDeletesOwnedElementsFromTheTail) {
    std::vector<int> log;
    // Declared after the log and so destroyed before it, which keeps its destructor from writing
    // to a dead vector.
    tTracked kept{&log, 99};
    {
        tList<tTracked> list;
        list.Append(new tTracked{&log, 1});
        auto middle = list.Append(new tTracked{&log, 2});
        // False means that the list does not own the element. It lives on the stack, and deleting
        // it would be an error, so 99 must not appear in the log.
        list.Append(&kept, false);
        list.Append(new tTracked{&log, 3});
        // Remove deletes an owned element at once. The destructor then works from the tail, giving
        // 3 and 1 after the 2.
        list.Remove(middle);
        EXPECT_EQ(log, std::vector<int>{2});
        EXPECT_EQ(list.Get(1), &kept);
        EXPECT_EQ(list.Get(3), nullptr);
        std::vector<int> order;
        for (tTracked *t : list)
            order.push_back(t->id);
        EXPECT_EQ(order, (std::vector<int>{1, 99, 3}));
    }
    EXPECT_EQ(log, (std::vector<int>{2, 3, 1}));
}

TEST_F(ListTest, StringList) {
    tStringList list;
    EXPECT_FALSE(list.Add(""));
    EXPECT_FALSE(list.Add(nullptr));
    EXPECT_EQ(list.Count(), 0);
    for (const char *text : {"alpha", "beta", "gamma"})
        EXPECT_TRUE(list.Add(text));
    EXPECT_STREQ(list.Get(1), "beta");
    EXPECT_EQ(list.Get(3), nullptr);
    EXPECT_EQ(list.Get(-1), nullptr);
    EXPECT_TRUE(list.Contains("gamma"));
    EXPECT_FALSE(list.Contains("gam"));
    EXPECT_FALSE(list.Contains(nullptr));
    // The later strings move down: gamma goes from 2 to 1, and a second delete at index 2 is
    // already out of range and returns false.
    EXPECT_TRUE(list.Delete(1));
    EXPECT_FALSE(list.Delete(2));
    EXPECT_STREQ(list.Get(1), "gamma");
    EXPECT_TRUE(list.Add("delta"));
    EXPECT_STREQ(list.Get(2), "delta");
    EXPECT_TRUE(list.Clear());
    EXPECT_EQ(list.Count(), 0);

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // The text passed in dies at the end of the call, so the list has to keep a copy. Four
            // threads add 200 strings each without a lock of their own, so a count below 800 would
            // mean lost adds. The last text of thread 3 is "3199".
            for (int i = 0; i < 200; ++i)
                list.Add(std::to_string(t * 1000 + i).c_str());
        });
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(list.Count(), 800);
    EXPECT_TRUE(list.Contains("3199"));
}

// Handles count from 1, and a released number is given out again before a new one is made: after 2
// is released the next file gets 2, and the one after that gets 4.
TEST_F(ListTest, HandleListReusesTheFirstFreeSlot) {
    tHandleList handles;
    EXPECT_EQ(handles.Add(10, "a.dat"), 1);
    EXPECT_EQ(handles.Add(11, "b.dat"), 2);
    EXPECT_EQ(handles.Add(12, "c.dat"), 3);
    EXPECT_TRUE(handles.Release(2));
    // A second release of the same number reports false and changes nothing.
    EXPECT_FALSE(handles.Release(2));
    EXPECT_EQ(handles.Find(2), nullptr);
    EXPECT_EQ(handles.Find(0), nullptr);
    EXPECT_EQ(handles.Find(4), nullptr);
    EXPECT_EQ(handles.Add(13, "d.dat"), 2);
    ASSERT_NE(handles.Find(2), nullptr);
    EXPECT_EQ(handles.Find(2)->systemHandle, 13);
    EXPECT_EQ(handles.Find(2)->handle, 2);
    EXPECT_STREQ(handles.Find(2)->fileName.c_str(), "d.dat");
    EXPECT_EQ(handles.Add(14, "e.dat"), 4);
    EXPECT_EQ(handles.Count(), 4);
}
