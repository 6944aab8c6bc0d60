/*
 * Implements IPv4 sockets over the Linux socket calls and keeps failures as Winsock-style numbers
 * in the object's last error. A socket is given an address, then either bound and listened on or
 * connected; accepting turns a waiting connection into a new object, and data then moves through
 * Send and Receive. The handle, error and mode fields are accessed atomically because one thread
 * may close a socket while another waits on it. Closing therefore raises a flag, shuts the
 * connection down to wake waiters and gives them a limited time to leave before the descriptor is
 * released.
 */
#include "lib_base/sockets.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

#include "lib_base/consolelog.h"
#include "lib_base/memalloc.h"
#include "lib_base/translate.h"

namespace vandrel {

// Receive passes this flag to recv unchanged, so the two values must agree.
static_assert(kRecvTryFirst == MSG_DONTWAIT, "receive flag must be the platform's");
static_assert(kAddrFamilyInet == AF_INET && kSockStream == SOCK_STREAM, "address constants");

namespace {

constexpr const char *kSource = "sockets";

// Idle waiters of a listening socket look at its closing state at least this often.
constexpr int kAcceptSliceMs = 500;

// Milliseconds for poll from a wait in seconds and microseconds; huge waits mean no limit.
int WaitToMs(int seconds, int microseconds) {
    // A negative part means no waiting at all, not an endless wait.
    if (seconds < 0 || microseconds < 0)
        return 0;
    // 2 seconds and 500000 microseconds give 2500; less than 1000 microseconds rounds down to 0.
    // The 64-bit product keeps large second counts from overflowing.
    int64_t ms = static_cast<int64_t>(seconds) * 1000 + microseconds / 1000;
    // 2147484 seconds would be 2147484000 ms, above INT_MAX, so poll gets -1 and waits without
    // limit.
    if (ms >= INT_MAX)
        return -1;
    return static_cast<int>(ms);
}

// poll on one descriptor, restarted after signals with the time that is left.
int PollOne(tSocketHandle fd, short events, int timeoutMs, short *revents) {
    // The deadline matters only for positive time-outs; 0 and negative values go to poll unchanged
    // on each restart.
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        pollfd p{fd, events, 0};
        int r = ::poll(&p, 1, timeoutMs);
        if (r >= 0) {
            *revents = p.revents;
            return r;
        }
        // errno is left as poll set it, since callers record it right after this returns.
        if (errno != EINTR)
            return -1;
        if (timeoutMs > 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // A 500 ms wait interrupted after 200 ms goes on with about 300. Past the deadline the
            // value is 0, which still gives one last look without waiting.
            timeoutMs = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
    }
}

// Fetches the error the system holds for the socket, used after poll has reported trouble. Reading
// SO_ERROR also clears it, so a second call falls back to kSockErrConnReset unless a new error has
// come in.
int32_t PendingSocketError(tSocketHandle fd) {
    int err = 0;
    socklen_t len = sizeof(err);
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        return LastSocketError();
    return err != 0 ? SocketErrorFromErrno(err) : kSockErrConnReset;
}

// Takes errno values, not the translated codes. Receive reports these errors as 0, like a peer
// that closed, and all others as -1.
bool IsLostConnection(int err) {
    switch (err) {
    case ECONNRESET:
    case ECONNABORTED:
    case ENOTCONN:
    case EPIPE:
    case ENETRESET:
    case ENETDOWN:
    case ESHUTDOWN:
    case ETIMEDOUT:
    case EHOSTUNREACH:
        return true;
    default:
        return false;
    }
}

// The first IPv4 address of a host name or dotted text, in network order.
bool LookupIPv4(const char *host, uint32_t *networkAddress, int32_t *error) {
    addrinfo hints{};
    // Asking for AF_INET only is what makes the cast to sockaddr_in below valid. The fixed socket
    // type avoids repeated entries for one address.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *result = nullptr;
    int rc = ::getaddrinfo(host, nullptr, &hints, &result);
    if (rc != 0 || result == nullptr) {
        // An empty result without an error code counts as host not found. On failure
        // networkAddress is left untouched.
        if (error)
            *error = SocketErrorFromResolver(rc != 0 ? rc : EAI_NONAME);
        return false;
    }
    const sockaddr_in *sin = reinterpret_cast<const sockaddr_in *>(result->ai_addr);
    *networkAddress = sin->sin_addr.s_addr;
    ::freeaddrinfo(result);
    return true;
}

// Keep-alive lets the system notice a peer that vanished silently, and TCP_NODELAY sends small
// writes without delay. The results are ignored because the connection works without either
// option.
void SetAcceptedOptions(tSocketHandle fd) {
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on));
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

struct tErrorText {
    int32_t code;
    const char *text;
};

// Searched from the top by ErrorTextOf, so the order is free but each code should appear once.
// GetErrorText hands these texts to Translate, so a changed wording may no longer match a
// translation.
const tErrorText kErrorTexts[] = {
    {10004, "Interrupted system call"},
    {10009, "Bad file number"},
    {10013, "Access denied"},
    {10014, "Bad address"},
    {10022, "Invalid argument"},
    {10024, "Too many open files"},
    {10035, "Operation would block"},
    {10036, "Operation now in progress"},
    {10037, "Operation already in progress"},
    {10038, "tSocket operation on non-socket"},
    {10039, "Destination address required"},
    {10040, "Message too long"},
    {10041, "Protocol is wrong type for socket"},
    {10042, "Bad protocol option"},
    {10043, "Protocol not supported"},
    {10044, "tSocket type not supported"},
    {10045, "Operation not supported on socket"},
    {10046, "Protocol family not supported"},
    {10047, "Address family not supported by protocol family"},
    {10048, "Address already in use"},
    {10049, "Can't assign requested address"},
    {10050, "Network is down"},
    {10051, "ICMP network unreachable"},
    {10052, "Network was reset"},
    {10053, "Software caused connection abort"},
    {10054, "Connection reset by peer"},
    {10055, "No buffer space is supported"},
    {10056, "tSocket is already connected"},
    {10057, "tSocket is not connected"},
    {10058, "Can't send after socket shutdown"},
    {10059, "Too many references"},
    {10060, "Connection timed out"},
    {10061, "Connection refused"},
    {10062, "Too many levels of symbolic links"},
    {10063, "Name too long"},
    {10064, "Host is down"},
    {10065, "Host is unreachable"},
    {10066, "Directory not empty"},
    {10067, "EPROCLIM returned"},
    {10068, "EUSERS returned"},
    {10069, "Disk quota exceeded"},
    {10070, "ESTALE returned"},
    {10071, "The object is remote"},
    {10091, "System not ready"},
    {10092, "Version is not supported"},
    {10093, "Not initialized"},
    {11001, "Host not found"},
    {11002, "Try again"},
    {11003, "Non-recoverable error"},
    {11004, "No data record available"},
};

} // namespace

