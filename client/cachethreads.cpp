// The client cache's two threads: the notification link of an environment cache and the control job.
#include "client/cachethreads.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/clientconfig.h"
#include "client/lockclient.h"
#include "lib_base/consolelog.h"
#include "lib_base/translate.h"
#include "lib_common/codenames.h"
#include "lib_common/opcodes.h"

namespace vandrel {

namespace {

constexpr const char *kTag = "tCacheClientConnThread";
constexpr const char *kTagError = "tCacheClientConnThread][ERROR";
constexpr const char *kTagWarn = "tCacheClientConnThread][WARN";
constexpr int16_t kRefused = -36;
constexpr int kNoticeSize = 1024;
constexpr int kSliceMs = 50;
constexpr int kCycleSeconds = 15;
// Every reply of the link's server, a poll's included, must come within this: a link whose server keeps a
// poll unanswered for three of its waits is lost (a stopped peer, a network stall), and the caches it guards
// are freed and bypassed until it answers again.
constexpr int kLinkReplySeconds = 3 * kNotifyPollWaitMs / 1000;

std::atomic<int> gRetryPauseMs{1000};

void LogLine(bool always, const char *tag, const char *format, ...) __attribute__((format(printf, 3, 4)));
// Prints when always is set or CacheTrace is on. The format is translated under kTag whichever tag
// heads the line, so a translation must keep the same conversions in the same order.
void LogLine(bool always, const char *tag, const char *format, ...) {
    if (!always && !tClientConfig::CacheTrace())
        return;
    va_list args;
    va_start(args, format);
    tString text;
    text.vsprintf(Translate(kTag, format), args);
    va_end(args);
    ConsoleLogTagged(tag, text.c_str());
}

const char *MasterStateName(int state) {
    switch (state) {
    case 0:
        return "Master";
    case 1:
        return "Mirror";
    case 2:
        return "Start";
    case 3:
        return "Recovery";
    default:
        return "Unknown";
    }
}

// The fields of a notice, empty ones skipped.
std::vector<std::string> Fields(const char *notice) {
    // Splits at each '|' and treats the terminator as a last separator. Because empty fields are
    // dropped, positions shift: "FREETABLE|ENV|ORDERS" gives three fields, while
    // "FREETABLE||ORDERS" gives two, which Apply ignores.
    std::vector<std::string> fields;
    std::string field;
    for (const char *at = notice;; ++at) {
        if (*at == '|' || *at == '\0') {
            if (!field.empty())
                fields.push_back(field);
            field.clear();
            if (*at == '\0')
                break;
        } else {
            field += *at;
        }
    }
    return fields;
}

std::mutex gJobLock;
tCacheTimeOutJob *gJob = nullptr;

} // namespace

// ---- tCacheClientConnThread ----

tCacheClientConnThread::tCacheClientConnThread(std::shared_ptr<tCacheLinkShared> link, const tString &key,
                                               const tString &host, int32_t port, const tString &mirrorHost,
                                               int32_t mirrorPort)
    : tJobThread(nullptr, true), link_(std::move(link)), key_(key), host_(host), port_(port), mirrorHost_(mirrorHost),
      mirrorPort_(mirrorPort) {
    link_->state.store(kLinkCreated);
    LogLine(false, kTag, "New - ADDR %p - LinkEnvCache ADDR %p\n", static_cast<void *>(this),
            static_cast<void *>(link_->env));
}

// Also runs for a thread that failed to start, when client_ is still null. The environment cache
// can read kLinkDeleted from the shared record after this object is gone.
tCacheClientConnThread::~tCacheClientConnThread() {
    link_->state.store(kLinkDeleted);
    LogLine(false, kTag, "Delete - ADDR %p - IN\n", static_cast<void *>(this));
    if (client_ != nullptr) {
        client_->Disconnect();
        delete client_;
        client_ = nullptr;
    }
    LogLine(false, kTag, "Delete - ADDR %p - OUT\n", static_cast<void *>(this));
}

void tCacheClientConnThread::SetRetryPauseForTest(int ms) {
    gRetryPauseMs.store(ms);
}

// Two requests end the thread: the job's own flag, and the stop flag that the environment cache
// sets in the shared record when it is destroyed.
bool tCacheClientConnThread::IsTerminated() {
    return tJobThread::IsTerminated() || link_->stop.load();
}

// Each slice is cut to what remains: 120 ms sleeps 50, 50 and 20. Zero ms does not sleep and just
// reports whether the thread may go on.
bool tCacheClientConnThread::Pause(int ms) {
    for (int waited = 0; waited < ms; waited += kSliceMs) {
        if (IsTerminated())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(ms - waited < kSliceMs ? ms - waited : kSliceMs));
    }
    return !IsTerminated();
}

