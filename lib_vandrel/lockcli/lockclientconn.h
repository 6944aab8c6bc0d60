#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib_base/critsec.h"
#include "lib_base/stringz.h"
#include "lib_base/threads.h"
#include "lib_vandrel/lockcli/lockclientlink.h"

namespace vandrel {

class tLockClient;
class tLockServiceHost;

// Kinds of a link, announced in the lock hello as the peer kind.
enum : int32_t { kLinkKindKvapi = 0, kLinkKindVandrel = 1, kLinkKindSync = 2 };

// One lock-protocol connection from this server to another server's lock engine, kept alive by its own
// thread: a SLAVE's link to its master (kind VANDREL, alternating between the master and mirror addresses),
// or a MASTER's SYNC link to its partner (the channel of mirror sync on the active master; the watch on the
// master, re-pairing and takeover on the mirror). Owned by the global state, which counts its users; the
// thread body ends at shutdown once at most one reference is left.
//
// The link's tLockClient carries the calls of every session at once (requests back to back, replies in
// order). Calls hold the call lock shared, around single calls only; the link thread holds it exclusively
// to connect, disconnect or replace the client. The thread's own mutex guards the server address. Callers
// reach the client through WithClient, which waits for the link as the remote engine needs it. Failures
// towards callers are statuses (-44 without a link).
class tLockClientConnThread : public tJobThread, public tLockClientLink {
public:
    tLockClientConnThread(tLockServiceHost &globals, int32_t kind, const char *server, int32_t port,
                          int32_t ownPort);
    ~tLockClientConnThread() override;

    // tThread
    int32_t GetThreadType() override { return 24; }
    void Execute() override;
    const char *GetClassName() override { return "tLockClientConnThread"; }
    void Terminate(bool force = false) override;

    // tLockClientLink
    bool StartLink() override;
    bool IsConnected() override;
    void AddReference() override;
    void ReleaseReference() override;
    std::unique_ptr<tRecordLockEngine> CreateRemoteEngine(bool verbose) override;
    std::unique_ptr<tRecordLockEngine> CreateSessionEngine(bool verbose, int32_t &location) override;
    void DropConnection() override;
    void ProbeNow() override;
    bool GetConnectedMaster(tString &host, int32_t &port) override;
    int32_t GetStatus() override { return status_.load(); }
    bool WaitLockClient() override { return WaitForLink(kDefaultWaits); }
    bool IsReady() override { return status_ == kLinkOK; }
    int32_t GetLinkLocation() override { return location_.load(); }

    int32_t GetKind() const { return kind_; }
    int32_t GetLocation() const { return location_.load(); }
    int32_t GetReferences();
    std::string GetContextId();

    // Waits for the link as a remote engine call does (at once on a SYNC link, else up to maxWaits one-second
    // waits for status OK), then runs call on the client under the call lock. False, with nothing called,
    // when no client is available.
    // With a bound location above 0, nothing is called either once the link's location is another one.
    bool WithClient(const std::function<void(tLockClient &)> &call, int maxWaits = kDefaultWaits,
                    int32_t boundLocation = 0);
    // The client, after the wait of WithClient, held under the call lock (shared) for as long as the result
    // lives, so that a request posted on it is answered on the same connection; client is null without one.
    std::shared_lock<std::shared_mutex> HoldClient(tLockClient *&client, int maxWaits = kDefaultWaits);
    // The wait of WithClient alone: true when the link may be used.
    bool WaitForLink(int maxWaits);
    static constexpr int kDefaultWaits = 60;
    // A release that found no link (its status says whether it was sent): kept and sent first once the link
    // is OK again, before any session's call; sent at once when the link is OK again already.
    void QueueRelease(std::function<int16_t(tLockClient &)> release);

    // One connection attempt with validation and recovery; the connected flag (the thread body's step, public
    // for tests).
    bool ConnectLockServer();
    void SetStatus(int32_t status);
    // The link's log line "[tag][kind|status] text", translated under tLockClientConnThread.
    void Log(const char *tag, const char *format, ...) __attribute__((format(printf, 3, 4)));

