#include "lib_vandrel/lockcli/lockclientconn.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/lockclient.h"
#include "lib_base/consolelog.h"
#include "lib_base/translate.h"
#include "lib_common/deadpeer.h"
#include "lib_common/format.h"
#include "lib_common/statuscodes.h"
#include "lib_vandrel/dbconn/serverstate.h"
#include "lib_vandrel/lockcli/recordlockclient.h"
#include "lib_vandrel/lockcli/stopevent.h"
#include "lib_vandrel/lockconn/lockserverconn.h"
#include "lib_vandrel/lockconn/lockservicehost.h"
#include "lib_vandrel/lockserver/lockengine.h"
#include "lib_vandrel/lockserver/lockserver.h"

namespace vandrel {

namespace {

constexpr const char *kTag = "tLockClientConnThread";
constexpr const char *kTagWarn = "tLockClientConnThread][WARN";
constexpr const char *kTagError = "tLockClientConnThread][ERROR";
constexpr int kCommandResultSize = 1024;
// A link call that gets no answer in this time costs the connection; the longest waits a partner makes
// before answering (a sync freeze, the mirror link of RELEASELOCKSYNC) stay below it.
constexpr int kLinkReplyTimeout = 20;
// A SLAVE's master that answers nothing within the mirror's takeover window is given up as the mirror gives
// it up, so that no session waits on a hung master longer than that.
constexpr int kMasterReplyTimeout = static_cast<int>(tLockServiceHost::kTakeoverWindow);
// After a master went silent, the time its mirror may take to take over (the silence, then its attempts):
// the link asks the mirror meanwhile, and again soon after each refusal.
constexpr double kTakeoverWatch = tLockServiceHost::kTakeoverWindow + tLockClientConnThread::kSyncBudget + 3;
constexpr int kTakeoverRetryMs = 500;
// The hello of a partner that went silent a moment ago: a live one answers at once, a hung one must not
// keep the link from asking its mirror again for long.
constexpr int kSilentHelloTimeout = 1;
// A hello and a mirror's probe of its master answer at once from a live partner; a hung partner must be
// noticed well inside the takeover window.
constexpr int kQuickReplyTimeout = 3;

enum : int16_t { kCmdContextId = 6, kCmdMasterMode = 7, kCmdConflictKey = 15 };

bool ParseFlag(const char *&p, bool &flag) {
    if ((p[0] != '0' && p[0] != '1') || p[1] != ',')
        return false;
    flag = p[0] == '1';
    p += 2;
    return true;
}

void Frame(const char *line) {
    tString text;
    text.sprintf("\n%s\n%s%s\n", "***************************************", line,
                 "***************************************");
    ConsoleLogPrintf("%s", text.c_str());
}

} // namespace

tLockClientConnThread::tLockClientConnThread(tLockServiceHost &globals, int32_t kind, const char *server,
                                             int32_t port, int32_t ownPort)
    : tJobThread(globals.GetRegistry(), false), globals_(globals), kind_(kind), ownPort_(ownPort),
      status_(kLinkInit), server_(server ? server : ""), port_(port) {
    client_ = NewClient(port);
}

std::unique_ptr<tLockClient> tLockClientConnThread::NewClient(int32_t port) const {
    auto client = std::make_unique<tLockClient>(static_cast<uint16_t>(port));
    client->SetPipelined(true);
    client->SetRoundsHeld(kind_ != kLinkKindSync);
    client->SetReplyTimeout(ReplyTimeout());
    client->SetLockSecret(globals_.GetLockSecret());
    client->SetDeadPeer(ReadDeadPeerSettings(&globals_.Config()));
    return client;
}

int tLockClientConnThread::ReplyTimeout() const {
    return kind_ == kLinkKindSync ? kLinkReplyTimeout : kMasterReplyTimeout;
}

bool tLockClientConnThread::WatchingTakeover() const {
    return LockSteadySeconds() < silentUntil_.load();
}

bool tLockClientConnThread::SilentTarget(const std::string &server, int32_t port) {
    if (!WatchingTakeover())
        return false;
    std::lock_guard<std::mutex> guard(lock_);
    return silentServer_ == server && silentPort_ == port;
}

bool tLockClientConnThread::tConflictKey::Parse(const char *text) {
    const char *p = text != nullptr ? text : "";
    if (!ParseFlag(p, Holds) || !ParseFlag(p, Stalled))
        return false;
    Order = p;
    return !Order.empty();
}

tLockClientConnThread::tConflictRole tLockClientConnThread::ResolveConflict(const tConflictKey &own,
                                                                            const tConflictKey &partner) {
    const bool first = own.Order < partner.Order;
    if (own.Stalled != partner.Stalled)
        return own.Stalled ? tConflictRole::Mirror : tConflictRole::Master;
    if (own.Holds != partner.Holds)
        return own.Holds ? tConflictRole::Master : tConflictRole::Mirror;
    if (!own.Holds)
        return first ? tConflictRole::Mirror : tConflictRole::Master;
    return first ? tConflictRole::StopGranting : tConflictRole::Master;
}

tLockClientConnThread::~tLockClientConnThread() {
    StopAndWait();
    stallWatchStop_ = true;
    if (stallWatch_.joinable())
        stallWatch_.join();
    int32_t references = GetReferences();
    if (references != 0)
        Log("tLockClientConnThread][FATAL", "Object deleted with %d ACTIVE REFERENCES.\n", references);
    std::unique_lock<std::shared_mutex> guard(callLock_);
    if (client_ && client_->IsConnected())
        client_->Disconnect();
    client_.reset();
    connected_ = false;
    status_ = kLinkOff;
}

void tLockClientConnThread::Log(const char *tag, const char *format, ...) {
    format = Translate(kTag, format);
    char text[10240] = {};
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    ConsoleLogPrintf("[%s][%s|%s] %s", tag, GetLockClientKindName(kind_), GetLockClientStatusName(status_),
                     text);
}

void tLockClientConnThread::SetStatus(int32_t status) {
    status_ = status;
    Log(kTag, "Set Lock Client Status to %d (%s)\n", status, GetLockClientStatusName(status));
}

bool tLockClientConnThread::StartLink() {
    return Start(1);
}

void tLockClientConnThread::Terminate(bool force) {
    tJobThread::Terminate(force);
    wake_.Set();
}

bool tLockClientConnThread::ShuttingDown() {
    tThreadList *registry = globals_.GetRegistry();
    return (registry != nullptr && registry->IsShuttingDown()) || IsStopEventSet();
}

bool tLockClientConnThread::Pause(int ms) {
    if (IsTerminated())
        return false;
    if (wake_.WaitFor(ms) && !IsTerminated())
        wake_.Reset();
    return !IsTerminated();
}

bool tLockClientConnThread::IsConnected() {
    std::shared_lock<std::shared_mutex> guard(callLock_);
    bool connected = client_ && client_->IsConnected();
    connected_ = connected;
    return connected;
}

void tLockClientConnThread::AddReference() {
    std::lock_guard<std::mutex> guard(lock_);
    ++references_;
}

void tLockClientConnThread::ReleaseReference() {
    std::lock_guard<std::mutex> guard(lock_);
    if (references_ > 0)
        --references_;
}

int32_t tLockClientConnThread::GetReferences() {
    std::lock_guard<std::mutex> guard(lock_);
    return references_;
}

std::string tLockClientConnThread::GetContextId() {
    std::lock_guard<std::mutex> guard(lock_);
    return contextId_;
}

std::unique_ptr<tRecordLockEngine> tLockClientConnThread::CreateRemoteEngine(bool verbose) {
    auto engine = std::make_unique<tRecordLockClient>(this);
    engine->SetVerbose(verbose);
    return engine;
}

std::unique_ptr<tRecordLockEngine> tLockClientConnThread::CreateSessionEngine(bool verbose,
                                                                              int32_t &location) {
    // A link between two partners has no location for a moment: the session waits for the settled one.
    if (location_.load() == 0)
        WaitForLink(kDefaultWaits);
    location = location_.load();
    auto engine = std::make_unique<tRecordLockClient>(this, location);
    engine->SetVerbose(verbose);
    return engine;
}

void tLockClientConnThread::DropConnection() {
    // Called under the lock engine's lock, maybe while a call is on the wire: the thread drops it.
    dropRequested_ = true;
    connected_ = false;
    // The engine stops using the link at once (it forwards only over a link whose status is OK).
    if (status_ == kLinkOK)
        status_ = kLinkOff;
    wake_.Set();
}

bool tLockClientConnThread::GetConnectedMaster(tString &host, int32_t &port) {
    if (status_ != kLinkOK || !connected_)
        return false;
    std::lock_guard<std::mutex> guard(lock_);
    host = server_.c_str();
    port = port_;
    return true;
}

void tLockClientConnThread::ProbeNow() {
    wake_.Set();
}

void tLockClientConnThread::DisconnectClient() {
    std::unique_lock<std::shared_mutex> guard(callLock_);
    if (client_)
        client_->Disconnect();
    connected_ = false;
}

bool tLockClientConnThread::WaitForLink(int maxWaits) {
    if (!IsConnected() && status_ != kLinkOff && kind_ != kLinkKindSync) {
        SetStatus(kLinkOff);
        ProbeNow();
    }
    if (status_ == kLinkOK || kind_ == kLinkKindSync)
        return true;
    int counter = maxWaits;
    while (true) {
        if (ShuttingDown() || counter <= 0)
            return false;
        Log(kTag, "Waiting for LockClient Thread - Retry %d\n", counter);
        // One second per retry, ended early once the link is up.
        for (int slice = 0; slice < 20 && status_ != kLinkOK && !ShuttingDown(); ++slice)
            usleep(50 * 1000);
        --counter;
        if (status_ == kLinkOK)
            return true;
        if (counter == 0) {
            Log(kTagError, "Lock Client not available - Status %s\n", GetLockClientStatusName(status_));
            return false;
        }
    }
}

std::shared_lock<std::shared_mutex> tLockClientConnThread::ReadyClient(int maxWaits) {
    // A caller that found the link OK may find it down once it has the call lock: the link thread has
    // connected anew meanwhile, and a new connection serves no call before its location is recovered and the
    // releases queued meanwhile are sent (the status turns OK after both). It waits for the link again.
    constexpr int kRounds = 3;
    for (int round = 0; round < kRounds; ++round) {
        if (!WaitForLink(maxWaits))
            break;
        std::shared_lock<std::shared_mutex> guard(callLock_);
        if (kind_ == kLinkKindSync || status_ == kLinkOK)
            return guard;
    }
    return {};
}

bool tLockClientConnThread::WithClient(const std::function<void(tLockClient &)> &call, int maxWaits,
                                       int32_t boundLocation) {
    std::shared_lock<std::shared_mutex> guard = ReadyClient(maxWaits);
    if (!guard.owns_lock() || !client_ || (boundLocation > 0 && location_.load() != boundLocation))
        return false;
    call(*client_);
    return true;
}

std::shared_lock<std::shared_mutex> tLockClientConnThread::HoldClient(tLockClient *&client, int maxWaits) {
    std::shared_lock<std::shared_mutex> guard = ReadyClient(maxWaits);
    client = guard.owns_lock() ? client_.get() : nullptr;
    return guard;
}

namespace {

// A release that did not reach the partner: it is sent again.
bool ReleaseUnsent(int16_t status) {
    return status == COMM_PROGRAM_ERROR || status == NO_CONNECTION;
}

} // namespace

void tLockClientConnThread::QueueRelease(std::function<int16_t(tLockClient &)> release) {
    // A mirror that missed a change is paired again from a fresh copy; nothing is replayed to it.
    if (kind_ == kLinkKindSync)
        return;
    // Under the queue's lock, which the link thread holds from its flush until its status is OK: a release
    // is either in the queue before that flush or finds the status OK and goes at once, before the session's
    // next call. Never behind a later call of the session on the same records.
    std::lock_guard<std::mutex> guard(releaseLock_);
    if (status_ == kLinkOK) {
        std::shared_lock<std::shared_mutex> call(callLock_);
        // Looked at again under the call lock: a link that connected anew meanwhile serves no call before
        // its location is recovered (ReadyClient).
        if (status_ == kLinkOK && client_ && !ReleaseUnsent(release(*client_)))
            return;
    }
    releases_.push_back(std::move(release));
}

void tLockClientConnThread::FlushReleases() {
    std::lock_guard<std::mutex> guard(releaseLock_);
    FlushReleasesLocked();
}

void tLockClientConnThread::FlushReleasesLocked() {
    if (releases_.empty())
        return;
    std::vector<std::function<int16_t(tLockClient &)>> pending;
    pending.swap(releases_);
    Log(kTag, "Sending %d release(s) queued while the link was down.\n", static_cast<int>(pending.size()));
    std::shared_lock<std::shared_mutex> call(callLock_);
    for (auto &release : pending)
        if (!client_ || ReleaseUnsent(release(*client_)))
            releases_.push_back(std::move(release));
}

int16_t tLockClientConnThread::Command(int16_t command, tString &result) {
    char text[kCommandResultSize + 1] = {};
    int16_t status;
    {
        std::shared_lock<std::shared_mutex> guard(callLock_);
        status = client_ ? client_->LockCommand(command, "", text, kCommandResultSize + 1) : NO_CONNECTION;
    }
    result = text;
    return status;
}

void tLockClientConnThread::Execute() {
    Log(kTag, "BEGIN tLockClientConnThread\n");
    if (kind_ == kLinkKindSync && globals_.GetServerMode() == SERVER_MASTER && !stallWatch_.joinable())
        stallWatch_ = std::thread([this] { RunStallWatch(); });
    bool alternate = false;
    bool wasConnected = false;
    while (!IsTerminated()) {
        // A link whose status fell from OK (a caller found it down) connects again, so that its location is
        // settled before callers go on.
        bool connected = IsConnected() && !dropRequested_ && status_ == kLinkOK;
        if (!connected) {
            double cycleStart = LockSteadySeconds();
            if (wasConnected) {
                // The partner went silent after its last answer, not when this cycle noticed it.
                const double last = lastAnswer_.load();
                lostAt_ = last > 0 ? last : cycleStart;
                wasConnected = false;
                // A master that answered nothing for the window is hung or cut off, not restarting: its
                // mirror takes over, and the link asks both again quickly until one serves.
                if (kind_ != kLinkKindSync && last > 0 &&
                    cycleStart - last >= tLockServiceHost::kTakeoverWindow - 1.0) {
                    std::lock_guard<std::mutex> guard(lock_);
                    silentServer_ = server_;
                    silentPort_ = port_;
                    silentUntil_ = cycleStart + kTakeoverWatch;
                    Log(kTagWarn, "Vandrel [%s:%d] answered nothing for %.1f s: watching for a takeover.\n",
                        server_.c_str(), port_, cycleStart - last);
                }
            }
            // Callers wait outside the call lock from here on, so the disconnect does not wait behind them.
            if (status_ == kLinkOK)
                SetStatus(kLinkOff);
            if (dropRequested_.exchange(false))
                DisconnectClient();
            if (ShuttingDown()) {
                Log(kTag, "Service is Shutting Down...\n");
                Terminate();
                break;
            }
            tString host;
            int32_t port = 0;
            bool valid;
            if (kind_ == kLinkKindSync) {
                valid = globals_.GetMirrorAddress(host, port);
            } else {
                alternate = !alternate;
                valid =
                    alternate ? globals_.GetMasterAddress(host, port) : globals_.GetMirrorAddress(host, port);
            }
            if (valid) {
                std::lock_guard<std::mutex> guard(lock_);
                if (server_ != host.c_str() || port_ != port) {
                    server_ = host.c_str();
                    port_ = port;
                    serverChanged_ = true;
                }
            }
            ConnectLockServer();
            if (!IsConnected()) {
                const double cycle = WatchingTakeover() ? kTakeoverRetryMs / 1000.0 : kCycleMs / 1000.0;
                while (LockSteadySeconds() - cycleStart < cycle)
                    if (!Pause(250))
                        break;
                continue;
            }
            silentUntil_ = 0;
            wasConnected = true;
            continue;
        }
        if (!Pause(kCycleMs))
            break;
        if (dropRequested_ || status_ != kLinkOK || !IsConnected())
            continue;
        // A probe each cycle: a partner that went away costs the connection now, not at the next call. A
        // mirror's probe of its master has a short limit: a hung master counts as gone within the window.
        int32_t probe = 0;
        const bool watching = kind_ == kLinkKindSync && globals_.GetServerMode() == SERVER_MASTER &&
                              globals_.GetMasterState() == kMasterStateMirror;
        int16_t probed = NO_CONNECTION;
        {
            std::shared_lock<std::shared_mutex> guard(callLock_);
            if (client_) {
                if (watching)
                    client_->SetReplyTimeout(kQuickReplyTimeout);
                probed = client_->GetLocation(probe);
                if (watching)
                    client_->SetReplyTimeout(ReplyTimeout());
            }
        }
        if (probed == 0)
            lastAnswer_ = LockSteadySeconds();
        if (!IsConnected())
            continue;
        if (kind_ == kLinkKindSync && globals_.GetServerMode() == SERVER_MASTER &&
            globals_.GetMasterState() == kMasterStateMirror)
            WatchAsMirror();
        if (status_ == kLinkOK)
            FlushReleases();
    }
    for (int references = GetReferences(); references > 1 && !IsForced(); references = GetReferences()) {
        Log(kTag, "TERMINATE - Waiting for %i reference(s).\n", references);
        usleep(1000 * 1000);
    }
    stallWatchStop_ = true;
    if (stallWatch_.joinable())
        stallWatch_.join();
    Log(kTag, "END tLockClientConnThread\n");
}

void tLockClientConnThread::RunStallWatch() {
    while (!stallWatchStop_ && !IsTerminated()) {
        const bool armed = globals_.GetMasterState() == kMasterStateMaster && pairedAsMaster_ &&
                           status_ == kLinkOK && connected_;
        // A node found stalled asks its partner again: the link connects anew and validates the roles.
        if (globals_.NoteAlive(armed)) {
            pairedAsMaster_ = false;
            DropConnection();
        }
        usleep(250 * 1000);
    }
}

void tLockClientConnThread::WatchAsMirror() {
    // Silent two cycles and a little more: the master's SYNC link probes once a cycle.
    globals_.CheckMirrorSyncSilence(2.5 * kCycleMs / 1000.0);
    double lostAt = 0;
    tLockServiceHost::tMirrorSync sync = globals_.GetMirrorSync(lostAt);
    bool repair = sync == tLockServiceHost::tMirrorSync::OutOfStep ||
                  (sync == tLockServiceHost::tMirrorSync::Lost &&
                   LockSteadySeconds() - lostAt > tLockServiceHost::kTakeoverWindow);
    if (!repair)
        return;
    Log(kTagWarn, "The mirror is not in step with its master, which still answers: pairing again.\n");
    globals_.BeginMirrorMode();
}

bool tLockClientConnThread::ConnectLockServer() {
    const int32_t entryState =
        globals_.GetServerMode() == SERVER_MASTER ? globals_.GetMasterState() : kMasterStateStart;
    const int budget = kind_ == kLinkKindSync ? kSyncBudget : kLinkBudget;
    SetStatus(status_ == kLinkInit ? kLinkConnect : kLinkRecover);
    const double start = LockSteadySeconds();
    std::string server;
    int32_t port;
    {
        std::lock_guard<std::mutex> guard(lock_);
        server = server_;
        port = port_;
    }

    bool connected = false;
    int16_t result = NO_CONNECTION;
    double lastTry = start;
    for (int attempt = 1;; ++attempt) {
        if (ShuttingDown()) {
            Log(kTag, "Service is Shutting Down...\n");
            break;
        }
        {
            std::unique_lock<std::shared_mutex> guard(callLock_);
            bool changed;
            {
                std::lock_guard<std::mutex> g(lock_);
                changed = serverChanged_;
                serverChanged_ = false;
            }
            if (changed || !client_) {
                client_ = NewClient(port);
            }
            if (client_->IsConnected())
                client_->Disconnect();
            client_->SetReplyTimeout(SilentTarget(server, port) ? kSilentHelloTimeout : kQuickReplyTimeout);
            lastTry = LockSteadySeconds();
            result = client_->RealConnect(server.c_str(), static_cast<int16_t>(ownPort_), kind_);
            client_->SetReplyTimeout(ReplyTimeout());
        }
        if (result == 0) {
            lastAnswer_ = LockSteadySeconds();
            Log(kTag, "Connected to Vandrel [%s:%d]\n", server.c_str(), port);
            connected = true;
            break;
        }
        Log(kTag, "Connect to Vandrel [%s:%d] FAILED - ERROR %d\n", server.c_str(), port, result);
        if (LockSteadySeconds() - start > budget) {
            Log(kTag, "RETRY TIMED OUT -- Connect to Vandrel [%s:%d]\n", server.c_str(), port);
            break;
        }
        if (attempt >= budget || !Pause(1000))
            break;
    }

    if (connected) {
        result = ValidatePartner();
        if (result != 0) {
            DisconnectClient();
            connected = false;
            SetStatus(result == UNKNOW_OPERATION ? kLinkInvalidBuild : kLinkOff);
        } else {
            connected_ = true;
            // Releases that found no link go first, before any session's call; one queued from here on finds
            // the status OK and goes at once (QueueRelease). One that could not be sent (the connection broke
            // again) keeps the link from OK: it connects anew and sends it first then.
            std::unique_lock<std::mutex> releases(releaseLock_);
            if (kind_ != kLinkKindSync)
                FlushReleasesLocked();
            if (!releases_.empty()) {
                // Its client is broken (a release that finds no connection was never sent, one whose transfer
                // failed broke it): no end of session is sent, which would clear the location just recovered.
                releases.unlock();
                connected_ = false;
                connected = false;
                SetStatus(kLinkOff);
            } else {
                // Armed before the status lets this master tell its mirror that it is in step: from then on
                // the mirror may take over a stop of this node.
                if (pairedAsMaster_)
                    globals_.ArmStallWatch();
                SetStatus(kLinkOK);
            }
        }
    } else {
        connected_ = false;
        SetStatus(kLinkOff);
        if (kind_ == kLinkKindSync && globals_.GetServerMode() == SERVER_MASTER &&
            globals_.GetMasterState() == kMasterStateMaster)
            globals_.ClearStartStall(lastTry);
    }

    if (!connected && globals_.GetServerMode() == SERVER_MASTER &&
        globals_.GetMasterState() == kMasterStateMirror && entryState == kMasterStateMirror)
        TakeOver();
    return connected;
}

int16_t tLockClientConnThread::ValidatePartner() {
    tString text;
    int16_t result = Command(kCmdMasterMode, text);
    if (result != 0)
        return result;
    const int32_t partnerState = std::atoi(text.c_str());
    const bool masterMode = globals_.GetServerMode() == SERVER_MASTER;
    const int32_t ownState = masterMode ? globals_.GetMasterState() : kMasterStateStart;
    Log(kTag, "Get Master Mode = %i (%s)\n", partnerState, GetMasterModeTypeName(partnerState));
    Log(kTag, "My current Mode = %i (%s)\n", ownState, GetMasterModeTypeName(ownState));

    pairedAsMaster_ = false;
    if (masterMode && ownState == kMasterStateMaster && partnerState == kMasterStateMaster) {
        Log(kTag, "BEGIN MASTER CONFLICT SOLUTION\n");
        std::string remembered = GetContextId();
        result = Command(kCmdContextId, text);
        if (result != 0)
            return result;
        const bool recovery = !remembered.empty() && remembered == text.c_str();
        // Both sides order themselves by what each node computes of itself and sends over the link, never by
        // how one side happens to see the other's address.
        result = Command(kCmdConflictKey, text);
        if (result != 0)
            return result;
        tConflictKey partner, own;
        tString ownText;
        globals_.GetConflictKey(ownText);
        tRecordLockServer *engine = globals_.GetLockServer();
        own.Holds = engine != nullptr && engine->HoldsRecordLocks();
        std::string ownKey = std::string(own.Holds ? "1," : "0,") + ownText.c_str();
        if (!partner.Parse(text.c_str()) || !own.Parse(ownKey.c_str())) {
            Log(kTagWarn, "Conflict key of the partner not understood: %s\n", text.c_str());
            Pause(1000);
            return COMMAND_FAILED;
        }
        Log(kTag, "Conflict keys: own %s, partner %s\n", ownKey.c_str(), text.c_str());
        // The partner runs the same rule on its own link and may have yielded since it answered MASTER: a
        // node that yields clears its stall and copies this node's locks, so its key no longer says what it
        // decided by. Its state after the key tells: still MASTER, the key was read before any yield of its
        // own; MIRROR, it has yielded to this node, which stays master whatever the key now says.
        result = Command(kCmdMasterMode, text);
        if (result != 0)
            return result;
        const int32_t stateAfterKey = std::atoi(text.c_str());
        if (stateAfterKey != kMasterStateMaster && stateAfterKey != kMasterStateMirror) {
            Log(kTagWarn, "Master Mode of the partner changed to %d (%s) during the conflict solution\n",
                stateAfterKey, GetMasterModeTypeName(stateAfterKey));
            Pause(1000);
            return COMMAND_FAILED;
        }
        if (stateAfterKey == kMasterStateMirror)
            Log(kTag, "The partner yielded meanwhile: it is this node's mirror.\n");
        switch (stateAfterKey == kMasterStateMirror ? tConflictRole::Master : ResolveConflict(own, partner)) {
        case tConflictRole::Mirror:
            globals_.SetConflictLoser(false);
            globals_.MasterConflict(recovery);
            globals_.ClearStall();
            globals_.BeginMirrorMode();
            break;
        case tConflictRole::StopGranting: {
            tString info;
            if (engine != nullptr)
                engine->GetLockInfoStr(info);
            Log(kTag, "Current Lock Context:\n%s\n", info.c_str());
            globals_.SetConflictLoser(true);
            Log(kTagError, "*** TWO MASTERS HOLD LOCKS -- THIS NODE STOPS GRANTING LOCKS UNTIL ONE OF "
                           "THEM IS STOPPED ***\n");
            break;
        }
        case tConflictRole::Master:
            if (own.Holds) {
                tString info;
                if (engine != nullptr)
                    engine->GetLockInfoStr(info);
                Log(kTag, "Current Lock Context:\n%s\n", info.c_str());
            }
            // The partner applies the same rule and yields (or has yielded): the roles are settled.
            globals_.SetConflictLoser(false);
            globals_.ClearStall();
            pairedAsMaster_ = true;
            break;
        }
    } else {
        const int32_t expected =
            masterMode && ownState == kMasterStateMaster ? kMasterStateMirror : kMasterStateMaster;
        if (partnerState != expected) {
            Log(kTagWarn, "Invalid Master Mode %d (%s) -- Expected %d (%s)\n", partnerState,
                GetMasterModeTypeName(partnerState), expected, GetMasterModeTypeName(expected));
            // A mirror about to take over is asked again at once.
            if (!WatchingTakeover())
                Pause(1000);
            return COMMAND_FAILED;
        }
        if (masterMode && ownState == kMasterStateMaster) {
            // Our mirror is still our mirror: it did not take over while this node was stalled.
            globals_.SetConflictLoser(false);
            globals_.ClearStall();
            pairedAsMaster_ = true;
        }
    }

    result = Command(kCmdContextId, text);
    if (result != 0)
        return result;
    bool sameLocks = true;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!contextId_.empty()) {
            Log(kTag, "Previous Lock Context ID ... %s\n", contextId_.c_str());
            // A master started afresh has a new context; a mirror that took over keeps its master's, with
            // the locks it copied.
            sameLocks = contextId_ == text.c_str();
        }
        contextId_ = text.c_str();
    }
    Log(kTag, "Current Lock Context ID ... %s\n", text.c_str());
    if (kind_ == kLinkKindSync)
        return 0;
    const int32_t previous = location_.load();
    if (!sameLocks && previous > 0) {
        Log(kTagError, "*** LOCK CONTEXT CHANGED -- THE LOCKS OF LOCATION %d ARE GONE ***\n", previous);
        // Not claimed there: another node's location of that number could be handed over.
        location_ = 0;
        LocationLost(previous);
    }
    return RecoverLocation();
}

