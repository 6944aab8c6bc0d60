/*
 * Implements the server state that a lock engine sees when it runs alone or under test. Mode,
 * master state and link are whatever the setters left there, and the client lists are strings kept
 * under m_mutex. Oracle cleanup calls pass straight to a tOracleCleanupList that shares this
 * host's clock.
 */
#include "lib_vandrel/lockserver/lockhost.h"

#if __has_include("lib_common/errorlog.h")
#include "lib_common/errorlog.h"
#define VANDREL_HAVE_ERRORLOG 1
#else
#include "lib_base/consolelog.h"
#endif
#include "lib_vandrel/lockserver/lockclock.h"
#include "lib_vandrel/lockserver/lockengine.h"
#include "lib_vandrel/lockserver/oraclecleanup.h"

namespace vandrel {

const char *GetLockClientStatusName(int32_t status) {
    static const char *const names[] = {"OK", "INIT", "CONNECT", "RECOVER", "OFF", "INVALID_BUILD"};
    // The names stand in the order of the kLink values, so a new status needs both its name here
    // and a wider range test.
    return status >= 0 && status <= 5 ? names[status] : "UNKNOWN";
}

tMirrorLink::~tMirrorLink() = default;
tLockEngineHost::~tLockEngineHost() = default;

// m_clock is declared before m_oracle and so is set, with null already replaced, when the list
// receives it.
tLockEngineHostDefault::tLockEngineHostDefault(tLockClock *clock)
    : m_clock(clock ? clock : &SystemLockClock()), m_oracle(std::make_unique<tOracleCleanupList>(m_clock)) {}

// Defined here because the header only forward-declares tOracleCleanupList, and unique_ptr needs
// the full type to delete it.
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

// With this host EnableMirrorSync leaves the engine without a mirror, even when a link was set.
std::unique_ptr<tRecordLockEngine> tLockEngineHostDefault::CreateMirrorClient(tMirrorLink *, bool) {
    return nullptr;
}

bool tLockEngineHostDefault::OracleCleanupTurn(const char *environment, int32_t intervalSeconds) {
    return m_oracle->Turn(environment, intervalSeconds);
}

bool tLockEngineHostDefault::OracleCleanupBegin(const char *environment) {
    return m_oracle->BeginCleaning(environment);
}

bool tLockEngineHostDefault::OracleCleanupEnd(const char *environment) {
    return m_oracle->EndCleaning(environment);
}

void tLockEngineHostDefault::WriteErrorLog(const char *text) {
#ifdef VANDREL_HAVE_ERRORLOG
    LogError(text, false, 0, true);
#else
    ConsoleLogPrintf("%s\n", text);
#endif
}

} // namespace vandrel
