#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "lib_base/critsec.h"
#include "lib_base/stringz.h"
#include "lib_common/passwords.h"

namespace vandrel {

class tIniFile;

// One cached answer of a plain read: the value that the first read of a key returned, whether it came
// from the file or from the caller's default.
struct tConfigEntry {
    enum Type { Integer = 0, Boolean = 1, String = 2 };
    Type type = Integer;
    int32_t intValue = 0;
    bool boolValue = false;
    std::string text;
};

// The one way the program reads and writes an ini file's settings. Owns the file's tIniFile and keeps
// every answer in a cache of typed entries keyed by type letter, section and key (upper-cased, so case
// does not matter). The first answer of a read is cached, so a later read of the same key with another
// default gets the first answer until ClearCache or a write empties the cache.
// Thread-safe: every operation holds the cache's own re-entrant lock; it is the innermost lock of the
// server (nothing else is locked or logged under it except the ini file's own lock).
// Missing keys are not errors; a key longer than 254 characters fails with DoAssert.
class tConfigCache : public tCriticalSection {
public:
    explicit tConfigCache(const char *iniPath);
    ~tConfigCache() override;
    tConfigCache(const tConfigCache &) = delete;
    tConfigCache &operator=(const tConfigCache &) = delete;

    int GetInteger(const char *section, const char *key, int def);
    void GetString(const char *section, const char *key, const char *def, tString &out);
    bool GetBoolean(const char *section, const char *key, bool def);

    // Environment chain: section "name/sub", then "name", then "General", then the default
    // (cached under the first section). True when one of the three levels gave a non-empty value.
    // For the key "password" the stored form is deciphered; a value that cannot be deciphered gives
    // false and an empty text, so password callers use GetEnvPassword to tell that from "not set".
    bool GetEnvString(const char *name, const char *sub, const char *key, const char *def, tString &out);
    // Levels decide by integer: exactly 1 is true, 98 or less false, 99 or more (or missing) passes on.
    bool GetEnvBoolean(const char *name, const char *sub, const char *key, bool def);
    int GetEnvInteger(const char *name, const char *sub, const char *key, int def);
    double GetEnvDouble(const char *name, const char *sub, const char *key, double def);

    // The environment chain for a stored password (current or legacy form), deciphered.
    // A decoding failure is logged (never the value) once the cache's lock has been left.
    tSecretRead GetEnvPassword(const char *name, const char *sub, const char *key, tString &out);

    // Writes empty the cache, reload and merge the file, apply the change and rewrite the file
    // atomically; true when the file was written.
    bool WriteString(const char *section, const char *key, const char *value);
    bool WriteInteger(const char *section, const char *key, int number);
    bool DeleteSection(const char *section);
    bool DeleteKey(const char *section, const char *key);
    void ClearCache();
    // Moves on each time the cache is emptied (every write and ClearCache): an answer read under one count
    // still holds while the count has not moved.
    uint64_t Generation() const { return m_generation.load(std::memory_order_acquire); }
    // Whether the file has a section of that name (letter case aside).
    bool HasSection(const char *section);

    tString GetIniFileName() const;

    // The key material of this file's stored passwords: General/PasswordPassPhrase and
    // General/PasswordScramblerKey, the built-in values when absent. Read when the cache is created.
    tPasswordKeys GetPasswordKeys() const;
    // Makes this file's key material the process-wide one used by EncryptPassword/DecryptPassword
    // without explicit keys (the server and the client library call it once on their settings).
    void InstallPasswordKeys() const;

private:
    std::string MakeKey(char type, const char *section, const char *key) const;
    tConfigEntry *Find(const std::string &key);
    // k is MakeKey('S', section, key).
    void GetStringLocked(const std::string &k, const char *section, const char *key, const char *def,
                         tString &out);
    bool FindEnvStored(const char *name, const char *sub, const char *key, const char *def, tString &out);

    std::unique_ptr<tIniFile> m_ini;
    std::map<std::string, tConfigEntry> m_entries;
    std::atomic<uint64_t> m_generation{0};
    tPasswordKeys m_keys;
};

} // namespace vandrel
