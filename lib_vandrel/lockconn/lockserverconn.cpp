/*
 * Serves one connection of the lock protocol, from its hello to the release of its locks.
 * AcceptHello has to run first: it checks the peer, fetches the engine and, under a lock secret,
 * leaves a proof pending that ExecuteOP demands before it dispatches anything else. Each handler
 * then reads its fields from the connection's buffer, calls the engine if the request is allowed,
 * and writes the answer into that same buffer, so reading must be finished before the reply is
 * started. ReleaseLocks ends the connection and decides whether the locks of its location are
 * cleared or kept for a SLAVE that reconnects.
 */
#include "lib_vandrel/lockconn/lockserverconn.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "lib_base/dates.h"
#include "lib_base/memstream.h"
#include "lib_base/threads.h"
#include "lib_base/translate.h"
#include "lib_common/codenames.h"
#include "lib_common/commbuffer.h"
#include "lib_common/configcache.h"
#include "lib_common/format.h"
#include "lib_common/opcodes.h"
#include "lib_common/statuscodes.h"
#include "lib_vandrel/dbconn/serverstate.h"
#include "lib_vandrel/lockconn/lockservicehost.h"
#include "lib_vandrel/lockserver/locklog.h"
#include "lib_vandrel/lockserver/lockserver.h"

