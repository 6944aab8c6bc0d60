#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "lib_base/critsec.h"
#include "lib_base/list.h"
#include "lib_base/stringz.h"

namespace vandrel {

class tThread;
class tThreadList;

// A manual-reset event: once set it stays signalled and releases every waiter until reset. Destruction sets
// it. Any thread may use it.
class tSemaphore {
public:
    tSemaphore() = default;
    virtual ~tSemaphore();
    tSemaphore(const tSemaphore &) = delete;
    tSemaphore &operator=(const tSemaphore &) = delete;

    void Set();
    void Reset();
    bool IsSet();
    // Waits without a time limit.
    void Wait();
    // Waits at most ms milliseconds; true when the event is set.
    bool WaitFor(int ms);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool signalled_ = false;
};

// An elapsed-time timer in seconds. It runs on a clock that never jumps, so a daylight-saving change or a run
// past midnight gives the right duration. Owned by one thread at a time.
class tMSTimer {
public:
    tMSTimer() = default;
    virtual ~tMSTimer() = default;

    void Start();
    // Seconds since Start; with restart the timer starts again at this reading.
    double Elapsed(bool restart = false);
    double LastElapsed() const { return lastElapsed_; }

private:
    double start_ = 0;
    double lastReading_ = 0;
    double lastElapsed_ = 0;
};

// Shutdown categories of the thread-type codes: 10 servers and sessions, 20 workers and jobs, 0 none.
int ThreadTypeCategory(int32_t threadType);
constexpr int kCategoryServers = 10;
constexpr int kCategoryWorkers = 20;

// The thread interface. Also the second base of the connection classes, which behave as threads while a
// worker serves them. The flags are plain atomics: a body polls IsTerminated, and a late read only delays its
// end by one pass of its loop.
class tThreadBase {
public:
    virtual ~tThreadBase() = default;

    virtual bool IsTerminated() { return terminated_.load(); }
    virtual int32_t GetThreadType() = 0;
    virtual void Execute() = 0;
    virtual const char *GetClassName() = 0;
    // A listening server stops and resumes accepting connections.
    virtual bool Disable() { return false; }
    virtual bool Enable() { return false; }
    virtual bool IsEnabled() { return false; }
    // What a worker reports of the connection it serves: a flag, three notifications and two status texts.
    virtual bool GetStatusFlag() = 0;
    virtual void StatusNotifyA() = 0;
    virtual void StatusNotifyB() = 0;
    virtual void StatusNotifyC() = 0;
    virtual tString GetStatusText() = 0;
    virtual tString GetStatusText2() = 0;
    // Asks the body to end; forced stays set once given.
    virtual void Terminate(bool force = false);
    virtual void NotifyA() {}
    virtual void NotifyB() {}
    // Called just before a self-deleting thread deletes itself; the result is not used.
    virtual bool OnAutoDelete() { return false; }

    bool IsRunning() const { return running_.load(); }
    bool IsForced() const { return forced_.load(); }
    // The kernel's id of the thread once it runs (0 before).
    int32_t GetThreadId() const { return threadId_.load(); }
    void SetThreadId(int32_t id) { threadId_.store(id); }
    void SetRunning(bool running) { running_.store(running); }

protected:
    std::atomic<bool> running_{false};
    std::atomic<bool> terminated_{false};
    std::atomic<bool> forced_{false};
    std::atomic<int32_t> threadId_{0};
};

// A thread of the program. Constructed on the heap with the registry (or null) and the auto-delete flag, then
// started with Start. Its body runs in a frame that registers it, catches every exception ("*** Unexpected
// exception found *** ") and unregisters it; an auto-delete thread deletes itself when the body has ended,
// any other lives until its owner deletes it (the destructor asks a running body to end and waits for it).
class tThread : public tThreadBase {
public:
    tThread(tThreadList *registry, bool autoDelete);
    ~tThread() override;
    tThread(const tThread &) = delete;
    tThread &operator=(const tThread &) = delete;

    static void *operator new(std::size_t size);
    static void operator delete(void *block);

    // Mode 0 returns at once, 1 once the body has started, 2 once it has ended. Creation is retried while the
    // system reports a temporary shortage (up to 10 retries 100 ms apart); false when the thread does not
    // exist.
    bool Start(int mode = 1);

    virtual void OnLinkedTerminate(tThread *ending, bool forced);
    virtual void NotifyC() {}
    // Tells every linked thread that this one ends.
    virtual void NotifyLinked();

