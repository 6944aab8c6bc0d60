// The process-wide operator new and delete go through the tracked allocator, so objects are counted per
// thread like every other block. Linked into the executable and the test binaries only, never into a shared
// library that a host program loads.
#include "lib_base/memalloc.h"

#include <cstddef>
#include <cstdint>
#include <new>

namespace {

using vandrel::MC_Other_Objects;

// A zero-size request still needs a distinct block.
inline std::size_t Req(std::size_t size) {
    return size != 0 ? size : 1;
}

// Over-aligned blocks: the tracked block is larger, and the word before the aligned address holds its start.
void *AlignedAlloc(std::size_t size, std::size_t align, bool nothrow) {
    // With at least pointer alignment, the word just below the aligned address is itself aligned
    // for the pointer kept there.
    if (align < alignof(void *))
        align = alignof(void *);
    std::size_t total = Req(size) + align + sizeof(void *);
    void *raw = nothrow ? vandrel::MemTryAlloc(total, MC_Other_Objects, "newdelete", __LINE__)
                        : vandrel::MemAlloc(total, MC_Other_Objects, "newdelete", __LINE__);
    // Tested before the arithmetic below, which would turn null into a small address that looks
    // like a valid block.
    if (raw == nullptr)
        return nullptr;
    // Skipping one word first guarantees room for the saved pointer even when raw is already
    // aligned. The mask below works only because an alignment is a power of two.
    auto base = reinterpret_cast<std::uintptr_t>(raw) + sizeof(void *);
    auto aligned = (base + align - 1) & ~(static_cast<std::uintptr_t>(align) - 1);
    reinterpret_cast<void **>(aligned)[-1] = raw;
    return reinterpret_cast<void *>(aligned);
}

void AlignedFree(void *block) {
    // Deleting null is legal and must stop here, since the start of the block is read from the
    // word before it.
    if (block != nullptr)
        vandrel::MemFree(static_cast<void **>(block)[-1], MC_Other_Objects, "newdelete", __LINE__);
}

} // namespace

// The forms without an alignment hand out the tracked block itself, with no hidden word, so their
// blocks must never reach AlignedFree.
void *operator new(std::size_t size) {
    return vandrel::MemAlloc(Req(size), MC_Other_Objects, "newdelete", __LINE__);
}
void *operator new[](std::size_t size) {
    return vandrel::MemAlloc(Req(size), MC_Other_Objects, "newdelete", __LINE__);
}
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    return vandrel::MemTryAlloc(Req(size), MC_Other_Objects, "newdelete", __LINE__);
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
    return vandrel::MemTryAlloc(Req(size), MC_Other_Objects, "newdelete", __LINE__);
}

void operator delete(void *block) noexcept {
    vandrel::MemFree(block, MC_Other_Objects, "newdelete", __LINE__);
}
void operator delete[](void *block) noexcept {
    vandrel::MemFree(block, MC_Other_Objects, "newdelete", __LINE__);
}
// The size the compiler passes is not needed; both sized forms free exactly like the unsized ones.
void operator delete(void *block, std::size_t) noexcept {
    vandrel::MemFree(block, MC_Other_Objects, "newdelete", __LINE__);
}
void operator delete[](void *block, std::size_t) noexcept {
    vandrel::MemFree(block, MC_Other_Objects, "newdelete", __LINE__);
}
void operator delete(void *block, const std::nothrow_t &) noexcept {
    vandrel::MemFree(block, MC_Other_Objects, "newdelete", __LINE__);
}
void operator delete[](void *block, const std::nothrow_t &) noexcept {
    vandrel::MemFree(block, MC_Other_Objects, "newdelete", __LINE__);
}

void *operator new(std::size_t size, std::align_val_t align) {
    return AlignedAlloc(size, static_cast<std::size_t>(align), false);
}
void *operator new[](std::size_t size, std::align_val_t align) {
    return AlignedAlloc(size, static_cast<std::size_t>(align), false);
}
void *operator new(std::size_t size, std::align_val_t align, const std::nothrow_t &) noexcept {
    return AlignedAlloc(size, static_cast<std::size_t>(align), true);
}
void *operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t &) noexcept {
    return AlignedAlloc(size, static_cast<std::size_t>(align), true);
}
// Each aligned delete, sized or not, ignores the alignment too: the saved word alone leads back to
// the block.
void operator delete(void *block, std::align_val_t) noexcept {
    AlignedFree(block);
}
void operator delete[](void *block, std::align_val_t) noexcept {
    AlignedFree(block);
}
void operator delete(void *block, std::size_t, std::align_val_t) noexcept {
    AlignedFree(block);
}
void operator delete[](void *block, std::size_t, std::align_val_t) noexcept {
    AlignedFree(block);
}
void operator delete(void *block, std::align_val_t, const std::nothrow_t &) noexcept {
    AlignedFree(block);
}
void operator delete[](void *block, std::align_val_t, const std::nothrow_t &) noexcept {
    AlignedFree(block);
}
