#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "lib_base/critsec.h"
#include "lib_base/stringz.h"

namespace vandrel {

// One named lock: a re-entrant critical section found by its key (name, "/", tag). Reached only through a
// tNamedLockRef from tNamedLock::GetNode; the key never changes.
//
// Besides the exclusive entry (Enter, as a rule through tNamedLockGuard) a node has a shared one for work
// that only reads what the lock guards: any number of threads hold it at once, but never while another
// thread holds the node exclusively, and an exclusive entry waits until the shared holders have left (new
// shared entries wait behind it). A thread that holds the node exclusively and asks for it shared gets one
// more exclusive entry. A thread that holds the node shared must not ask for it again, exclusively or shared
// (a second shared entry waits behind an exclusive one that waits for the first).
class tNamedLockNode : public tCriticalSection {
public:
    explicit tNamedLockNode(const tString &key) : key_(key) {}
    ~tNamedLockNode() override = default;

    static void *operator new(std::size_t size);
    static void operator delete(void *block);

    const tString &GetKey() const { return key_; }

    // Enters exclusively: Enter, and on the outermost entry a wait until no shared holder is left.
    void EnterExclusive();
    // Enters shared; true when the entry was an exclusive one after all (the caller held the node), which
    // LeaveShared then gives back as such.
    bool EnterShared();
    void LeaveShared(bool exclusive);
    int32_t GetSharedCount() const { return shared_.load(); }

private:
    tString key_;
    std::atomic<int32_t> shared_{0};
};

// A reference to a node. While any reference exists the node stays in the registry, so two threads that ask
// for one key always get the same node, whatever the housekeeping does meanwhile.
using tNamedLockRef = std::shared_ptr<tNamedLockNode>;

// The registry of named locks of the process, owned by the global state. Nodes are created on first use and
// kept sorted by key (bytes compared unsigned, so letter case matters). The registry's own lock guards only
// the array and is never held while a caller holds a node, so taking a node never waits for another node.
// Any thread may call every operation.
class tNamedLock : public tCriticalSection {
public:
    tNamedLock();
    ~tNamedLock() override;

    static void *operator new(std::size_t size);
    static void operator delete(void *block);

    // The node of name + "/" + tag (a null tag counts as empty), created when there is none. The caller
    // enters it for the stretch of work it serialises (as a rule through tNamedLockGuard).
    tNamedLockRef GetNode(const char *name, const char *tag);
    // Removes the nodes that nobody references (held, waited for, or obtained and not yet entered); the
    // housekeeping calls it while no session is registered. Returns how many were removed.
    int32_t RemoveUnused();
    // Forgets every node; the nodes still referenced live on with their holders.
    void Clear();
    int32_t Count();

private:
    std::vector<tNamedLockRef> nodes_; // sorted by key
};

enum class tNamedLockMode { Exclusive, Shared };

// Takes the named lock of name/tag for the life of the guard, exclusively unless asked for shared.
class tNamedLockGuard {
public:
    tNamedLockGuard(tNamedLock &locks, const char *name, const char *tag,
                    tNamedLockMode mode = tNamedLockMode::Exclusive);
    ~tNamedLockGuard();
    tNamedLockGuard(const tNamedLockGuard &) = delete;
    tNamedLockGuard &operator=(const tNamedLockGuard &) = delete;

private:
    tNamedLockRef node_;
    bool exclusive_ = true;
};

} // namespace vandrel
