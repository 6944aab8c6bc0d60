#pragma once

#include <cstdint>
#include <memory>

#include "lib_base/stringz.h"

namespace vandrel {

class TMemoryStream;

// Room a GetStruct destination must offer: a structure text of at most 32767 characters and its NUL.
constexpr int kLockStructSize = 32768;

// Results of NextRecno below 0.
constexpr int64_t kRecnoFileLocked = -15;  // the table is file-locked by another owner
constexpr int64_t kRecnoLockRefused = -31; // a number was issued but its lock was refused
constexpr int64_t kRecnoBadTable = -19;    // the bucket does not belong to the table key

// The lock command that sends a table's change notice ("FREETABLE|" and the key) to its client caches again,
// with the argument "<bucket>,<table key>": a session whose record releases inside a transaction notified
// the caches before the changes were committed asks for it once the commit is made. Status 0, or -19 for an
// argument of another form or a bucket that is not the key's.
constexpr int16_t kLockCmdTableChanged = 16;

// The grants and releases that can be sent to a partner engine ahead of their answer.
enum class tPostKind { RLock, RUnLock, FLock, FUnLock };

// A change sent to a partner engine whose answer is read later, by the thread that posted it.
class tPostedChange {
public:
    virtual ~tPostedChange() = default;
    // Waits for the partner's answer; true when it took the change (a release of what it did not hold
    // counts as taken).
    virtual bool Settle() = 0;
};

// The record lock interface every ISAM file, the lock service and the mirror link bind to: record, file and
// named locks, record numbers, open instances, cache notifications and the table-structure store of one
// instance or group of instances. Implemented in process by tRecordLockServer and remotely by the lock
// client. An owner is a 32-bit number taken together with its location (0 = sessions of this process); a
// table is its key (ENV|TABLE, upper case) and its bucket, TableKeyHash of the key. The slot order below is
// part of the contract with the remote engine; do not reorder. All operations may be called from any thread.
// Refusals are a false or negative result; out texts are overwritten unless an operation says it appends.
class tRecordLockEngine {
public:
    virtual ~tRecordLockEngine();

    virtual bool RLock(uint32_t owner, int32_t bucket, const char *table, int64_t recno,
                       int32_t location) = 0;
    // list: comma-separated record numbers, all granted or none; holder gets the first blocker's information.
    virtual bool RMultLock(uint32_t owner, int32_t bucket, const char *table, const char *list,
                           tString &holder, int32_t location) = 0;
    // recno 0 releases all of the owner's locks in the table; a null table releases them in the whole bucket.
    virtual bool RUnLock(uint32_t owner, int32_t bucket, const char *table, int64_t recno,
                         int32_t location) = 0;
    virtual bool FLock(uint32_t owner, int32_t bucket, const char *table, int32_t location) = 0;
    // An empty or null table releases the owner everywhere and forgets its information.
    virtual bool FUnLock(uint32_t owner, int32_t bucket, const char *table, int32_t location) = 0;
    virtual uint32_t LockOwnerInfo(int32_t bucket, const char *table, int64_t recno, tString &info) = 0;
    virtual void InspectLocks(tString &out, double minHeldSeconds, uint32_t ownerFilter) = 0;
    virtual void GetLockInfoStr(tString &out) = 0;
    virtual void ClearLocation(int32_t location) = 0;
    virtual int64_t NextRecno(uint32_t owner, int32_t bucket, const char *table, int32_t count,
                              int32_t location) = 0;
    virtual void SetRecCount(int32_t bucket, const char *table, int64_t value) = 0;
    virtual int64_t RecCount(int32_t bucket, const char *table) = 0;
    virtual bool SetOpen(uint32_t owner, int32_t bucket, const char *table, uint8_t exclusive,
                         int32_t location) = 0;
    // Appends "owner,location,count,info;" per open instance.
    virtual bool GetOpen(int32_t bucket, const char *table, tString &out) = 0;
    virtual bool SetCache(uint32_t owner, int32_t bucket, const char *table, int32_t cacheLocation,
                          int32_t location) = 0;
    // Long poll: the oldest notification of the location, or out unchanged after the wait.
    virtual int GetCache(tString &out, int32_t location) = 0;
    virtual bool SetClose(uint32_t owner, int32_t bucket, const char *table, int32_t location) = 0;
    virtual void SetOwnerInfo(uint32_t owner, const char *info, int32_t location) = 0;
    // Status 0, -19 refused or -52 unknown; the reply is appended to out (commands 6 to 9 replace it).
    virtual int16_t LockCommand(int16_t command, const char *arg, tString &out) = 0;
    virtual bool VLock(uint32_t owner, const char *name, int32_t location, const char *prefix,
                       tString &info) = 0;
    virtual bool ISVLock(const char *name, int32_t unused, const char *prefix, tString &info) = 0;
    virtual bool VUnLock(uint32_t owner, const char *name, int32_t location, const char *prefix) = 0;
    virtual bool SetStruct(int32_t bucket, const char *key, const char *text) = 0;
    // dest must hold kLockStructSize bytes.
    virtual bool GetStruct(int32_t bucket, const char *key, char *dest) = 0;
    virtual bool FreeCacheStruct() = 0;
    virtual bool IsConnected() = 0;
    // The engine's last call never reached it or got no answer (a remote engine whose link was down, or
    // broke in the middle of the call): what it refused says nothing of the locks. Never for a local engine.
    virtual bool LastCallLost() { return false; }
    virtual void LockStats(tString &out, bool reset) = 0;
    virtual void SaveLocks(TMemoryStream &stream) = 0;
    // False when the stream is truncated or corrupt; the state is then left as it was.
    virtual bool LoadLocks(TMemoryStream &stream) = 0;
    virtual bool IsMirrorSyncEnabled() = 0;
    virtual bool WaitMirrorSync() = 0;
    virtual bool NotifyLocation(int32_t location, const char *text);
    virtual tRecordLockEngine *GetMirrorClient();
    // "#ALTERTABLE_" + table and "#ORACLEAN_" + environment; a null argument gives the bare prefix.
    virtual tString &GetAlterTableLockName(tString &out, const char *table);
    virtual tString &GetOracleCleanLockName(tString &out, const char *environment);
    // The change sent now, in the order of the calls that post, its answer read through the result; recno
    // is not used by the file locks. Null when this engine cannot post: the caller then makes the call
    // itself.
    virtual std::unique_ptr<tPostedChange> PostChange(tPostKind kind, uint32_t owner, int32_t bucket,
                                                      const char *table, int64_t recno, int32_t location);
};

} // namespace vandrel
