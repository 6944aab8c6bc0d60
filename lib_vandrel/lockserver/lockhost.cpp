#include "lib_vandrel/lockserver/lockhost.h"

#include <strings.h>

#if __has_include("lib_common/errorlog.h")
#include "lib_common/errorlog.h"
#define VANDREL_HAVE_ERRORLOG 1
#else
#include "lib_base/consolelog.h"
#endif
#include "lib_vandrel/lockserver/lockclock.h"
#include "lib_vandrel/lockserver/lockengine.h"

namespace vandrel {

const char *GetLockClientStatusName(int32_t status) {
    static const char *const names[] = {"OK", "INIT", "CONNECT", "RECOVER", "OFF", "INVALID_BUILD"};
    return status >= 0 && status <= 5 ? names[status] : "UNKNOWN";
}

tMirrorLink::~tMirrorLink() = default;
tLockEngineHost::~tLockEngineHost() = default;

tLockEngineHostDefault::tLockEngineHostDefault(tLockClock *clock)
    : m_clock(clock ? clock : &SystemLockClock()) {}

tLockEngineHostDefault::~tLockEngineHostDefault() = default;

const char *tLockEngineHostDefault::GetModeName() {
    switch (m_mode) {
    case kModeMaster:
        return "MASTER";
    case kModeSlave:
        return "SLAVE";
    default:
        return "STANDALONE";
    }
}

void tLockEngineHostDefault::GetLockClientList(tString &out) {
    std::lock_guard<std::mutex> guard(m_mutex);
    out += m_clientList.c_str();
}

void tLockEngineHostDefault::SetLockClientList(const std::string &list) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_clientList = list;
}

void tLockEngineHostDefault::SetRememberedClientList(const char *list) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_remembered = list ? list : "";
}

std::string tLockEngineHostDefault::GetRememberedClientList() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_remembered;
}

std::unique_ptr<tRecordLockEngine> tLockEngineHostDefault::CreateMirrorClient(tMirrorLink *, bool) {
    return nullptr;
}

tLockEngineHostDefault::tOracleEnv *tLockEngineHostDefault::FindOracle(const char *environment) {
    const char *name = environment ? environment : "";
    for (auto &env : m_oracle)
        if (strcasecmp(env.name.c_str(), name) == 0)
            return &env;
    return nullptr;
}

bool tLockEngineHostDefault::OracleCleanupTurn(const char *environment, int32_t intervalSeconds) {
    std::lock_guard<std::mutex> guard(m_mutex);
    tOracleEnv *env = FindOracle(environment);
    if (!env) {
        m_oracle.push_back({environment ? environment : "", intervalSeconds, 0, m_clock->SecondsOfDay()});
        return true;
    }
    bool due = env->interval > 0 && LockElapsed(env->start, m_clock->SecondsOfDay()) >= env->interval;
    return due && env->state != 1;
}

bool tLockEngineHostDefault::OracleCleanupBegin(const char *environment) {
    std::lock_guard<std::mutex> guard(m_mutex);
    tOracleEnv *env = FindOracle(environment);
    if (!env)
        return false;
    env->state = 1;
    return true;
}

bool tLockEngineHostDefault::OracleCleanupEnd(const char *environment) {
    std::lock_guard<std::mutex> guard(m_mutex);
    tOracleEnv *env = FindOracle(environment);
    if (!env)
        return false;
    env->state = 2;
    env->start = m_clock->SecondsOfDay();
    return true;
}

void tLockEngineHostDefault::WriteErrorLog(const char *text) {
#ifdef VANDREL_HAVE_ERRORLOG
    LogError(text, false, 0, true);
#else
    ConsoleLogPrintf("%s\n", text);
#endif
}

} // namespace vandrel
