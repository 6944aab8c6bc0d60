#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "lib_base/os/socketsys.h"
#include "lib_base/stringz.h"

namespace vandrel {

using tSocketHandle = int;
inline constexpr tSocketHandle kInvalidSocket = -1;

// The values the system passes for family, type and address; equal to the platform's AF_INET, SOCK_STREAM and
// INADDR_ANY.
inline constexpr int kAddrFamilyInet = 2;
inline constexpr int kSockStream = 1;
inline constexpr uint32_t kAddrAny = 0;
inline constexpr uint32_t kAddrNone = 0xFFFFFFFFu;
// Receive flag (the platform's MSG_DONTWAIT): with a wait above 0, take bytes that are already there at once
// and wait only when there are none; with no wait, a non-blocking receive.
inline constexpr int kRecvTryFirst = 0x40;

// One IPv4 socket address, laid out as the platform's sockaddr_in: family, port and address in network order.
struct tSockAddrIn {
    uint16_t family;
    uint16_t port;
    uint32_t addr;
    uint8_t zero[8];
};
static_assert(sizeof(tSockAddrIn) == 16, "address record must match sockaddr_in");

// A set of at most 64 socket handles to wait on.
struct tSelectSet {
    uint32_t count;
    tSocketHandle handles[64];
};

// The abstract socket through which every network conversation passes. All input and output is blocking, with
// waits in whole seconds; failures are results (false, -1, 0 or none) with the Winsock-numbered error code
// recorded in the socket. A connected socket is used by one thread at a time; a listening socket is shared by
// the workers waiting in AcceptWait, whose use count keeps the object (and its descriptor) alive until they
// have all left.
class tSocketBase {
public:
    tSocketBase() = default;
    virtual ~tSocketBase();
    tSocketBase(const tSocketBase &) = delete;
    tSocketBase &operator=(const tSocketBase &) = delete;

    virtual tSocketHandle GetHandle() = 0;
    virtual void SetHandle(tSocketHandle handle) = 0;
    // Abortive close (linger 0, shutdown both ways, close); 0 without a handle.
    virtual int Close() = 0;
    virtual void SetLastError(int32_t code, const char *sourceFile, int line) = 0;
    virtual int32_t GetLastError() = 0;
    // The fixed short text of the last error, stored into text and returned.
    virtual tString &GetErrorText(tString &text) = 0;
    // Blocking mode when blocking is true, else non-blocking; 0 on success.
    virtual int Ioctl(bool blocking) = 0;
    virtual bool Shutdown(int how) = 0;
    // Plain close without linger change and shutdown; false without a handle.
    virtual bool CloseSocket() = 0;
    virtual bool Listen(int backlog) = 0;
    // Binds to the stored address; with port 0 the chosen port is stored back.
    virtual bool Bind() = 0;
    virtual bool GetSockName() = 0;
    virtual tString &GetPeerName(tString &text) = 0;
    virtual tString &GetLocalAddressText(tString &text) = 0;
    virtual bool Connect() = 0;
    virtual bool SetSockOpt(int level, int option, const void *value, int length) = 0;
    virtual bool GetSockOpt(int level, int option, void *value, int *length) = 0;
    virtual bool IoctlArg(unsigned long command, uint32_t *argument) = 0;
    // A new socket object of the same class holding the accepted connection, or null.
    virtual tSocketBase *Accept() = 0;
    // Waits up to wait seconds (0: until a connection comes or the socket is closed), then accepts; null on
    // time-out, on a lost race with another waiter and once the socket is closing.
    virtual tSocketBase *AcceptWait(int wait) = 0;
    // Never blocks: false once the peer has closed or reset the connection.
    virtual bool IsConnected() = 0;
    // 0 on success, else the last error.
    virtual int SetNonBlocking(bool on) = 0;
    // The host name of the stored address (reverse lookup); false when there is none.
    virtual bool GetHostByAddr(int type, tString &name) = 0;
    // Sends every byte or fails: length on success, -1 when the peer failed or the time-out passed.
    virtual int Send(const void *data, int length, int flags) = 0;
    virtual int ReceiveNow(void *buffer, int size);
    // One receive of at most size bytes after an optional wait: the bytes received, 0 when nothing arrived in
    // time or the connection is gone (ask IsConnected), -1 on failure (a receive time-out records 10060).
    virtual int Receive(void *buffer, int size, int flags, int wait) = 0;
    // One CR LF ended line into a NUL-filled buffer of size bytes (room size - 1); the count stored.
    virtual int ReadLine(char *buffer, int size, int wait) = 0;
    virtual bool WaitForReceive(int seconds, int microseconds, bool *failed = nullptr) = 0;
    virtual bool WaitForSend(int seconds, int microseconds) = 0;
    virtual int SendTo(const tSockAddrIn *address, const void *data, int length) = 0;
    virtual int RecvFrom(tSockAddrIn *address, void *buffer, int size) = 0;
    virtual uint16_t GetPort() = 0;
    virtual tString &GetAddressText(tString &text) = 0;
    // The local machine's first IPv4 address as dotted text (not its name).
    virtual bool GetHostName(tString &text) = 0;
    // The first IPv4 address of the host part (after the last '@') as dotted text.
    virtual bool ResolveHost(const char *host, tString &text) = 0;
    virtual int32_t GetSocketType() = 0;
    virtual void CreateHook(int32_t kind) = 0;
    virtual bool IsSecure() = 0;
    // Ends the connection so that what was sent still reaches the peer: shutdown of the write side, a drain
    // of what the peer still sends for at most drainMs (until it closes), then a close without reset. For
    // refusals and orderly ends; broken and killed connections keep the abortive Close.
    virtual int CloseOrderly(int drainMs) = 0;

