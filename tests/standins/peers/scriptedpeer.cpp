/*
 * Plays the server side of three framed TCP protocols on loopback, so that tests can script its
 * replies and inspect what a client sent. One thread accepts connections and gives each its own
 * session thread, which checks the hello, runs the key challenge if keys are set, and then loops:
 * read a frame, parse it against the layout table, record it, send the next reply. Scripts,
 * records and counters are shared between test and session threads under mutex_, and changed_
 * wakes whoever waits on them. Replies should be queued before the client asks, because a request
 * with neither a queued nor a default reply ends its session with a fault.
 */
#include "tests/standins/peers/scriptedpeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <chrono>
#include <random>
#include <stdexcept>

#include "lib_common/crypto.h"
#include "lib_common/md5.h"

namespace vandrel::standin {

namespace {

// Upper bound on how long a thread blocked on a quiet socket takes to notice stop_, and so on most
// of the time Stop() spends joining it.
constexpr int kPollMs = 100;
constexpr uint32_t kMaxFrame = 64u * 1048576u;
constexpr int16_t kEndOfSession = 254;

// The braced list keeps the trailing NUL, which a C string literal would lose. The result is six
// bytes, the count that Serve compares at offset 4 of the hello.
std::string Signature(char c1, char c2, char c3) {
    return std::string{'\xAE', c1, c2, c3, '\xAE', '\0'};
}

uint32_t Le32(const std::string &s, size_t pos) {
    return static_cast<uint8_t>(s[pos]) | static_cast<uint8_t>(s[pos + 1]) << 8 |
           static_cast<uint8_t>(s[pos + 2]) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[pos + 3])) << 24;
}

uint32_t Be32(const std::string &s, size_t pos) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[pos])) << 24 |
           static_cast<uint8_t>(s[pos + 1]) << 16 | static_cast<uint8_t>(s[pos + 2]) << 8 |
           static_cast<uint8_t>(s[pos + 3]);
}

// The optional count refers to fields at the end of the list: {T, S, I, D} with 2 also accepts a
// hello that stops after S.
tLayout L(std::vector<tField> fields, size_t optional = 0) {
    return {std::move(fields), optional};
}

constexpr tField B = tField::Byte, S = tField::I16, I = tField::I32, D = tField::F64, T = tField::Text,
                 K = tField::Block;

tProtocol MakeMonitor() {
    tProtocol p;
    p.name = "monitor";
    p.signature = Signature('Q', 'O', 'R');
    p.hellos['1'] = L({T});
    p.requests['1'] = {
        {64, L({})},     {66, L({T, T}, 1)},  {67, L({T, T}, 1)}, {68, L({T, T}, 1)}, {69, L({T, I, T}, 1)},
        {70, L({T})},    {153, L({T, T, I})}, {154, L({B})},      {71, L({})},        {72, L({})},
        {73, L({T, T})}, {74, L({T, T, T})},  {77, L({T, T})},    {78, L({T, T})},    {79, L({T, T, I})},
        {81, L({})},     {82, L({S})},        {83, L({})},        {133, L({})},       {128, L({})},
        {129, L({T})},   {130, L({})},        {240, L({})},       {241, L({})},       {246, L({})},
        {249, L({})},
    };
    p.helloReply = tReply().Short(0).Text("Linux (x64)").Text("Linux 6.1.0 x86_64");
    // Of the monitor requests only 240 and 249 are answered without a script; the others need a
    // reply queued through On().
    p.defaults[240] = tReply().Text("20220303");
    p.defaults[249] = tReply().Int(0).Byte(1);
    return p;
}

tProtocol MakeLock() {
    tProtocol p;
    p.name = "lock server";
    p.signature = Signature('Q', 'O', 'R');
    p.hellos['2'] = L({T, S, I, D}, 2); // kind and process instance (8 bytes) may be left out
    p.requests['2'] = {
        {19, L({I, I, T, D, I})},
        {20, L({I, I, T, D, I})},
        {120, L({I, I, T, T, I})},
        {51, L({I, I, T, I})},
        {52, L({I, I, T, I})},
        {53, L({I, T, T, I})},
        {54, L({I, T, T, I})},
        {58, L({T, T, I})},
        {55, L({I, I, T, I, I})},
        {56, L({I, T, D})},
        {121, L({I, T})},
        {81, L({I, T, D})},
        {122, L({I, I, T, B, I})},
        {118, L({I, T})},
        {123, L({I, I, T, I})},
        {124, L({I, T, I})},
        {125, L({I})},
        {127, L({I, I, T, I, I})},
        {141, L({})},
        {126, L({})},
        {151, L({I})},
        {152, L({I})},
        {150, L({S, T})},
        {145, L({B})},
        {148, L({K})},
        {149, L({})},
        {166, L({I, T})},
        {167, L({I, T, T})},
        {168, L({})},
        {240, L({})},
        {241, L({})},
        {246, L({})},
    };
    // No defaults are set here, so each lock request needs its own queued reply; only the hello is
    // answered unscripted.
    p.helloReply = tReply().Short(0);
    return p;
}

