/*
 * Exercises a counting allocator: its explicit calls, the global operator new on top of it, and
 * the assertion it raises instead of returning null. The fixture can put hooks over malloc that
 * hand out dirty blocks or refuse requests, and it captures logger output in static storage. Tests
 * read GetThreadAllocated before and after some work, so whatever is allocated in between has to
 * be released before the second reading. Assertions arrive as thrown tAssertException pointers,
 * which the catching test must delete or the count stays off.
 */
#include "lib_base/assertexp.h"
#include "lib_base/memalloc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <new>
#include <string>
#include <thread>
#include <vector>

using namespace vandrel;

// Sanitizer heaps abort on an impossible request by default; this test needs the null that malloc gives.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char *__asan_default_options() {
    return "allocator_may_return_null=1";
}
#elif defined(__SANITIZE_THREAD__)
extern "C" const char *__tsan_default_options() {
    return "allocator_may_return_null=1";
}
#endif

namespace {

// Captured without the heap, so that the thread's counter only sees the allocator under test.
char gLastLine[16384];
// Reset in SetUp, so that a test can tell one logged line from several.
int gLineCount = 0;
// Stands in for the assert logger. A line longer than 16383 characters is cut but still
// terminated, and a later line overwrites the earlier one.
void Capture(const char *line) {
    std::snprintf(gLastLine, sizeof gLastLine, "%s", line);
    ++gLineCount;
}

// Hooks over the heap that hand out dirty blocks and remember the last request.
int32_t gHookCategory = -1;
// Held as a copy, so the later check compares text and does not depend on the caller's pointer.
std::string gHookFile;
uint32_t gHookLine = 0;
// Makes DirtyAlloc and HookRealloc refuse requests of exactly kFailSize bytes.
bool gHookFails = false;
// Makes DirtyAlloc refuse whatever size is asked for; HookRealloc does not look at it.
bool gHookFailsAll = false;
// Only requests of this size fail, so that the test itself can still allocate.
constexpr uint64_t kFailSize = 5000;

// Records the request before deciding whether to refuse it, so a refused request is remembered
// too.
void *DirtyAlloc(uint64_t size, int32_t category, const char *file, uint32_t line) {
    gHookCategory = category;
    gHookFile = file;
    gHookLine = line;
    if (gHookFailsAll || (gHookFails && size == kFailSize))
        return nullptr;
    void *block = std::malloc(size);
    // Dirties the full usable size, which may exceed the request, so an allocator that relies on
    // malloc returning zeros is caught.
    std::memset(block, 0xAB, malloc_usable_size(block));
    return block;
}
// A refusal leaves the old block untouched and still owned by the caller, as realloc does; the
// failure test frees that block afterwards.
void *HookRealloc(void *block, uint64_t size) {
    return gHookFails && size == kFailSize ? nullptr : std::realloc(block, size);
}
void HookFree(void *block) {
    std::free(block);
}
uint64_t HookSize(void *block) {
    return malloc_usable_size(block);
}

class MemAllocTest : public ::testing::Test {
protected:
    void SetUp() override {
        gLineCount = 0;
        gHookFails = false;
        gHookFailsAll = false;
        SetAssertLogger(Capture);
    }
    void TearDown() override {
        // Runs even when an ASSERT left the test early, so a refusing hook cannot leak into the
        // next test.
        SetMemoryHooks(nullptr, nullptr, nullptr, nullptr);
        SetAssertLogger(nullptr);
    }
};

// An empty range counts as zero. Callers pass the requested size, not the usable one.
bool AllZero(const void *block, std::size_t size) {
    auto p = static_cast<const unsigned char *>(block);
    for (std::size_t i = 0; i < size; ++i)
        if (p[i] != 0)
            return false;
    return true;
}

} // namespace

