/*
 * Parses section and key lines into memory, answers lookups from there and writes the model back
 * as text. Load feeds each line to ParseLine, which carries the current section from line to line;
 * BuildText does the reverse. The write and delete methods pass a change function to ApplyAndSave,
 * which reloads, applies it and saves under the lock. Comment lines are not kept in the model, so
 * a successful write drops them from the file.
 */
#include "lib_common/inifile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib_base/datasource.h"
#include "lib_base/misc.h"
#include "lib_base/os/osthread.h"

namespace vandrel {

namespace {

constexpr int32_t kLineBuffer = 1024;
// Four attempts have three pauses between them, so a change that keeps failing holds its caller,
// and the lock, for at least 300 ms.
constexpr int kSaveAttempts = 4;
constexpr int kRetryMs = 100;

// Bytes outside A to Z pass unchanged whatever the locale, so accented letters must match exactly.
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool SameName(const char *a, const char *b) {
    if (a == nullptr || b == nullptr)
        return a == b;
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (Lower(*a) != Lower(*b))
            return false;
    // True only if both texts ended together: "Key" against "Keys" compares NUL with "s" here.
    return *a == *b;
}

bool ContainsNoCase(const char *text, const char *part) {
    size_t n = std::strlen(part);
    for (; *text != '\0'; ++text) {
        size_t i = 0;
        while (i < n && text[i] != '\0' && Lower(text[i]) == Lower(part[i]))
            ++i;
        if (i == n)
            return true;
    }
    return false;
}

void TrimBlanks(std::string &s) {
    size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) {
        s.clear();
        return;
    }
    // Only spaces are trimmed; tabs stay.
    size_t e = s.find_last_not_of(' ');
    s = s.substr(b, e - b + 1);
}

void Unquote(std::string &s) {
    // The size test keeps a lone quote from counting as both ends. Quotes of different kinds at
    // the two ends stay.
    if (s.size() >= 2 && ((s.front() == '"' && s.back() == '"') || (s.front() == '\'' && s.back() == '\'')))
        s = s.substr(1, s.size() - 2);
}

bool WriteAll(int fd, const char *text, int32_t length) {
    int32_t done = 0;
    while (done < length) {
        // write may take fewer bytes than asked, so the loop goes on from where it stopped; a
        // result of 0 counts as failure, or the loop might never end.
        ssize_t n = ::write(fd, text + done, size_t(length - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += int32_t(n);
    }
    return done == length;
}

} // namespace

bool WriteFileAtomically(const char *path, const char *text, int32_t length, unsigned newFileMode) {
    if (path == nullptr || *path == '\0' || length < 0 || (text == nullptr && length > 0))
        return false;
    // Write through a symbolic link to the file it names, so that the link stays.
    std::string target = path;
    // realpath fails for a file that does not exist yet; the path is then used as given. Its
    // result is allocated with malloc, hence the free.
    if (char *real = ::realpath(path, nullptr)) {
        target = real;
        std::free(real);
    }
    mode_t mode = mode_t(newFileMode & 07777);
    struct stat st;
    if (::stat(target.c_str(), &st) == 0) {
        // Renaming over a device or pipe would replace it with an ordinary file.
        if (!S_ISREG(st.st_mode))
            return false;
        mode = st.st_mode & 07777;
    }
    size_t slash = target.rfind('/');
    // "a.ini" gives ".", "/a.ini" gives "/" and "/etc/a.ini" gives "/etc".
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    // The temporary file sits beside the target because rename cannot cross file systems.
    std::string temp = target + ".XXXXXX";
    int fd = ::mkstemp(temp.data()); // created with mode 0600
    if (fd < 0)
        return false;
    // The final mode is set after the content, so the text is not readable by others while it is
    // being written. The flush must come before the rename, or a crash could leave the name on an
    // incomplete file.
    bool ok = WriteAll(fd, text, length) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    struct stat written;
    ok = ok && ::fstat(fd, &written) == 0 && written.st_size == length;
    // close stands first so that it runs even after an earlier failure; otherwise the descriptor
    // would leak.
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    // Make the rename itself durable.
    int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The new content is already in place, so a failure here does not change the result.
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

tIniKey *tIniSection::Find(const char *key) const {
    for (const auto &k : Keys)
        if (SameName(k->Name.c_str(), key))
            return k.get();
    return nullptr;
}

tIniFile::tIniFile(const char *path) {
    Load(path, nullptr);
}

tIniFile::~tIniFile() = default;

int32_t tIniFile::TextToInt(const char *text) {
    if (text == nullptr)
        return 0;
    // Parsing in 64 bits lets the clamp see the excess: "3000000000" gives 2147483647. Longer
    // numbers saturate in strtoll and are clamped the same way.
    long long v = std::strtoll(text, nullptr, 10);
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return int32_t(v);
}

// A successful open frees the old sections and keys, so pointers obtained earlier from
// FindSection, FindKey or GetSection are then invalid.
void tIniFile::Load(const char *path, const char *defaultSection) {
    if (path != nullptr)
        m_path = path;
    if (defaultSection != nullptr)
        m_defaultSection = defaultSection;
    if (m_path.IsEmpty())
        return;
    tFileDatasource file(m_path.c_str());
    if (file.Open(tDatasourceAbs::ReadExisting) != 0)
        return;
    // The file is the truth: what another writer removed from it must not come back with our next write.
    m_sections.clear();
    int32_t size = file.GetSize();
    char line[kLineBuffer];
    // Stays null until the first header, so key lines above it are dropped.
    tIniSection *current = nullptr;
    while (size - file.GetPosition() >= 2) {
        if (file.ReadLine(line, kLineBuffer, true) <= 0)
            break;
        ParseLine(line, current);
    }
}

void tIniFile::ParseLine(char *line, tIniSection *&current) {
    // A line that starts with ";" is a comment whatever it holds, so a commented-out header stays inactive.
    if (line[0] == ';')
        return;
    char *eq = std::strchr(line, '=');
    char *semi = std::strchr(line, ';');
    // A semicolon before the "=" cuts the line there, so "[main] ; a=b" is still a header. One
    // after the "=" belongs to the value: "k=a;b" gives "a;b".
    if (semi != nullptr && eq != nullptr && semi < eq) {
        *semi = '\0';
        eq = nullptr;
    }
    char *open = std::strchr(line, '[');
    char *close = open != nullptr ? std::strchr(line, ']') : nullptr;
    if (open != nullptr && close != nullptr && close > open) {
        std::string name(open + 1, size_t(close - open - 1));
        current = FindSection(name.c_str());
        // A repeated header continues the existing section, so its keys are merged.
        if (current == nullptr) {
            auto section = std::make_unique<tIniSection>();
            section->Name = name.c_str();
            current = section.get();
            m_sections.push_back(std::move(section));
        }
        return;
    }
    if (current == nullptr || eq == nullptr || eq == line)
        return;
    std::string name(line, size_t(eq - line));
    // Only the first "=" separates: "a=b=c" gives the value "b=c".
    std::string value(eq + 1);
    TrimBlanks(value);
    // Runs after the trimming, so blanks inside the quotes survive.
    Unquote(value);
    // For a duplicate key the last value wins, at the place and in the letter case of the first.
    if (tIniKey *key = current->Find(name.c_str())) {
        key->Value = value.c_str();
        return;
    }
    auto key = std::make_unique<tIniKey>();
    key->Name = name.c_str();
    key->Value = value.c_str();
    current->Keys.push_back(std::move(key));
}

const char *tIniFile::SectionName(const char *section) const {
    // Only null selects the default; an empty text looks for a section with an empty name.
    return section != nullptr ? section : m_defaultSection.c_str();
}

tIniSection *tIniFile::FindSection(const char *section) const {
    const char *name = SectionName(section);
    for (const auto &s : m_sections)
        if (SameName(s->Name.c_str(), name))
            return s.get();
    return nullptr;
}

const tIniSection *tIniFile::GetSection(int32_t index) const {
    return index >= 0 && index < SectionCount() ? m_sections[size_t(index)].get() : nullptr;
}

tIniKey *tIniFile::FindKey(const char *section, const char *key) const {
    tIniSection *s = FindSection(section);
    return s != nullptr && key != nullptr ? s->Find(key) : nullptr;
}

void tIniFile::ReadString(const char *section, const char *key, const char *def, tString &out) const {
    tIniSection *s = FindSection(section);
    if (s == nullptr) {
        out = def;
        return;
    }
    if (key == nullptr) {
        tString names;
        // Keys A and B give "A,B". A section without keys gives an empty text, not the default.
        for (size_t i = 0; i < s->Keys.size(); ++i) {
            if (i > 0)
                names += ",";
            names += s->Keys[i]->Name;
        }
        out = names;
        return;
    }
    tIniKey *k = s->Find(key);
    if (k == nullptr)
        out = def;
    else
        out = k->Value;
}

int32_t tIniFile::ReadInteger(const char *section, const char *key, int32_t def) const {
    tIniKey *k = FindKey(section, key);
    // The default covers a missing key only; a value without digits gives 0.
    return k != nullptr ? TextToInt(k->Value.c_str()) : def;
}

bool tIniFile::ReadBool(const char *section, const char *key, bool def) const {
    tIniKey *k = FindKey(section, key);
    // Any non-zero number is true, so "-1" is true, but "yes" has no digits and is false.
    return k != nullptr ? TextToInt(k->Value.c_str()) != 0 : def;
}

tString tIniFile::BuildText() const {
    tString text;
    for (const auto &s : m_sections) {
        text += "[";
        text += s->Name;
        text += "]\n";
        for (const auto &k : s->Keys) {
            text += k->Name;
            text += "=";
            text += k->Value;
            text += "\n";
        }
        text += "\n";
    }
    return text;
}

// Looks at key names only, and its result matters only when Save creates the file.
bool tIniFile::HoldsPasswords() const {
    for (const auto &s : m_sections)
        for (const auto &k : s->Keys)
            if (ContainsNoCase(k->Name.c_str(), "password"))
                return true;
    return false;
}

bool tIniFile::Save() {
    // ApplyAndSave already holds this lock when it calls Save, so the lock must allow the same
    // thread to enter twice.
    tWaiting guard(m_lock);
    tString text = BuildText();
    return WriteFileAtomically(m_path.c_str(), text.c_str(), text.Length(), HoldsPasswords() ? 0600 : 0644);
}

template <typename Fn> bool tIniFile::ApplyAndSave(Fn change) {
    tWaiting guard(m_lock);
    for (int attempt = 1;; ++attempt) {
        // Reloading on each attempt applies the change to the latest content. If the file cannot
        // be opened, the change meets its own earlier result, so it must be repeatable.
        Load(nullptr, nullptr);
        change();
        if (Save())
            return true;
        if (attempt == kSaveAttempts)
            return false;
        os::SleepMs(kRetryMs);
    }
}

bool tIniFile::WriteString(const char *section, const char *key, const char *value) {
    if (key == nullptr)
        return false;
    // May point into m_defaultSection, which the reload leaves alone. The arguments must not point
    // into this object's sections or keys, which the reload frees before the change runs.
    const char *name = SectionName(section);
    return ApplyAndSave([&] {
        if (tIniKey *k = FindKey(name, key)) {
            k->Value = value;
            return;
        }
        tIniSection *s = FindSection(name);
        if (s == nullptr) {
            auto created = std::make_unique<tIniSection>();
            created->Name = name;
            s = created.get();
            m_sections.push_back(std::move(created));
        }
        auto k = std::make_unique<tIniKey>();
        k->Name = key;
        k->Value = value;
        s->Keys.push_back(std::move(k));
    });
}

bool tIniFile::WriteInteger(const char *section, const char *key, int32_t number) {
    tString text;
    text.sprintf("%d", number);
    return WriteString(section, key, text.c_str());
}

bool tIniFile::WriteBool(const char *section, const char *key, bool flag) {
    return WriteString(section, key, flag ? "1" : "0");
}

bool tIniFile::DeleteSection(const char *section) {
    const char *name = SectionName(section);
    return ApplyAndSave([&] {
        for (auto it = m_sections.begin(); it != m_sections.end(); ++it) {
            if (SameName((*it)->Name.c_str(), name)) {
                m_sections.erase(it);
                // The erase invalidates the iterator, so the loop must end here.
                return;
            }
        }
    });
}

bool tIniFile::DeleteKey(const char *section, const char *key) {
    const char *name = SectionName(section);
    return ApplyAndSave([&] {
        tIniSection *s = FindSection(name);
        // Nothing to delete is not an error: the file is still rewritten and the result is that of
        // the save.
        if (s == nullptr || key == nullptr)
            return;
        for (auto it = s->Keys.begin(); it != s->Keys.end(); ++it) {
            if (SameName((*it)->Name.c_str(), key)) {
                s->Keys.erase(it);
                return;
            }
        }
    });
}

} // namespace vandrel
