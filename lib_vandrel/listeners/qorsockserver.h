#pragma once

#include <climits>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "lib_base/critsec.h"
#include "lib_base/sockserver.h"
#include "lib_base/stringz.h"
#include "lib_vandrel/qorglobals/serverparts.h"

namespace vandrel {

class tSSLSocket;
class tThreadList;

// The worker pool of a listening server: at least ThreadMin workers, at least ThreadInc of them idle, never
// more than ThreadMax (0 or less: no limit).
struct tThreadPoolSettings {
    int32_t ThreadMin = 10;
    int32_t ThreadInc = 5;
    int32_t ThreadMax = 0;
};

// What one supervision pass does, from the pool's figures: workers whose body runs, those of them serving a
// connection, and the threads of the whole process that are still starting (they count as available).
struct tPoolPass {
    enum tAction { Nothing, WaitStarting, TooMany, AddStart, AddExtra };
    tAction Action = Nothing;
    int32_t Count = 0;
};
tPoolPass PlanPoolPass(const tThreadPoolSettings &settings, int32_t workers, int32_t busy, int32_t starting);

// The most ThreadMin and ThreadInc may ask for when ThreadMax sets no limit: every worker is a thread.
constexpr int32_t kThreadSettingCeiling = 1024;
// ThreadMin and ThreadInc bounded by ThreadMax when it is above 0, else by kThreadSettingCeiling.
tThreadPoolSettings BoundPoolSettings(const tThreadPoolSettings &settings);

// A connection whose hello has arrived whole, waiting for a worker.
struct tReadyConnection {
    std::unique_ptr<tSocketBase> Socket;
    std::vector<char> Hello;
};

// The listening server of the data port (or, as tMonitorSockServer, of the monitor port): a supervisor thread
// that owns the listening socket (backlog SOMAXCONN), a hello gate (tHelloGate) that accepts connections and
// waits for their hellos, and the pool of tWThread workers, which take connections with a complete hello
// from the ready queue, serve them one after another and go back to waiting. The supervisor is woken as
// soon as a connection finds no idle worker, and then grows the pool at once. The data listener also runs
// the housekeeping of the whole process every 50 passes (about 30 seconds). A self-deleting thread of the
// registry: made and started by the start routine, ended by the shutdown; the pool figures are read and
// changed under the server's counter lock, the ready queue under its own, the pool pass runs on the
// supervisor alone.
class tQORSockServer : public tSockServer {
public:
    tQORSockServer(tThreadList *registry, int32_t serverMode);
    ~tQORSockServer() override;

    // Listens on port and starts the supervisor; false, with the failure in the error log, when the port
    // cannot be had.
    virtual bool Start(uint16_t port);
    // Reads ThreadMin, ThreadInc and ThreadMax (section General) and the ThreadInfo switch.
    virtual void LoadThreadConfig();
    virtual bool IsMonitorServer() { return false; }
    // The sessions of the hello kinds; set before Start, only read by the workers afterwards.
    void SetSessionMakers(const tSessionMakers &makers) { makers_ = makers; }
    const tSessionMakers &GetSessionMakers() const { return makers_; }

    void checkInstances() override;
    void Housekeeping() override;
    // Also wakes the workers waiting for a connection.
    void Terminate(bool force = false) override;

    // The gate hands over a connection with its whole hello; the supervisor is woken when no worker waits.
    void PostReady(std::unique_ptr<tSocketBase> socket, std::vector<char> hello);
    // A worker waits up to waitMs for a connection; false on time-out, or at once when the worker or the
    // listener is told to stop.
    bool TakeReady(tReadyConnection &out, int waitMs, tThreadBase &worker);
    // Wakes every waiting worker, so that one that was told to stop sees it now.
    void WakeWorkers();
    int32_t GetQueuedConnections();
    // Set by Terminate: no worker waits for connections any more.
    bool IsStopping();
    int32_t GetWaitingWorkers();

    // Thread identity as thread lists show it.
    int32_t GetThreadType() override { return 7; }
    const char *GetClassName() override { return "tQORSockServer"; }
    bool GetStatusFlag() override { return false; }
    void StatusNotifyA() override {}
    void StatusNotifyB() override {}
    void StatusNotifyC() override {}
    tString GetStatusText() override { return tString("SockServer"); }
    tString GetStatusText2() override { return tString("THIS"); }

    // The worker bodies' count: running workers (waiting or serving).
    void WorkerStarted();
    void WorkerEnded();
    int32_t GetRunningWorkers();
    tThreadPoolSettings GetPoolSettings();

protected:
    bool Listen(uint16_t port);
    // Starts the hello gate of the listening socket.
    bool StartGate();
    bool StartSupervisor();
    // Makes and starts one worker; false when it could not start (it is deleted).
    bool AddWorker(int idleLimitSeconds);

    // The pool settings, under poolLock_, which a pool pass holds throughout.
    tCriticalSection poolLock_;
    tThreadPoolSettings pool_;
    bool threadInfo_ = false;
    int32_t serverMode_;
    tSessionMakers makers_;

private:
    std::mutex readyLock_;
    std::condition_variable readyCv_;
    std::deque<tReadyConnection> ready_;
    int32_t waitingWorkers_ = 0;
    bool stopping_ = false;

    tCriticalSection counterLock_;
    int32_t running_ = 0;
    bool poolChanged_ = false;
    bool tooMany_ = false;
    // The settings as last read, so that a bound is logged when a value first needs it, not at every reload.
    tThreadPoolSettings read_{INT32_MIN, INT32_MIN, INT32_MIN};
};

// The data listener when TLS is set up: its sockets can be switched to TLS after the hello.
class tSSLSockServer : public tQORSockServer {
public:
    using tQORSockServer::tQORSockServer;

    tDBSocket *CreateSocket() override;
    tDBSocket *CreateSocket(int family, const char *host, uint16_t port, int type) override;
    tDBSocket *CreateSocket(int family, uint32_t address, uint16_t port, int type) override;

    int32_t GetThreadType() override { return 8; }
    const char *GetClassName() override { return "tSSLSockServer"; }
    tString GetStatusText() override { return tString("SSLSockServer"); }
};

// The listener of General/MonitorPort: only monitor connections are admitted there, the pool is fixed at
// 10/5/0 and there is no housekeeping.
class tMonitorSockServer : public tQORSockServer {
public:
    using tQORSockServer::tQORSockServer;

    bool Start(uint16_t port) override;
    void LoadThreadConfig() override;
    bool IsMonitorServer() override { return true; }
    void Housekeeping() override {}

    int32_t GetThreadType() override { return 39; }
    const char *GetClassName() override { return "tMonitorSockServer"; }
};

} // namespace vandrel
