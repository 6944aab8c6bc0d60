#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "lib_base/critsec.h"
#include "lib_base/stringz.h"

namespace vandrel {

// One named lock: a re-entrant critical section found by its key (name, "/", tag). Reached only through a
// tNamedLockRef from tNamedLock::GetNode; the key never changes.
class tNamedLockNode : public tCriticalSection {
public:
    explicit tNamedLockNode(const tString &key) : key_(key) {}
    ~tNamedLockNode() override = default;

    static void *operator new(std::size_t size);
    static void operator delete(void *block);

    const tString &GetKey() const { return key_; }

private:
    tString key_;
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

// Takes the named lock of name/tag for the life of the guard.
class tNamedLockGuard {
public:
    tNamedLockGuard(tNamedLock &locks, const char *name, const char *tag);
    ~tNamedLockGuard();
    tNamedLockGuard(const tNamedLockGuard &) = delete;
    tNamedLockGuard &operator=(const tNamedLockGuard &) = delete;

private:
    tNamedLockRef node_;
};

} // namespace vandrel
