// libkvapi.so shows exactly the manager, audit, audit-monitor and lock-client functions that its header
// declares, and no helper of theirs.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <set>
#include <string>

namespace {

// The expected exports, compared in both directions by the test below: a name here that the
// library lacks fails, and so does an exported name that fits the family pattern but is not here.
// A new function of these families therefore needs its entry in this set.
const std::set<std::string> kFamilies = {
    // manager
    "ZQ_GetManager",
    "ZQ_ReleaseManager",
    "ZQ_ConnectManager",
    "ZQ_DisconnectManager",
    "ZQ_ManagerIsConnected",
    "ZQ_InfoManager",
    "ZQ_InfoManager2",
    "ZQ_StartTraceManager",
    "ZQ_StartTraceManager2",
    "ZQ_StopTraceManager",
    "ZQ_StopTraceManager2",
    "ZQ_GetTraceCount",
    "ZQ_GetTraceCount2",
    "ZQ_GetTrace",
    "ZQ_GetTrace2",
    "ZQ_KillUser",
    "ZQ_KillUser2",
    "ZQ_SetMonitorAll",
    "ZQ_ErrorLog",
    "ZQ_ClearLog",
    "ZQ_ReadIniString",
    "ZQ_WriteIniString",
    "ZQ_DelSection",
    "ZQ_ReadIniInteger",
    "ZQ_WriteIniInteger",
    "ZQ_GetLockInfo",
    "ZQ_SetConnectionEnable",
    "ZQ_IsConnectionEnabled",
    "ZQ_GetQorMode",
    "ZQ_DiagLog",
    "ZQ_DiagFile",
    "ZQ_DiagMiscInfo",
    "ZQ_SetAuthenticationManager",
    // audit and audit monitor
    "ZQ_GetAudit",
    "ZQ_ReleaseAudit",
    "ZQ_ConnectAudit",
    "ZQ_DisconnectAudit",
    "ZQ_AuditIsConnected",
    "ZQ_WriteAudit",
    "ZQ_WriteAudit2",
    "ZQ_WriteAppLog",
    "ZQ_WriteAuditCustom",
    "ZQ_AuditUser",
    "ZQ_GetAuditMonitor",
    "ZQ_ReleaseAuditMonitor",
    "ZQ_ConnectAuditMonitor",
    "ZQ_DisconnectAuditMonitor",
    "ZQ_AuditMonitorStats",
    "ZQ_AuditMonitorGetConfig",
    "ZQ_AuditMonitorSetConfig",
    "ZQ_AuditMonitorErrorLog",
    "ZQ_AuditMonitorClearLog",
    // lock client
    "ZQ_GetLockClient",
    "ZQ_ReleaseLockClient",
    "ZQ_ConnectLockClient",
    "ZQ_DisconnectLockClient",
    "ZQ_LockClientIsConnected",
    "ZQ_LockClientRLock",
    "ZQ_LockClientRMultLock",
    "ZQ_LockClientRUnLock",
    "ZQ_LockClientFLock",
    "ZQ_LockClientFUnLock",
    "ZQ_LockClientVLock",
    "ZQ_LockClientISVLock",
    "ZQ_LockClientVUnLock",
    "ZQ_LockClientSetStruct",
    "ZQ_LockClientGetStruct",
    "ZQ_LockClientFreeCacheStruct",
    "ZQ_LockClientNextRecno",
    "ZQ_LockClientSetRecCount",
    "ZQ_LockClientLockOwnerInfo",
    "ZQ_LockClientRecCount",
    "ZQ_LockClientSetOpen",
    "ZQ_LockClientGetOpen",
    "ZQ_LockClientSetCache",
    "ZQ_LockClientGetCache",
    "ZQ_LockClientSetClose",
    "ZQ_LockClientSetOwnerInfo",
    "ZQ_LockClientSetUsersCnt",
    "ZQ_LockClientGetLocation",
    "ZQ_LockClientSetLocation",
    "ZQ_LockClientClearLocation",
    "ZQ_LockClientLockStats",
    "ZQ_LockClientLoadLocks",
    "ZQ_LockClientSaveLocks",
    "ZQ_LockCommand",
};

TEST(PeerExports, TheLibraryShowsEachFunctionOfTheFamiliesAndNoOther) {
    // Reads the dynamic symbol table without the undefined symbols, which are imports, and prints
    // bare names, one per line.
    std::string command =
        std::string("nm -D --defined-only --format=just-symbols '") + KVAPI_LIBRARY_PATH + "'";
    FILE *pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> exported;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string name(line);
        // Cuts the line end. For a blank line the search gives npos, and npos + 1 wraps to 0, so
        // the whole string is erased.
        name.erase(name.find_last_not_of("\r\n") + 1);
        // Drops a symbol version, so "name@@V1" is stored as "name". Without an '@' the npos
        // length keeps the full name.
        exported.insert(name.substr(0, name.find('@')));
    }
    // popen succeeds even when the shell cannot run nm, so the failure shows only in this exit
    // status.
    ASSERT_EQ(::pclose(pipe), 0);

    for (const std::string &name : kFamilies)
        EXPECT_TRUE(exported.count(name)) << name << " is missing";
    // Names of these families that the list does not hold would be helpers leaking out.
    const std::regex family(
        "ZQ_.*(Manager|Audit|LockClient|LockCommand|IniString|IniInteger|Trace|KillUser|Diag).*");
    // Matches the pattern through "Manager" but is not in the set above. It is tolerated here, not
    // required.
    const std::set<std::string> library = {"ZQ_ErrorCountManager"};
    for (const std::string &name : exported) {
        // The whole name must match, so it has to begin with "ZQ_"; a mangled C++ name beginning
        // with "_Z" is passed over. Names such as ZQ_ErrorLog or ZQ_GetLockInfo hold none of the
        // pattern's words, so only the first loop checks them.
        if (std::regex_match(name, family) && !library.count(name)) {
            EXPECT_TRUE(kFamilies.count(name)) << name << " is exported but not declared";
        }
    }
}

} // namespace
