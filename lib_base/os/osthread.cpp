/*
 * Wraps the Linux and pthread calls for thread ids, sleeping, starting detached threads and
 * reading clocks. The functions share no state and need no call order, and only the thread start
 * reports a failure to its caller.
 */
#include "lib_base/os/osthread.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace vandrel::os {

static_assert(EAGAIN == kErrAgain);

long GetThreadId() {
    return static_cast<long>(::syscall(SYS_gettid));
}

void SleepMs(int ms) {
    if (ms <= 0)
        return;
    struct timespec ts {
        // 1500 ms becomes 1 s and 500000000 ns.
        ms / 1000, (ms % 1000) * 1000000L
    };
    // nanosleep writes the unslept time back into ts, so a signal splits the sleep instead of
    // cutting it short.
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

int StartDetachedThread(void *(*fn)(void *), void *arg) {
    pthread_attr_t attr;
    if (int rc = ::pthread_attr_init(&attr); rc != 0)
        return rc;
    ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t tid;
    int rc = ::pthread_create(&tid, &attr, fn, arg);
    ::pthread_attr_destroy(&attr);
    return rc;
}

double MonotonicSeconds() {
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

tLocalTime LocalTimeNow() {
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tm;
    ::localtime_r(&ts.tv_sec, &tm);
    return {tm.tm_year + 1900,
            tm.tm_mon + 1,
            tm.tm_mday,
            tm.tm_hour,
            tm.tm_min,
            tm.tm_sec,
            static_cast<int>(ts.tv_nsec / 1000000)};
}

} // namespace vandrel::os
