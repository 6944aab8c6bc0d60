/*
 * Checks the thread classes, the registry that tracks them and the small timer and event helpers
 * by running real threads. A probe thread loops until it is released or told to stop, so a test
 * decides when its body ends. The registry counts a probe first as created, then as running, and
 * gives it a slot that a later thread can take over. The shutdown tests set a timing, start probes
 * of chosen type codes, call Shutdown and compare the console text and the recorded stop times.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "lib_base/assertexp.h"
#include "lib_base/os/osthread.h"
#include "lib_base/threads.h"

using namespace vandrel;
using Clock = std::chrono::steady_clock;

namespace {

// A thread of a given type code whose body polls its terminated flag and the registry's shutdown flag, unless
// told to ignore the stop; it records when it was first asked to end.
class tProbe : public tJobThread {
public:
    tProbe(tThreadList *registry, int32_t type, bool autoDelete = false)
        : tJobThread(registry, autoDelete), type_(type), registry_(registry) {}
    // The body reads this object's members, so it is stopped before they go.
    ~tProbe() override { StopAndWait(); }
    int32_t GetThreadType() override { return type_; }
    const char *GetClassName() override { return "tProbe"; }
    // The failure switches come first, so a probe set to throw or assert leaves the body before it
    // polls anything. Otherwise it sleeps in 5 ms steps until release is set, which works even
    // with ignoreStop.
    void Execute() override {
        if (throwInt)
            throw 42;
        if (assertInBody)
            DoAssert("probe", 1, "boom");
        while (!release.load()) {
            if (!ignoreStop && (IsTerminated() || (pollShutdown && registry_ && registry_->IsShuttingDown())))
                break;
            os::SleepMs(5);
        }
    }
    void Terminate(bool force = false) override {
        // A zero time point means not asked yet, so repeated calls keep the time of the first
        // request, which the shutdown tests compare between threads.
        if (!askedAt.load().time_since_epoch().count())
            askedAt.store(Clock::now());
        tThread::Terminate(force);
    }
    // Reports through a flag owned by the test, since this object is about to go. Returning false
    // still lets the deletion go ahead, as the test with the slow destructor relies on.
    bool OnAutoDelete() override {
        if (onAutoDelete)
            onAutoDelete->store(true);
        return false;
    }

    // May be set while the body runs, hence atomic. The plain switches below are read by the body
    // without a lock and must be set before Start.
    std::atomic<bool> release{false};
    bool ignoreStop = false;
    bool pollShutdown = true; // servers here wait to be told, as a listener does
    bool throwInt = false;
    bool assertInBody = false;
    std::atomic<bool> *onAutoDelete = nullptr;
    std::atomic<Clock::time_point> askedAt{Clock::time_point{}};

private:
    int32_t type_;
    tThreadList *registry_;
};

// Tests the condition before the clock, so one that already holds succeeds even with ms at 0. On a
// timeout it returns false and leaves the failure to the caller.
bool WaitUntil(const std::function<bool()> &cond, int ms = 3000) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace

TEST(ThreadTypes, CategoryTable) {
    for (int code : {0, 7, 8, 13, 15, 20, 24, 25, 29, 33})
        EXPECT_EQ(ThreadTypeCategory(code), kCategoryServers) << code;
    for (int code : {1, 2, 10, 22, 23, 35})
        EXPECT_EQ(ThreadTypeCategory(code), kCategoryWorkers) << code;
    for (int code : {36, 39, -1})
        EXPECT_EQ(ThreadTypeCategory(code), 0) << code;
}

// Follows two counters through a thread's life: GetThreadCount covers it from construction until
// it runs, CountRunning from then until its body has ended.
TEST(Threads, StartModesAndStartingCount) {
    tThreadList registry;
    auto *t = new tProbe(&registry, 22);
    EXPECT_EQ(registry.GetThreadCount(), 1);
    ASSERT_TRUE(t->Start(1));
    EXPECT_TRUE(t->IsRunning());
    EXPECT_EQ(t->GetThreadId(), t->GetThreadId());
    EXPECT_NE(t->GetThreadId(), 0);
    EXPECT_NE(t->GetThreadId(), os::GetThreadId()); // the kernel id of the new thread
    EXPECT_TRUE(t->Start(1));                       // already created: not created again
    EXPECT_TRUE(WaitUntil([&] { return registry.CountRunning() == 1; }));
    EXPECT_EQ(registry.GetThreadCount(), 0);
    t->Terminate();
    EXPECT_TRUE(t->WaitEnded(3000));
    EXPECT_EQ(registry.CountRunning(), 0);
    delete t;

    auto *never = new tProbe(&registry, 22);
    EXPECT_EQ(registry.GetThreadCount(), 1);
    delete never; // never started: uncounted again
    EXPECT_EQ(registry.GetThreadCount(), 0);

    auto *quick = new tProbe(&registry, 22);
    // Must be set before Start(2), which waits for the body: nothing else would release this probe
    // and the call would not return.
    quick->release = true;
    ASSERT_TRUE(quick->Start(2)); // returns once the body has ended
    EXPECT_TRUE(quick->IsTerminated());
    delete quick;
}

TEST(Threads, DestructorStopsARunningBody) {
    tThreadList registry;
    auto *t = new tProbe(&registry, 22);
    ASSERT_TRUE(t->Start(1));
    delete t; // the probe stops its body first
    EXPECT_EQ(registry.CountRunning(), 0);
}

// Replaces the call that creates threads with one that refuses. Refusal 11 is tried 11 times in
// all, with waits that add up to at least one second; refusal 1 is tried once. Each refused try
// prints its own line.
TEST(Threads, CreationIsRetriedOnlyOnATemporaryShortage) {
    struct tCase {
        int refusal;
        int lines;
        int minMs;
    } cases[] = {{11, 11, 1000}, {1, 1, 0}};
    for (const auto &c : cases) {
        // The starter has no captures and so reaches these as statics. They outlive a round, which
        // is why both are set again for each case.
        static int s_refusal;
        static int s_calls;
        s_refusal = c.refusal;
        s_calls = 0;
        SetThreadStarter([](void *(*)(void *), void *) {
            ++s_calls;
            return s_refusal;
        });
        tThreadList registry;
        auto *t = new tProbe(&registry, 22);
        ::testing::internal::CaptureStdout();
        auto start = Clock::now();
        EXPECT_FALSE(t->Start(1));
        auto took = Clock::now() - start;
        std::string out = ::testing::internal::GetCapturedStdout();
        // The real starter must be back before the Start(2) below, which needs a thread that is
        // truly created.
        SetThreadStarter(nullptr);
        EXPECT_EQ(s_calls, c.lines);
        std::string line = "[SYSTEM] Error beginthread : " + std::to_string(c.refusal) + "\n";
        int found = 0;
        for (size_t p = out.find(line); p != std::string::npos; p = out.find(line, p + 1))
            ++found;
        EXPECT_EQ(found, c.lines) << out;
        // The upper bound catches extra waiting: refusal 11 has to end within 1000 to 1900 ms,
        // refusal 1 within 900 ms.
        EXPECT_GE(took, std::chrono::milliseconds(c.minMs));
        EXPECT_LT(took, std::chrono::milliseconds(c.minMs + 900));
        // Not created: a later start may still succeed.
        t->release = true;
        EXPECT_TRUE(t->Start(2));
        delete t;
    }
}

TEST(Threads, EndProcessNowExitsWithTheCode) {
    EXPECT_EXIT(EndProcessNow(3), ::testing::ExitedWithCode(3), "");
}

// Runs once with a thrown int and once with a failed assertion; both must give the same console
// report and leave the registry usable.
TEST(Threads, ExceptionInBodyIsCaughtByTheFrame) {
    for (bool assertion : {false, true}) {
        tThreadList registry;
        auto *t = new tProbe(&registry, 22);
        t->throwInt = !assertion;
        t->assertInBody = assertion;
        ::testing::internal::CaptureStdout();
        ASSERT_TRUE(t->Start(1));
        ASSERT_TRUE(t->WaitEnded(3000));
        std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("*** Unexpected exception found *** \n"), std::string::npos) << out;
        EXPECT_NE(out.find("*** theThreadProc -DoExecute() *** \n"), std::string::npos);
        EXPECT_NE(out.find("Please, contact Technology Department.\n"), std::string::npos);
        EXPECT_FALSE(t->IsTerminated()); // the body did not return normally
        EXPECT_EQ(registry.CountRunning(), 0);
        // The slot was freed: the next thread reuses it.
        auto *next = new tProbe(&registry, 22);
        ASSERT_TRUE(next->Start(1));
        EXPECT_EQ(registry.SlotCount(), 1);
        delete next;
        auto before = Clock::now();
        delete t; // the ended event is already set: returns at once
        EXPECT_LT(Clock::now() - before, std::chrono::milliseconds(500));
    }
}

TEST(Threads, FreedSlotIsTakenByTheNextThread) {
    tThreadList registry;
    tProbe *t[3];
    for (auto *&p : t) {
        p = new tProbe(&registry, 22);
        ASSERT_TRUE(p->Start(1));
    }
    ASSERT_TRUE(WaitUntil([&] { return registry.CountRunning() == 3; }));
    EXPECT_EQ(registry.SlotCount(), 3);
    // Ends the middle thread but keeps its object, so the slot has to be freed by the end of the
    // body and not by the destructor.
    t[1]->Terminate();
    ASSERT_TRUE(t[1]->WaitEnded(3000));
    auto *d = new tProbe(&registry, 22);
    ASSERT_TRUE(d->Start(1));
    ASSERT_TRUE(WaitUntil([&] { return registry.CountRunning() == 3; }));
    EXPECT_EQ(registry.SlotCount(), 3); // B's slot reused, none appended
    for (auto *p : {t[0], t[1], t[2], d})
        delete p;
}

TEST(Threads, SelfDeletingThreadNotifiesAndDeletesItself) {
    tThreadList registry;
    std::atomic<bool> hook{false};
    struct tWatcher : tProbe {
        using tProbe::tProbe;
        void OnLinkedTerminate(tThread *ending, bool) override { seen = ending; }
        std::atomic<tThread *> seen{nullptr};
    } watcher(nullptr, 22);
    auto *t = new tProbe(&registry, 22, true);
    t->onAutoDelete = &hook;
    t->release = true;
    t->AddLinked(&watcher);
    // The thread may delete itself at any moment after Start, so from then on this saved address
    // is compared and nothing is read through t.
    tThread *address = t;
    ASSERT_TRUE(t->Start(0));
    EXPECT_TRUE(WaitUntil([&] { return hook.load(); }));
    EXPECT_TRUE(WaitUntil([&] { return watcher.seen.load() == address; }));
    EXPECT_TRUE(WaitUntil([&] { return registry.CountRunning() == 0 && registry.GetThreadCount() == 0; }));
}

// A self-deleting thread leaves its slot before its destructor runs; the shutdown still waits for that end.
TEST(ThreadList, ShutdownWaitsForASelfDeletingThreadToFinish) {
    std::atomic<bool> destroyed{false};
    struct tSlowEnd : tProbe {
        tSlowEnd(tThreadList *registry, std::atomic<bool> *destroyed)
            : tProbe(registry, 39, true), destroyed_(destroyed) {}
        ~tSlowEnd() override {
            // Widens the gap between leaving the slot and being gone. CountRunning is already 0 in
            // that gap, so a Shutdown that looked at the slots alone would return too early.
            os::SleepMs(300);
            destroyed_->store(true);
        }
        std::atomic<bool> *destroyed_;
    };
    tThreadList registry;
    registry.SetShutdownTiming(10, 3, 100);
    auto *t = new tSlowEnd(&registry, &destroyed);
    t->release = true;
    ASSERT_TRUE(t->Start(1));
    EXPECT_TRUE(WaitUntil([&] { return registry.CountRunning() == 0; }));
    EXPECT_TRUE(registry.Shutdown());
    EXPECT_TRUE(destroyed.load());
}

TEST(ThreadList, ShutdownWithoutThreads) {
    tThreadList registry;
    registry.SetVerbose(true);
    ::testing::internal::CaptureStdout();
    auto start = Clock::now();
    EXPECT_TRUE(registry.Shutdown());
    auto took = Clock::now() - start;
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), ""); // nothing to report
    EXPECT_LT(took, std::chrono::milliseconds(500));         // no pass waits when nothing is left
    EXPECT_TRUE(registry.IsSet());
    EXPECT_TRUE(registry.IsShuttingDown());
    start = Clock::now();
    EXPECT_TRUE(registry.Shutdown()); // only the first call acts
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(100));
}

// The three workers (22, 10, 22) are asked first, and the probes of type 7 and 39 have to wait
// until phase 1 is over. The slow job is released after 400 ms, before phase 1 runs out, so the
// order can be seen without a timeout.
TEST(ThreadList, TwoPhaseShutdown) {
    tThreadList registry;
    registry.SetVerbose(true);
    registry.SetShutdownTiming(50, 60, 30);
    auto *job = new tProbe(&registry, 22); // worker category: phase 1
    auto *monitor = new tProbe(&registry, 10);
    auto *listener = new tProbe(&registry, 7); // servers: phase 2
    auto *other = new tProbe(&registry, 39);   // no category: phase 2 only
    auto *slowJob = new tProbe(&registry, 22); // ends only when released
    slowJob->ignoreStop = true;
    // Only told threads end, so the first pass counts every worker and each ends forced.
    for (auto *t : {job, monitor, listener, other})
        t->pollShutdown = false;
    for (auto *t : {job, monitor, listener, other, slowJob})
        ASSERT_TRUE(t->Start(1));

    // The slow job holds phase 1 for a while; the listener must not be asked before phase 1 is over.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        // A zero time point shows that neither phase 2 probe has been asked while the slow job
        // still holds phase 1.
        EXPECT_EQ(listener->askedAt.load(), Clock::time_point{});
        EXPECT_EQ(other->askedAt.load(), Clock::time_point{});
        EXPECT_FALSE(listener->WaitEnded(0));
        slowJob->release = true;
    });
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(registry.Shutdown());
    std::string out = ::testing::internal::GetCapturedStdout();
    releaser.join();

    EXPECT_NE(out.find("[INFO] [SHUTDOWN] Notifying shutdown to 3 thread(s)...\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("TIME-OUT"), std::string::npos);
    EXPECT_NE(job->askedAt.load(), Clock::time_point{});
    EXPECT_LT(job->askedAt.load(), listener->askedAt.load());
    EXPECT_LT(slowJob->askedAt.load(), other->askedAt.load());
    for (auto *t : {job, monitor, listener, other, slowJob}) {
        EXPECT_TRUE(t->WaitEnded(0));
        EXPECT_TRUE(t->IsForced());
    }
    EXPECT_EQ(registry.CountRunning(), 0);
    for (auto *t : {job, monitor, listener, other, slowJob})
        delete t;
}

TEST(ThreadList, ShutdownRunsOutOfTimeOnAThreadThatIgnoresTheStop) {
    // On the heap, so that a failed ASSERT returns without destroying the registry under a thread
    // that still runs.
    auto *registry = new tThreadList;
    registry->SetVerbose(true);
    registry->SetShutdownTiming(20, 5, 3);
    auto *stubborn = new tProbe(registry, 24);
    stubborn->ignoreStop = true;
    ASSERT_TRUE(stubborn->Start(1));
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(registry->Shutdown());
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(registry->TimedOut());
    EXPECT_NE(out.find("[INFO] [SHUTDOWN] Waiting end of 1 thread(s)...\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[INFO] [SHUTDOWN] End of 1 thread(s) TIME-OUT ** EXIT ANYWAY **\n"),
              std::string::npos);
    EXPECT_EQ(out.find("Shutdown TIME-OUT"), std::string::npos); // phase 1 had nothing of its category
    // The thread is still running and may still touch its registry, which therefore stays alive here.
    EXPECT_FALSE(stubborn->WaitEnded(0));
    stubborn->release = true;
    ASSERT_TRUE(stubborn->WaitEnded(3000));
    delete stubborn;
    delete registry;
}

TEST(ThreadList, PhaseOneTimeOutContinues) {
    tThreadList registry;
    registry.SetVerbose(true);
    // The timing has to make phase 1 give up before the release at 200 ms and still leave phase 2
    // enough passes to see the thread end.
    registry.SetShutdownTiming(20, 3, 30);
    auto *stubborn = new tProbe(&registry, 22);
    stubborn->ignoreStop = true;
    ASSERT_TRUE(stubborn->Start(1));
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stubborn->release = true;
    });
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(registry.Shutdown()); // phase 2 saw it end
    std::string out = ::testing::internal::GetCapturedStdout();
    releaser.join();
    EXPECT_NE(out.find("[INFO] [SHUTDOWN] Shutdown TIME-OUT *** CONTINUE ANYWAY ***\n"), std::string::npos)
        << out;
    delete stubborn;
}

// Readings are in seconds: a 50 ms sleep must give at least 0.045, while the wide upper limit
// allows for a busy machine. Elapsed(true) also restarts the timer, so the next reading is smaller
// than e.
TEST(Timers, ElapsedAndRestart) {
    tMSTimer timer;
    EXPECT_EQ(timer.LastElapsed(), 0.0);
    timer.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    double e = timer.Elapsed(true);
    EXPECT_GE(e, 0.045);
    EXPECT_LT(e, 5.0);
    EXPECT_EQ(timer.LastElapsed(), e);
    EXPECT_LT(timer.Elapsed(), e); // restarted
}

// The setter may run before or after Wait begins; both must work, because Set leaves the event
// signalled until Reset.
TEST(Semaphores, ManualResetEvent) {
    tSemaphore ev;
    EXPECT_FALSE(ev.WaitFor(10));
    std::thread setter([&] { ev.Set(); });
    ev.Wait();
    setter.join();
    EXPECT_TRUE(ev.WaitFor(0)); // stays signalled
    EXPECT_TRUE(ev.IsSet());
    ev.Reset();
    EXPECT_FALSE(ev.IsSet());
}
