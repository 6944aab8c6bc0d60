#pragma once

#include "lib_base/stringz.h"

#include <cstdint>

namespace vandrel {

// Small system helpers shared by several subsystems. All are stateless except the operating-system record,
// which is read once and then only read; every function may be called from any thread.

// Operating-system codes: one fixed numbering shared with peers (the data-port listener reports the code of
// its host). This host always reports kOSLinux; the other codes name the systems of other peers.
inline constexpr int kOSUnknown = 0;
inline constexpr int kOSLinux = 5;

// The operating system as uname(2) reports it, read on first use and kept for the life of the process.
struct tOSVersionInfo {
    int Major = 0; // kernel release numbers, "6.1.0-18-amd64" -> 6, 1, 0
    int Minor = 0;
    int Build = 0;
    char SysName[65] = {};
    char Release[65] = {};
    char Version[65] = {};
    char Machine[65] = {};
};

// False (and info untouched) while the system cannot be asked; the next call asks again.
bool GetOSVersionInfo(tOSVersionInfo &info);

// The code of the running system: kOSLinux on Linux, kOSUnknown when uname fails or names another kernel.
int GetOSVersionCode();

// Display name of any code ("Linux", "Windows 10", ...; "Unknown OS" outside the table), untranslated.
const char *GetOSCodeName(int code);

// Sets name to the translated display name of GetOSVersionCode's code.
void GetOSVersionName(tString &name);

// True when text matches pattern, letters compared without regard to case. "?" matches exactly one character,
// "*" any run (also an empty one); an empty or null pattern matches every text. Runs in O(text x pattern)
// at worst, whatever the number of stars.
bool MatchWildcard(const char *text, const char *pattern);

// Sets out to "%d.%d.%d.%d" of an IPv4 address in network byte order (the first byte in memory first).
void FormatIPAddress(std::uint32_t address, tString &out);

// The path form the file manager uses on this platform: unshares the buffer, lower-cases every byte when
// lower is true, then turns every backslash into a slash. Other strings that shared the buffer keep their
// text.
void FixPathSeparators(tString &path, bool lower);

// Sets out to one letter per set attribute bit, in the order N H S A D C R E I O P Z T V. The bit 0x1000
// gives both "O" and "V". The file manager recognises a directory by the letter "D".
void FileAttributesToText(std::uint32_t attributes, tString &out);

// True when the last byte of a C text is CR or LF; false for a null or empty text.
bool EndsWithNewline(const char *text);

} // namespace vandrel
