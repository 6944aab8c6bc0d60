// The service and console shell on Linux: systemd stands in for the service control manager (a unit file
// for -install and -remove, SIGTERM as the STOP control, sd_notify datagrams for the status), syslog for the
// event log, and a signal thread for the console's Ctrl-C and Ctrl-Break (SIGINT and SIGQUIT).
#include "server/posixstart.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "lib_base/consolelog.h"
#include "lib_base/threads.h"
#include "lib_base/translate.h"
#include "lib_common/configcache.h"
#include "lib_common/consolelogconfig.h"
#include "lib_common/errorlog.h"
#include "lib_common/format.h"
#include "lib_vandrel/lockcli/stopevent.h"
#include "lib_vandrel/qorglobals/qorglobals.h"

namespace vandrel {

namespace {

constexpr const char *kRevisionText = "Revision: 5670";

// Set once, at the top of RunConsole; from then on the status and error reports of the service do
// nothing.
std::atomic<bool> gConsoleMode{false};
// Guards gIniPath and gModulePath; the getters return copies made under the lock.
std::mutex gPathMutex;
tString gIniPath;
tString gModulePath;
// Replaced in RunService before the signal thread starts. It names the service in syslog, and
// openlog keeps the pointer rather than a copy, so the string has to outlive the logging.
tString gServiceName = "VANDREL";
std::mutex gStatusMutex;
int gRecordedError = 0;

// Some results are used as printf formats, so a translation must keep the same conversions in the
// same order as the English text.
const char *T(const char *text) {
    return Translate("posixstart", text);
}

// Reads a key of the SERVICE section. Install, remove and run all pass the same default for
// "Name", so that removal looks for the very unit file that installation wrote.
tString ReadService(tQORGlobals &globals, const char *key, const char *def) {
    tString value;
    globals.Config().GetString("SERVICE", key, def, value);
    return value;
}

void LogBanner(tQORGlobals &globals) {
    tString display = ReadService(globals, "DisplayName", kServerProductName);
    ConsoleLogPrintf("\n***  VANDREL  ***\n* %s - Build %s - %s %s\n* %s\n* Build Version: %s\n\n",
                     display.c_str(), kProductBuildDate, __DATE__, __TIME__, kRevisionText, kProductVersion);
}

// The control signals: taken by the signal thread only.
sigset_t ControlSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGQUIT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGUSR2);
    return set;
}

// One datagram of the sd_notify protocol to NOTIFY_SOCKET (a path, or an abstract name after "@").
bool Notify(const std::string &message) {
    const char *target = std::getenv("NOTIFY_SOCKET");
    // Without a socket nobody is waiting for the status, so this counts as success and the server
    // can run by hand in service mode.
    if (target == nullptr || *target == '\0')
        return true;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    size_t length = std::strlen(target);
    // An equal length is refused too, which leaves a zero byte after the longest path that fits.
    if (length >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, target, length);
    // Linux marks an abstract socket name by a leading zero byte, written as "@" in the variable.
    if (target[0] == '@')
        address.sun_path[0] = '\0';
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // The size covers just the bytes of the name. For "@abc" that is the offset of sun_path plus
    // 4; in an abstract name further zero bytes would count and address a different socket.
    socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
    bool ok = ::sendto(fd, message.data(), message.size(), MSG_NOSIGNAL,
                       reinterpret_cast<sockaddr *>(&address), size) == static_cast<ssize_t>(message.size());
    ::close(fd);
    return ok;
}

// The match is exact and needs the line end: "YES\n" and "SIM\r\n" pass, while "yes\n", "YES \n"
// and a "YES" cut off by end of input do not.
bool IsAcceptedAnswer(const std::string &line) {
    for (const char *word : {"YES", "SIM"}) {
        std::string w(word);
        if (line == w + "\n" || line == w + "\r\n")
            return true;
    }
    return false;
}

// The thread that takes the control signals, and in console mode the prompt that confirms a break.
class tControlThread {
public:
    // BlockControlSignals must have run before, so that sigwait in the new thread receives the
    // signals. console_ is set before the thread exists and needs no lock.
    void Start(bool console) {
        console_ = console;
        thread_ = std::thread([this] { Run(); });
    }

