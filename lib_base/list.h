#pragma once

#include "lib_base/assertexp.h"
#include "lib_base/critsec.h"
#include "lib_base/memalloc.h"
#include "lib_base/stringz.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace vandrel {

// A growable array of element pointers. It never deletes its elements (see tAutoArray); elements may be null.
// Capacity grows by 2 up to 8, by 16 up to 64, then by a quarter, so that many small arrays stay small.
// Not locked: the owner guards it. An index out of range is a programming error: DoAssert (source "list"),
// raised before anything changes.
template <class T> class tArray {
public:
    tArray() = default;
    virtual ~tArray() { tArray::Clear(); }
    tArray(const tArray &) = delete;
    tArray &operator=(const tArray &) = delete;

    // Forgets all pointers and frees the block.
    virtual void Clear() {
        MemFree(items_, MC_Generic_Array_Lists, "list", __LINE__);
        items_ = nullptr;
        count_ = 0;
        capacity_ = 0;
    }

    // Appends and returns the new index.
    int32_t Add(T *element) {
        if (count_ == capacity_)
            Grow();
        items_[count_] = element;
        return count_++;
    }
    // Inserts before the element at index (0 to count-1); appending is Add's job.
    void Insert(int32_t index, T *element) {
        if (index < 0 || index >= count_)
            DoAssert("list", __LINE__);
        if (count_ == capacity_)
            Grow();
        std::memmove(items_ + index + 1, items_ + index,
                     sizeof(T *) * static_cast<std::size_t>(count_ - index));
        items_[index] = element;
        ++count_;
    }
    // Removes the pointer at index and closes the gap; the element itself stays alive.
    void Delete(int32_t index) {
        if (index < 0 || index >= count_)
            DoAssert("list", __LINE__);
        std::memmove(items_ + index, items_ + index + 1,
                     sizeof(T *) * static_cast<std::size_t>(count_ - index - 1));
        --count_;
    }
    T *Get(int32_t index) const {
        if (items_ == nullptr || index < 0 || index >= count_)
            DoAssert("list", __LINE__);
        return items_[index];
    }
    T *operator[](int32_t index) const {
        if (items_ == nullptr || index < 0 || index >= count_)
            DoAssert("list", __LINE__);
        return items_[index];
    }
    void Set(int32_t index, T *element) {
        if (index < 0 || index >= count_)
            DoAssert("list", __LINE__);
        items_[index] = element;
    }
    void SetCapacity(int32_t capacity) {
        if (capacity < count_)
            DoAssert("list", __LINE__);
        if (capacity == capacity_)
            return;
        if (capacity == 0) {
            MemFree(items_, MC_Generic_Array_Lists, "list", __LINE__);
            items_ = nullptr;
        } else {
            std::size_t bytes = sizeof(T *) * static_cast<std::size_t>(capacity);
            items_ = static_cast<T **>(
                items_ == nullptr ? MemAlloc(bytes, MC_Generic_Array_Lists, "list", __LINE__)
                                  : MemRealloc(items_, bytes, MC_Generic_Array_Lists, "list", __LINE__));
        }
        capacity_ = capacity;
    }
    // Raises the capacity by the growth rule.
    void Grow() { SetCapacity(NextCapacity(capacity_)); }

    static int32_t NextCapacity(int32_t capacity) {
        int64_t next = capacity <= 8    ? capacity + 2
                       : capacity <= 64 ? capacity + 16
                                        : capacity + capacity / 4;
        if (next > INT32_MAX / static_cast<int64_t>(sizeof(T *)))
            DoAssert("list", __LINE__);
        return static_cast<int32_t>(next);
    }

    int32_t Count() const { return count_; }
    int32_t Capacity() const { return capacity_; }
    bool IsEmpty() const { return count_ == 0; }

    // Heap arrays are counted as "Generic Array Lists".
    static void *operator new(std::size_t size) {
        return MemAlloc(size, MC_Generic_Array_Lists, "list", __LINE__);
    }
    static void operator delete(void *block) { MemFree(block, MC_Generic_Array_Lists, "list", __LINE__); }

protected:
    T **items_ = nullptr;
    int32_t count_ = 0;
    int32_t capacity_ = 0;
};

