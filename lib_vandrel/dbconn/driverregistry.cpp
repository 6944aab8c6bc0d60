/*
 * Keeps a process-wide table from DBMS name to driver entry and builds database connections out of
 * it. One mutex guards the table; lookups copy entries out, so makers and housekeeping hooks run
 * with the mutex free. CreateDBConnection checks the Oracle client's setup where needed, looks the
 * driver up, lets its maker build the object, then applies read-only and SetUp in that order. A
 * name must be registered before a connection is asked for, otherwise the result is null.
 */
#include "lib_vandrel/dbconn/driverregistry.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "lib_base/translate.h"
#include "lib_common/errorlog.h"
#include "lib_vandrel/dbconn/dbconnection.h"

namespace vandrel {

namespace {

struct tRegistry {
    std::mutex lock;
    std::map<std::string, tDriverEntry> drivers;
};

tRegistry &Registry() {
    // A function-local static is built on first use, so a driver may register during the static
    // initialisation of another source file.
    static tRegistry registry;
    return registry;
}

const char *Tr(const char *text) {
    return Translate("CreateDBConnection", text);
}

// Oracle through its call interface finds its services in TNS_ADMIN/tnsnames.ora.
bool OracleNamesReachable() {
    const char *dir = std::getenv("TNS_ADMIN");
    if (dir == nullptr || *dir == '\0') {
        LogError(Tr("[ERROR][ORACLE] Environment variable TNS_ADMIN not found. Configure the environment "
                    "variable."),
                 false, 0, 1);
        return false;
    }
    // With the error_code overload a path that cannot be examined does not throw; it counts as a
    // missing file.
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::path(dir) / "tnsnames.ora", ec)) {
        tString text;
        text.sprintf(Tr("[ERROR][ORACLE] File tnsnames.ora does not exist on %s."), dir);
        LogError(text.c_str(), false, 0, 1);
        return false;
    }
    return true;
}

} // namespace

void RegisterDriver(const char *dbmsName, tDriverEntry entry) {
    tRegistry &registry = Registry();
    std::lock_guard<std::mutex> guard(registry.lock);
    registry.drivers[dbmsName] = std::move(entry);
}

void UnregisterDriver(const char *dbmsName) {
    tRegistry &registry = Registry();
    std::lock_guard<std::mutex> guard(registry.lock);
    registry.drivers.erase(dbmsName);
}

bool FindDriver(const char *dbmsName, tDriverEntry &entry) {
    tRegistry &registry = Registry();
    std::lock_guard<std::mutex> guard(registry.lock);
    auto found = registry.drivers.find(dbmsName);
    // An entry with an empty maker counts as not registered, and the caller's entry stays
    // untouched.
    if (found == registry.drivers.end() || !found->second.makeConnection)
        return false;
    entry = found->second;
    return true;
}

void RunDriverHousekeeping() {
    // Hooks are collected under the lock and called after it is released: the mutex is not
    // recursive, so a hook that used the registry would otherwise deadlock.
    std::vector<void (*)()> hooks;
    {
        tRegistry &registry = Registry();
        std::lock_guard<std::mutex> guard(registry.lock);
        for (const auto &[name, entry] : registry.drivers)
            if (entry.housekeeping != nullptr &&
                std::find(hooks.begin(), hooks.end(), entry.housekeeping) == hooks.end())
                hooks.push_back(entry.housekeeping);
    }
    for (void (*hook)() : hooks)
        hook();
}

std::unique_ptr<tDBConnection> CreateDBConnection(const tString &dbmsName, const tString &alias,
                                                  const tString &user, const tString &password,
                                                  bool optionsGiven, bool readOnly) {
    const char *name = dbmsName.c_str();
    if (std::strcmp(name, "ORACLE") == 0 || std::strcmp(name, "TIBERO") == 0) {
        bool viaODBC = tDBConnection::GetConfigBool(name, alias.c_str(), "OracleODBC", false);
        if (!viaODBC && !optionsGiven && !OracleNamesReachable())
            return nullptr;
    }
    tDriverEntry driver;
    if (!FindDriver(name, driver))
        return nullptr;
    std::unique_ptr<tDBConnection> connection =
        driver.makeConnection(name, alias.c_str(), user.c_str(), password.c_str());
    if (!connection)
        return nullptr;
    // Read-only is set before SetUp, so SetUp already runs on a connection in its final mode.
    if (readOnly)
        connection->SetReadOnly(true);
    connection->SetUp();
    return connection;
}

} // namespace vandrel
