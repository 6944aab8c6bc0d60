#include "lib_common/errorlog.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "lib_base/consolelog.h"
#include "lib_base/diskman.h"
#include "lib_base/os/osthread.h"
#include "lib_base/translate.h"

namespace vandrel {

namespace {

constexpr const char *kContext = "LogError";

// Taken before the console log's lock, never after it.
std::recursive_mutex g_lock;
tString g_path;
// Whether the entries fail to be written, so that a full disk is said once. Under the lock.
bool g_failing = false;

// Says on standard error when the entries begin to fail and when they are written again.
void NoteWrites(const char *name, bool ok, tDiskManLocal &dm) {
    if (ok == !g_failing)
        return;
    g_failing = !ok;
    tString error = ok ? tString() : dm.GetErrorText(dm.GetLastErrorCode());
    ReportLogFileWrites(name, ok ? nullptr : error.c_str());
}

} // namespace

void SetErrorLogPath(const char *path) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    tString p(path ? path : "");
    p.ReplaceChar('\\', '/');
    g_path = p;
    g_failing = false;
}

tString GetErrorLogPath() {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    return g_path;
}

bool LogError(const char *text, bool newFile, int32_t, int32_t echo) {
    std::lock_guard<std::recursive_mutex> guard(g_lock);
    if (!text) {
        ConsoleLogPrintf("[WARN] %s\n", Translate(kContext, "LogError: Empty message received!"));
        return false;
    }
    const char *name = g_path.c_str();
    tDiskManLocal dm;
    int32_t h = (!newFile && dm.FileExists(name)) ? dm.FileOpen(name, 2) : dm.FileCreate(name, 0);
    if (h < 0) {
        NoteWrites(name, false, dm);
        ConsoleLogPrintf(
            Translate(kContext, "\n**** Warning - Could not write %s. FileOpen or FileCreate error.\n"),
            name);
        return false;
    }
    if (dm.FileSize(h) >= kErrorLogMaxSize) {
        dm.FileClose(h);
        tString dir, base;
        SplitPath(name, nullptr, &dir, &base, nullptr);
        tString backup = dir + base + ".bak";
        dm.FileDelete(backup.c_str());
        dm.FileRename(name, backup.c_str());
        h = dm.FileCreate(name, 0);
        if (h < 0) {
            NoteWrites(name, false, dm);
            ConsoleLogPrintf(Translate(kContext, "\n**** Warning - Could not write %s. FileCreate error. \n"),
                             name);
            return false;
        }
    }
    dm.FileSeek(h, 0, 2);
    os::tLocalTime t = os::LocalTimeNow();
    char head[64];
    std::snprintf(head, sizeof head, "%02i/%02i/%04i %02d:%02d:%02d : ", t.day, t.month, t.year, t.hour,
                  t.minute, t.second);
    // A short write is a failure: the caller must not believe the entry was kept.
    bool ok = dm.FileWriteText(h, head) == static_cast<int32_t>(std::strlen(head));
    ok = ok && dm.FileWriteText(h, text) == static_cast<int32_t>(std::strlen(text));
    ok = ok && dm.FileWriteText(h, "\n") == 1;
    NoteWrites(name, ok, dm);
    if (echo == 1)
        ConsoleLogPrintf(Translate(kContext, "[BEGINLOG]\n%s\n[ENDLOG]\n"), text);
    dm.FileClose(h);
    return ok;
}

} // namespace vandrel
