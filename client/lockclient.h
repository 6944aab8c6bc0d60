#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "client/checkedclient.h"
#include "client/trackedobject.h"
#include "lib_base/stringz.h"

namespace vandrel {

// A connection of type '2' to a server's lock engine: the lock hello, then one operation per lock-server
// request. The remote lock engine and the link threads of a SLAVE and of a MASTER with its mirror reach their
// partner through it, and the client cache's notification thread waits on it for table-change notices.
//
// One request at a time: callers that share a client serialise their calls. Record numbers and counters are
// 64-bit whole numbers, sent as doubles. A null text argument is sent as an empty text.
//
// Results: the reply's status (lock-server codes returned unchanged); -2 when not connected, nothing sent;
// -88 when the transfer fails or the reply breaks its layout, the connection then dropped. The two
// operations with a double result give -2.0 and -88.0 for those. Text outputs are cut to the size the caller
// gives, always NUL-terminated, and written only when the whole reply has been read.
class tLockClient : public tCheckedClient, public tTrackedObject<MC_tLockClient> {
public:
    // Port 0 means 7890.
    explicit tLockClient(uint16_t port);
    ~tLockClient() override;

    // Connects and sends the hello with the protocol's build date, the announced data port of the caller's
    // server (0 from a client process) and the peer kind (0 client process, 1 a SLAVE's link, 2 a SYNC link).
    // 0 connected; the server's refusal (-36 for another build date) with the socket dropped; -2 when the
    // connection, the hello or its reply fails. A server with a lock secret sends a nonce in its hello reply:
    // the client then proves the secret (lock command 14) and checks the server's proof; a client without
    // the secret, a refused proof or a wrong server proof gives -36 with the socket dropped.
    int16_t RealConnect(const char *host, int16_t announcedPort, int32_t peerKind);
    // Many threads on one connection: each call builds its request in a buffer of its own thread and queues
    // it; one call at a time sends what is queued and one at a time reads the replies for every call in
    // flight, so the requests of many threads leave in few sends and their replies come in few receives. Set
    // before connecting. Connecting, disconnecting and releasing must then be done while no other call runs;
    // a failed transfer stops every call in flight (-88) and the socket stays, shut down, until the next
    // connect.
    void SetPipelined(bool on) { pipelined_ = on; }
    // Pipelined: whether a call whose thread took its last reply in a round of several waits briefly to leave
    // with the rest of that round (on by default). Off for a client used under a lock that other threads
    // wait for, such as the master's link to its mirror under the engine lock. Set before connecting.
    void SetRoundsHeld(bool on) { roundsHeld_ = on; }
    // How long such a call may wait unsent while another call reads (300 microseconds by default).
    void SetRoundHold(std::chrono::microseconds hold) { roundHold_ = hold; }
    bool IsConnected() override;
    int16_t ConnectionFailure(int16_t code) override;

    // The secret proved to servers that ask for one. Without a call, GENERAL/LockSecret of kvapi.ini (plain
    // or in the stored-password form) is read at the first connect.
    void SetLockSecret(std::string secret);

