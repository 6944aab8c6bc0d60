#include "lib_vandrel/lockconn/socklockserver.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib_base/assertexp.h"
#include "lib_base/dates.h"
#include "lib_base/threads.h"
#include "lib_base/translate.h"
#include "lib_common/commbuffer.h"
#include "lib_common/format.h"
#include "lib_common/opcodes.h"
#include "lib_common/statuscodes.h"
#include "lib_vandrel/lockconn/lockservicehost.h"
#include "lib_vandrel/lockserver/locklog.h"
#include "lib_vandrel/lockserver/lockserver.h"

namespace vandrel {

namespace {

constexpr const char *kSource = "socklockserver";
constexpr size_t kReceiveChunk = 65536;
// Replies queued beyond this are sent before the next request is served.
constexpr size_t kQueuedReplyLimit = 65536;
// A round of replies this long goes out before more requests are read.
constexpr int kRoundReplies = 256;
constexpr double kSlowRequestSeconds = 0.5;

const char *Tr(const char *text) {
    return Translate("tLockServerConn", text);
}

// Requests that may wait long inside the engine: the replies before them go out first.
bool MayWait(int16_t op) {
    return op == OP_GETNOTIFY || op == OP_LOCKCOMMAND || op == OP_SAVELOCKS || op == OP_LOADLOCKS;
}

} // namespace

tSockLockServer::tSockLockServer(std::unique_ptr<tCommBuffer> buffer)
    : tLockServerConn(*LockServiceHost()), buffer_(std::move(buffer)) {}

tSockLockServer::~tSockLockServer() = default;

bool tSockLockServer::IsTerminated() {
    if (tSockConn::IsTerminated())
        return true;
    tThreadList *registry = Globals().GetRegistry();
    return registry != nullptr && registry->IsShuttingDown();
}

tString tSockLockServer::GetStatusText() {
    tString text;
    text.sprintf("Location %d", GetLocation());
    return text;
}

tString tSockLockServer::GetStatusText2() {
    return GetPeerAddress();
}

void tSockLockServer::Execute() {
    Serve();
}

bool tSockLockServer::OnAutoDelete() {
    return ReleaseLocks(disconnected_);
}

int tSockLockServer::Serve() {
    tString peer;
    if (!addressOverride_.IsEmpty())
        peer = addressOverride_;
    else
        GetPeerName(peer);
    bool accepted = AcceptHello(peer.c_str());
    if (!QueueReply() || !Flush())
        return 0;
    if (!accepted) {
        EndOrderly();
        return 1;
    }
    // The grants and releases of requests that came together go to the mirror together; their replies
    // wait for its answers (Flush). A request that waits out another connection's sync freeze sends the
    // replies queued before it first.
    tMirrorBatch batch(Engine());
    batch.OnFreezeWait([this] { return Flush(); });
    batch_ = &batch;
    serving_ = std::unique_lock<std::mutex>(*ServingGate(), std::defer_lock);
    // However the connection ends, the changes it posted have their mirror's answers (a grant the mirror did
    // not take is undone) and a sync freeze it holds ends with it; then a newer connection of its SLAVE
    // waits for it no longer.
    struct tEnd {
        tSockLockServer &conn;
        ~tEnd() {
            conn.batch_->Settle();
            conn.batch_ = nullptr;
            conn.EndOwnFreeze();
            if (conn.serving_.owns_lock())
                conn.serving_.unlock();
        }
    } end{*this};
    return ServeRequests();
}

void tSockLockServer::EndOwnFreeze() {
    if (Engine() != nullptr &&
        Engine()->EndOwnSyncFreeze(Tr("lock-protocol connection ended while it held the sync freeze"))) {
        LockLog("tLockServerConn][WARN", Globals().GetModeName(), "%s",
                Tr("[WARN] *** LOCK SERVER ABORT WHILE MIRROR SYNC -- RELEASE MASTER LOCK ***\n"));
    }
}

int tSockLockServer::ServeRequests() {
    const long thread = static_cast<long>(::gettid());
    const char *kind = GetLockClientKindName(GetPeerKind());
    bool terminated = true;
    while (!IsTerminated()) {
        if (IsVerbose())
            LockLog("tLockServerConn", Globals().GetModeName(), Tr("Waiting for request from [%s:%d] (%s)\n"),
                    GetPeerAddress().c_str(), GetPeerPort(), kind);
        tReceive got = ReceiveRequest();
        if (got == tReceive::Idle)
            continue;
        if (got == tReceive::Broken) {
            tString text;
            text.sprintf(Tr("[tSockLockServer] Thread (%ld) disconnected prematurely."), thread);
            Globals().WriteErrorLog(text.c_str());
        }
        if (got == tReceive::Lost) {
            // The wait ran out and the peer is gone: the connection failed without a last word.
            tString text;
            text.sprintf(Tr("[tLockServerConn] Thread (%ld) communication failure."), thread);
            Globals().WriteErrorLog(text.c_str());
            return 0;
        }
        if (got != tReceive::Message)
            break;

        double start = GetSecondsOfDay();
        tCommBuffer &b = GetCommBuffer();
        int16_t op = b.GetShort();
        ++requests_;
        Globals().CountLockRequest();
        if (op == OP_DISCONNECT) {
            disconnected_ = true;
            terminated = false;
            break;
        }
        // A request that may wait long sends the replies queued before it first; when that send fails the
        // peer is gone and the request is not served.
        if ((MayWait(op) || (!out_.empty() && Engine() != nullptr && Engine()->MayBeFrozen())) && !Flush())
            return 0;
        // A notification poll changes nothing and may wait for seconds: a claim of the location does not
        // wait for it.
        if (op != OP_GETNOTIFY && !serving_.owns_lock())
            serving_.lock();
        if (HandedOver()) {
            // The SLAVE's link gave this connection up: what is still in it was answered as lost there, and
            // may only be sent again through the newer connection.
            LockLog("tLockServerConn][WARN", Globals().GetModeName(),
                    Tr("Location %d is served by a newer connection of its SLAVE: the earlier one ends without "
                       "serving the requests it still holds.\n"),
                    GetLocation());
            break;
        }
        executing_ = true;
        ExecuteOP(op);
        executing_ = false;
        double elapsed = SecondsOfDaySince(start, GetSecondsOfDay());
        if (elapsed >= kSlowRequestSeconds && op != OP_GETNOTIFY)
            LockLog("tLockServerConn", Globals().GetModeName(),
                    Tr("Thread: %ld Location: %d\tOp: %X \tElapsed time: %6.4f s.\n"), thread, GetLocation(),
                    static_cast<unsigned>(static_cast<uint16_t>(op)), elapsed);
        // A send that failed while the request waited (before a freeze) ends the connection as well.
        if (sendFailed_ || !QueueReply())
            return 0;
        if (EndAfterReply()) {
            Flush();
            EndOrderly();
            break;
        }
    }
    if (!Flush())
        return 0;
    LogEnd(terminated);
    return 1;
}

void tSockLockServer::LogEnd(bool terminated) {
    char in[32], out[32];
    FormatBytes(bytesIn_, in);
    FormatBytes(bytesOut_, out);
    const char *format = terminated
                             ? Tr("End LockConn Thread (%ld) Location %u [TERMINATED] (IOs %s / RCV %s / "
                                  "SND %s )\n")
                             : Tr("End LockConn Thread (%ld) Location %u (IOs %s / RCV %s / SND %s )\n");
    LockLog("tLockServerConn", Globals().GetModeName(), format, static_cast<long>(::gettid()),
            static_cast<unsigned>(GetLocation()), IntToStr(requests_), in, out);
}

bool tSockLockServer::TakeBufferedRequest(int32_t &badLength) {
    badLength = 0;
    size_t available = inTail_ - inHead_;
    if (available < 4)
        return false;
    uint32_t length;
    std::memcpy(&length, in_.data() + inHead_, 4);
    tCommBuffer &b = GetCommBuffer();
    if (b.GetSwap())
        length = __builtin_bswap32(length);
    int32_t total = static_cast<int32_t>(length);
    if (total < kLockMinRequest || total > kLockMaxRequest) {
        badLength = total == 0 ? -1 : total;
        return false;
    }
    if (available < static_cast<size_t>(total)) {
        // Room for the whole request behind what has arrived.
        if (in_.size() - inHead_ < static_cast<size_t>(total)) {
            std::memmove(in_.data(), in_.data() + inHead_, available);
            inHead_ = 0;
            inTail_ = available;
            if (in_.size() < static_cast<size_t>(total))
                in_.resize(total);
        }
        return false;
    }
    b.Reset();
    b.Prepare(static_cast<uint32_t>(total));
    std::memcpy(b.GetMessage(), in_.data() + inHead_, total);
    b.SetReceived(total);
    inHead_ += total;
    if (inHead_ == inTail_)
        inHead_ = inTail_ = 0;
    return true;
}

tSockLockServer::tReceive tSockLockServer::ReceiveRequest() {
    if (in_.empty())
        in_.resize(kReceiveChunk);
    int fd = GetHandle();
    double waited = 0;
    bool partial = inTail_ > inHead_;
    while (true) {
        int32_t badLength = 0;
        if (TakeBufferedRequest(badLength))
            return tReceive::Message;
        if (badLength != 0) {
            LockLog("tLockServerConn][WARN", Globals().GetModeName(),
                    Tr("Request of %d bytes from %s refused: the connection is closed.\n"), badLength,
                    GetPeerAddress().c_str());
            return tReceive::BadFrame;
        }
        partial = inTail_ > inHead_;
        if (queuedReplies_ >= kRoundReplies && !Flush())
            return tReceive::Broken;
        if (inTail_ == in_.size()) {
            if (inHead_ > 0) {
                std::memmove(in_.data(), in_.data() + inHead_, inTail_ - inHead_);
                inTail_ -= inHead_;
                inHead_ = 0;
            } else {
                in_.resize(in_.size() + kReceiveChunk);
            }
        }
        ssize_t got = ::recv(fd, in_.data() + inTail_, in_.size() - inTail_, MSG_DONTWAIT);
        if (got > 0) {
            inTail_ += static_cast<size_t>(got);
            bytesIn_ += got;
            continue;
        }
        if (got == 0)
            return partial ? tReceive::Broken : tReceive::Closed;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return partial ? tReceive::Broken : tReceive::Closed;
        // Nothing more has arrived: the replies of this round (the requests that came together and those
        // that arrived while they were served) go out in one send before this thread waits.
        if (!Flush())
            return tReceive::Broken;
        // A connection whose location a newer one of its SLAVE took over waits for nothing more.
        if (IsTerminated() || HandedOver())
            return tReceive::Closed;
        if (ProofOverdue(LockSteadySeconds())) {
            LockLog("tLockServerConn][WARN", Globals().GetModeName(),
                    Tr("Lock connection from %s closed: no proof within %.0f s of its hello.\n"),
                    GetPeerAddress().c_str(), kProofSeconds);
            return tReceive::Closed;
        }
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, timing_.sliceMs);
        if (ready < 0 && errno != EINTR)
            return partial ? tReceive::Broken : tReceive::Closed;
        if (ready <= 0) {
            waited += timing_.sliceMs / 1000.0;
            if (waited >= timing_.idleWaitSeconds) {
                // The idle wait ran out: a peer that is still there is simply quiet.
                if (!IsConnected())
                    return tReceive::Lost;
                if (!partial)
                    return tReceive::Idle;
                waited = 0;
            }
        }
    }
}

