/*
 * Builds, holds and tears down the state one server process shares: settings, table cache, named
 * locks, database pools, lock server and the link to a master's lock service. The constructor
 * reads the ini file and builds the parts from its settings; SetQORGlobals publishes the object as
 * a separate step, and ReleaseAll takes the parts down in the order their dependencies demand. A
 * SLAVE with a link part gets its lock engine over a link made on first use, otherwise the local
 * lock server answers. Counters, connection names and performance figures go under the object's
 * own lock, while the link, the summary log and the connection ids have separate ones.
 */
#include "lib_vandrel/qorglobals/qorglobals.h"
#include "lib_vandrel/qorglobals/sessionlist.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>

#include "lib_base/consolelog.h"
#include "lib_base/threads.h"
#include "lib_base/translate.h"
#include "lib_common/configcache.h"
#include "lib_common/errorlog.h"
#include "lib_common/format.h"
#include "lib_common/lockproof.h"
#include "lib_common/passwords.h"
#include "lib_common/pdhquery.h"
#include "lib_vandrel/dbconn/tablecache.h"
#include "lib_vandrel/lockserver/lockengine.h"
#include "lib_vandrel/lockserver/lockserver.h"
#include "lib_vandrel/lockserver/oraclecleanup.h"
#include "lib_vandrel/qorglobals/auditlink.h"
#include "lib_vandrel/qorglobals/dbpool.h"
#include "lib_vandrel/qorglobals/namedlock.h"
#include "lib_vandrel/qorglobals/procfigures.h"
#include "lib_vandrel/qorglobals/serverparts.h"

