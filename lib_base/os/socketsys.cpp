/*
 * Translates errno and resolver results into the Winsock-style numbers that the socket code
 * stores, and keeps SIGPIPE away from a thread while a guard object lives. The translators hold no
 * state beyond reading the calling thread's errno. The guard saves the thread's signal mask when
 * it is built and puts it back when it ends, so both must happen on the same thread, and nested
 * guards must end in reverse order.
 */
#include "lib_base/os/socketsys.h"

#include <cerrno>
#include <csignal>
#include <netdb.h>
#include <pthread.h>

namespace vandrel {

int32_t SocketErrorFromErrno(int err) {
    switch (err) {
    case 0:
        return 0;
    case EINTR:
        return 10004;
    case EBADF:
        return 10009;
    case EACCES:
        return 10013;
    case EFAULT:
        return 10014;
    case EINVAL:
        return 10022;
    case EMFILE:
        return 10024;
    case EAGAIN:
        return 10035;
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
        return 10035;
#endif
    case EINPROGRESS:
        return 10036;
    case EALREADY:
        return 10037;
    case ENOTSOCK:
        return 10038;
    case EDESTADDRREQ:
        return 10039;
    case EMSGSIZE:
        return 10040;
    case EPROTOTYPE:
        return 10041;
    case ENOPROTOOPT:
        return 10042;
    case EPROTONOSUPPORT:
        return 10043;
    case ESOCKTNOSUPPORT:
        return 10044;
    case EOPNOTSUPP:
        return 10045;
    case EPFNOSUPPORT:
        return 10046;
    case EAFNOSUPPORT:
        return 10047;
    case EADDRINUSE:
        return 10048;
    case EADDRNOTAVAIL:
        return 10049;
    case ENETDOWN:
        return 10050;
    case ENETUNREACH:
        return 10051;
    case ENETRESET:
        return 10052;
    case ECONNABORTED:
        return 10053;
    case ECONNRESET:
        return 10054;
    // A write after the peer has gone is reported like a reset, so callers have one code to test
    // for both.
    case EPIPE:
        return 10054;
    case ENOBUFS:
        return 10055;
    case EISCONN:
        return 10056;
    case ENOTCONN:
        return 10057;
    case ESHUTDOWN:
        return 10058;
    case ETOOMANYREFS:
        return 10059;
    case ETIMEDOUT:
        return 10060;
    case ECONNREFUSED:
        return 10061;
    case ELOOP:
        return 10062;
    case ENAMETOOLONG:
        return 10063;
    case EHOSTDOWN:
        return 10064;
    case EHOSTUNREACH:
        return 10065;
    case ENOTEMPTY:
        return 10066;
    case EUSERS:
        return 10068;
    case EDQUOT:
        return 10069;
    case ESTALE:
        return 10070;
    case EREMOTE:
        return 10071;
    default:
        return err;
    }
}

int32_t SocketErrorFromResolver(int eai) {
    switch (eai) {
    case 0:
        return 0;
    case EAI_NONAME:
        return 11001;
#ifdef EAI_NODATA
    case EAI_NODATA:
        return 11004;
#endif
    case EAI_AGAIN:
        return 11002;
    case EAI_FAIL:
        return 11003;
    // The real cause is in errno here, so this must run before another call changes it.
    case EAI_SYSTEM:
        return SocketErrorFromErrno(errno);
    default:
        return 11003;
    }
}

int32_t LastSocketError() {
    return SocketErrorFromErrno(errno);
}

static_assert(sizeof(sigset_t) <= 128, "signal mask does not fit");

tNoSigPipe::tNoSigPipe() : wasPending_(false), blocked_(false) {
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    // A SIGPIPE that was already pending is not ours; the destructor must leave it for its owner.
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGPIPE);
    sigset_t *old = reinterpret_cast<sigset_t *>(oldMask_);
    // blocked_ is set only if this guard did the blocking. If SIGPIPE was blocked before, as
    // inside another guard, the destructor changes nothing.
    if (pthread_sigmask(SIG_BLOCK, &block, old) == 0)
        blocked_ = sigismember(old, SIGPIPE) == 0;
}

tNoSigPipe::~tNoSigPipe() {
    if (!blocked_)
        return;
    if (!wasPending_) {
        // Take a SIGPIPE that our own write raised while it was blocked, so it is not delivered later.
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE) == 1) {
            sigset_t pipeSet;
            sigemptyset(&pipeSet);
            sigaddset(&pipeSet, SIGPIPE);
            timespec zero{0, 0};
            int saved = errno;
            // The zero time-out makes this return at once, and errno is put back so the caller can
            // still read the error of its write.
            while (sigtimedwait(&pipeSet, nullptr, &zero) == -1 && errno == EINTR) {
            }
            errno = saved;
        }
    }
    // Must come last: unblocking before the signal is taken would deliver it.
    pthread_sigmask(SIG_SETMASK, reinterpret_cast<sigset_t *>(oldMask_), nullptr);
}

} // namespace vandrel
