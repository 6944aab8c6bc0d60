/*
 * Sends keep-alive frames for registered sessions from one background thread. A tDBAutoPulse
 * registers its session for as long as it lives, and tDBPulseBack::Execute calls Pass about ten
 * times a second, which pulses the sessions that are due. The session list is shared between
 * threads and used only under ListLock, which Pass holds while it sends. The pulse thread object
 * must exist before a tDBAutoPulse is made, or that session gets no frames.
 */
#include "lib_vandrel/listeners/pulse.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "lib_base/consolelog.h"
#include "lib_base/translate.h"
#include "lib_common/errorlog.h"
#include "lib_vandrel/qorglobals/qorglobals.h"

namespace vandrel {

namespace {

using tClock = std::chrono::steady_clock;

struct tRegistration {
    tPulseTarget *session;
    tClock::duration interval;
    tClock::time_point due;
};

// A static inside the function is built on first use, thread-safely, so it is ready however early
// another file's static objects call in.
std::mutex &ListLock() {
    static std::mutex lock;
    return lock;
}

std::vector<tRegistration> &Sessions() {
    static std::vector<tRegistration> sessions;
    return sessions;
}

// Counts objects, not a yes or no, so one thread object going away does not hide another that
// still exists.
std::atomic<int> &RunningCount() {
    static std::atomic<int> count{0};
    return count;
}

// The running thread's interval, the longest a registered session waits for a frame.
std::atomic<int32_t> &ThreadInterval() {
    static std::atomic<int32_t> seconds{kKeepAliveSeconds};
    return seconds;
}

void PutNumber(char *out, const void *value, size_t n, bool swap) {
    std::memcpy(out, value, n);
    if (swap)
        std::reverse(out, out + n);
}

} // namespace

// The length counts itself: 4 bytes of length and 2 of status make 6. On a little-endian host the
// frame is 06 00 00 00 D3 FF unswapped and 00 00 00 06 FF D3 swapped.
void MakePulseFrame(bool swap, char (&frame)[6]) {
    const uint32_t length = 6;
    const int16_t status = -45;
    PutNumber(frame, &length, 4, swap);
    PutNumber(frame + 4, &status, 2, swap);
}

tDBPulseBack::tDBPulseBack(tThreadList *registry, int32_t interval)
    : tJobThread(registry, true), interval_(interval) {
    ThreadInterval().store(interval > 0 ? interval : kKeepAliveSeconds);
    // Counted from construction, not from Start, so sessions can register before Execute runs.
    ++RunningCount();
}

tDBPulseBack::~tDBPulseBack() {
    --RunningCount();
}

bool tDBPulseBack::IsRunning() {
    return RunningCount().load() > 0;
}

void tDBPulseBack::Register(tPulseTarget *session) {
    const int32_t longest = ThreadInterval().load();
    const int32_t asked = session->PulseSeconds();
    // A session can only shorten the interval: with a longest of 20, asking for 5 gives 5, while 0
    // or 60 gives 20. The first frame is due one full interval after registering, so shorter work
    // sends none.
    const std::chrono::seconds interval(asked > 0 && asked < longest ? asked : longest);
    std::lock_guard<std::mutex> guard(ListLock());
    Sessions().push_back(tRegistration{session, interval, tClock::now() + interval});
}

// Waits for a pass in progress to finish, so once this returns the thread no longer touches the
// session and it may be destroyed. A session not in the list is ignored.
void tDBPulseBack::Unregister(tPulseTarget *session) {
    std::lock_guard<std::mutex> guard(ListLock());
    auto &list = Sessions();
    auto it = std::find_if(list.begin(), list.end(),
                           [session](const tRegistration &one) { return one.session == session; });
    if (it != list.end())
        list.erase(it);
}

void tDBPulseBack::Pass(std::chrono::steady_clock::time_point now) {
    // Held during the calls into the sessions, so these must not register or unregister on this
    // thread: the mutex is not recursive.
    std::lock_guard<std::mutex> guard(ListLock());
    for (tRegistration &one : Sessions()) {
        if (one.due > now)
            continue;
        // Counted from this pass, not from the missed due time, so a late pass sends one frame and
        // not a burst. Inactive sessions are also put off by a full interval.
        one.due = now + one.interval;
        tString line;
        if (one.session->IsPulseActive()) {
            const int sent = one.session->SendPulse();
            line.sprintf("[DBPULSE] Pulse DBServer %p Bytes %i Sent %i...\n",
                         static_cast<void *>(one.session), 6, sent);
        } else {
            line.sprintf("[DBPULSE] DBServer %p is not active...\n", static_cast<void *>(one.session));
        }
        ConsoleLogPrintf("%s", line.c_str());
    }
}

void tDBPulseBack::Execute() {
    tString line;
    line.sprintf(Translate("tDBPulseBack", "[INFO] Start Pulse Thread - Interval %s s."),
                 tString(static_cast<int>(interval_)).c_str());
    LogError(line.c_str(), false, 0, 1);
    // Each session has its own due time, so the pass looks often enough for the shortest interval.
    while (!IsTerminated()) {
        Pass();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

tDBAutoPulse::tDBAutoPulse(tPulseTarget *session) {
    // session_ stays null in this case, so the destructor does nothing even if a pulse thread has
    // appeared since.
    if (session == nullptr || !tDBPulseBack::IsRunning())
        return;
    session_ = session;
    tDBPulseBack::Register(session);
}

tDBAutoPulse::~tDBAutoPulse() {
    if (session_ != nullptr)
        tDBPulseBack::Unregister(session_);
    session_ = nullptr;
}

int32_t PulseInterval(int32_t dbPulse) {
    return dbPulse > 0 && dbPulse < kKeepAliveSeconds ? dbPulse : kKeepAliveSeconds;
}

int32_t ClientPulseSeconds(int32_t replyTimeout) {
    // Covers an absent time-out (-1) and no limit (0); Register treats a wish of 0 as the thread's
    // own interval.
    if (replyTimeout < 1)
        return 0;
    // A third of the client's wait leaves room for a late frame: 90 s gives 30 s, unless
    // kMinPulseSeconds is larger.
    return std::max(kMinPulseSeconds, replyTimeout / 3);
}

tThread *StartPulseThread(tQORGlobals &globals) {
    auto *pulse = new tDBPulseBack(globals.GetRegistry(), PulseInterval(globals.Settings().DBPulse));
    if (!pulse->Start(1)) {
        // Deleting also takes the object out of the running count, so later sessions do not
        // register for a thread that never ran.
        delete pulse;
        return nullptr;
    }
    return pulse;
}

} // namespace vandrel