    // What two masters that met on this link exchange (lock command 15): whether the engine holds record
    // locks, whether the node stalled, and its order (random start token, then host name and port).
    struct tConflictKey {
        bool Holds = false;
        bool Stalled = false;
        std::string Order;
        // From "holds,stalled,token,name:port"; false when the text has another form.
        bool Parse(const char *text);
    };
    // The role of this node after two masters met; the same rule runs on both sides, so that exactly one
    // node serves: a stalled node yields to one that is not; one that holds no record lock yields to one
    // that does; with locks on neither the one ordered first yields; with locks on both neither can copy the
    // other, and the one ordered first stops granting.
    enum class tConflictRole { Master, Mirror, StopGranting };
    static tConflictRole ResolveConflict(const tConflictKey &own, const tConflictKey &partner);

    // Seconds between connection tests; the attempt budget of a SYNC link in attempts and seconds.
    static constexpr int kCycleMs = 2000;
    static constexpr int kSyncBudget = 5;
    static constexpr int kLinkBudget = 2;

private:
    // The call lock (shared) once the wait of WithClient found the link usable and it still is under the
    // lock; an empty lock when it is not within the waits.
    std::shared_lock<std::shared_mutex> ReadyClient(int maxWaits);
    bool ShuttingDown();
    // The reply time-out of the link's client: a SLAVE's link gives a silent master up within the takeover
    // window.
    int ReplyTimeout() const;
    // A pipelined client to port for this link. The master's link to its mirror is called under the engine
    // lock: its calls never wait for a round of other calls.
    std::unique_ptr<tLockClient> NewClient(int32_t port) const;
    // The partner went silent a moment ago and its mirror may be taking over.
    bool WatchingTakeover() const;
    // server:port is the partner that went silent, during that watch.
    bool SilentTarget(const std::string &server, int32_t port);
    // Sleeps up to ms, woken early by Terminate and DropConnection; false once terminated.
    bool Pause(int ms);
    // A lock command under the call lock, with an empty argument; the result text cut to 1024 characters.
    int16_t Command(int16_t command, tString &result);
    // Step 4 and 5 of an attempt once the hello went through: the partner's state, a conflict of two masters,
    // the context id and the location. 0 or the failing status.
    int16_t ValidatePartner();
    int16_t RecoverLocation();
    // The partner does not hold the locks made at location: the sessions bound to it are ended.
    void LocationLost(int32_t location);
    void TakeOver();
    // The mirror's watch while the link is up: silence of the master's SYNC connection, re-pairing.
    void WatchAsMirror();
    void FlushReleases();
    // The same with releaseLock_ held; a release that finds no connection stays queued.
    void FlushReleasesLocked();
    void DisconnectClient();
    // The stall watch of a SYNC link on a MASTER (tLockServiceHost::NoteAlive), on a thread of its own so
    // that a slow call on the link does not look like a stop.
    void RunStallWatch();

    tLockServiceHost &globals_;
    const int32_t kind_;
    const int32_t ownPort_;

    std::shared_mutex callLock_;
    std::unique_ptr<tLockClient> client_;
    std::atomic<int32_t> status_;
    std::atomic<int32_t> location_{0};
    std::atomic<bool> connected_{false};
    std::atomic<bool> dropRequested_{false};
    bool serverChanged_ = false;

    std::mutex lock_; // server_, port_, contextId_, references_
    std::string server_;
    int32_t port_;
    std::string contextId_;
    int32_t references_ = 0;

    std::mutex releaseLock_;
    std::vector<std::function<int16_t(tLockClient &)>> releases_;

    tSemaphore wake_;
    // When the link last found its partner gone (steady seconds), for the mirror's takeover decision.
    std::atomic<double> lostAt_{0};
    // When a call last went through to the partner (steady seconds): where the partner went silent.
    std::atomic<double> lastAnswer_{0};
    double lastOutOfStepLog_ = 0;
    // The partner answered MIRROR to this MASTER at the last validation.
    std::atomic<bool> pairedAsMaster_{false};
    // The partner that went silent (under lock_) and until when its mirror is asked instead (steady seconds).
    std::string silentServer_;
    int32_t silentPort_ = 0;
    std::atomic<double> silentUntil_{0};
    std::thread stallWatch_;
    std::atomic<bool> stallWatchStop_{false};
};

// A new, not yet started link of the given kind to server:port (a tLockClientConnThread). The process entry
// hands it to the start routine as tServerParts::createLockClientLink; this room lies below the global state
// and does not see tServerParts itself.
tLockClientLink *MakeLockClientLink(tLockServiceHost &globals, int32_t kind, const char *server, int32_t port,
                                    int32_t ownPort);

} // namespace vandrel
