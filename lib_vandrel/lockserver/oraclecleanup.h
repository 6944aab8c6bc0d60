#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "lib_base/critsec.h"
#include "lib_base/stringz.h"

namespace vandrel {

class tLockClock;

// One environment of the Oracle cleanup list: its name as first given, the interval fixed at creation, its
// state ("UNCLEAN", "CLEANING", "CLEANED") and the time its last cleanup ended (or the entry was made), on
// the clock's monotonic seconds: an interval of a day or more comes due like any other.
// Reached only through its list, under the list's lock.
class tOracleCleanupEnv {
public:
    tOracleCleanupEnv(const char *name, int32_t seconds, double now);

    const tString &GetName() const { return name_; }
    int32_t GetInterval() const { return interval_; }
    // Never due with an interval of 0; otherwise due once at least the interval has passed.
    bool IsDue(double now) const;
    const char *GetStatus() const { return state_.c_str(); }
    void SetCleaning() { state_ = "CLEANING"; }
    void SetCleaned(double now);

private:
    tString name_;
    int32_t interval_;
    tString state_;
    double start_;
};

// The shared record of which server instance cleans which Oracle environment and when: one entry per
// environment (names compared without regard to case), made by the first turn request and never removed. The
// lock commands 10, 11 and 12 of the lock engine are its users, on lock-service threads; every operation
// takes the list's lock. The clock is the lock engine's (tests give a manual one).
class tOracleCleanupList : public tCriticalSection {
public:
    explicit tOracleCleanupList(tLockClock *clock = nullptr);
    ~tOracleCleanupList() override;

    tOracleCleanupEnv *Find(const char *name);
    tOracleCleanupEnv *Add(const char *name, int32_t seconds);

    // Command 10: a new environment is added and gets the turn; a known one gets it when it is due and not
    // being cleaned. An interval of 0 never gets it.
    bool Turn(const char *name, int32_t seconds);
    // Commands 11 and 12; false for an unknown environment.
    bool BeginCleaning(const char *name);
    bool EndCleaning(const char *name);
    // The state of an environment, "" when it has no entry.
    tString GetStatus(const char *name);

private:
    tLockClock *clock_;
    std::vector<std::unique_ptr<tOracleCleanupEnv>> environments_;
};

} // namespace vandrel