TEST_F(MemAllocTest, BlocksAreZeroAndCountedByTheirUsableSize) {
    // With glibc's default settings 200000 bytes lies above the 128 KiB mmap threshold, so both
    // heap blocks and separately mapped ones are covered.
    for (uint64_t size : {1u, 24u, 100u, 1000u, 200000u}) {
        for (bool hooked : {false, true}) {
            SCOPED_TRACE(std::to_string(size) + (hooked ? " hooked" : " heap"));
            if (hooked)
                SetMemoryHooks(DirtyAlloc, HookRealloc, HookFree, HookSize);
            // Read after the trace text was built, so that the text's own memory does not enter
            // the difference.
            int64_t before = GetThreadAllocated();
            void *block = MemAlloc(size, MC_tCommBuffer, "test", 7);
            uint64_t usable = MemSize(block);
            EXPECT_GE(usable, size);
            EXPECT_EQ(usable, malloc_usable_size(block));
            // In the hooked round the block came back filled with 0xAB, so zeros here show that
            // MemAlloc clears it after the hook returns.
            EXPECT_TRUE(AllZero(block, size));
            // The count goes by usable size, not by request: on 64-bit glibc a request of 100
            // bytes typically has 104 usable, and the counter must rise by 104.
            EXPECT_EQ(GetThreadAllocated() - before, static_cast<int64_t>(usable));
            MemFree(block, MC_tCommBuffer, "test", 8);
            EXPECT_EQ(GetThreadAllocated(), before);
            SetMemoryHooks(nullptr, nullptr, nullptr, nullptr);
        }
    }
    SetMemoryHooks(DirtyAlloc, HookRealloc, HookFree, HookSize);
    // The free hook records nothing, so the category, file and line checked below are still those
    // of the MemAlloc call.
    MemFree(MemAlloc(10, MC_tThread, "thread.cpp", 42));
    EXPECT_EQ(gHookCategory, MC_tThread);
    EXPECT_EQ(gHookFile, "thread.cpp");
    EXPECT_EQ(gHookLine, 42u);
    MemFree(nullptr);
}

TEST_F(MemAllocTest, ReallocKeepsContentsAndMovesTheCount) {
    int64_t before = GetThreadAllocated();
    auto block = static_cast<char *>(MemAlloc(16, MC_Mem_Buffer, "test", 1));
    std::memcpy(block, "0123456789abcdef", 16);
    // Growing from 16 to 100000 bytes may move the block, so the old pointer must not be used
    // after this.
    block = static_cast<char *>(MemRealloc(block, 100000, MC_Mem_Buffer, "test", 2));
    EXPECT_EQ(std::memcmp(block, "0123456789abcdef", 16), 0);
    // Equality with the new size alone means the 16-byte block's share was taken off the count.
    EXPECT_EQ(GetThreadAllocated() - before, static_cast<int64_t>(MemSize(block)));
    // Size 0 still yields a block that has to be freed, unlike glibc's realloc, which frees the
    // block and returns null.
    block = static_cast<char *>(MemRealloc(block, 0, MC_Mem_Buffer, "test", 3));
    ASSERT_NE(block, nullptr);
    MemFree(block);
    EXPECT_EQ(GetThreadAllocated(), before);
}

TEST_F(MemAllocTest, CategoryNames) {
    // Number 72 is a gap between two named categories, 85 follows the named 84, and -1 shows that
    // a negative number is not used as a table index.
    const std::pair<int32_t, const char *> cases[] = {{0, "Mem_Buffer"},
                                                      {1, "Other Objects"},
                                                      {5, "tCommBuffer::buffer"},
                                                      {14, "Generic Array Lists"},
                                                      {47, "Oracle OCI Memory"},
                                                      {71, "tMSSQLISAMFile"},
                                                      {73, "tMySQLISAMFile"},
                                                      {84, "tTraceNode"},
                                                      {72, "UNKNOWN"},
                                                      {85, "UNKNOWN"},
                                                      {-1, "UNKNOWN"}};
    for (auto [category, name] : cases)
        EXPECT_STREQ(MemoryCategoryName(category), name) << category;
}

TEST_F(MemAllocTest, FailedAllocationReportsAndAssertsWithoutReturning) {
    SetMemoryHooks(DirtyAlloc, HookRealloc, HookFree, HookSize);
    gHookFails = true;
    int64_t before = GetThreadAllocated();
    try {
        // 5000 equals kFailSize, so this request is refused while the smaller ones needed to build
        // the exception go through.
        MemAlloc(5000, MC_tDBSocket, "sockets", 321);
        FAIL() << "returned";
    } catch (tAssertException *e) {
        // The exception names the allocator as its source; the requester's file and line appear in
        // the extra text instead.
        EXPECT_STREQ(e->GetSourceFile(), "memalloc");
        EXPECT_STREQ(e->GetExtraText(),
                     "\n*** Memory Allocation Failure ***\n*** Failed to alloc 5000 bytes as "
                     "[tDBSocket] ***\n*** Request from file [sockets] line [321] ***\n");
        delete e;
    }
    EXPECT_EQ(GetThreadAllocated(), before);
    EXPECT_EQ(gLineCount, 1);
    // A rfind from position 0 that yields 0 means "starts with"; the line number after the bracket
    // is left open.
    EXPECT_EQ(std::string(gLastLine).rfind("[FATAL] [THROW] DoAssert() Called from [memalloc] line [", 0),
              0u);

    void *block = MemAlloc(8, MC_Mem_Buffer, "test", 1);
    try {
        // The realloc report carries no category, so its text differs from the one for MemAlloc.
        MemRealloc(block, kFailSize, MC_Mem_Buffer, "stringz", 99);
        FAIL() << "returned";
    } catch (tAssertException *e) {
        EXPECT_STREQ(e->GetExtraText(),
                     "\n*** Memory Allocation Failure ***\n*** Failed to realloc 5000 bytes ] ***\n"
                     "*** Request from file [stringz] line [99] ***\n");
        delete e;
    }
    // The failed realloc left the 8-byte block alive. Freeing it must bring the count back to the
    // start, which also shows that neither refused request was counted.
    MemFree(block);
    EXPECT_EQ(GetThreadAllocated(), before);
}