// Returns true with a connected client_, or false when the thread must end. A connection that
// still holds is kept; otherwise each turn builds a new client object, because the port is given
// to its constructor.
bool tCacheClientConnThread::Connect() {
    const bool useMirror = !mirrorHost_.IsEmpty() && mirrorPort_ > 0;
    while (client_ == nullptr || !client_->IsConnected()) {
        delete client_;
        client_ = nullptr;
        // onMirror_ starts true, so with a mirror the first attempt goes to the main server, the
        // second to the mirror and the third to the main server again. The flag outlives the call,
        // so a server dropped by CheckServer is followed by the other one.
        onMirror_ = useMirror ? !onMirror_ : false;
        const tString &host = onMirror_ ? mirrorHost_ : host_;
        const int32_t port = onMirror_ ? mirrorPort_ : port_;
        client_ = new tLockClient(static_cast<uint16_t>(port));
        client_->SetReplyTimeout(kLinkReplySeconds);
        LogLine(false, kTag, "Connecting to %s:%d\n", host.c_str(), static_cast<int>(port));
        const int16_t result = client_->RealConnect(host.c_str(), 0, 0);
        if (result != 0) {
            LogLine(true, kTagError, "Failed to Connect to Lock Server (%s:%d) -- Error %d (%s)\n", host.c_str(),
                    static_cast<int>(port), result, GetErrorName(result));
            if (result == kRefused) {
                // A lock server that refuses this client never notifies it: caching stays off.
                link_->state.store(kLinkRefused);
                {
                    std::lock_guard<std::mutex> guard(link_->mutex);
                    if (link_->env != nullptr)
                        link_->env->LinkLost();
                }
                ConsoleLogPrintf(Translate(kTag, "[tCacheClientConnThread] Client cache switched off: the lock "
                                                 "server %s:%d refused the notification link.\n"),
                                 host.c_str(), static_cast<int>(port));
                // Stays here until asked to end. Returning at once would end the thread, and its
                // destructor would replace kLinkRefused with kLinkDeleted.
                while (Pause(1000)) {
                }
                return false;
            }
            if (!Pause(gRetryPauseMs.load()))
                return false;
        }
        if (IsTerminated())
            return false;
    }
    return true;
}

// Asks the mode with command 9 and, for mode 1 alone, the master state with command 7. A failure
// disconnects, which makes Connect take the next server in turn, and the pause keeps the retries
// from running in a tight loop.
bool tCacheClientConnThread::CheckServer() {
    char reply[kNoticeSize + 1] = {};
    int16_t result = client_->LockCommand(9, "", reply, sizeof reply);
    if (result != 0) {
        LogLine(true, kTagError, "Failed to Get Vandrel Mode -- Error %i\n", result);
        client_->Disconnect();
        Pause(gRetryPauseMs.load());
        return false;
    }
    const int mode = std::atoi(reply);
    LogLine(false, kTag, "Vandrel Mode = %d\n", mode);
    if (mode != 1)
        return true;
    reply[0] = '\0';
    result = client_->LockCommand(7, "", reply, sizeof reply);
    if (result != 0) {
        LogLine(true, kTagError, "Failed to Get Master Mode -- Error %i\n", result);
        client_->Disconnect();
        Pause(gRetryPauseMs.load());
        return false;
    }
    const int state = std::atoi(reply);
    LogLine(false, "tQorClientEnvCache", "GetMasterMode = %i (%s)\n", state, MasterStateName(state));
    if (state != 0) {
        LogLine(true, kTagWarn, "Invalid Master Mode %d (%s) -- Expected %d (%s)\n", state, MasterStateName(state), 0,
                MasterStateName(0));
        client_->Disconnect();
        Pause(gRetryPauseMs.load());
        return false;
    }
    return true;
}

bool tCacheClientConnThread::ObtainLocation(bool &kept) {
    kept = false;
    // Asking for the old location first lets the thread resume it after a reconnection; if that is
    // refused, a new one is requested below.
    if (location_ != 0) {
        LogLine(false, kTag, "Recovering Location %d\n", location_);
        const int16_t result = client_->SetLocation(location_);
        if (result == 0) {
            kept = true;
            return true;
        }
        LogLine(true, kTagError, "*** ERROR (%d) ON RECOVER CLIENT CACHE LOCATION %d***\n", result, location_);
    }
    int32_t location = 0;
    const int16_t result = client_->GetLocation(location);
    // Valid locations start at 1, as 0 in location_ stands for none obtained yet. Success with a
    // value below 1 therefore counts as a failure.
    if (result != 0 || location < 1) {
        LogLine(true, kTagError, "Failed to Get Current Location -- Error %i\n", result);
        client_->Disconnect();
        Pause(gRetryPauseMs.load());
        return false;
    }
    if (location_ != 0)
        LogLine(true, kTagWarn, "Location Reset to %d\n", location);
    location_ = location;
    return true;
}

