#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib_base/sortedarray.h"

namespace vandrel {

constexpr int kLockBuckets = 512;

// One granted lock; record number 0 is the whole-file lock.
struct tRecordLockNode {
    uint32_t Owner = 0;
    int32_t Location = 0;
    int64_t Recno = 0;
    double GrantTime = 0;  // seconds of the day
    int32_t DenyCount = 0; // refused attempts of other owners
};

struct tRecnoOfLock {
    int64_t operator()(const tRecordLockNode &n) const { return n.Recno; }
};
using tRecordLockList = tSortedArray<tRecordLockNode, tRecnoOfLock>;

// One (owner, location) that has a table open.
struct tOpenCloseNode {
    uint32_t Owner = 0;
    int32_t Location = 0;
    int32_t OpenCount = 0;
    int32_t CacheLocation = 0; // 0 = none
};

struct tOwnerCnt {
    uint32_t Owner = 0;
    int32_t Refs = 0;
};

// One client cache registered for a table.
struct tLocationOwner {
    int32_t Location = 0;
    int32_t CacheLocation = 0;
    std::vector<tOwnerCnt> Owners;
};

// One table key: its record locks in ascending record-number order (binary searched, one per number; a
// release costs the same however many are held), last record number, exclusive flag, open instances, client
// caches and structure text.
struct tTableLocks {
    std::string Key;
    int64_t LastRecno = 0;
    bool Exclusive = false;
    std::string Struct;
    tRecordLockList Locks;
    std::vector<tOpenCloseNode> Opens;
    std::vector<tLocationOwner> Caches;
};

// One bucket: the tables whose key hashes to it, in order of creation.
struct tLockServerNode {
    std::vector<std::unique_ptr<tTableLocks>> Tables;
};

// An owner that called SetOwnerInfo, with its deadlock bookkeeping.
struct tOwnerNode {
    uint32_t Owner = 0;
    int32_t Location = 0;
    std::string Info;
    uint32_t WaitOwner = 0; // 0 = not waiting
    int32_t WaitLocation = 0;
    std::string WaitTable;
    int64_t WaitRecno = 0;
    double WaitStart = 0; // steady-clock seconds
    double AttemptStart = 0;
    std::string DeadlockMsg;
};

// A named lock: key is prefix + "|" + name.
struct tVirtualLockNode {
    uint32_t Owner = 0;
    int32_t Location = 0;
    std::string Key;
    std::string Info;
    double GrantTime = 0;
};

// The pending notifications of one cache location. Shared by the engine and its waiters, so that clearing the
// location never frees a node a long poll still waits on.
struct tNotifyNode {
    explicit tNotifyNode(int32_t location) : Location(location) {}
    const int32_t Location;
    std::mutex Mutex;
    std::condition_variable Event;
    std::deque<std::string> Texts; // oldest first
    bool Signaled = false;         // manual-reset event
    bool Closed = false;
};

// Everything SaveLocks writes and LoadLocks replaces in one piece.
struct tLockState {
    std::string ContextId;
    std::array<tLockServerNode, kLockBuckets> Buckets;
    std::vector<tOwnerNode> Owners;       // by location (signed), then owner (unsigned)
    std::vector<tVirtualLockNode> VLocks; // by key, bytes compared unsigned
};

} // namespace vandrel