void FormatInetAddress(uint32_t networkAddress, char *out, std::size_t size) {
    const unsigned char *b = reinterpret_cast<const unsigned char *>(&networkAddress);
    std::snprintf(out, size, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
}

// ---------------------------------------------------------------------------------------------------------------
// tSocketBase

tSocketBase::~tSocketBase() = default;

// In tDBSocket a wait of 0 sets no limit of its own: a blocking socket still waits inside recv, up
// to its base receive time-out.
int tSocketBase::ReceiveNow(void *buffer, int size) {
    return Receive(buffer, size, 0, 0);
}

// Looks every 10 ms for at most 1000 rounds, about 10 seconds, so a user that never leaves cannot
// hold up a close forever.
void tSocketBase::WaitUnused() {
    for (int i = 0; i < 1000 && useCount_.load() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Reads one byte at a time so that nothing after the line is taken from the stream. The line ends
// at "\r\n", which stays in the buffer: "OK\r\n" returns 4. A lone "\n" does not end it. The wait
// applies to each byte, not to the whole line.
int ReadLineOver(tSocketBase &socket, char *buffer, int size, int wait) {
    if (buffer == nullptr || size <= 0)
        return 0;
    // Zeroing everything and filling at most size - 1 bytes keeps the text terminated on every way
    // out.
    std::memset(buffer, 0, static_cast<std::size_t>(size));
    const int room = size - 1;
    int count = 0;
    while (count < room) {
        // A time-out, a closed connection and an error all end the line here, and the caller gets
        // what has arrived so far, possibly 0 bytes.
        if (socket.Receive(buffer + count, 1, 0, wait) <= 0)
            break;
        char c = buffer[count++];
        if (c != '\r')
            continue;
        if (count >= room)
            break;
        if (socket.Receive(buffer + count, 1, 0, 0) <= 0)
            break;
        if (buffer[count++] == '\n')
            break;
    }
    return count;
}

// ---------------------------------------------------------------------------------------------------------------
// tDBSocket: construction

void *tDBSocket::operator new(std::size_t size) {
    // The tag must match the one in operator delete.
    return MemAlloc(size, MC_tDBSocket, kSource, __LINE__);
}

void tDBSocket::operator delete(void *block) noexcept {
    MemFree(block, MC_tDBSocket, kSource, __LINE__);
}

// Makes an object without a descriptor, to be filled by SetHandle, MoveFrom or AcceptInto.
tDBSocket::tDBSocket() : socketType_(kSockStream), lastError_(0), handle_(kInvalidSocket), address_{} {}

tDBSocket::tDBSocket(int family, uint32_t address, uint16_t port, int type, int protocol)
    : socketType_(type), lastError_(0), handle_(kInvalidSocket), address_{} {
    address_.family = static_cast<uint16_t>(family);
    // Address and port arrive in host order and are stored in network order: 0x7F000001 becomes
    // the bytes 127, 0, 0, 1.
    address_.addr = htonl(address);
    address_.port = htons(port);
    // SOCK_CLOEXEC sets the flag in the same step as the creation, so a program started by another
    // thread at that moment cannot inherit the descriptor. On failure the object still exists,
    // with an invalid handle and the reason in its last error.
    int fd = ::socket(family, type | SOCK_CLOEXEC, protocol);
    if (fd < 0)
        RecordErrno();
    handle_.store(fd < 0 ? kInvalidSocket : fd);
}

tDBSocket::tDBSocket(int family, const char *host, uint16_t port, int type, int protocol)
    : socketType_(type), lastError_(0), handle_(kInvalidSocket), address_{} {
    address_.family = static_cast<uint16_t>(family);
    address_.port = htons(port);
    uint32_t addr = kAddrNone;
    in_addr parsed{};
    // Dotted text is parsed directly; only other names go to the resolver, which can block. If
    // that fails too, the address is kAddrNone, the socket is still created and no error is
    // recorded for the lookup.
    if (host != nullptr && ::inet_pton(AF_INET, host, &parsed) == 1)
        addr = parsed.s_addr;
    else if (host == nullptr || !LookupIPv4(host, &addr, nullptr))
        addr = kAddrNone;
    address_.addr = addr;
    int fd = ::socket(family, type | SOCK_CLOEXEC, protocol);
    if (fd < 0)
        RecordErrno();
    handle_.store(fd < 0 ? kInvalidSocket : fd);
}

// CloseHandle returns early on an invalid handle without waiting, so the extra WaitUnused covers
// users still inside an object whose handle is already gone.
tDBSocket::~tDBSocket() {
    if (handle_.load() != kInvalidSocket)
        CloseHandle(true);
    WaitUnused();
}

tDBSocket *tDBSocket::MakeEmpty() {
    return new tDBSocket();
}

// Call this straight after the failed system call, before anything else can change errno.
void tDBSocket::RecordErrno() {
    lastError_.store(LastSocketError());
}

// ---------------------------------------------------------------------------------------------------------------
// Handle, errors, options

tSocketHandle tDBSocket::GetHandle() {
    return handle_.load();
}

// Takes over the descriptor without closing the one held before. Clearing the flag lets AcceptWait
// work again on an object that was closed earlier.
void tDBSocket::SetHandle(tSocketHandle handle) {
    handle_.store(handle);
    shuttingDown_.store(false);
}

// The order matters: first wake the waiters, then let them leave, then forget the number, and only
// then close it. Closing an object that has no descriptor succeeds and does nothing.
int tDBSocket::CloseHandle(bool abortive) {
    tSocketHandle fd = handle_.load();
    if (fd == kInvalidSocket)
        return 0;
    if (abortive) {
        // Linger with a time of 0 makes close drop unsent data at once instead of delivering it in
        // the background.
        linger lg{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
    }
    if (abortive || useCount_.load() > 0) {
        // Wakes waiters in poll or accept on a listening socket (closing alone does not on Linux).
        shuttingDown_.store(true);
        ::shutdown(fd, SHUT_RDWR);
    }
    // Waiters may still hold the descriptor number; it must not be reused under them.
    WaitUnused();
    // Cleared before close, because the system may hand the same number to another file as soon as
    // close returns.
    handle_.store(kInvalidSocket);
    int rc = ::close(fd);
    if (rc != 0)
        RecordErrno();
    return rc;
}

int tDBSocket::Close() {
    return CloseHandle(true);
}

// Ends the sending side, then reads and discards until the peer closes, an error occurs or drainMs
// has passed. Closing with unread input would make the system send a reset, which can cost the
// peer the last data sent to it. A drainMs of 0 or less skips the reading.
int tDBSocket::CloseOrderly(int drainMs) {
    tSocketHandle fd = handle_.load();
    if (fd == kInvalidSocket)
        return 0;
    // Accepted sockets inherit the listener's linger 0, which would turn the close into a reset.
    linger lg{0, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
    ::shutdown(fd, SHUT_WR);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(drainMs > 0 ? drainMs : 0);
    char scratch[4096];
    for (;;) {
        // Recomputed in each round, so a peer that keeps sending cannot stretch the drain beyond
        // drainMs.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        short revents = 0;
        if (PollOne(fd, POLLIN, static_cast<int>(left.count()), &revents) <= 0)
            break;
        if (::recv(fd, scratch, sizeof(scratch), MSG_DONTWAIT) <= 0)
            break;
    }
    return CloseHandle(false);
}

// Closes without forcing linger 0, so whether unsent data still goes out depends on the socket's
// present linger setting. Unlike Close, it reports an already closed socket as a failure.
bool tDBSocket::CloseSocket() {
    if (handle_.load() == kInvalidSocket)
        return false;
    return CloseHandle(false) == 0;
}

// The unnamed text and number are ignored; only the code is kept.
void tDBSocket::SetLastError(int32_t code, const char *, int) {
    lastError_.store(code);
}

int32_t tDBSocket::GetLastError() {
    return lastError_.load();
}

const char *tDBSocket::ErrorTextOf(int32_t code) {
    for (const tErrorText &e : kErrorTexts)
        if (e.code == code)
            return e.text;
    return nullptr;
}

tString &tDBSocket::GetErrorText(tString &text) {
    int32_t code = lastError_.load();
    // A code outside the table, such as errno 5 passed through untranslated, ends in the numbered
    // form: "Error : 5" before translation.
    const char *fixed = ErrorTextOf(code);
    if (fixed != nullptr)
        text = Translate("tDBSocket", fixed);
    else
        text.sprintf(Translate("tDBSocket", "Error : %i"), code);
    return text;
}

int tDBSocket::Ioctl(bool blocking) {
    tSocketHandle fd = handle_.load();
    // FIONBIO takes 1 for non-blocking, the reverse of the parameter. nonBlocking_ follows only on
    // success, since Send and Receive choose their way of waiting by it.
    int on = blocking ? 0 : 1;
    int rc = ::ioctl(fd, FIONBIO, &on);
    if (rc == 0)
        nonBlocking_.store(!blocking);
    return rc;
}

bool tDBSocket::Shutdown(int how) {
    return ::shutdown(handle_.load(), how) == 0;
}

bool tDBSocket::Listen(int backlog) {
    // Datagram sockets have no listening state, so there is nothing to do and the call succeeds.
    if (socketType_ != kSockStream)
        return true;
    if (::listen(handle_.load(), backlog) != 0) {
        RecordErrno();
        return false;
    }
    return true;
}

bool tDBSocket::Bind() {
    tSocketHandle fd = handle_.load();
    if (fd != kInvalidSocket && socketType_ == kSockStream) {
        // Linux keeps a closed port in TIME_WAIT; without this a quick restart cannot bind.
        int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    }
    // address_ is handed over as a sockaddr_in, so tSockAddrIn must keep that layout.
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address_), sizeof(address_)) != 0) {
        RecordErrno();
        return false;
    }
    // Port 0 lets the system choose a free port; reading the address back makes GetPort return the
    // real one.
    if (address_.port == 0)
        return GetSockName();
    return true;
}

bool tDBSocket::GetSockName() {
    sockaddr_in sin{};
    socklen_t len = sizeof(sin);
    if (::getsockname(handle_.load(), reinterpret_cast<sockaddr *>(&sin), &len) != 0) {
        RecordErrno();
        return false;
    }
    // Overwrites the stored address with the local one, so a later Connect on this object would
    // use it as the target.
    std::memcpy(&address_, &sin, sizeof(address_));
    return true;
}

namespace {

// The dotted address one of the socket's ends answers, or an empty text.
tString &EndpointAddressText(int handle, int (*getName)(int, sockaddr *, socklen_t *), tString &text) {
    sockaddr_in sin{};
    socklen_t len = sizeof(sin);
    // getName is getpeername or getsockname. A failure, such as a socket that is not connected,
    // gives an empty text and leaves the last error alone.
    if (getName(handle, reinterpret_cast<sockaddr *>(&sin), &len) != 0) {
        text.Clear();
        return text;
    }
    char buf[32];
    FormatInetAddress(sin.sin_addr.s_addr, buf, sizeof(buf));
    text = buf;
    return text;
}

} // namespace

tString &tDBSocket::GetPeerName(tString &text) {
    return EndpointAddressText(handle_.load(), ::getpeername, text);
}

tString &tDBSocket::GetLocalAddressText(tString &text) {
    return EndpointAddressText(handle_.load(), ::getsockname, text);
}

// Connects to the stored address. On a non-blocking socket a connection still being set up returns
// false with kSockErrInProgress as the last error.
bool tDBSocket::Connect() {
    tSocketHandle fd = handle_.load();
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr *>(&address_), sizeof(address_));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        RecordErrno();
        return false;
    }
    // Puts the connected socket into blocking mode, where Receive can wait inside recv.
    SetNonBlocking(false);
    return true;
}