    // Does nothing when the thread was never started or has been joined already.
    void Stop() {
        if (!thread_.joinable())
            return;
        // The flag goes first: woken earlier, the thread would find it false and wait again. A
        // SIGUSR2 that arrives before sigwait is blocked and stays pending, so the wake-up is not
        // lost.
        quit_.store(true);
        pthread_kill(thread_.native_handle(), SIGUSR2);
        // The signal thread is joined before the reader because it is the one that creates
        // readers; afterwards no new one can appear. The reader notices quit_ within one poll
        // period, about 200 ms.
        thread_.join();
        if (reader_.joinable())
            reader_.join();
    }

private:
    void Run() {
        sigset_t set = ControlSignals();
        while (!quit_.load()) {
            int signal = 0;
            if (sigwait(&set, &signal) != 0)
                continue;
            // Back to the loop condition, which ends the thread if Stop sent the signal and
            // otherwise ignores it.
            if (signal == SIGUSR2)
                continue;
            if (console_)
                OnConsoleSignal(signal);
            else
                OnServiceSignal(signal);
        }
    }

    // SIGHUP and SIGQUIT are taken as well but have no effect in service mode. Setting the stop
    // event releases the main thread from WaitStopEvent in RunServer, which does the actual
    // shutdown.
    void OnServiceSignal(int signal) {
        if (signal == SIGTERM || signal == SIGINT) {
            ReportServiceStatus(kStopPending, 0, 0);
            SetStopEvent();
        }
    }

    void OnConsoleSignal(int signal) {
        switch (signal) {
        // SIGTERM stops the server without asking; only the keyboard breaks need an answer.
        case SIGTERM:
            SetStopEvent();
            break;
        case SIGINT:
        case SIGQUIT:
            ConsoleLogPrintf("%s", T("\n\nType YES [Enter] or SIM [Enter] (uppercase) to exit: "));
            // The exchange tests and claims the prompt in one step, so a second Ctrl-C only
            // repeats the question and starts no second reader on the same input.
            if (prompting_.exchange(true))
                break; // an answer is being read already
            // A finished reader is still joinable, and assigning to a joinable std::thread ends
            // the process. The join is short, since prompting_ was false and the reader had done
            // its work.
            if (reader_.joinable())
                reader_.join();
            reader_ = std::thread([this] { ReadAnswer(); });
            break;
        case SIGHUP:
            ConsoleLogPrintf("%s", T("\n\n\nPlease type Ctrl-C or Ctrl-Break to terminate!\n\n\n"));
            break;
        default:
            break;
        }
    }

    // Reads one line of at most 1023 characters from standard input, waking now and then to see whether the
    // shell is ending.
    void ReadAnswer() {
        bool terminal = ::isatty(STDIN_FILENO) == 1;
        // Drops what was typed before the question, so that old input cannot pass as the answer.
        // Piped input is left alone.
        if (terminal)
            ::tcflush(STDIN_FILENO, TCIFLUSH);
        std::string line;
        while (!quit_.load() && line.size() < 1023) {
            // The timeout keeps the thread from sitting in read when the server stops for another
            // reason; on a timeout or an interrupted poll the loop checks quit_ again.
            pollfd fd{STDIN_FILENO, POLLIN, 0};
            int ready = ::poll(&fd, 1, 200);
            if (ready < 0 && errno != EINTR)
                break;
            if (ready <= 0)
                continue;
            char c;
            ssize_t n = ::read(STDIN_FILENO, &c, 1);
            // End of input or a read error ends the line as it stands; without its line end it is
            // rejected below.
            if (n <= 0)
                break;
            line += c;
            if (c == '\n')
                break;
        }
        if (terminal)
            ::tcflush(STDIN_FILENO, TCIFLUSH);
        // When the shell is already ending, the answer is dropped without a message.
        if (!quit_.load()) {
            if (IsAcceptedAnswer(line)) {
                std::printf("\nWait...\n");
                std::fflush(stdout);
                SetStopEvent();
            } else {
                ConsoleLogPrintf("%s", T("\n\nCommand ignored.\n\n"));
            }
        }
        // Must stay the last step, because it allows OnConsoleSignal to join this thread and start
        // the next reader.
        prompting_.store(false);
    }

    bool console_ = false;
    std::atomic<bool> quit_{false};
    std::atomic<bool> prompting_{false};
    std::thread thread_;
    std::thread reader_;
};

tControlThread gControl;

// The stop event callback of service mode, so that a stop requested inside the server is reported
// like one that came by signal.
void OnStopEventSet() {
    ReportServiceStatus(kStopPending, 0, 0);
}

// Ends the run: the two-phase shutdown of the registry. When threads outlive it, nothing they use may be
// freed: the process ends here.
void EndThreads(tThreadList &registry, int exitCode) {
    if (!registry.Shutdown())
        EndProcessNow(exitCode);
}