tProtocol MakeAudit() {
    tProtocol p;
    p.name = "audit server";
    p.signature = Signature('A', 'D', 'T');
    p.hellos['0'] = L({T, T, T});
    p.hellos['1'] = L({T, T, T});
    p.requests['0'] = {
        {96, L({T, T, D, T, T, T, T}, 1)},
        {100, L({T})},
        {101, L({T, T, I, T, T})},
        {102, L({T, T})},
    };
    // These requests get no default reply, unlike those of connection type '0'.
    p.requests['1'] = {
        {97, L({})}, {98, L({})}, {99, L({T, I, T, T})}, {71, L({})}, {72, L({})},
    };
    p.helloReply = tReply().Short(0);
    // An audit server stores what it gets: records are taken with status 0 unless scripted otherwise.
    for (int16_t op : {96, 100, 101, 102})
        p.defaults[op] = tReply().Short(0);
    return p;
}

// Waits until fd is readable, checking stop every poll slice; false on stop or an error.
bool WaitReadable(int fd, const std::atomic<bool> &stop) {
    while (!stop.load()) {
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, kPollMs);
        // A hang-up or socket error also makes poll return a positive count, so the following recv
        // or accept4 is what reports it.
        if (r > 0)
            return true;
        if (r < 0 && errno != EINTR)
            return false;
    }
    return false;
}

// Reads exactly n bytes; false when the peer closed, on an error or on stop.
bool ReadExact(int fd, char *out, size_t n, const std::atomic<bool> &stop) {
    size_t got = 0;
    while (got < n) {
        if (!WaitReadable(fd, stop))
            return false;
        // TCP may deliver a frame in pieces, so each call asks only for the bytes still missing.
        ssize_t r = ::recv(fd, out + got, n - got, 0);
        if (r <= 0) {
            if (r < 0 && errno == EINTR)
                continue;
            return false;
        }
        got += static_cast<size_t>(r);
    }
    return true;
}

bool SendAll(int fd, const std::string &bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
        // SIGPIPE would end the whole test process.
        ssize_t r = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        sent += static_cast<size_t>(r);
    }
    return true;
}

} // namespace

const tProtocol &MonitorProtocol() {
    // Built on the first call, once even if several threads race for it, and valid until the
    // program exits.
    static const tProtocol p = MakeMonitor();
    return p;
}
const tProtocol &LockProtocol() {
    static const tProtocol p = MakeLock();
    return p;
}
const tProtocol &AuditProtocol() {
    static const tProtocol p = MakeAudit();
    return p;
}

tScriptedPeer::tScriptedPeer(const tProtocol &protocol) : protocol_(protocol) {
    // Port 0 lets the kernel pick a free port, which Listen reads back into port_. Listening
    // starts before the accept thread does, so a client may connect as soon as the constructor
    // returns.
    if (!Listen(0))
        throw std::runtime_error("scripted peer: cannot listen on loopback");
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

tScriptedPeer::~tScriptedPeer() {
    Stop();
}

bool tScriptedPeer::Listen(uint16_t port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0)
        return false;
    int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        ::close(listener_);
        // -1 marks that there is no listener, so a later Stop() does not close a descriptor number
        // that may by then belong to something else.
        listener_ = -1;
        return false;
    }
    port_ = ntohs(addr.sin_port);
    return true;
}

// Ends all threads but keeps scripts, records, permits and the connection count, so they carry
// over a Restart(). A second call finds nothing left to join or close.
void tScriptedPeer::Stop() {
    {
        std::lock_guard<std::mutex> g(mutex_);
        // Set under the mutex so that a session in SendReply cannot test its condition, miss the
        // notification and then sleep for good.
        stop_.store(true);
    }
    changed_.notify_all();
    // The acceptor is joined first: it still polls listener_, and once it is gone no new session
    // can be added behind the swap below.
    if (acceptor_.joinable())
        acceptor_.join();
    if (listener_ >= 0)
        ::close(listener_);
    listener_ = -1;
    std::vector<std::thread> sessions;
    {
        std::lock_guard<std::mutex> g(mutex_);
        // The threads are joined outside the lock because each session takes mutex_ on its way
        // out; joining under it would deadlock.
        sessions.swap(sessions_);
    }
    for (std::thread &t : sessions)
        t.join();
}

