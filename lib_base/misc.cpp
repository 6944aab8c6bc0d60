/*
 * Small helpers around the running system and plain text: kernel identification, wildcard
 * matching, IPv4 text, path separators and attribute letters. The system record is filled from
 * uname under a mutex on the first successful call and copied out to the caller after that. The
 * system's code is derived from that record and its translated name from the code, so
 * GetOSVersionName depends on the whole chain. The remaining functions work on their arguments
 * alone and share no state.
 */
#include "lib_base/misc.h"

#include "lib_base/translate.h"

#include <sys/utsname.h>

#include <cstdio>
#include <cstring>
#include <mutex>

namespace vandrel {

namespace {

// Indexed by the operating-system code, so the order is part of the numbering: kOSLinux is 5 and
// entry 5 is "Linux". New names belong at the end, since inserting one would rename the codes
// after it.
const char *const kOSNames[] = {
    "Unknown",
    "Windows 95",
    "Windows 98",
    "Windows NT 4",
    "Windows NT 5",
    "Linux",
    "Solaris",
    "HP-UX",
    "ALPHA",
    "AIX",
    "HP-IA64",
    "AS400",
    "S390",
    "Windows 2000",
    "PPC",
    "Windows ME",
    "Windows XP",
    "Windows Server 2003",
    "Windows Vista",
    "Windows Server 2008",
    "Windows 7",
    "Windows Server 2008 R2",
    "Windows 8",
    "Windows Server 2012",
    "Windows 8.1",
    "Windows Server 2012 R2",
    "Windows Runtime",
    "Windows 10",
    "Windows Server 2016",
};

std::mutex gOSMutex;
bool gOSRead = false;
tOSVersionInfo gOSInfo;

void CopyField(char (&to)[65], const char *from) {
    std::snprintf(to, sizeof to, "%s", from);
}

// Folds ASCII letters only, whatever the locale; bytes above 127 come back unchanged and so must
// match exactly.
inline unsigned char Upper(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') ? static_cast<unsigned char>(u - 'a' + 'A') : u;
}

} // namespace

bool GetOSVersionInfo(tOSVersionInfo &info) {
    std::lock_guard<std::mutex> lock(gOSMutex);
    if (!gOSRead) {
        struct utsname name;
        if (uname(&name) != 0)
            return false;
        tOSVersionInfo read;
        CopyField(read.SysName, name.sysname);
        CopyField(read.Release, name.release);
        CopyField(read.Version, name.version);
        CopyField(read.Machine, name.machine);
        // A release such as "6.1.0-18-amd64": missing numbers stay 0.
        std::sscanf(read.Release, "%d.%d.%d", &read.Major, &read.Minor, &read.Build);
        gOSInfo = read;
        gOSRead = true;
    }
    info = gOSInfo;
    return true;
}

int GetOSVersionCode() {
    tOSVersionInfo info;
    if (!GetOSVersionInfo(info))
        return kOSUnknown;
    return std::strcmp(info.SysName, "Linux") == 0 ? kOSLinux : kOSUnknown;
}

const char *GetOSCodeName(int code) {
    if (code < 0 || code >= static_cast<int>(sizeof kOSNames / sizeof kOSNames[0]))
        return "Unknown OS";
    return kOSNames[code];
}

void GetOSVersionName(tString &name) {
    name = Translate("misc", GetOSCodeName(GetOSVersionCode()));
}

bool MatchWildcard(const char *text, const char *pattern) {
    if (pattern == nullptr || *pattern == '\0')
        return true;
    if (text == nullptr)
        text = "";
    // Greedy walk that remembers only the last star: a later star supersedes every earlier one, so one
    // backtrack point is enough and no pattern can make the match exponential.
    const char *starPattern = nullptr;
    const char *starText = nullptr;
    while (*text != '\0') {
        // Tested before the literal comparison, so a star in the pattern is never paired with a
        // star character in the text.
        if (*pattern == '*') {
            while (*pattern == '*')
                ++pattern;
            if (*pattern == '\0')
                return true;
            starPattern = pattern;
            starText = text;
        } else if (*pattern != '\0' && (*pattern == '?' || Upper(*pattern) == Upper(*text))) {
            ++pattern;
            ++text;
        } else if (starPattern != nullptr) {
            pattern = starPattern;
            // The star takes in one more character and the rest of the pattern is tried again. For
            // pattern "a*bd" and text "abcbd", "b" matches but "c" fails against "d"; the retries
            // start at "cbd", then at "bd", which matches to the end.
            text = ++starText;
        } else {
            return false;
        }
    }
    // The text is used up here, so only stars, which may stand for nothing, can remain in a
    // matching pattern.
    while (*pattern == '*')
        ++pattern;
    return *pattern == '\0';
}

void FormatIPAddress(std::uint32_t address, tString &out) {
    unsigned char bytes[4];
    std::memcpy(bytes, &address, sizeof bytes);
    out.sprintf("%d.%d.%d.%d", bytes[0], bytes[1], bytes[2], bytes[3]);
}

void FixPathSeparators(tString &path, bool lower) {
    if (path.IsEmpty())
        return;
    if (lower)
        path.Lower();
    path.ReplaceChar('\\', '/');
}

void FileAttributesToText(std::uint32_t attributes, tString &out) {
    static const struct {
        std::uint32_t bit;
        char letter;
    } kLetters[] = {
        {0x80, 'N'}, {0x2, 'H'},    {0x4, 'S'},    {0x20, 'A'},  {0x10, 'D'},  {0x800, 'C'}, {0x1, 'R'},
        {0x40, 'E'}, {0x2000, 'I'}, {0x1000, 'O'}, {0x400, 'P'}, {0x200, 'Z'}, {0x100, 'T'}, {0x1000, 'V'},
    };
    // One slot per table row plus the terminator, enough even with every bit set. Table order
    // decides the text: 0x30 gives "AD".
    char letters[sizeof kLetters / sizeof kLetters[0] + 1];
    int n = 0;
    for (const auto &entry : kLetters)
        if ((attributes & entry.bit) != 0)
            letters[n++] = entry.letter;
    letters[n] = '\0';
    out = letters;
}

bool EndsWithNewline(const char *text) {
    if (text == nullptr || *text == '\0')
        return false;
    char last = text[std::strlen(text) - 1];
    return last == '\r' || last == '\n';
}

} // namespace vandrel
