// The start routine, the network start and the shutdown report of the global state.
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "lib_base/consolelog.h"
#include "lib_base/dates.h"
#include "lib_base/memstream.h"
#include "lib_base/threads.h"
#include "lib_base/translate.h"
#include "lib_common/configcache.h"
#include "lib_common/errorlog.h"
#include "lib_common/format.h"
#include "lib_vandrel/dbserver/dbserverlist.h"
#include "lib_vandrel/lockserver/lockengine.h"
#include "lib_vandrel/lockserver/lockserver.h"
#include "lib_vandrel/qorglobals/qorglobals.h"
#include "lib_vandrel/qorglobals/serverparts.h"
#include "lib_vandrel/qorglobals/stopevent.h"
#include "lib_vandrel/qorglobals/sysinfo.h"

namespace vandrel {

namespace {

const char *T(const char *text) {
    return Translate("tQORGlobals", text);
}

void Tagged(const tString &text) {
    ConsoleLogTagged("tQORGlobals", text.c_str());
}

const char *LockCommandName(int16_t command) {
    switch (command) {
    case 1:
        return "GETLOCKSYNC";
    case 2:
        return "RELEASELOCKSYNC";
    case 3:
        return "LOCKOP_GETSLAVELIST";
    case 4:
        return "ENABLEMIRRORSYNC";
    case 7:
        return "GETMASTERMODE";
    default:
        return "LOCKCOMMAND";
    }
}

int16_t SendLockCommand(tRecordLockEngine &engine, int16_t command, const char *arg, tString &result) {
    result.Clear();
    int16_t rc = engine.LockCommand(command, arg, result);
    tString line;
    line.sprintf("LockCommand %s RET %d:%s\n", LockCommandName(command), rc, result.c_str());
    Tagged(line);
    return rc;
}

bool ShuttingDown(tThreadList *registry) {
    return (registry != nullptr && registry->IsShuttingDown()) || IsStopEventSet();
}

} // namespace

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
        int64_t limit = static_cast<int64_t>(value) * 1048576 + 1024;
        if (limit > GetStringSizeLimit())
            SetStringSizeLimit(static_cast<int32_t>(limit));
    }
}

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
        systemText_ += system;
        system = systemText_;
    }
    ConsoleLogPrintf("%s", system.c_str());

    ApplyStringLimitAtStart();
    if (settings_.SecurityLevel > 0)
        ConsoleLogPrintf("*** STARTING VANDREL WITH SECURITY LEVEL SET TO %i ***\n", settings_.SecurityLevel);
    if (mode_ != SERVER_SLAVE)
        ConsoleLogPrintf("*** STARTING VANDREL LOCK ENGINE WITH DEADLOCK CHECK %s ***\n",
                         settings_.CheckDeadlock ? "ENABLED" : "DISABLED");

    SetupSSL();

    tServerParts &parts = ServerParts();
    if (settings_.DBPulse > 0 && parts.startPulse)
        pulse_ = parts.startPulse(*this);
    if (parts.startMonitorJob)
        monitorJob_ = parts.startMonitorJob(*this);

    bool networkStarted = false;
    if (mode_ == SERVER_MASTER && !MirrorStep(networkStarted))
        return false;

    if (mode_ != SERVER_MASTER && parts.startPoolJob && !parts.startPoolJob(*this))
        ConsoleLogPrintf("[VANDREL] DBPOOL Control Thread failed to start.\n");

    if (!networkStarted)
        return StartNetwork(fallbackPort);
    return true;
}