    int16_t RLock(int32_t owner, int32_t bucket, const char *table, int64_t recno, int32_t location);
    // Pipelined only: the request of a record or file lock or release (op OP_LOCK, OP_UNLOCK, OP_FLOCK or
    // OP_FUNLOCK; recno is not sent for the file ones) queued in the connection's order without waiting for
    // its reply, so that a caller can let go of what keeps its requests in order while the reply travels.
    // The result is a ticket for AwaitStatus, 0 when nothing was queued. Every ticket must be awaited, by
    // the thread that posted it, before the connection is closed or connected again.
    uint64_t PostChange(int16_t op, int32_t owner, int32_t bucket, const char *table, int64_t recno,
                        int32_t location);
    // The status of a posted request's reply, as the blocking call would return it (-88 for ticket 0).
    int16_t AwaitStatus(uint64_t posted, const char *what);
    // holder receives the holder's text when the reply carries one; otherwise it is left as it was.
    int16_t RMultLock(int32_t owner, int32_t bucket, const char *table, const char *recnos, char *holder,
                      int holderSize, int32_t location);
    int16_t RUnLock(int32_t owner, int32_t bucket, const char *table, int64_t recno, int32_t location);
    int16_t FLock(int32_t owner, int32_t bucket, const char *table, int32_t location);
    int16_t FUnLock(int32_t owner, int32_t bucket, const char *table, int32_t location);
    int16_t VLock(int32_t owner, const char *environment, const char *name, int32_t location);
    // 0 when the named lock is held, -31 when not.
    int16_t ISVLock(const char *environment, const char *name, int32_t location);
    int16_t VUnLock(int32_t owner, const char *environment, const char *name, int32_t location);
    // The first of count new record numbers, or the server's negative code (-15, -31) as a double.
    double NextRecno(int32_t owner, int32_t bucket, const char *table, int32_t count, int32_t location);
    int16_t SetRecCount(int32_t bucket, const char *table, int64_t count);
    // The table's record counter.
    double RecCount(int32_t bucket, const char *table);
    // On 0 the owner information of the record's lock goes to info.
    int16_t LockOwnerInfo(int32_t bucket, const char *table, int64_t recno, char *info, int infoSize);
    int16_t SetOpen(int32_t owner, int32_t bucket, const char *table, uint8_t exclusive, int32_t location);
    // The open-instance list ("owner,location,count;" per entry), empty when the reply has none.
    int16_t GetOpen(int32_t bucket, const char *table, tString &list);
    int16_t SetClose(int32_t owner, int32_t bucket, const char *table, int32_t location);
    int16_t SetOwnerInfo(int32_t owner, const char *information, int32_t location);
    int16_t SetUsersCnt(int32_t count);
    int16_t SetCache(int32_t owner, int32_t bucket, const char *table, int32_t cacheLocation,
                     int32_t location);
    // The next table-change notice of this connection's location (empty when none came), into notice.
    int16_t GetCache(char *notice, int noticeSize);
    // On 0 the connection's location.
    int16_t GetLocation(int32_t &location);
    int16_t SetLocation(int32_t location);
    int16_t ClearLocation(int32_t location);
    // The command's status (0, or its failure code) and its result text when the reply carries one.
    int16_t LockCommand(int16_t command, const char *argument, char *result, int resultSize);
    // On 0 the engine's statistics; reset restarts the counters on the server.
    int16_t LockStats(char *statistics, int statisticsSize, uint8_t reset);
    int16_t LoadLocks(int32_t length, const void *data);
    // The engine's whole state into buffer. size holds the buffer's capacity and receives the state's length;
    // -40 (nothing copied) when the capacity is smaller.
    int16_t SaveLocks(int32_t &size, char *buffer);
    // The shared definition stored under key, also on failure (then empty).
    int16_t GetStruct(int32_t bucket, const char *key, char *definition, int definitionSize);
    int16_t SetStruct(int32_t bucket, const char *key, const char *definition);
    int16_t FreeCacheStruct();

protected:
    tCommBuffer &Msg() override;
    bool Transact(bool receiveOnly) override;

private:
    // Marks the connection broken, wakes every call waiting for its reply and shuts the socket down.
    void Break();
    // The two halves of a pipelined transfer: the request in Msg() queued and sent in ticket order, then its
    // reply read into Msg().
    // send: sent now (unless another call is sending, which takes it along), else left for the next send.
    // held: set when the request is left queued for the rest of its round (JoinsRound).
    bool Queue(bool receiveOnly, uint64_t &ticket, bool send, bool *held = nullptr);
    // Call: a blocking call, a member of the round its reply comes back with; Held: one whose request was
    // left queued for its round; Posted: the reply of a posted change.
    enum class tAwait { Call, Held, Posted };
    bool AwaitReply(uint64_t ticket, tAwait how);
    // Sends what is queued when no call is sending; ticket is the caller's, for the reader's hand-over.
    bool SendQueued(uint64_t ticket);
    bool SendLoop();
    // Queues the request in Msg(): its ticket + 1, or 0.
    uint64_t Post();
    // For a call of a thread that took its last reply from a read of this client: whether other members of
    // that round are still to come back, so that this request waits to leave with theirs. A posted change
    // counts as come back, and is never held.
    bool JoinsRound();
    // How many members of the last read's round have not queued again (a hint; no lock), and the number of
    // that read: a thread joins only the round of the read that handed it its reply.
    std::atomic<int> round_{0};
    std::atomic<uint64_t> reads_{0};
    bool roundsHeld_ = true;
    std::chrono::microseconds roundHold_{300};
    // Requests below this ticket have been handed to a send (set under sendLock_ before the bytes leave):
    // a reply beyond them answers no request.
    std::atomic<uint64_t> taken_{0};

    bool pipelined_ = false;
    std::mutex sendLock_;
    std::mutex turnLock_;
    // The waiter of ticket t sleeps on turns_[t % kTurns], so that a reply handed out wakes its caller alone,
    // not every caller in flight.
    static constexpr int kTurns = 64;
    std::condition_variable turns_[kTurns];
    // Under sendLock_: requests are queued in ticket order and one call at a time sends what is queued, so
    // that the calls of many threads leave in few sends.
    std::atomic<uint64_t> sent_{0}; // requests given a ticket
    std::string outgoing_;          // queued requests, whole frames
    bool sending_ = false;          // a call is sending
    // The ticket of the sending call (none: UINT64_MAX), read without the lock by a reader handing over.
    std::atomic<uint64_t> senderTicket_{UINT64_MAX};
    std::string sendBatch_; // the sending call's batch
    // The rest under turnLock_. One call at a time reads the socket for every call in flight: what it
    // receives is cut into whole replies, each kept for its caller by ticket, until its own reply is there.
    uint64_t answered_ = 0; // replies taken off the socket
    bool reading_ = false;  // a call is reading the socket
    std::string ahead_;     // bytes received behind the last whole reply
    // A reply kept for its caller, with the number of the read that delivered it (its round's read).
    struct tKeptReply {
        std::string Bytes;
        uint64_t Read = 0;
    };
    std::unordered_map<uint64_t, tKeptReply> replies_;
    // The tickets of the blocking calls waiting for their replies: the members of the next read's round.
    std::unordered_set<uint64_t> waiting_;
    std::vector<char> readChunk_; // the reading call's receive buffer
    std::atomic<bool> broken_{false};
    // Posted requests whose reply nobody waits for yet.
    std::atomic<int> unclaimed_{0};

    // The proof exchange after a hello reply that carried the server's nonce.
    int16_t ProveSecret(const uint8_t *serverNonce, int16_t announcedPort, int32_t peerKind);

    std::string secret_;
    bool secretSet_ = false;

    // Writes the fields that lead most table requests.
    void PutTable(int32_t owner, int32_t bucket, const char *table);
    // Sends and reads one record number or counter (no status word): -88.0 for a broken reply.
    double SendForNumber(const char *what);
};

} // namespace vandrel