// With nothing left at all, the report still arrives: the logger's own failure is dropped and the exception
// comes from the reserve.
TEST_F(MemAllocTest, ReportSurvivesALoggerThatNeedsMemory) {
    SetMemoryHooks(DirtyAlloc, HookRealloc, HookFree, HookSize);
    gHookFailsAll = true;
    tAssertException *caught = nullptr;
    try {
        MemAlloc(100, MC_tField, "field", 3);
    } catch (tAssertException *e) {
        // Just keeps the pointer: the hook still refuses requests here, and a gtest check may need
        // memory of its own.
        caught = e;
    }
    gHookFailsAll = false;
    SetMemoryHooks(nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(caught, nullptr);
    EXPECT_STREQ(caught->GetSourceFile(), "memalloc");
    EXPECT_NE(std::strstr(caught->GetExtraText(), "Failed to alloc 100 bytes as [tField]"), nullptr);
    // An exception taken from the reserve must accept a plain delete, here after the hooks are
    // gone.
    delete caught;
}

// The exhausted heap is a request no allocator can meet; under AddressSanitizer it must be answered with null as
// the C library does, not end the process (GCC's runtime does so by itself for sizes past its limit).
extern "C" const char *__asan_default_options() {
    return "allocator_may_return_null=1";
}

TEST_F(MemAllocTest, ExhaustedHeapAssertsAndNothrowNewGivesNull) {
    // 2^62 bytes is beyond the address space of a 64-bit process, yet still positive as int64_t.
    // The volatile keeps the compiler from judging the size in advance.
    volatile uint64_t huge = uint64_t{1} << 62;
    try {
        MemAlloc(huge, MC_StringBuffer, "stringz", 5);
        FAIL() << "returned";
    } catch (tAssertException *e) {
        EXPECT_NE(std::strstr(e->GetExtraText(), "as [StringBuffer]"), nullptr);
        delete e;
    }
    // MemTryAlloc and nothrow new hand null to the caller, where MemAlloc and plain new raise the
    // assertion.
    EXPECT_EQ(MemTryAlloc(huge, MC_Mem_Buffer, "test", 1), nullptr);
    EXPECT_EQ(new (std::nothrow) char[huge], nullptr);
    // The thrown pointer has to be deleted, so the inner handler does that and throws an int for
    // EXPECT_THROW to match.
    EXPECT_THROW(
        {
            try {
                // kept in a volatile so the optimiser may not drop the allocation
                char *volatile block = new char[huge];
                delete[] block;
            } catch (tAssertException *e) {
                delete e;
                throw 1;
            }
        },
        int);
}

TEST_F(MemAllocTest, OperatorNewIsTracked) {
    // 64 exceeds the default alignment of operator new on common platforms, so C++17 picks the
    // overloads that take an alignment.
    struct alignas(64) tWide {
        char bytes[64];
    };
    int64_t before = GetThreadAllocated();
    auto plain = new std::vector<int>(1000);
    auto wide = new tWide();
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(wide) % 64, 0u);
    // The floor is 4000 + 64 = 4064 bytes with four-byte ints; the vector object itself and
    // rounding in the heap come on top.
    EXPECT_GE(GetThreadAllocated() - before, static_cast<int64_t>(1000 * sizeof(int) + sizeof(tWide)));
    delete wide;
    delete plain;
    EXPECT_EQ(GetThreadAllocated(), before);
}

TEST_F(MemAllocTest, CountersBelongToThreads) {
    void *block = nullptr;
    int64_t otherAfterAlloc = 0;
    std::thread allocator([&] {
        block = MemAlloc(4096, MC_Mem_Buffer, "test", 1);
        otherAfterAlloc = GetThreadAllocated();
    });
    allocator.join();
    // Relies on a new thread's counter starting at zero, so no earlier reading is needed.
    EXPECT_GE(otherAfterAlloc, 4096);

    int64_t freerAfter = 0;
    std::thread freer([&] {
        MemFree(block);
        freerAfter = GetThreadAllocated();
    });
    freer.join();
    // Freeing another thread's block drives the freeing thread's counter below zero, so the
    // counter has to be signed. It may go below -4096 because usable size is what counts.
    EXPECT_LE(freerAfter, -4096);
}