// An array that owns its elements: Clear and destruction delete them, from the last to the first (with
// delete[] when they were allocated as arrays). Registries and caches derive from it, often together with
// tCriticalSection.
template <class T> class tAutoArray : public tArray<T> {
public:
    explicit tAutoArray(bool arrayForm = false) : arrayForm_(arrayForm) {}
    ~tAutoArray() override {
        beingDestroyed_ = true;
        tAutoArray::Clear();
    }

    // Deletes every element, then frees the block. An element whose destructor changes this array breaks the
    // count, which asserts.
    void Clear() override {
        while (this->count_ > 0) {
            int32_t index = --this->count_;
            T *element = this->items_[index];
            if (element != nullptr) {
                if (arrayForm_)
                    delete[] element;
                else
                    delete element;
            }
            if (this->count_ != index)
                DoAssert("list", __LINE__);
        }
        tArray<T>::Clear();
    }

    bool IsArrayForm() const { return arrayForm_; }
    bool IsBeingDestroyed() const { return beingDestroyed_; }

private:
    bool arrayForm_;
    bool beingDestroyed_ = false;
};

// Leftmost binary search over an array kept in ascending order by its owner. compare(element, key) returns
// <0, 0 or >0. Returns the index of the first element equal to the key (found = true) or, when there is none,
// the insert position: the first element greater than the key, or the count.
template <class T, class Key, class Compare>
int32_t SortedSearch(const tArray<T> &array, const Key &key, Compare compare, bool &found) {
    found = false;
    int32_t lo = 0;
    int32_t hi = array.Count() - 1;
    while (hi >= lo) {
        int32_t mid = lo + (hi - lo) / 2;
        int c = compare(array.Get(mid), key);
        if (c < 0) {
            lo = mid + 1;
        } else {
            // Equal: keep searching to the left, so that the first of equal elements is the answer.
            hi = mid - 1;
            if (c == 0)
                found = true;
        }
    }
    return lo;
}

// Places an element at a position found by SortedSearch: Insert inside the array, Add at its end.
template <class T> void SortedInsert(tArray<T> &array, int32_t position, T *element) {
    if (position == array.Count())
        array.Add(element);
    else
        array.Insert(position, element);
}

// A list node that does not own its element.
template <class T> class tRefNode {
public:
    explicit tRefNode(T *element) : element_(element) {}
    virtual ~tRefNode() = default;
    tRefNode(const tRefNode &) = delete;
    tRefNode &operator=(const tRefNode &) = delete;

    T *Element() const { return element_; }
    tRefNode *Next() const { return next_; }
    tRefNode *Prev() const { return prev_; }

protected:
    template <class> friend class tBaseList;
    T *element_;
    tRefNode *next_ = nullptr;
    tRefNode *prev_ = nullptr;
};

// A list node that deletes its element when it owns it.
template <class T> class tNode : public tRefNode<T> {
public:
    tNode(T *element, bool ownsElement) : tRefNode<T>(element), ownsElement_(ownsElement) {}
    ~tNode() override {
        if (ownsElement_)
            delete this->element_;
    }

private:
    bool ownsElement_;
};

