#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "lib_base/critsec.h"
#include "lib_base/sockets.h"
#include "lib_base/stringz.h"
#include "lib_base/threads.h"

namespace vandrel {

class tSockConn;

// Timing of a listening server; tests shorten it.
struct tSockServerTiming {
    int cycleMs = 600;          // one supervision cycle
    int housekeepingAfter = 50; // cycles before the first housekeeping; later ones every this + 1 cycles
    int bindAttempts = 30;
    int bindRetryMs = 1000;
};

// The base of every listening server: a self-deleting thread that owns one listening socket. ConnectToPort
// opens the port on the caller's thread (bind retried, backlog 5); the thread then supervises: each cycle it
// runs the subclass's pool check (checkInstances, never twice at once) and RoundHook, and now and then
// Housekeeping. It accepts nothing itself: the subclass's pooled workers wait on the listening socket with
// AcceptWait and keep the worker counters. When the loop ends (registry shutdown or Terminate) the socket is
// marked closing and closed, which wakes every waiting worker; the object is deleted by its own thread once
// no worker is attached any more. Disable/Enable and Terminate may come from any thread.
class tSockServer : public tThread {
public:
    explicit tSockServer(tThreadList *registry);
    ~tSockServer() override;

    void Execute() override;
    bool Disable() override;
    bool Enable() override;
    bool IsEnabled() override;
    void Terminate(bool force = false) override;

    virtual tDBSocket *CreateSocket();
    virtual tDBSocket *CreateSocket(int family, const char *host, uint16_t port, int type);
    virtual tDBSocket *CreateSocket(int family, uint32_t address, uint16_t port, int type);
    // Listen on one local address (dotted text or host name) or on every local address.
    virtual bool ConnectToPort(uint16_t port, const tString &address);
    virtual bool ConnectToPort(uint16_t port);
    // The pool check, once a cycle while a listening socket exists.
    virtual void checkInstances() = 0;
    virtual void Housekeeping() {}
    virtual bool ReadyHook() { return true; }
    virtual void RoundHook() {}
    virtual int CodeHook() { return 0; }
    virtual int MapResult(int result) { return result; }

    int SetPort(int port);
    // The port listened on (-1 before a successful ConnectToPort; the chosen one when 0 was asked for).
    int GetPort();
    // Runs checkInstances unless another thread is running it; false when skipped.
    bool RunCheckInstances();
    // Ends the supervisor's current sleep, so that the next pool check runs now (without counting a cycle
    // towards the housekeeping).
    void WakeSupervisor() { wake_.Set(); }

    // Values the listening logic keeps for subclasses: a limit (20, settable 1..32000), a count and a tag.
    int SetMaxConnections(int value);
    int GetMaxConnections() const { return maxConnections_; }
    int GetConnectionCount() const { return connectionCount_; }
    void SetUserValue(int value) { userValue_ = value; }
    int GetUserValue() const { return userValue_; }

    // Worker counters, kept by the workers: attached (waiting or serving) and serving.
    void AttachWorker();
    void DetachWorker();
    void BeginServing();
    void EndServing();
    int32_t GetAttachedWorkers();
    int32_t GetServingWorkers();

    tDBSocket *GetListenSocket() { return listener_.get(); }
    tThreadList *GetRegistry() { return registry_; }
    void SetTiming(const tSockServerTiming &timing) { timing_ = timing; }
    const tSockServerTiming &GetTiming() const { return timing_; }

private:
    bool OpenListener(uint16_t port, tDBSocket *socket);
    void WaitWorkersDetached();

    tThreadList *registry_;
    int maxConnections_ = 20;
    int connectionCount_ = 0;
    int userValue_ = 0;
    int port_ = -1;
    std::unique_ptr<tDBSocket> listener_;
    bool enabled_ = true;
    tCriticalSection enabledLock_;
    int32_t attached_ = 0;
    int32_t serving_ = 0;
    tCriticalSection workerLock_;
    int32_t checkGuard_ = 0;
    tCriticalSection guardLock_;
    tSockServerTiming timing_;
    tSemaphore wake_;
};

// A socket that forwards every operation to an attached socket object, which it may own.
class tSocketAPI : public tSocketBase {
public:
    tSocketAPI() = default;
    ~tSocketAPI() override;

    tSocketHandle GetHandle() override;
    void SetHandle(tSocketHandle handle) override;
    int Close() override;
    void SetLastError(int32_t code, const char *sourceFile, int line) override;
    int32_t GetLastError() override;
    tString &GetErrorText(tString &text) override;
    int Ioctl(bool blocking) override;
    bool Shutdown(int how) override;
    bool CloseSocket() override;
    bool Listen(int backlog) override;
    bool Bind() override;
    bool GetSockName() override;
    tString &GetPeerName(tString &text) override;
    tString &GetLocalAddressText(tString &text) override;
    bool Connect() override;
    bool SetSockOpt(int level, int option, const void *value, int length) override;
    bool GetSockOpt(int level, int option, void *value, int *length) override;
    bool IoctlArg(unsigned long command, uint32_t *argument) override;
    tSocketBase *Accept() override;
    tSocketBase *AcceptWait(int wait) override;
    bool IsConnected() override;
    int SetNonBlocking(bool on) override;
    bool GetHostByAddr(int type, tString &name) override;
    int Send(const void *data, int length, int flags) override;
    int Receive(void *buffer, int size, int flags, int wait) override;
    int ReadLine(char *buffer, int size, int wait) override;
    bool WaitForReceive(int seconds, int microseconds, bool *failed = nullptr) override;
    bool WaitForSend(int seconds, int microseconds) override;
    int SendTo(const tSockAddrIn *address, const void *data, int length) override;
    int RecvFrom(tSockAddrIn *address, void *buffer, int size) override;
    uint16_t GetPort() override;
    tString &GetAddressText(tString &text) override;
    bool GetHostName(tString &text) override;
    bool ResolveHost(const char *host, tString &text) override;
    int32_t GetSocketType() override;
    void CreateHook(int32_t kind) override;
    bool IsSecure() override;
    int CloseOrderly(int drainMs) override;