bool tDBSocket::SetSockOpt(int level, int option, const void *value, int length) {
    if (::setsockopt(handle_.load(), level, option, value, static_cast<socklen_t>(length)) != 0) {
        RecordErrno();
        return false;
    }
    // A receive time-out set from outside becomes the base value that Receive goes back to after a
    // timed wait. 2 s and 500000 µs are kept as 2500 ms; 0 means no limit.
    if (level == SOL_SOCKET && option == SO_RCVTIMEO && value != nullptr &&
        length >= static_cast<int>(sizeof(timeval))) {
        const timeval *tv = static_cast<const timeval *>(value);
        int64_t ms = static_cast<int64_t>(tv->tv_sec) * 1000 + tv->tv_usec / 1000;
        baseRcvTimeoutMs_.store(ms);
        rcvTimeoutMs_.store(ms);
    }
    return true;
}

bool tDBSocket::GetSockOpt(int level, int option, void *value, int *length) {
    socklen_t len = length ? static_cast<socklen_t>(*length) : 0;
    int rc = ::getsockopt(handle_.load(), level, option, value, &len);
    if (length)
        *length = static_cast<int>(len);
    if (rc != 0) {
        RecordErrno();
        return false;
    }
    return true;
}

// For FIONBIO the argument is input only and the mode is tracked in nonBlocking_; for other
// commands the system's answer is written back to it. A failure is not recorded in the last error.
bool tDBSocket::IoctlArg(unsigned long command, uint32_t *argument) {
    int value = argument ? static_cast<int>(*argument) : 0;
    int rc = ::ioctl(handle_.load(), command, &value);
    if (rc != 0)
        return false;
    if (command == static_cast<unsigned long>(FIONBIO))
        nonBlocking_.store(value != 0);
    else if (argument)
        *argument = static_cast<uint32_t>(value);
    return true;
}