// A doubly linked list of nodes. Destruction deletes the nodes from the tail (and the elements they own).
// Not locked: the owner guards it.
template <class T> class tBaseList {
public:
    tBaseList() = default;
    virtual ~tBaseList() { Clear(); }
    tBaseList(const tBaseList &) = delete;
    tBaseList &operator=(const tBaseList &) = delete;

    // Links a new node behind the tail; the list owns the element when ownsElement is set.
    tRefNode<T> *Append(T *element, bool ownsElement = true) {
        tRefNode<T> *node = new tNode<T>(element, ownsElement);
        node->prev_ = tail_;
        if (tail_ != nullptr)
            tail_->next_ = node;
        else
            head_ = node;
        tail_ = node;
        ++count_;
        return node;
    }
    // Unlinks and deletes a node of this list.
    void Remove(tRefNode<T> *node) {
        if (node == nullptr || count_ <= 0)
            DoAssert("list", __LINE__);
        (node->prev_ != nullptr ? node->prev_->next_ : head_) = node->next_;
        (node->next_ != nullptr ? node->next_->prev_ : tail_) = node->prev_;
        --count_;
        delete node;
    }
    // Deletes every node, from the tail.
    void Clear() {
        while (count_ > 0) {
            tRefNode<T> *node = tail_;
            tail_ = node->prev_;
            if (tail_ != nullptr)
                tail_->next_ = nullptr;
            else
                head_ = nullptr;
            --count_;
            delete node;
        }
    }

    // The n-th element from the head, or null when n is out of range. Walks the list.
    T *Get(int32_t n) const {
        if (n < 0 || n >= count_)
            return nullptr;
        tRefNode<T> *node = head_;
        while (n-- > 0)
            node = node->next_;
        return node->element_;
    }

    tRefNode<T> *Head() const { return head_; }
    tRefNode<T> *Tail() const { return tail_; }
    int32_t Count() const { return count_; }

    struct iterator {
        tRefNode<T> *node;
        T *operator*() const { return node->Element(); }
        iterator &operator++() {
            node = node->Next();
            return *this;
        }
        bool operator!=(const iterator &other) const { return node != other.node; }
    };
    iterator begin() const { return {head_}; }
    iterator end() const { return {nullptr}; }

protected:
    tRefNode<T> *head_ = nullptr;
    tRefNode<T> *tail_ = nullptr;
    int32_t count_ = 0;
};

template <class T> class tList : public tBaseList<T> {};

class tBaseIterator {
public:
    virtual ~tBaseIterator() = default;
};

// A cursor over a list, from the head along the next links:
// for (tIterator<X> it(list); !it.AtEnd(); it.Next()) use(it.Get());
template <class T> class tIterator : public tBaseIterator {
public:
    explicit tIterator(const tBaseList<T> &list) : list_(&list), node_(list.Head()) {}
    void Reset() { node_ = list_->Head(); }
    bool AtEnd() const { return node_ == nullptr; }
    void Next() {
        if (node_ != nullptr)
            node_ = node_->Next();
    }
    T *Get() const { return node_ != nullptr ? node_->Element() : nullptr; }

private:
    const tBaseList<T> *list_;
    tRefNode<T> *node_;
};

// The tokens of one text: each maximal run of bytes outside the delimiter set, in text order. Runs of
// delimiters and delimiters at either end give no empty tokens; there is no quoting. Owns its tokens.
class tTokList : public tList<tString> {
public:
    tTokList(const char *text, const char *delimiters);
};

// A short list of C-text copies that guards itself: every operation holds the list's own lock, so it may be
// shared between threads. A text from Get is read outside the lock and stays valid until its entry is
// deleted. Bad arguments give false or null, never an assertion.
class tStringList {
public:
    tStringList();
    virtual ~tStringList();
    tStringList(const tStringList &) = delete;
    tStringList &operator=(const tStringList &) = delete;

    // Appends a copy of a non-empty text; false for a null or empty text.
    bool Add(const char *text);
    // The n-th text from 0, or null when n is out of range.
    const char *Get(int32_t n) const;
    bool Delete(int32_t n);
    // True when an entry equals the text byte for byte.
    bool Contains(const char *text) const;
    int32_t Count() const;
    bool Clear();

private:
    struct tEntry;
    tEntry *EntryAt(int32_t n) const;

    std::unique_ptr<tCriticalSection> lock_;
    tEntry *first_ = nullptr;
    int32_t count_ = 0;
};

// One open file of the file manager: its handle number (slot index + 1), the system handle, the file name.
struct tDMHandle {
    int32_t handle;
    int systemHandle;
    tString fileName;
};

// The file manager's table of open handles. Handle numbers are slot index + 1, so 0 never names a handle;
// a released handle leaves a null slot that the next Add reuses. Owns its entries. Guarded by the file
// manager.
class tHandleList : public tArray<tDMHandle> {
public:
    ~tHandleList() override;
    // Stores a new entry in the first null slot, or appends; returns its handle number.
    int32_t Add(int systemHandle, const char *fileName);
    // The entry of a handle number, or null when the number names no open handle.
    tDMHandle *Find(int32_t handle) const;
    // Deletes the entry and leaves its slot null; false when the number names no open handle.
    bool Release(int32_t handle);
};

} // namespace vandrel
