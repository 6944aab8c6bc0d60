/*
 * Supplies the console log's settings through a callback: the attached cache pointer is held in an
 * atomic, and the registered provider reads its entries afresh on each call.
 */
#include "lib_common/consolelogconfig.h"

#include <atomic>

#include "lib_base/consolelog.h"
#include "lib_common/configcache.h"
#include "lib_common/format.h"

namespace vandrel {

namespace {

std::atomic<tConfigCache *> g_cache{nullptr};

tConsoleLogSettings ReadFromCache() {
    tConsoleLogSettings s;
    tConfigCache *cache = g_cache.load();
    // A call that overlaps a detach can find null here and then returns the defaults.
    if (!cache)
        return s;
    s.enabled = cache->GetBoolean("GENERAL", "ConsoleLog", true);
    s.maxSize = cache->GetInteger("GENERAL", "ConsoleMaxSize", s.maxSize);
    tString def = GetProgramDir() + "dbconsole.log";
    cache->GetString("GENERAL", "ConsoleFile", def.c_str(), s.file);
    // A relative name is relative to the program directory, never to the process's current one.
    if (!s.file.IsEmpty() && s.file[0] != '/' && s.file[0] != '\\')
        s.file = GetProgramDir() + s.file.c_str();
    return s;
}

} // namespace

void UseConsoleLogSettingsFrom(tConfigCache *cache) {
    // Stored before the provider is registered, so that its first call already finds the cache.
    g_cache.store(cache);
    SetConsoleLogSettingsProvider(cache ? &ReadFromCache : nullptr);
}

} // namespace vandrel
