/*
 * Runs the listening side of a server port and keeps a pool of worker threads sized to the
 * connections that arrive. Start binds the port, then starts the gate and the supervisor;
 * connections enter through PostReady, wait in ready_ and leave through TakeReady in a worker's
 * hands. Both ends wake the supervisor when idle workers run short, and checkInstances then
 * carries out what PlanPoolPass decides. readyLock_ guards the queue, the stop flag and the
 * waiting count, counterLock_ the running count, poolLock_ the settings. Housekeeping reports,
 * drops unused caches and reloads the settings.
 */
#include "lib_vandrel/listeners/qorsockserver.h"

#include <sys/socket.h>

#include <algorithm>

#include "lib_base/consolelog.h"
#include "lib_base/sslsocket.h"
#include "lib_base/threads.h"
#include "lib_base/translate.h"
#include "lib_common/configcache.h"
#include "lib_common/errorlog.h"
#include "lib_vandrel/dbconn/driverregistry.h"
#include "lib_vandrel/dbconn/serverstate.h"
#include "lib_vandrel/dbconn/tablecache.h"
#include "lib_vandrel/listeners/hellogate.h"
#include "lib_vandrel/listeners/worker.h"
#include "lib_vandrel/lockserver/lockengine.h"
#include "lib_vandrel/lockserver/lockserver.h"
#include "lib_vandrel/qorglobals/memorypool.h"
#include "lib_vandrel/qorglobals/namedlock.h"
#include "lib_vandrel/qorglobals/qorglobals.h"
#include "lib_vandrel/qorglobals/sessionlist.h"