bool tScriptedPeer::Restart() {
    Stop();
    // Binds the same port again, so clients keep their address. On failure stop_ stays set and no
    // accept thread runs.
    if (!Listen(port_))
        return false;
    // Cleared only after Stop() has joined the old sessions, which would otherwise miss the stop
    // and run on.
    stop_.store(false);
    acceptor_ = std::thread([this] { AcceptLoop(); });
    return true;
}

void tScriptedPeer::OnHello(tReply reply) {
    std::lock_guard<std::mutex> g(mutex_);
    helloQueue_.push_back(std::move(reply));
}

void tScriptedPeer::On(int16_t op, tReply reply) {
    std::lock_guard<std::mutex> g(mutex_);
    queues_[op].push_back(std::move(reply));
}

// key6 scrambles the challenge text and key8 decodes the client's answer. An empty key6 turns the
// challenge off. Sessions copy both after the hello, so a change does not affect a challenge
// already running.
void tScriptedPeer::Challenge(std::string key6, std::string key8) {
    std::lock_guard<std::mutex> g(mutex_);
    key6_ = std::move(key6);
    key8_ = std::move(key8);
}

// Each call adds one permit and each held reply uses one up. A permit given before the reply is
// reached is kept, so the test need not time the call.
void tScriptedPeer::ReleaseHeld() {
    {
        std::lock_guard<std::mutex> g(mutex_);
        ++permits_;
    }
    changed_.notify_all();
}

std::vector<tRequest> tScriptedPeer::Requests() const {
    std::lock_guard<std::mutex> g(mutex_);
    return requests_;
}

std::vector<tRequest> tScriptedPeer::LastSession() const {
    std::lock_guard<std::mutex> g(mutex_);
    std::vector<tRequest> out;
    for (const tRequest &r : requests_) {
        // connections_ is also the number of the newest connection, so the result is empty if that
        // one has sent nothing beyond its hello and challenge answer.
        if (r.connection != connections_)
            continue;
        if (r.op != kHelloOp && r.op != kAnswerOp)
            out.push_back(r);
    }
    return out;
}

std::vector<std::string> tScriptedPeer::Faults() const {
    std::lock_guard<std::mutex> g(mutex_);
    return faults_;
}

int tScriptedPeer::Connections() const {
    std::lock_guard<std::mutex> g(mutex_);
    return connections_;
}

// The count covers all connections and includes hellos and challenge answers: one connection with
// a hello and two requests makes three. ClearRecords() starts it again from zero.
bool tScriptedPeer::WaitForRequests(size_t n, int ms) const {
    std::unique_lock<std::mutex> g(mutex_);
    return changed_.wait_for(g, std::chrono::milliseconds(ms), [&] { return requests_.size() >= n; });
}

// Also true at once when no connection has been accepted yet, so wait for a request first if one
// is expected.
bool tScriptedPeer::WaitForClosed(int ms) const {
    std::unique_lock<std::mutex> g(mutex_);
    return changed_.wait_for(g, std::chrono::milliseconds(ms), [&] { return open_ == 0; });
}

void tScriptedPeer::ClearRecords() {
    std::lock_guard<std::mutex> g(mutex_);
    requests_.clear();
    faults_.clear();
}

// Drops only queued replies; protocol defaults, challenge keys and unused permits remain.
void tScriptedPeer::ClearScript() {
    std::lock_guard<std::mutex> g(mutex_);
    helloQueue_.clear();
    queues_.clear();
}

void tScriptedPeer::Record(tRequest request) {
    {
        std::lock_guard<std::mutex> g(mutex_);
        requests_.push_back(std::move(request));
    }
    changed_.notify_all();
}

// Takes mutex_ itself, so callers must not hold it.
void tScriptedPeer::Fault(int connection, const std::string &text) {
    {
        std::lock_guard<std::mutex> g(mutex_);
        faults_.push_back(protocol_.name + " connection " + std::to_string(connection) + ": " + text);
    }
    changed_.notify_all();
}

void tScriptedPeer::AcceptLoop() {
    while (WaitReadable(listener_, stop_)) {
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Sends small replies at once instead of letting TCP hold them back to merge with later
        // data.
        int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::lock_guard<std::mutex> g(mutex_);
        int connection = ++connections_;
        ++open_;
        // The socket is closed before open_ drops, so WaitForClosed() returning true means the
        // descriptors are closed too. Finished threads stay in sessions_ until Stop() joins them.
        sessions_.emplace_back([this, fd, connection] {
            Serve(fd, connection);
            ::close(fd);
            {
                std::lock_guard<std::mutex> g(mutex_);
                --open_;
            }
            changed_.notify_all();
        });
    }
}

