/*
 * Turns a failed check into one report line and a thrown exception, and keeps working when the
 * tracked allocator has nothing left. DoAssert formats on the stack, passes the line to the
 * installed writer and throws. The exception object and its texts fall back from MemTryAlloc to
 * fixed reserve slots, and Release tells from the address how a block must be given back. A
 * per-thread depth count keeps an assertion raised during reporting from going through the
 * translator and the writer again.
 */
#include "lib_base/assertexp.h"

#include "lib_base/memalloc.h"
#include "lib_base/translate.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>

namespace vandrel {

namespace {

std::atomic<tAssertLoggerFn> gLogger{nullptr};

// Blocks for assertions raised when the allocator has nothing left, so the failure still reaches its catcher.
constexpr std::size_t kReserveSlots = 8;
constexpr std::size_t kReserveSlotSize = 1024;
alignas(std::max_align_t) char gReserve[kReserveSlots][kReserveSlotSize];
// A set flag means the slot with the same index is handed out. Setting it by compare-exchange lets
// threads claim slots without a lock.
std::atomic<bool> gReserveUsed[kReserveSlots];

// Shared by every copy that found no memory at all; Release knows it by its address, so it is
// never freed.
const char kNoMemoryText[] = "(out of memory)";

bool InReserve(const void *block) {
    auto p = static_cast<const char *>(block);
    return p >= &gReserve[0][0] && p < &gReserve[0][0] + sizeof gReserve;
}

// Null when all slots are taken. One exception can use three: the object, the source file and the
// extra text.
void *TakeReserve() {
    for (std::size_t i = 0; i < kReserveSlots; ++i) {
        bool expected = false;
        if (gReserveUsed[i].compare_exchange_strong(expected, true))
            return gReserve[i];
    }
    return nullptr;
}

void Release(void *block) {
    if (block == nullptr || block == kNoMemoryText)
        return;
    if (InReserve(block)) {
        // A block 2048 bytes past the start of the reserve belongs to slot 2.
        std::size_t slot = (static_cast<char *>(block) - &gReserve[0][0]) / kReserveSlotSize;
        gReserveUsed[slot].store(false);
        return;
    }
    MemFree(block, MC_Mem_Buffer, "assertexp", __LINE__);
}

char *CopyText(const char *text) {
    if (text == nullptr)
        return nullptr;
    std::size_t length = std::strlen(text);
    auto copy = static_cast<char *>(MemTryAlloc(length + 1, MC_Mem_Buffer, "assertexp", __LINE__));
    if (copy == nullptr) {
        copy = static_cast<char *>(TakeReserve());
        if (copy == nullptr)
            return const_cast<char *>(kNoMemoryText);
        // A slot holds at most 1023 bytes of text and the terminator; longer text is cut.
        if (length >= kReserveSlotSize)
            length = kReserveSlotSize - 1;
    }
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

thread_local int tAssertDepth = 0;

// The destructor also runs when DoAssert leaves by its throw, so the count is back in balance for
// the thread's next assertion.
struct tDepthScope {
    tDepthScope() { ++tAssertDepth; }
    ~tDepthScope() { --tAssertDepth; }
};

} // namespace

tAssertException::tAssertException(const char *sourceFile, int32_t line, const char *extraText,
                                   int32_t logFlag)
    : sourceFile_(CopyText(sourceFile != nullptr ? sourceFile : "")), extraText_(CopyText(extraText)),
      line_(line), logFlag_(logFlag) {}

tAssertException::~tAssertException() {
    Release(sourceFile_);
    Release(extraText_);
}

void *tAssertException::operator new(std::size_t size) {
    void *block = MemTryAlloc(size, MC_Other_Objects, "assertexp", __LINE__);
    if (block == nullptr && size <= kReserveSlotSize)
        block = TakeReserve();
    // The constructor would run on whatever is returned here, so null is not an option.
    if (block == nullptr)
        std::terminate();
    return block;
}

void tAssertException::operator delete(void *block) noexcept {
    Release(block);
}

void SetAssertLogger(tAssertLoggerFn fn) {
    gLogger.store(fn, std::memory_order_release);
}

void AssertLog(const char *line) {
    tAssertLoggerFn fn = gLogger.load(std::memory_order_acquire);
    if (fn != nullptr) {
        fn(line);
    } else {
        std::fputs(line, stderr);
        std::fflush(stderr);
    }
}

void DoAssert(const char *sourceFile, int32_t line, const char *extraText, int32_t logFlag) {
    tDepthScope depth;
    const char *format = "[THROW] DoAssert() Called from [%s] line [%i] extra [%s] log [%i]\n";
    // An assertion raised while translating (memory exhausted) must not translate again.
    if (tAssertDepth == 1)
        format = Translate("assertexp", format);

    // Formatted on the stack: the heap may be what failed.
    static constexpr char kPrefix[] = "[FATAL] ";
    char text[8192];
    // Copies 9 bytes, the terminator included; the formatted text then starts on that terminator,
    // with 8184 bytes of room.
    std::memcpy(text, kPrefix, sizeof kPrefix);
    std::size_t room = sizeof text - (sizeof kPrefix - 1);
    int n =
        std::snprintf(text + sizeof kPrefix - 1, room, format, sourceFile != nullptr ? sourceFile : "(null)",
                      line, extraText != nullptr ? extraText : "(null)", logFlag);
    if (n >= 0 && static_cast<std::size_t>(n) >= room)
        std::memcpy(text + sizeof text - 5, "...\n", 5);
    if (tAssertDepth == 1) {
        // The writer may need memory itself; its own failure must not replace this report.
        try {
            AssertLog(text);
        } catch (tAssertException *nested) {
            delete nested;
        }
    } else {
        // A nested assertion bypasses the writer, which may be what raised it.
        std::fputs(text, stderr);
    }

    throw new tAssertException(sourceFile, line, extraText, logFlag);
}

} // namespace vandrel
