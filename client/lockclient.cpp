#include "client/lockclient.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string_view>

#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include "client/apiconventions.h"
#include "client/clientconfig.h"
#include "lib_base/sockets.h"
#include "lib_common/codenames.h"
#include "lib_common/configcache.h"
#include "lib_common/format.h"
#include "lib_common/lockproof.h"
#include "lib_common/opcodes.h"
#include "lib_common/passwords.h"
#include "lib_common/statuscodes.h"

namespace vandrel {

namespace {

constexpr char kSignature[6] = {'\xAE', 'Q', 'O', 'R', '\xAE', '\0'};
// Record numbers beyond this magnitude do not fit the 64-bit numbers the callers keep them in.
constexpr double kRecnoLimit = 9223372036854775808.0; // 2^63
// What one read of the socket takes at most for the calls in flight.
constexpr int kReadChunk = 65536;

// The client whose read made the calling thread a member of a round (it took its last reply from that read),
// and that read's number, while that thread has not queued again. A request held for the rest of its round
// waits unsent only briefly while another call reads: the members of a round come back within a few thread
// wake-ups, or they do other work first.
struct tHandedBy {
    const void *client = nullptr;
    uint64_t read = 0;
};
thread_local tHandedBy t_handedBy;

// Tells this process from an earlier or later one on the same host and port in the lock hello: a lock
// server keeps a SLAVE's locks for its reclaim only while the process that made them may still come back.
uint64_t ProcessInstance() {
    static std::mutex lock;
    static pid_t owner = 0;
    static uint64_t instance = 0;
    std::lock_guard<std::mutex> guard(lock);
    if (owner != ::getpid() || instance == 0) {
        owner = ::getpid();
        if (getrandom(&instance, sizeof instance, 0) != static_cast<ssize_t>(sizeof instance))
            instance = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                       (static_cast<uint64_t>(owner) << 40);
        if (instance == 0)
            instance = 1;
    }
    return instance;
}

} // namespace

tLockClient::tLockClient(uint16_t port) : tCheckedClient(port) {}

tLockClient::~tLockClient() {
    std::fill(secret_.begin(), secret_.end(), '\0');
}

void tLockClient::SetLockSecret(std::string secret) {
    std::fill(secret_.begin(), secret_.end(), '\0');
    secret_ = std::move(secret);
    secretSet_ = true;
}

namespace {

// GENERAL/LockSecret of kvapi.ini; empty when unset or unreadable.
std::string ClientLockSecret() {
    tString stored = tClientConfig::GetString("GENERAL", "LockSecret", "");
    if (stored.IsEmpty())
        return std::string();
    tString secret;
    if (stored.Find(kPasswordMarker) == 0) {
        tConfigCache *config = tClientConfig::Get();
        tString failure;
        if (config == nullptr || DecodeStoredPassword(stored, secret, config->GetPasswordKeys(), failure) ==
                                     tSecretRead::Undecodable)
            return std::string();
    } else {
        secret = stored;
    }
    return std::string(secret.c_str());
}

} // namespace

tCommBuffer &tLockClient::Msg() {
    if (!pipelined_)
        return tCheckedClient::Msg();
    thread_local std::unique_ptr<tCommBuffer> own;
    if (!own)
        own = std::make_unique<tCommBuffer>();
    own->SetMinMessageSize(kMinReplySize);
    own->SetMaxMessageSize(GetCommBuffer().GetMaxMessageSize());
    return *own;
}

bool tLockClient::IsConnected() {
    if (!pipelined_)
        return tCheckedClient::IsConnected();
    // The socket's own test peeks at the bytes: while a reply is on its way or being read, that would race
    // the reader, and the transfer itself tells a broken connection.
    std::lock_guard<std::mutex> guard(turnLock_);
    if (broken_)
        return false;
    if (reading_ || answered_ != sent_.load())
        return connected_ && socket_ != nullptr;
    return tCheckedClient::IsConnected();
}

void tLockClient::Break() {
    {
        std::lock_guard<std::mutex> guard(turnLock_);
        broken_ = true;
    }
    for (auto &turn : turns_)
        turn.notify_all();
    if (socket_)
        socket_->Shutdown(SHUT_RDWR);
}

int16_t tLockClient::ConnectionFailure(int16_t code) {
    if (!pipelined_)
        return tCheckedClient::ConnectionFailure(code);
    LogClient("tLockClient][ERROR", "ConnectionFailure - Return Code %d, Message (%s)\n", code,
              GetErrorName(code));
    Break();
    return code;
}

bool tLockClient::Transact(bool receiveOnly) {
    if (!pipelined_)
        return tCheckedClient::Transact(receiveOnly);
    tAutoRunning running(this);
    uint64_t ticket;
    bool held = false;
    return Queue(receiveOnly, ticket, true, &held) && AwaitReply(ticket, held ? tAwait::Held : tAwait::Call);
}

bool tLockClient::Queue(bool receiveOnly, uint64_t &ticket, bool send, bool *held) {
    if (!socket_ || broken_)
        return false;
    tCommBuffer &message = Msg();
    bool sender = false;
    {
        std::lock_guard<std::mutex> guard(sendLock_);
        if (broken_)
            return false;
        ticket = sent_++;
        if (!receiveOnly) {
            const int32_t total = message.GetTotalLength();
            const char *start = message.SetLengthPrefix();
            outgoing_.append(start, static_cast<size_t>(total));
        }
        // The calls that took their replies from one read come back as a round: all but the last leave
        // their request queued, and the last one's send takes them all. A call that reads sends what is
        // queued first, and a held request waits unsent only briefly while another call reads (AwaitReply),
        // so a member of the round that does not come back holds nobody up.
        const bool joins = JoinsRound();
        if (!send)
            return true;
        if (!receiveOnly && joins) {
            *held = true;
            return true;
        }
        sender = !sending_;
        if (sender) {
            sending_ = true;
            senderTicket_ = ticket;
        }
    }
    return !sender || SendLoop();
}

bool tLockClient::JoinsRound() {
    if (t_handedBy.client != this)
        return false;
    t_handedBy.client = nullptr;
    // A later read made a round of other calls: this thread is none of its members.
    if (!roundsHeld_ || t_handedBy.read != reads_.load())
        return false;
    return round_.fetch_sub(1) > 1;
}

bool tLockClient::SendQueued(uint64_t ticket) {
    {
        std::lock_guard<std::mutex> guard(sendLock_);
        if (broken_)
            return false;
        if (sending_ || outgoing_.empty())
            return true;
        sending_ = true;
        senderTicket_ = ticket;
    }
    return SendLoop();
}

bool tLockClient::SendLoop() {
    // The call that found nobody sending sends what has queued until the queue is empty; the others' requests
    // go with its sends.
    while (true) {
        {
            std::lock_guard<std::mutex> guard(sendLock_);
            sendBatch_.clear();
            sendBatch_.swap(outgoing_);
            // Every request queued so far is in this batch.
            taken_.store(sent_.load());
            if (sendBatch_.empty() || broken_) {
                sending_ = false;
                senderTicket_ = UINT64_MAX;
                return true;
            }
        }
        const int size = static_cast<int>(sendBatch_.size());
        if (socket_->Send(sendBatch_.data(), size, 0) != size) {
            {
                std::lock_guard<std::mutex> guard(sendLock_);
                sending_ = false;
                senderTicket_ = UINT64_MAX;
            }
            Break();
            return false;
        }
    }
}

bool tLockClient::AwaitReply(uint64_t ticket, tAwait how) {
    tCommBuffer &message = Msg();
    // A blocking call is a member of the round its reply comes back with; a posted change is not.
    const bool member = how != tAwait::Posted;
    bool held = how == tAwait::Held;
    std::chrono::steady_clock::time_point holdEnd{};
    bool flushed = false; // what was queued went out before this call reads
    std::unique_lock<std::mutex> lock(turnLock_);
    if (member)
        waiting_.insert(ticket);
    while (true) {
        // A reply read whole before the connection broke is still this call's.
        auto own = replies_.find(ticket);
        if (own == replies_.end() && broken_) {
            waiting_.erase(ticket);
            return false;
        }
        if (own != replies_.end()) {
            std::string reply = std::move(own->second.Bytes);
            const uint64_t read = own->second.Read;
            replies_.erase(own);
            waiting_.erase(ticket);
            // The caller of the next reply to come reads on, unless it is on its way here anyway.
            bool handOver = !broken_ && !reading_ && answered_ < sent_.load();
            uint64_t next = answered_;
            lock.unlock();
            // A caller still sending does not read, nor one that posted its request and reads its reply
            // later: then every waiting call is asked, so that the replies keep being read while the send
            // may wait for the server to read on.
            if (handOver && (senderTicket_.load() == next || unclaimed_.load() > 0))
                for (auto &turn : turns_)
                    turn.notify_all();
            else if (handOver)
                turns_[next % kTurns].notify_all();
            t_handedBy = member ? tHandedBy{this, read} : tHandedBy{};
            const int32_t total = static_cast<int32_t>(reply.size());
            message.Reset();
            message.Prepare(static_cast<uint32_t>(total - 4));
            std::memcpy(message.GetMessage(), reply.data(), reply.size());
            message.SetReceived(total);
            return true;
        }
        if (reading_) {
            if (held && taken_.load() <= ticket) {
                // Held for the rest of its round, but not for the whole round trip of the call that reads.
                if (holdEnd == std::chrono::steady_clock::time_point{})
                    holdEnd = std::chrono::steady_clock::now() + roundHold_;
                if (turns_[ticket % kTurns].wait_until(lock, holdEnd) == std::cv_status::timeout) {
                    held = false;
                    if (taken_.load() <= ticket) {
                        lock.unlock();
                        SendQueued(ticket);
                        lock.lock();
                    }
                }
            } else {
                turns_[ticket % kTurns].wait(lock);
            }
            flushed = false;
            continue;
        }
        // Requests left queued for their round go out before the socket is read: their replies come behind
        // the ones this read waits for.
        if (!flushed) {
            flushed = true;
            lock.unlock();
            SendQueued(ticket);
            lock.lock();
            continue;
        }
        flushed = false;
        held = false;
        reading_ = true;
        if (readChunk_.empty())
            readChunk_.resize(kReadChunk);
        lock.unlock();
        int got = socket_->Receive(readChunk_.data(), static_cast<int>(readChunk_.size()), 0, replyTimeout_);
        lock.lock();
        reading_ = false;
        bool bad = got <= 0;
        bool misordered = false;
        std::vector<uint64_t> delivered;
        const uint64_t readNumber = reads_.load() + 1; // counted below, under this lock, once delivered
        if (!bad) {
            ahead_.append(readChunk_.data(), static_cast<size_t>(got));
            const bool swap = GetCommBuffer().GetSwap();
            const int32_t limit = GetCommBuffer().GetMaxMessageSize();
            size_t at = 0;
            while (ahead_.size() - at >= 4) {
                uint32_t length;
                std::memcpy(&length, ahead_.data() + at, 4);
                if (swap)
                    length = __builtin_bswap32(length);
                const int32_t total = static_cast<int32_t>(length);
                if (total < kMinReplySize || total > limit) {
                    bad = true;
                    break;
                }
                if (ahead_.size() - at < static_cast<size_t>(total))
                    break;
                // A reply without a request in flight breaks the order of the connection: one whose request is
                // still queued unsent (held, or posted) is none.
                if (answered_ >= taken_.load()) {
                    bad = true;
                    misordered = true;
                    break;
                }
                tKeptReply &kept = replies_[answered_];
                kept.Bytes.assign(ahead_, at, static_cast<size_t>(total));
                kept.Read = readNumber;
                delivered.push_back(answered_++);
                at += static_cast<size_t>(total);
            }
            ahead_.erase(0, at);
        }
        if (bad) {
            // The whole replies before malformed bytes are still handed out; when a reply came that no
            // request awaits, any reply not yet taken may be that one's, also one an earlier read delivered:
            // the stray may have come before it.
            if (misordered)
                replies_.clear();
            broken_ = true;
            lock.unlock();
            for (auto &turn : turns_)
                turn.notify_all();
            if (socket_)
                socket_->Shutdown(SHUT_RDWR);
            lock.lock();
            continue;
        }
        // The round: the blocking calls that wait for a reply of this read, this one among them. Set before
        // any of them can take its reply.
        int members = 0;
        for (uint64_t owner : delivered)
            if (waiting_.count(owner) != 0)
                ++members;
        round_.store(members);
        ++reads_;
        lock.unlock();
        for (uint64_t owner : delivered)
            if (owner != ticket)
                turns_[owner % kTurns].notify_all();
        lock.lock();
    }
}

int16_t tLockClient::RealConnect(const char *host, int16_t announcedPort, int32_t peerKind) {
    {
        std::lock_guard<std::mutex> send(sendLock_);
        std::lock_guard<std::mutex> turn(turnLock_);
        broken_ = false;
        reading_ = false;
        outgoing_.clear();
        sending_ = false;
        ahead_.clear();
        replies_.clear();
        sent_ = 0;
        taken_ = 0;
        answered_ = 0;
        round_ = 0;
        reads_ = 0;
        waiting_.clear();
    }
    if (!BeginHello(host, kSignature, '2'))
        return NO_CONNECTION;
    // The protocol's build date, which lock servers compare exactly, not the compile date behind it.
    Buf().PutPChar(kProductBuildDate);
    Buf().PutShort(announcedPort);
    Buf().PutInt(peerKind);
    // Read by servers of this build on; older ones end the hello at the kind and leave the rest.
    uint64_t instance = ProcessInstance();
    Buf().PutBytes(&instance, sizeof instance);
    int16_t status = HelloStatus();
    if (status != 0 && status != NO_CONNECTION)
        ReleaseSocket();
    if (status != 0 || Buf().GetUnread() < kLockNonceSize)
        return status;
    uint8_t serverNonce[kLockNonceSize];
    Buf().GetBytes(serverNonce, kLockNonceSize);
    return ProveSecret(serverNonce, announcedPort, peerKind);
}

int16_t tLockClient::ProveSecret(const uint8_t *serverNonce, int16_t announcedPort, int32_t peerKind) {
    if (!secretSet_) {
        secret_ = ClientLockSecret();
        secretSet_ = true;
    }
    uint8_t clientNonce[kLockNonceSize];
    if (secret_.empty() || !MakeLockNonce(clientNonce)) {
        LogClient("tLockClient][ERROR",
                  "The lock server asks for a lock secret that this client does not have.\n");
        ConnectionFailure(NO_CONN_ALLOWED);
        return NO_CONN_ALLOWED;
    }
    tLockHelloFields hello{kProductBuildDate, announcedPort, peerKind};
    std::string proof = LockProof(secret_, kLockProofFromClient, serverNonce, clientNonce, hello);
    char answer[kLockProofHexSize + 2] = {};
    int16_t status = LockCommand(kLockProofCommand, LockProofArgument(clientNonce, proof).c_str(), answer,
                                 static_cast<int>(sizeof answer));
    std::string expected = LockProof(secret_, kLockProofFromServer, serverNonce, clientNonce, hello);
    if (status != 0 || !LockProofsEqual(answer, expected)) {
        LogClient("tLockClient][ERROR", "The lock server refused the lock secret or did not prove it.\n");
        ConnectionFailure(NO_CONN_ALLOWED);
        return NO_CONN_ALLOWED;
    }
    return 0;
}

void tLockClient::PutTable(int32_t owner, int32_t bucket, const char *table) {
    Buf().PutInt(owner);
    Buf().PutInt(bucket);
    Buf().PutPChar(table);
}

double tLockClient::SendForNumber(const char *what) {
    if (!Send())
        return COMM_PROGRAM_ERROR;
    double value = Buf().GetDouble();
    if (Buf().Overrun() || !(std::fabs(value) < kRecnoLimit || value == -kRecnoLimit))
        return Broken(what);
    return value;
}

uint64_t tLockClient::Post() {
    if (!pipelined_)
        return 0;
    tAutoRunning running(this);
    // Counted before the ticket exists, so that a reply handed over to it finds the count raised.
    ++unclaimed_;
    uint64_t ticket;
    // Sent with the next send of the connection, at the latest when its reply is awaited: the requests
    // posted one after another leave together.
    if (!Queue(false, ticket, false)) {
        --unclaimed_;
        return 0;
    }
    return ticket + 1;
}

int16_t tLockClient::AwaitStatus(uint64_t posted, const char *what) {
    if (posted == 0)
        return COMM_PROGRAM_ERROR;
    tAutoRunning running(this);
    bool got = SendQueued(posted - 1) && AwaitReply(posted - 1, tAwait::Posted);
    --unclaimed_;
    if (!got)
        return ConnectionFailure(COMM_PROGRAM_ERROR);
    int16_t status = Msg().GetShort();
    return Msg().Overrun() ? Broken(what) : status;
}

uint64_t tLockClient::PostChange(int16_t op, int32_t owner, int32_t bucket, const char *table, int64_t recno,
                                 int32_t location) {
    if (!BeginRequest(op))
        return 0;
    PutTable(owner, bucket, table);
    if (op == OP_LOCK || op == OP_UNLOCK)
        Buf().PutDouble(static_cast<double>(recno));
    Buf().PutInt(location);
    return Post();
}

int16_t tLockClient::RLock(int32_t owner, int32_t bucket, const char *table, int64_t recno,
                           int32_t location) {
    if (!BeginRequest(OP_LOCK))
        return NO_CONNECTION;
    PutTable(owner, bucket, table);
    Buf().PutDouble(static_cast<double>(recno));
    Buf().PutInt(location);
    return SendForStatus("OP_LOCK");
}

int16_t tLockClient::RMultLock(int32_t owner, int32_t bucket, const char *table, const char *recnos,
                               char *holder, int holderSize, int32_t location) {
    if (!BeginRequest(OP_MULTLOCK))
        return NO_CONNECTION;
    PutTable(owner, bucket, table);
    Buf().PutPChar(recnos);
    Buf().PutInt(location);
    return SendForText("OP_MULTLOCK", holder, holderSize, tCopy::IfNotEmpty);
}

int16_t tLockClient::RUnLock(int32_t owner, int32_t bucket, const char *table, int64_t recno,
                             int32_t location) {
    if (!BeginRequest(OP_UNLOCK))
        return NO_CONNECTION;
    PutTable(owner, bucket, table);
    Buf().PutDouble(static_cast<double>(recno));
    Buf().PutInt(location);
    return SendForStatus("OP_UNLOCK");
}

int16_t tLockClient::FLock(int32_t owner, int32_t bucket, const char *table, int32_t location) {
    if (!BeginRequest(OP_FLOCK))
        return NO_CONNECTION;
    PutTable(owner, bucket, table);
    Buf().PutInt(location);
    return SendForStatus("OP_FLOCK");
}

int16_t tLockClient::FUnLock(int32_t owner, int32_t bucket, const char *table, int32_t location) {
    if (!BeginRequest(OP_FUNLOCK))
        return NO_CONNECTION;
    PutTable(owner, bucket, table);
    Buf().PutInt(location);
    return SendForStatus("OP_FUNLOCK");
}

int16_t tLockClient::VLock(int32_t owner, const char *environment, const char *name, int32_t location) {
    if (!BeginRequest(OP_VLOCK))
        return NO_CONNECTION;
    Buf().PutInt(owner);
    Buf().PutPChar(environment);
    Buf().PutPChar(name);
    Buf().PutInt(location);
    return SendForStatus("OP_VLOCK");
}

int16_t tLockClient::ISVLock(const char *environment, const char *name, int32_t location) {
    if (!BeginRequest(OP_ISVLOCK))
        return NO_CONNECTION;
    Buf().PutPChar(environment);
    Buf().PutPChar(name);
    Buf().PutInt(location);
    return SendForStatus("OP_ISVLOCK");
}

int16_t tLockClient::VUnLock(int32_t owner, const char *environment, const char *name, int32_t location) {
    if (!BeginRequest(OP_VUNLOCK))
        return NO_CONNECTION;
    Buf().PutInt(owner);
    Buf().PutPChar(environment);
    Buf().PutPChar(name);
    Buf().PutInt(location);
    return SendForStatus("OP_VUNLOCK");
}

double tLockClient::NextRecno(int32_t owner, int32_t bucket, const char *table, int32_t count,
                              int32_t location) {
    if (!BeginRequest(OP_NEXTRECNO))
        return NO_CONNECTION;
    PutTable(owner, bucket, table);
    Buf().PutInt(count);
    Buf().PutInt(location);
    return SendForNumber("OP_NEXTRECNO");
}

int16_t tLockClient::SetRecCount(int32_t bucket, const char *table, int64_t count) {
    if (!BeginRequest(OP_SETRECCOUNT))
        return NO_CONNECTION;
    Buf().PutInt(bucket);
    Buf().PutPChar(table);
    Buf().PutDouble(static_cast<double>(count));
    return SendForStatus("OP_SETRECCOUNT");
}

double tLockClient::RecCount(int32_t bucket, const char *table) {
    if (!BeginRequest(OP_GETLASTREC))
        return NO_CONNECTION;
    Buf().PutInt(bucket);
    Buf().PutPChar(table);
    return SendForNumber("OP_GETLASTREC");
}

int16_t tLockClient::LockOwnerInfo(int32_t bucket, const char *table, int64_t recno, char *info,
                                   int infoSize) {
    if (!BeginRequest(OP_LOCKINFO))
        return NO_CONNECTION;
    Buf().PutInt(bucket);
    Buf().PutPChar(table);
    Buf().PutDouble(static_cast<double>(recno));
    return SendForText("OP_LOCKINFO", info, infoSize, tCopy::OnSuccess);
}

int16_t tLockClient::SetOpen(int32_t owner, int32_t bucket, const char *table, uint8_t exclusive,
                             int32_t location) {
    if (!BeginRequest(OP_SETOPEN))
        return NO_CONNECTION;
    PutTable(owner, bucket, table);
    Buf().PutChar(static_cast<char>(exclusive));
    Buf().PutInt(location);
    return SendForStatus("OP_SETOPEN");
}

int16_t tLockClient::GetOpen(int32_t bucket, const char *table, tString &list) {
    list.Clear();
    if (!BeginRequest(OP_GETOPEN))
        return NO_CONNECTION;
    Buf().PutInt(bucket);
    Buf().PutPChar(table);
    if (!Send())
        return COMM_PROGRAM_ERROR;
    int16_t status = Buf().GetShort();
    tString text;
    Buf().GetString(text);
    if (Buf().Overrun())
        return Broken("OP_GETOPEN");
    list = text;
    return status;
}

int16_t tLockClient::SetClose(int32_t owner, int32_t bucket, const char *table, int32_t location) {
    if (!BeginRequest(OP_SETCLOSE))
        return NO_CONNECTION;
    PutTable(owner, bucket, table);
    Buf().PutInt(location);
    return SendForStatus("OP_SETCLOSE");
}

int16_t tLockClient::SetOwnerInfo(int32_t owner, const char *information, int32_t location) {
    if (!BeginRequest(OP_SETOWNERINFO))
        return NO_CONNECTION;
    Buf().PutInt(owner);
    Buf().PutPChar(information);
    Buf().PutInt(location);
    return SendForStatus("OP_SETOWNERINFO");
}

int16_t tLockClient::SetUsersCnt(int32_t count) {
    if (!BeginRequest(OP_SETUSERCNT))
        return NO_CONNECTION;
    Buf().PutInt(count);
    return SendForStatus("OP_SETUSERCNT");
}

int16_t tLockClient::SetCache(int32_t owner, int32_t bucket, const char *table, int32_t cacheLocation,
                              int32_t location) {
    if (!BeginRequest(OP_SETCACHELOC))
        return NO_CONNECTION;
    PutTable(owner, bucket, table);
    Buf().PutInt(cacheLocation);
    Buf().PutInt(location);
    return SendForStatus("OP_SETCACHELOC");
}

int16_t tLockClient::GetCache(char *notice, int noticeSize) {
    if (!BeginRequest(OP_GETNOTIFY))
        return NO_CONNECTION;
    return SendForText("OP_GETNOTIFY", notice, noticeSize, tCopy::Always);
}

int16_t tLockClient::GetLocation(int32_t &location) {
    if (!BeginRequest(OP_GETLOCATION))
        return NO_CONNECTION;
    return SendForValue("OP_GETLOCATION", &tCommBuffer::GetInt, location);
}

int16_t tLockClient::SetLocation(int32_t location) {
    if (!BeginRequest(OP_SETLOCATION))
        return NO_CONNECTION;
    Buf().PutInt(location);
    return SendForStatus("OP_SETLOCATION");
}

int16_t tLockClient::ClearLocation(int32_t location) {
    if (!BeginRequest(OP_CLEARLOCATION))
        return NO_CONNECTION;
    Buf().PutInt(location);
    return SendForStatus("OP_CLEARLOCATION");
}

int16_t tLockClient::LockCommand(int16_t command, const char *argument, char *result, int resultSize) {
    if (!BeginRequest(OP_LOCKCOMMAND))
        return NO_CONNECTION;
    Buf().PutShort(command);
    Buf().PutPChar(argument);
    return SendForText("OP_LOCKCOMMAND", result, resultSize, tCopy::IfNotEmpty);
}

int16_t tLockClient::LockStats(char *statistics, int statisticsSize, uint8_t reset) {
    if (!BeginRequest(OP_LOCKSTATS))
        return NO_CONNECTION;
    Buf().PutChar(static_cast<char>(reset));
    return SendForText("OP_LOCKSTATS", statistics, statisticsSize, tCopy::OnSuccess);
}

int16_t tLockClient::LoadLocks(int32_t length, const void *data) {
    if (!BeginRequest(OP_LOADLOCKS))
        return NO_CONNECTION;
    Buf().PutInt(length);
    Buf().PutBytes(data, static_cast<uint32_t>(length));
    return SendForStatus("OP_LOADLOCKS");
}

int16_t tLockClient::SaveLocks(int32_t &size, char *buffer) {
    if (!BeginRequest(OP_SAVELOCKS))
        return NO_CONNECTION;
    int16_t status = SendForStatus("OP_SAVELOCKS");
    if (status != 0)
        return status;
    int32_t length = Buf().GetInt();
    if (Buf().Overrun() || length < 0 || length > Buf().GetUnread())
        return Broken("OP_SAVELOCKS");
    int32_t capacity = size;
    size = length;
    if (capacity < length)
        return BUFFER_OVERFLOW;
    Buf().GetBytes(buffer, static_cast<uint32_t>(length));
    return 0;
}

int16_t tLockClient::GetStruct(int32_t bucket, const char *key, char *definition, int definitionSize) {
    if (!BeginRequest(OP_LCKGETSTRUCT))
        return NO_CONNECTION;
    Buf().PutInt(bucket);
    Buf().PutPChar(key);
    return SendForText("OP_LCKGETSTRUCT", definition, definitionSize, tCopy::Always);
}

int16_t tLockClient::SetStruct(int32_t bucket, const char *key, const char *definition) {
    if (!BeginRequest(OP_LCKSETSTRUCT))
        return NO_CONNECTION;
    Buf().PutInt(bucket);
    Buf().PutPChar(key);
    Buf().PutPChar(definition);
    return SendForStatus("OP_LCKSETSTRUCT");
}

int16_t tLockClient::FreeCacheStruct() {
    if (!BeginRequest(OP_LCKFREETABLESTRUCT))
        return NO_CONNECTION;
    return SendForStatus("OP_LCKFREETABLESTRUCT");
}

} // namespace vandrel