// The run step common to both modes: start, wait for the stop event, shut down.
int RunServer(tQORGlobals &globals) {
    int exitCode = kExitNormal;
    // The hint of 40000 ms asks the service manager for up to 40 seconds to start.
    if (ReportServiceStatus(kStartPending, 0, 40000)) {
        if (globals.Start(7890, 0)) {
            if (ReportServiceStatus(kRunning, 0, 0))
                WaitStopEvent();
        } else {
            ConsoleLogPrintf("[FATAL] %s", T("*** VANDREL FAILED TO START ***\n"));
            ReportServiceStatus(kStopped, kExitStartFailed, 0);
            exitCode = kExitStartFailed;
        }
    }
    globals.Shutdown();
    return exitCode;
}

// Test hooks of the end-to-end tests: a shorter shutdown pass, and a job thread that never ends.
class tStuckThread : public tJobThread {
public:
    explicit tStuckThread(tThreadList *registry) : tJobThread(registry, false) {}
    int32_t GetThreadType() override { return 1; }
    const char *GetClassName() override { return "tStuckThread"; }
    void Execute() override {
        while (true)
            usleep(100 * 1000);
    }
};

// Both hooks come from the environment and act before the server starts. A pass time that is not a
// positive number is ignored, as atoi gives 0 for text without digits.
void ApplyTestHooks(tThreadList &registry) {
    if (const char *pass = std::getenv("VANDREL_TEST_SHUTDOWN_PASS_MS")) {
        int ms = std::atoi(pass);
        if (ms > 0)
            registry.SetShutdownTiming(ms, 60, 30);
    }
    if (std::getenv("VANDREL_TEST_STUCK_THREAD") != nullptr) {
        auto *stuck = new tStuckThread(&registry);
        stuck->Start(1);
    }
}

// The name becomes part of a file path: without "/" and a leading "." it cannot leave the unit
// directory. At most 200 characters plus ".service" and ".tmp" make 212, below the 255 that Linux
// file systems commonly allow.
bool ValidServiceName(const tString &name) {
    if (name.IsEmpty() || name[0] == '.' || name.Length() > 200)
        return false;
    for (int i = 0; i < name.Length(); ++i) {
        char c = name[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                  c == '-' || c == '.' || c == '@';
        if (!ok)
            return false;
    }
    return true;
}

// A value of a unit file: specifiers escaped, quoted when asked.
std::string UnitValue(const char *text, bool quote) {
    std::string out = quote ? "\"" : "";
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p == '%')
            out += "%%";
        else if (quote && (*p == '"' || *p == '\\'))
            out += std::string("\\") + *p;
        else if (*p == '\n' || *p == '\r')
            out += ' ';
        else
            out += *p;
    }
    if (quote)
        out += "\"";
    return out;
}

// Shared by install and remove, so both reach the same file. The slash is added only where the
// configured folder lacks it.
tString UnitPath(tQORGlobals &globals, const tString &name) {
    tString dir = ReadService(globals, "UnitDirectory", "/etc/systemd/system");
    if (!dir.IsEmpty() && dir[dir.Length() - 1] != '/')
        dir += "/";
    return dir + (tString(name) + ".service").c_str();
}

void PrintInstallError(const char *call, const char *text) {
    std::printf(T("\nError instaling service (%s): %s\n"), call, text);
}

void PrintRemoveError(const char *call, const char *text) {
    std::printf(T("\nError uninstalling service (%s): %s\n"), call, text);
}

} // namespace

tString FormatSystemError(int code) {
    char buffer[256];
    const char *text = strerror_r(code, buffer, sizeof buffer);
    // The 14 are " (0x" (4), up to eight hex digits, ")" and the final zero. A normal result is
    // "No such file or directory (0x2)" for ENOENT.
    if (text == nullptr || *text == '\0' || std::strlen(text) + 14 > sizeof buffer)
        return tString();
    tString out;
    out.sprintf("%s (0x%x)", text, static_cast<unsigned>(code));
    return out;
}

