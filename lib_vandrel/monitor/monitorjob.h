#pragma once

#include <cstdint>
#include <mutex>

#include "lib_base/critsec.h"
#include "lib_base/stringz.h"
#include "lib_base/threads.h"

namespace vandrel {

class tQORGlobals;

// The latest user-list snapshot: the first list (every session; on a MASTER the users of its slaves) and the
// second (on a MASTER one line per lock-server connection, elsewhere empty), each with its count. The job
// writes it once a second; monitor sessions copy from it. It outlives the job (the process keeps one), so a
// monitor that reads while the server shuts down never reads a deleted job. Any thread.
class tUserListSnapshot : public tCriticalSection {
public:
    void Store(const tString &first, int32_t firstCount, const tString &second, int32_t secondCount);
    // The chosen list into out (in place of its text) and its count.
    int32_t Read(bool first, tString &out);
    int32_t GetUserCount();
    void Clear();

    // The process's snapshot.
    static tUserListSnapshot &Process();

private:
    tString first_, second_;
    int32_t firstCount_ = 0, secondCount_ = 0;
};

// The background thread that keeps the user list ready for the monitor: once a second (ending within a
// second of a terminate or the shutdown) it takes the session registry's user list and the connection count
// (on a MASTER the lock connections' lists) and stores them in its snapshot. Self-deleting thread of the
// global registry; the global state keeps a pointer to it while it runs.
class tMonitorJob : public tJobThread {
public:
    tMonitorJob(tQORGlobals &globals, tUserListSnapshot &snapshot = tUserListSnapshot::Process(),
                int periodMs = 1000);

    void Execute() override;
    int32_t GetThreadType() override { return 21; }
    const char *GetClassName() override { return "tMonitorJob"; }
    int32_t GetUserCount() { return snapshot_.GetUserCount(); }

    // One snapshot, as each pass takes it.
    void TakeSnapshot();

private:
    tQORGlobals &globals_;
    tUserListSnapshot &snapshot_;
    int periodMs_;
};

// Creates and starts the process's job; null when it could not start.
tThread *StartMonitorJob(tQORGlobals &globals);

} // namespace vandrel