int tDBSocket::SetNonBlocking(bool on) {
    int32_t before = lastError_.load();
    uint32_t arg = on ? 1 : 0;
    return IoctlArg(FIONBIO, &arg) ? 0 : before;
}

// ---------------------------------------------------------------------------------------------------------------
// Accepting

tDBSocket *tDBSocket::AcceptInto(tSocketHandle listener, int *error) {
    sockaddr_in peer{};
    socklen_t len = sizeof(peer);
    // On Linux the new descriptor does not take over the listener's non-blocking mode, so accepted
    // connections start out blocking.
    int fd = ::accept4(listener, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        RecordErrno();
        if (*error == EMFILE || *error == ENFILE || *error == ENOBUFS || *error == ENOMEM)
            // Out of descriptors or memory: the listener stays readable, so keep waiters from spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return nullptr;
    }
    *error = 0;
    RecordError(0);
    SetAcceptedOptions(fd);
    tDBSocket *s = MakeEmpty();
    s->handle_.store(fd);
    // The new object stores the peer's address, so its GetPort and GetAddressText describe the
    // remote end.
    std::memcpy(&s->address_, &peer, sizeof(s->address_));
    return s;
}

tSocketBase *tDBSocket::Accept() {
    tSocketHandle fd = handle_.load();
    if (socketType_ != kSockStream || fd == kInvalidSocket) {
        RecordError(fd == kInvalidSocket ? kSockErrNotSocket : 0);
        return nullptr;
    }
    int err = 0;
    tDBSocket *s;
    // Only an interrupted call is repeated; any other failure returns null with its code in the
    // last error.
    do {
        s = AcceptInto(fd, &err);
    } while (s == nullptr && err == EINTR);
    return s;
}

