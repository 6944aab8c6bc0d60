#pragma once

// The POSIX thread and clock calls behind threads, timers and logs.

#include <cstdint>

namespace vandrel::os {

// The kernel's id of the calling thread (what "[Thread %05ld]" shows).
long GetThreadId();

void SleepMs(int ms);

// Starts a detached thread running fn(arg); returns 0 or the errno of the refusal (EAGAIN on a temporary
// shortage).
int StartDetachedThread(void *(*fn)(void *), void *arg);

constexpr int kErrAgain = 11;

// Seconds on a clock that never jumps (elapsed-time measurements).
double MonotonicSeconds();

struct tLocalTime {
    int year, month, day, hour, minute, second, millisecond;
};
tLocalTime LocalTimeNow();

} // namespace vandrel::os
