#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "lib_vandrel/lockserver/lockengine.h"

namespace vandrel {

class tLockClientConnThread;

// The lock engine of another server, reached over a link thread's tLockClient: a SLAVE's sessions and jobs
// keep their locks on the master through it, and the active master forwards its changes to the mirror
// through one on its SYNC link. Holds no state but the verbose flag (set before first use); the link is
// borrowed and must outlive it. Any thread may call it; every call runs under the link's call lock.
//
// Without a link (none, or none after the wait of the link, or a bound location the link no longer has),
// refusals: grants and queries fail, RecCount and NextRecno give -1, LockCommand and GetCache -44, ISVLock
// reports the name held (it fails closed), releases are queued on the link and sent first once it is back.
// A record or file release whose transfer broke is sent once more through the link's wait (Resendable): it
// answers false, with LastCallLost, only when that does not get through either.
// InspectLocks and GetLockInfoStr are not served.
class tRecordLockClient : public tRecordLockEngine {
public:
    // A location above 0 binds the engine to it: once the link has another location (the partner lost the
    // locks made at this one), every call is refused as without a link and no release is queued.
    explicit tRecordLockClient(tLockClientConnThread *link, int32_t boundLocation = 0)
        : link_(link), bound_(boundLocation) {}

    void SetVerbose(bool verbose) { verbose_ = verbose; }
    // Another engine on the same link, for work that outlives the session this one belongs to.
    std::unique_ptr<tRecordLockClient> NewOnTheSameLink() const {
        return std::make_unique<tRecordLockClient>(link_);
    }
    // The status of this engine's last call (-44 when it found no link): tells a refusal from a transfer
    // failure whose outcome is unknown (-88, -2). For diagnostics and tests; meaningful to the one thread
    // that uses the engine.
    int16_t LastStatus() const { return last_.load(); }

    bool RLock(uint32_t owner, int32_t bucket, const char *table, int64_t recno, int32_t location) override;
    bool RMultLock(uint32_t owner, int32_t bucket, const char *table, const char *list, tString &holder,
                   int32_t location) override;
    bool RUnLock(uint32_t owner, int32_t bucket, const char *table, int64_t recno, int32_t location) override;
    bool FLock(uint32_t owner, int32_t bucket, const char *table, int32_t location) override;
    bool FUnLock(uint32_t owner, int32_t bucket, const char *table, int32_t location) override;
    // Non-zero when the partner reported a holder; info then holds its text.
    uint32_t LockOwnerInfo(int32_t bucket, const char *table, int64_t recno, tString &info) override;
    void InspectLocks(tString &out, double minHeldSeconds, uint32_t ownerFilter) override;
    void GetLockInfoStr(tString &out) override;
    void ClearLocation(int32_t location) override;
    int64_t NextRecno(uint32_t owner, int32_t bucket, const char *table, int32_t count,
                      int32_t location) override;
    void SetRecCount(int32_t bucket, const char *table, int64_t value) override;
    int64_t RecCount(int32_t bucket, const char *table) override;
    bool SetOpen(uint32_t owner, int32_t bucket, const char *table, uint8_t exclusive,
                 int32_t location) override;
    bool GetOpen(int32_t bucket, const char *table, tString &out) override;
    bool SetCache(uint32_t owner, int32_t bucket, const char *table, int32_t cacheLocation,
                  int32_t location) override;
    int GetCache(tString &out, int32_t location) override;
    bool SetClose(uint32_t owner, int32_t bucket, const char *table, int32_t location) override;
    void SetOwnerInfo(uint32_t owner, const char *info, int32_t location) override;
    int16_t LockCommand(int16_t command, const char *arg, tString &out) override;
    bool VLock(uint32_t owner, const char *name, int32_t location, const char *prefix,
               tString &info) override;
    bool ISVLock(const char *name, int32_t unused, const char *prefix, tString &info) override;
    bool VUnLock(uint32_t owner, const char *name, int32_t location, const char *prefix) override;
    bool SetStruct(int32_t bucket, const char *key, const char *text) override;
    bool GetStruct(int32_t bucket, const char *key, char *dest) override;
    bool FreeCacheStruct() override;
    bool IsConnected() override;
    bool LastCallLost() override;
    void LockStats(tString &out, bool reset) override;
    void SaveLocks(TMemoryStream &stream) override;
    bool LoadLocks(TMemoryStream &stream) override;
    bool IsMirrorSyncEnabled() override { return false; }
    bool WaitMirrorSync() override { return false; }
    // Posted on the link's client, which stays held (its call lock shared) until the answer is read.
    std::unique_ptr<tPostedChange> PostChange(tPostKind kind, uint32_t owner, int32_t bucket,
                                              const char *table, int64_t recno, int32_t location) override;

private:
    // A verbose line, when the flag is set.
    void Verbose(const char *format, ...) __attribute__((format(printf, 2, 3)));

    // A release whose outcome is unknown may be sent again later: only while the locks it releases can still
    // be there.
    bool Queueable() const;
    // A release whose transfer broke (the partner went away while it was on the way: it may or may not have
    // been served) is sent again at once, through the link's wait for the partner that serves then, a new
    // master after a takeover. Releasing is idempotent, so the second answer is the state there; only one
    // that does not get through either leaves the outcome unknown.
    bool Resendable(int16_t status) const;

    tLockClientConnThread *link_;
    const int32_t bound_;
    std::atomic<bool> verbose_{false};
    std::atomic<int16_t> last_{0};
};

} // namespace vandrel
