/*
 * Plays the server's side of the protocol for client tests. Serve takes a connection through the
 * hello, an optional switch to TLS, an optional challenge and the hello's reply, then loops over
 * requests. The test's handler sees a request first, Standard answers a few codes it leaves, and
 * the rest get status -52. Sessions record what they receive under lock_, where the test's
 * accessors read it.
 */
#include "tests/support/fakevandrel.h"

#include <chrono>
#include <cstring>

#include <gtest/gtest.h>

#include "lib_common/handshake.h"

namespace vandrel::test {

namespace {

// Length 6 takes in the literal's closing NUL as part of the signature; the TLS marker below, with
// 5, leaves its NUL out.
const std::string kSignature("\xAE"
                             "QOR"
                             "\xAE",
                             6);
const std::string kTLSMarker("\xAE"
                             "SSL"
                             "\xAE",
                             5);

} // namespace

tFakeVandrel::tFakeVandrel(tFakeVandrelOptions options, tHandler handler)
    : options_(std::move(options)), handler_(std::move(handler)) {
    // Made last, because Serve uses options_ and handler_ as soon as a client connects.
    server_ = std::make_unique<tScriptedServer>([this](tFakePeer &peer) { Serve(peer); });
}

tFakeVandrel::~tFakeVandrel() {
    // The server goes first, while the lock, counters and lists that Serve uses still exist.
    server_.reset();
}

std::vector<int16_t> tFakeVandrel::Requests() const {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
}

void tFakeVandrel::ClearRequests() {
    // Waits until each manager session counted so far has ended, so that a late request of an
    // earlier session does not land in the cleared list. A session whose hello has not been
    // counted yet is not waited for. After ten seconds the test is marked failed and the list is
    // cleared all the same.
    std::unique_lock<std::mutex> guard(lock_);
    if (!managerEnded_.wait_for(guard, std::chrono::seconds(10), [&] { return managerEnds_ >= managerHellos_; }))
        ADD_FAILURE() << managerHellos_ - managerEnds_
                      << " manager session(s) still open after 10 s: a client left its connection open";
    requests_.clear();
}

int tFakeVandrel::DataHellos() const {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<int>(dataHellos_.size());
}

int tFakeVandrel::ManagerHellos() const {
    std::lock_guard<std::mutex> guard(lock_);
    return managerHellos_;
}

std::vector<std::string> tFakeVandrel::DataHelloPayloads() const {
    std::lock_guard<std::mutex> guard(lock_);
    return dataHellos_;
}

int tFakeVandrel::WrongAnswers() const {
    std::lock_guard<std::mutex> guard(lock_);
    return wrongAnswers_;
}

bool tFakeVandrel::Hello(tFakePeer &peer, std::string &hello) {
    // Eight bytes are the least, since Serve reads the kind at index 7.
    return peer.Receive(hello) && hello.size() >= 8 && hello.compare(0, 6, kSignature) == 0;
}

bool tFakeVandrel::Challenge(tFakePeer &peer) {
    if (!options_.challenge)
        return true;
    tChallenge challenge;
    char scrambled[kChallengeLength];
    if (!challenge.Make())
        return false;
    challenge.Scrambled(BuiltInHandshakeKeys(), scrambled);
    if (!peer.SendFrame(std::string(scrambled, kChallengeLength)))
        return false;
    std::string answer;
    if (!peer.Receive(answer))
        return false;
    // The size is tested first because CheckAnswer gets a bare pointer without a length. A wrong
    // answer is counted and told to the client with status -4 before the session ends; a
    // connection lost earlier is not counted.
    if (answer.size() != kChallengeAnswerLength ||
        !challenge.CheckAnswer(BuiltInHandshakeKeys(), answer.data())) {
        std::lock_guard<std::mutex> guard(lock_);
        ++wrongAnswers_;
        peer.SendFrame(tWire().I16(-4).Str("Handshake Security Check failed").Bytes());
        return false;
    }
    return true;
}

void tFakeVandrel::Serve(tFakePeer &peer) {
    std::string hello;
    if (!Hello(peer, hello))
        return;
    // '1' is a manager session and anything else counts as data. With TLS configured, a '0' client
    // gets the marker, and its second hello, sent over TLS, replaces the first in the record.
    char kind = hello[7];
    if (kind == '0' && options_.tls != nullptr) {
        if (!peer.Send(tWire().Raw(kTLSMarker).Frame()) || !peer.StartTLS(options_.tls) ||
            !Hello(peer, hello))
            return;
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (kind == '1')
            ++managerHellos_;
        else
            dataHellos_.push_back(hello);
    }
    // A manager session ends here whichever way it leaves.
    struct tManagerEnd {
        tFakeVandrel *self;
        bool manager;
        // Matches the ++managerHellos_ above on every return from here on. Two hellos with one end
        // would keep ClearRequests waiting.
        ~tManagerEnd() {
            if (!manager)
                return;
            {
                // The lock is released before the notify, so the woken ClearRequests can take it
                // at once.
                std::lock_guard<std::mutex> guard(self->lock_);
                ++self->managerEnds_;
            }
            self->managerEnded_.notify_all();
        }
    } end{this, kind == '1'};
    if (!Challenge(peer))
        return;
    tWire reply;
    reply.I16(options_.helloStatus).Str(options_.helloText);
    // An accepted manager hello gets one more string, here empty.
    if (kind == '1' && options_.helloStatus == 0)
        reply.Str("");
    // A refusal is still sent, status and text, before the session ends.
    if (!peer.SendFrame(reply.Bytes()) || options_.helloStatus != 0)
        return;
    std::string payload;
    while (peer.Receive(payload, 30000)) {
        tWireReader in(payload);
        int16_t code = in.I16();
        {
            // Recorded before it is answered, so a client that has its answer finds the code in
            // Requests(); 254, which ends the session unanswered, is recorded too.
            std::lock_guard<std::mutex> guard(lock_);
            requests_.push_back(code);
        }
        if (code == 254)
            return;
        if (handler_ && handler_(code, in, peer))
            continue;
        // Standard also returns false when its own send fails; the -52 then tried on the same
        // connection ends the loop if it fails as well.
        if (!Standard(code, in, peer) && !peer.SendFrame(Status(-52)))
            return;
    }
}

bool tFakeVandrel::Standard(int16_t code, tWireReader &in, tFakePeer &peer) {
    switch (code) {
    case 240:
        return peer.SendFrame(tWire().Str(options_.build).Bytes());
    case 241:
        return peer.SendFrame(tWire().Str(options_.build2).Bytes());
    case 246:
        return peer.SendFrame(tWire().Str("22.1.1.0_rc4").Bytes());
    case 249:
        return peer.SendFrame(tWire().I32(options_.securityLevel).U8(1).Bytes());
    case 155:
        return peer.SendFrame(tWire().U8(1).Bytes());
    case 42: {
        uint8_t op = in.U8();
        int16_t length = in.I16();
        // A negative length is read as no data.
        std::string data = in.Raw(static_cast<std::size_t>(length > 0 ? length : 0));
        // The command ends at the first NUL, or takes all the data when there is none.
        std::string command = data.substr(0, data.find('\0'));
        std::string answer;
        if (op == ')')
            answer = options_.maxStringSize;
        else if (op == 'a' && command == "GET_QOR_MODE")
            answer = options_.qorMode;
        // Any other operation or command gets an empty string, not the -52 of an unknown code.
        return peer.SendFrame(tWire().Str(answer).Bytes());
    }
    default:
        return false;
    }
}

} // namespace vandrel::test
