// The start routine, the network start and the shutdown report of the global state.
#include <sys/random.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "lib_base/consolelog.h"
#include "lib_base/dates.h"
#include "lib_base/memstream.h"
#include "lib_base/os/osfile.h"
#include "lib_base/threads.h"
#include "lib_base/translate.h"
#include "lib_common/configcache.h"
#include "lib_common/errorlog.h"
#include "lib_common/format.h"
#include "lib_vandrel/lockcli/stopevent.h"
#include "lib_vandrel/lockconn/lockserverconn.h"
#include "lib_vandrel/lockserver/lockengine.h"
#include "lib_vandrel/lockserver/lockserver.h"
#include "lib_vandrel/qorglobals/qorglobals.h"
#include "lib_vandrel/qorglobals/serverparts.h"
#include "lib_vandrel/qorglobals/sessionlist.h"
#include "lib_vandrel/qorglobals/sysinfo.h"

namespace vandrel {

namespace {

const char *T(const char *text) {
    return Translate("tQORGlobals", text);
}

void Tagged(const tString &text) {
    ConsoleLogTagged("tQORGlobals", text.c_str());
}

} // namespace

// The text is put together in a local string and stored in banner_ only at the end, so the guard
// covers one assignment and not the formatting or the log call. The log line is printed from the
// local copy after the guard is gone.
void tQORGlobals::BuildBanner() {
    tString banner;
    banner.sprintf("%s Started - Build %s - %s", kServerProductName, GetBuildString().c_str(),
                   settings_.ModeText.c_str());
    banner += "\n";
    banner += T("MultiDB Version");
    banner += T(" - ");
    banner += T("Linux");
#ifdef NDEBUG
    banner += T(" [RELEASE]");
#else
    banner += T(" [DEBUG]");
#endif
    banner += T(" [GLIBC]");
#if defined(__x86_64__)
    banner += T(" [X86_64]");
#elif defined(__aarch64__)
    banner += T(" [AARCH64]");
#endif
    banner += T(" - ");
    tString version;
    version.sprintf(T("Version %s"), kProductVersion);
    banner += version;
    {
        tWaiting guard(this);
        banner_ = banner;
    }
    LogError(banner.c_str(), false, 0, 1);
}

// MaxStringSize counts megabytes and is forced into 50 to 500, with a console line when the
// configured value lies outside. A result of exactly 50 leaves the current limit alone: a setting
// of 20 becomes 50 and changes nothing, while 600 becomes 500 and asks for 500 * 1048576 + 1024 =
// 524289024 bytes.
void tQORGlobals::ApplyStringLimitAtStart() {
    int32_t value = config_->GetInteger("GENERAL", "MaxStringSize", 50);
    if (value < 50) {
        ConsoleLogPrintf("*** INVALID STRING SIZE LIMIT (%i) - USING %i MB. ***\n", value, 50);
        value = 50;
    } else if (value > 500) {
        ConsoleLogPrintf("*** INVALID STRING SIZE LIMIT (%i) - USING %i MB. ***\n", value, 500);
        value = 500;
    }
    if (value > 50) {
        ConsoleLogPrintf("*** STARTING VANDREL WITH STRING SIZE LIMIT SET TO %i MB. ***\n", value);
        // The upper bound of 500 above keeps the product within 32 bits, which the cast below
        // relies on. The limit is only ever raised here: one that is already higher stays.
        int64_t limit = static_cast<int64_t>(value) * 1048576 + 1024;
        if (limit > GetStringSizeLimit())
            SetStringSizeLimit(static_cast<int32_t>(limit));
    }
}

// Brings the server up in a fixed order: settings, banner and system report, limits, port and TLS
// checks, background jobs, then the listeners. A false answer means the start was refused. A port
// or TLS refusal comes before any job is started, a failed mirror step or listener after the pulse
// and monitor job may already exist.
bool tQORGlobals::Start(int32_t defaultPort, int32_t fallbackPort) {
    settings_.Port = config_->GetInteger("General", "Port", defaultPort);
    settings_.SecurityLevel = config_->GetInteger("General", "SecurityLevel", 0);

    BuildBanner();
    InitPerformanceCounters();
    ConsoleLogPrintf("Main Application Thread .. [%ld] PID [%ld]\n", static_cast<long>(::gettid()),
                     static_cast<long>(::getpid()));

    tString memory;
    if (ServerParts().appendMemoryStatus)
        ServerParts().appendMemoryStatus(memory);
    if (!memory.IsEmpty())
        ConsoleLogPrintf("%s", memory.c_str());
    tString system;
    QORCheckOS(system);
    {
        tWaiting guard(this);
        // The new block is added to the stored text and the whole is copied back, so the print
        // below needs no guard. The text goes through "%s" because it may hold percent signs.
        systemText_ += system;
        system = systemText_;
    }
    ConsoleLogPrintf("%s", system.c_str());

    // Every connection that waits for its hello holds a descriptor: as many as the system allows.
    ConsoleLogPrintf("Open Files Limit .......... %llu\n",
                     static_cast<unsigned long long>(os::RaiseOpenFileLimit()));

    ApplyStringLimitAtStart();
    if (settings_.SecurityLevel > 0)
        ConsoleLogPrintf("*** STARTING VANDREL WITH SECURITY LEVEL SET TO %i ***\n", settings_.SecurityLevel);
    if (mode_ != SERVER_SLAVE)
        ConsoleLogPrintf("*** STARTING VANDREL LOCK ENGINE WITH DEADLOCK CHECK %s ***\n",
                         settings_.CheckDeadlock ? "ENABLED" : "DISABLED");

    // The ports are checked first, so with a port out of range the TLS setup is not tried at all.
    if (!ListenPortsInRange() || !SetupSSL())
        return false;

    // The entries may be empty. An empty pulse, monitor or pool entry is passed over here, but
    // StartNetwork treats a missing listener entry as a failure when its port is configured.
    tServerParts &parts = ServerParts();
    // Whatever DBPulse says: every long request of a data session keeps its client alive (a MASTER has
    // none); DBPulse only shortens the interval.
    if (mode_ != SERVER_MASTER && parts.startPulse)
        pulse_ = parts.startPulse(*this);
    if (parts.startMonitorJob)
        monitorJob_ = parts.startMonitorJob(*this);

    // Stays false except on a MASTER whose mirror step has already brought the network up;
    // StartNetwork is then skipped, so the listeners are not opened twice.
    bool networkStarted = false;
    if (mode_ == SERVER_MASTER && !MirrorStep(networkStarted))
        return false;

    // A pool thread that fails to start is only logged; the server goes on without it.
    if (mode_ != SERVER_MASTER && parts.startPoolJob && !parts.startPoolJob(*this))
        ConsoleLogPrintf("[VANDREL] DBPOOL Control Thread failed to start.\n");

    if (!networkStarted)
        return StartNetwork(fallbackPort);
    return true;
}

void tQORGlobals::NewMasterContextId() {
    // The context names one lock state for its SLAVEs: a master started again, even within the same second,
    // must not name its empty state as the one before.
    uint8_t bytes[8] = {};
    // A short read counts as a failure too, since the remaining bytes would stay zero.
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        // The process id is mixed into the upper 32 bits, so two processes with different ids get
        // different values even when the clock part is equal.
        const uint64_t fallback =
            static_cast<uint64_t>(GetSecondsOfDay() * 1000) ^ (static_cast<uint64_t>(getpid()) << 32);
        std::memcpy(bytes, &fallback, sizeof bytes);
    }
    static const char kDigits[] = "0123456789ABCDEF";
    char id[17];
    // Each byte gives two digits, high half first: 0xA7 becomes 'A' and '7', so 8 bytes fill 16
    // characters and the terminator takes the 17th.
    for (int i = 0; i < 8; ++i) {
        id[2 * i] = kDigits[bytes[i] >> 4];
        id[2 * i + 1] = kDigits[bytes[i] & 0xF];
    }
    id[16] = '\0';
    lockServer_->SetContextId(id);
    tString line;
    line.sprintf("Master Lock Context ID .... %s\n", id);
    Tagged(line);
}

