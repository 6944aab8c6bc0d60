/*
 * Runs thread objects on detached system threads, keeps the live ones in a chain of slots and
 * stops them together at shutdown. Start hands the object to tThreadFrame::Run, which registers
 * it, runs Execute and signals the shared ended event. The registry tracks a thread by starting_
 * from construction, by a slot while its body runs and by finishing_ while it deletes itself, each
 * taken up before the previous one is given up. Stopping is cooperative: flags are set, then the
 * body must return.
 */
#include "lib_base/threads.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "lib_base/assertexp.h"
#include "lib_base/consolelog.h"
#include "lib_base/memalloc.h"
#include "lib_base/os/osthread.h"
#include "lib_base/translate.h"

namespace vandrel {

namespace {
constexpr const char *kContext = "tThread";
constexpr int kStartRetries = 10;
constexpr int kStartRetryMs = 100;
std::atomic<tThreadStarterFn> g_starter{&os::StartDetachedThread};
} // namespace

void SetThreadStarter(tThreadStarterFn fn) {
    g_starter.store(fn ? fn : &os::StartDetachedThread);
}

// ---- tSemaphore ----

tSemaphore::~tSemaphore() {
    Set();
}

void tSemaphore::Set() {
    std::lock_guard<std::mutex> guard(mutex_);
    signalled_ = true;
    cv_.notify_all();
}

// A waiter that was notified but has not re-taken the mutex when this runs finds the flag false
// and goes on waiting.
void tSemaphore::Reset() {
    std::lock_guard<std::mutex> guard(mutex_);
    signalled_ = false;
}

bool tSemaphore::IsSet() {
    std::lock_guard<std::mutex> guard(mutex_);
    return signalled_;
}

void tSemaphore::Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return signalled_; });
}

bool tSemaphore::WaitFor(int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms < 0 ? 0 : ms), [this] { return signalled_; });
}

// ---- tMSTimer ----

void tMSTimer::Start() {
    start_ = os::MonotonicSeconds();
}

// A restart uses the reading just taken as the new start, so consecutive intervals join without
// losing the time between two clock calls.
double tMSTimer::Elapsed(bool restart) {
    lastReading_ = os::MonotonicSeconds();
    double e = lastReading_ - start_;
    if (e < 0)
        e = 0;
    lastElapsed_ = e;
    if (restart)
        start_ = lastReading_;
    return e;
}

// ---- categories ----

int ThreadTypeCategory(int32_t threadType) {
    // The cases listed are servers, the other codes from 1 to 35 are workers, and the rest get 0:
    // 7 gives 10, 9 gives 20, 36 gives 0. Category 0 is passed over in the first shutdown phase
    // and stopped in the second.
    switch (threadType) {
    case 0:
    case 7:
    case 8:
    case 13:
    case 15:
    case 20:
    case 24:
    case 25:
    case 29:
    case 33:
        return kCategoryServers;
    default:
        return threadType >= 1 && threadType <= 35 ? kCategoryWorkers : 0;
    }
}

// ---- tThreadBase ----

void tThreadBase::Terminate(bool force) {
    // Set before terminated_, so a body that sees the request to end also sees the force given
    // with it.
    if (force)
        forced_.store(true);
    terminated_.store(true);
}

// ---- tThread ----

void *tThread::operator new(std::size_t size) {
    return MemAlloc(size, MC_tThread, "threads", __LINE__);
}
void tThread::operator delete(void *block) {
    MemFree(block, MC_tThread, "threads", __LINE__);
}

tThread::tThread(tThreadList *registry, bool autoDelete)
    : events_(std::make_shared<tEvents>()), autoDelete_(autoDelete), registry_(registry) {
    // Counted from construction, before Start. Whichever comes first, Run or the destructor, swaps
    // counted_ to false, so starting_ is lowered only once per thread.
    if (registry_) {
        registry_->AddStarting(1);
        counted_.store(true);
    }
}

