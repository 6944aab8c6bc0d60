#pragma once

// Lock nodes as real vandrel processes in MASTER mode on loopback, and a SLAVE played by this test process:
// its global state in SLAVE mode with the real link thread, and one remote engine per session thread.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/lockclient.h"
#include "lib_base/threads.h"
#include "lib_common/errorlog.h"
#include "lib_common/format.h"
#include "lib_common/statuscodes.h"
#include "lib_common/tablekeyhash.h"
#include "lib_vandrel/lockcli/lockclientconn.h"
#include "lib_vandrel/lockcli/recordlockclient.h"
#include "lib_vandrel/lockconn/lockservicehost.h"
#include "lib_vandrel/qorglobals/qorglobals.h"
#include "lib_vandrel/qorglobals/serverparts.h"
#include "tests/support/vandrelprocess.h"

namespace vandrel::linktest {

inline constexpr const char *kSecret = "pa1r-s3cret";
inline constexpr const char *kTable = "ENV|FAILOVER";

inline double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Polls until done() or the deadline; the last answer.
inline bool WaitUntil(const std::function<bool()> &done, double seconds) {
    const double deadline = Now() + seconds;
    while (!done()) {
        if (Now() > deadline)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The master state a node reports to a lock client (lock command 7); -1 when it does not answer.
inline int MasterState(int port) {
    tLockClient client(static_cast<uint16_t>(port));
    client.SetLockSecret(kSecret);
    client.SetReplyTimeout(3);
    if (client.RealConnect("127.0.0.1", 0, 0) != 0)
        return -1;
    char text[64] = {};
    int16_t status = client.LockCommand(7, "", text, sizeof text);
    client.Disconnect();
    return status == 0 ? std::atoi(text) : -1;
}

// A lock-serving node: MASTER mode, naming its partner as mirror, under the shared lock secret.
inline std::unique_ptr<test::tVandrelProcess> MakeNode() {
    auto node = std::make_unique<test::tVandrelProcess>();
    node->Set("General", "Mode", "MASTER");
    node->Set("General", "LockSecret", kSecret);
    node->Set("General", "ThreadMin", "4");
    node->Set("General", "ThreadInc", "2");
    return node;
}

inline void NamePartner(test::tVandrelProcess &node, int partnerPort) {
    node.Set("General", "MirrorServer", "127.0.0.1");
    node.Set("General", "MirrorPort", std::to_string(partnerPort));
}

// Two nodes that name each other: a started first, until it answers as MASTER, then b, until it has paired
// as a's mirror. A failure names the step, with the node's output.
inline ::testing::AssertionResult StartPaired(test::tVandrelProcess &a, test::tVandrelProcess &b) {
    NamePartner(a, b.Port());
    NamePartner(b, a.Port());
    if (!a.Start())
        return ::testing::AssertionFailure() << "the master did not start\n" << a.Output();
    if (!WaitUntil([&] { return MasterState(a.Port()) == kMasterStateMaster; }, 20))
        return ::testing::AssertionFailure() << "the master does not answer as MASTER\n" << a.Output();
    if (!b.Start())
        return ::testing::AssertionFailure() << "the mirror did not start\n" << b.Output();
    if (!b.WaitForOutput("RET 0:RELEASELOCKSYNC OK", 60000))
        return ::testing::AssertionFailure() << "the mirror did not pair\n" << b.Output();
    return ::testing::AssertionSuccess();
}

// The global state of this test process, from an ini of its own in a temporary folder, with the real link
// threads; shut down and removed at the end.
class tInProcessNode {
public:
    // settings: the lines of [General].
    explicit tInProcessNode(const std::string &settings) {
        char pattern[] = "/tmp/vandrel-node-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            return;
        dir_ = pattern;
        SetProgramDir((dir_ + "/vandrel").c_str());
        SetErrorLogPath((dir_ + "/vandrel.log").c_str());
        std::ofstream(dir_ + "/vandrel.ini") << "[General]\n" << settings;
        registry_ = std::make_unique<tThreadList>();
        registry_->SetShutdownTiming(100, 50, 50);
        globals_ = std::make_unique<tQORGlobals>((dir_ + "/vandrel.ini").c_str(), registry_.get());
        SetQORGlobals(globals_.get());
        ServerParts() = tServerParts();
        ServerParts().createLockClientLink = &MakeLockClientLink;
    }
    ~tInProcessNode() {
        if (globals_) {
            registry_->Shutdown();
            SetQORGlobals(nullptr);
            globals_->ReleaseAll();
        }
        globals_.reset();
        registry_.reset();
        ServerParts() = tServerParts();
        if (!dir_.empty())
            std::filesystem::remove_all(dir_);
    }
    tInProcessNode(const tInProcessNode &) = delete;
    tInProcessNode &operator=(const tInProcessNode &) = delete;

    // Null when the folder could not be made.
    tQORGlobals *Globals() { return globals_.get(); }

private:
    std::string dir_;
    std::unique_ptr<tThreadList> registry_;
    std::unique_ptr<tQORGlobals> globals_;
};

// The SLAVE of the test: the global state in SLAVE mode, its link started by the first GetLockEngine.
class tTestSlave : public tInProcessNode {
public:
    // mirrorHost: the address the SLAVE reaches its master's mirror at; settings: more lines of [General].
    tTestSlave(int masterPort, int mirrorPort, const char *mirrorHost = "127.0.0.1",
               const std::string &settings = "")
        : tInProcessNode("Mode=SLAVE\nPort=" + std::to_string(test::FreeLoopbackPort()) + "\nLockSecret=" +
                         kSecret + "\nMasterServer=127.0.0.1\nMasterPort=" + std::to_string(masterPort) +
                         (mirrorPort > 0 ? std::string("\nMirrorServer=") + mirrorHost +
                                               "\nMirrorPort=" + std::to_string(mirrorPort)
                                         : "") +
                         "\n" + settings) {
        if (Globals() != nullptr)
            Globals()->GetLockEngine();
    }

    tLockClientConnThread *Link() {
        return dynamic_cast<tLockClientConnThread *>(Globals()->GetLockClientLink());
    }
    bool WaitLinkOK(double seconds) {
        return WaitUntil([&] { return Link() != nullptr && Link()->GetStatus() == kLinkOK; }, seconds);
    }
    // A session's own engine over the link, as a data session of a SLAVE gets one.
    tRecordLockClient &NewEngine() {
        engines_.push_back(Link()->CreateRemoteEngine(false));
        return static_cast<tRecordLockClient &>(*engines_.back());
    }

private:
    // Gone before the global state.
    std::vector<std::unique_ptr<tRecordLockEngine>> engines_;
};

// One operation of a session as the session saw it.
struct tOp {
    enum Kind { Lock, Unlock } kind;
    int session;
    int64_t recno;
    double invoke, complete;
    enum Outcome { Granted, Refused, Unknown } outcome;
    int16_t status;
    int node = 0; // the port of the node a client connected straight to asked; 0 for the SLAVE's sessions
};

// A steady time as the wall-clock time of day the nodes' console logs stamp their lines with
// ("HH:MM:SS.mmm", UTC as the logs of the test nodes).
inline std::string WallText(double steady) {
    const double wall =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() - Now() +
        steady;
    const time_t whole = static_cast<time_t>(wall);
    struct tm parts {};
    localtime_r(&whole, &parts);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", parts.tm_hour, parts.tm_min, parts.tm_sec,
                  static_cast<int>((wall - static_cast<double>(whole)) * 1000));
    return text;
}

inline tOp::Outcome LockOutcome(bool granted, int16_t status) {
    if (granted)
        return tOp::Granted;
    // Refusals by the lock server, and calls that were never sent; a transfer that broke may have been
    // served.
    if (status == RECORD_LOCKED || status == NO_CONN_ALLOWED || status == LOCKCLIENT_FAILED)
        return tOp::Refused;
    return tOp::Unknown;
}

// The shared history of all sessions.
class tHistory {
public:
    void Add(const tOp &op) {
        std::lock_guard<std::mutex> guard(mutex_);
        ops_.push_back(op);
    }
    std::vector<tOp> Ops() {
        std::lock_guard<std::mutex> guard(mutex_);
        return ops_;
    }
    // The first lock a session was granted that it asked for after t; infinity when none.
    double FirstGrantAfter(int session, double t) {
        std::lock_guard<std::mutex> guard(mutex_);
        double best = std::numeric_limits<double>::infinity();
        for (const tOp &op : ops_)
            if (op.session == session && op.kind == tOp::Lock && op.outcome == tOp::Granted && op.invoke >= t)
                best = std::min(best, op.complete);
        return best;
    }

    // The longest time a call of the kind invoked in [from, to) waited for its answer; 0 when there was none.
    double LongestWait(double from, double to, tOp::Kind kind) {
        std::lock_guard<std::mutex> guard(mutex_);
        double longest = 0;
        for (const tOp &op : ops_)
            if (op.kind == kind && op.invoke >= from && op.invoke < to)
                longest = std::max(longest, op.complete - op.invoke);
        return longest;
    }
    // The releases invoked in [from, to) whose outcome was left unknown.
    int UnknownReleases(double from, double to) {
        std::lock_guard<std::mutex> guard(mutex_);
        int n = 0;
        for (const tOp &op : ops_)
            n += op.kind == tOp::Unlock && op.outcome == tOp::Unknown && op.invoke >= from && op.invoke < to;
        return n;
    }
    // The longest stretch of [from, to] in which no lock was granted to anybody.
    double LongestWithoutGrant(double from, double to) {
        std::vector<double> grants{from, to};
        {
            std::lock_guard<std::mutex> guard(mutex_);
            for (const tOp &op : ops_)
                if (op.kind == tOp::Lock && op.outcome == tOp::Granted && op.complete > from &&
                    op.complete < to)
                    grants.push_back(op.complete);
        }
        std::sort(grants.begin(), grants.end());
        double longest = 0;
        for (size_t i = 1; i < grants.size(); ++i)
            longest = std::max(longest, grants[i] - grants[i - 1]);
        return longest;
    }

    // Every pair of sessions that both held one record at the same time: a session holds a record from the
    // answer to its granted lock until it asks to release it (for ever when it never does). Empty when none.
    std::string Violations() {
        std::vector<tOp> ops = Ops();
        std::sort(ops.begin(), ops.end(), [](const tOp &a, const tOp &b) { return a.invoke < b.invoke; });
        struct tHold {
            int session;
            int64_t recno;
            double from, to;
            int node;
            int16_t unlockStatus;
        };
        std::vector<tHold> holds;
        for (size_t i = 0; i < ops.size(); ++i) {
            const tOp &op = ops[i];
            if (op.kind != tOp::Lock || op.outcome != tOp::Granted)
                continue;
            double to = std::numeric_limits<double>::infinity();
            int16_t unlockStatus = 0;
            for (size_t j = i + 1; j < ops.size(); ++j)
                if (ops[j].session == op.session && ops[j].recno == op.recno && ops[j].kind == tOp::Unlock) {
                    to = ops[j].invoke;
                    unlockStatus = ops[j].status;
                    break;
                }
            holds.push_back({op.session, op.recno, op.complete, to, op.node, unlockStatus});
        }
        std::string out;
        for (size_t i = 0; i < holds.size(); ++i)
            for (size_t j = i + 1; j < holds.size(); ++j) {
                const tHold &a = holds[i], &b = holds[j];
                if (a.session != b.session && a.recno == b.recno && a.from < b.to && b.from < a.to) {
                    auto hold = [](const tHold &h) {
                        return "session " + std::to_string(h.session) +
                               (h.node != 0 ? " on node " + std::to_string(h.node)
                                            : std::string(" of the SLAVE")) +
                               " from " + WallText(h.from) + " to " +
                               (h.to < 1e300 ? WallText(h.to) + " (release status " +
                                                   std::to_string(h.unlockStatus) + ")"
                                             : std::string("the end"));
                    };
                    out += "record " + std::to_string(a.recno) + " held by " + hold(a) + " and by " +
                           hold(b) + "\n";
                }
            }
        return out;
    }

private:
    std::mutex mutex_;
    std::vector<tOp> ops_;
};

// A session thread that contends for records first..last: lock, hold a moment, release; a lock whose outcome
// is unknown is released as well.
class tContender {
public:
    tContender(tRecordLockClient &engine, int session, tHistory &history, int64_t first, int64_t last)
        : engine_(engine), session_(session), history_(history), first_(first), last_(last) {}
    ~tContender() { Stop(); }

    void Start() {
        thread_ = std::thread([this] { Run(); });
    }
    void Stop() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    uint32_t Owner() const { return static_cast<uint32_t>(100 + session_); }

private:
    void Run() {
        unsigned seed = static_cast<unsigned>(session_ * 7919);
        const int32_t bucket = TableKeyHash(kTable);
        while (!stop_) {
            int64_t recno = first_ + rand_r(&seed) % (last_ - first_ + 1);
            tOp op{tOp::Lock, session_, recno, Now(), 0, tOp::Refused, 0};
            bool granted = engine_.RLock(Owner(), bucket, kTable, recno, 0);
            op.complete = Now();
            op.status = engine_.LastStatus();
            op.outcome = LockOutcome(granted, op.status);
            history_.Add(op);
            if (op.outcome != tOp::Refused) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5 + rand_r(&seed) % 10));
                tOp un{tOp::Unlock, session_, recno, Now(), 0, tOp::Granted, 0};
                bool released = engine_.RUnLock(Owner(), bucket, kTable, recno, 0);
                un.complete = Now();
                un.status = engine_.LastStatus();
                un.outcome = released ? tOp::Granted : tOp::Unknown;
                history_.Add(un);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    tRecordLockClient &engine_;
    int session_;
    tHistory &history_;
    int64_t first_, last_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace vandrel::linktest
