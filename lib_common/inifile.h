#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "lib_base/critsec.h"
#include "lib_base/stringz.h"

namespace vandrel {

struct tIniKey {
    tString Name;  // letter case of its first writing
    tString Value; // without surrounding blanks and one pair of quotes
};

struct tIniSection {
    tString Name; // letter case of its first header
    std::vector<std::unique_ptr<tIniKey>> Keys;

    tIniKey *Find(const char *key) const;
};

// One ini file held in memory as sections of key/value texts. Read when created; lookups answer from memory;
// every change first reloads the file (the model becomes what the file holds), applies itself and rewrites
// the whole file atomically (temporary file beside it, flushed, renamed over the original, mode kept; a new
// file that holds a password key is created with mode 0600). Section and key names compare without regard
// to ASCII case.
// Reached through its configuration cache, whose lock serialises all calls; the writes also take the file's
// own lock. A missing or unreadable file reads as no sections; a change that cannot be written after four
// attempts, 100 ms apart, returns false (the model keeps the change).
class tIniFile {
public:
    explicit tIniFile(const char *path);
    virtual ~tIniFile();
    tIniFile(const tIniFile &) = delete;
    tIniFile &operator=(const tIniFile &) = delete;

    // Stores whichever argument is given, then reads the file into the model, which it replaces; a file that
    // cannot be opened leaves the model as it was.
    void Load(const char *path, const char *defaultSection);
    // Rewrites the whole file from the model; false when it could not be written completely.
    bool Save();

    // A null section means the default section.
    tIniKey *FindKey(const char *section, const char *key) const;
    tIniSection *FindSection(const char *section) const;
    // With a null key: the section's key names joined with commas.
    void ReadString(const char *section, const char *key, const char *def, tString &out) const;
    int32_t ReadInteger(const char *section, const char *key, int32_t def) const;
    bool ReadBool(const char *section, const char *key, bool def) const;

    bool WriteString(const char *section, const char *key, const char *value);
    bool WriteInteger(const char *section, const char *key, int32_t number);
    bool WriteBool(const char *section, const char *key, bool flag);
    bool DeleteSection(const char *section);
    bool DeleteKey(const char *section, const char *key);

    const tString &GetPath() const { return m_path; }
    int32_t SectionCount() const { return int32_t(m_sections.size()); }
    const tIniSection *GetSection(int32_t index) const;
    // The file's text as Save writes it.
    tString BuildText() const;

    // The standard text-to-integer rule: leading blanks, an optional sign, digits up to the first other
    // character; no digits give 0 (values beyond 32 bits are clamped).
    static int32_t TextToInt(const char *text);

private:
    void ParseLine(char *line, tIniSection *&current);
    const char *SectionName(const char *section) const;
    bool HoldsPasswords() const;
    template <typename Fn> bool ApplyAndSave(Fn change);

    std::vector<std::unique_ptr<tIniSection>> m_sections;
    tString m_path;
    tString m_defaultSection;
    tCriticalSection m_lock;
};

// Writes text to path atomically: a temporary file in the same directory, every byte checked, flushed to
// disk, renamed over the original. An existing file keeps its mode; a new one gets newFileMode. False on any
// failure, with the original untouched.
bool WriteFileAtomically(const char *path, const char *text, int32_t length, unsigned newFileMode);

} // namespace vandrel