// Waits up to wait seconds for a connection; 0 or less waits until one comes or the socket is
// closed. Null stands for time-out, closing and error alike, and the caller owns a returned
// socket.
tSocketBase *tDBSocket::AcceptWait(int wait) {
    // Taken before the handle is read, so a close that finds this waiter counted holds back the
    // release of the descriptor number.
    tUseGuard use(*this);
    tSocketHandle fd = handle_.load();
    if (fd == kInvalidSocket || socketType_ != kSockStream)
        return nullptr;
    // The listening socket stays non-blocking: of several waiters woken by one connection, the losers return
    // (or wait again) instead of blocking in accept.
    if (!nonBlocking_.load())
        SetNonBlocking(true);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait > 0 ? wait : 0);
    for (;;) {
        if (IsClosing() || shuttingDown_.load())
            return nullptr;
        // With wait = 1 this polls for 500 ms, then for the roughly 500 ms that are left, and then
        // returns null. Short slices also let a waiter see the closing state when nothing wakes
        // it.
        int slice = kAcceptSliceMs;
        if (wait > 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return nullptr;
            if (left.count() < slice)
                slice = static_cast<int>(left.count());
        }
        short revents = 0;
        int r = PollOne(fd, POLLIN, slice, &revents);
        if (r < 0) {
            RecordErrno();
            return nullptr;
        }
        if (r == 0)
            continue;
        // The shutdown done by a closing thread also makes poll return, so the state must be
        // checked again before accepting.
        if (IsClosing() || shuttingDown_.load())
            return nullptr;
        if (revents & POLLNVAL)
            return nullptr;
        int err = 0;
        tDBSocket *s = AcceptInto(fd, &err);
        if (s != nullptr) {
            // Closing may have begun during the accept. The new connection is dropped, because
            // nobody should get a socket from a listener on its way out.
            if (IsClosing() || shuttingDown_.load()) {
                delete s;
                return nullptr;
            }
            return s;
        }
        // After a timed wait a lost race ends the call; a blocking waiter goes back to waiting.
        bool transient = err == EINTR || err == ECONNABORTED || err == EAGAIN || err == EWOULDBLOCK;
        if (!transient || wait > 0)
            return nullptr;
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Connection state, sending and receiving

bool tDBSocket::IsConnected() {
    tSocketHandle fd = handle_.load();
    if (fd == kInvalidSocket)
        return false;
    short revents = 0;
    // A time-out of 0 makes this a look at the present state, without waiting.
    int r = PollOne(fd, POLLIN | POLLPRI, 0, &revents);
    if (r < 0) {
        int err = errno;
        RecordErrno();
        // Other poll failures say nothing certain about the connection, so the peek below decides.
        if (err == EBADF || err == ENOTSOCK || err == ENETDOWN)
            return false;
    } else if (r > 0 && (revents & (POLLERR | POLLNVAL))) {
        RecordError((revents & POLLNVAL) ? kSockErrNotSocket : PendingSocketError(fd));
        return false;
    } else if (r == 0) {
        // Nothing to read and no error: a peek could only say "would block".
        return true;
    }
    char c;
    // MSG_PEEK leaves the byte in the queue for the next Receive, and MSG_DONTWAIT keeps a
    // blocking socket from hanging here.
    ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 1)
        return true;
    if (n == 0) {
        RecordError(0);
        // Readable but without a byte means the peer has closed its side. Only if poll itself had
        // failed is the connection still reported as up.
        return r != 1;
    }
    int err = errno;
    if (err == EINPROGRESS || err == EINTR)
        return true;
    RecordErrno();
    if (err == EAGAIN || err == EWOULDBLOCK)
        return r != 1;
    return false;
}