    virtual bool OwnsSocket() { return ownsSocket_; }
    tSocketBase *GetSocket() { return socket_; }

protected:
    // The attached socket; using the wrapper without one is a programming error.
    tSocketBase &S();

    tSocketBase *socket_ = nullptr;
    bool ownsSocket_ = false;
};

// The base of every accepted connection (data, monitor and lock-server sessions). The worker that accepted
// the socket builds the object, attaches the socket (30-second send and receive time-outs), runs the thread
// part's Execute on its own thread, calls OnAutoDelete and deletes the object, which closes the socket
// abortively. Used by that worker only; other threads just Terminate it, and the session loop polls
// IsTerminated. Refusals and the default Execute end the connection orderly, so that their text reaches the
// client.
class tSockConn : public tSocketAPI, public tThreadBase {
public:
    tSockConn() = default;
    ~tSockConn() override = default;

    int SetNonBlocking(bool on) override;
    int Send(const void *data, int length, int flags) override;
    // Takes ownership of the socket; true when the send buffer size could be read.
    virtual bool Attach(tSocketBase *socket, tSockServer *owner);
    // length < 0: the text's own length.
    virtual int SendText(const char *text, int length, int flags = 0);
    virtual int SendLines(const char *text, int length, int chunkSize);
    // "Connect Successful ... Now Disconnecting." (41 bytes), then an orderly end.
    virtual int SendConnectOk();
    // Waits for the client's first bytes, answers "Too Many Connections, Please Try Later." (39 bytes) and
    // ends the connection orderly; sends nothing when the client sent nothing.
    virtual int RefuseBusy();
    virtual void IdleHook() {}
    virtual bool ReadyHook() { return true; }
    virtual bool AliveHook() { return true; }
    virtual int MapResult(int result) { return result; }

    // Thread part.
    void Execute() override;
    const char *GetClassName() override { return "sockConn"; }
    void Terminate(bool force = false) override;
    bool OnAutoDelete() override { return true; }

    bool IsNonBlocking() const { return nonBlocking_; }
    int SetSendTimeout(int ms);
    int SetRecvTimeout(int ms);
    int GetTimeout() const { return timeout_; }
    int GetSendBufferSize();
    int SetSendBufferSize(int size);
    int GetRecvBufferSize();
    int SetRecvBufferSize(int size);
    bool HasPendingInput();
    int DrainInput();
    int GetPeerHostName(char *buffer, int size);
    int CopyAddressText(char *buffer, int size);
    int AddressToHostName(const char *address, char *buffer, int size);
    int HostToAddressText(const char *text, char *buffer, int size);

    // Shutdown of the write side, a short drain and a close without reset.
    int EndOrderly();
    void SetDrainMs(int ms) { drainMs_ = ms; }

    void SetWorker(tThread *worker) { worker_ = worker; }
    tThread *GetWorker() { return worker_; }
    tSockServer *GetOwner() { return owner_; }

private:
    int SetTimeoutOption(int option, int ms);

    tThread *worker_ = nullptr;
    tSockServer *owner_ = nullptr;
    bool nonBlocking_ = false;
    int32_t timeout_ = 0;
    int32_t sendBufferSize_ = 0;
    int drainMs_ = 500;
};

// The base of a listening server's pooled worker. It is attached to its server for its whole life (the server
// is not deleted before). The worker loop waits on the shared listening socket (blocking on the first call,
// then in slices) until it gets a connection, its thread is terminated, the registry shuts down or its own
// idle limit runs out; it then serves that one connection and ends. While serving it reports the served
// connection's thread-type code and forwards the status hooks to it, under its own lock.
class tWThreadBase : public tThread {
public:
    tWThreadBase(tThreadList *registry, tSockServer *server);
    ~tWThreadBase() override;

    void Execute() override {}
    virtual void WorkerHook() {}

    int32_t GetThreadType() override;
    void SetThreadType(int32_t type);
    tThreadBase *GetServedThread();
    void SetServedThread(tThreadBase *served);
    // Passes a stop request on to the served connection, under the lock that keeps it from being deleted
    // meanwhile; nothing while the worker waits.
    void TerminateServed(bool force);

    bool GetStatusFlag() override;
    void StatusNotifyA() override;
    void StatusNotifyB() override;
    void StatusNotifyC() override;
    tString GetStatusText() override;
    tString GetStatusText2() override;

    tSockServer *GetServer() { return server_; }
    // Seconds of each AcceptWait after the first, blocking one.
    void SetAcceptSlice(int seconds) { acceptSlice_ = seconds; }

protected:
    // Waits for a connection and serves it with ServeSocket; idleLimit <= 0 waits without limit. True when a
    // connection was served.
    bool RunWorkerLoop(int idleLimitSeconds);
    // Serves one accepted socket (owned from here on); by default closes it.
    virtual void ServeSocket(tSocketBase *socket) { delete socket; }
    // The serving contract: Attach, the thread part's fields, Execute on this thread, OnAutoDelete, deletion.
    void ServeConnection(tSockConn *conn, tSocketBase *socket);

private:
    tSockServer *server_;
    std::atomic<int32_t> threadType_{1};
    tThreadBase *served_ = nullptr;
    tCriticalSection servedLock_;
    int acceptSlice_ = 2;
};

} // namespace vandrel