bool tSockLockServer::QueueReply() {
    tCommBuffer &b = GetCommBuffer();
    int32_t total = b.GetTotalLength();
    if (total <= 4)
        DoAssert(kSource, __LINE__, "lock-server reply without content");
    const char *start = b.SetLengthPrefix();
    if (batch_ != nullptr)
        batch_->Tag(out_.size() + 4);
    out_.insert(out_.end(), start, start + total);
    ++queuedReplies_;
    return out_.size() < kQueuedReplyLimit || Flush();
}

bool tSockLockServer::Flush() {
    if (batch_ != nullptr && !batch_->Empty()) {
        // A grant the mirror did not take is refused after all.
        std::vector<size_t> late = batch_->Settle();
        if (!late.empty()) {
            int16_t refused = GrantRefused(RECORD_LOCKED);
            if (GetCommBuffer().GetSwap())
                refused = static_cast<int16_t>(__builtin_bswap16(static_cast<uint16_t>(refused)));
            for (size_t at : late)
                if (at + sizeof refused <= out_.size())
                    std::memcpy(out_.data() + at, &refused, sizeof refused);
        }
    }
    if (sendFailed_) {
        out_.clear();
        queuedReplies_ = 0;
        return false;
    }
    size_t sent = 0;
    int fd = GetHandle();
    while (sent < out_.size()) {
        ssize_t n = ::send(fd, out_.data() + sent, out_.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            tString text;
            text.sprintf(Tr("Thread (%ld) communication failure. ( snd : %i, buffer size : %i )"),
                         static_cast<long>(::gettid()), static_cast<int>(sent),
                         static_cast<int>(out_.size()));
            Globals().WriteErrorLog(text.c_str());
            out_.clear();
            queuedReplies_ = 0;
            sendFailed_ = true;
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    bytesOut_ += static_cast<int64_t>(out_.size());
    out_.clear();
    queuedReplies_ = 0;
    // Every change served so far has its mirror's answer: a claim of the location may go on. A flush inside
    // a request (before it waits out a freeze) leaves the gate held until that request is done.
    if (!executing_ && serving_.owns_lock() && (batch_ == nullptr || batch_->Empty()))
        serving_.unlock();
    return true;
}

} // namespace vandrel
