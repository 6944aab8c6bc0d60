#pragma once

#include <atomic>
#include <cstdint>

namespace vandrel {

// The time source of the lock engine: seconds of the local day with milliseconds, for what is shown or
// written (grant times in reports and the lock-state stream); seconds of a steady clock for every interval
// a rule measures (takeover time-out, deadlock ages, the sync freeze, pool idle times), so that a step of the
// wall clock changes no lock; and the engine's one-second retry sleeps. Tests install a manual clock so that
// time rules run without sleeping. Implementations are thread-safe.
class tLockClock {
public:
    virtual ~tLockClock();
    virtual double SecondsOfDay() = 0;
    virtual void Sleep(double seconds) = 0;
    // Seconds on a clock that never jumps nor wraps (CLOCK_MONOTONIC, through the process's steady clock).
    virtual double MonotonicSeconds();
};

// Seconds from start to now, with one midnight (86400) added when the difference is negative.
inline double LockElapsed(double start, double now) {
    double d = now - start;
    return d < 0 ? d + 86400.0 : d;
}

// Local wall-clock time; the time-zone offset is cached and refreshed at most once a minute, so a reading
// costs one clock_gettime and no time-zone lookup.
class tSystemLockClock : public tLockClock {
public:
    double SecondsOfDay() override;
    void Sleep(double seconds) override;

private:
    std::atomic<int64_t> m_offsetValidUntil{0}; // epoch seconds
    std::atomic<int64_t> m_offset{0};           // local minus UTC, seconds
};

// The process-wide system clock (never destroyed).
tLockClock &SystemLockClock();

// A clock that moves only when told: Sleep advances it at once.
class tManualLockClock : public tLockClock {
public:
    explicit tManualLockClock(double start = 36000.0) : m_now(start) {}
    double SecondsOfDay() override { return m_now.load(); }
    void Sleep(double seconds) override { Advance(seconds); }
    // The seconds advanced in all (Set counts the way forward to its time of day).
    double MonotonicSeconds() override { return m_steady.load(); }
    // Time passing: both readings move. Wraps at midnight as the wall clock does.
    void Advance(double seconds);
    void Set(double secondsOfDay);
    // The wall clock set forward (or back, for a negative step) while no time passes: only the seconds of the
    // day move, as when an administrator or a time service corrects the clock.
    void StepWall(double seconds);

private:
    std::atomic<double> m_now;
    std::atomic<double> m_steady{0};
};

} // namespace vandrel
