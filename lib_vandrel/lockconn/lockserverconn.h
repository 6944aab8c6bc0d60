#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "lib_base/stringz.h"
#include "lib_common/lockproof.h"

namespace vandrel {

class tCommBuffer;
class tLockServiceHost;
class tRecordLockServer;
struct tLocationKeeper;
struct tSlaveMonitor;

// The peer kinds of a lock hello.
enum eLockPeerType : int32_t {
    kLockPeerKVAPI = 0,  // a client-library process
    kLockPeerSlave = 1,  // a SLAVE's link to its master
    kLockPeerMaster = 2, // a SYNC link between a MASTER and its mirror, from either side
    kLockPeerUnknown = 3 // the hello ended before the kind
};

// Seconds of a monotonic clock, for the timing of links and connections (never the time of day).
inline double LockSteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// "KVAPI", "Vandrel Slave", "Vandrel Master", "Unknow" for the peer kinds 0 to 3; "" for any other value.
const char *GetLockPeerTypeName(int32_t kind);

// Smallest and largest request a lock-protocol connection accepts; a length prefix outside them ends it.
inline constexpr int32_t kLockMinRequest = 6;
inline constexpr int32_t kLockMaxRequest = 1048576 + 65536;

// One lock-protocol connection as the server sees it: the hello check, the request handlers over the server's
// in-process engine (tRecordLockServer), the connection's location in that engine and its end step. The
// connection thread (tSockLockServer) owns the object and is the only one that runs the hello and the
// handlers; the global state reads the public fields (location, kind, address, counts) of registered
// connections under its lock-connection lock. Requests are untrusted: every field is read inside the message,
// a field that is missing answers COMM_PARAM_ERROR, a refusal answers the op's status and the connection goes
// on; only an authentication failure ends it.
class tLockServerConn {
public:
    explicit tLockServerConn(tLockServiceHost &globals);
    virtual ~tLockServerConn();
    tLockServerConn(const tLockServerConn &) = delete;
    tLockServerConn &operator=(const tLockServerConn &) = delete;

    // The buffer that holds the hello, then each request and its reply.
    virtual tCommBuffer &GetCommBuffer() = 0;
    // True once the connection's thread has been told to end.
    virtual bool IsTerminated() = 0;

    // Reads the lock fields of the hello (the buffer's read position stands behind the kind byte), checks the
    // build and the peer and writes the reply into the buffer: 0 (with the nonce of the proof when a lock
    // secret is set) or -36. Without a lock secret the connection is registered here, with one only after
    // its proof. peerAddress is the peer's dotted address. False when
    // the connection is refused: the reply is to be sent and the connection ended, nothing registered.
    bool AcceptHello(const char *peerAddress);

    // Serves one request whose op code has been read; the reply is in the buffer afterwards.
    void ExecuteOP(int16_t op);
    // True when the connection is to end after sending the reply (a failed proof).
    bool EndAfterReply() const { return endAfterReply_; }

    // The first location of a new connection, or a move to a location that waits to be reclaimed. False (and
    // the location unchanged) when the engine has no such pending location.
    bool SetLocation(int32_t location);

    // The end step: unregisters the connection and, unless the server is shutting down, clears the
    // location's entries. A SLAVE's link that ended without OP_DISCONNECT keeps them: its location waits to
    // be reclaimed. disconnected: the peer ended with OP_DISCONNECT.
    bool ReleaseLocks(bool disconnected);

    int32_t GetLocation() const { return location_.load(); }
    int32_t GetPeerKind() const { return peerKind_; }
    int32_t GetUses() const { return uses_.load(); }
    int32_t GetRequestCount() const { return requestCount_.load(); }
    const tString &GetPeerAddress() const { return peerAddress_; }
    int32_t GetPeerPort() const { return peerPort_; }
    const tString &GetPeerBuild() const { return peerBuild_; }
    // The process instance the hello carried; 0 from peers whose hello has none.
    uint64_t GetInstance() const { return instance_; }
    bool IsVerbose() const { return verbose_; }
    bool IsRegistered() const { return registered_; }
    // True once the peer has proved that it knows the lock secret (never without one).
    bool IsProven() const { return proven_; }
    // A newer connection of the same SLAVE took this one's location over (this one had not ended yet): it
    // serves no further request, and at its end it leaves the location's entries to that one.
    void HandOverLocation() { handedOver_ = true; }
    bool HandedOver() const { return handedOver_; }
    // Held by the connection's thread from the start of a request that may change the engine until its
    // reply is settled with the mirror (tSockLockServer). A newer connection of the same SLAVE that takes the
    // location over waits for it: what its link gave up on here never lands after the newer one's requests.
    const std::shared_ptr<std::mutex> &ServingGate() const { return serving_; }
    // True when the peer still owes its proof kProofSeconds after its hello: the connection is to end.
    bool ProofOverdue(double now) const;
    static constexpr double kProofSeconds = 5.0;
    // LockSteadySeconds of the last request (the mirror watches its master's SYNC connection by it).
    double GetLastRequestTime() const { return lastRequest_.load(); }

