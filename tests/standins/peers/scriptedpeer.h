#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/standins/peers/wire.h"

// Scripted peers on loopback for the client library's tests: a monitor (manager connections), a lock server
// and an audit server. Each checks every message it receives against the layout of its protocol and answers
// from a script the test sets; anything that does not match is recorded as a fault, which a test expects to
// be empty.
namespace vandrel::standin {

// What a peer accepts: the hello signature, the connection types with their hello fields (after the type
// byte), and per type the requests with their fields (after the int16 code). 254 ends a session without a
// reply in every protocol.
struct tProtocol {
    std::string name;
    std::string signature; // 6 bytes
    std::map<char, tLayout> hellos;
    std::map<char, std::map<int16_t, tLayout>> requests;
    // Answers used whenever the script holds nothing for the hello or a request.
    tReply helloReply;
    std::map<int16_t, tReply> defaults;
};

// The monitor side of a server: type '1' with the client build text; replies status 0, two texts.
const tProtocol &MonitorProtocol();
// The lock-server side: type '2' with build date, announced port and peer kind; replies status 0.
const tProtocol &LockProtocol();
// An audit server: type '0' (audit records) and '1' (audit monitor), each with user, computer and hello
// text; replies status 0, and 0 to every record (96, 100, 101, 102) that has no scripted reply.
const tProtocol &AuditProtocol();

// One peer: listens on a free loopback port from construction until destruction and serves every connection
// on a thread of its own, one message at a time. The script is shared by all connections: queued replies are
// used once in order, per request code; without one the protocol's default answers, and without that the
// request is a fault and the connection is closed. Any thread may script, read the records and release held
// replies.
class tScriptedPeer {
public:
    explicit tScriptedPeer(const tProtocol &protocol);
    ~tScriptedPeer();
    tScriptedPeer(const tScriptedPeer &) = delete;
    tScriptedPeer &operator=(const tScriptedPeer &) = delete;

    uint16_t Port() const { return port_; }
    // Stops listening and closes every connection, as a server that goes down; Restart listens again on the
    // same port (false when the port cannot be had back). The script and the records stay.
    void Stop();
    bool Restart();

    // The reply to the next hello (queued like the others).
    void OnHello(tReply reply);
    // The reply to the next request with this code.
    void On(int16_t op, tReply reply);
    // Makes later hellos meet the challenge: 1024 printable characters scrambled with key6, answered by the
    // digest scrambled with key8. A wrong answer is a fault and gets -4; the connection then ends.
    void Challenge(std::string key6, std::string key8);
    // Lets one held reply go out: the one waiting now, or else the next one to be held.
    void ReleaseHeld();

    // Every message received so far, hellos and challenge answers included, in arrival order.
    std::vector<tRequest> Requests() const;
    // The requests (not hellos or answers) after the hello of the last connection.
    std::vector<tRequest> LastSession() const;
    std::vector<std::string> Faults() const;
    // Connections accepted so far.
    int Connections() const;
    // Waits until at least n messages have been received or ms milliseconds passed; true when they have.
    bool WaitForRequests(size_t n, int ms) const;
    // Waits until every connection the peer accepted has been closed by the client.
    bool WaitForClosed(int ms) const;
    // Forgets what was received and the faults (not the script).
    void ClearRecords();
    // Forgets the replies still queued.
    void ClearScript();

private:
    bool Listen(uint16_t port);
    void AcceptLoop();
    void Serve(int fd, int connection);
    bool ReadFrame(int fd, std::string &frame, std::string &fault);
    bool SendReply(int fd, const tReply &reply, bool swap);
    bool RunChallenge(int fd, int connection, bool swap, const std::string &key6, const std::string &key8);
    bool NextReply(int16_t op, bool hello, tReply &reply);
    void Record(tRequest request);
    void Fault(int connection, const std::string &text);

    const tProtocol &protocol_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<tReply> helloQueue_;
    std::map<int16_t, std::deque<tReply>> queues_;
    std::string key6_, key8_;
    int permits_ = 0; // releases not yet taken by a held reply
    std::vector<tRequest> requests_;
    std::vector<std::string> faults_;
    std::vector<std::thread> sessions_;
    int connections_ = 0;
    int open_ = 0;
};

} // namespace vandrel::standin