// On false, an empty fault means the stream ended or stop was set before the four length bytes
// were complete; callers use this to tell a plain disconnect from a broken frame.
bool tScriptedPeer::ReadFrame(int fd, std::string &frame, std::string &fault) {
    frame.assign(4, '\0');
    if (!ReadExact(fd, frame.data(), 4, stop_))
        return false;
    // The byte order is known only from the hello itself: take the reading that gives a sound length.
    uint32_t length = Le32(frame, 0);
    // The length counts its own four bytes, so 6 is the least that leaves room for a two-byte
    // request number. For example, 00 00 00 0C reads as 201326592 in little-endian order, above
    // the limit of 67108864, so the big-endian reading 12 is taken.
    if (length < 6 || length > kMaxFrame)
        length = Be32(frame, 0);
    if (length < 6 || length > kMaxFrame) {
        fault = "length prefix " + std::to_string(Le32(frame, 0)) + " is not a sound frame length";
        return false;
    }
    frame.resize(length);
    if (!ReadExact(fd, frame.data() + 4, length - 4, stop_)) {
        fault = "the connection ended inside a frame of " + std::to_string(length) + " bytes";
        return false;
    }
    return true;
}

// A queued reply is used once and in the order it was queued; after that the protocol default
// applies again. False is possible only for a request, since a hello falls back to helloReply.
bool tScriptedPeer::NextReply(int16_t op, bool hello, tReply &reply) {
    std::lock_guard<std::mutex> g(mutex_);
    if (hello) {
        if (!helloQueue_.empty()) {
            reply = std::move(helloQueue_.front());
            helloQueue_.pop_front();
        } else {
            reply = protocol_.helloReply;
        }
        return true;
    }
    auto q = queues_.find(op);
    if (q != queues_.end() && !q->second.empty()) {
        reply = std::move(q->second.front());
        q->second.pop_front();
        return true;
    }
    auto d = protocol_.defaults.find(op);
    if (d == protocol_.defaults.end())
        return false;
    reply = d->second;
    return true;
}

// Applies hold, then delay, then send. False tells Serve to end the session, either because
// sending failed or because the reply asks for a close; a silent reply sends nothing yet can leave
// the session open.
bool tScriptedPeer::SendReply(int fd, const tReply &reply, bool swap) {
    if (reply.Held()) {
        std::unique_lock<std::mutex> g(mutex_);
        changed_.wait(g, [&] { return permits_ > 0 || stop_.load(); });
        // Stop can end the wait with no permit available, and the count must not go below zero.
        if (permits_ > 0)
            --permits_;
    }
    if (reply.DelayMs() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(reply.DelayMs()));
    if (!reply.Silent() && !SendAll(fd, reply.Frame(swap)))
        return false;
    return !reply.Closes();
}

// Sends 1024 random characters scrambled with key6 and expects back the MD5 hex digest of the
// plain text, in a form that decodes with key8. Success sends nothing itself; the hello reply
// follows from Serve.
bool tScriptedPeer::RunChallenge(int fd, int connection, bool swap, const std::string &key6,
                                 const std::string &key8) {
    std::mt19937 random(std::random_device{}());
    std::string plain(1024, ' ');
    // Yields codes 32 to 127: a remainder of 0 gives 32 and 95 gives 127.
    for (char &c : plain)
        c = static_cast<char>(random() % 96 + 32);
    std::string scrambled = plain;
    tCryptor(static_cast<int32_t>(key6.size()), key6.data()).Encode(scrambled.data(), 1024);
    tMD5 md5;
    md5.Update(plain.data(), plain.size());
    md5.Final();
    char expected[33];
    md5.HexDigest(expected);
    if (!SendAll(fd, tReply().Raw(scrambled).Frame(swap)))
        return false;

    std::string frame, fault;
    if (!ReadFrame(fd, frame, fault)) {
        Fault(connection, "no challenge answer: " + (fault.empty() ? "connection ended" : fault));
        return false;
    }
    tRequest answer{connection, kAnswerOp, {}, frame};
    // Recorded before it is checked, so a test can look at a rejected answer as well.
    Record(answer);
    // Four length bytes plus 32 hex digits; the answer carries no request number.
    if (frame.size() != 36) {
        Fault(connection, "challenge answer of " + std::to_string(frame.size()) + " bytes, not 36");
        return false;
    }
    std::string digest = frame.substr(4);
    tCryptor(static_cast<int32_t>(key8.size()), key8.data()).Decode(digest.data(), 32);
    if (digest != std::string(expected, 32)) {
        Fault(connection, "wrong challenge answer");
        SendAll(fd, tReply().Short(-4).Frame(swap));
        return false;
    }
    return true;
}