    // The global state's monitor connection to a SLAVE peer, made on first use under the lock-connection
    // lock. Shared, so that a call in progress outlives the connection; the last holder disconnects it.
    std::shared_ptr<tSlaveMonitor> &SlaveMonitor() { return slaveMonitor_; }

protected:
    tLockServiceHost &Globals() { return globals_; }
    tRecordLockServer *Engine() { return engine_; }
    // The connection's location for a request's location field: 0 stands for the own one.
    int32_t Resolve(int32_t location) const { return location == 0 ? location_.load() : location; }
    // The answer to a grant the engine refused: NO_CONN_ALLOWED when the node now refuses grants, else
    // status.
    int16_t GrantRefused(int16_t status);

private:
    // Request classes for the refusals of a node that does not serve locks and of client peers.
    enum class tChange { None, Grant, Release };
    // -36 when this peer may not act on that location (client peers act on their own only), else 0.
    bool ForeignLocation(int32_t location) const;
    // True when the node refuses the change to this peer (a SLAVE, a mirror, a master in conflict).
    bool NodeRefuses(tChange change);
    bool IsClientPeer() const { return peerKind_ == kLockPeerKVAPI || peerKind_ == kLockPeerUnknown; }
    bool BucketOk(int32_t bucket) const { return bucket >= 0 && bucket < 512; }
    // A reply made of one status.
    void Status(int16_t status);
    void Number(double value);
    void LogVerbose(const char *format, ...) __attribute__((format(printf, 2, 3)));
    // The reply to lock command 14 before any other request; false ends the connection.
    void CheckProof(int16_t op);
    // Makes the peer known to the global state: its location and its place in the lists.
    void Register();
    // The SLAVE process this connection's location is kept for when its link breaks.
    tLocationKeeper Keeper() const;

    void ROP_LOCK();
    void ROP_UNLOCK();
    void ROP_FLOCK(bool lock);
    void ROP_VLOCK();
    void ROP_VUNLOCK();
    void ROP_ISVLOCK();
    void ROP_NEXTRECNO();
    void ROP_SETRECCOUNT();
    void ROP_GETLASTREC();
    void ROP_LOCKINFO();
    void ROP_GETOPEN();
    void ROP_MULTLOCK();
    void ROP_SETOPEN();
    void ROP_SETCLOSE();
    void ROP_SETOWNERINFO();
    void ROP_SETUSERCNT();
    void ROP_GETLOCATION();
    void ROP_SETCACHELOC();
    void ROP_GETNOTIFY();
    void ROP_LOCKSTATS();
    void ROP_LOADLOCKS();
    void ROP_SAVELOCKS();
    void ROP_LOCKCOMMAND();
    void ROP_SETLOCATION();
    void ROP_CLEARLOCATION();
    void ROP_LCKGETSTRUCT();
    void ROP_LCKSETSTRUCT();
    void ROP_LCKFREETABLESTRUCT();
    void ROP_BUILD();
    void ROP_BUILD2();
    void ROP_VERSION();

    tLockServiceHost &globals_;
    tRecordLockServer *engine_ = nullptr;
    std::atomic<int32_t> uses_{0};
    std::atomic<int32_t> requestCount_{0};
    std::atomic<int32_t> location_{0};
    std::atomic<double> lastRequest_{0};
    bool verbose_ = false;
    bool registered_ = false;
    std::atomic<bool> handedOver_{false};
    std::shared_ptr<std::mutex> serving_ = std::make_shared<std::mutex>();
    int32_t peerKind_ = kLockPeerUnknown;
    int32_t peerPort_ = 0;
    uint64_t instance_ = 0;
    tString peerAddress_;
    tString peerBuild_;
    std::shared_ptr<tSlaveMonitor> slaveMonitor_;

    // The proof of a hello under a lock secret.
    bool proofPending_ = false;
    bool proven_ = false;
    double helloAt_ = 0;
    bool endAfterReply_ = false;
    uint8_t serverNonce_[kLockNonceSize] = {};
    std::string secret_;
};

} // namespace vandrel