// Returns the full length or -1, not a partial count. After -1 some of the data may already have
// gone out, so repeating the whole call could send it twice.
int tDBSocket::Send(const void *data, int length, int flags) {
    tSocketHandle fd = handle_.load();
    if (length <= 0) {
        if (length < 0)
            RecordError(kSockErrInvalid);
        return length < 0 ? -1 : 0;
    }
    const char *p = static_cast<const char *>(data);
    int left = length;
    while (left > 0) {
        // send may take only a part: if 4000 of 10000 bytes are accepted, p moves on by 4000 and
        // the next round offers 6000. MSG_NOSIGNAL turns a vanished peer into EPIPE instead of a
        // SIGPIPE.
        ssize_t n = ::send(fd, p, static_cast<std::size_t>(left), flags | MSG_NOSIGNAL);
        if (n > 0) {
            p += n;
            left -= static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!nonBlocking_.load()) {
                // The send time-out of a blocking socket ran out.
                RecordError(kSockErrTimedOut);
                return -1;
            }
            timeval tv{};
            socklen_t len = sizeof(tv);
            // A non-blocking socket waits here for room, up to its own send time-out or 30000 ms
            // if none is set. The limit counts for each wait, so a long transfer that keeps moving
            // can take longer in total.
            int ms = 30000;
            if (::getsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, &len) == 0 &&
                (tv.tv_sec > 0 || tv.tv_usec > 0))
                ms = static_cast<int>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
            short revents = 0;
            int r = PollOne(fd, POLLOUT, ms, &revents);
            // With an error or hang-up reported, another send could not succeed, so the wait
            // counts as failed even if POLLOUT is set as well.
            if (r > 0 && !(revents & (POLLERR | POLLHUP | POLLNVAL)))
                continue;
            RecordError(r == 0 ? kSockErrTimedOut : PendingSocketError(fd));
            return -1;
        }
        if (n == 0)
            RecordError(kSockErrConnReset);
        else
            RecordErrno();
        return -1;
    }
    return length;
}

