#pragma once

#include <chrono>
#include <cstdint>

#include "lib_base/threads.h"

namespace vandrel {

class tQORGlobals;

// A session the keep-alive pulse can reach: a data session's connection while it is inside a long DBMS
// call. SendPulse writes one 6-byte frame (length 6, status -45, in the peer's byte order) under the
// session's own send lock, never through the message buffer the handler works in.
class tPulseTarget {
public:
    virtual ~tPulseTarget() = default;
    // The session's thread runs, is not terminated and its socket is connected.
    virtual bool IsPulseActive() = 0;
    // The bytes the send reported.
    virtual int SendPulse() = 0;
    // The seconds between two frames that the session's client needs (ClientPulseSeconds); 0 takes the pulse
    // thread's own interval.
    virtual int32_t PulseSeconds() const { return 0; }
};

// The pulse frame in the given byte order: uint32 6, then int16 -45.
void MakePulseFrame(bool swap, char (&frame)[6]);

// The keep-alive thread: it sends a pulse frame to every registered session each time the session's interval
// has passed since its registration or its last frame (checked every 100 ms). A session's interval is the
// thread's own, or shorter when its client asked for one. Registrations live in one process-wide list guarded
// by its own lock, which a whole pass holds, so an unregistering session waits for a pass that may be sending
// to it. The thread deletes itself when the registry stops it; the list outlives it.
class tDBPulseBack : public tJobThread {
public:
    tDBPulseBack(tThreadList *registry, int32_t interval);
    ~tDBPulseBack() override;

    void Execute() override;
    int32_t GetThreadType() override { return 22; }
    const char *GetClassName() override { return "tDBPulseBack"; }

    // True while a pulse thread runs in the process.
    static bool IsRunning();
    // The session's first frame is due one interval from now: its PulseSeconds, at most the thread's
    // interval.
    static void Register(tPulseTarget *session);
    // Removes the first registration of the session, after a pass in progress.
    static void Unregister(tPulseTarget *session);
    // One pass over the registered sessions: a frame to each whose frame is due at now.
    static void Pass(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

private:
    int32_t interval_;
};

// Registers a session with the pulse for the life of the object, when a pulse thread runs; nothing for a
// null session.
class tDBAutoPulse {
public:
    explicit tDBAutoPulse(tPulseTarget *session);
    ~tDBAutoPulse();
    tDBAutoPulse(const tDBAutoPulse &) = delete;
    tDBAutoPulse &operator=(const tDBAutoPulse &) = delete;

private:
    tPulseTarget *session_ = nullptr;
};

// The longest wait between two keep-alive frames: well below the client library's default ReplyTimeout
// (300 s), so that a client never gives up on a server that still works on its request.
inline constexpr int32_t kKeepAliveSeconds = 30;
// The pulse interval: General/DBPulse when it is set and shorter, else kKeepAliveSeconds.
int32_t PulseInterval(int32_t dbPulse);
// The shortest interval a client can ask for: a client that waits only a second or two for its replies
// does not make the server send a frame more often than this.
inline constexpr int32_t kMinPulseSeconds = 1;
// The interval of a session whose client waits replyTimeout seconds for the first bytes of a reply (its
// hello says so): a third of that, at least kMinPulseSeconds. 0 when the client did not say (replyTimeout
// below 1: absent, or no limit).
int32_t ClientPulseSeconds(int32_t replyTimeout);

// The server start's hook: starts the pulse thread with the interval of the global DBPulse (null when it
// could not start).
tThread *StartPulseThread(tQORGlobals &globals);

} // namespace vandrel