    // Threads told by NotifyLinked (not owned).
    void AddLinked(tThread *other);
    void RemoveLinked(tThread *other);

    bool WaitEnded(int ms) { return events_->ended.WaitFor(ms); }
    // Asks the body to end and waits for it. An owner calls it before deleting a thread that may still run (a
    // class whose body uses its own members calls it first in its destructor): the base destructor's own wait
    // comes after the derived parts are gone.
    void StopAndWait();
    bool IsAutoDelete() const { return autoDelete_; }

private:
    friend class tThreadList;
    friend struct tThreadFrame;
    struct tThreadNode *slot_ = nullptr;

    // The started and ended events. The new thread holds its own reference, so a starter that waits for a
    // self-deleting thread never waits on a freed event.
    struct tEvents {
        tSemaphore started;
        tSemaphore ended;
    };

    bool registered_ = false;
    std::atomic<bool> counted_{false};
    std::shared_ptr<tEvents> events_;
    const bool autoDelete_;
    std::atomic<bool> created_{false};
    tArray<tThread> linked_;
    tThreadList *registry_;
    tCriticalSection lock_;
};

// A job thread: the status hooks of a worker mean nothing to it (false, nothing, "").
class tJobThread : public tThread {
public:
    using tThread::tThread;
    bool GetStatusFlag() override { return false; }
    void StatusNotifyA() override {}
    void StatusNotifyB() override {}
    void StatusNotifyC() override {}
    tString GetStatusText() override { return tString(); }
    tString GetStatusText2() override { return tString(); }
};

// One registry slot; a free slot holds no thread. Slots are reused and never removed while the registry
// lives.
struct tThreadNode : public tCriticalSection {
    tThread *thread = nullptr;
    tThreadNode *prev = nullptr;
    std::atomic<tThreadNode *> next{nullptr}; // read by walkers while a slot is appended
};

// The one registry of running threads per process (main creates it first and deletes it last). It carries the
// shutdown flag every loop polls and performs the two-phase shutdown. Its own locks and a slot's lock are
// never held together. The registry is itself the shutdown-done event.
class tThreadList : public tSemaphore {
public:
    tThreadList();
    ~tThreadList() override;
    tThreadList(const tThreadList &) = delete;
    tThreadList &operator=(const tThreadList &) = delete;

    void Register(tThread *thread);
    void Unregister(tThread *thread);
    bool IsShuttingDown();
    // Threads constructed for this registry whose body has not started yet.
    int32_t GetThreadCount();
    // Registered threads that run and are not terminated.
    int32_t CountRunning();
    // Slots in the chain, free ones included.
    int32_t SlotCount();

    // Stops the threads: first those of the worker category (up to 60 passes), then all others (up to 30
    // passes), 500 ms per pass. Only the first call acts. False when threads were still running at the end:
    // the registry and what they use must then not be freed (flush the logs and end the process instead).
    bool Shutdown();
    bool TimedOut() const { return timedOut_.load(); }

    void SetVerbose(bool verbose) { verbose_ = verbose; }
    // For tests: the pause between passes and the pass limits of the two phases.
    void SetShutdownTiming(int passMs, int phase1Passes, int phase2Passes);

    void ThreadLeftWaitFor(int ms) { threadLeft_.WaitFor(ms); }

private:
    friend class tThread;
    friend struct tThreadFrame;
    void AddStarting(int delta);
    int PassOnce(bool workersOnly, bool terminate = true);
    // Sleeps through one shutdown pass, ending it early once no thread of the pass is left.
    void WaitPass(bool workersOnly);

    tCriticalSection chainLock_;
    tCriticalSection flagLock_;
    tSemaphore threadLeft_;
    int32_t starting_ = 0;
    std::atomic<int32_t> finishing_{0}; // self-deleting threads between leaving their slot and their end
    tThreadNode *first_;
    tThreadNode *last_;
    bool shutdown_ = false;
    std::atomic<bool> timedOut_{false};
    bool verbose_ = false;
    int passMs_ = 500;
    int phase1Passes_ = 60;
    int phase2Passes_ = 30;
};

// Creates a detached system thread running fn(arg); 0 or the errno of the refusal. Replaceable for tests that
// need the system to refuse.
using tThreadStarterFn = int (*)(void *(*fn)(void *), void *arg);
void SetThreadStarter(tThreadStarterFn fn); // null restores the system's

// Ends the process at once after flushing the console log, without running destructors: for a shutdown that
// ran out of time while threads may still touch shared objects.
[[noreturn]] void EndProcessNow(int exitCode);

} // namespace vandrel
