#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "lib_base/sockserver.h"
#include "lib_vandrel/lockconn/lockserverconn.h"

namespace vandrel {

class tCommBuffer;
class tMirrorBatch;

// Timing of a lock-protocol connection; tests shorten it.
struct tLockConnTiming {
    int idleWaitSeconds = 30; // a wait for the next request; the peer's presence is checked after each
    int sliceMs = 1000;       // the wait runs in slices, so that termination is noticed within one
};

// One lock-protocol connection (hello kind '2') for its whole life, on the thread of the worker that accepted
// it: the hello check, then requests one after another through tLockServerConn::ExecuteOP. A peer may send
// requests back to back without waiting for each reply: the bytes of following requests that arrive with the
// current one are kept, and the replies go out together once no more requests have arrived (or the round has
// grown long, or a request is about to wait), after the mirror has answered the changes they made
// (tMirrorBatch). A length prefix outside kLockMinRequest..kLockMaxRequest ends the connection. The worker
// runs OnAutoDelete (the end step) and deletes the object on the same thread.
class tSockLockServer : public tSockConn, public tLockServerConn {
public:
    explicit tSockLockServer(std::unique_ptr<tCommBuffer> buffer);
    ~tSockLockServer() override;

    void Execute() override;
    // The end step: the connection's location is released (tLockServerConn::ReleaseLocks).
    bool OnAutoDelete() override;
    int32_t GetThreadType() override { return 24; }
    const char *GetClassName() override { return "tSockLockServer"; }
    bool GetStatusFlag() override { return true; }
    void StatusNotifyA() override {}
    void StatusNotifyB() override {}
    void StatusNotifyC() override {}
    tString GetStatusText() override;
    tString GetStatusText2() override;

    tCommBuffer &GetCommBuffer() override { return *buffer_; }
    bool IsTerminated() override;

    // The thread body: 1 after a regular end, 0 after a communication failure.
    int Serve();
    // The peer address to use instead of the socket's (for tests of the admission rules).
    void SetPeerAddress(const char *address) { addressOverride_ = address ? address : ""; }
    void SetTiming(const tLockConnTiming &timing) { timing_ = timing; }

private:
    // Message: a request is in the buffer. Idle: the idle wait passed, the peer is still there. Closed: the
    // peer ended between requests, or the thread was told to end. Lost: the idle wait passed and the peer is
    // gone. Broken: the connection ended inside a request. BadFrame: a length prefix out of bounds.
    enum class tReceive { Message, Idle, Closed, Lost, Broken, BadFrame };
    // Waits up to the idle wait for a whole request and loads it into the buffer.
    tReceive ReceiveRequest();
    // A complete request in the input, loaded into the buffer; false when none is complete yet.
    bool TakeBufferedRequest(int32_t &badLength);
    // Queues the reply in the buffer; sends what is queued when flush is set or nothing else is waiting.
    bool QueueReply();
    // Sends what is queued once the mirror has answered the changes it waits for; false once a send failed.
    bool Flush();
    void LogEnd(bool terminated);
    // The request loop after an accepted hello: 1 after a regular end, 0 after a communication failure.
    int ServeRequests();
    // The end of a connection that still holds the engine's sync freeze (GETLOCKSYNC) releases it.
    void EndOwnFreeze();

    std::unique_ptr<tCommBuffer> buffer_;
    tLockConnTiming timing_;
    tString addressOverride_;
    bool disconnected_ = false;
    std::vector<char> in_;
    size_t inHead_ = 0;
    size_t inTail_ = 0;
    std::vector<char> out_;
    int queuedReplies_ = 0; // in out_
    bool sendFailed_ = false;
    // The mirror answers the queued replies wait for, while the request loop runs.
    tMirrorBatch *batch_ = nullptr;
    // The connection's serving gate (tLockServerConn::ServingGate), held from a request that may change the
    // engine until a Flush outside any request has settled the replies; executing_ while a request runs.
    std::unique_lock<std::mutex> serving_;
    bool executing_ = false;
    int32_t requests_ = 0;
    int64_t bytesIn_ = 0;
    int64_t bytesOut_ = 0;
};

} // namespace vandrel