bool tQORGlobals::MirrorStep(bool &networkStarted) {
    config_->GetString("General", "MirrorServer", "", settings_.MirrorServer);
    settings_.MirrorPort = config_->GetInteger("General", "MirrorPort", 0);

    bool connected = false;
    if (!settings_.MirrorServer.IsEmpty() && settings_.MirrorPort >= 1) {
        tString line;
        line.sprintf("*** STARTING MIRROR CONNECTION TO %s:%d ***\n", settings_.MirrorServer.c_str(),
                     settings_.MirrorPort);
        Tagged(line);
        int16_t status = 0;
        tLockClientLink *link =
            GetLockClientConnThread(2, settings_.MirrorServer.c_str(), settings_.MirrorPort, status);
        if (link != nullptr) {
            double start = GetSecondsOfDay();
            for (int attempt = 0; attempt < 25; ++attempt) {
                connected = link->IsConnected();
                if (connected)
                    break;
                if (SecondsOfDaySince(start, GetSecondsOfDay()) > 2)
                    break;
                usleep(200 * 1000);
            }
        }
        if (!connected) {
            line.sprintf("*** MIRROR CONNECTION FAILED - ERROR %d ***\n", -44);
            Tagged(line);
        } else {
            std::unique_ptr<tRecordLockEngine> remote = link->CreateRemoteEngine(settings_.LockVerbose);
            if (!remote)
                return false;
            tString result;
            while (true) {
                // The partner may stay a mirror for long; a stop request ends the wait too.
                if (ShuttingDown(registry_))
                    return false;
                SendLockCommand(*remote, 7, "", result);
                if (std::atoi(result.c_str()) != 1)
                    break;
                Tagged("*** WAITING FOR MIRROR BECAME MASTER ***\n");
                if (WaitStopEventFor(1000))
                    return false;
            }
            Tagged("*** CONNECTED TO MASTER - BEGIN MIRROR MODE ***\n");
            Tagged("*** LOADING MASTER LOCKS ***\n");
            SendLockCommand(*remote, 1, "", result);
            TMemoryStream stream;
            remote->SaveLocks(stream);
            stream.Seek(0);
            if (!lockServer_->LoadLocks(stream)) {
                ConsoleLogPrintf("[ERROR] %s",
                                 T("*** UNABLE TO START --- MASTER LOCKS COULD NOT BE LOADED ***\n"));
                SendLockCommand(*remote, 2, "", result);
                return false;
            }
            Tagged("*** MASTER LOCKS LOADED ***\n");
            if (settings_.LockVerbose) {
                tString info;
                lockServer_->GetLockInfoStr(info);
                ConsoleLogPrintf(
                    "\n*************************************\n%s\n*************************************\n",
                    info.c_str());
            }
            SendLockCommand(*remote, 3, "", result);
            SetRememberedClientList(result.c_str());
            SetMasterState(kMasterStateMirror);
            if (!StartNetwork(0))
                return false;
            networkStarted = true;
            tString syncResult;
            SendLockCommand(*remote, 4, "", syncResult);
            SendLockCommand(*remote, 2, "", result);
            line.sprintf("Master Lock Context ID .... %s\n", lockServer_->GetContextId().c_str());
            Tagged(line);
            if (syncResult.Find("FAILED") >= 0) {
                ConsoleLogPrintf("[FATAL] %s",
                                 T("*** UNABLE TO START --- FAILED TO ENABLE MIRROR SYNC MODE ***\n"));
                return false;
            }
        }
    }
    if (!connected) {
        SetMasterState(kMasterStateMaster);
        NewMasterContextId();
    }
    tString line;
    line.sprintf(
        "\n********************************************************\n******** VANDREL MASTER MODE = %s "
        "********\n********************************************************\n",
        GetMasterModeTypeName(GetMasterState()));
    Tagged(line);
    return true;
}

void tQORGlobals::NewMasterContextId() {
    static thread_local bool seeded = false;
    static thread_local unsigned seed = 0;
    if (!seeded) {
        seed = static_cast<unsigned>(GetSecondsOfDay());
        seeded = true;
    }
    static const char kDigits[] = "0123456789ABCDEF";
    char id[17];
    for (int i = 0; i < 16; ++i)
        id[i] = kDigits[rand_r(&seed) % 16];
    id[16] = '\0';
    lockServer_->SetContextId(id);
    tString line;
    line.sprintf("Master Lock Context ID .... %s\n", id);
    Tagged(line);
}

bool tQORGlobals::StartNetwork(int32_t fallbackPort) {
    tServerParts &parts = ServerParts();
    bool result = true;
    if (settings_.Port < 1) {
        ConsoleLogPrintf("[VANDREL] Vandrel started without SOCKETs Interface.\n");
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
    if (settings_.MonitorPort < 1)
        return result;
    if (!parts.startMonitorListener) {
        ConsoleLogPrintf("[ERROR] [VANDREL] No monitor listener is built into this server.\n");
        return false;
    }
    monitorListener_ = parts.startMonitorListener(*this, settings_.MonitorPort);
    return monitorListener_ != nullptr;
}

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
