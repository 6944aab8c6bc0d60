#pragma once

#include "lib_base/critsec.h"
#include "lib_base/stringz.h"

#include <bit>
#include <cstddef>
#include <cstdint>

namespace vandrel {

// Product build date and version that peers exchange (build requests, hellos, version checks).
inline constexpr const char *kProductBuildDate = "20220303";
inline constexpr const char *kProductVersion = "22.1.1.0_rc4";

// Byte counts as readable sizes, into the caller's buffer (always NUL-terminated, cut to its size); the
// buffer is returned. Formats are translated. FormatBytes picks the unit from nine tenths of it on:
// "%lld bytes." below 922, "%.2f Kb." below 943719, "%.2f Mb." below 966367642, else "%.2f Gb.".
const char *FormatBytes(std::int64_t count, char *buffer, std::size_t size);
const char *FormatMegabytes(std::int64_t count, char *buffer, std::size_t size); // "%.2f Mb."
template <std::size_t N> const char *FormatBytes(std::int64_t count, char (&buffer)[N]) {
    return FormatBytes(count, buffer, N);
}
template <std::size_t N> const char *FormatMegabytes(std::int64_t count, char (&buffer)[N]) {
    return FormatMegabytes(count, buffer, N);
}

// Numbers as decimal texts in the calling thread's own 32-byte buffer, without allocating. The text stays
// valid until the same thread's next conversion: two conversions in one expression share the buffer.
const char *IntToStr(std::int32_t value);   // "%i"
const char *ShortToStr(std::int16_t value); // "%d"
const char *Int64ToStr(std::int64_t value); // "%lld"
// "%.0f"; a value too large for the buffer (32 digits and more) is written as "%.15g" instead of being cut.
const char *DoubleToStr(double value);

// Appends one byte per pair of digits 0-9 and a-f (first digit the high half) and returns out's new length.
// Upper-case letters are not digits here. Decoding stops at the first pair that is not two digits, so an odd
// trailing digit or any other byte ends it.
int HexToBin(const char *hex, tString &out);

// The build text peers compare: the product build date, "-" and the compile date, "20220303-YYYYMMDD".
// Made once; every call returns the same text.
const tString &GetBuildString();
// The same text from a compiler date of the form "Mmm dd yyyy" (day padded with a blank); an unreadable date
// gives zeros in its place.
tString MakeBuildString(const char *compileDate);

// The translated system name with its architecture, "Linux (x64)" on x86-64.
tString GetOSName();

// The directory of the executable, always ending in "/" (empty when it cannot be found). Set once at start-up
// from /proc/self/exe, or from a given executable path; then read from any thread.
void SetProgramDir();
void SetProgramDir(const char *executablePath);
tString GetProgramDir();

// The host name into buffer (NUL-terminated); false, with an empty buffer, when it cannot be read or does not
// fit.
bool GetHostComputerName(char *buffer, std::size_t size);
// The name of the process's effective user into buffer (NUL-terminated); false, with an empty buffer, when it
// cannot be read or does not fit.
bool GetProcessUserName(char *buffer, std::size_t size);

// True when the host stores the low byte of a number first; decides the byte-order byte of every hello.
constexpr bool IsLittleEndian() {
    return std::endian::native == std::endian::little;
}

// "KVAPI", "VANDREL", "SYNC" for the lock-client link kinds 0 to 2; "" for any other kind.
const char *GetLockClientKindName(int kind);

// "Master", "Mirror", "Start", "Recovery" for the master-mode types 0 to 3, translated once
// InitMasterModeTypeNames has run (at start-up, before other threads); "" for any other type.
void InitMasterModeTypeNames();
const char *GetMasterModeTypeName(int type);

// The count of operations in progress on a client connection (a base of every client connection), so that a
// connection is never released while another thread uses it. Changed and read under its own lock; any thread.
class tAutoRunningCount {
public:
    tAutoRunningCount() = default;
    virtual ~tAutoRunningCount() = default;
    tAutoRunningCount(const tAutoRunningCount &) = delete;
    tAutoRunningCount &operator=(const tAutoRunningCount &) = delete;

    std::int32_t GetRunning();

private:
    friend class tAutoRunning;
    tCriticalSection runningLock_;
    std::int32_t running_ = 0;
};

// Scoped marker of one operation: raises the count when made, lowers it when destroyed or at an earlier
// Leave. A null connection marks nothing.
class tAutoRunning {
public:
    explicit tAutoRunning(tAutoRunningCount *connection);
    virtual ~tAutoRunning();
    tAutoRunning(const tAutoRunning &) = delete;
    tAutoRunning &operator=(const tAutoRunning &) = delete;

    // Lowers the count now; later calls and the destructor do nothing more.
    void Leave();

private:
    tAutoRunningCount *connection_;
};

} // namespace vandrel