bool tDBSocket::ApplyRecvTimeout(int64_t ms) {
    // rcvTimeoutMs_ mirrors what the system holds, which saves a call when many receives use the
    // same wait. It must change only after setsockopt has succeeded.
    if (rcvTimeoutMs_.load() == ms)
        return true;
    timeval tv{};
    // 1500 ms becomes 1 s and 500000 µs; 0 means no limit.
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    if (::setsockopt(handle_.load(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0)
        return false;
    rcvTimeoutMs_.store(ms);
    return true;
}

// Returns the number of bytes, 0 for a closed or lost connection or a timed wait that ran out, and
// -1 for other failures. wait is in seconds. For a lost connection the last error tells the reason
// although the result is 0; a timed wait that runs out leaves the last error unchanged.
int tDBSocket::Receive(void *buffer, int size, int flags, int wait) {
    tSocketHandle fd = handle_.load();
    if (fd == kInvalidSocket)
        return 0;
    if (size <= 0)
        return 0;
    bool timedWait = false;
    if (wait > 0) {
        if (flags & kRecvTryFirst) {
            // Data that is already there needs no wait: one call instead of a wait and a receive.
            ssize_t n = ::recv(fd, buffer, static_cast<std::size_t>(size), flags);
            if (n > 0)
                return static_cast<int>(n);
            if (n == 0) {
                RecordError(0);
                return 0;
            }
            int err = errno;
            if (err != EAGAIN && err != EWOULDBLOCK && err != EINTR) {
                RecordErrno();
                return IsLostConnection(err) ? 0 : -1;
            }
            // Without removing the flag, the recv below would return at once instead of waiting.
            flags &= ~kRecvTryFirst;
        }
        // A blocking socket waits inside the receive, under a receive time-out of the wait's length: the same
        // outcome as a poll and a receive, in one call.
        if (nonBlocking_.load() || !ApplyRecvTimeout(static_cast<int64_t>(wait) * 1000)) {
            if (!WaitForReceive(wait, 0))
                return 0;
        } else {
            timedWait = true;
        }
    } else if (!nonBlocking_.load()) {
        // An earlier timed wait may have left its limit on the socket; without going back to the
        // base value this receive would end after that old time.
        ApplyRecvTimeout(baseRcvTimeoutMs_.load());
    }
    for (;;) {
        ssize_t n = ::recv(fd, buffer, static_cast<std::size_t>(size), flags);
        if (n > 0)
            return static_cast<int>(n);
        if (n == 0) {
            // The peer closed the connection.
            RecordError(0);
            return 0;
        }
        int err = errno;
        if (err == EINTR)
            continue;
        if (err == EAGAIN || err == EWOULDBLOCK) {
            // Nothing arrived within the wait.
            if (timedWait)
                return 0;
            // On a blocking socket this is the socket's own receive time-out running out.
            RecordError(nonBlocking_.load() ? kSockErrWouldBlock : kSockErrTimedOut);
            return -1;
        }
        RecordErrno();
        return IsLostConnection(err) ? 0 : -1;
    }
}

int tDBSocket::ReadLine(char *buffer, int size, int wait) {
    return ReadLineOver(*this, buffer, size, wait);
}

// True means a receive will not block, which includes the end of the stream, so Receive may then
// return 0. failed tells a time-out, false, from an invalid or broken socket, true.
bool tDBSocket::WaitForReceive(int seconds, int microseconds, bool *failed) {
    if (failed)
        *failed = false;
    tSocketHandle fd = handle_.load();
    if (fd == kInvalidSocket) {
        if (failed)
            *failed = true;
        return false;
    }
    short revents = 0;
    int r = PollOne(fd, POLLIN | POLLPRI, WaitToMs(seconds, microseconds), &revents);
    if (r < 0 || (r > 0 && (revents & (POLLERR | POLLNVAL)))) {
        if (r < 0)
            RecordErrno();
        else
            RecordError((revents & POLLNVAL) ? kSockErrNotSocket : PendingSocketError(fd));
        if (failed)
            *failed = true;
        return false;
    }
    return r > 0;
}

bool tDBSocket::WaitForSend(int seconds, int microseconds) {
    tSocketHandle fd = handle_.load();
    if (fd == kInvalidSocket)
        return false;
    short revents = 0;
    int r = PollOne(fd, POLLOUT, WaitToMs(seconds, microseconds), &revents);
    // False covers time-out and failure alike, and neither changes the last error.
    return r == 1 && (revents & POLLOUT);
}

// Makes a single attempt, without the repeats that Send does. A negative length is sent as 0
// instead of turning into a huge unsigned size.
int tDBSocket::SendTo(const tSockAddrIn *address, const void *data, int length) {
    ssize_t n = ::sendto(handle_.load(), data, static_cast<std::size_t>(length < 0 ? 0 : length),
                         MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(address), sizeof(tSockAddrIn));
    if (n <= 0)
        RecordErrno();
    return static_cast<int>(n);
}

// Fills address with the sender of the datagram; a negative size counts as 0.
int tDBSocket::RecvFrom(tSockAddrIn *address, void *buffer, int size) {
    socklen_t len = sizeof(tSockAddrIn);
    ssize_t n = ::recvfrom(handle_.load(), buffer, static_cast<std::size_t>(size < 0 ? 0 : size), 0,
                           reinterpret_cast<sockaddr *>(address), &len);
    if (n <= 0)
        RecordErrno();
    return static_cast<int>(n);
}

// ---------------------------------------------------------------------------------------------------------------
// Addresses and names

uint16_t tDBSocket::GetPort() {
    // The port comes from the stored address: the local one after Bind, the peer's on an accepted
    // socket.
    return ntohs(address_.port);
}

tString &tDBSocket::GetAddressText(tString &text) {
    char buf[32];
    FormatInetAddress(address_.addr, buf, sizeof(buf));
    text = buf;
    return text;
}

bool tDBSocket::GetHostByAddr(int type, tString &name) {
    if (type != AF_INET)
        return false;
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = address_.addr;
    char host[NI_MAXHOST];
    // NI_NAMEREQD makes an address without a name fail instead of returning its dotted text. The
    // lookup may block on the resolver.
    if (::getnameinfo(reinterpret_cast<const sockaddr *>(&sin), sizeof(sin), host, sizeof(host), nullptr, 0,
                      NI_NAMEREQD) != 0)
        return false;
    name = host;
    return true;
}

bool tDBSocket::ResolveHost(const char *text, tString &out) {
    if (text == nullptr)
        return false;
    const char *host = text;
    std::size_t len = std::strlen(text);
    // The search stops before the first character, so an '@' at the very start stays part of the
    // name.
    for (std::size_t i = len; i > 1; --i) {
        if (text[i - 1] == '@') {
            host = text + i;
            break;
        }
    }
    uint32_t addr = 0;
    if (!LookupIPv4(host, &addr, nullptr))
        return false;
    char buf[INET_ADDRSTRLEN];
    if (::inet_ntop(AF_INET, &addr, buf, sizeof(buf)) == nullptr)
        return false;
    out = buf;
    return true;
}

bool tDBSocket::GetHostName(tString &text) {
    char name[1024];
    if (::gethostname(name, sizeof(name)) != 0)
        return false;
    // gethostname need not terminate a name that was cut to fit. The result of this method is the
    // host's address, since the name goes through ResolveHost.
    name[sizeof(name) - 1] = '\0';
    return ResolveHost(name, text);
}

int32_t tDBSocket::GetSocketType() {
    return socketType_;
}

void tDBSocket::CreateHook(int32_t) {}

bool tDBSocket::IsSecure() {
    return false;
}

// ---------------------------------------------------------------------------------------------------------------
// Moving and select sets

void tDBSocket::MoveFrom(tDBSocket &other) {
    if (&other == this)
        return;
    address_ = other.address_;
    socketType_ = other.socketType_;
    // The exchange takes the descriptor and empties the source in one step, so only one of the two
    // objects will close it.
    handle_.store(other.handle_.exchange(kInvalidSocket));
    lastError_.store(other.lastError_.load());
    nonBlocking_.store(other.nonBlocking_.load());
    shuttingDown_.store(false);
    // The time-out belongs to the descriptor, so its mirrored value must move along; otherwise
    // ApplyRecvTimeout could skip a call that is needed.
    rcvTimeoutMs_.store(other.rcvTimeoutMs_.load());
    baseRcvTimeoutMs_.store(other.baseRcvTimeoutMs_.load());
}

void tDBSocket::MoveFromAndDelete(tDBSocket *other) {
    // The check against this keeps the object from deleting itself.
    if (other == nullptr || other == this)
        return;
    MoveFrom(*other);
    delete other;
}

// Only the count is reset; old entries stay in the array but are not read.
void tDBSocket::ClearSelectSet(tSelectSet &set) {
    set.count = 0;
}

void tDBSocket::AddToSelectSet(tSelectSet &set) {
    tSocketHandle fd = handle_.load();
    // The set is limited to 64 handles. A further one, like an invalid or repeated one, is left
    // out without notice.
    if (fd == kInvalidSocket || set.count >= 64)
        return;
    for (uint32_t i = 0; i < set.count; ++i)
        if (set.handles[i] == fd)
            return;
    set.handles[set.count++] = fd;
}

// ---------------------------------------------------------------------------------------------------------------
// DumpHex

bool SetDeadPeerDetection(tSocketHandle fd, const tDeadPeerSettings &settings) {
    auto set = [fd](int level, int option, int value) {
        return ::setsockopt(fd, level, option, &value, sizeof value) == 0;
    };
    // The system's limits: 32767 seconds for the times, 127 probes.
    auto bounded = [](int value, int most) { return value > most ? most : value; };
    // Keep-alive must be on for the probe settings below to take effect. Idle 60, Interval 10 and
    // Count 3 give up on a silent peer after about 60 + 3 * 10 = 90 seconds.
    bool ok = set(SOL_SOCKET, SO_KEEPALIVE, 1);
    // Values of 0 or less leave the system's setting as it is. Here and below the call stands
    // before "&& ok", so one refused option does not keep the later ones from being set.
    if (settings.Idle > 0)
        ok = set(IPPROTO_TCP, TCP_KEEPIDLE, bounded(settings.Idle, 32767)) && ok;
    if (settings.Interval > 0)
        ok = set(IPPROTO_TCP, TCP_KEEPINTVL, bounded(settings.Interval, 32767)) && ok;
    if (settings.Count > 0)
        ok = set(IPPROTO_TCP, TCP_KEEPCNT, bounded(settings.Count, 127)) && ok;
    // The setting is in seconds, the option in milliseconds. The bound of INT_MAX / 1000 = 2147483
    // keeps the product, 2147483000, within an int.
    if (settings.UserTimeout > 0)
        ok = set(IPPROTO_TCP, TCP_USER_TIMEOUT, bounded(settings.UserTimeout, INT_MAX / 1000) * 1000) && ok;
    return ok;
}

// Logs 16 bytes per line as hex, followed by the same bytes as characters in brackets, and ends
// with an empty line. 20 bytes give one full line and one with 4 bytes.
void DumpHex(const void *bytes, int count) {
    const unsigned char *p = static_cast<const unsigned char *>(bytes);
    char hex[128];
    char chars[32];
    std::memset(hex, ' ', sizeof(hex));
    std::memset(chars, ' ', sizeof(chars));
    int inLine = 0;
    for (int i = 0; i < count; ++i) {
        // A full line is printed only when another byte follows, so exactly 16 bytes are printed
        // once, by the code after the loop.
        if (inLine == 16) {
            ConsoleLogPrintf("%s[%s]\n", hex, chars);
            std::memset(hex, ' ', sizeof(hex));
            std::memset(chars, ' ', sizeof(chars));
            inLine = 0;
        }
        // Each byte takes three characters, so the third one starts at offset 6. Its terminator is
        // overwritten by the next byte, which keeps hex one continuous string.
        std::snprintf(hex + 3 * inLine, sizeof(hex) - 3 * inLine, "%02X ", p[i]);
        chars[inLine] = p[i] < 32 ? '_' : static_cast<char>(p[i]);
        chars[inLine + 1] = '\0';
        ++inLine;
    }
    if (inLine > 0) {
        // Fills the missing places with three blanks each, so the bracket of a short last line
        // stands under those above.
        for (int i = inLine; i < 16; ++i)
            std::snprintf(hex + 3 * i, sizeof(hex) - 3 * i, "   ");
        ConsoleLogPrintf("%s[%s]\n", hex, chars);
    }
    ConsoleLogPrintf("\n");
}

} // namespace vandrel