// Both ports are checked even when the first one fails, so one start attempt reports both
// mistakes. A port of 70000 is refused; 0 or a negative value passes.
bool tQORGlobals::ListenPortsInRange() {
    bool inRange = true;
    auto check = [&](const char *key, int32_t port) {
        // Below 1 means no listener on that port.
        if (port <= 65535)
            return;
        tString line;
        line.sprintf("[FATAL] General/%s %d is not a TCP port (1 to 65535).\n", key, port);
        LogError(line.c_str(), false, 0, 1);
        inRange = false;
    };
    check("Port", settings_.Port);
    check("MonitorPort", settings_.MonitorPort);
    return inRange;
}

// Opens the data listener and then the monitor listener. A port below 1 skips its listener without
// failing the start; a configured port whose listener is missing or comes back null ends it with
// false.
bool tQORGlobals::StartNetwork(int32_t fallbackPort) {
    tServerParts &parts = ServerParts();
    bool result = true;
    if (settings_.Port < 1) {
        ConsoleLogPrintf("[VANDREL] Vandrel started without SOCKETs Interface.\n");
        // No data listener is opened on this path; the port setting just takes the caller's
        // fallback value.
        settings_.Port = fallbackPort;
    } else {
        if (sslEnabled_)
            ConsoleLogPrintf("[VANDREL] Starting Vandrel TCP/SSL Network Interface.\n");
        else
            ConsoleLogPrintf("[VANDREL] Starting Vandrel TCP Network Interface.\n");
        if (!parts.startDataListener) {
            ConsoleLogPrintf("[ERROR] [VANDREL] No data listener is built into this server.\n");
            return false;
        }
        dataListener_ = parts.startDataListener(*this, settings_.Port, sslEnabled_);
        if (dataListener_ == nullptr)
            return false;
    }
    {
        // The time is set under stallLock_ once the data listener is up, and also when there is
        // none to open.
        std::lock_guard<std::mutex> guard(stallLock_);
        listeningSince_ = LockSteadySeconds();
    }
    if (settings_.MonitorPort < 1)
        return result;
    if (!parts.startMonitorListener) {
        ConsoleLogPrintf("[ERROR] [VANDREL] No monitor listener is built into this server.\n");
        return false;
    }
    monitorListener_ = parts.startMonitorListener(*this, settings_.MonitorPort);
    return monitorListener_ != nullptr;
}

// The sessions are killed before the report is built, so the summary shows what is left after the
// kill. It is asked for without call statistics and without a reset. The null checks let this run
// when no session list was made.
void tQORGlobals::Shutdown() {
    tString line;
    line.sprintf("[SHUTDOWN] %s...\n", kServerProductName);
    LogError(line.c_str(), false, 0, 1);
    if (sessions_)
        sessions_->KillAll();
    tString report;
    if (ServerParts().appendMemoryStatus)
        ServerParts().appendMemoryStatus(report);
    if (sessions_)
        sessions_->GetSummary(report, false, false);
    ConsoleLogPrintf("%s", report.c_str());
}

} // namespace vandrel
