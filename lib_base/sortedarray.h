#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>
#include <vector>

namespace vandrel {

// An array of nodes in ascending order of a 64-bit key, at most one node per key, searched by binary search.
// KeyOf is a function object that gives a node's key.
// A removal marks its node dead where it stands instead of shifting the nodes behind it: the dead node keeps
// its key, so the order and the binary search hold, and iteration, size and front see live nodes only. The
// dead are dropped in one pass once they outnumber the live ones, so that a removal costs the same whether
// ten or a million nodes are held, and an insert takes a dead slot where its key fits into it. Inserts at the
// end (the order in which records are usually taken) append.
// Not locked: its owner's lock guards it. An insert or removal may move every node, so it invalidates
// iterators and node references.
template <class Node, class KeyOf> class tSortedArray {
    struct tSlot {
        Node Value;
        bool Dead = false;
    };
    using tSlots = std::vector<tSlot>;

public:
    template <bool Const> class tIterator {
        using tSlotPtr = std::conditional_t<Const, const tSlot *, tSlot *>;

    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Node;
        using difference_type = std::ptrdiff_t;
        using pointer = std::conditional_t<Const, const Node *, Node *>;
        using reference = std::conditional_t<Const, const Node &, Node &>;

        tIterator() = default;
        tIterator(tSlotPtr at, tSlotPtr end) : at_(at), end_(end) { SkipDead(); }
        // A mutable iterator converts to a constant one.
        template <bool C = Const, class = std::enable_if_t<C>>
        tIterator(const tIterator<false> &other) : at_(other.at_), end_(other.end_) {}
        reference operator*() const { return at_->Value; }
        pointer operator->() const { return &at_->Value; }
        tIterator &operator++() {
            ++at_;
            SkipDead();
            return *this;
        }
        tIterator operator++(int) {
            tIterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const tIterator &other) const { return at_ == other.at_; }
        bool operator!=(const tIterator &other) const { return at_ != other.at_; }

    private:
        friend class tSortedArray;
        friend class tIterator<true>;
        void SkipDead() {
            while (at_ != end_ && at_->Dead)
                ++at_;
        }
        tSlotPtr at_ = nullptr;
        tSlotPtr end_ = nullptr;
    };
    using iterator = tIterator<false>;
    using const_iterator = tIterator<true>;

    iterator begin() { return Iter(slots_.data()); }
    iterator end() { return Iter(slots_.data() + slots_.size()); }
    const_iterator begin() const { return CIter(slots_.data()); }
    const_iterator end() const { return CIter(slots_.data() + slots_.size()); }

    size_t size() const { return slots_.size() - dead_; }
    bool empty() const { return size() == 0; }
    // The live node of the lowest key; the array must not be empty.
    Node &front() { return *begin(); }
    const Node &front() const { return *begin(); }

    // The live node of key, or end().
    iterator Find(int64_t key) {
        tSlot *at = Lower(key);
        return at != EndSlot() && Key(*at) == key && !at->Dead ? Iter(at) : end();
    }
    const_iterator Find(int64_t key) const { return const_cast<tSortedArray *>(this)->Find(key); }
    // The first live node whose key is key or above, or end().
    iterator LowerBound(int64_t key) { return Iter(Lower(key)); }

    // Inserts a node whose key no live node has; answers the node in its place.
    Node &Insert(const Node &node) {
        const int64_t key = KeyOf{}(node);
        tSlot *at = Lower(key);
        // A dead slot at the place, or just before it, takes the key without moving anything: the keys before
        // it are lower and those after it higher.
        if (at != EndSlot() && at->Dead)
            return Revive(*at, node);
        if (at != slots_.data() && (at - 1)->Dead)
            return Revive(*(at - 1), node);
        auto placed = slots_.insert(slots_.begin() + (at - slots_.data()), tSlot{node, false});
        return placed->Value;
    }
    // Appends a node whose key is above every other one (a list read in order).
    void PushBack(const Node &node) { slots_.push_back(tSlot{node, false}); }
    void Reserve(size_t n) { slots_.reserve(n); }

    // Removes the node at it, which must be live.
    void Erase(iterator it) {
        it.at_->Dead = true;
        ++dead_;
        while (!slots_.empty() && slots_.back().Dead) {
            slots_.pop_back();
            --dead_;
        }
        if (dead_ > kMinDeadToCompact && dead_ > size())
            Compact();
    }
    // Removes every live node that pred holds for, in one pass that drops the dead ones too; the count
    // removed.
    template <class Pred> size_t EraseIf(Pred pred) {
        const size_t before = size();
        std::erase_if(slots_, [&](tSlot &s) { return s.Dead || pred(static_cast<const Node &>(s.Value)); });
        dead_ = 0;
        return before - slots_.size();
    }
    void Clear() {
        slots_.clear();
        dead_ = 0;
    }

private:
    // Below this many dead slots compaction waits: a short list keeps its few.
    static constexpr size_t kMinDeadToCompact = 32;

    static int64_t Key(const tSlot &s) { return KeyOf{}(s.Value); }
    tSlot *EndSlot() { return slots_.data() + slots_.size(); }
    tSlot *Lower(int64_t key) {
        return std::lower_bound(slots_.data(), EndSlot(), key,
                                [](const tSlot &s, int64_t k) { return Key(s) < k; });
    }
    iterator Iter(tSlot *at) { return iterator(at, EndSlot()); }
    const_iterator CIter(const tSlot *at) const { return const_iterator(at, slots_.data() + slots_.size()); }
    Node &Revive(tSlot &slot, const Node &node) {
        slot.Value = node;
        slot.Dead = false;
        --dead_;
        return slot.Value;
    }
    void Compact() {
        std::erase_if(slots_, [](const tSlot &s) { return s.Dead; });
        dead_ = 0;
    }

    tSlots slots_;
    size_t dead_ = 0;
};

} // namespace vandrel