void tLockClientConnThread::LocationLost(int32_t location) {
    // Nothing of the old location is left to release, and its sessions end before a call is served again.
    {
        std::lock_guard<std::mutex> guard(releaseLock_);
        releases_.clear();
    }
    globals_.LockLocationLost(location);
}

int16_t tLockClientConnThread::RecoverLocation() {
    int32_t location = location_.load();
    int16_t result = 0;
    if (location > 0) {
        Log(kTag, "Recover Context Location ..... %d\n", location);
        {
            std::shared_lock<std::shared_mutex> guard(callLock_);
            result = client_->SetLocation(location);
        }
        if (result == 0)
            return 0;
        Log(kTagError, "*** ERROR %d - UNABLE TO RECOVER LOCK CONTEXT LOCATION %d***\n", result, location);
        location = 0;
        {
            std::shared_lock<std::shared_mutex> guard(callLock_);
            result = client_->GetLocation(location);
        }
        if (result == 0) {
            const int32_t previous = location_.exchange(location);
            LocationLost(previous);
        }
        Log(kTagWarn, "Renew Current Location ...... %d\n", location);
        return result;
    }
    {
        std::shared_lock<std::shared_mutex> guard(callLock_);
        result = client_->GetLocation(location);
    }
    if (result == 0)
        location_ = location;
    Log(kTag, "Current Location ...... %d\n", location);
    return result;
}

void tLockClientConnThread::TakeOver() {
    // Only a mirror that was in step with its master when the master went may take its place.
    globals_.CheckMirrorSyncSilence(2.5 * kCycleMs / 1000.0);
    if (!globals_.MirrorMayTakeOver(lostAt_)) {
        double now = LockSteadySeconds();
        if (now - lastOutOfStepLog_ >= kCycleMs / 1000.0 - 0.5) {
            lastOutOfStepLog_ = now;
            Log(kTagError, "*** THE MASTER IS GONE BUT THIS MIRROR WAS NOT IN STEP WITH IT -- NO TAKEOVER; "
                           "RESTART THIS NODE AS A PLAIN MASTER ***\n");
        }
        return;
    }
    Frame("*** MIRROR LOST CONTACT WITH MASTER ***\n***  MIRROR NOW ARE THE NEW MASTER  ***\n");
    globals_.BecomeMaster();
    Frame("***   MIRROR AS MASTER COMPLETED    ***\n");
}

tLockClientLink *MakeLockClientLink(tLockServiceHost &globals, int32_t kind, const char *server, int32_t port,
                                    int32_t ownPort) {
    return new tLockClientConnThread(globals, kind, server, port, ownPort);
}

} // namespace vandrel
