// The process entry of the vandrel server: paths, the ini check, the global state, the translation layer,
// and the command-line switch that decides the run mode.
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "lib_base/consolelog.h"
#include "lib_base/threads.h"
#include "lib_common/configcache.h"
#include "lib_common/format.h"
#include "lib_vandrel/qorglobals/qorglobals.h"
#include "lib_vandrel/qorglobals/sysinfo.h"
#include "server/builtinparts.h"
#include "server/posixstart.h"
#include "server/translation.h"

using namespace vandrel;

namespace {

tString ModuleFileName() {
    char path[PATH_MAX + 1];
    ssize_t n = ::readlink("/proc/self/exe", path, PATH_MAX);
    if (n <= 0)
        return tString();
    path[n] = '\0';
    return tString(path);
}

enum tSwitch { kService, kInstall, kRemove, kConsole, kUsage };

// A switch begins with '-' or '/'; anything else, or an unknown switch, starts the service.
tSwitch ParseSwitch(int argc, char **argv) {
    if (argc < 2 || (argv[1][0] != '-' && argv[1][0] != '/'))
        return kService;
    const char *name = argv[1] + 1;
    if (strcasecmp(name, "install") == 0)
        return kInstall;
    if (strcasecmp(name, "remove") == 0)
        return kRemove;
    if (strcasecmp(name, "debug") == 0 || strcasecmp(name, "console") == 0)
        return kConsole;
    if (std::strcmp(name, "?") == 0)
        return kUsage;
    return kService;
}

} // namespace

int main(int argc, char **argv) {
    BlockControlSignals();
    auto *registry = new tThreadList();
    InitProgramPaths(ModuleFileName().c_str());
    tString ini = GetIniPath();
    if (!CheckIniFile(ini.c_str())) {
        ::sleep(5);
        return kExitNoIniFile;
    }
    InstallServerParts();
    auto *globals = new tQORGlobals(ini.c_str(), registry);
    SetQORGlobals(globals);
    InitMasterModeTypeNames();
    // The Oracle client finds its services in TNS_ADMIN: the process environment's, else the folder the
    // configuration names, put into the environment before any thread runs.
    if (const char *tns = std::getenv("TNS_ADMIN"); tns == nullptr || *tns == '\0') {
        tString folder;
        globals->Config().GetString("General", "TNS_ADMIN", "", folder);
        folder.Trim();
        if (!folder.IsEmpty())
            ::setenv("TNS_ADMIN", folder.c_str(), 1);
    }

    int exitCode = kExitNormal;
    {
        int qtArgc = argc;
        tTranslationLayer translation(qtArgc, argv, globals->Config());
        switch (ParseSwitch(argc, argv)) {
        case kInstall:
            exitCode = InstallService(*globals);
            break;
        case kRemove:
            exitCode = RemoveService(*globals);
            break;
        case kConsole:
            exitCode = RunConsole(*globals, *registry);
            break;
        case kUsage:
            ConsoleLogPrintf(
                "  -%s\tinstall the service.\n  -%s\tremove the service.\n  -%s\texecute on console "
                "mode.\n\n",
                "install", "remove", "debug");
            break;
        case kService:
            exitCode = RunService(*globals, *registry);
            break;
        }
        if (!registry->Shutdown())
            EndProcessNow(exitCode);
        globals->ReleaseAll();
        SetQORGlobals(nullptr);
        delete globals;
        delete registry;
        CloseConsoleLog();
    }
    return exitCode;
}