tThread::~tThread() {
    // A body that may still run is asked to end and awaited; never reached on the thread itself before its
    // body has ended (self-deletion comes after the body).
    if (created_.load() && !events_->ended.IsSet()) {
        // Set directly, because a virtual Terminate would no longer reach the override of a
        // derived class, whose part is already destroyed.
        terminated_.store(true);
        forced_.store(true);
        events_->ended.Wait();
    }
    if (registry_)
        registry_->Unregister(this);
    if (registry_ && counted_.exchange(false))
        registry_->AddStarting(-1);
    events_->ended.Set();
}

struct tThreadFrame {
    static void *Run(void *arg);
};

void *tThreadFrame::Run(void *arg) {
    tThread *t = static_cast<tThread *>(arg);
    // Copied while the object surely exists: it may be deleted once ended is set, and the
    // self-deleting branch still needs the registry after the delete.
    std::shared_ptr<tThread::tEvents> events = t->events_;
    t->SetThreadId(static_cast<int32_t>(os::GetThreadId()));
    const bool autoDelete = t->autoDelete_;
    tThreadList *registry = t->registry_;
    // Set before Register, because the first shutdown phase asks only running threads to end.
    t->running_.store(true);
    // Registered before the starter is released, so a shutdown right after Start already sees the thread.
    if (registry) {
        registry->Register(t);
        if (t->counted_.exchange(false))
            registry->AddStarting(-1);
    }
    events->started.Set();
    bool caught = false;
    // An exception leaving a thread's start function would end the whole process. Assertions are
    // thrown as pointers, so their handler has to delete them.
    try {
        t->Execute();
        t->terminated_.store(true);
    } catch (tAssertException *e) {
        delete e;
        caught = true;
    } catch (...) {
        caught = true;
    }
    if (caught) {
        ConsoleLogPrintf("\n****************************************\n");
        ConsoleLogPrintf("%s", Translate(kContext, "*** Unexpected exception found *** \n"));
        ConsoleLogPrintf("*** theThreadProc -DoExecute() *** \n");
        ConsoleLogPrintf("****************************************\n");
        ConsoleLogPrintf("%s", Translate(kContext, "Please, contact Technology Department.\n"));
    }
    if (!autoDelete) {
        if (registry)
            registry->Unregister(t);
        events->ended.Set(); // the owner may delete the object from here on
    } else {
        // Without this the destructor run by the delete below would wait for its own thread
        // forever. A starter in mode 2 is released here, before the object is gone.
        events->ended.Set();
        if (registry) {
            // Raised before the slot is freed, so PassOnce, which reads finishing_ after walking
            // the slots, cannot miss the thread in between.
            registry->finishing_.fetch_add(1);
            registry->Unregister(t);
        }
        t->NotifyLinked();
        t->OnAutoDelete();
        delete t;
        // Counted until its destructor is done, so a shutdown cannot end while the thread still runs it.
        if (registry)
            registry->finishing_.fetch_sub(1);
    }
    return nullptr;
}

// A repeated call after a successful one returns true at once, whatever the mode. The loop makes
// at most 11 attempts (0 to 10) with 10 pauses, about one second in all; an error other than
// kErrAgain ends it immediately.
bool tThread::Start(int mode) {
    if (created_.exchange(true))
        return true;
    std::shared_ptr<tEvents> events = events_;
    for (int attempt = 0;; ++attempt) {
        int rc = g_starter.load()(&tThreadFrame::Run, this);
        if (rc == 0)
            break;
        ConsoleLogPrintf(Translate(kContext, "[SYSTEM] Error beginthread : %i\n"), rc);
        if (rc != os::kErrAgain || attempt >= kStartRetries) {
            // Cleared so that the destructor does not wait for a body that never ran, and so that
            // Start can be called again.
            created_.store(false);
            return false;
        }
        os::SleepMs(kStartRetryMs);
    }
    // A self-deleting thread may be gone by now: only the local reference to the events is used.
    if (mode == 1)
        events->started.Wait();
    else if (mode == 2)
        events->ended.Wait();
    return true;
}