// Without VANDREL_HOME, "/opt/v/vandrel" gives the folder "/opt/v/". A module path with no slash,
// or one directly under the root, gives "/".
void InitProgramPaths(const char *modulePath) {
    std::lock_guard<std::mutex> guard(gPathMutex);
    gModulePath = modulePath;
    tString home;
    const char *override = std::getenv("VANDREL_HOME");
    if (override != nullptr && *override != '\0') {
        char resolved[PATH_MAX];
        // If the folder cannot be resolved, for example because it does not exist yet, the value
        // is used as given.
        home = ::realpath(override, resolved) != nullptr ? resolved : override;
    } else if (const char *slash = std::strrchr(modulePath, '/')) {
        home = tString(modulePath, static_cast<int>(slash - modulePath));
    }
    if (home.IsEmpty() || home[home.Length() - 1] != '/')
        home += "/";
    SetProgramDir((home + "vandrel").c_str());
    gIniPath = home + "vandrel.ini";
    // A log path chosen earlier is kept.
    if (GetErrorLogPath().IsEmpty())
        SetErrorLogPath((home + "vandrel.log").c_str());
}

tString GetIniPath() {
    std::lock_guard<std::mutex> guard(gPathMutex);
    return gIniPath;
}

tString GetModulePath() {
    std::lock_guard<std::mutex> guard(gPathMutex);
    return gModulePath;
}

// Threads inherit the mask of the one that starts them, so a thread created before this call could
// still take a control signal. With SIGPIPE ignored, writing to a closed connection fails with
// EPIPE instead of ending the process.
void BlockControlSignals() {
    sigset_t set = ControlSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
}

bool ReportServiceStatus(tServiceState state, int exitCode, int waitHintMs) {
    if (gConsoleMode.load())
        return true;
    // Keeps the messages of the main and the signal thread in turn. It is still held while
    // ReportServiceError runs, so that function must not report a status itself.
    std::lock_guard<std::mutex> guard(gStatusMutex);
    std::string message;
    switch (state) {
    case kStartPending:
        // The manager counts in microseconds: a hint of 3000 ms is sent as 3000000. The widening
        // keeps the product from overflowing int, which it would above 2147483 ms.
        message = "STATUS=Starting\nEXTEND_TIMEOUT_USEC=" +
                  std::to_string(static_cast<long long>(waitHintMs) * 1000);
        break;
    case kRunning:
        message = "READY=1\nSTATUS=Running";
        break;
    case kStopPending:
        message = "STOPPING=1\nSTATUS=Stopping";
        break;
    case kStopped:
        message = "STATUS=Stopped (" + std::to_string(exitCode) + ")";
        break;
    }
    if (Notify(message))
        return true;
    ReportServiceError("sd_notify");
    return false;
}

void ReportServiceError(const char *text) {
    if (gConsoleMode.load())
        return;
    // Saved first, because openlog and syslog may change errno.
    gRecordedError = errno;
    openlog(gServiceName.c_str(), LOG_PID, LOG_DAEMON);
    syslog(LOG_ERR, T("%s error: %d"), gServiceName.c_str(), gRecordedError);
    // The text is passed as an argument, so a percent sign in it is not read as a conversion.
    syslog(LOG_ERR, "%s", text);
    closelog();
}

int RunConsole(tQORGlobals &globals, tThreadList &registry) {
    // Must come before anything that may report a status, or the console run would send messages
    // to a service manager.
    gConsoleMode.store(true);
    UseConsoleLogSettingsFrom(&globals.Config());
    OpenConsoleLog();
    LogBanner(globals);
    if (GetModulePath().IsEmpty()) {
        std::printf(T("\nError instaling service (%s): %s\n"), "GetModuleFileName",
                    FormatSystemError(ENOENT).c_str());
        return kExitNormal;
    }
    tString display = ReadService(globals, "DisplayName", kServerProductName);
    ConsoleLogPrintf(T("\n'%s' console mode.\nPress Ctrl+Break to terminate.\n"), display.c_str());
    gControl.Start(true);
    registry.SetVerbose(true);
    ApplyTestHooks(registry);
    int exitCode = RunServer(globals);
    // Does not return if threads outlive the shutdown. The signal thread is stopped only after it,
    // so Ctrl-C is still handled while the server shuts down.
    EndThreads(registry, exitCode);
    gControl.Stop();
    return exitCode;
}

