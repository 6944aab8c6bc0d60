#include "lib_vandrel/qorglobals/namedlock.h"

#include <cstring>

#include "lib_base/memalloc.h"

namespace vandrel {

namespace {

// Byte order of the C library's string comparison.
int CompareKeys(const tString &a, const tString &b) {
    int n = a.Length() < b.Length() ? a.Length() : b.Length();
    int c = std::memcmp(a.c_str(), b.c_str(), static_cast<size_t>(n));
    if (c != 0)
        return c;
    return a.Length() - b.Length();
}

} // namespace

void *tNamedLockNode::operator new(std::size_t size) {
    return MemAlloc(size, MC_tNamedLockNode, __FILE__, __LINE__);
}
void tNamedLockNode::operator delete(void *block) {
    MemFree(block, MC_tNamedLockNode, __FILE__, __LINE__);
}
void *tNamedLock::operator new(std::size_t size) {
    return MemAlloc(size, MC_tNamedLock, __FILE__, __LINE__);
}
void tNamedLock::operator delete(void *block) {
    MemFree(block, MC_tNamedLock, __FILE__, __LINE__);
}

tNamedLock::tNamedLock() {
    nodes_.reserve(1024);
}

tNamedLock::~tNamedLock() = default;

tNamedLockRef tNamedLock::GetNode(const char *name, const char *tag) {
    tString key(name);
    key += "/";
    if (tag != nullptr)
        key += tag;
    tWaiting guard(this);
    size_t lo = 0, hi = nodes_.size();
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (CompareKeys(nodes_[mid]->GetKey(), key) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo < nodes_.size() && CompareKeys(nodes_[lo]->GetKey(), key) == 0)
        return nodes_[lo];
    tNamedLockRef node(new tNamedLockNode(key));
    nodes_.insert(nodes_.begin() + static_cast<std::ptrdiff_t>(lo), node);
    return node;
}

int32_t tNamedLock::RemoveUnused() {
    tWaiting guard(this);
    // A reference can only be copied by a thread that has one or from the array under this lock, so a use
    // count of one here means nobody else can reach the node.
    size_t before = nodes_.size();
    std::erase_if(nodes_, [](const tNamedLockRef &node) { return node.use_count() == 1; });
    return static_cast<int32_t>(before - nodes_.size());
}

void tNamedLock::Clear() {
    tWaiting guard(this);
    nodes_.clear();
}

int32_t tNamedLock::Count() {
    tWaiting guard(this);
    return static_cast<int32_t>(nodes_.size());
}

void tNamedLockNode::EnterExclusive() {
    Enter();
    if (GetEntryCount() > 1)
        return; // the holder again: the shared holders left before its first entry
    for (int32_t n = shared_.load(); n != 0; n = shared_.load())
        shared_.wait(n);
}

bool tNamedLockNode::EnterShared() {
    // Entering waits for an exclusive holder; the count rises while no other thread can be entering
    // exclusively, so an exclusive entry that comes after sees it and waits.
    Enter();
    if (GetEntryCount() > 1)
        return true;
    shared_.fetch_add(1);
    Exit();
    return false;
}

void tNamedLockNode::LeaveShared(bool exclusive) {
    if (exclusive) {
        Exit();
        return;
    }
    if (shared_.fetch_sub(1) == 1)
        shared_.notify_all();
}

tNamedLockGuard::tNamedLockGuard(tNamedLock &locks, const char *name, const char *tag, tNamedLockMode mode)
    : node_(locks.GetNode(name, tag)) {
    if (mode == tNamedLockMode::Shared)
        exclusive_ = node_->EnterShared();
    else
        node_->EnterExclusive();
}

tNamedLockGuard::~tNamedLockGuard() {
    if (exclusive_)
        node_->Exit();
    else
        node_->LeaveShared(false);
}

} // namespace vandrel