void tCacheClientConnThread::Apply(const char *notice) {
    LogLine(false, kTag, "Cache Notification Received - Location (%d) Message [%s]\n", location_, notice);
    const std::vector<std::string> fields = Fields(notice);
    if (fields.empty())
        return;
    if (fields[0] != "FREETABLE") {
        LogLine(true, kTagWarn, "UNKNOWN Notify Operation [%s]\n", fields[0].c_str());
        return;
    }
    if (fields.size() < 3) {
        LogLine(true, kTagWarn, "FREETABLE Notify without a table [%s] ignored\n", notice);
        return;
    }
    LogLine(false, kTag, "Cleaning Cache table %s\n", fields[2].c_str());
    // The destructor of the environment cache clears env under this same mutex, so env stays valid
    // for both calls below and a notice arriving later finds null.
    std::lock_guard<std::mutex> guard(link_->mutex);
    if (link_->env != nullptr) {
        link_->env->ClearTableCache(tString(fields[2].c_str()), "NOTIFY_FREETABLE");
        // A query does not know its tables: every change notice drops the idle ones.
        link_->env->FreeIdleQueries();
    }
}

// Each turn of the outer loop is one connection: connect, check the server, obtain the location,
// then poll until an error. A failed check or location request has already disconnected and
// paused, so continue just starts over.
void tCacheClientConnThread::Execute() {
    LogLine(false, kTag, "Begin Cache Notification Thread\n");
    link_->state.store(kLinkConnecting);
    bool everReady = false;
    while (!IsTerminated()) {
        if (!Connect())
            break;
        if (!CheckServer())
            continue;
        bool kept = false;
        if (!ObtainLocation(kept))
            continue;
        const int32_t previous = link_->location.exchange(location_);
        // The epoch rises when a link that was ready before comes back under a location it did not
        // keep. Recovering location 7 leaves the epoch alone; 7 refused and 9 given adds one.
        if (everReady && (!kept || previous != location_))
            link_->epoch.fetch_add(1);
        // The caches are emptied before the state turns ready, so data from before the break is
        // not served once they are in use again. The first connection skips this.
        if (everReady) {
            std::lock_guard<std::mutex> guard(link_->mutex);
            if (link_->env != nullptr)
                link_->env->LinkReady(kept);
        }
        // Ready from the first wait for notices on: the lock server keeps this location's notices from then on.
        bool first = true;
        while (!IsTerminated()) {
            char notice[kNoticeSize + 1] = {};
            if (first) {
                link_->state.store(kLinkReady);
                everReady = true;
                first = false;
            }
            const int16_t result = client_->GetCache(notice, kNoticeSize + 1);
            if (result != 0) {
                LogLine(true, kTagError, "ZQ_LockClientGetCache Error %d (%s)\n", result, GetErrorName(result));
                client_->Disconnect();
                break;
            }
            // An empty notice means the poll ended without news; the loop polls again.
            if (notice[0] != '\0')
                Apply(notice);
        }
        if (IsTerminated())
            break;
        // The state changes before the data is freed, so the caches are already bypassed while
        // LinkLost empties them.
        link_->state.store(kLinkLost);
        std::lock_guard<std::mutex> guard(link_->mutex);
        if (link_->env != nullptr)
            link_->env->LinkLost();
    }
    LogLine(false, kTag, "End Cache Notification Thread\n");
}

// ---- tCacheTimeOutJob ----

void tCacheTimeOutJob::Execute() {
    LogLine(false, "tCacheTimeOutJob", "Start Client Cache Control Thread.\n");
    while (!IsTerminated()) {
        // The wait after a cycle is cut into one-second sleeps, so a request to end is noticed
        // within about a second instead of fifteen. The cycle's own run time comes on top.
        tQorClientEnvCacheList::RunControlCycle();
        for (int i = 0; i < kCycleSeconds && !IsTerminated(); ++i)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    LogLine(false, "tCacheTimeOutJob", "End Client Cache Control Thread.\n");
}

// A further call returns at once when a job is recorded. gJob is set after Start succeeds, so a
// failed start leaves null and the next call tries anew.
void StartCacheTimeOutJob() {
    std::lock_guard<std::mutex> guard(gJobLock);
    if (gJob != nullptr)
        return;
    auto *job = new tCacheTimeOutJob();
    if (!job->Start(1)) {
        delete job;
        return;
    }
    gJob = job;
}

bool CacheTimeOutJobStarted() {
    std::lock_guard<std::mutex> guard(gJobLock);
    return gJob != nullptr;
}

} // namespace vandrel
