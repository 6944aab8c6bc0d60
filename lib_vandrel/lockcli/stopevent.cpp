/*
 * Keeps one process-wide semaphore as the stop event, created on first use, and runs a registered
 * callback on the thread that sets it first.
 */
#include "lib_vandrel/lockcli/stopevent.h"

#include <atomic>

#include "lib_base/threads.h"

namespace vandrel {

namespace {
tSemaphore &Event() {
    static tSemaphore event;
    return event;
}
std::atomic<void (*)()> gCallback{nullptr};
std::atomic<bool> gSet{false};
} // namespace

void SetStopEvent() {
    // The exchange lets exactly one of several concurrent setters see false and run the callback.
    bool first = !gSet.exchange(true);
    Event().Set();
    if (first) {
        if (auto callback = gCallback.load())
            callback();
    }
}

bool IsStopEventSet() {
    return Event().IsSet();
}

void WaitStopEvent() {
    Event().Wait();
}

bool WaitStopEventFor(int ms) {
    return Event().WaitFor(ms);
}

void SetStopEventCallback(void (*callback)()) {
    gCallback.store(callback);
}

} // namespace vandrel
