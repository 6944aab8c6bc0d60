#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib_base/sockserver.h"
#include "lib_base/stringz.h"
#include "lib_common/opcodes.h"
#include "lib_vandrel/dbserver/dbserver.h"
#include "lib_vandrel/listeners/pulse.h"

namespace vandrel {

struct tServerParts;

// One data session: the accepted connection and its request executor in one object. The worker that accepted
// the connection builds it after the hello (with the hello's buffer, read position behind the kind byte) and
// runs Execute on its own thread: the session fields of the hello, the challenge handshake, the admission
// rules, the registration, the login, and then one request after another until the client ends the
// session, the connection fails or the session is killed. OnAutoDelete ends it (tDBServer::Done).
//
// Everything runs on that worker thread; other threads only Terminate the session (through the registry or
// the worker), and the request loop notices within a second. Bytes from the client are untrusted: the hello's
// fields are read inside the message, the challenge answer must be exactly 36 bytes within 5 seconds, and a
// request frame is bounded (6 bytes up to the session's string limit plus 64 KiB); a frame outside the bounds
// is answered -86 and the connection closed.
class tSockDBServer : public tSockConn, public tDBServer, public tPulseTarget {
public:
    explicit tSockDBServer(std::unique_ptr<tCommBuffer> buffer);
    ~tSockDBServer() override;

    // The session's thread id (the executor's, which is the worker's).
    using tDBServer::GetThreadId;

    // Thread part.
    void Execute() override;
    int32_t GetThreadType() override { return 24; }
    const char *GetClassName() override { return "sockConn"; }
    bool GetStatusFlag() override { return true; }
    void StatusNotifyA() override {}
    void StatusNotifyB() override {}
    void StatusNotifyC() override {}
    tString GetStatusText() override { return GetClientComputer(); }
    tString GetStatusText2() override { return GetClientOSUser(); }
    // Both the thread part's stop and the session's kill.
    void Terminate(bool force = false) override;
    bool IsTerminated() override;
    bool OnAutoDelete() override { return Done(); }

    // The wait between two requests in seconds (ReleaseInactiveConn, 30 when below 1).
    int GetWaitSlice() const { return waitSlice_; }

    // The keep-alive pulse (another thread) while a handler waits on the DBMS; replies and pulses share the
    // send lock.
    bool IsPulseActive() override;
    int SendPulse() override;
    int32_t PulseSeconds() const override { return pulseSeconds_; }
    // This session while request code runs, when its client can read keep-alive frames in that reply.
    tPulseTarget *PulseTargetFor(int16_t code);

private:
    // The steps of the session's start; false when the session ends there (after its reply, if any).
    bool Admit();
    bool Login();
    // False when the session ended in a way that has its own end line (request 254, a lost DBMS connection).
    bool RequestLoop();
    enum class tReceived { Request, Nothing, End };
    // Receives one whole request into the comm buffer: Nothing when no byte came within the first wait (or
    // the peer has gone: ask IsConnected), End when the session must end.
    tReceived ReceiveBlock(int firstWaitSeconds);
    // Sends the reply in the comm buffer; false when not all of it went out.
    bool SendReply();
    // After a failure that ends the session: answers OP_GETERROR with the failure's text and every other
    // request with -35, until the client ends the session or stays silent for a bounded wait. A request code
    // given is that of a request already read and not yet answered.
    void AnswerAfterFailure(int16_t pending = OP_NULL);
    // A refusal: the status and, when given, its text, sent before an orderly end.
    void Refuse(int16_t status, const char *text);
    void IdleRelease();
    bool Reconnect();
    // "(IOs %s / RCV %s / SND %s ) %s" of the end lines.
    tString EndCounts();
    bool Killed();

    tString peerAddress_;
    tString userName_;
    tString buildText_;
    tString appPort_;
    tString envText_;
    int32_t maxPacketLen_ = 8192;
    int waitSlice_ = 30;
    bool idleRelease_ = false;
    bool threadInfo_ = false;
    // The client reads keep-alive frames before the reply of any request.
    bool keepAliveAnyRequest_ = false;
    // The interval its ReplyTimeout asks for (0: the pulse thread's own).
    int32_t pulseSeconds_ = 0;
    // Bytes the client sent beyond the request being read.
    std::string readAhead_;
    // name=value texts of the connection's parameters while it is released.
    std::vector<tString> pendingParams_;
    std::mutex sendLock_;
};

// Makes the listeners serve data connections (hello kind '0') with tSockDBServer
// (tServerParts::sessionMakers.data).
void InstallDataSessionParts(tServerParts &parts);

} // namespace vandrel
