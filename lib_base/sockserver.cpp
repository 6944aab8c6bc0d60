/*
 * Runs a TCP server in which a server thread owns the listening socket while worker threads accept
 * from it, and each accepted socket is served by a connection object. The server thread opens the
 * listener, then repeats timed rounds of pool checks and housekeeping until it is terminated. A
 * worker is counted as attached from construction to destruction, and the server waits for that
 * count to reach zero before its members go away. RunWorkerLoop takes one connection, and
 * ServeConnection runs the session and deletes the connection object, which deletes its socket.
 * Counters and the served pointer are shared between threads under small locks.
 */
#include "lib_base/sockserver.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <vector>

#include "lib_base/assertexp.h"
#include "lib_base/consolelog.h"
#include "lib_base/translate.h"

namespace vandrel {

namespace {

constexpr const char *kSource = "sockserver";

void SleepMs(int ms) {
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The format is translated before it is filled in, so a translation has to keep %ld for the port
// and %d for the error, in that order; the casts match those two.
void LogConnectError(const char *format, int port, int32_t error) {
    tString text;
    text.sprintf(Translate("tSockServer", format), static_cast<long>(port), static_cast<int>(error));
    ConsoleLogPrintf("[ERROR] %s", text.c_str());
}

// Copies a text with its NUL when it fits: 0, or 35 when too long.
int CopyFitting(const char *text, char *buffer, int size) {
    std::size_t n = std::strlen(text);
    if (buffer == nullptr || size <= 0 || n + 1 > static_cast<std::size_t>(size))
        return 35;
    std::memcpy(buffer, text, n + 1);
    return 0;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// tSockServer

tSockServer::tSockServer(tThreadList *registry) : tThread(registry, true), registry_(registry) {}

// Polls without a time limit until the last worker has been destroyed. A thread that itself keeps
// a worker alive must not call this, since the count could then never reach zero.
void tSockServer::WaitWorkersDetached() {
    for (;;) {
        {
            // The lock is given up before the sleep; held through it, it would keep DetachWorker
            // from lowering the count.
            tWaiting guard(workerLock_);
            if (attached_ < 1)
                return;
        }
        SleepMs(10);
    }
}

tSockServer::~tSockServer() {
    // Workers refer to the server until they detach.
    WaitWorkersDetached();
    if (listener_) {
        listener_->Close();
        listener_->CloseSocket();
        listener_.reset();
    }
}

bool tSockServer::Disable() {
    tWaiting guard(enabledLock_);
    enabled_ = false;
    return false;
}

bool tSockServer::Enable() {
    tWaiting guard(enabledLock_);
    enabled_ = true;
    return true;
}

bool tSockServer::IsEnabled() {
    tWaiting guard(enabledLock_);
    return enabled_;
}

// The flag is raised before the event is set, so a thread woken in Execute already sees the
// termination. The event is set on repeated calls too.
void tSockServer::Terminate(bool force) {
    if (!IsTerminated())
        tThread::Terminate(force);
    wake_.Set();
}

// The three CreateSocket forms return a new object that the caller owns; OpenListener hands it to
// listener_.
tDBSocket *tSockServer::CreateSocket() {
    tDBSocket *s = new tDBSocket();
    s->CreateHook(1);
    return s;
}

tDBSocket *tSockServer::CreateSocket(int family, const char *host, uint16_t port, int type) {
    tDBSocket *s = new tDBSocket(family, host, port, type, 0);
    s->CreateHook(1);
    return s;
}

tDBSocket *tSockServer::CreateSocket(int family, uint32_t address, uint16_t port, int type) {
    tDBSocket *s = new tDBSocket(family, address, port, type, 0);
    s->CreateHook(1);
    return s;
}

// Takes ownership of the socket at once and retries a failed Bind on that same object. With 3
// attempts and a retry time of 500 ms, a port that stays occupied costs about 1.5 s, as the last
// failure sleeps too. Registry shutdown is checked before each attempt, so it cuts the retries
// short. A failed Listen is not retried.
bool tSockServer::OpenListener(uint16_t port, tDBSocket *socket) {
    listener_.reset(socket);
    for (int attempt = 1; attempt <= timing_.bindAttempts; ++attempt) {
        if (registry_ != nullptr && registry_->IsShuttingDown())
            break;
        if (!listener_->Bind()) {
            LogConnectError("[tSockServer::ConnectToPort] Trying connect to port %ld - bind error #%d\n",
                            port, listener_->GetLastError());
            SleepMs(timing_.bindRetryMs);
            continue;
        }
        if (!listener_->Listen(5)) {
            LogConnectError("[tSockServer::ConnectToPort] Trying connect to port %ld - listen error #%d\n",
                            port, listener_->GetLastError());
            return false;
        }
        port_ = port;
        // Linger on with 0 seconds makes a close drop unsent data and reset the connection. On
        // Linux, accepted sockets inherit these options from the listener. The results are
        // ignored, so a refused option does not stop the server from opening.
        linger lg{1, 0};
        listener_->SetSockOpt(SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
        int on = 1;
        listener_->SetSockOpt(SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on));
        listener_->SetSockOpt(IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        return true;
    }
    listener_.reset();
    return false;
}

// Deletes the previous listener first, which closes its descriptor. RunWorkerLoop keeps a plain
// pointer to the listener while it waits, so the port must not be changed while workers are in
// that loop.
bool tSockServer::ConnectToPort(uint16_t port, const tString &address) {
    listener_.reset();
    return OpenListener(port, CreateSocket(kAddrFamilyInet, address.c_str(), port, kSockStream));
}

bool tSockServer::ConnectToPort(uint16_t port) {
    listener_.reset();
    return OpenListener(port, CreateSocket(kAddrFamilyInet, kAddrAny, port, kSockStream));
}

// Only stores the number; a listener that is already open stays on its port.
int tSockServer::SetPort(int port) {
    port_ = port;
    return MapResult(0);
}

// A stored port other than 0 wins. After ConnectToPort(0) the stored port is 0, while Bind has put
// the port the system chose, say 49152, into the socket, and that one is returned.
int tSockServer::GetPort() {
    if (port_ != 0 || !listener_)
        return port_;
    return listener_->GetPort();
}

// Lets one caller at a time run checkInstances; another caller gets false at once instead of
// waiting. The lock covers only the counter, not the check itself, so a nested call from
// checkInstances also just gets false.
bool tSockServer::RunCheckInstances() {
    {
        tWaiting guard(guardLock_);
        if (checkGuard_ != 0)
            return false;
        checkGuard_ = 1;
    }
    // Lowers the counter on scope exit, also when checkInstances throws; otherwise a single
    // failure would block later checks for good.
    struct tRelease {
        tSockServer *s;
        ~tRelease() {
            tWaiting guard(s->guardLock_);
            --s->checkGuard_;
        }
    } release{this};
    checkInstances();
    return true;
}

// Accepts 1 to 32000 inclusive; anything else returns -1 and keeps the previous limit.
int tSockServer::SetMaxConnections(int value) {
    if (value < 1 || value > 32000)
        return -1;
    maxConnections_ = value;
    return value;
}

void tSockServer::AttachWorker() {
    tWaiting guard(workerLock_);
    ++attached_;
}

void tSockServer::DetachWorker() {
    tWaiting guard(workerLock_);
    --attached_;
}

// Counts workers busy with a connection. RunWorkerLoop pairs it with EndServing, while the
// attached count also includes workers that are waiting.
void tSockServer::BeginServing() {
    tWaiting guard(workerLock_);
    ++serving_;
}

void tSockServer::EndServing() {
    tWaiting guard(workerLock_);
    --serving_;
}

int32_t tSockServer::GetAttachedWorkers() {
    tWaiting guard(workerLock_);
    return attached_;
}

int32_t tSockServer::GetServingWorkers() {
    tWaiting guard(workerLock_);
    return serving_;
}

void tSockServer::Execute() {
    // However the loop ends (also by a failing pool check or housekeeping), the listening socket is closed,
    // which wakes the workers, and the workers are waited for: a subclass's own members are gone by the time
    // the destructor runs.
    struct tClose {
        tSockServer *s;
        ~tClose() {
            s->Terminate(true);
            if (s->listener_) {
                // The closing mark goes up before the close, so a worker woken by the close finds
                // IsClosing true and leaves its loop instead of waiting again.
                s->listener_->SetClosing(true);
                s->listener_->CloseSocket();
            }
            s->WaitWorkersDetached();
        }
    } close{this};
    int cycle = 1;
    // Even this early return runs the close guard, so a server terminated before it started still
    // closes its listener and waits for its workers.
    if (IsTerminated())
        return;
    auto cycleStart = std::chrono::steady_clock::now();
    for (;;) {
        if (registry_ != nullptr && registry_->IsShuttingDown())
            break;
        if (listener_)
            RunCheckInstances();
        RoundHook();
        // A Terminate or a wake-up ends the sleep early; only whole cycles count towards the housekeeping.
        auto left =
            std::chrono::milliseconds(timing_.cycleMs) - (std::chrono::steady_clock::now() - cycleStart);
        int waitMs = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count());
        // The event is reset before the flag is read. In the other order, a Terminate falling
        // between the two would have its wake-up erased and go unnoticed until the cycle ran out.
        // After a plain wake-up the round runs again and sleeps only for what is left, because
        // cycleStart is unchanged.
        if (waitMs > 0 && wake_.WaitFor(waitMs)) {
            wake_.Reset();
            if (IsTerminated())
                break;
            continue;
        }
        cycleStart = std::chrono::steady_clock::now();
        // The counter starts at 1 and restarts at 0: with housekeepingAfter 3, the first
        // housekeeping comes after 3 whole cycles and later ones after 4.
        if (++cycle > timing_.housekeepingAfter) {
            cycle = 0;
            Housekeeping();
        }
        if (IsTerminated())
            break;
    }
}

// ---------------------------------------------------------------------------------------------------------------
// tSocketAPI

tSocketAPI::~tSocketAPI() {
    if (ownsSocket_ && socket_ != nullptr)
        delete socket_;
}

// The single gateway to the attached socket for the forwarding methods below. It relies on
// DoAssert not returning, since the pointer is dereferenced right after it.
tSocketBase &tSocketAPI::S() {
    if (socket_ == nullptr)
        DoAssert(kSource, __LINE__, Translate("tSocketAPI", "no socket attached"));
    return *socket_;
}

tSocketHandle tSocketAPI::GetHandle() {
    return S().GetHandle();
}
void tSocketAPI::SetHandle(tSocketHandle handle) {
    S().SetHandle(handle);
}
int tSocketAPI::Close() {
    return S().Close();
}
void tSocketAPI::SetLastError(int32_t code, const char *file, int line) {
    S().SetLastError(code, file, line);
}
int32_t tSocketAPI::GetLastError() {
    return S().GetLastError();
}
tString &tSocketAPI::GetErrorText(tString &text) {
    return S().GetErrorText(text);
}
int tSocketAPI::Ioctl(bool blocking) {
    return S().Ioctl(blocking);
}
bool tSocketAPI::Shutdown(int how) {
    return S().Shutdown(how);
}
bool tSocketAPI::CloseSocket() {
    return S().CloseSocket();
}
bool tSocketAPI::Listen(int backlog) {
    return S().Listen(backlog);
}
bool tSocketAPI::Bind() {
    return S().Bind();
}
bool tSocketAPI::GetSockName() {
    return S().GetSockName();
}
tString &tSocketAPI::GetPeerName(tString &text) {
    return S().GetPeerName(text);
}
tString &tSocketAPI::GetLocalAddressText(tString &text) {
    return S().GetLocalAddressText(text);
}
bool tSocketAPI::Connect() {
    return S().Connect();
}
bool tSocketAPI::SetSockOpt(int level, int option, const void *value, int length) {
    return S().SetSockOpt(level, option, value, length);
}
bool tSocketAPI::GetSockOpt(int level, int option, void *value, int *length) {
    return S().GetSockOpt(level, option, value, length);
}
bool tSocketAPI::IoctlArg(unsigned long command, uint32_t *argument) {
    return S().IoctlArg(command, argument);
}
tSocketBase *tSocketAPI::Accept() {
    return S().Accept();
}
tSocketBase *tSocketAPI::AcceptWait(int wait) {
    return S().AcceptWait(wait);
}
bool tSocketAPI::IsConnected() {
    return S().IsConnected();
}
int tSocketAPI::SetNonBlocking(bool on) {
    return S().SetNonBlocking(on);
}
bool tSocketAPI::GetHostByAddr(int type, tString &name) {
    return S().GetHostByAddr(type, name);
}
int tSocketAPI::Send(const void *data, int length, int flags) {
    return S().Send(data, length, flags);
}
int tSocketAPI::Receive(void *buffer, int size, int flags, int wait) {
    return S().Receive(buffer, size, flags, wait);
}
// Reads through this object instead of forwarding to the socket's own ReadLine, so a subclass that
// overrides Receive also supplies the bytes of its lines.
int tSocketAPI::ReadLine(char *buffer, int size, int wait) {
    return ReadLineOver(*this, buffer, size, wait);
}
bool tSocketAPI::WaitForReceive(int seconds, int microseconds, bool *failed) {
    return S().WaitForReceive(seconds, microseconds, failed);
}
bool tSocketAPI::WaitForSend(int seconds, int microseconds) {
    return S().WaitForSend(seconds, microseconds);
}
int tSocketAPI::SendTo(const tSockAddrIn *address, const void *data, int length) {
    return S().SendTo(address, data, length);
}
int tSocketAPI::RecvFrom(tSockAddrIn *address, void *buffer, int size) {
    return S().RecvFrom(address, buffer, size);
}
uint16_t tSocketAPI::GetPort() {
    return S().GetPort();
}
tString &tSocketAPI::GetAddressText(tString &text) {
    return S().GetAddressText(text);
}
bool tSocketAPI::GetHostName(tString &text) {
    return S().GetHostName(text);
}
bool tSocketAPI::ResolveHost(const char *host, tString &text) {
    return S().ResolveHost(host, text);
}
int32_t tSocketAPI::GetSocketType() {
    return S().GetSocketType();
}
void tSocketAPI::CreateHook(int32_t kind) {
    S().CreateHook(kind);
}
// Answers false without a socket, where the forwarding methods would assert.
bool tSocketAPI::IsSecure() {
    return socket_ != nullptr && socket_->IsSecure();
}
int tSocketAPI::CloseOrderly(int drainMs) {
    return S().CloseOrderly(drainMs);
}

// ---------------------------------------------------------------------------------------------------------------
// tSockConn

int tSockConn::SetNonBlocking(bool on) {
    nonBlocking_ = on;
    return tSocketAPI::SetNonBlocking(on);
}

int tSockConn::Send(const void *data, int length, int flags) {
    return tSocketAPI::Send(data, length, flags);
}

// Splits milliseconds for the system: 30500 becomes 30 s and 500000 microseconds, and 0 means no
// time-out. It goes through SetSockOpt and not the raw handle, because the socket has to know the
// owner's receive time-out to restore it after a timed Receive. timeout_ holds the latest value
// set for either direction.
int tSockConn::SetTimeoutOption(int option, int ms) {
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    if (!SetSockOpt(SOL_SOCKET, option, &tv, sizeof(tv)))
        return GetLastError();
    timeout_ = ms;
    return 0;
}

// Takes ownership of the socket, which is deleted with this object. An earlier pointer would be
// overwritten without being deleted, so attach only once. False means just that the send buffer
// size could not be read; the socket is attached all the same.
bool tSockConn::Attach(tSocketBase *socket, tSockServer *owner) {
    socket_ = socket;
    owner_ = owner;
    ownsSocket_ = true;
    SetTimeoutOption(SO_SNDTIMEO, 30000);
    SetTimeoutOption(SO_RCVTIMEO, 30000);
    int size = 0;
    int len = sizeof(size);
    bool ok = GetSockOpt(SOL_SOCKET, SO_SNDBUF, &size, &len);
    sendBufferSize_ = ok ? size : 0;
    return ok;
}

int tSockConn::SendText(const char *text, int length, int flags) {
    if (text == nullptr)
        text = "";
    // A negative length means up to the NUL.
    if (length < 0)
        length = static_cast<int>(std::strlen(text));
    return Send(text, length, flags);
}

// Cuts the text into pieces of chunkSize bytes and sends each as its own line. "ABCDEFG" with
// chunkSize 3 goes out as ABC, DEF and G, and the result is 5 + 5 + 3 = 13, as the CR LF pairs are
// counted. A length of 0 or less measures the text. When a send fails, its result is returned,
// though earlier lines may already have gone out.
int tSockConn::SendLines(const char *text, int length, int chunkSize) {
    if (text == nullptr)
        return 0;
    if (chunkSize < 1)
        chunkSize = 1;
    std::string copy(text, length > 0 ? static_cast<std::size_t>(length) : std::strlen(text));
    std::vector<char> piece(static_cast<std::size_t>(chunkSize) + 5);
    int total = 0;
    for (std::size_t pos = 0; pos < copy.size(); pos += static_cast<std::size_t>(chunkSize)) {
        std::size_t n = std::min(copy.size() - pos, static_cast<std::size_t>(chunkSize));
        std::memcpy(piece.data(), copy.data() + pos, n);
        piece[n] = '\0';
        // A NUL inside the piece ends it early.
        std::size_t len = std::strlen(piece.data());
        // Copies three bytes so that the NUL comes along, which SendText needs to measure the
        // line. The rest of a piece cut short by a NUL is dropped, but the next piece still
        // follows: the six bytes A, NUL, C, D, E, F in threes give the lines A and DEF.
        std::memcpy(piece.data() + len, "\r\n", 3);
        int sent = SendText(piece.data(), -1);
        if (sent <= 0)
            return sent;
        total += sent;
    }
    return total;
}

int tSockConn::EndOrderly() {
    return socket_ != nullptr ? socket_->CloseOrderly(drainMs_) : 0;
}

int tSockConn::SendConnectOk() {
    int sent = SendText("Connect Successful ... Now Disconnecting.", -1, 0);
    // The abortive close could discard the text before the peer has read it, hence the orderly
    // end. After a failed send there is nothing to protect, and the socket is left to the
    // destructor.
    if (sent > 0)
        EndOrderly();
    return sent;
}

// Reads what the peer has sent before refusing, because closing a TCP socket with unread input
// resets the connection and can destroy the refusal on its way. If nothing is received, that
// result is returned and no text is sent.
int tSockConn::RefuseBusy() {
    std::vector<char> scratch(10240);
    int got = ReceiveNow(scratch.data(), static_cast<int>(scratch.size()));
    if (got <= 0)
        return got;
    int sent = SendText("Too Many Connections, Please Try Later.", -1, 0);
    if (sent > 0)
        EndOrderly();
    return sent;
}

// The default session: a greeting and an orderly end.
void tSockConn::Execute() {
    SendConnectOk();
}

// Only raises flags. It neither closes the socket nor interrupts a receive in progress, so a
// session has to check the flags itself.
void tSockConn::Terminate(bool force) {
    if (terminated_.load())
        return;
    terminated_.store(true);
    forced_.store(forced_.load() || force);
}

int tSockConn::SetSendTimeout(int ms) {
    return SetTimeoutOption(SO_SNDTIMEO, ms);
}

int tSockConn::SetRecvTimeout(int ms) {
    return SetTimeoutOption(SO_RCVTIMEO, ms);
}

int tSockConn::GetSendBufferSize() {
    int size = 0;
    int len = sizeof(size);
    return GetSockOpt(SOL_SOCKET, SO_SNDBUF, &size, &len) ? size : 0;
}

int tSockConn::SetSendBufferSize(int size) {
    sendBufferSize_ = size;
    return 0;
}

int tSockConn::GetRecvBufferSize() {
    int size = 0;
    int len = sizeof(size);
    return GetSockOpt(SOL_SOCKET, SO_RCVBUF, &size, &len) ? size : 0;
}

// On Linux the kernel doubles the requested size for its own bookkeeping, so a request for 65536
// can read back from GetRecvBufferSize as 131072.
int tSockConn::SetRecvBufferSize(int size) {
    return SetSockOpt(SOL_SOCKET, SO_RCVBUF, &size, sizeof(size)) ? 0 : GetLastError();
}

// Asks the kernel how many bytes can be read now, without blocking. False also covers a failed
// query and a peer that has closed with nothing left to read, so it does not tell whether the
// connection is alive.
bool tSockConn::HasPendingInput() {
    uint32_t pending = 0;
    return IoctlArg(FIONREAD, &pending) && pending > 0;
}

// Discards what has already arrived and stops at the first moment nothing is pending; bytes still
// on their way are not waited for.
int tSockConn::DrainInput() {
    std::vector<char> scratch(10240);
    while (HasPendingInput()) {
        if (ReceiveNow(scratch.data(), static_cast<int>(scratch.size())) <= 0)
            break;
    }
    return 0;
}

// Yields 0 on success, 7 when no name is found and 35 when the name does not fit, each passed
// through MapResult.
int tSockConn::GetPeerHostName(char *buffer, int size) {
    tString name;
    if (!GetHostByAddr(AF_INET, name))
        return MapResult(7);
    return MapResult(CopyFitting(name.c_str(), buffer, size));
}

int tSockConn::CopyAddressText(char *buffer, int size) {
    tString text;
    GetAddressText(text);
    if (text.IsEmpty())
        return MapResult(7);
    return MapResult(CopyFitting(text.c_str(), buffer, size));
}

int tSockConn::AddressToHostName(const char *address, char *buffer, int size) {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    // inet_pton takes only the full four-part dotted form, so "127.1" is rejected here.
    if (address == nullptr || ::inet_pton(AF_INET, address, &sin.sin_addr) != 1)
        return MapResult(1);
    char host[NI_MAXHOST];
    // NI_NAMEREQD makes the lookup fail when there is no name; without it the numeric address
    // would come back as if it were one. The call can block for as long as the resolver takes.
    if (::getnameinfo(reinterpret_cast<const sockaddr *>(&sin), sizeof(sin), host, sizeof(host), nullptr, 0,
                      NI_NAMEREQD) != 0)
        return MapResult(1);
    return MapResult(CopyFitting(host, buffer, size));
}

int tSockConn::HostToAddressText(const char *text, char *buffer, int size) {
    tString address;
    if (!ResolveHost(text, address))
        return MapResult(7);
    return MapResult(CopyFitting(address.c_str(), buffer, size));
}

// ---------------------------------------------------------------------------------------------------------------
// tWThreadBase

tWThreadBase::tWThreadBase(tThreadList *registry, tSockServer *server)
    : tThread(registry, true), server_(server) {
    // Attached from construction, so the server cannot go away before this worker has even started.
    if (server_ != nullptr)
        server_->AttachWorker();
}

// Detaching happens here and not at the end of the loop, so the server outlives the whole worker
// object. After it the server may be gone, and nothing later in the destruction may use server_.
tWThreadBase::~tWThreadBase() {
    if (server_ != nullptr)
        server_->DetachWorker();
}

// While a connection is being served its type is reported in place of the worker's own, which
// SetThreadType stores and which shows again afterwards.
int32_t tWThreadBase::GetThreadType() {
    tWaiting guard(servedLock_);
    return served_ != nullptr ? served_->GetThreadType() : threadType_.load();
}

void tWThreadBase::SetThreadType(int32_t type) {
    threadType_.store(type);
}

tThreadBase *tWThreadBase::GetServedThread() {
    tWaiting guard(servedLock_);
    return served_;
}

// ServeConnection clears the pointer through here before it deletes the connection. The methods
// that call into the served object hold the same lock during the call, so the object cannot
// disappear under them. Such a call must not wait for the session to end, because the end needs
// this lock.
void tWThreadBase::SetServedThread(tThreadBase *served) {
    tWaiting guard(servedLock_);
    served_ = served;
}

void tWThreadBase::TerminateServed(bool force) {
    tWaiting guard(servedLock_);
    if (served_ != nullptr)
        served_->Terminate(force);
}

bool tWThreadBase::GetStatusFlag() {
    tWaiting guard(servedLock_);
    return served_ != nullptr && served_->GetStatusFlag();
}

void tWThreadBase::StatusNotifyA() {
    tWaiting guard(servedLock_);
    if (served_ != nullptr)
        served_->StatusNotifyA();
}

void tWThreadBase::StatusNotifyB() {
    tWaiting guard(servedLock_);
    if (served_ != nullptr)
        served_->StatusNotifyB();
}

void tWThreadBase::StatusNotifyC() {
    tWaiting guard(servedLock_);
    if (served_ != nullptr)
        served_->StatusNotifyC();
}

tString tWThreadBase::GetStatusText() {
    tWaiting guard(servedLock_);
    return served_ != nullptr ? served_->GetStatusText() : tString();
}

tString tWThreadBase::GetStatusText2() {
    tWaiting guard(servedLock_);
    return served_ != nullptr ? served_->GetStatusText2() : tString();
}

// Accepts and serves at most one connection. True means one was served, and the caller decides
// whether to go on; false means the worker should leave because of termination, shutdown, a
// closing listener or the idle limit. A limit of 0 or less is no limit.
bool tWThreadBase::RunWorkerLoop(int idleLimitSeconds) {
    if (server_ == nullptr)
        return false;
    tDBSocket *listener = server_->GetListenSocket();
    if (listener == nullptr)
        return false;
    auto start = std::chrono::steady_clock::now();
    bool first = true;
    tThreadList *registry = server_->GetRegistry();
    while (!IsTerminated() && !(registry != nullptr && registry->IsShuttingDown())) {
        // The first wait is unlimited and ends with a connection, a lost race or the closing of
        // the listener; later waits last acceptSlice_ seconds, so that the conditions are checked
        // in between. With a limit of 60, a worker that loses its first race after 90 s leaves at
        // once, since the time counts from the start.
        tSocketBase *socket = listener->AcceptWait(first ? 0 : acceptSlice_);
        first = false;
        if (socket != nullptr) {
            server_->BeginServing();
            // Ends the serving count also when ServeSocket throws.
            struct tEnd {
                tSockServer *s;
                ~tEnd() { s->EndServing(); }
            } end{server_};
            ServeSocket(socket);
            return true;
        }
        if (listener->IsClosing())
            break;
        if (idleLimitSeconds > 0 &&
            std::chrono::steady_clock::now() - start >= std::chrono::seconds(idleLimitSeconds))
            break;
    }
    return false;
}

// Runs one session and deletes conn at the end, so conn must come from new and not be used
// afterwards. It is published as the served thread only after Attach, so calls arriving from other
// threads find its socket in place.
void tWThreadBase::ServeConnection(tSockConn *conn, tSocketBase *socket) {
    conn->Attach(socket, server_);
    conn->SetRunning(true);
    conn->SetThreadId(GetThreadId());
    conn->SetWorker(this);
    SetServedThread(conn);
    std::unique_ptr<tSockConn> owned(conn);
    try {
        conn->Execute();
    } catch (...) {
        // Unpublished before OnAutoDelete and the deletion, so that no other thread can reach an
        // object that is being taken down.
        SetServedThread(nullptr);
        // The end of the session still runs; the first failure is the one the thread frame reports.
        try {
            conn->OnAutoDelete();
        } catch (tAssertException *e) {
            // Assertions are thrown as pointers, so the handler that swallows one has to free it.
            delete e;
        } catch (...) {
        }
        // The inner handlers have finished by now, so this rethrows the exception from Execute and
        // not one from OnAutoDelete.
        throw;
    }
    SetServedThread(nullptr);
    conn->OnAutoDelete();
}

} // namespace vandrel