// Must not be called from the thread's own body, since ended is set only after Execute returns.
// The object has to outlive the wait, which an auto-delete thread does not promise.
void tThread::StopAndWait() {
    if (!created_.load())
        return;
    Terminate(true);
    events_->ended.Wait();
}

void tThread::OnLinkedTerminate(tThread *, bool) {}

void tThread::NotifyLinked() {
    tWaiting guard(lock_);
    for (int32_t i = 0; i < linked_.Count(); ++i)
        if (tThread *other = linked_[i])
            other->OnLinkedTerminate(this, forced_.load());
}

void tThread::AddLinked(tThread *other) {
    tWaiting guard(lock_);
    linked_.Add(other);
}

void tThread::RemoveLinked(tThread *other) {
    tWaiting guard(lock_);
    for (int32_t i = linked_.Count() - 1; i >= 0; --i)
        if (linked_[i] == other)
            linked_.Delete(i);
}

// ---- tThreadList ----

tThreadList::tThreadList() {
    first_ = new tThreadNode;
    last_ = first_;
}

tThreadList::~tThreadList() {
    Shutdown();
    // Threads still running after a timed-out shutdown may still unregister: their slots are left alone
    // while any remains.
    if (timedOut_.load() && (PassOnce(false) > 0 || GetThreadCount() > 0))
        return;
    tWaiting guard(chainLock_);
    for (tThreadNode *n = last_; n;) {
        tThreadNode *prev = n->prev;
        delete n;
        n = prev;
    }
    first_ = last_ = nullptr;
}

void tThreadList::AddStarting(int delta) {
    tWaiting guard(flagLock_);
    starting_ += delta;
}

void tThreadList::Register(tThread *thread) {
    if (!thread)
        return;
    for (tThreadNode *n = first_; n; n = n->next.load()) {
        // A slot that is locked at this moment is skipped rather than waited for, so a new slot
        // may be added although another is about to become free.
        tTryWaiting guard(n);
        if (!guard.Holds())
            continue;
        if (!n->thread) {
            n->thread = thread;
            thread->slot_ = n;
            thread->registered_ = true;
            return;
        }
    }
    auto *node = new tThreadNode;
    // Filled in before next publishes the node: a walker must find the thread as soon as it can
    // reach the slot.
    node->thread = thread;
    thread->slot_ = node;
    {
        tWaiting guard(chainLock_);
        node->prev = last_;
        last_->next.store(node);
        last_ = node;
    }
    thread->registered_ = true;
}

// Does nothing on a second call, so the destructor may call it after Run already has.
void tThreadList::Unregister(tThread *thread) {
    if (!thread || !thread->registered_ || !thread->slot_)
        return;
    tThreadNode *slot = thread->slot_;
    {
        // PassOnce and CountRunning use the thread under this same lock, so taking it here waits
        // until they are done with the object; only then may it be deleted.
        tWaiting guard(slot);
        if (slot->thread == thread)
            slot->thread = nullptr;
        thread->slot_ = nullptr;
    }
    thread->registered_ = false;
    threadLeft_.Set();
}

bool tThreadList::IsShuttingDown() {
    tWaiting guard(flagLock_);
    return shutdown_;
}

int32_t tThreadList::GetThreadCount() {
    tWaiting guard(flagLock_);
    return starting_;
}

int32_t tThreadList::CountRunning() {
    int32_t count = 0;
    for (tThreadNode *n = first_; n; n = n->next.load()) {
        tWaiting guard(n);
        if (n->thread && n->thread->IsRunning() && !n->thread->IsTerminated())
            ++count;
    }
    return count;
}

int32_t tThreadList::SlotCount() {
    int32_t count = 0;
    for (tThreadNode *n = first_; n; n = n->next.load())
        ++count;
    return count;
}

