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

std::mutex &ListLock() {
    static std::mutex lock;
    return lock;
}

std::vector<tPulseTarget *> &Sessions() {
    static std::vector<tPulseTarget *> sessions;
    return sessions;
}

std::atomic<int> &RunningCount() {
    static std::atomic<int> count{0};
    return count;
}

void PutNumber(char *out, const void *value, size_t n, bool swap) {
    std::memcpy(out, value, n);
    if (swap)
        std::reverse(out, out + n);
}

} // namespace

void MakePulseFrame(bool swap, char (&frame)[6]) {
    const uint32_t length = 6;
    const int16_t status = -45;
    PutNumber(frame, &length, 4, swap);
    PutNumber(frame + 4, &status, 2, swap);
}

tDBPulseBack::tDBPulseBack(tThreadList *registry, int32_t interval)
    : tJobThread(registry, true), interval_(interval) {
    ++RunningCount();
}

tDBPulseBack::~tDBPulseBack() {
    --RunningCount();
}

bool tDBPulseBack::IsRunning() {
    return RunningCount().load() > 0;
}

void tDBPulseBack::Register(tPulseTarget *session) {
    std::lock_guard<std::mutex> guard(ListLock());
    Sessions().push_back(session);
}

void tDBPulseBack::Unregister(tPulseTarget *session) {
    std::lock_guard<std::mutex> guard(ListLock());
    auto &list = Sessions();
    auto it = std::find(list.begin(), list.end(), session);
    if (it != list.end())
        list.erase(it);
}

void tDBPulseBack::Pass() {
    std::lock_guard<std::mutex> guard(ListLock());
    for (tPulseTarget *session : Sessions()) {
        tString line;
        if (session->IsPulseActive()) {
            const int sent = session->SendPulse();
            line.sprintf("[DBPULSE] Pulse DBServer %p Bytes %i Sent %i...\n", static_cast<void *>(session), 6,
                         sent);
        } else {
            line.sprintf("[DBPULSE] DBServer %p is not active...\n", static_cast<void *>(session));
        }
        ConsoleLogPrintf("%s", line.c_str());
    }
}

void tDBPulseBack::Execute() {
    tMSTimer timer;
    timer.Start();
    tString line;
    line.sprintf(Translate("tDBPulseBack", "[INFO] Start Pulse Thread - Interval %s s."),
                 tString(static_cast<int>(interval_)).c_str());
    LogError(line.c_str(), false, 0, 1);
    while (!IsTerminated()) {
        if (timer.Elapsed() > interval_) {
            Pass();
            timer.Start();
        }
        for (int i = 0; i < 10 && !IsTerminated(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

tDBAutoPulse::tDBAutoPulse(tPulseTarget *session) {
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

tThread *StartPulseThread(tQORGlobals &globals) {
    auto *pulse = new tDBPulseBack(globals.GetRegistry(), PulseInterval(globals.Settings().DBPulse));
    if (!pulse->Start(1)) {
        delete pulse;
        return nullptr;
    }
    return pulse;
}

} // namespace vandrel
