#pragma once

#include <cstdint>

namespace vandrel {

// Socket error codes keep the Winsock numbering that the rest of the system (and its error texts) speaks.
inline constexpr int32_t kSockErrInterrupted = 10004;
inline constexpr int32_t kSockErrBadFile = 10009;
inline constexpr int32_t kSockErrInvalid = 10022;
inline constexpr int32_t kSockErrWouldBlock = 10035;
inline constexpr int32_t kSockErrInProgress = 10036;
inline constexpr int32_t kSockErrNotSocket = 10038;
inline constexpr int32_t kSockErrMsgSize = 10040;
inline constexpr int32_t kSockErrNetDown = 10050;
inline constexpr int32_t kSockErrNetReset = 10052;
inline constexpr int32_t kSockErrConnAborted = 10053;
inline constexpr int32_t kSockErrConnReset = 10054;
inline constexpr int32_t kSockErrNotConnected = 10057;
inline constexpr int32_t kSockErrShutdown = 10058;
inline constexpr int32_t kSockErrTimedOut = 10060;
inline constexpr int32_t kSockErrConnRefused = 10061;
inline constexpr int32_t kSockErrHostNotFound = 11001;
inline constexpr int32_t kSockErrTryAgain = 11002;
inline constexpr int32_t kSockErrNoRecovery = 11003;
inline constexpr int32_t kSockErrNoData = 11004;

// The Winsock-numbered code of an errno value; 0 stays 0, values without an equivalent are passed unchanged.
int32_t SocketErrorFromErrno(int err);
// The Winsock-numbered code of a getaddrinfo/getnameinfo result (EAI_*).
int32_t SocketErrorFromResolver(int eai);
// The Winsock-numbered code of the calling thread's errno.
int32_t LastSocketError();

// For its lifetime, a write by the calling thread to a peer that went away yields EPIPE instead of raising
// SIGPIPE (which would end the process). Plain sends use MSG_NOSIGNAL; this covers the writes that the TLS
// library makes itself, without changing the process-wide signal disposition of a host program.
class tNoSigPipe {
public:
    tNoSigPipe();
    ~tNoSigPipe();
    tNoSigPipe(const tNoSigPipe &) = delete;
    tNoSigPipe &operator=(const tNoSigPipe &) = delete;

private:
    bool wasPending_;
    bool blocked_;
    alignas(16) unsigned char oldMask_[128];
};

} // namespace vandrel
