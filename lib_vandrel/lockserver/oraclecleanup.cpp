/*
 * Keeps the list of cleanup environments and decides who may clean one and when. Turn creates an
 * entry on first request and afterwards answers from its interval and state; BeginCleaning and
 * EndCleaning move that state on, and EndCleaning restarts the interval. Public operations hold
 * the list's lock and call Find or Add, which take it again, so the lock has to allow re-entry by
 * the same thread.
 */
#include "lib_vandrel/lockserver/oraclecleanup.h"

#include <strings.h>

#include <string_view>

#include "lib_vandrel/lockserver/lockclock.h"

namespace vandrel {

tOracleCleanupEnv::tOracleCleanupEnv(const char *name, int32_t seconds, double now)
    : name_(name ? name : ""), interval_(seconds), state_("UNCLEAN"), start_(now) {}

bool tOracleCleanupEnv::IsDue(double now) const {
    // With an interval of 3600 and a start of 100, the entry is due from 3700 on.
    return interval_ != 0 && now - start_ >= interval_;
}

void tOracleCleanupEnv::SetCleaned(double now) {
    state_ = "CLEANED";
    start_ = now;
}

tOracleCleanupList::tOracleCleanupList(tLockClock *clock) : clock_(clock ? clock : &SystemLockClock()) {}

tOracleCleanupList::~tOracleCleanupList() = default;

tOracleCleanupEnv *tOracleCleanupList::Find(const char *name) {
    tWaiting guard(this);
    const char *wanted = name ? name : "";
    for (auto &env : environments_)
        if (strcasecmp(env->GetName().c_str(), wanted) == 0)
            return env.get();
    return nullptr;
}

tOracleCleanupEnv *tOracleCleanupList::Add(const char *name, int32_t seconds) {
    tWaiting guard(this);
    // No check for an existing name is made here; Turn calls Find first under the same lock.
    // Entries are held by pointer, so those handed out stay valid when the vector grows.
    environments_.push_back(std::make_unique<tOracleCleanupEnv>(name, seconds, clock_->MonotonicSeconds()));
    return environments_.back().get();
}

bool tOracleCleanupList::Turn(const char *name, int32_t seconds) {
    if (seconds == 0)
        return false;
    tWaiting guard(this);
    tOracleCleanupEnv *env = Find(name);
    if (env == nullptr) {
        // The new entry's interval starts now, so the next request has to wait for it to pass.
        Add(name, seconds);
        return true;
    }
    // The string_view makes this a comparison of characters; two plain char pointers would compare
    // addresses.
    return env->IsDue(clock_->MonotonicSeconds()) && std::string_view(env->GetStatus()) != "CLEANING";
}

bool tOracleCleanupList::BeginCleaning(const char *name) {
    tWaiting guard(this);
    tOracleCleanupEnv *env = Find(name);
    if (env != nullptr)
        env->SetCleaning();
    return env != nullptr;
}

bool tOracleCleanupList::EndCleaning(const char *name) {
    tWaiting guard(this);
    tOracleCleanupEnv *env = Find(name);
    if (env != nullptr)
        env->SetCleaned(clock_->MonotonicSeconds());
    return env != nullptr;
}

tString tOracleCleanupList::GetStatus(const char *name) {
    tWaiting guard(this);
    tOracleCleanupEnv *env = Find(name);
    return env ? tString(env->GetStatus()) : tString();
}

} // namespace vandrel
