/*
 * Loads ./kvapi.ini on the first lookup that finds it and serves the client's settings from that
 * single parsed object. The plain getters return the caller's default while there is no file, and
 * the typed settings build on them or on the object itself, adding limits and fallbacks. The log
 * switches keep their first answer in atomics of their own, so later log calls neither lock nor
 * look at the file.
 */
#include "client/clientconfig.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>

#include "lib_base/consolelog.h"
#include "lib_base/translate.h"
#include "lib_common/commbuffer.h"
#include "lib_common/configcache.h"
#include "lib_common/deadpeer.h"

namespace vandrel {

namespace {

constexpr const char *kIniName = "./kvapi.ini";
constexpr const char *kGeneral = "GENERAL";

std::mutex gConfigLock;
// Set at most once under gConfigLock and then kept until ResetForTest, which is why Get can hand
// out a bare pointer that outlives the lock.
std::unique_ptr<tConfigCache> gConfig;

// -1 unknown, 0 off, 1 on.
std::atomic<int> gClientLog{-1};
std::atomic<int> gApiTrace{-1};
std::atomic<int> gCacheTrace{-1};

// The first answer sticks, even an "off" given because the file was missing: a file that appears
// later is seen by the getters but not by a switch already asked.
bool Switch(std::atomic<int> &state, const char *key) {
    int known = state.load(std::memory_order_relaxed);
    if (known >= 0)
        return known == 1;
    tConfigCache *config = tClientConfig::Get();
    bool on = config != nullptr && config->GetBoolean(kGeneral, key, false);
    state.store(on ? 1 : 0, std::memory_order_relaxed);
    return on;
}

} // namespace

tConfigCache *tClientConfig::Get() {
    {
        std::lock_guard<std::mutex> guard(gConfigLock);
        if (gConfig)
            return gConfig.get();
    }
    // With an error code the check returns false on failure instead of throwing. A missing file is
    // not remembered, so each call looks again.
    std::error_code ignored;
    if (!std::filesystem::is_regular_file(kIniName, ignored))
        return nullptr;
    // Read outside the lock: reading may log, and the library's first log line reads its log settings from
    // here. A second reader meanwhile is harmless; the first one kept serves everybody.
    auto read = std::make_unique<tConfigCache>(kIniName);
    std::lock_guard<std::mutex> guard(gConfigLock);
    // Another thread may have stored its object since the first check. Replacing it would
    // invalidate pointers already handed out, so the later copy is dropped.
    if (!gConfig)
        gConfig = std::move(read);
    return gConfig.get();
}

bool tClientConfig::ClientLog() {
    return Switch(gClientLog, "ClientLog");
}

bool tClientConfig::ApiTrace() {
    return Switch(gApiTrace, "ZQAPITrace");
}

bool tClientConfig::CacheTrace() {
    return Switch(gCacheTrace, "CacheTrace");
}

int tClientConfig::GetInteger(const char *section, const char *key, int def) {
    tConfigCache *config = Get();
    return config != nullptr ? config->GetInteger(section, key, def) : def;
}

bool tClientConfig::GetBoolean(const char *section, const char *key, bool def) {
    tConfigCache *config = Get();
    return config != nullptr ? config->GetBoolean(section, key, def) : def;
}

tString tClientConfig::GetString(const char *section, const char *key, const char *def) {
    tString out(def);
    if (tConfigCache *config = Get())
        config->GetString(section, key, def, out);
    return out;
}

// Pointers obtained from Get dangle after this, so no other thread may still be using the
// settings.
void tClientConfig::ResetForTest() {
    std::lock_guard<std::mutex> guard(gConfigLock);
    gConfig.reset();
    gClientLog.store(-1);
    gApiTrace.store(-1);
    gCacheTrace.store(-1);
}

tHandshakeKeys tClientSettings::HandshakeKeys() {
    return ReadHandshakeKeys(tClientConfig::Get());
}

tString tClientSettings::SqlTextPassPhrase() {
    return ReadSqlTextPassPhrase(tClientConfig::Get());
}

tPasswordKeys tClientSettings::PasswordKeys() {
    tConfigCache *config = tClientConfig::Get();
    if (config == nullptr)
        return GetPasswordKeys();
    // A file without its own key material leaves the process's (in the server, that of its own settings).
    tString phrase, scrambler;
    config->GetString(kGeneral, kPassPhraseSetting, "", phrase);
    config->GetString(kGeneral, kScramblerKeySetting, "", scrambler);
    // One non-empty entry is enough to select the file's keys: a phrase without a scrambler still
    // takes them.
    return phrase.IsEmpty() && scrambler.IsEmpty() ? GetPasswordKeys() : config->GetPasswordKeys();
}

int tClientSettings::ReplyTimeout() {
    int seconds = tClientConfig::GetInteger(kGeneral, "ReplyTimeout", 300);
    // Negative values become 0: -5 gives 0, a missing entry 300.
    return seconds < 0 ? 0 : seconds;
}

tDeadPeerSettings tClientSettings::DeadPeer() {
    return ReadDeadPeerSettings(tClientConfig::Get());
}

int32_t tClientSettings::MaxReplySize() {
    int size = tClientConfig::GetInteger(kGeneral, "MaxReplySize", kDefaultMaxMessageSize);
    // The setting can only raise the limit; anything below the default, negative values included,
    // yields the default.
    return size < kDefaultMaxMessageSize ? kDefaultMaxMessageSize : size;
}

tClientSettings::tTLS tClientSettings::TLS() {
    tTLS tls;
    tls.VerifyPeer = tClientConfig::GetBoolean(kGeneral, "TLSVerifyPeer", true);
    tls.Required = tClientConfig::GetBoolean(kGeneral, "TLSRequired", false);
    tls.CAFile = tClientConfig::GetString(kGeneral, "TLSCAFile", "");
    return tls;
}

tConsoleLogSettings LibraryLogSettings() {
    tConsoleLogSettings s;
    s.file = tClientConfig::GetString(kGeneral, "LogFile", "");
    s.file.Trim();
    // A name of blanks only is empty after the trim and leaves the log file off.
    s.enabled = !s.file.IsEmpty();
    s.standardError = tClientConfig::GetBoolean(kGeneral, "LogToStdErr", false);
    s.maxSize = tClientConfig::GetInteger(kGeneral, "LogMaxSize", s.maxSize);
    return s;
}

void LogClient(const char *tag, const char *format, ...) {
    if (!tClientConfig::ClientLog())
        return;
    char text[10240];
    va_list args;
    va_start(args, format);
    // Longer text is cut to 10239 characters plus the NUL. A translation must keep the conversions
    // of format in type and order, since args was built for those.
    std::vsnprintf(text, sizeof text, Translate("tQORClient", format), args);
    va_end(args);
    ConsoleLogTagged(tag, text);
}

} // namespace vandrel