namespace vandrel {

namespace {

// Does not own the object; the destructor resets it when it still points to the instance being
// destroyed.
std::atomic<tQORGlobals *> gGlobals{nullptr};
// Megabytes, stored by the constructor after clamping and read by ApplySessionStringLimit; 50
// applies until then.
std::atomic<int32_t> gMaxStringSizeMB{50};

// The format must take a string and then an int, in that order.
void LogTagged(const char *format, const char *text, int number) {
    tString line;
    line.sprintf(format, text, number);
    ConsoleLogTagged("tQORGlobals", line.c_str());
}

void LogErrorEcho(const tString &text) {
    LogError(text.c_str(), false, 0, 1);
}

} // namespace

tQORGlobals *QORGlobals() {
    return gGlobals.load();
}

// Null is passed on as well, so the lock service loses its host together with the global pointer.
void SetQORGlobals(tQORGlobals *globals) {
    gGlobals.store(globals);
    // The lock sessions the listeners make find their host there.
    SetLockServiceHost(globals);
}

// Keeps the setting within 50 to 500: 10 becomes 50, 120 stays, 800 becomes 500.
int32_t ClampMaxStringSize(int32_t megabytes) {
    if (megabytes < 50)
        return 50;
    if (megabytes > 500)
        return 500;
    return megabytes;
}

void ApplySessionStringLimit() {
    // 50 MB gives 52429824 bytes, and the upper bound of 500 MB gives 524289024, which still fits
    // the int32_t cast below.
    int64_t limit = static_cast<int64_t>(gMaxStringSizeMB.load()) * 1048576 + 1024;
    // The limit is only ever raised here, so a larger one set elsewhere stays in force.
    if (limit > GetStringSizeLimit())
        SetStringSizeLimit(static_cast<int32_t>(limit));
}

// The order matters: the password keys must be installed before ReadSettings, which may have to
// decode the lock secret, and the settings must be read before the lock server and the modes are
// set up from them.
tQORGlobals::tQORGlobals(const char *iniPath, tThreadList *registry) : registry_(registry) {
    config_ = std::make_unique<tConfigCache>(iniPath);
    config_->InstallPasswordKeys();
    ReadSettings();
    // Two masters order themselves by this token first: it differs between nodes where process ids and
    // addresses may not.
    if (::getrandom(&startToken_, sizeof startToken_, 0) != static_cast<ssize_t>(sizeof startToken_))
        startToken_ =
            static_cast<uint64_t>(std::time(nullptr)) * 2654435761u ^ static_cast<uint64_t>(::getpid());

    tableCache_ = std::make_unique<tTableCache>();
    namedLocks_.reset(new tNamedLock());
    sessions_ = MakeSessionList(config_.get());

    oracleCleanup_ = std::make_unique<tOracleCleanupList>();
    pools_ = std::make_unique<tDBPoolList>();
    lockServer_ = std::make_unique<tRecordLockServer>(this);
    lockServer_->SetVerbose(settings_.LockVerbose);
    lockServer_->SetCheckDeadlock(settings_.CheckDeadlock);

    SetServerMode(mode_);
    SetTestLargeRecno(settings_.TestLargeRecno);
    SetGlobalTableCache(tableCache_.get());
    gMaxStringSizeMB.store(ClampMaxStringSize(config_->GetInteger("GENERAL", "MaxStringSize", 50)));

    if (settings_.LogSummary) {
        ConsoleLogPrintf("[VANDREL] Database Summary Log ENABLED.\n");
        tString path = GetProgramDir() + "dbsummary.log";
        // Appending keeps the records of earlier runs, and O_CLOEXEC keeps the descriptor out of
        // programs the server starts.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
        if (fd >= 0) {
            // On success the stream owns the descriptor and fclose in ReleaseAll closes both; only
            // a failed fdopen leaves it to be closed here.
            summary_ = ::fdopen(fd, "a");
            if (summary_ == nullptr)
                ::close(fd);
        }
    }
}

// The mode is settled first because it decides whether the master and mirror addresses are read at
// all. An unknown mode is logged and leaves mode_ as it was, while ModeText keeps the text from
// the ini file.
void tQORGlobals::ReadSettings() {
    tConfigCache &c = *config_;
    tServerSettings &s = settings_;
    c.GetString("General", "Mode", "STANDALONE", s.ModeText);
    s.ModeText.Trim();
    s.ModeText.Upper();
    s.Port = c.GetInteger("General", "Port", 7890);
    s.MonitorPort = c.GetInteger("General", "MonitorPort", 0);
    s.SecurityLevel = c.GetInteger("General", "SecurityLevel", 0);
    // Only the low byte survives: 257 in the ini file becomes 1.
    s.SecurePassword = static_cast<uint8_t>(c.GetInteger("General", "SecurePassword", 0) & 0xFF);

    if (s.ModeText == "STANDALONE")
        mode_ = SERVER_STANDALONE;
    else if (s.ModeText == "MASTER")
        mode_ = SERVER_MASTER;
    else if (s.ModeText == "SLAVE")
        mode_ = SERVER_SLAVE;
    else {
        tString line;
        line.sprintf("[tQORGlobals] Invalid Mode [%s]. Using default STANDALONE MODE.\n", s.ModeText.c_str());
        LogErrorEcho(line);
    }

    s.TestLargeRecno = c.GetBoolean("General", "TestLargeRecno", false);
    if (s.TestLargeRecno)
        LogErrorEcho("*** TestLargeRecno ENABLED *** R_E_C_N_O_ counter start at 3000000000 ***\n");

    // The master's address has to be in settings_ before ConnectMasterManager, which takes it from
    // there.
    if (mode_ == SERVER_SLAVE) {
        c.GetString("General", "MasterServer", "", s.MasterServer);
        s.MasterPort = c.GetInteger("General", "MasterPort", 0);
        LogTagged("VANDREL Master configured to %s:%d\n", s.MasterServer.c_str(), s.MasterPort);
        c.GetString("General", "MirrorServer", "", s.MirrorServer);
        s.MirrorPort = c.GetInteger("General", "MirrorPort", 0);
        LogTagged("VANDREL Mirror configured to %s:%d\n", s.MirrorServer.c_str(), s.MirrorPort);
        ConnectMasterManager();
    }

    ReadLockSecret();
    s.LockVerbose = c.GetBoolean("GENERAL", "LOCKVERBOSE", false);
    s.CheckDeadlock = c.GetBoolean("GENERAL", "CHECKDEADLOCK", false);
    s.ThreadInfo = c.GetBoolean("General", "ThreadInfo", false);
    s.GlbProfiler = c.GetBoolean("General", "GlbProfiler", false);
    s.MemLimit = c.GetInteger("General", "MemLimit", 0);
    s.DBPulse = c.GetInteger("General", "DBPulse", 0);
    s.LogSummary = c.GetBoolean("General", "LogSummary", false);
}

// A value that starts with the password marker is decoded, any other is used as plain text.
// LockSecret is set on every path, to the decoded or plain text or to random bytes.
void tQORGlobals::ReadLockSecret() {
    tConfigCache &c = *config_;
    tString stored;
    c.GetString("General", "LockSecret", "", stored);
    tString secret;
    if (stored.Find(kPasswordMarker) == 0) {
        tString failure;
        if (DecodeStoredPassword(stored, secret, c.GetPasswordKeys(), failure) == tSecretRead::Undecodable) {
            // A secret that cannot be read must not open the lock service to everyone on loopback either.
            tString line;
            line.sprintf(
                "[tQORGlobals] General/LockSecret cannot be deciphered (%s); lock peers are refused.\n",
                failure.c_str());
            LogErrorEcho(line);
            // A secret nobody knows: every proof fails.
            uint8_t unknown[kLockNonceSize];
            MakeLockNonce(unknown);
            // The explicit length matters: random bytes may include a zero, which would otherwise
            // end the string early.
            settings_.LockSecret.assign(reinterpret_cast<const char *>(unknown), sizeof unknown);
            return;
        }
    } else {
        secret = stored;
    }
    settings_.LockSecret.assign(secret.c_str(), secret.Length());
    if (settings_.LockSecret.empty())
        ConsoleLogPrintf("[tQORGlobals] General/LockSecret is not set: lock-protocol connections are "
                         "admitted from loopback peers only, without proof.\n");
}

// Connects to the master's monitor, logs in and reports its mode on the console. No failure here
// stops the start-up: it is logged, or passed over silently when the part that makes the manager
// is not installed. A manager that could not connect or log in is kept until ReleaseAll.
void tQORGlobals::ConnectMasterManager() {
    const tServerSettings &s = settings_;
    if (s.MasterServer.IsEmpty() || s.MasterPort < 1) {
        tString line;
        line.sprintf("[VANDREL] Invalid Master Configuration (%s/%d)\n", s.MasterServer.c_str(),
                     s.MasterPort);
        LogErrorEcho(line);
        return;
    }
    auto &create = ServerParts().createMasterManager;
    if (!create)
        return;
    masterManager_ = create(s.MasterPort);
    if (!masterManager_)
        return;
    int16_t status = masterManager_->Connect(s.MasterServer.c_str());
    if (status != 0) {
        tString line;
        line.sprintf("[VANDREL] Master Monitor Connection Failed - Error %d\n", status);
        LogErrorEcho(line);
        return;
    }
    // The master's settings are read by its administrator only: the group's, set alike on both nodes.
    status = LoginAsGroupAdministrator(
        [&](const char *user, const char *password) { return masterManager_->Authenticate(user, password); });
    tString masterMode;
    // The read runs only after a successful login, so the status logged below belongs to whichever
    // of the two steps failed.
    if (status == 0)
        status = masterManager_->ReadIniString("GENERAL", "MODE", "", masterMode);
    if (status != 0) {
        tString line;
        line.sprintf("[VANDREL] Master Mode not readable - Error %d\n", status);
        LogErrorEcho(line);
        return;
    }
    ConsoleLogPrintf("[VANDREL] Master Mode = %s\n", masterMode.c_str());
}

tQORGlobals::~tQORGlobals() {
    ReleaseAll();
    // Another instance may have been published meanwhile; its pointer must stay.
    if (QORGlobals() == this)
        SetQORGlobals(nullptr);
}

// Works once: released_ turns later calls into no-ops, so an explicit call followed by the
// destructor does no harm. Parts that use others go first, which is why the order below must be
// kept.
void tQORGlobals::ReleaseAll() {
    if (released_)
        return;
    released_ = true;
    {
        // Under this lock a record being written is finished before the file closes, and a later
        // WriteSummaryLog finds the null pointer and returns.
        tWaiting guard(summaryLock_);
        if (summary_ != nullptr) {
            std::fclose(summary_);
            summary_ = nullptr;
        }
    }
    audit_.reset();
    pools_.reset();
    // The engine was made by the link and goes before it; the release gives back the reference
    // that GetLockEngine took and kept for the engine's life.
    if (slaveEngine_) {
        slaveEngine_.reset();
        ReleaseLockClientThread();
    }
    // The lock server holds a reference on the link while it syncs a mirror (a taken-over mirror does):
    // it gives it back as it goes, so it goes before the link.
    lockServer_.reset();
    lockClient_.reset();
    if (tableCache_) {
        if (settings_.ThreadInfo)
            ConsoleLogPrintf("[INFO] Cleaning Table Structure Cache (%i elements)...\n",
                             tableCache_->Count());
        tableCache_->Flush();
        // The global pointer does not own the cache, so it must be cleared before the cache is
        // destroyed, unless it already names another one.
        if (GetGlobalTableCache() == tableCache_.get())
            SetGlobalTableCache(nullptr);
        tableCache_.reset();
    }
    if (namedLocks_) {
        namedLocks_->Clear();
        namedLocks_.reset();
    }
    sessions_.reset();
    oracleCleanup_.reset();
    // With both flags false, the CPU and memory getters answer 0 instead of reaching for the
    // destroyed query.
    cpuQuery_.reset();
    cpuCounter_ = false;
    processFigures_ = false;
    if (masterManager_) {
        masterManager_->Disconnect();
        masterManager_.reset();
    }
    ClearConnectionNames();
    FreeSSL();
    // Goes last because the session list was built with a pointer to it.
    config_.reset();
}

void tQORGlobals::SetMasterState(int32_t state) {
    masterState_.store(state);
}

// For a MASTER the answer follows the current master state, so it can change between calls: such a
// server reports "MIRROR" while it mirrors. The pointers are to string literals and must not be
// freed.
const char *tQORGlobals::GetModeName() {
    switch (mode_) {
    case SERVER_STANDALONE:
        return "STANDALONE";
    case SERVER_SLAVE:
        return "SLAVE";
    case SERVER_MASTER:
        switch (masterState_.load()) {
        case kMasterStateMaster:
            return "MASTER";
        case kMasterStateMirror:
            return "MIRROR";
        case kMasterStateStart:
            return "START";
        case kMasterStateRecovery:
            return "RECOVERY";
        default:
            return "UNKNOW";
        }
    default:
        return "UNKNOW";
    }
}

// The outputs are filled even when the result is false; false means an empty host or a port below
// 1.
bool tQORGlobals::GetMasterAddress(tString &host, int32_t &port) {
    tWaiting guard(this);
    host = settings_.MasterServer;
    port = settings_.MasterPort;
    return !host.IsEmpty() && port > 0;
}

bool tQORGlobals::GetMirrorAddress(tString &host, int32_t &port) {
    tWaiting guard(this);
    host = settings_.MirrorServer;
    port = settings_.MirrorPort;
    return !host.IsEmpty() && port > 0;
}

// The peak moves only when the count passes it: three connections in, one out and one in again
// leave it at 3.
void tQORGlobals::IncConnectionCount() {
    tWaiting guard(this);
    if (++connectionCount_ > connectionPeak_)
        connectionPeak_ = connectionCount_;
}

// Belongs to one earlier IncConnectionCount; the peak is left alone.
void tQORGlobals::DecConnectionCount() {
    tWaiting guard(this);
    --connectionCount_;
}

int32_t tQORGlobals::GetConnectionCount() {
    tWaiting guard(this);
    return connectionCount_;
}

int32_t tQORGlobals::GetConnectionPeak() {
    tWaiting guard(this);
    return connectionPeak_;
}

// Returns 0 when the name is new, 1 when it is registered for the same database and 2 when it is
// registered for another, and only 2 fills message. Case does not matter, and null counts as
// empty. With "Main" registered for "ORCL", "MAIN" with "orcl" gives 1 and with "TEST" gives 2.
// The first entry with the name decides.
int tQORGlobals::CheckConnectionName(const char *name, const char *database, tString &message) {
    tWaiting guard(this);
    for (const tConnectionName &entry : connectionNames_) {
        if (entry.Name.CompareNoCase(name ? name : "") != 0)
            continue;
        if (entry.Database.CompareNoCase(database ? database : "") == 0)
            return 1;
        message.sprintf(
            "[ERROR] Unable to connect to %s/%s (This connection name already used to %s database).",
            database ? database : "", name ? name : "", entry.Database.c_str());
        return 2;
    }
    return 0;
}

// Appends without looking for duplicates; of two entries with one name, CheckConnectionName sees
// only the first.
void tQORGlobals::AddConnectionName(const char *name, const char *database, const char *checkup) {
    tWaiting guard(this);
    connectionNames_.push_back({tString(name), tString(database), tString(checkup)});
}

void tQORGlobals::GetConnectionCheckups(tString &out) {
    tWaiting guard(this);
    for (const tConnectionName &entry : connectionNames_) {
        out += entry.Checkup;
        out += "\n";
    }
}

void tQORGlobals::ClearConnectionNames() {
    tWaiting guard(this);
    connectionNames_.clear();
}

void tQORGlobals::SetConnectionsEnabled(bool enabled) {
    tWaiting guard(this);
    connectionsEnabled_ = enabled;
    tString box("\n");
    const char *text = enabled ? Translate("tQORGlobals", "*** Connections are enabled. *** \n")
                               : Translate("tQORGlobals", "*** Connections are disabled!!! *** \n");
    // 33 and 36 are the lengths of the English texts up to the line break, trailing blank
    // included. A translation of another length no longer lines up with the stars.
    tString stars(enabled ? 33 : 36, '*');
    box += stars;
    box += "\n";
    box += text;
    box += stars;
    box += "\n";
    // Passed as an argument, not as the format, so a percent sign in a translation is printed as
    // it stands.
    ConsoleLogPrintf("%s", box.c_str());
}

bool tQORGlobals::AreConnectionsEnabled() {
    tWaiting guard(this);
    return connectionsEnabled_;
}

// Writes the time stamp, the thread id and the record, separated by commas. No line end is added,
// so the record has to bring its own.
void tQORGlobals::WriteSummaryLog(const char *record) {
    tWaiting guard(summaryLock_);
    if (summary_ == nullptr)
        return;
    tString stamp;
    stamp.FormatTimestampMs();
    // A blank inside the stamp becomes a comma, which splits its parts into separate fields.
    stamp.ReplaceChar(' ', ',');
    std::fprintf(summary_, "%s,%ld,%s", stamp.c_str(), static_cast<long>(::gettid()), record ? record : "");
    // Flushing after each record hands it to the system at once, so it is not lost in the buffer
    // if the process dies.
    std::fflush(summary_);
}

// Creates the link on the first call; while it exists, later calls get the same one and their
// kind, server and port are ignored. A link that is not connected is still returned, with status
// -44, so callers must check status as well as the pointer. A returned link carries a reference
// that the caller has to give back through ReleaseLockClientThread.
tLockClientLink *tQORGlobals::GetLockClientConnThread(int32_t kind, const char *server, int32_t port,
                                                      int16_t &status) {
    tWaiting linkGuard(LockClientLinkLock());
    if (!lockClient_) {
        auto &create = ServerParts().createLockClientLink;
        if (create)
            lockClient_.reset(create(*this, kind, server, port, settings_.Port));
        if (lockClient_) {
            // Gives a link just started a quarter of a second before IsConnected is asked below;
            // the link lock is held meanwhile, so other callers wait too.
            if (lockClient_->StartLink())
                usleep(250 * 1000);
        }
    }
    if (!lockClient_) {
        status = -44;
        return nullptr;
    }
    status = lockClient_->IsConnected() ? 0 : -44;
    lockClient_->AddReference();
    return lockClient_.get();
}

// Unlike GetLockClientConnThread it never creates a link. A non-null result carries a reference to
// be given back.
tMirrorLink *tQORGlobals::GetLockClientThread() {
    tWaiting linkGuard(LockClientLinkLock());
    if (!lockClient_)
        return nullptr;
    lockClient_->AddReference();
    return lockClient_.get();
}

// Null, or a link that is not the current one, is ignored, so the count of the current link is not
// lowered by mistake.
void tQORGlobals::ReleaseLockClientThread(tMirrorLink *link) {
    if (link != nullptr && link == lockClient_.get())
        lockClient_->ReleaseReference();
}

void tQORGlobals::ReleaseLockClientThread() {
    if (lockClient_)
        lockClient_->ReleaseReference();
}

// A trial read decides whether the memory getters work at all; without it the CPU counter is not
// set up either. The flags it sets are what the getters test.
void tQORGlobals::InitPerformanceCounters() {
    tWaiting guard(this);
    tProcessMemoryFigures figures;
    processFigures_ = ReadProcessMemory(figures);
    if (!processFigures_)
        return;
    cpuQuery_ = std::make_unique<tPDHQuery>();
    if (!cpuQuery_->Open())
        return;
    // Counter names depend on the system language, so the Portuguese, Spanish and English ones are
    // tried in turn and the first one accepted is kept.
    static const char *const kPaths[] = {
        "\\Processador(_Total)\\% tempo de processador",
        "\\Procesador(_Total)\\% de tiempo de procesador",
        "\\Processor(_Total)\\% Processor Time",
        "\\Processor Information(_Total)\\% Processor Time",
    };
    for (const char *path : kPaths) {
        cpuCounterId_ = cpuQuery_->AddCounter(path);
        if (cpuCounterId_ >= 0)
            break;
    }
    cpuCounter_ = cpuCounterId_ >= 0;
    if (cpuCounter_) {
        // Takes a first sample and drops its value, so that the first GetCPUUsage already has an
        // earlier sample behind it.
        cpuQuery_->Collect();
        cpuQuery_->GetValue(cpuCounterId_);
    }
}

// Returns the larger of working set and private bytes in KB, while lastProcessMemory_ keeps it in
// bytes. With 300 MB and 420 MB the result is 430080 and the stored value 440401920. A failed read
// returns 0 and leaves the stored value alone.
double tQORGlobals::GetProcessMemory() {
    tWaiting guard(this);
    tProcessMemoryFigures figures;
    if (!processFigures_ || !ReadProcessMemory(figures))
        return 0;
    int64_t bytes = figures.WorkingSet > figures.PrivateBytes ? figures.WorkingSet : figures.PrivateBytes;
    lastProcessMemory_ = static_cast<double>(bytes);
    return static_cast<double>(bytes >> 10);
}

double tQORGlobals::GetVirtualMemoryUsed() {
    tWaiting guard(this);
    tProcessMemoryFigures figures;
    if (!processFigures_ || !ReadProcessMemory(figures))
        return 0;
    return static_cast<double>(figures.VirtualSize >> 10);
}

// Samples anew on each call; the lock keeps another caller's Collect from falling between this one
// and its GetValue.
double tQORGlobals::GetCPUUsage() {
    tWaiting guard(this);
    if (!cpuCounter_)
        return 0;
    cpuQuery_->Collect();
    return static_cast<double>(cpuQuery_->GetValue(cpuCounterId_));
}

void tQORGlobals::ReloadListenerConfig() {
    auto &reload = ServerParts().reloadListenerConfig;
    if (dataListener_ != nullptr && reload)
        reload(dataListener_);
}

// Hands out an id from 0 to 32767 that is not in use, or -1 when all are taken. It stays reserved
// until FreeConnectionId.
int32_t tQORGlobals::NewConnectionId() {
    tWaiting guard(idLock_);
    constexpr int32_t kIds = 32768;
    // This test also guarantees that the walk below ends, since at least one id is free.
    if (static_cast<int32_t>(ids_.size()) >= kIds)
        return -1;
    // Seeded once only: seeding again within the same second would repeat the same draws.
    if (!idSeeded_) {
        std::srand(static_cast<unsigned>(std::time(nullptr)));
        idSeeded_ = true;
    }
    int32_t id = std::rand() & 0x7FFF;
    // Random draws find a free id quickly unless the set is nearly full; then walk on from the draw.
    for (int attempt = 0; attempt < 64 && ids_.count(id) != 0; ++attempt)
        id = std::rand() & 0x7FFF;
    while (ids_.count(id) != 0)
        id = (id + 1) & 0x7FFF;
    ids_.insert(id);
    return id;
}

// False when the id was not in use; a freed id may be drawn again at once.
bool tQORGlobals::FreeConnectionId(int32_t id) {
    tWaiting guard(idLock_);
    return ids_.erase(id) != 0;
}

void tQORGlobals::SetOwnAddress(const char *address) {
    tWaiting guard(this);
    ownAddress_ = address;
}

// Returns a copy made under the lock, so a later SetOwnAddress does not change what the caller
// holds.
tString tQORGlobals::GetOwnAddress() {
    tWaiting guard(this);
    return ownAddress_;
}

tString tQORGlobals::GetBanner() {
    tWaiting guard(this);
    return banner_;
}

tString tQORGlobals::GetSystemText() {
    tWaiting guard(this);
    return systemText_;
}

tRecordLockEngine *tQORGlobals::GetLockEngine() {
    // Without a part that makes links, even a SLAVE falls back to its own lock server.
    if (mode_ != SERVER_SLAVE || !ServerParts().createLockClientLink)
        return lockServer_.get();
    // A SLAVE keeps every lock on its master: jobs, DDL and named locks reach it over the link too.
    tWaiting linkGuard(LockClientLinkLock());
    // Made once and then shared by all callers, who must not delete it. GetMasterAddress takes the
    // object's own lock inside the link lock, so code that holds the own lock must not ask for the
    // link lock.
    if (!slaveEngine_) {
        tString host;
        int32_t port = 0;
        GetMasterAddress(host, port);
        int16_t status = 0;
        // Takes the link lock a second time on this thread, which relies on that lock being
        // re-entrant. The status is not looked at: an engine is made even while the link is not
        // connected.
        tLockClientLink *link = GetLockClientConnThread(1, host.c_str(), port, status);
        if (link == nullptr)
            return nullptr;
        slaveEngine_ = link->CreateRemoteEngine(settings_.LockVerbose);
    }
    return slaveEngine_.get();
}

void tQORGlobals::SetRememberedClientList(const char *list) {
    tWaiting guard(lockConnLock_);
    rememberedClientList_ = list;
}

std::string tQORGlobals::GetRememberedClientList() {
    tWaiting guard(lockConnLock_);
    return std::string(rememberedClientList_.c_str());
}

// Gives the caller an engine of its own, but only for the link currently held here; null or any
// other link yields null.
std::unique_ptr<tRecordLockEngine> tQORGlobals::CreateMirrorClient(tMirrorLink *link, bool verbose) {
    if (link == nullptr || link != lockClient_.get())
        return nullptr;
    return lockClient_->CreateRemoteEngine(verbose);
}

// This and the two calls below answer false once ReleaseAll has dropped the list.
bool tQORGlobals::OracleCleanupTurn(const char *environment, int32_t intervalSeconds) {
    return oracleCleanup_ && oracleCleanup_->Turn(environment, intervalSeconds);
}

bool tQORGlobals::OracleCleanupBegin(const char *environment) {
    return oracleCleanup_ && oracleCleanup_->BeginCleaning(environment);
}

bool tQORGlobals::OracleCleanupEnd(const char *environment) {
    return oracleCleanup_ && oracleCleanup_->EndCleaning(environment);
}

void tQORGlobals::WriteErrorLog(const char *text) {
    LogError(text, false, 0, 1);
}

} // namespace vandrel
