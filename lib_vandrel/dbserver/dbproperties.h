#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "lib_base/stringz.h"
#include "lib_vandrel/dbconn/threadstatus.h"

namespace vandrel {

class tCommBuffer;
class tDBCallInfo;
class tDBConnection;
class tTraceServer;

// What the session registry asks of a data session's request executor (tDBServer implements it). Called from
// the killing thread (a monitor session, the shutdown) while the registry's lock is held: implementations
// take the session's own lock, do no DBMS round trip beyond the cancel, and never call back into the
// registry.
class tSessionControl {
public:
    virtual ~tSessionControl() = default;
    // Ends the session's current work and its request loop; the session's own thread then ends the session.
    virtual void Terminate(bool force) = 0;
    // The session is inside a request: cancel its running statement. When that fails, fill dbSessionIds with
    // the DBMS sessions to end ("|" between them) and return a new, unconnected connection made from the
    // session's connection parameters and tied to no session, which the registry uses to end them after it
    // has left its lock. Null when there is nothing more to do.
    virtual std::unique_ptr<tDBConnection> PrepareKill(tString &dbSessionIds) = 0;
};

// The record of one live data session: who, from where, to which environment, what it does now and since
// when, its transaction, trace and replay state, and its request statistics. Created by the session registry
// (Register) and deleted by it (Unregister). The session thread and the handlers write it; the registry, the
// monitor and the information requests read it. The record is its own lock (the status line's lock): every
// operation below holds it throughout, and code that touches the fields directly holds it too. Lock order:
// registry, then record, then global state. The texts a client chooses (user name, comment, source detail)
// are stored with every byte below 0x20 turned into a blank, so they cannot forge the separators of the
// user list or the owner texts.
class tDBProperties : public tThreadStatusInfo {
public:
    tDBProperties();
    ~tDBProperties() override;
    tDBProperties(const tDBProperties &) = delete;
    tDBProperties &operator=(const tDBProperties &) = delete;

    static void *operator new(std::size_t size);
    static void operator delete(void *block);

    void SetUserName(const char *name);
    // Appends the user name when there is one.
    void AppendUserName(tString &out);
    void SetComment(const char *comment);
    void SetSourceDetail(const char *detail);
    void GetSourceIP(tString &out);
    void SetProfiling(bool on);
    // Profiling or SQL replay.
    bool IsProfiling();
    int32_t GetIOCount();
    // A name starts an operation (counted; an empty name clears it); null ends the current one.
    void SetCurrentOp(const char *name);
    void SetDBSessionLabel(const char *label);
    void AddDBSessionId(const char *id);
    void RemoveDBSessionId(const char *id);
    // The DBMS session summary, "(label id,id)".
    tString GetDBSessionText();
    // Seconds since the SQL replay trace started.
    double GetTraceElapsed();
    // One more call of the request code taking seconds, in this session's statistics and the registry's.
    void CountOperation(int16_t code, double seconds);
    // Transaction bookkeeping of the transaction requests.
    void BeginTransaction();
    void EndTransaction();
    // After every request, on the session thread: the bytes the session's message buffer has carried and
    // what the thread holds in the tracked allocator.
    void RefreshCounters();
    bool IsKilled();
    // The user line (18 fields ended by 0x02, the line by 0x01) and the threadinfo XML record.
    void GetUserInfo(tString &out);
    void GetThreadXMLInfo(tString &out);

    tTraceServer &MonitorQueue() { return *monitorQueue_; }
    tTraceServer &ReplayQueue() { return *replayQueue_; }
    tDBCallInfo &Calls() { return *calls_; }

    // Fields beyond the status line's, under the record's lock.
    std::vector<tString> DBSessionIds;
    tString DBSessionLabel;
    int32_t TraceOwner = 0;
    int32_t Counter15 = 0;
    int32_t OriginThreadId = 0;
    // On a SLAVE: the location on the master where the session's locks live (0: none).
    int32_t LockLocation = 0;
    bool Profiling = false;
    bool Killed = false;
    uint8_t StatusFlag = 1;
    double TraceStart = 0;
    double ReplayStart = 0;
    double LastTransactionDone = 0;
    double LongestTransaction = 0;
    // Set at registration: a number no other record of the process gets, and the session's message buffer
    // and executor (not owned).
    int64_t RegistrationNumber = 0;
    tCommBuffer *CommBuffer = nullptr;
    tSessionControl *Owner = nullptr;
    // Where the registry's statistics are (null: none), set at registration.
    tDBCallInfo *GlobalCalls = nullptr;

private:
    std::unique_ptr<tTraceServer> monitorQueue_;
    std::unique_ptr<tTraceServer> replayQueue_;
    std::unique_ptr<tDBCallInfo> calls_;
};

// Copies a client-chosen text with every byte below 0x20 replaced by a blank.
tString CleanClientText(const char *text);

} // namespace vandrel