    // Set by the listening server just before it closes its socket; a connection accepted afterwards is
    // dropped.
    void SetClosing(bool closing) { closing_.store(closing ? 1 : 0); }
    bool IsClosing() const { return closing_.load() != 0; }
    // AcceptWait calls in progress.
    int32_t GetUseCount() const { return useCount_.load(); }

protected:
    // Holds the use count for the life of one AcceptWait, also when an exception passes.
    class tUseGuard {
    public:
        explicit tUseGuard(tSocketBase &s) : s_(s) { s_.useCount_.fetch_add(1); }
        ~tUseGuard() { s_.useCount_.fetch_sub(1); }
        tUseGuard(const tUseGuard &) = delete;
        tUseGuard &operator=(const tUseGuard &) = delete;

    private:
        tSocketBase &s_;
    };
    // Waits (10 ms steps, at most 10 s) until no AcceptWait is in progress.
    void WaitUnused();

    std::atomic<int32_t> useCount_{0};
    std::atomic<int32_t> closing_{0};
};

// The CR LF line rule over any socket's Receive (one byte per call).
int ReadLineOver(tSocketBase &socket, char *buffer, int size, int wait);

// An IPv4 TCP socket over the platform's sockets. Owned by one object (listening server, connection object or
// client connection), which deletes it; deleting closes the descriptor abortively. Sends never raise SIGPIPE,
// and waits use poll, so descriptors of any number work. Set the receive time-out through SetSockOpt, not on
// the raw handle: a Receive with a wait runs under a time-out of that wait, and the socket restores the
// owner's.
class tDBSocket : public tSocketBase {
public:
    tDBSocket();
    tDBSocket(int family, uint32_t address, uint16_t port, int type, int protocol);
    tDBSocket(int family, const char *host, uint16_t port, int type, int protocol);
    ~tDBSocket() override;

    static void *operator new(std::size_t size);
    static void operator delete(void *block) noexcept;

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

    // Take over the other object's address, type, handle and last error; the other is left without a handle.
    void MoveFrom(tDBSocket &other);
    void MoveFromAndDelete(tDBSocket *other);

    static void ClearSelectSet(tSelectSet &set);
    void AddToSelectSet(tSelectSet &set);

    const tSockAddrIn &GetAddress() const { return address_; }
    // The fixed text of a Winsock-numbered code, untranslated; null for codes without one.
    static const char *ErrorTextOf(int32_t code);

protected:
    // A new, empty object of the same class, for the accepted side of a connection.
    virtual tDBSocket *MakeEmpty();
    // Closes the descriptor; with abortive set first linger 0 and a shutdown both ways. Waits for AcceptWait
    // callers to leave before the descriptor number can be reused.
    int CloseHandle(bool abortive);
    // Accepts one connection into a new object, or null; records the outcome in this socket.
    tDBSocket *AcceptInto(tSocketHandle listener, int *error);
    void RecordError(int32_t code) { lastError_.store(code); }
    void RecordErrno();
    // Sets the kernel's receive time-out (ms, 0 none) unless it already has that value.
    bool ApplyRecvTimeout(int64_t ms);
    // The receive time-out the owner set (through SetSockOpt), which receives without a wait run under.
    void RestoreRecvTimeout() { ApplyRecvTimeout(baseRcvTimeoutMs_.load()); }

    int32_t socketType_;
    std::atomic<int32_t> lastError_;
    std::atomic<tSocketHandle> handle_;
    tSockAddrIn address_;
    std::atomic<bool> nonBlocking_{false};
    std::atomic<bool> shuttingDown_{false};
    // Receive time-outs: the one in the kernel now, and the owner's, which a timed Receive changes for its
    // wait.
    std::atomic<int64_t> rcvTimeoutMs_{0};
    std::atomic<int64_t> baseRcvTimeoutMs_{0};
};

// Logs bytes through the console log as lines of 16: hex pairs, then the characters in brackets ('_' for
// control bytes), then one "\n".
void DumpHex(const void *bytes, int count);

// The dotted text of an IPv4 address in network order.
void FormatInetAddress(uint32_t networkAddress, char *out, std::size_t size);

// How a connected socket finds out that its peer has gone without a word (its host or network failed, so no
// FIN or reset ever comes): keep-alive probes after Idle seconds of silence, one every Interval seconds, and
// the connection fails when Count of them go unanswered; data left unacknowledged for UserTimeout seconds
// fails it too. The defaults end a silent peer's connection within about two minutes; 0 leaves the system's
// own value of that option (kept-alive probes then first go out after two hours).
struct tDeadPeerSettings {
    int Idle = 60;
    int Interval = 10;
    int Count = 6;
    int UserTimeout = 120;
};
// Switches keep-alive on with these bounds (values beyond what the system takes are lowered to its most);
// false when an option could not be set.
bool SetDeadPeerDetection(tSocketHandle fd, const tDeadPeerSettings &settings);

} // namespace vandrel