namespace vandrel {

namespace {

const char *Tr(const char *text) {
    return Translate("tQORSockServer", text);
}

constexpr int kExtraWorkerIdleSeconds = 180;

// The format must match withCount: four %i with n first when it is true, three without n when it
// is false. The prefix needs one %s for the finished text.
void LogPool(const char *prefix, const char *format, int32_t n, int32_t available, int32_t count,
             int32_t starting, bool withCount) {
    tString text;
    if (withCount)
        text.sprintf(Tr(format), n, available, count, starting);
    else
        text.sprintf(Tr(format), available, count, starting);
    ConsoleLogPrintf(prefix, text.c_str());
}

} // namespace

// The order of the tests matters, as the first that fits decides. With 10/5/0 and an empty pool
// the answer is AddStart 10; while those 10 are still starting it is WaitStarting, since 10 is
// above 5; with 10 running and 7 of them busy, 3 are available and the answer is AddExtra 2.
tPoolPass PlanPoolPass(const tThreadPoolSettings &s, int32_t workers, int32_t busy, int32_t starting) {
    int32_t available = workers - busy;
    // Threads still starting are not yet in workers, so planning on would ask for the same threads
    // again. Exactly ThreadInc of them does not stop the plan.
    if (starting > s.ThreadInc)
        return {tPoolPass::WaitStarting, 0};
    if (s.ThreadMax > 0 && workers >= s.ThreadMax)
        return {tPoolPass::TooMany, 0};
    // There is no check against ThreadMax here: the sum ends at ThreadMin, which BoundPoolSettings
    // has kept within the limit.
    if (workers + starting < s.ThreadMin)
        return {tPoolPass::AddStart, s.ThreadMin - workers - starting};
    if (available + starting < s.ThreadInc) {
        int32_t n = s.ThreadInc - starting - available;
        // Trims the extra workers to the room left. With ThreadMax 12, ThreadInc 5, 11 workers and
        // 10 busy, n starts at 4 and ends at 1; with no room it ends at 0, and the caller must
        // cope with AddExtra 0.
        if (s.ThreadMax > 0)
            while (n > 0 && workers + n + starting > s.ThreadMax)
                --n;
        return {tPoolPass::AddExtra, n};
    }
    return {};
}

// Bounds from above only, so a negative value passes unchanged. ThreadMin 50 with ThreadMax 20
// becomes 20; ThreadMin 5000 with ThreadMax 0 becomes 1024.
tThreadPoolSettings BoundPoolSettings(const tThreadPoolSettings &s) {
    tThreadPoolSettings bounded = s;
    const int32_t most = s.ThreadMax > 0 ? s.ThreadMax : kThreadSettingCeiling;
    bounded.ThreadMin = std::min(s.ThreadMin, most);
    bounded.ThreadInc = std::min(s.ThreadInc, most);
    return bounded;
}

tQORSockServer::tQORSockServer(tThreadList *registry, int32_t serverMode)
    : tSockServer(registry), serverMode_(serverMode) {}

tQORSockServer::~tQORSockServer() = default;

void tQORSockServer::Terminate(bool force) {
    tSockServer::Terminate(force);
    {
        // The flag changes under the lock that TakeReady tests it under; otherwise a worker
        // between its test and its sleep could miss the wake-up.
        std::lock_guard<std::mutex> guard(readyLock_);
        stopping_ = true;
    }
    readyCv_.notify_all();
}

void tQORSockServer::PostReady(std::unique_ptr<tSocketBase> socket, std::vector<char> hello) {
    bool starved;
    {
        std::lock_guard<std::mutex> guard(readyLock_);
        ready_.push_back({std::move(socket), std::move(hello)});
        // A worker that was notified but has not woken yet still counts as waiting, so the queue's
        // length is compared, not just zero. With one waiting worker and two quick posts, the
        // second finds 2 > 1 and wakes the supervisor.
        starved = static_cast<int32_t>(ready_.size()) > waitingWorkers_;
    }
    readyCv_.notify_one();
    if (starved)
        WakeSupervisor();
}

bool tQORSockServer::TakeReady(tReadyConnection &out, int waitMs, tThreadBase &worker) {
    bool runOut;
    {
        std::unique_lock<std::mutex> lock(readyLock_);
        // The count is raised and lowered under readyLock_, and the wait gives the lock up only
        // while asleep, so PostReady sees a figure that matches the queue.
        ++waitingWorkers_;
        readyCv_.wait_for(lock, std::chrono::milliseconds(waitMs),
                          [&] { return !ready_.empty() || stopping_ || worker.IsTerminated(); });
        --waitingWorkers_;
        // Stopping wins over a queued connection: it stays in the queue and the worker leaves
        // empty-handed.
        if (ready_.empty() || stopping_ || worker.IsTerminated())
            return false;
        out = std::move(ready_.front());
        ready_.pop_front();
        runOut = waitingWorkers_ == 0;
    }
    // The last idle worker is taken: the pool grows now, not on the next pass.
    if (runOut)
        WakeSupervisor();
    return true;
}

// The caller must have set the worker's stop flag first. Taking and dropping the lock makes sure
// that a worker which tested the old flag is asleep by now and hears the notification; any later
// test sees the new flag.
void tQORSockServer::WakeWorkers() {
    { std::lock_guard<std::mutex> guard(readyLock_); }
    readyCv_.notify_all();
}

int32_t tQORSockServer::GetQueuedConnections() {
    std::lock_guard<std::mutex> guard(readyLock_);
    return static_cast<int32_t>(ready_.size());
}

bool tQORSockServer::IsStopping() {
    std::lock_guard<std::mutex> guard(readyLock_);
    return stopping_;
}

int32_t tQORSockServer::GetWaitingWorkers() {
    std::lock_guard<std::mutex> guard(readyLock_);
    return waitingWorkers_;
}

// Called by the worker's own thread at the top of Execute, so a thread that was made but does not
// run yet is missing from running_ and has to be covered by the starting figure.
void tQORSockServer::WorkerStarted() {
    tWaiting guard(counterLock_);
    ++running_;
}

void tQORSockServer::WorkerEnded() {
    tWaiting guard(counterLock_);
    --running_;
}

int32_t tQORSockServer::GetRunningWorkers() {
    tWaiting guard(counterLock_);
    return running_;
}

tThreadPoolSettings tQORSockServer::GetPoolSettings() {
    tWaiting guard(poolLock_);
    return pool_;
}

// Without globals the defaults of tThreadPoolSettings apply. The values are read and bounded
// before poolLock_ is taken, then put in place together, so a pool pass sees either the old set or
// the new one.
void tQORSockServer::LoadThreadConfig() {
    tThreadPoolSettings settings;
    bool threadInfo = false;
    if (tQORGlobals *globals = QORGlobals()) {
        tConfigCache &config = globals->Config();
        settings.ThreadMin = config.GetInteger("General", "ThreadMin", 10);
        settings.ThreadInc = config.GetInteger("General", "ThreadInc", 5);
        settings.ThreadMax = config.GetInteger("General", "ThreadMax", 0);
        threadInfo = globals->Settings().ThreadInfo;
    }
    const tThreadPoolSettings bounded = BoundPoolSettings(settings);
    // Silent when the bound changed nothing or the same value was read last time. ThreadMin 50
    // under ThreadMax 20 is reported at the first load, when read_ still holds INT32_MIN, and not
    // again while it stays 50.
    auto logBound = [&](const char *key, int32_t value, int32_t used, int32_t before) {
        if (value == used || value == before)
            return;
        tString line;
        if (settings.ThreadMax > 0)
            line.sprintf(Tr("[WARN] General/%s %d is above ThreadMax: using %d.\n"), key, value, used);
        else
            line.sprintf(Tr("[WARN] General/%s %d is above %d, the most without ThreadMax: using %d.\n"), key,
                         value, kThreadSettingCeiling, used);
        ConsoleLogPrintf("%s", line.c_str());
    };
    tWaiting guard(poolLock_);
    logBound("ThreadMin", settings.ThreadMin, bounded.ThreadMin, read_.ThreadMin);
    logBound("ThreadInc", settings.ThreadInc, bounded.ThreadInc, read_.ThreadInc);
    // Must follow both logBound calls, which compare with the previous reading. It keeps the
    // values as configured, not as bounded.
    read_ = settings;
    pool_ = bounded;
    threadInfo_ = threadInfo;
}

bool tQORSockServer::Listen(uint16_t port) {
    if (!ConnectToPort(port))
        return false;
    // A burst of connections waits in the kernel's queue rather than being turned away.
    GetListenSocket()->Listen(SOMAXCONN);
    return true;
}

bool tQORSockServer::Start(uint16_t port) {
    if (!Listen(port)) {
        tString text;
        text.sprintf(Tr("\n*** Failed to connect to port %d - Unable to Start Service. ***\n"), port);
        LogError(text.c_str(), false, 0, 1);
        return false;
    }
    tString text;
    text.sprintf(Tr("[tQORSockServer::Start] Listening port %d %s\n"), port,
                 port == 7890 ? Tr("(default)") : "");
    ConsoleLogPrintf("[INFO] %s", text.c_str());
    if (tQORGlobals *globals = QORGlobals()) {
        tString hosts;
        globals->Config().GetString("General", "AllowHosts", "", hosts);
        // Only a notice for the log: an empty list does not stop the start.
        if (hosts.Trim().IsEmpty())
            ConsoleLogPrintf("[INFO] %s",
                             Tr("[tQORSockServer::Start] General/AllowHosts is empty: only loopback "
                                "clients are admitted to data sessions.\n"));
    }
    // The gate comes first, and the supervisor is not started when it fails. If the supervisor
    // fails instead, StartSupervisor marks the listening socket as closing, which ends the gate.
    return StartGate() && StartSupervisor();
}

// Does the same as the data listener's Start but leaves out the AllowHosts notice, since data
// connections are turned down on this port.
bool tMonitorSockServer::Start(uint16_t port) {
    if (!Listen(port)) {
        tString text;
        text.sprintf(Tr("\n*** tMonitorSockServer - Failed to connect to monitor port %d - Unable to Start "
                        "Service. ***\n"),
                     port);
        LogError(text.c_str(), false, 0, 1);
        return false;
    }
    tString text;
    text.sprintf(Tr("[tMonitorSockServer::Start] Monitor Listening on port %d \n"), port);
    ConsoleLogPrintf("[INFO] %s", text.c_str());
    return StartGate() && StartSupervisor();
}

// Puts the defaults in place whatever the configuration says. With ThreadMax 0 the TooMany case
// cannot arise here, and the pool messages that depend on threadInfo_ stay off.
void tMonitorSockServer::LoadThreadConfig() {
    tWaiting guard(poolLock_);
    pool_ = tThreadPoolSettings{};
    threadInfo_ = false;
}

bool tQORSockServer::StartSupervisor() {
    // The qualified name is needed: this class's own Start takes a port and hides the thread's
    // Start, so a plain Start(1) would try to listen on port 1.
    if (tThread::Start(1))
        return true;
    // The gate ends when it sees the listening socket closing.
    GetListenSocket()->SetClosing(true);
    return false;
}

bool tQORSockServer::StartGate() {
    auto *gate = new tHelloGate(this);
    if (gate->Start(1))
        return true;
    // Deleted here only because it never ran; after a successful start this code keeps no pointer
    // to it.
    delete gate;
    return false;
}

// An idle limit of 0 makes a worker that stays however long it waits; a value above 0 lets it
// leave the pool after that many idle seconds.
bool tQORSockServer::AddWorker(int idleLimitSeconds) {
    auto *worker = new tWThread(this, idleLimitSeconds);
    if (worker->Start(1))
        return true;
    delete worker;
    return false;
}

void tQORSockServer::checkInstances() {
    tWaiting guard(poolLock_);
    int32_t workers = GetRunningWorkers();
    // Connections waiting in the ready queue will each take a worker.
    int32_t busy = GetServingWorkers() + GetQueuedConnections();
    int32_t starting = GetRegistry() != nullptr ? GetRegistry()->GetThreadCount() : 0;
    int32_t available = workers - busy;

    // The pass that adds threads sets poolChanged_, so the report comes from a later pass, with
    // figures that can already include them.
    if (poolChanged_ && threadInfo_) {
        LogPool("[INFO] %s", "Connection Threads Info - Available (%i) Count (%i) Starting (%i)\n", 0,
                available, workers, starting, false);
        poolChanged_ = false;
    }
    tPoolPass pass = PlanPoolPass(pool_, workers, busy, starting);
    // Any other outcome arms the message again, so the next time the limit is reached it is logged
    // once more.
    if (pass.Action != tPoolPass::TooMany)
        tooMany_ = false;
    switch (pass.Action) {
    case tPoolPass::Nothing:
        return;
    case tPoolPass::WaitStarting:
        if (threadInfo_)
            LogPool("[INFO] %s", "WAIT for Threads Starting - Available (%i) Count (%i) Starting (%i)\n", 0,
                    available, workers, starting, false);
        return;
    case tPoolPass::TooMany:
        // Logged once each time the limit is reached, not every pass while it holds.
        if (!tooMany_)
            LogPool(
                "[FATAL] %s\n",
                "[tQORSockServer::checkInstances] TOO MANY Connection Threads - Available (%i) Count (%i) "
                "Starting (%i)",
                0, available, workers, starting, false);
        tooMany_ = true;
        return;
    case tPoolPass::AddStart:
        poolChanged_ = true;
        if (threadInfo_)
            LogPool(
                "[INFO] %s",
                "[tQORSockServer::checkInstances] Add %i Start Threads - Available (%i) Count (%i) Starting "
                "(%i)\n",
                pass.Count, available, workers, starting, true);
        // A failed start is logged and the loop goes on; the next pass counts afresh and asks
        // again for what is still lacking.
        for (int32_t i = 0; i < pass.Count; ++i)
            if (!AddWorker(0))
                ConsoleLogPrintf("[FATAL] %s\n",
                                 Tr("[tQORSockServer::checkInstances] Start tWThread Resume FAILED...\n"));
        return;
    case tPoolPass::AddExtra:
        poolChanged_ = true;
        if (pass.Count <= 0)
            return;
        if (threadInfo_)
            LogPool("[INFO] %s", "Add %i Extra Threads - Available (%i) Count (%i) Starting (%i)\n",
                    pass.Count, available, workers, starting, true);
        // These workers cover a peak and leave after kExtraWorkerIdleSeconds without a connection,
        // unlike the start workers above, which have no idle limit.
        for (int32_t i = 0; i < pass.Count; ++i)
            if (!AddWorker(kExtraWorkerIdleSeconds))
                ConsoleLogPrintf(
                    "[FATAL] %s",
                    Tr("[tQORSockServer::checkInstances] Additional tWThread Resume FAILED...\n"));
        return;
    }
}

void tQORSockServer::Housekeeping() {
    tQORGlobals *globals = QORGlobals();
    if (globals == nullptr || (GetRegistry() != nullptr && GetRegistry()->IsShuttingDown()))
        return;
    bool threadInfo;
    {
        // Copied out so that poolLock_ is not held over the slow reports and cache work below.
        tWaiting guard(poolLock_);
        threadInfo = threadInfo_;
    }
    tRecordLockEngine *engine = globals->GetLockEngine();
    if (serverMode_ != SERVER_SLAVE && engine != nullptr) {
        if (threadInfo) {
            tString stats;
            engine->LockStats(stats, true);
            ConsoleLogPrintf("[INFO] \n%s\n", stats.c_str());
            tString context;
            engine->GetLockInfoStr(context);
            ConsoleLogPrintf(
                "\n******** CURRENT LOCK CONTEXT ********\n%s\n**************************************\n",
                context.c_str());
        }
        // Location time-outs are checked only by a process in master mode that currently holds the
        // master state and has a lock server.
        if (serverMode_ == SERVER_MASTER && globals->GetMasterState() == kMasterStateMaster &&
            globals->GetLockServer() != nullptr)
            globals->GetLockServer()->CheckLocationTimeOut();
    }

    if (globals->Settings().GlbProfiler || threadInfo) {
        tString summary;
        globals->SessionList().GetSummary(summary, globals->Settings().GlbProfiler, true);
        ConsoleLogPrintf("%s", summary.c_str());
    }
    // Comes before LoadThreadConfig below, so that the reload does not work from cached values.
    globals->Config().ClearCache();
    // The drivers' own reports (the Oracle client library's memory while DebugOCIMemory counts it).
    RunDriverHousekeeping();

    // The definition caches are dropped only while nobody is connected. An active master clears
    // the engine's structures, a standalone server its table cache as well; in other modes both
    // stay.
    if (globals->GetConnectionCount() < 1) {
        if (serverMode_ == SERVER_MASTER && globals->GetMasterState() == kMasterStateMaster) {
            if (threadInfo)
                ConsoleLogPrintf("%s", Tr("[INFO] Cleaning Master Definition Table Cache...\n"));
            if (engine != nullptr)
                engine->FreeCacheStruct();
        } else if (serverMode_ == SERVER_STANDALONE) {
            if (threadInfo)
                ConsoleLogPrintf("%s", Tr("[INFO] Cleaning Local Table Definition Cache...\n"));
            if (tTableCache *cache = globals->GetTableCache())
                cache->Flush();
            if (engine != nullptr)
                engine->FreeCacheStruct();
        }
    }
    // This goes by the session list, not the connection count used above: while one session is
    // listed, unused named locks stay.
    if (globals->SessionList().Count() == 0)
        globals->NamedLocks().RemoveUnused();
    LoadThreadConfig();

    // Follows the cache clearing, which may give memory back, and precedes the report, which so
    // shows the pool after shrinking.
    ShrinkMemoryPool();
    if (threadInfo) {
        tString pool;
        AppendMemoryPoolInfo(pool);
        ConsoleLogPrintf(
            "\n---------- MEMORY POOL INFO ----------\n%s\n--------------------------------------\n",
            pool.c_str());
    }
}

// All three overloads are replaced so that sockets made through them can take a TLS session later:
// AcceptSSL gives up on a socket that is not a tSSLSocket.
tDBSocket *tSSLSockServer::CreateSocket() {
    return CreateSSLSocket();
}

tDBSocket *tSSLSockServer::CreateSocket(int family, const char *host, uint16_t port, int type) {
    return CreateSSLSocket(family, host, port, type);
}

tDBSocket *tSSLSockServer::CreateSocket(int family, uint32_t address, uint16_t port, int type) {
    return CreateSSLSocket(family, address, port, type);
}

} // namespace vandrel