namespace vandrel {

namespace {

constexpr const char *kTag = "tLockServerConn";
constexpr const char *kTagWarn = "tLockServerConn][WARN";

const char *Tr(const char *text) {
    return Translate("tLockServerConn", text);
}

// Record numbers travel as doubles; a value outside the 64-bit range (or not a number) is not a record.
bool ToRecno(double value, int64_t &recno) {
    // The test is negated so that a NaN, which compares false with everything, is refused as well.
    // The bound is 2^63, since casting a double at or beyond it would be undefined. A fraction is
    // cut toward zero: 12.7 becomes record 12.
    if (!(std::fabs(value) < 9223372036854775808.0))
        return false;
    recno = static_cast<int64_t>(value);
    return true;
}

// A plain text comparison: whatever starts with "127." matches, and of the IPv6 forms just the
// short "::1". A null address counts as remote.
bool IsLoopback(const char *address) {
    return address != nullptr && (std::strncmp(address, "127.", 4) == 0 || std::strcmp(address, "::1") == 0);
}

} // namespace

// A kind outside the four known ones gives an empty string and not null, so the result can go
// straight into a %s.
const char *GetLockPeerTypeName(int32_t kind) {
    switch (kind) {
    case kLockPeerKVAPI:
        return "KVAPI";
    case kLockPeerSlave:
        return "Vandrel Slave";
    case kLockPeerMaster:
        return "Vandrel Master";
    case kLockPeerUnknown:
        return "Unknow";
    default:
        return "";
    }
}

tLockServerConn::tLockServerConn(tLockServiceHost &globals) : globals_(globals) {}

tLockServerConn::~tLockServerConn() {
    if (!secret_.empty())
        std::memset(secret_.data(), 0, secret_.size());
}

// On false the buffer already holds NO_CONN_ALLOWED as the answer. On true it holds return code 0,
// followed by the server's nonce when a proof is expected.
bool tLockServerConn::AcceptHello(const char *peerAddress) {
    tCommBuffer &b = GetCommBuffer();
    peerAddress_ = peerAddress ? peerAddress : "";
    b.GetString(peerBuild_);
    peerPort_ = b.GetShort();
    // The kind is taken only if four bytes are left, so a hello that ends after the port is still
    // accepted, as an unknown peer.
    peerKind_ = b.GetUnread() >= 4 ? b.GetInt() : kLockPeerUnknown;
    // Peers of later builds add the instance of their process; older ones end the hello with the kind.
    if (b.GetUnread() >= static_cast<int32_t>(sizeof instance_))
        b.GetBytes(&instance_, sizeof instance_);
    const char *mode = globals_.GetModeName();

    // A negative port exempts the peer from the build check; otherwise the build text must be
    // identical, character for character.
    if (peerPort_ >= 0 && std::strcmp(peerBuild_.c_str(), kProductBuildDate) != 0) {
        LockLog(
            kTagWarn, mode,
            Tr("VERSION MISMATCH - %s Build (%s) connected from IP %s port %d MUST BE THE SAME of current "
               "Vandrel Build (%s)\n"),
            GetLockPeerTypeName(peerKind_), peerBuild_.c_str(), peerAddress_.c_str(), peerPort_,
            kProductBuildDate);
        Status(NO_CONN_ALLOWED);
        return false;
    }
    // With an empty secret no proof is asked for, so the peer's address is the one thing left to
    // decide on.
    secret_ = globals_.GetLockSecret();
    if (secret_.empty() && !IsLoopback(peerAddress_.c_str())) {
        LockLog(kTagWarn, mode,
                Tr("Lock connection from %s refused: without General/LockSecret only loopback peers are "
                   "admitted.\n"),
                peerAddress_.c_str());
        Status(NO_CONN_ALLOWED);
        return false;
    }
    if (!secret_.empty()) {
        // The nonce is made anew for each connection and enters both proofs, which ties a proof to
        // this connection. Without one the hello has to fail, as there would be nothing for the
        // peer to prove against.
        if (!MakeLockNonce(serverNonce_)) {
            LockLog(kTagWarn, mode, Tr("Lock connection from %s refused: no random nonce.\n"),
                    peerAddress_.c_str());
            Status(NO_CONN_ALLOWED);
            return false;
        }
        proofPending_ = true;
    }

    engine_ = globals_.GetLockServer();
    // The reply is built in the buffer the hello came in, so this must stay behind the last read
    // of a hello field.
    b.Reset();
    b.SetRetCode(0);
    if (proofPending_)
        b.PutBytes(serverNonce_, kLockNonceSize);
    // Read once for each connection: a changed setting shows on connections made later. The engine
    // is shared, so its flag follows the latest hello that got this far.
    verbose_ = globals_.Config().GetBoolean("GENERAL", "LOCKVERBOSE", false);
    if (engine_)
        engine_->SetVerbose(verbose_);
    // Both times start equal, but lastRequest_ moves with each request while helloAt_ stays as the
    // start of the proof's time limit.
    lastRequest_ = LockSteadySeconds();
    helloAt_ = lastRequest_.load();
    // Under a lock secret the peer becomes known (a location, the monitor lists, the mirror's client list)
    // only once it has proved itself.
    if (!proofPending_)
        Register();
    return true;
}

// Reached once for a connection: from AcceptHello when no proof is needed, else from CheckProof
// after the proof has passed. The registered_ flag tells ReleaseLocks that there is an entry to
// take back.
void tLockServerConn::Register() {
    globals_.AddLockConn(this);
    registered_ = true;
    LockLog(kTag, globals_.GetModeName(), Tr("Begin LockConn Thread (%ld,%s) Location %u Type %s\n"),
            static_cast<long>(::gettid()), peerAddress_.c_str(), static_cast<unsigned>(GetLocation()),
            GetLockClientKindName(peerKind_));
    // A SLAVE that comes back as a new process reclaims nothing: what its earlier process kept goes now,
    // not at the end of the reclaim time.
    if (engine_ != nullptr && peerKind_ == kLockPeerSlave && instance_ != 0)
        engine_->ForgetEarlierProcess(Keeper());
}

// Address and port name the SLAVE, and the instance tells one process of it from the next.
// KeepLocationFor and ForgetEarlierProcess must get the same key for the same process, so both
// take it from here.
tLocationKeeper tLockServerConn::Keeper() const {
    tLocationKeeper keeper;
    keeper.Peer = std::string(peerAddress_.c_str()) + ":" + std::to_string(peerPort_);
    keeper.Instance = instance_;
    return keeper;
}

// The time must come from LockSteadySeconds, the clock helloAt_ was read from. Requests don't
// extend the limit, and once the proof has passed the result is false whatever the time.
bool tLockServerConn::ProofOverdue(double now) const {
    return proofPending_ && now - helloAt_ > kProofSeconds;
}

// A connection that has no location yet (0) takes the given one without a check. One that has a
// location is asking to reclaim another: a connection at 7 that asks for 3 gets it if
// ClaimLocation or else RecoverLocation agrees, and stays at 7 if both refuse.
bool tLockServerConn::SetLocation(int32_t location) {
    int32_t current = location_.load();
    if (current != 0) {
        // Still held by an earlier connection of this SLAVE, which has not ended yet (it waits in a frozen
        // engine, or the node was stopped and has not read its end): taken over from it, which waits for
        // what it is serving. Else kept for this SLAVE's reclaim: a connection keeps its location pending
        // before it leaves the list, so one of the two looks finds it.
        if (engine_ == nullptr ||
            (!globals_.ClaimLocation(*this, location) && !engine_->RecoverLocation(location))) {
            LockLog(kTagWarn, globals_.GetModeName(), Tr("SETLOCATION FAILED - UNKNOW LOCATION %d\n"),
                    location);
            return false;
        }
    }
    // Stored before the second RecoverLocation below. The earlier connection's ReleaseLocks keeps
    // the location first and then asks whether it is served, so with this order one of the two
    // sides sees the other and drops the pending entry.
    location_.store(location);
    // The engine is not null in this branch: a null one has already led to the refusal above.
    if (current != 0) {
        // An earlier connection that ended while this one waited for the claim left the location pending: it
        // is served here.
        engine_->RecoverLocation(location);
        globals_.NotifyLockClientList(this);
    }
    return true;
}

// Three outcomes: a connection that was never registered has nothing to undo; a location that was
// handed over, or whose SLAVE lost its link (disconnected is false), is kept and not cleared;
// otherwise its locks are cleared. The result is true on each path.
bool tLockServerConn::ReleaseLocks(bool disconnected) {
    if (!registered_)
        return true;
    // Cleared before the work starts, so a second call returns at once and can't clear a location
    // that someone else has reclaimed meanwhile.
    registered_ = false;
    tThreadList *registry = globals_.GetRegistry();
    // During shutdown the connection just leaves the list: its locks are neither kept for a
    // reclaim nor cleared.
    bool shuttingDown = registry != nullptr && registry->IsShuttingDown();
    int32_t location = location_.load();
    if (!shuttingDown && engine_ != nullptr &&
        (handedOver_ || (!disconnected && peerKind_ == kLockPeerSlave))) {
        // A SLAVE whose link broke reconnects and reclaims its location; its sessions keep their locks. The
        // location is kept before the connection leaves the list, so a SLAVE back at once always finds it;
        // one a newer connection took over is kept the same way until that one serves it.
        // Served by a newer connection of the SLAVE already: nothing is kept (a pending entry would let a
        // third connection take the location without taking it over from that one). A newer connection
        // whose claim has not stored the location yet drops the pending entry once it has.
        if (globals_.LocationServed(location, this)) {
            globals_.RemoveLockConn(this);
            return true;
        }
        // Kept for the SLAVE's process only: when the SLAVE has come back as a new one already, the
        // location is cleared here.
        bool kept = engine_->KeepLocationFor(location, Keeper());
        // No message for a location that was handed over, since a newer connection has claimed it
        // and nobody needs to come back for it.
        if (kept && !handedOver_)
            LockLog(kTag, globals_.GetModeName(), Tr("Location %u kept for its SLAVE to reclaim\n"),
                    static_cast<unsigned>(location));
        globals_.RemoveLockConn(this);
        // The second look covers a newer connection that stored the location after the first look
        // but before KeepLocationFor. The entry just made pending would otherwise stay behind
        // while the location is in use.
        if (kept && globals_.LocationServed(location, this))
            engine_->RecoverLocation(location);
        return true;
    }
    // Got here with the flag set only in a shutdown or without an engine. The locks belong to the
    // newer connection, so they must not fall through to ClearLocation.
    if (handedOver_) {
        globals_.RemoveLockConn(this);
        return true;
    }
    globals_.RemoveLockConn(this);
    if (shuttingDown || engine_ == nullptr)
        return true;
    if (verbose_)
        LockLog(kTag, globals_.GetModeName(), Tr("DONE : Release Locks - Location %u\n"),
                static_cast<unsigned>(location));
    engine_->ClearLocation(location);
    return true;
}

// ---- helpers ----

void tLockServerConn::Status(int16_t status) {
    // The reset drops request fields that are still unread as well as anything already put. A
    // handler therefore calls this after its last Get and before its first Put.
    tCommBuffer &b = GetCommBuffer();
    b.Reset();
    b.SetRetCode(status);
}

// For the requests whose answer is itself a number. An error code travels in the same double as a
// record number would, and not as the return code.
void tLockServerConn::Number(double value) {
    tCommBuffer &b = GetCommBuffer();
    b.Reset();
    b.PutDouble(value);
}

// Callers test verbose_ themselves, which saves the formatting when it is off. Text beyond 10239
// characters is cut, and the finished line is passed on as a %s argument so that a percent sign in
// a table or lock name is not read as a format.
void tLockServerConn::LogVerbose(const char *format, ...) {
    char text[10240];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    LockLog(kTag, globals_.GetModeName(), "%s", text);
}

// Location 0 stands for the connection's own and is never foreign. A client peer at location 5 may
// send 0 or 5, but 6 is refused; peers that are not clients may name any location, as they act for
// others too.
bool tLockServerConn::ForeignLocation(int32_t location) const {
    return IsClientPeer() && location != 0 && location != location_.load();
}

// More than a query: a refusal can also set endAfterReply_, so that the connection ends once the
// answer is out. Call it only for a request that is really being refused or served. A request
// without a change (None) passes on every node.
bool tLockServerConn::NodeRefuses(tChange change) {
    if (change == tChange::None)
        return false;
    if (!globals_.LockServiceRefuses(peerKind_, change == tChange::Release))
        return false;
    // A master-mode node that does not serve (a mirror, a stalled or yielding master) sends its SLAVEs and
    // clients away: their links connect anew and find the node that serves. A MASTER sends away a master
    // that forwards to it as to its mirror: that master's link connects anew and settles the roles.
    if (globals_.GetServerMode() == SERVER_MASTER &&
        (peerKind_ != kLockPeerMaster || globals_.GetMasterState() == kMasterStateMaster))
        endAfterReply_ = true;
    return true;
}

// Used after the engine has said no, to find out which no it was. While the node still serves, the
// given status stands, for instance RECORD_LOCKED for a lock held by another owner; if it stopped
// serving during the wait, the peer gets NO_CONN_ALLOWED and looks for another node.
int16_t tLockServerConn::GrantRefused(int16_t status) {
    // The engine refuses a grant the node may no longer make (it was stopped or yielded while the request
    // waited): answered as a refusing node answers, which also sends the peer away.
    return NodeRefuses(tChange::Grant) ? NO_CONN_ALLOWED : status;
}

// ---- dispatcher ----

void tLockServerConn::ExecuteOP(int16_t op) {
    ++requestCount_;
    lastRequest_ = LockSteadySeconds();
    // Until the proof has passed, every opcode lands in CheckProof, so no handler can run for a
    // peer that is not yet registered.
    if (proofPending_) {
        CheckProof(op);
        return;
    }
    switch (op) {
    case OP_LOCK:
        ROP_LOCK();
        break;
    case OP_UNLOCK:
        ROP_UNLOCK();
        break;
    // Both file lock requests have the same fields, so one handler serves them and the flag picks
    // the direction.
    case OP_FLOCK:
        ROP_FLOCK(true);
        break;
    case OP_FUNLOCK:
        ROP_FLOCK(false);
        break;
    case OP_VLOCK:
        ROP_VLOCK();
        break;
    case OP_VUNLOCK:
        ROP_VUNLOCK();
        break;
    case OP_NEXTRECNO:
        ROP_NEXTRECNO();
        break;
    case OP_SETRECCOUNT:
        ROP_SETRECCOUNT();
        break;
    case OP_ISVLOCK:
        ROP_ISVLOCK();
        break;
    case OP_LOCKINFO:
        ROP_LOCKINFO();
        break;
    case OP_GETOPEN:
        ROP_GETOPEN();
        break;
    case OP_MULTLOCK:
        ROP_MULTLOCK();
        break;
    case OP_GETLASTREC:
        ROP_GETLASTREC();
        break;
    case OP_SETOPEN:
        ROP_SETOPEN();
        break;
    case OP_SETCLOSE:
        ROP_SETCLOSE();
        break;
    case OP_SETOWNERINFO:
        ROP_SETOWNERINFO();
        break;
    case OP_SETUSERCNT:
        ROP_SETUSERCNT();
        break;
    case OP_GETLOCATION:
        ROP_GETLOCATION();
        break;
    case OP_SETCACHELOC:
        ROP_SETCACHELOC();
        break;
    case OP_GETNOTIFY:
        ROP_GETNOTIFY();
        break;
    case OP_LOCKSTATS:
        ROP_LOCKSTATS();
        break;
    case OP_LOADLOCKS:
        ROP_LOADLOCKS();
        break;
    case OP_SAVELOCKS:
        ROP_SAVELOCKS();
        break;
    case OP_LOCKCOMMAND:
        ROP_LOCKCOMMAND();
        break;
    case OP_SETLOCATION:
        ROP_SETLOCATION();
        break;
    case OP_CLEARLOCATION:
        ROP_CLEARLOCATION();
        break;
    case OP_LCKGETSTRUCT:
        ROP_LCKGETSTRUCT();
        break;
    case OP_LCKSETSTRUCT:
        ROP_LCKSETSTRUCT();
        break;
    case OP_LCKFREETABLESTRUCT:
        ROP_LCKFREETABLESTRUCT();
        break;
    case OP_BUILD:
        ROP_BUILD();
        break;
    case OP_BUILD2:
        ROP_BUILD2();
        break;
    case OP_VERSION:
        ROP_VERSION();
        break;
    default: {
        // The opcode is narrowed to 16 bits without sign before it is printed: -1 shows as FFFF
        // and not as FFFFFFFF.
        tString text;
        text.sprintf(Tr("[tLockServerConn::ExecuteOP] Unknow Operation 0x(%X) - Location (%ld)\n"),
                     static_cast<unsigned>(static_cast<uint16_t>(op)), static_cast<long>(GetLocation()));
        globals_.WriteErrorLog(text.c_str());
        // An unknown opcode is answered and logged, but it doesn't end the connection.
        Status(UNKNOW_OPERATION);
        break;
    }
    }
}

// The peer has one try: its first request must be the lock command that carries the proof, and
// anything else is refused and ends the connection after the reply. The server's own proof is
// worked out only after the client's has matched, so a peer that fails learns nothing from the
// answer.
void tLockServerConn::CheckProof(int16_t op) {
    tCommBuffer &b = GetCommBuffer();
    bool passed = false;
    std::string serverProof;
    if (op == OP_LOCKCOMMAND) {
        int16_t command = b.GetShort();
        tString argument;
        b.GetString(argument);
        uint8_t clientNonce[kLockNonceSize];
        std::string clientProof;
        if (!b.Overrun() && command == kLockProofCommand &&
            ParseLockProofArgument(argument.c_str(), clientNonce, clientProof)) {
            // The build, port and kind sent in the hello go into the proof, so a hello that was
            // altered on the way no longer fits it. The port is narrowed to 16 bits, the width in
            // which the hello carried it.
            tLockHelloFields hello{peerBuild_.c_str(), static_cast<int16_t>(peerPort_), peerKind_};
            std::string expected = LockProof(secret_, kLockProofFromClient, serverNonce_, clientNonce, hello);
            passed = LockProofsEqual(expected, clientProof);
            if (passed)
                serverProof = LockProof(secret_, kLockProofFromServer, serverNonce_, clientNonce, hello);
        }
    }
    if (!passed) {
        LockLog(kTagWarn, globals_.GetModeName(), Tr("Lock connection from %s refused: no valid proof.\n"),
                peerAddress_.c_str());
        Status(NO_CONN_ALLOWED);
        endAfterReply_ = true;
        return;
    }
    // The pending flag goes first, so that ProofOverdue can no longer report this connection.
    // Status resets the buffer, hence the server's proof is put after it.
    proofPending_ = false;
    proven_ = true;
    Status(0);
    b.PutPChar(serverProof.c_str());
    Register();
}

// ---- handlers ----

void tLockServerConn::ROP_LOCK() {
    // The order of the reads is the wire format and must match what the peer writes. The record
    // number comes as a double between the table name and the location.
    tCommBuffer &b = GetCommBuffer();
    uint32_t owner = static_cast<uint32_t>(b.GetInt());
    int32_t bucket = b.GetInt();
    tString table;
    b.GetString(table);
    double value = b.GetDouble();
    int32_t location = b.GetInt();
    int64_t recno = 0;
    // Overrun is asked once, after the last field, and covers all the reads before it. Nothing
    // that was read may be used ahead of this test.
    if (b.Overrun() || !ToRecno(value, recno)) {
        Status(COMM_PARAM_ERROR);
        return;
    }
    int16_t status;
    int32_t loc = Resolve(location);
    // The order counts: a foreign location is refused before NodeRefuses can mark the connection
    // for ending, and the engine is reached only when location, node and bucket have all passed.
    // The test looks at the location as sent, while the engine gets the resolved one.
    if (ForeignLocation(location) || NodeRefuses(tChange::Grant))
        status = NO_CONN_ALLOWED;
    else if (!BucketOk(bucket) || !engine_->RLock(owner, bucket, table.c_str(), recno, loc))
        status = GrantRefused(RECORD_LOCKED);
    else
        status = 0;
    if (verbose_)
        LogVerbose(Tr("RLock Location %u Owner %u Recno %s Ret %d (%s)\n"), static_cast<unsigned>(loc), owner,
                   DoubleToStr(value), status, GetErrorName(status));
    Status(status);
}

// Has the fields of ROP_LOCK, but asks the node as a release, which may be allowed where a grant
// is not. A bad bucket and a lock the engine didn't find both give NO_RECORD_FOUND.
void tLockServerConn::ROP_UNLOCK() {
    tCommBuffer &b = GetCommBuffer();
    uint32_t owner = static_cast<uint32_t>(b.GetInt());
    int32_t bucket = b.GetInt();
    tString table;
    b.GetString(table);
    double value = b.GetDouble();
    int32_t location = b.GetInt();
    int64_t recno = 0;
    if (b.Overrun() || !ToRecno(value, recno)) {
        Status(COMM_PARAM_ERROR);
        return;
    }
    int16_t status;
    int32_t loc = Resolve(location);
    if (ForeignLocation(location) || NodeRefuses(tChange::Release))
        status = NO_CONN_ALLOWED;
    else if (!BucketOk(bucket) || !engine_->RUnLock(owner, bucket, table.c_str(), recno, loc))
        status = NO_RECORD_FOUND;
    else
        status = 0;
    if (verbose_)
        LogVerbose(Tr("ROP_UNLOCK Location %u owner %u Recno %s ret %d (%s)\n"), static_cast<unsigned>(loc),
                   owner, DoubleToStr(value), status, GetErrorName(status));
    Status(status);
}

// The flag chooses the engine call and also the kind of change the node is asked about. Both
// directions fail with RECORD_LOCKED, but only a failed lock goes through GrantRefused, since a
// release is no grant.
void tLockServerConn::ROP_FLOCK(bool lock) {
    tCommBuffer &b = GetCommBuffer();
    uint32_t owner = static_cast<uint32_t>(b.GetInt());
    int32_t bucket = b.GetInt();
    tString table;
    b.GetString(table);
    int32_t location = b.GetInt();
    if (b.Overrun()) {
        Status(COMM_PARAM_ERROR);
        return;
    }
    int16_t status;
    int32_t loc = Resolve(location);
    if (ForeignLocation(location) || NodeRefuses(lock ? tChange::Grant : tChange::Release))
        status = NO_CONN_ALLOWED;
    else if (!BucketOk(bucket) || !(lock ? engine_->FLock(owner, bucket, table.c_str(), loc)
                                         : engine_->FUnLock(owner, bucket, table.c_str(), loc)))
        status = lock ? GrantRefused(RECORD_LOCKED) : RECORD_LOCKED;
    else
        status = 0;
    if (verbose_)
        LogVerbose(lock ? Tr("ROP_FLOCK Location %u Owner %u Table %s Ret %d (%s)\n")
                        : Tr("ROP_FUNLOCK Location %u Owner %u Table %s Ret %d (%s)\n"),
                   static_cast<unsigned>(loc), owner, table.c_str(), status, GetErrorName(status));
    Status(status);
}

// Named locks belong to no table, so there is no bucket to check. On the wire the environment
// comes before the name, while the engine takes the name first and the environment last, as its
// prefix. The holder's text stays here; the peer gets the status alone.
void tLockServerConn::ROP_VLOCK() {
    tCommBuffer &b = GetCommBuffer();
    uint32_t owner = static_cast<uint32_t>(b.GetInt());
    tString environment, name;
    b.GetString(environment);
    b.GetString(name);
    int32_t location = b.GetInt();
    if (b.Overrun()) {
        Status(COMM_PARAM_ERROR);
        return;
    }
    int16_t status;
    int32_t loc = Resolve(location);
    tString holder;
    if (ForeignLocation(location) || NodeRefuses(tChange::Grant))
        status = NO_CONN_ALLOWED;
    else
        status = engine_->VLock(owner, name.c_str(), loc, environment.c_str(), holder)
                     ? 0
                     : GrantRefused(RECORD_LOCKED);
    if (verbose_)
        LogVerbose(Tr("ROP_VLOCK Location %u Owner %u Env %s Name %s Ret %d (%s)\n"),
                   static_cast<unsigned>(loc), owner, environment.c_str(), name.c_str(), status,
                   GetErrorName(status));
    Status(status);
}

// Mirrors ROP_VLOCK as a release. When the engine doesn't release the name the answer is
// RECORD_LOCKED, not NO_RECORD_FOUND as for records.
void tLockServerConn::ROP_VUNLOCK() {
    tCommBuffer &b = GetCommBuffer();
    uint32_t owner = static_cast<uint32_t>(b.GetInt());
    tString environment, name;
    b.GetString(environment);
    b.GetString(name);
    int32_t location = b.GetInt();
    if (b.Overrun()) {
        Status(COMM_PARAM_ERROR);
        return;
    }
    int16_t status;
    int32_t loc = Resolve(location);
    if (ForeignLocation(location) || NodeRefuses(tChange::Release))
        status = NO_CONN_ALLOWED;
    else
        status = engine_->VUnLock(owner, name.c_str(), loc, environment.c_str()) ? 0 : RECORD_LOCKED;
    if (verbose_)
        LogVerbose(Tr("ROP_VUNLOCK Location %u Owner %u Env %s Name %s Ret %d (%s)\n"),
                   static_cast<unsigned>(loc), owner, environment.c_str(), name.c_str(), status,
                   GetErrorName(status));
    Status(status);
}

// Status 0 means that the engine reports the name as held, and RECORD_LOCKED that it doesn't, so
// the codes read differently from those of ROP_VLOCK. It changes nothing, and so a node that
// refuses grants still answers it.
void tLockServerConn::ROP_ISVLOCK() {
    tCommBuffer &b = GetCommBuffer();
    tString environment, name;
    b.GetString(environment);
    b.GetString(name);
    int32_t location = b.GetInt();
    if (b.Overrun()) {
        Status(COMM_PARAM_ERROR);
        return;
    }
    int32_t loc = Resolve(location);
    int16_t status;
    tString holder;
    if (ForeignLocation(location))
        status = NO_CONN_ALLOWED;
    else
        status = engine_->ISVLock(name.c_str(), loc, environment.c_str(), holder) ? 0 : RECORD_LOCKED;
    if (verbose_)
        LogVerbose(Tr("ROP_ISVLOCK Location %u Env %s Name %s Ret %d (%s)\n"), static_cast<unsigned>(loc),
                   environment.c_str(), name.c_str(), status, GetErrorName(status));
    Status(status);
}

// Every answer, refusals included, goes out through Number, because the peer expects a double
// here.
void tLockServerConn::ROP_NEXTRECNO() {
    tCommBuffer &b = GetCommBuffer();
    uint32_t owner = static_cast<uint32_t>(b.GetInt());
    int32_t bucket = b.GetInt();
    tString table;
    b.GetString(table);
    int32_t count = b.GetInt();
    int32_t location = b.GetInt();
    if (b.Overrun()) {
        Number(COMM_PARAM_ERROR);
        return;
    }
    // A negative result of the engine is an error code and a candidate for GrantRefused. If the
    // engine gives 101, the peer gets 101.0; if it gives -1, the peer gets -1 while the node
    // serves and NO_CONN_ALLOWED once it doesn't.
    int64_t result;
    if (ForeignLocation(location) || NodeRefuses(tChange::Grant))
        result = NO_CONN_ALLOWED;
    else if (!BucketOk(bucket))
        result = COMMAND_FAILED;
    else if ((result = engine_->NextRecno(owner, bucket, table.c_str(), count, Resolve(location))) < 0)
        result = GrantRefused(static_cast<int16_t>(result));
    if (verbose_)
        LogVerbose(Tr("ROP_NEXTRECNO on Table %s Ret %.0f\n"), table.c_str(), static_cast<double>(result));
    Number(static_cast<double>(result));
}

// The request names neither owner nor location, so there is no foreign location to test. Setting
// the count is treated as a grant, which keeps a node that doesn't serve from taking it.
void tLockServerConn::ROP_SETRECCOUNT() {
    tCommBuffer &b = GetCommBuffer();
    int32_t bucket = b.GetInt();
    tString table;
    b.GetString(table);
    double value = b.GetDouble();
    int64_t count = 0;
    if (b.Overrun() || !ToRecno(value, count)) {
        Status(COMM_PARAM_ERROR);
        return;
    }
    if (NodeRefuses(tChange::Grant)) {
        Status(NO_CONN_ALLOWED);
        return;
    }
    if (!BucketOk(bucket)) {
        Status(COMMAND_FAILED);
        return;
    }
    // The engine call returns nothing, so the 0 below says that the request was passed on, not
    // that the count was accepted.
    engine_->SetRecCount(bucket, table.c_str(), count);
    if (verbose_)
        LogVerbose(Tr("ROP_SETRECCOUNT - Table %s Set %.0f\n"), table.c_str(), value);
    Status(0);
}

// A query, so the node's role is not asked. A bad bucket gives COMMAND_FAILED as a number, in the
// place where the count would stand.
void tLockServerConn::ROP_GETLASTREC() {
    tCommBuffer &b = GetCommBuffer();
    int32_t bucket = b.GetInt();
    tString table;
    b.GetString(table);
    if (b.Overrun()) {
        Number(COMM_PARAM_ERROR);
        return;
    }
    double result = BucketOk(bucket) ? static_cast<double>(engine_->RecCount(bucket, table.c_str()))
                                     : static_cast<double>(COMMAND_FAILED);
    if (verbose_)
        LogVerbose(Tr("ROP_GETLASTREC - Table %s Ret %.0f\n"), table.c_str(), result);
    Number(result);
}

// Asks who holds a record. The holder's text follows only a status of 0; with NO_RECORD_FOUND,
// which also covers a bad bucket, the reply ends after the status.
void tLockServerConn::ROP_LOCKINFO() {
    tCommBuffer &b = GetCommBuffer();
    int32_t bucket = b.GetInt();
    tString table;
    b.GetString(table);
    double value = b.GetDouble();
    int64_t recno = 0;
    if (b.Overrun() || !ToRecno(value, recno)) {
        Status(COMM_PARAM_ERROR);
        return;
    }
    tString info;
    bool held = BucketOk(bucket) && engine_->LockOwnerInfo(bucket, table.c_str(), recno, info) != 0;
    int16_t status = held ? 0 : NO_RECORD_FOUND;
    if (verbose_)
        LogVerbose(Tr("ROP_LOCKINFO from Table %s Recno %.0f Info [%s] Ret %d (%s)\n"), table.c_str(), value,
                   info.c_str(), status, GetErrorName(status));
    Status(status);
    if (held)
        b.PutString(info);
}

// Lists who has a table open, without a check of the node's role because nothing changes.
void tLockServerConn::ROP_GETOPEN() {
    tCommBuffer &b = GetCommBuffer();
    int32_t bucket = b.GetInt();
    tString table;
    b.GetString(table);
    if (b.Overrun()) {
        Status(COMM_PARAM_ERROR);
        return;
    }
    tString list;
    int16_t status = BucketOk(bucket) && engine_->GetOpen(bucket, table.c_str(), list) ? 0 : COMMAND_FAILED;
    if (verbose_)
        LogVerbose(Tr("ROP_GETOPEN Location %u Ret %d (%s)\n"), static_cast<unsigned>(GetLocation()), status,
                   GetErrorName(status));
    // The list is put after the status and only when it has text, so a reader has to allow for a
    // reply with no string in it.
    Status(status);
    if (!list.IsEmpty())
        b.PutString(list);
}

// Asks for several records in one request. Their numbers travel as a single text, which is handed
// to the engine unread, so its form is not checked here.
void tLockServerConn::ROP_MULTLOCK() {
    tCommBuffer &b = GetCommBuffer();
    uint32_t owner = static_cast<uint32_t>(b.GetInt());
    int32_t bucket = b.GetInt();
    tString table, recnos;
    b.GetString(table);
    b.GetString(recnos);
    int32_t location = b.GetInt();
    if (b.Overrun()) {
        Status(COMM_PARAM_ERROR);
        return;
    }
    int16_t status;
    int32_t loc = Resolve(location);
    tString holder;
    if (ForeignLocation(location) || NodeRefuses(tChange::Grant))
        status = NO_CONN_ALLOWED;
    else if (!BucketOk(bucket) ||
             !engine_->RMultLock(owner, bucket, table.c_str(), recnos.c_str(), holder, loc))
        status = GrantRefused(RECORD_LOCKED);
    else
        status = 0;
    if (verbose_)
        LogVerbose(Tr("RMultLock Location %u Owner %u Recnos %s Ret %d (%s)\n"), static_cast<unsigned>(loc),
                   owner, recnos.c_str(), status, GetErrorName(status));
    Status(status);
    // The holder's text depends on being non-empty, not on the status: it normally explains a
    // refusal, and a reader must not take it for granted.
    if (!holder.IsEmpty())
        b.PutString(holder);
}

// The exclusive flag is a single byte between the table name and the location. It is passed to the
// engine as it came, not reduced to 0 or 1.
void tLockServerConn::ROP_SETOPEN() {
    tCommBuffer &b = GetCommBuffer();
    uint32_t owner = static_cast<uint32_t>(b.GetInt());
    int32_t bucket = b.GetInt();
    tString table;
    b.GetString(table);
    uint8_t exclusive = static_cast<uint8_t>(b.GetChar());
    int32_t location = b.GetInt();
    if (b.Overrun()) {
        Status(COMM_PARAM_ERROR);
        return;
    }
    int16_t status;
    int32_t loc = Resolve(location);
    if (ForeignLocation(location) || NodeRefuses(tChange::Grant))
        status = NO_CONN_ALLOWED;
    else if (!BucketOk(bucket) || !engine_->SetOpen(owner, bucket, table.c_str(), exclusive, loc))
        status = GrantRefused(FILE_IN_USE);
    else
        status = 0;
    if (verbose_)
        LogVerbose(Tr("ROP_SETOPEN Location %u Owner %u Ret %d (%s)\n"), static_cast<unsigned>(loc), owner,
                   status, GetErrorName(status));
    Status(status);
}

// Counts as a release, so it follows the node's rule for releases. INVALID_FILE covers a bad
// bucket as well as a close the engine turned down.
void tLockServerConn::ROP_SETCLOSE() {
    tCommBuffer &b = GetCommBuffer();
    uint32_t owner = static_cast<uint32_t>(b.GetInt());
    int32_t bucket = b.GetInt();
    tString table;
    b.GetString(table);
    int32_t location = b.GetInt();
    if (b.Overrun()) {
        Status(COMM_PARAM_ERROR);
        return;
    }
    int16_t status;
    int32_t loc = Resolve(location);
    if (ForeignLocation(location) || NodeRefuses(tChange::Release))
        status = NO_CONN_ALLOWED;
    else if (!BucketOk(bucket) || !engine_->SetClose(owner, bucket, table.c_str(), loc))
        status = INVALID_FILE;
    else
        status = 0;
    if (verbose_)
        LogVerbose(Tr("ROP_SETCLOSE Location %u Owner %u Table %s Ret %d (%s)\n"), static_cast<unsigned>(loc),
                   owner, table.c_str(), status, GetErrorName(status));
    Status(status);
}

// Stores a text about an owner, extended here with where it came from, so that lock listings can
// show the connection behind it.
void tLockServerConn::ROP_SETOWNERINFO() {
    tCommBuffer &b = GetCommBuffer();
    uint32_t owner = static_cast<uint32_t>(b.GetInt());
    tString info;
    b.GetString(info);
    int32_t location = b.GetInt();
    if (b.Overrun()) {
        Status(COMM_PARAM_ERROR);
        return;
    }
    if (ForeignLocation(location) || NodeRefuses(tChange::Grant)) {
        Status(NO_CONN_ALLOWED);
        return;
    }
    int32_t loc = Resolve(location);
    // For the info "job", port 7000 and owner 12, the stored text is "job", a tab, then "Slave: ",
    // the peer's address, ":7000,12". With an empty address the colon is left out too.
    info += "\tSlave: ";
    if (!peerAddress_.IsEmpty()) {
        info += peerAddress_;
        info += ":";
    }
    info += IntToStr(peerPort_);
    info += ",";
    // The owner is unsigned and is printed with %u, so large ids don't turn negative. Its longest
    // form, 4294967295, has ten digits and fits with room to spare.
    char number[16];
    std::snprintf(number, sizeof number, "%u", owner);
    info += number;
    engine_->SetOwnerInfo(owner, info.c_str(), loc);
    if (verbose_)
        LogVerbose(Tr("ROP_SETOWNERINFO - Location %u Owner %u :%s\n"), static_cast<unsigned>(loc), owner,
                   info.c_str());
    Status(0);
}

// The sent count replaces the previous one and is not added to it. It touches this connection
// alone, so neither the engine nor the node's role comes in.
void tLockServerConn::ROP_SETUSERCNT() {
    tCommBuffer &b = GetCommBuffer();
    int32_t count = b.GetInt();
    if (b.Overrun()) {
        Status(COMM_PARAM_ERROR);
        return;
    }
    uses_.store(count);
    if (verbose_)
        LogVerbose(Tr("ROP_SETUSERCNT - Uses %i\n"), count);
    Status(0);
}

void tLockServerConn::ROP_GETLOCATION() {
    if (verbose_)
        LogVerbose(Tr("ROP_GETLOCATION %u \n"), static_cast<unsigned>(GetLocation()));
    // Status resets the buffer, so the location can only be put after it.
    Status(0);
    GetCommBuffer().PutInt(GetLocation());
}

// Two locations arrive: cacheLocation is data for the engine, while location tells whose request
// it is and is the one tested against the connection's own.
void tLockServerConn::ROP_SETCACHELOC() {
    tCommBuffer &b = GetCommBuffer();
    uint32_t owner = static_cast<uint32_t>(b.GetInt());
    int32_t bucket = b.GetInt();
    tString table;
    b.GetString(table);
    int32_t cacheLocation = b.GetInt();
    int32_t location = b.GetInt();
    if (b.Overrun()) {
        Status(COMM_PARAM_ERROR);
        return;
    }
    int16_t status;
    int32_t loc = Resolve(location);
    if (ForeignLocation(location) || NodeRefuses(tChange::Grant))
        status = NO_CONN_ALLOWED;
    else if (!BucketOk(bucket) || !engine_->SetCache(owner, bucket, table.c_str(), cacheLocation, loc))
        status = FILE_IN_USE;
    else
        status = 0;
    if (verbose_)
        LogVerbose(Tr("ROP_SETCACHELOC %u Owner %u Table %s CacheLoc %i Ret %d (%s)\n"),
                   static_cast<unsigned>(loc), owner, table.c_str(), cacheLocation, status,
                   GetErrorName(status));
    Status(status);
}

// The engine call can wait until there is a notice, and this connection serves nothing else
// meanwhile. The address of handedOver_ is passed, not its value, so that a takeover during the
// wait can be noticed.
void tLockServerConn::ROP_GETNOTIFY() {
    if (verbose_)
        LogVerbose(Tr("ROP_GETNOTIFY - Location %u - Waiting for notification ... \n"),
                   static_cast<unsigned>(GetLocation()));
    tString notice;
    // Once the SLAVE's newer connection has taken the location over, a notice is that one's to take.
    int16_t status = static_cast<int16_t>(engine_->GetCache(notice, GetLocation(), &handedOver_));
    if (verbose_)
        LogVerbose(Tr("ROP_GETNOTIFY - Location %u - CacheOp %s Ret %d (%s)\n"),
                   static_cast<unsigned>(GetLocation()), notice.c_str(), status, GetErrorName(status));
    // The notice is put whatever the status, empty if there is none, so this reply has the same
    // layout in each case.
    Status(status);
    GetCommBuffer().PutString(notice);
}

void tLockServerConn::ROP_LOCKSTATS() {
    tCommBuffer &b = GetCommBuffer();
    bool reset = b.GetChar() != 0;
    tString text;
    engine_->LockStats(text, reset);
    // An empty text is how the engine shows here that it has no statistics, and it becomes
    // COMMAND_FAILED.
    if (text.IsEmpty()) {
        Status(COMMAND_FAILED);
        return;
    }
    Status(0);
    b.PutString(text);
}

void tLockServerConn::ROP_LOADLOCKS() {
    tCommBuffer &b = GetCommBuffer();
    int32_t length = b.GetInt();
    // The sent length must be covered by what is left in the message, since the copy below reads
    // straight from the buffer. A negative length is refused for the same reason, and zero gives
    // an empty stream.
    if (b.Overrun() || length < 0 || length > b.GetUnread()) {
        Status(COMMAND_FAILED);
        return;
    }
    // Loading brings in lock state for more than one location, so client peers are kept out, and a
    // node that may not grant doesn't take it either.
    if (IsClientPeer() || NodeRefuses(tChange::Grant)) {
        Status(NO_CONN_ALLOWED);
        return;
    }
    TMemoryStream stream;
    // Copies the block out of the message at the current read position. This has to happen before
    // Status, which resets the buffer.
    stream.Write(b.GetMessage() + b.GetReadPos(), length);
    // Writing leaves the stream at its end; without going back to the start LoadLocks would find
    // nothing to read.
    stream.Seek(0);
    Status(engine_->LoadLocks(stream) ? 0 : COMMAND_FAILED);
}

// Gives the engine's lock state in the form ROP_LOADLOCKS takes: a length, then that many bytes.
// Client peers are refused because it covers the locks of others too.
void tLockServerConn::ROP_SAVELOCKS() {
    if (IsClientPeer()) {
        Status(NO_CONN_ALLOWED);
        return;
    }
    TMemoryStream stream;
    engine_->SaveLocks(stream);
    Status(0);
    tCommBuffer &b = GetCommBuffer();
    b.PutInt(static_cast<int32_t>(stream.GetDataLength()));
    // The stream's buffer begins with a header of its own, which is skipped. The length put before
    // counts the data alone, so the two agree.
    b.PutBytes(stream.GetBuffer() + stream.GetHeaderSize(), stream.GetDataLength());
}

// Passes a numbered command with one text argument to the engine. A client peer may not use
// commands 1 to 5, while 0 and those from 6 up reach the engine from any peer. The node's role is
// not asked here.
void tLockServerConn::ROP_LOCKCOMMAND() {
    tCommBuffer &b = GetCommBuffer();
    // Held without sign for the range test and the log, where -1 shows as 65535; the engine gets
    // the signed value back.
    uint16_t command = static_cast<uint16_t>(b.GetShort());
    tString argument;
    b.GetString(argument);
    if (b.Overrun()) {
        Status(COMM_PARAM_ERROR);
        return;
    }
    tString result;
    int16_t status;
    if (IsClientPeer() && command >= 1 && command <= 5)
        status = NO_CONN_ALLOWED;
    else
        status = engine_->LockCommand(static_cast<int16_t>(command), argument.c_str(), result);
    if (verbose_)
        LogVerbose(Tr("ROP_LOCKCOMMAND %d (%s) Ret %d (%s) %s\n"), command, argument.c_str(), status,
                   GetErrorName(status), result.c_str());
    Status(status);
    // The result text is put even when it is empty or the command was refused, so the peer can
    // read it every time.
    b.PutString(result);
}

void tLockServerConn::ROP_SETLOCATION() {
    tCommBuffer &b = GetCommBuffer();
    int32_t location = b.GetInt();
    if (b.Overrun()) {
        Status(COMM_PARAM_ERROR);
        return;
    }
    if (verbose_)
        LogVerbose(Tr("ROP_SETLOCATION to %d\n"), location);
    // SetLocation does the whole check; on COMMAND_FAILED the connection goes on with the location
    // it had.
    Status(SetLocation(location) ? 0 : COMMAND_FAILED);
}

// The location is used as sent and is not resolved: 0 doesn't mean the connection's own here, but
// is answered with 0 and clears nothing. A client peer can clear its own location only.
void tLockServerConn::ROP_CLEARLOCATION() {
    tCommBuffer &b = GetCommBuffer();
    int32_t location = b.GetInt();
    if (b.Overrun()) {
        Status(COMM_PARAM_ERROR);
        return;
    }
    if (verbose_)
        LogVerbose(Tr("ROP_CLEARLOCATION to %d\n"), location);
    if (ForeignLocation(location) || NodeRefuses(tChange::Release)) {
        Status(NO_CONN_ALLOWED);
        return;
    }
    if (location != 0)
        engine_->ClearLocation(location);
    Status(0);
}

// Fetches a stored definition by bucket and key. It is a query, so it is answered whatever the
// node's role.
void tLockServerConn::ROP_LCKGETSTRUCT() {
    tCommBuffer &b = GetCommBuffer();
    int32_t bucket = b.GetInt();
    tString key;
    b.GetString(key);
    if (b.Overrun()) {
        Status(COMM_PARAM_ERROR);
        return;
    }
    // The engine writes into a plain character buffer, so the string is given its full size first.
    // Later the text is read through c_str(), up to its first NUL, and not at the size of the
    // buffer.
    std::string text(kLockStructSize, '\0');
    int16_t status =
        BucketOk(bucket) && engine_->GetStruct(bucket, key.c_str(), text.data()) ? 0 : UNKNOWN_FILE;
    if (verbose_)
        LogVerbose(Tr("ROP_LCKGETSTRUCT - Table %s Ret %d (%s)\n"), key.c_str(), status,
                   GetErrorName(status));
    Status(status);
    // The engine stores at most kLockStructSize - 1 characters, so the buffer always holds its NUL.
    b.PutPChar(status == 0 ? text.c_str() : "");
}

// Storing a definition counts as a grant. The request has no location, so the node's role and the
// bucket are the tests made before the engine is called.
void tLockServerConn::ROP_LCKSETSTRUCT() {
    tCommBuffer &b = GetCommBuffer();
    int32_t bucket = b.GetInt();
    tString key, definition;
    b.GetString(key);
    b.GetString(definition);
    if (b.Overrun()) {
        Status(COMM_PARAM_ERROR);
        return;
    }
    int16_t status;
    if (NodeRefuses(tChange::Grant))
        status = NO_CONN_ALLOWED;
    else
        status = BucketOk(bucket) && engine_->SetStruct(bucket, key.c_str(), definition.c_str())
                     ? 0
                     : UNKNOWN_FILE;
    if (verbose_)
        LogVerbose(Tr("ROP_LCKSETSTRUCT - Table %s Ret %d (%s)\n"), key.c_str(), status,
                   GetErrorName(status));
    Status(status);
}

// Reads no fields. Dropping the stored definitions is treated as a release, and so can be allowed
// on a node that no longer grants.
void tLockServerConn::ROP_LCKFREETABLESTRUCT() {
    int16_t status;
    if (NodeRefuses(tChange::Release))
        status = NO_CONN_ALLOWED;
    else
        status = engine_->FreeCacheStruct() ? 0 : COMMAND_FAILED;
    if (verbose_)
        LogVerbose(Tr("ROP_LCKFREETABLESTRUCT Return %d (%s)\n"), status, GetErrorName(status));
    Status(status);
}

// Answers with the same constant AcceptHello compares the peer's build with. As in the two
// handlers below, the buffer is reset directly and no return code is set.
void tLockServerConn::ROP_BUILD() {
    tCommBuffer &b = GetCommBuffer();
    b.Reset();
    b.PutPChar(kProductBuildDate);
}

void tLockServerConn::ROP_BUILD2() {
    tCommBuffer &b = GetCommBuffer();
    b.Reset();
    b.PutString(GetBuildString());
}

void tLockServerConn::ROP_VERSION() {
    tCommBuffer &b = GetCommBuffer();
    b.Reset();
    b.PutPChar(kProductVersion);
}

} // namespace vandrel
