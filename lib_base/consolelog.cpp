#include "lib_base/consolelog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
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
std::FILE *g_file = nullptr;
std::string g_openName; // the name the open file was opened under
int32_t g_maxSize = 10485760;
std::atomic<bool> g_serviceMode{false};
std::atomic<tConsoleLogSettingsFn> g_provider{nullptr};
thread_local bool t_inProvider = false;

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
bool OpenWith(const tConsoleLogSettings &s) {
    if (g_file) {
        std::fclose(g_file);
        g_file = nullptr;
    }
    // A limit of 0 or below would move the file after every line: the default applies instead.
    g_maxSize = s.maxSize > 0 ? s.maxSize : tConsoleLogSettings().maxSize;
    if (!s.enabled)
        return false;
    g_openName = NameOf(s);
    g_file = os::OpenAppendStream(g_openName.c_str());
    return g_file != nullptr;
}

void MoveAside() {
    tConsoleLogSettings s;
    bool fresh = ReadSettings(s);
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    // Another thread may have moved it already.
    if (!g_file || std::ftell(g_file) <= g_maxSize)
        return;
    std::fclose(g_file);
    g_file = nullptr;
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

void CloseConsoleLog() {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    if (g_file) {
        std::fclose(g_file);
        g_file = nullptr;
    }
}

void FlushConsoleLog() {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    std::fflush(stdout);
    if (g_file)
        std::fflush(g_file);
}

void ConsoleLogPrintf(const char *format, ...) {
    if (!format)
        return;
    bool over = false;
    {
        std::lock_guard<std::recursive_mutex> guard(g_lock);
        long tid = os::GetThreadId();
        if (!g_file || !g_serviceMode.load()) {
            std::va_list ap;
            va_start(ap, format);
            std::fprintf(stdout, "[Thread %05ld]", tid);
            std::vfprintf(stdout, format, ap);
            va_end(ap);
            std::fflush(stdout);
        }
        if (g_file) {
            os::tLocalTime t = os::LocalTimeNow();
            char stamp[32];
            std::snprintf(stamp, sizeof stamp, "%04d%02d%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day,
                          t.hour, t.minute, t.second, t.millisecond);
            std::va_list ap;
            va_start(ap, format);
            std::fprintf(g_file, "[%s][Thread %05ld]", stamp, tid);
            std::vfprintf(g_file, format, ap);
            va_end(ap);
            std::fflush(g_file);
            over = std::ftell(g_file) > g_maxSize;
        }
    }
    // The move reads the settings first, so it happens after the lock is left; a line written meanwhile by
    // another thread still lands in the full file, which is then moved as a whole.
    if (over && !t_inProvider)
        MoveAside();
}

void ConsoleLogTagged(const char *tag, const char *text) {
    ConsoleLogPrintf("[%s] %s", tag ? tag : "", text ? text : "");
}

} // namespace vandrel
