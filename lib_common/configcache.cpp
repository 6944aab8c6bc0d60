/*
 * Answers setting reads from a map of earlier answers and goes to the ini file object only on a
 * miss. The environment reads walk three sections from the narrowest to "General": text, number
 * and password reads share one walk over string entries, while the boolean read walks integer
 * entries. Writes empty the map and draw a new generation count before they change the file, under
 * the same lock as the reads. Password text is deciphered after that lock is left, with key
 * material fixed at construction.
 */
#include "lib_common/configcache.h"

#include <cstdio>
#include <cstdlib>

#include "lib_base/assertexp.h"
#include "lib_base/consolelog.h"
#include "lib_base/translate.h"
#include "lib_common/inifile.h"

namespace vandrel {

namespace {

// Counts the whole cache key, type letter and slash included, so section and key together may have
// 252 characters.
constexpr size_t kMaxKey = 254;

// Counts of changes are drawn from one process-wide sequence, so that no two caches, nor two states of one,
// share a count.
std::atomic<uint64_t> gGenerations{0};

// fetch_add returns the old value, so the first count handed out is 1. Relaxed order is enough for
// uniqueness; the ordering towards readers comes from the release stores into m_generation.
uint64_t NextGeneration() {
    return gGenerations.fetch_add(1, std::memory_order_relaxed) + 1;
}

// ASCII only and independent of the locale: bytes outside a to z pass unchanged.
char Upper(char c) {
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

bool IsPasswordKey(const char *key) {
    static const char kName[] = "password";
    if (key == nullptr)
        return false;
    // sizeof counts the closing NUL, so nine positions are compared: "Password" matches,
    // "password1" fails at index 8. A shorter key fails at its own NUL, before anything behind it
    // is read.
    for (size_t i = 0; i < sizeof kName; ++i)
        if (Upper(key[i]) != Upper(kName[i]))
            return false;
    return true;
}

// The slash stays even without a sub: "Db" with a null sub gives "Db/", a different section from
// the second level's "Db".
std::string LevelOneSection(const char *name, const char *sub) {
    std::string section = name != nullptr ? name : "";
    section += "/";
    if (sub != nullptr)
        section += sub;
    return section;
}

void LogUndecodable(const tString &failure) {
    ConsoleLogPrintf("[ERROR] %s", failure.c_str());
}

} // namespace

tConfigCache::tConfigCache(const char *iniPath)
    : m_ini(std::make_unique<tIniFile>(iniPath)), m_generation(NextGeneration()) {
    // Read straight from the file object, so these settings leave no entries in the cache. An
    // empty value counts as absent and gives the built-in one.
    const tPasswordKeys &builtIn = BuiltInPasswordKeys();
    tString value;
    m_ini->ReadString("General", kPassPhraseSetting, builtIn.PassPhrase.c_str(), value);
    m_keys.PassPhrase = value.IsEmpty() ? builtIn.PassPhrase : value.c_str();
    m_ini->ReadString("General", kScramblerKeySetting, builtIn.ScramblerKey.c_str(), value);
    m_keys.ScramblerKey = value.IsEmpty() ? builtIn.ScramblerKey : value.c_str();
    // A phrase too short for the key is not filled up: stored passwords then fail to decode, loudly.
    if (m_keys.PassPhrase.size() < 24)
        ConsoleLogPrintf("[WARN] %s",
                         Translate("tConfigCache", "General/PasswordPassPhrase is shorter than 24 "
                                                   "characters; stored passwords cannot be read.\n"));
}

// Defined here because the header only declares tIniFile, and unique_ptr needs the complete type
// to delete it.
tConfigCache::~tConfigCache() = default;

// Type 'S', section "Db/Main" and key "Port" give "SDB/MAIN/PORT". The leading letter keeps an
// integer answer and a text answer for the same setting apart.
std::string tConfigCache::MakeKey(char type, const char *section, const char *key) const {
    std::string result(1, type);
    result += section != nullptr ? section : "";
    result += "/";
    result += key != nullptr ? key : "";
    if (result.size() > kMaxKey)
        DoAssert("stringz", __LINE__, Translate("tAutoChar", "tAutoChar Overrun on strcat"), 0);
    for (char &c : result)
        c = Upper(c);
    return result;
}

// Call with the lock held. The pointer stays good while other entries are added, but not once a
// write or ClearCache empties the map.
tConfigEntry *tConfigCache::Find(const std::string &key) {
    auto it = m_entries.find(key);
    return it != m_entries.end() ? &it->second : nullptr;
}

int tConfigCache::GetInteger(const char *section, const char *key, int def) {
    const std::string k = MakeKey('I', section, key);
    // Held over look-up, file read and insert: otherwise a write in between could empty the map
    // and the old value would then be cached after it.
    tWaiting guard(this);
    if (tConfigEntry *entry = Find(k))
        return entry->intValue;
    tConfigEntry entry;
    entry.type = tConfigEntry::Integer;
    entry.intValue = m_ini->ReadInteger(section, key, def);
    m_entries.emplace(k, entry);
    return entry.intValue;
}

bool tConfigCache::GetBoolean(const char *section, const char *key, bool def) {
    const std::string k = MakeKey('B', section, key);
    tWaiting guard(this);
    if (tConfigEntry *entry = Find(k))
        return entry->boolValue;
    tConfigEntry entry;
    entry.type = tConfigEntry::Boolean;
    entry.boolValue = m_ini->ReadBool(section, key, def);
    m_entries.emplace(k, entry);
    return entry.boolValue;
}

void tConfigCache::GetString(const char *section, const char *key, const char *def, tString &out) {
    const std::string k = MakeKey('S', section, key);
    tWaiting guard(this);
    GetStringLocked(k, section, key, def, out);
}

void tConfigCache::GetStringLocked(const std::string &k, const char *section, const char *key,
                                   const char *def, tString &out) {
    if (tConfigEntry *entry = Find(k)) {
        out = entry->text.c_str();
        return;
    }
    tString value;
    m_ini->ReadString(section, key, def, value);
    // An empty answer is not cached. FindEnvStored probes with an empty default first, and a
    // cached empty text would hide the caller's default when it reads the first section again.
    if (!value.IsEmpty()) {
        tConfigEntry entry;
        entry.type = tConfigEntry::String;
        entry.text = value.c_str();
        m_entries.emplace(k, std::move(entry));
    }
    out = value;
}

bool tConfigCache::FindEnvStored(const char *name, const char *sub, const char *key, const char *def,
                                 tString &out) {
    // The keys are made before the lock is taken, so that the lock covers the look-ups alone.
    const std::string level1 = LevelOneSection(name, sub);
    const char *sections[] = {level1.c_str(), name != nullptr ? name : "", "General"};
    const std::string keys[] = {MakeKey('S', sections[0], key), MakeKey('S', sections[1], key),
                                MakeKey('S', sections[2], key)};
    // One hold for the whole walk, so no write can change the settings between two levels.
    tWaiting guard(this);
    for (int i = 0; i < 3; ++i) {
        GetStringLocked(keys[i], sections[i], key, "", out);
        if (!out.IsEmpty())
            return true;
    }
    // Nothing was found, so the first section is read once more, now with the real default, which
    // is cached there if it is not empty.
    GetStringLocked(keys[0], sections[0], key, def, out);
    return false;
}

bool tConfigCache::GetEnvString(const char *name, const char *sub, const char *key, const char *def,
                                tString &out) {
    tString stored;
    bool found = FindEnvStored(name, sub, key, def, stored);
    // The caller's default is returned as given; only stored values are deciphered.
    if (!found || !IsPasswordKey(key)) {
        out = stored;
        return found;
    }
    // Deciphered outside the cache's lock, so that the failure can be logged at once.
    tString failure;
    if (DecodeStoredPassword(stored, out, m_keys, failure) == tSecretRead::Undecodable) {
        LogUndecodable(failure);
        out.Clear();
        return false;
    }
    return found;
}

// Deciphers whatever key it is given, without the name test of GetEnvString. Clearing out first
// leaves it empty when the result is Missing.
tSecretRead tConfigCache::GetEnvPassword(const char *name, const char *sub, const char *key, tString &out) {
    tString stored;
    out.Clear();
    if (!FindEnvStored(name, sub, key, "", stored))
        return tSecretRead::Missing;
    tString failure;
    tSecretRead result = DecodeStoredPassword(stored, out, m_keys, failure);
    if (result == tSecretRead::Undecodable)
        LogUndecodable(failure);
    return result;
}

bool tConfigCache::GetEnvBoolean(const char *name, const char *sub, const char *key, bool def) {
    // GetInteger and GetBoolean enter the same lock again, which works because it is re-entrant;
    // the outer hold keeps the levels consistent with one another.
    tWaiting guard(this);
    std::string level1 = LevelOneSection(name, sub);
    const char *sections[] = {level1.c_str(), name != nullptr ? name : "", "General"};
    for (const char *section : sections) {
        // 99 as default marks a missing key. A stored 1 gives true, 0 or 2 gives false, and 99
        // moves on to the next section.
        int value = GetInteger(section, key, 99);
        if (value <= 98)
            return value == 1;
    }
    return GetBoolean(level1.c_str(), key, def);
}

// The default travels as text through the string chain, so the answer is cached as a string entry,
// apart from those of GetInteger. The longest int, "-2147483648", needs 12 of the 16 bytes.
int tConfigCache::GetEnvInteger(const char *name, const char *sub, const char *key, int def) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", def);
    tString value;
    GetEnvString(name, sub, key, text, value);
    return tIniFile::TextToInt(value.c_str());
}

double tConfigCache::GetEnvDouble(const char *name, const char *sub, const char *key, double def) {
    char text[64];
    // A default comes back rounded to three decimals: 1.23456 becomes "1.235" and then 1.235.
    // Stored text is parsed with the digits it has.
    std::snprintf(text, sizeof text, "%.3f", def);
    tString value;
    GetEnvString(name, sub, key, text, value);
    return std::strtod(value.c_str(), nullptr);
}

bool tConfigCache::WriteString(const char *section, const char *key, const char *value) {
    tWaiting guard(this);
    // The whole map goes, not just the written key, because the write also merges the file as it
    // now stands and other settings may change with it.
    m_entries.clear();
    // Stored while the lock is held: a thread that sees the new count and reads again waits until
    // the write is done. The count moves even if the write then fails.
    m_generation.store(NextGeneration(), std::memory_order_release);
    return m_ini->WriteString(section, key, value);
}

bool tConfigCache::WriteInteger(const char *section, const char *key, int number) {
    tWaiting guard(this);
    m_entries.clear();
    m_generation.store(NextGeneration(), std::memory_order_release);
    return m_ini->WriteInteger(section, key, number);
}

bool tConfigCache::DeleteSection(const char *section) {
    tWaiting guard(this);
    m_entries.clear();
    m_generation.store(NextGeneration(), std::memory_order_release);
    return m_ini->DeleteSection(section);
}

bool tConfigCache::HasSection(const char *section) {
    if (section == nullptr || *section == '\0')
        return false;
    tWaiting guard(this);
    // Asks the file object directly, not the cache; the section pointer is only tested under the
    // lock and never handed out.
    return m_ini->FindSection(section) != nullptr;
}

bool tConfigCache::DeleteKey(const char *section, const char *key) {
    tWaiting guard(this);
    m_entries.clear();
    m_generation.store(NextGeneration(), std::memory_order_release);
    return m_ini->DeleteKey(section, key);
}

// Drops the answers only; the file object is not told to reload here.
void tConfigCache::ClearCache() {
    tWaiting guard(this);
    m_entries.clear();
    m_generation.store(NextGeneration(), std::memory_order_release);
}

tString tConfigCache::GetIniFileName() const {
    tWaiting guard(const_cast<tConfigCache *>(this));
    return m_ini->GetPath();
}

// Needs no lock, since m_keys is written in the constructor alone; the caller gets a copy.
tPasswordKeys tConfigCache::GetPasswordKeys() const {
    return m_keys;
}

// Password reads through this cache are unaffected, as they pass m_keys explicitly.
void tConfigCache::InstallPasswordKeys() const {
    if (!SetPasswordKeys(m_keys))
        ConsoleLogPrintf("[WARN] %s", Translate("tConfigCache", "The configured password key material is "
                                                                "invalid; the built-in one stays in use.\n"));
}

} // namespace vandrel
