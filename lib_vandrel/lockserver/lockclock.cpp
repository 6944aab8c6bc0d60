/*
 * Supplies a clock on the process's real time and a manual one that moves only when told. The base
 * class's MonotonicSeconds serves the system clock, while the manual clock keeps m_now and
 * m_steady apart: Set and Advance move both, StepWall only m_now.
 */
#include "lib_vandrel/lockserver/lockclock.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>
#include <time.h>

namespace vandrel {

tLockClock::~tLockClock() = default;

double tSystemLockClock::SecondsOfDay() {
    // The coarse clock is a memory read; its tick (a few milliseconds) is finer than any lock-age rule needs.
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME_COARSE, &ts);
    int64_t secs = ts.tv_sec;
    if (secs >= m_offsetValidUntil.load(std::memory_order_relaxed)) {
        time_t t = static_cast<time_t>(secs);
        struct tm local {};
        localtime_r(&t, &local);
        m_offset.store(local.tm_gmtoff, std::memory_order_relaxed);
        // The cached offset holds to the next whole minute: read at second 125, it serves until
        // 180.
        m_offsetValidUntil.store(secs + 60 - secs % 60, std::memory_order_relaxed);
    }
    int64_t localSecs = secs + m_offset.load(std::memory_order_relaxed);
    // A remainder keeps its sign, so a day is added before the second one: -14400 gives 72000.
    int64_t ofDay = ((localSecs % 86400) + 86400) % 86400;
    return static_cast<double>(ofDay) + static_cast<double>(ts.tv_nsec / 1000000) / 1000.0;
}

void tSystemLockClock::Sleep(double seconds) {
    if (seconds > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

tLockClock &SystemLockClock() {
    static tSystemLockClock *clock = new tSystemLockClock();
    return *clock;
}

double tLockClock::MonotonicSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void tManualLockClock::Set(double secondsOfDay) {
    // An earlier time of day counts as tomorrow's: from 86000 to 100 adds 500 steady seconds.
    m_steady.store(m_steady.load() + LockElapsed(m_now.load(), secondsOfDay));
    m_now.store(secondsOfDay);
}

void tManualLockClock::StepWall(double seconds) {
    double v = std::fmod(m_now.load() + seconds, 86400.0);
    m_now.store(v < 0 ? v + 86400.0 : v);
}

void tManualLockClock::Advance(double seconds) {
    if (seconds > 0)
        m_steady.store(m_steady.load() + seconds);
    double v = m_now.load() + seconds;
    while (v >= 86400.0)
        v -= 86400.0;
    m_now.store(v);
}

} // namespace vandrel