void tScriptedPeer::Serve(int fd, int connection) {
    std::string frame, fault;
    if (!ReadFrame(fd, frame, fault)) {
        Fault(connection, "no hello: " + (fault.empty() ? "connection ended" : fault));
        return;
    }
    // The fixed part of a hello is 12 bytes: length 0-3, signature 4-9, byte order 10, connection
    // type 11. The size check comes first so that the reads at 10 and 11 stay in range.
    if (frame.size() < 12 || frame.compare(4, 6, protocol_.signature) != 0) {
        Fault(connection, "hello without the " + protocol_.name + " signature");
        return;
    }
    char order = frame[10], type = frame[11];
    if (order != '0' && order != '1') {
        Fault(connection, std::string("byte-order byte '") + order + "'");
        return;
    }
    // On a little-endian host '1' gives no swap and '0' gives swap.
    bool swap = (order == '1') != (std::endian::native == std::endian::little);
    auto hello = protocol_.hellos.find(type);
    if (hello == protocol_.hellos.end()) {
        Fault(connection, std::string("connection type '") + type + "' is not served here");
        return;
    }
    tRequest request{connection, kHelloOp, {}, frame};
    if (!ParseFields(std::string_view(frame).substr(12), hello->second, swap, request.fields, fault)) {
        Record(request);
        Fault(connection, "hello: " + fault);
        return;
    }
    // Puts byte order and type in front as fields 0 and 1, so the parsed hello fields start at
    // index 2. A hello that failed to parse is recorded without them.
    request.fields.insert(request.fields.begin(),
                          {Byte(static_cast<uint8_t>(order)), Byte(static_cast<uint8_t>(type))});
    Record(request);

    std::string key6, key8;
    {
        std::lock_guard<std::mutex> g(mutex_);
        key6 = key6_;
        key8 = key8_;
    }
    if (!key6.empty() && !RunChallenge(fd, connection, swap, key6, key8))
        return;
    tReply reply;
    // The result can be ignored because a hello always gets a reply.
    NextReply(kHelloOp, true, reply);
    if (!SendReply(fd, reply, swap))
        return;

    // at() throws for a missing key, which would end the process from this thread, so each type
    // listed in hellos needs an entry in requests too.
    const auto &layouts = protocol_.requests.at(type);
    for (;;) {
        // ReadFrame leaves fault alone on a plain disconnect, so old text would be reported as a
        // new fault.
        fault.clear();
        if (!ReadFrame(fd, frame, fault)) {
            if (!fault.empty())
                Fault(connection, fault);
            return;
        }
        // Without swap F0 00 gives 240; with swap 00 F0 does.
        auto op = static_cast<int16_t>(
            swap ? (static_cast<uint8_t>(frame[4]) << 8 | static_cast<uint8_t>(frame[5]))
                 : (static_cast<uint8_t>(frame[4]) | static_cast<uint8_t>(frame[5]) << 8));
        tRequest req{connection, op, {}, frame};
        std::string_view fields = std::string_view(frame).substr(6);
        if (op == kEndOfSession) {
            if (!fields.empty())
                Fault(connection,
                      "end of session with " + std::to_string(fields.size()) + " bytes behind it");
            Record(req);
            char c;
            // No reply is sent; the session waits for the client to close. Each stray byte is its
            // own fault, so three bytes add three entries.
            while (ReadExact(fd, &c, 1, stop_))
                Fault(connection, "bytes after the end of session");
            return;
        }
        auto layout = layouts.find(op);
        if (layout == layouts.end()) {
            Record(req);
            Fault(connection, "request " + std::to_string(op) + " is not part of the protocol");
            return;
        }
        if (!ParseFields(fields, layout->second, swap, req.fields, fault)) {
            Record(req);
            Fault(connection, "request " + std::to_string(op) + ": " + fault);
            return;
        }
        // Recorded before the reply is chosen or held, so a test can wait for the request and then
        // call ReleaseHeld().
        Record(req);
        if (!NextReply(op, false, reply)) {
            Fault(connection, "no reply scripted for request " + std::to_string(op));
            return;
        }
        if (!SendReply(fd, reply, swap))
            return;
    }
}

} // namespace vandrel::standin
