#include "lib_base/consolelog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "lib_base/assertexp.h"
#include "lib_base/diskman.h"
#include "lib_base/os/osfile.h"
#include "lib_base/os/osthread.h"

namespace vandrel {

namespace {

// Recursive: a failure reported while a line is written (an assertion, a file-manager error during a move)
// logs again on the same thread.
std::recursive_mutex g_lock;
int g_file = -1;
std::string g_openName; // the name the open file was opened under
// Whether writes to the open file fail, so that a full disk is said once, not for every line. Under the lock.
bool g_fileFailing = false;
int32_t g_maxSize = 10485760;
std::atomic<bool> g_serviceMode{false};
std::atomic<tConsoleLogSettingsFn> g_provider{nullptr};
thread_local bool t_inProvider = false;

// A library's log: never its host's standard output; standard error only when its settings ask for it. The
// first line opens it (0 not yet, 1 being opened, 2 open).
std::atomic<bool> g_libraryMode{false};
std::atomic<int> g_libraryOpen{0};
std::atomic<bool> g_toStandardError{false};

void AssertWriter(const char *line) {
    ConsoleLogPrintf("%s", line ? line : "");
}

const bool g_assertHookInstalled = (SetAssertLogger(&AssertWriter), true);

// Called outside the lock: the provider reads the configuration, whose own lock may be held by a thread that
// is waiting for the console log.
bool ReadSettings(tConsoleLogSettings &out) {
    tConsoleLogSettingsFn fn = g_provider.load();
    if (!fn || t_inProvider)
        return false;
    t_inProvider = true;
    out = fn();
    t_inProvider = false;
    return true;
}

std::string NameOf(const tConsoleLogSettings &s) {
    std::string name = s.file.c_str();
    if (name.empty())
        name = os::ExecutableDir() + "dbconsole.log";
    for (char &c : name)
        if (c == '\\')
            c = '/';
    return name;
}

// Under the lock.
void CloseFile() {
    if (g_file >= 0) {
        os::CloseFile(g_file);
        g_file = -1;
    }
}

int64_t FileSize() {
    os::tFileInfo info;
    return g_file >= 0 && os::StatHandle(g_file, info) == 0 ? info.size : 0;
}

// Under the lock.
bool OpenWith(const tConsoleLogSettings &s) {
    CloseFile();
    // A limit of 0 or below would move the file after every line: the default applies instead.
    g_maxSize = s.maxSize > 0 ? s.maxSize : tConsoleLogSettings().maxSize;
    if (g_libraryMode.load())
        g_toStandardError.store(s.standardError);
    // A library has no program directory of its own to default to: no name, no file.
    if (!s.enabled || (g_libraryMode.load() && s.file.IsEmpty()))
        return false;
    const std::string name = NameOf(s);
    if (name != g_openName)
        g_fileFailing = false;
    g_openName = name;
    g_file = os::OpenAppendFile(g_openName.c_str());
    return g_file >= 0;
}

// One line in one write, so that lines of other writers to the same file or stream (another process, the
// host program's own output) never fall inside it. The system's error, 0 when the whole line went.
int WriteLine(int fd, const std::string &line) {
    int err = 0;
    os::WriteFile(fd, line.data(), static_cast<int64_t>(line.size()), err);
    return err;
}

// In library mode the first line opens the log through the settings provider.
void OpenLibraryLog() {
    if (!g_libraryMode.load() || t_inProvider || g_libraryOpen.load() == 2)
        return;
    int expected = 0;
    if (!g_libraryOpen.compare_exchange_strong(expected, 1))
        return;
    OpenConsoleLog();
    g_libraryOpen.store(2);
}

void MoveAside() {
    tConsoleLogSettings s;
    bool fresh = ReadSettings(s);
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    // Another thread may have moved it already.
    if (g_file < 0 || FileSize() <= g_maxSize)
        return;
    CloseFile();
    tString dir, base;
    SplitPath(g_openName.c_str(), nullptr, &dir, &base, nullptr);
    tString backup = dir + base + ".bak";
    tDiskManLocal dm;
    dm.FileDelete(backup.c_str());
    dm.FileRename(g_openName.c_str(), backup.c_str());
    if (!fresh) {
        s.file = g_openName.c_str();
        s.maxSize = g_maxSize;
    }
    OpenWith(s);
}

} // namespace

void SetConsoleLogSettingsProvider(tConsoleLogSettingsFn fn) {
    (void)g_assertHookInstalled;
    SetAssertLogger(&AssertWriter);
    g_provider.store(fn);
}

void SetConsoleLogServiceMode(bool serviceMode) {
    g_serviceMode.store(serviceMode);
}

bool OpenConsoleLog() {
    SetAssertLogger(&AssertWriter);
    tConsoleLogSettings s;
    if (!ReadSettings(s))
        return false;
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    return OpenWith(s);
}

void GetConsoleLogName(tString &out) {
    tConsoleLogSettings s;
    ReadSettings(s);
    out = NameOf(s).c_str();
}

void SetConsoleLogLibraryMode() {
    g_libraryMode.store(true);
}

void CloseConsoleLog() {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    CloseFile();
}

void FlushConsoleLog() {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    // Lines are written straight to the file; a program's standard output may hold its own.
    if (!g_libraryMode.load())
        std::fflush(stdout);
}

void ConsoleLogPrintf(const char *format, ...) {
    if (!format)
        return;
    OpenLibraryLog();
    bool over = false;
    {
        std::lock_guard<std::recursive_mutex> guard(g_lock);
        const long tid = os::GetThreadId();
        int echo = -1;
        if (g_libraryMode.load()) {
            if (g_toStandardError.load())
                echo = os::FlushedDescriptor(stderr);
        } else if (g_file < 0 || !g_serviceMode.load()) {
            echo = os::FlushedDescriptor(stdout);
        }
        if (echo < 0 && g_file < 0)
            return;

        char prefix[64];
        std::va_list ap;
        va_start(ap, format);
        tString text;
        text.vsprintf(format, ap);
        va_end(ap);
        if (echo >= 0) {
            std::snprintf(prefix, sizeof prefix, "[Thread %05ld]", tid);
            WriteLine(echo, prefix + std::string(text.c_str(), static_cast<size_t>(text.Length())));
        }
        if (g_file >= 0) {
            os::tLocalTime t = os::LocalTimeNow();
            std::snprintf(prefix, sizeof prefix, "[%04d%02d%02d %02d:%02d:%02d.%03d][Thread %05ld]", t.year,
                          t.month, t.day, t.hour, t.minute, t.second, t.millisecond, tid);
            const int err =
                WriteLine(g_file, prefix + std::string(text.c_str(), static_cast<size_t>(text.Length())));
            if ((err != 0) != g_fileFailing) {
                g_fileFailing = err != 0;
                ReportLogFileWrites(g_openName.c_str(), err != 0 ? std::strerror(err) : nullptr);
            }
            over = FileSize() > g_maxSize;
        }
    }
    // The move reads the settings first, so it happens after the lock is left; a line written meanwhile by
    // another thread still lands in the full file, which is then moved as a whole.
    if (over && !t_inProvider)
        MoveAside();
}

void ReportLogFileWrites(const char *file, const char *error) {
    if (g_libraryMode.load())
        return;
    char line[1024];
    if (error != nullptr)
        std::snprintf(line, sizeof line,
                      "[LOG] The log file %s cannot be written (%s): its lines are lost until writing works "
                      "again.\n",
                      file, error);
    else
        std::snprintf(line, sizeof line, "[LOG] The log file %s is written again.\n", file);
    int err = 0;
    os::WriteFile(os::FlushedDescriptor(stderr), line, static_cast<int64_t>(std::strlen(line)), err);
}

void ConsoleLogTagged(const char *tag, const char *text) {
    ConsoleLogPrintf("[%s] %s", tag ? tag : "", text ? text : "");
}

} // namespace vandrel
