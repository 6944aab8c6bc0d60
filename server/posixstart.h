#pragma once

#include "lib_base/stringz.h"

namespace vandrel {

class tQORGlobals;
class tThreadList;

// Exit codes of the vandrel process.
enum tExitCode : int {
    kExitNormal = 0,       // normal end
    kExitNoIniFile = 1,    // vandrel.ini missing and not creatable
    kExitServiceSetup = 2, // service mode could not take its signals
    kExitInstall = 4,      // -install or -remove failed
    kExitStartFailed = 70, // the server did not start (a port, TLS or the mirror step failed)
};

// The process shell: the run modes, the service and console control, and the program paths. Everything runs
// on the main thread except the signal thread and the console prompt it starts.

// The program paths: the folder that holds vandrel.ini and every file the server writes is VANDREL_HOME
// when set, else the executable's folder (always ending in "/"); also sets the program directory and the
// error log path.
void InitProgramPaths(const char *modulePath);
tString GetIniPath();
tString GetModulePath();

// Blocks the control signals in every thread the process will start (called first in main).
void BlockControlSignals();

// The run modes; each returns the process exit code. The global state and the registry exist.
int RunConsole(tQORGlobals &globals, tThreadList &registry);
int RunService(tQORGlobals &globals, tThreadList &registry);
int InstallService(tQORGlobals &globals);
int RemoveService(tQORGlobals &globals);

// The service status as the service manager sees it (sd_notify datagrams when NOTIFY_SOCKET is set).
enum tServiceState { kStartPending, kRunning, kStopPending, kStopped };
bool ReportServiceStatus(tServiceState state, int exitCode, int waitHintMs);
// An error event of the service (syslog, identity the service name); nothing in console mode.
void ReportServiceError(const char *text);

// "<system text> (0x<code>)", empty when the system has no text for the code.
tString FormatSystemError(int code);

} // namespace vandrel