void tThreadList::SetShutdownTiming(int passMs, int phase1Passes, int phase2Passes) {
    passMs_ = passMs;
    phase1Passes_ = phase1Passes;
    phase2Passes_ = phase2Passes;
}

// Threads already asked to end are still counted, since the caller waits until they have left
// their slots. An exception from one thread's methods is dropped so that the walk reaches the
// remaining slots.
int tThreadList::PassOnce(bool workersOnly, bool terminate) {
    int count = 0;
    for (tThreadNode *n = first_; n; n = n->next.load()) {
        try {
            tWaiting guard(n);
            tThread *t = n->thread;
            if (!t)
                continue;
            if (workersOnly) {
                if (ThreadTypeCategory(t->GetThreadType()) != kCategoryWorkers)
                    continue;
                ++count;
                if (terminate && !t->IsTerminated() && t->IsRunning())
                    t->Terminate(true);
            } else {
                ++count;
                if (terminate && !t->IsTerminated())
                    t->Terminate(true);
            }
        } catch (tAssertException *e) {
            delete e;
        } catch (...) {
        }
    }
    if (!workersOnly)
        count += finishing_.load();
    return count;
}

void tThreadList::WaitPass(bool workersOnly) {
    // A pass lasts passMs_ at most; it ends as soon as the threads it waits for are gone.
    constexpr int kStepMs = 10;
    for (int waited = 0; waited < passMs_; waited += kStepMs) {
        os::SleepMs(std::min(kStepMs, passMs_ - waited));
        if (PassOnce(workersOnly, false) == 0)
            return;
    }
}

bool tThreadList::Shutdown() {
    {
        tWaiting guard(flagLock_);
        if (shutdown_)
            return !timedOut_.load();
        shutdown_ = true;
    }
    tString line;
    // At 60 passes of 500 ms this phase sleeps 30 seconds at most. Running out of passes does not
    // set timedOut_: the threads left are counted again in the second phase, which adds up to 15
    // seconds.
    for (int pass = 1; pass <= phase1Passes_; ++pass) {
        int count = PassOnce(true);
        if (count > 0 && verbose_) {
            line.sprintf(Translate(kContext, "[SHUTDOWN] Notifying shutdown to %i thread(s)...\n"), count);
            ConsoleLogPrintf("[INFO] %s", line.c_str());
        }
        if (count == 0)
            break;
        WaitPass(true);
        if (pass == phase1Passes_ && verbose_)
            ConsoleLogPrintf("[INFO] %s",
                             Translate(kContext, "[SHUTDOWN] Shutdown TIME-OUT *** CONTINUE ANYWAY ***\n"));
    }
    for (int pass = 1; pass <= phase2Passes_; ++pass) {
        int count = PassOnce(false);
        if (count > 0 && verbose_) {
            line.sprintf(Translate(kContext, "[SHUTDOWN] Waiting end of %i thread(s)...\n"), count);
            ConsoleLogPrintf("[INFO] %s", line.c_str());
        }
        if (count == 0)
            break;
        WaitPass(false);
        if (pass == phase2Passes_) {
            // Recount after the last pause: a thread that ended during it no longer holds anything.
            if (PassOnce(false) > 0) {
                timedOut_.store(true);
                if (verbose_) {
                    line.sprintf(
                        Translate(kContext, "[SHUTDOWN] End of %i thread(s) TIME-OUT ** EXIT ANYWAY **\n"),
                        count);
                    ConsoleLogPrintf("[INFO] %s", line.c_str());
                }
            }
        }
    }
    // Releases those waiting on the registry after a time-out as well, so they have to ask
    // TimedOut.
    Set();
    return !timedOut_.load();
}

void EndProcessNow(int exitCode) {
    FlushConsoleLog();
    std::_Exit(exitCode);
}

} // namespace vandrel