int RunService(tQORGlobals &globals, tThreadList &registry) {
    // Read first, so that every later syslog entry carries the configured name.
    gServiceName = ReadService(globals, "Name", "VANDREL");
    SetConsoleLogServiceMode(true);
    UseConsoleLogSettingsFrom(&globals.Config());
    OpenConsoleLog();
    LogBanner(globals);
    ConsoleLogPrintf("%s", T("Starting... Please wait... (Ctrl+Break terminate)\n"));
    SetStopEventCallback(&OnStopEventSet);
    // The first contact with the service manager: if it fails, the run ends before the signal
    // thread and the server are started.
    if (!ReportServiceStatus(kStartPending, 0, 3000))
        return kExitServiceSetup;
    gControl.Start(false);
    registry.SetVerbose(true);
    ApplyTestHooks(registry);
    int exitCode = RunServer(globals);
    EndThreads(registry, exitCode);
    gControl.Stop();
    // Sent last, when the server's threads and the signal thread have ended.
    ReportServiceStatus(kStopped, exitCode, 0);
    SetStopEventCallback(nullptr);
    return exitCode;
}

// Writes the unit file and prints the systemctl commands still to be run; it does not call
// systemctl. The settings are those of the ini file at this moment, so later changes need a new
// install.
int InstallService(tQORGlobals &globals) {
    tString name = ReadService(globals, "Name", "VANDREL");
    tString display = ReadService(globals, "DisplayName", kServerProductName);
    tString user = ReadService(globals, "User", "");
    tString module = GetModulePath();
    if (module.IsEmpty()) {
        PrintInstallError("GetModuleFileName", FormatSystemError(ENOENT).c_str());
        return kExitInstall;
    }
    if (!ValidServiceName(name)) {
        PrintInstallError("CreateService", T("invalid service name"));
        return kExitInstall;
    }
    std::string unit =
        "[Unit]\nDescription=" + UnitValue(display.c_str(), false) + "\nAfter=network.target\n\n";
    // Type=notify makes systemd wait for the READY=1 that ReportServiceStatus sends for kRunning.
    // ExecStart carries no switch, which main takes as service mode.
    unit += "[Service]\nType=notify\nExecStart=" + UnitValue(module.c_str(), true) + "\n";
    unit += "WorkingDirectory=" + UnitValue(GetProgramDir().c_str(), false) + "\n";
    // The service does not inherit the installing shell's environment, so a home folder set there
    // has to be written into the unit. The whole assignment is quoted because the path may contain
    // spaces.
    if (const char *home = std::getenv("VANDREL_HOME"); home != nullptr && *home != '\0')
        unit += "Environment=" +
                UnitValue((std::string("VANDREL_HOME=") + GetProgramDir().c_str()).c_str(), true) + "\n";
    if (!user.IsEmpty())
        unit += "User=" + UnitValue(user.c_str(), false) + "\n";
    unit += "Restart=on-failure\nKillSignal=SIGTERM\nTimeoutStopSec=90\n\n[Install]\nWantedBy=multi-user."
            "target\n";

    tString path = UnitPath(globals, name);
    // Written beside the target and then renamed over it, so a failure halfway leaves an existing
    // unit file intact; rename needs both on one file system.
    tString temporary = path + ".tmp";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = fd >= 0;
    int error = errno;
    if (ok) {
        ok = ::write(fd, unit.data(), unit.size()) == static_cast<ssize_t>(unit.size()) && ::fsync(fd) == 0;
        error = errno;
        // close stands first in the condition so that the descriptor is closed even when the write
        // failed.
        ok = ::close(fd) == 0 && ok;
        if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
            ok = false;
            error = errno;
        }
        if (!ok)
            ::unlink(temporary.c_str());
    }
    if (!ok) {
        PrintInstallError("CreateService", FormatSystemError(error).c_str());
        return kExitInstall;
    }
    std::printf("%s", T("\nservice successfully installed.\n"));
    std::printf(T("Unit file %s written; run 'systemctl daemon-reload' and 'systemctl enable --now %s'.\n"),
                path.c_str(), name.c_str());
    return kExitNormal;
}

// The same name check as in InstallService applies before the path is built, so only a file that
// install could have written is deleted. Each message names the step that failed.
int RemoveService(tQORGlobals &globals) {
    tString name = ReadService(globals, "Name", "VANDREL");
    if (!ValidServiceName(name)) {
        PrintRemoveError("OpenService", T("invalid service name"));
        return kExitInstall;
    }
    tString path = UnitPath(globals, name);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        PrintRemoveError("OpenService", FormatSystemError(errno).c_str());
        return kExitInstall;
    }
    if (::unlink(path.c_str()) != 0) {
        PrintRemoveError("DeleteService", FormatSystemError(errno).c_str());
        return kExitInstall;
    }
    std::printf("%s", T("\nservice successfully uninstalled.\n"));
    return kExitNormal;
}

} // namespace vandrel
