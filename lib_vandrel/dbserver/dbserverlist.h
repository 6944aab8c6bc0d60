#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "lib_base/critsec.h"
#include "lib_base/stringz.h"
#include "lib_vandrel/qorglobals/sessionlist.h"

namespace vandrel {

class tCommBuffer;
class tConfigCache;
class tDBCallInfo;
class tDBProperties;
class tQORGlobals;
class tTraceServer;

// The registry of the live data sessions: the tDBProperties record of every admitted data session, in
// registration order, and the server-wide call statistics. It answers what looks at all sessions at once:
// the user list, thread lists, XML records, busy sessions, the application summary, monitor traces, and the
// kill of one or all sessions. Owned by the global state; every thread may call in. The registry is its own
// lock and holds it for each whole operation, taking a record's lock for each read or write of it (order:
// registry, record, global state). A kill does its DBMS work (ending a backend over a new connection) after
// leaving the lock, so a slow database never stalls logins or the monitor.
class tDbServerInstanceList : public tSessionList, public tCriticalSection {
public:
    explicit tDbServerInstanceList(tConfigCache *config);
    ~tDbServerInstanceList() override;
    tDbServerInstanceList(const tDbServerInstanceList &) = delete;
    tDbServerInstanceList &operator=(const tDbServerInstanceList &) = delete;

    // A new record for a session whose message buffer is buffer (not owned). The session fills it.
    tDBProperties *Register(tCommBuffer *buffer);
    // Removes and deletes a registered record; a record that is not registered is a programming error.
    void Unregister(tDBProperties *properties);

    // Appends the user line of every session.
    void GetUserInfo(tString &out);
    // Starts (on) or stops a monitor trace of the session; false when nothing changed (no such session,
    // already traced, not traced, or traced by another monitor). Stopping appends the call statistics and
    // the trace time to out.
    bool SetThreadTrace(int32_t thread, int32_t monitor, bool on, tString &out);
    // The session's monitor trace queue when that monitor traces it, else null. The queue lives as long as
    // the session; the caller must not keep it beyond the session's end (the session drains the monitor
    // before it unregisters).
    tTraceServer *GetTraceServer(int32_t thread, int32_t monitor);
    // The application summary; with calls the global call statistics follow (reset after printing).
    void GetSummary(tString &out, bool withCalls, bool reset) override;
    // Thread ids joined by ","; the count.
    uint16_t GetThreadList(tString &out);
    // "id|comment\n" per session; the count.
    uint16_t GetThreadObs(tString &out);
    // Appends the status line of that session; false when no session has that id.
    bool GetThreadStatus(int32_t thread, tString &out);
    // The XML record of that session; 0 or 1.
    uint16_t GetThreadXMLInfo(int32_t thread, tString &out);
    // Thread ids of the sessions inside a request for at least seconds (all of them for 0).
    int32_t GetBusyThreads(tString &out, double seconds);
    // Ends the session: cancels its running statement or ends its DBMS sessions when it is inside a request
    // (and DropDatabaseConnection is on), then terminates it once. False when no session has that id.
    bool KillThread(int32_t thread);
    void KillAll() override;
    int32_t KillLockLocation(int32_t location) override;

    int32_t Count() override;
    int32_t GetRegistrations();
    tDBCallInfo &GlobalCalls() { return *calls_; }

private:
    tDBProperties *Find(int32_t thread);
    // Marks the session killed and terminates it, only the first time.
    void TerminateOnce(tDBProperties *session);
    // Kills every session that chosen picks (read under the record's lock); the count picked.
    int32_t KillWhere(const std::function<bool(const tDBProperties &)> &chosen);

    std::vector<std::unique_ptr<tDBProperties>> sessions_;
    std::unique_ptr<tDBCallInfo> calls_;
    int32_t registrations_ = 0;
    bool dropDBSessions_ = true;
};

// The global state's registry of data sessions. The global state was made after InstallDbSessionList (the
// process entry's parts; test programs before main); anything else is a programming error.
tDbServerInstanceList &DbSessions(tQORGlobals &globals);
// Makes every global state made from now on hold a tDbServerInstanceList.
void InstallDbSessionList();

} // namespace vandrel
