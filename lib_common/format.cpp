/*
 * Gathers small conversions and facts about the process: sizes, numbers, hexadecimal, the build
 * text, and system, host and user names. SetProgramDir and InitMasterModeTypeNames fill shared
 * state at start-up that the matching getters read, the first under a mutex, the second through
 * atomics. The number conversions share one buffer per thread. A tAutoRunning raises the count of
 * its tAutoRunningCount when made and lowers it once, through Leave or its destructor.
 */
#include "lib_common/format.h"

#include "lib_base/misc.h"
#include "lib_base/translate.h"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <strings.h>

namespace vandrel {

namespace {

// The longest 64-bit number, "-9223372036854775808", takes 20 characters and a NUL, so only
// DoubleToStr can outgrow this buffer.
thread_local char tConvBuffer[32];

// Program directory: written at start-up, read by any thread; the lock keeps a late Set from racing a copy.
std::mutex gProgramDirMutex;
tString gProgramDir;

// The English names serve until InitMasterModeTypeNames replaces them. The fifth entry is null, so
// type 4 passes the range check in GetMasterModeTypeName and still gives "".
std::atomic<const char *> gMasterModeNames[5] = {{"Master"}, {"Mirror"}, {"Start"}, {"Recovery"}, {nullptr}};

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

const char *FormatBytes(std::int64_t count, char *buffer, std::size_t size) {
    if (buffer == nullptr || size == 0)
        return buffer;
    const double value = static_cast<double>(count);
    // The limits are nine tenths of a unit, rounded up: 0.9 * 1048576 = 943718.4, hence 943719,
    // which shows as 0.90 in megabytes. Negative counts fall below 922 and are written as bytes.
    if (count >= 966367642)
        std::snprintf(buffer, size, Translate("format", "%.2f Gb."), value / 1073741824.0);
    else if (count >= 943719)
        std::snprintf(buffer, size, Translate("format", "%.2f Mb."), value / 1048576.0);
    else if (count < 922)
        std::snprintf(buffer, size, Translate("format", "%lld bytes."), static_cast<long long>(count));
    else
        std::snprintf(buffer, size, Translate("format", "%.2f Kb."), value / 1024.0);
    return buffer;
}

const char *FormatMegabytes(std::int64_t count, char *buffer, std::size_t size) {
    if (buffer == nullptr || size == 0)
        return buffer;
    std::snprintf(buffer, size, Translate("format", "%.2f Mb."), static_cast<double>(count) / 1048576.0);
    return buffer;
}

const char *IntToStr(std::int32_t value) {
    std::snprintf(tConvBuffer, sizeof tConvBuffer, "%i", value);
    return tConvBuffer;
}

const char *ShortToStr(std::int16_t value) {
    std::snprintf(tConvBuffer, sizeof tConvBuffer, "%d", value);
    return tConvBuffer;
}

const char *Int64ToStr(std::int64_t value) {
    std::snprintf(tConvBuffer, sizeof tConvBuffer, "%lld", static_cast<long long>(value));
    return tConvBuffer;
}

const char *DoubleToStr(double value) {
    // snprintf returns the length the whole text would have had, so 32 or more means it was cut.
    // 1e40 needs 41 digits and is written as "1e+40" by the second form.
    int n = std::snprintf(tConvBuffer, sizeof tConvBuffer, "%.0f", value);
    if (n < 0 || n >= static_cast<int>(sizeof tConvBuffer))
        std::snprintf(tConvBuffer, sizeof tConvBuffer, "%.15g", value);
    return tConvBuffer;
}

int HexToBin(const char *hex, tString &out) {
    if (hex == nullptr)
        return out.Length();
    std::string bytes;
    // The second character is looked at only when the first is not the NUL, so an odd last digit
    // ends the loop without reading past the text: "4a6" appends the single byte 0x4A.
    for (; hex[0] != '\0' && hex[1] != '\0'; hex += 2) {
        int high = HexDigit(hex[0]);
        int low = HexDigit(hex[1]);
        if (high < 0 || low < 0)
            break;
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    if (!bytes.empty())
        out.Append(bytes.data(), static_cast<int>(bytes.size()));
    return out.Length();
}

tString MakeBuildString(const char *compileDate) {
    static const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The zeros remain when the date is null or shorter than 11 characters. An unknown month name
    // turns only the month into "00".
    char date[9] = "00000000";
    if (compileDate != nullptr && std::strlen(compileDate) >= 11) {
        int month = 0;
        for (int i = 0; i < 12; ++i)
            if (strncasecmp(compileDate, kMonths[i], 3) == 0)
                month = i + 1;
        // The day may start with a blank, which becomes a zero: "Mar  5 2024" has its day at
        // offset 4 and its year at offset 7, and gives "20240305".
        char day[3] = {compileDate[4], compileDate[5], '\0'};
        for (char &c : day)
            if (c == ' ')
                c = '0';
        // month is 0..12: two digits always fit
        char monthText[3] = {static_cast<char>('0' + month / 10), static_cast<char>('0' + month % 10), '\0'};
        std::snprintf(date, sizeof date, "%.4s%.2s%.2s", compileDate + 7, monthText, day);
    }
    tString text(kProductBuildDate);
    text += "-";
    text += date;
    return text;
}

const tString &GetBuildString() {
    // Function-local static: made once, under the compiler's initialisation lock, then only read.
    static const tString kBuild = MakeBuildString(__DATE__);
    return kBuild;
}

tString GetOSName() {
    tString name(Translate("format", "Linux"));
    tOSVersionInfo info;
    // When the system cannot be queried, x64 is assumed and info is not read.
    if (!GetOSVersionInfo(info) || std::strcmp(info.Machine, "x86_64") == 0) {
        name += Translate("format", " (x64)");
    } else {
        name += " (";
        name += info.Machine;
        name += ")";
    }
    return name;
}

void SetProgramDir(const char *executablePath) {
    tString dir;
    if (executablePath != nullptr) {
        // The slash is kept, so that a file name can be appended directly: "/opt/app/server" gives
        // "/opt/app/". A null path or one without a slash gives an empty directory.
        const char *slash = std::strrchr(executablePath, '/');
        if (slash != nullptr)
            dir = tString(executablePath, static_cast<int>(slash - executablePath + 1));
    }
    std::lock_guard<std::mutex> lock(gProgramDirMutex);
    gProgramDir = dir;
}

void SetProgramDir() {
    char path[PATH_MAX + 1];
    // readlink writes no NUL and returns the number of bytes stored. The array is one byte larger
    // than the limit passed, so path[n] is within it even for the longest result.
    ssize_t n = readlink("/proc/self/exe", path, PATH_MAX);
    if (n <= 0) {
        SetProgramDir(nullptr);
        return;
    }
    path[n] = '\0';
    SetProgramDir(path);
}

tString GetProgramDir() {
    std::lock_guard<std::mutex> lock(gProgramDirMutex);
    return gProgramDir;
}

bool GetHostComputerName(char *buffer, std::size_t size) {
    if (buffer == nullptr || size == 0)
        return false;
    // gethostname may leave a cut name without its NUL: read into room of our own and copy only a whole name.
    char name[HOST_NAME_MAX + 1] = {};
    // The added 1 counts the NUL: a name of 8 characters needs a size of at least 9.
    if (gethostname(name, sizeof name - 1) != 0 || std::strlen(name) + 1 > size) {
        buffer[0] = '\0';
        return false;
    }
    std::memcpy(buffer, name, std::strlen(name) + 1);
    return true;
}

bool GetProcessUserName(char *buffer, std::size_t size) {
    if (buffer == nullptr || size == 0)
        return false;
    buffer[0] = '\0';
    passwd entry{}, *found = nullptr;
    char scratch[4096];
    // A user without an entry gives a return value of 0 with found left null, so both are tested.
    // The name lies in scratch, which ends with this function, and is therefore copied out.
    if (getpwuid_r(geteuid(), &entry, scratch, sizeof scratch, &found) != 0 || found == nullptr ||
        entry.pw_name == nullptr || std::strlen(entry.pw_name) + 1 > size)
        return false;
    std::memcpy(buffer, entry.pw_name, std::strlen(entry.pw_name) + 1);
    return true;
}

const char *GetLockClientKindName(int kind) {
    static const char *const kKinds[] = {"KVAPI", "VANDREL", "SYNC"};
    if (kind < 0 || kind >= 3)
        return "";
    return kKinds[kind];
}

void InitMasterModeTypeNames() {
    static const char *const kNames[] = {"Master", "Mirror", "Start", "Recovery"};
    // Only the pointer is stored, so the translated text must stay valid for as long as names are
    // asked for. The release store pairs with the acquire load in GetMasterModeTypeName: a reader
    // that sees the new pointer also sees the text behind it.
    for (int i = 0; i < 4; ++i)
        gMasterModeNames[i].store(Translate("Type of Master Mode", kNames[i]), std::memory_order_release);
    gMasterModeNames[4].store(nullptr, std::memory_order_release);
}

const char *GetMasterModeTypeName(int type) {
    if (type < 0 || type >= 5)
        return "";
    const char *name = gMasterModeNames[type].load(std::memory_order_acquire);
    return name != nullptr ? name : "";
}

// The lock is released on return, so the count may have changed by the time the caller looks at
// it.
std::int32_t tAutoRunningCount::GetRunning() {
    tWaiting guard(runningLock_);
    return running_;
}

// The connection must outlive this marker or its Leave, because lowering the count goes through
// the stored pointer.
tAutoRunning::tAutoRunning(tAutoRunningCount *connection) : connection_(connection) {
    if (connection_ != nullptr) {
        tWaiting guard(connection_->runningLock_);
        ++connection_->running_;
    }
}

tAutoRunning::~tAutoRunning() {
    Leave();
}

void tAutoRunning::Leave() {
    if (connection_ == nullptr)
        return;
    {
        tWaiting guard(connection_->runningLock_);
        --connection_->running_;
    }
    // Clearing the pointer keeps the destructor from lowering the count again after an explicit
    // Leave. The lock does not cover this member, so two threads must not call Leave on the same
    // marker at once.
    connection_ = nullptr;
}

} // namespace vandrel
