#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib_base/stringz.h"

namespace vandrel {

class tRecordLockEngine;
class tLockClock;
class tOracleCleanupList;

// Server modes and master states as the lock commands report them.
enum : int32_t { kModeStandalone = 0, kModeMaster = 1, kModeSlave = 2 };
enum : int32_t {
    kMasterStateMaster = 0,
    kMasterStateMirror = 1,
    kMasterStateStart = 2,
    kMasterStateRecovery = 3
};

// Status of the lock-client link thread.
enum : int32_t {
    kLinkOK = 0,
    kLinkInit = 1,
    kLinkConnect = 2,
    kLinkRecover = 3,
    kLinkOff = 4,
    kLinkInvalidBuild = 5
};

// "OK", "INIT", "CONNECT", "RECOVER", "OFF", "INVALID_BUILD"; "UNKNOWN" for anything else.
const char *GetLockClientStatusName(int32_t status);

// The lock-client link thread as the engine sees it: only its status. Owned by the server state; the engine
// borrows it (GetLockClientThread) and gives it back in its destructor.
class tMirrorLink {
public:
    virtual ~tMirrorLink();
    virtual int32_t GetStatus() = 0;
};

// What the lock engine uses of the server state: modes, the client lists, the mirror link, the Oracle cleanup
// list and the error log. The server state implements it; tLockEngineHostDefault serves a STANDALONE instance
// and tests. Called from any engine thread, sometimes under the engine lock: implementations must not call
// back into the engine.
class tLockEngineHost {
public:
    virtual ~tLockEngineHost();
    virtual int32_t GetServerMode() = 0;
    virtual int32_t GetMasterState() = 0;
    virtual const char *GetModeName() = 0;
    // Appends "address,port,location;" per lock-protocol connection.
    virtual void GetLockClientList(tString &out) = 0;
    virtual void SetRememberedClientList(const char *list) = 0;
    virtual std::string GetRememberedClientList() = 0;
    // Borrow and return the lock-client link thread (null when there is none).
    virtual tMirrorLink *GetLockClientThread() = 0;
    virtual void ReleaseLockClientThread(tMirrorLink *link) = 0;
    // The remote engine over the link thread, used as the mirror.
    virtual std::unique_ptr<tRecordLockEngine> CreateMirrorClient(tMirrorLink *link, bool verbose) = 0;
    // The Oracle cleanup list (environments compared without regard to case).
    // Turn: add an unknown environment and answer true; else whether it is due and not being cleaned.
    virtual bool OracleCleanupTurn(const char *environment, int32_t intervalSeconds) = 0;
    // False for an unknown environment.
    virtual bool OracleCleanupBegin(const char *environment) = 0;
    virtual bool OracleCleanupEnd(const char *environment) = 0;
    // One dated error-log entry, echoed to the console log.
    virtual void WriteErrorLog(const char *text) = 0;
    // The engine ended mirror sync (its mirror missed a change or its link is down): the host closes the SYNC
    // link, so that the mirror sees its master's SYNC connection end. Called under the engine lock.
    virtual void MirrorSyncEnded() {}
    // A partner has copied this engine's state and is in step as its mirror ("RELEASELOCKSYNC OK"): it
    // serves no locks of its own any more. Called under the engine lock.
    virtual void MirrorPaired() {}
    // Whether the node may grant without a mirror: a master not stopped for longer than its mirror waits
    // before taking over and not the loser of a two-master conflict; with heldThroughMirrorLoss (the
    // request waited through the hold after a mirror loss, so it was admitted before it) also only while
    // the node is still the master. Asked of grants made with no mirror, which a request admitted before a
    // stop may reach after it. Called under the engine lock.
    virtual bool MayServeAlone(bool heldThroughMirrorLoss) {
        (void)heldThroughMirrorLoss;
        return true;
    }
    // The node's part of the key that two masters order themselves by (lock command 15): "stalled,token,
    // name:port", computed alike on every node. Called under the engine lock.
    virtual void GetConflictKey(tString &out) { out = "0,0,-"; }
};

// A STANDALONE server state: mode and master state as set, no link unless one is given, the lists and the
// Oracle cleanup list in memory. Thread-safe.
class tLockEngineHostDefault : public tLockEngineHost {
public:
    explicit tLockEngineHostDefault(tLockClock *clock = nullptr);
    ~tLockEngineHostDefault() override;

    int32_t GetServerMode() override { return m_mode; }
    int32_t GetMasterState() override { return m_masterState; }
    const char *GetModeName() override;
    void GetLockClientList(tString &out) override;
    void SetRememberedClientList(const char *list) override;
    std::string GetRememberedClientList() override;
    tMirrorLink *GetLockClientThread() override { return m_link; }
    void ReleaseLockClientThread(tMirrorLink *) override {}
    std::unique_ptr<tRecordLockEngine> CreateMirrorClient(tMirrorLink *link, bool verbose) override;
    bool OracleCleanupTurn(const char *environment, int32_t intervalSeconds) override;
    bool OracleCleanupBegin(const char *environment) override;
    bool OracleCleanupEnd(const char *environment) override;
    void WriteErrorLog(const char *text) override;

    void SetServerMode(int32_t mode) { m_mode = mode; }
    void SetMasterState(int32_t state) { m_masterState = state; }
    void SetLockClientList(const std::string &list);
    void SetLink(tMirrorLink *link) { m_link = link; }

private:
    tLockClock *m_clock;
    int32_t m_mode = kModeStandalone;
    int32_t m_masterState = kMasterStateMaster;
    tMirrorLink *m_link = nullptr;
    std::mutex m_mutex;
    std::string m_clientList;
    std::string m_remembered;
    std::unique_ptr<tOracleCleanupList> m_oracle;
};

} // namespace vandrel
