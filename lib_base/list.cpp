/*
 * Implements the token list, the self-locking text list and the open-handle table. The text list
 * does its linking under its own lock, while the handle table relies on its owner for that and
 * adds ownership to the plain pointer array beneath it.
 */
#include "lib_base/list.h"

#include <cstring>

namespace vandrel {

// A null text gives an empty list; null delimiters make the whole text one token.
tTokList::tTokList(const char *text, const char *delimiters) {
    if (text == nullptr)
        return;
    if (delimiters == nullptr)
        delimiters = "";
    const char *p = text;
    while (*p != '\0') {
        p += std::strspn(p, delimiters);
        std::size_t n = std::strcspn(p, delimiters);
        // Only trailing delimiters were left. With "," as delimiter, "a,,b," gives "a" and "b" and
        // stops here.
        if (n == 0)
            break;
        Append(new tString(p, static_cast<int>(n)));
        p += n;
    }
}

struct tStringList::tEntry {
    char *text;
    tEntry *next;
    tEntry *prev;
};

tStringList::tStringList() : lock_(std::make_unique<tCriticalSection>()) {}

tStringList::~tStringList() {
    Clear();
}

// Does not lock, so the caller must already hold lock_.
tStringList::tEntry *tStringList::EntryAt(int32_t n) const {
    if (n < 0 || n >= count_)
        return nullptr;
    tEntry *entry = first_;
    while (n-- > 0)
        entry = entry->next;
    return entry;
}

bool tStringList::Add(const char *text) {
    tWaiting guard(lock_.get());
    if (text == nullptr || *text == '\0')
        return false;
    std::size_t length = std::strlen(text);
    auto copy = static_cast<char *>(MemAlloc(length + 1, MC_Mem_Buffer, "list", __LINE__));
    std::memcpy(copy, text, length + 1);
    auto entry = new tEntry{copy, nullptr, nullptr};
    if (first_ == nullptr) {
        first_ = entry;
    } else {
        // No tail pointer is kept, so each append walks the whole list.
        tEntry *last = first_;
        while (last->next != nullptr)
            last = last->next;
        last->next = entry;
        entry->prev = last;
    }
    ++count_;
    return true;
}

const char *tStringList::Get(int32_t n) const {
    tWaiting guard(lock_.get());
    tEntry *entry = EntryAt(n);
    return entry != nullptr ? entry->text : nullptr;
}

bool tStringList::Delete(int32_t n) {
    tWaiting guard(lock_.get());
    tEntry *entry = EntryAt(n);
    if (entry == nullptr)
        return false;
    // Without a predecessor the entry is the head, so first_ must move on.
    if (entry->prev != nullptr)
        entry->prev->next = entry->next;
    else
        first_ = entry->next;
    if (entry->next != nullptr)
        entry->next->prev = entry->prev;
    --count_;
    MemFree(entry->text, MC_Mem_Buffer, "list", __LINE__);
    delete entry;
    return true;
}

bool tStringList::Contains(const char *text) const {
    tWaiting guard(lock_.get());
    if (text == nullptr)
        return false;
    for (tEntry *entry = first_; entry != nullptr; entry = entry->next) {
        if (std::strcmp(entry->text, text) == 0)
            return true;
    }
    return false;
}

int32_t tStringList::Count() const {
    tWaiting guard(lock_.get());
    return count_;
}

bool tStringList::Clear() {
    tWaiting guard(lock_.get());
    while (first_ != nullptr) {
        tEntry *entry = first_;
        first_ = entry->next;
        MemFree(entry->text, MC_Mem_Buffer, "list", __LINE__);
        delete entry;
    }
    count_ = 0;
    return true;
}

// The base array frees only its block, so the entries are deleted here first. Null slots are
// harmless to delete.
tHandleList::~tHandleList() {
    for (int32_t i = 0; i < count_; ++i)
        delete items_[i];
}

// After handle 2 of 3 is released, slot 1 is null and the next Add returns 2 again, so an old
// number may come to name another file.
int32_t tHandleList::Add(int systemHandle, const char *fileName) {
    int32_t slot = 0;
    while (slot < count_ && items_[slot] != nullptr)
        ++slot;
    auto entry = new tDMHandle{slot + 1, systemHandle, tString(fileName)};
    if (slot < count_)
        Set(slot, entry);
    else
        tArray::Add(entry);
    return slot + 1;
}

tDMHandle *tHandleList::Find(int32_t handle) const {
    if (handle < 1 || handle > count_)
        return nullptr;
    return items_[handle - 1];
}

// Deletes only the record; systemHandle is not closed here.
bool tHandleList::Release(int32_t handle) {
    tDMHandle *entry = Find(handle);
    if (entry == nullptr)
        return false;
    // The slot is emptied, not removed, because closing the gap would renumber later handles.
    Set(handle - 1, nullptr);
    delete entry;
    return true;
}

} // namespace vandrel
