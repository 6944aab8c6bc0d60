/*
 * A background thread rebuilds two user lists at a fixed period and hands them to a lock-guarded
 * snapshot, so readers never wait while the lists are being built. StartMonitorJob empties the
 * process-wide snapshot and starts the thread, whose Execute alternates TakeSnapshot with a sliced
 * wait until it is terminated or the registry shuts down.
 */
#include "lib_vandrel/monitor/monitorjob.h"

#include <algorithm>

#include "lib_base/consolelog.h"
#include "lib_base/os/osthread.h"
#include "lib_base/translate.h"
#include "lib_vandrel/dbconn/serverstate.h"
#include "lib_vandrel/dbserver/dbserverlist.h"
#include "lib_vandrel/qorglobals/qorglobals.h"

namespace vandrel {

namespace {

constexpr const char *kTag = "tMonitorJob";
constexpr int kSliceMs = 100;

} // namespace

// Both lists and both counts change under one lock, so a reader never gets a text with the count
// of another pass.
void tUserListSnapshot::Store(const tString &first, int32_t firstCount, const tString &second,
                              int32_t secondCount) {
    tWaiting guard(this);
    first_ = first;
    firstCount_ = firstCount;
    second_ = second;
    secondCount_ = secondCount;
}

int32_t tUserListSnapshot::Read(bool first, tString &out) {
    tWaiting guard(this);
    // The text is shared, not copied: the snapshot replaces its lists instead of changing them.
    out = first ? first_ : second_;
    return first ? firstCount_ : secondCount_;
}

int32_t tUserListSnapshot::GetUserCount() {
    tWaiting guard(this);
    return firstCount_;
}

void tUserListSnapshot::Clear() {
    Store(tString(), 0, tString(), 0);
}

tUserListSnapshot &tUserListSnapshot::Process() {
    // Never destroyed: monitor sessions may read it until the very end of the process.
    static tUserListSnapshot *snapshot = new tUserListSnapshot();
    return *snapshot;
}

// A period below one slice is raised to 100 ms; with 0 the wait loop in Execute would not sleep at
// all and the thread would spin.
tMonitorJob::tMonitorJob(tQORGlobals &globals, tUserListSnapshot &snapshot, int periodMs)
    : tJobThread(globals.GetRegistry(), true), globals_(globals), snapshot_(snapshot),
      periodMs_(std::max(periodMs, kSliceMs)) {}

void tMonitorJob::TakeSnapshot() {
    tString first, second;
    int32_t firstCount = 0, secondCount = 0;
    // Only a MASTER fills the second list; elsewhere it stays empty with count 0. The lists are
    // built in locals, outside the snapshot's lock.
    if (globals_.GetServerMode() == SERVER_MASTER) {
        firstCount = globals_.GetLockSrvMonitorInfo(first, true);
        secondCount = globals_.GetLockSrvMonitorInfo(second, false);
    } else {
        DbSessions(globals_).GetUserInfo(first);
        firstCount = globals_.GetConnectionCount();
    }
    snapshot_.Store(first, firstCount, second, secondCount);
}

void tMonitorJob::Execute() {
    ConsoleLogTagged(kTag, Translate(kTag, "Start Pellscope Active Thread.\n"));
    ApplySessionStringLimit();
    tThreadList *registry = globals_.GetRegistry();
    auto stopping = [&] { return IsTerminated() || (registry != nullptr && registry->IsShuttingDown()); };
    while (!stopping()) {
        TakeSnapshot();
        // With the default 1000 ms this makes ten sleeps of 100 ms, and the stop test before each
        // one keeps a shutdown from waiting out the whole period.
        for (int waited = 0; waited < periodMs_ && !stopping(); waited += kSliceMs)
            os::SleepMs(kSliceMs);
    }
    ConsoleLogTagged(kTag, Translate(kTag, "End Pellscope Active Thread.\n"));
}

tThread *StartMonitorJob(tQORGlobals &globals) {
    tUserListSnapshot::Process().Clear();
    auto *job = new tMonitorJob(globals);
    // A job that did not start has no running thread to delete it, so it is deleted here.
    if (!job->Start(1)) {
        delete job;
        return nullptr;
    }
    return job;
}

} // namespace vandrel
