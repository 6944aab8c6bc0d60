/*
 * Takes a connection through its opening exchange: fixed prefix, rest of the hello, session
 * fields, challenge. CheckHelloPrefix judges the first 12 bytes and yields the length, LoadHello
 * places the whole message in a tCommBuffer with swap flag and read position set, and
 * ParseDataHello reads on from that position, so it must follow LoadHello. ReceiveHello chains the
 * first two on a socket; code that gathers the bytes itself can call them directly. Both socket
 * exchanges read through ReceiveExactly against a deadline fixed beforehand, so a peer gains no
 * time by sending in small pieces.
 */
#include "lib_vandrel/listeners/hello.h"

#include <fcntl.h>

#include <cstring>
#include <string>
#include <string_view>

#include "lib_base/misc.h"
#include "lib_base/sockets.h"
#include "lib_common/commbuffer.h"
#include "lib_common/format.h"
#include "lib_common/handshake.h"

namespace vandrel {

namespace {

constexpr char kSignature[6] = {'\xAE', 'Q', 'O', 'R', '\xAE', '\0'};

bool PeerIsLittleEndian(char byteOrder) {
    return byteOrder == '1';
}

// A count of seconds written as 1 to 9 decimal digits (no sign, no blanks), -1 for anything else.
int32_t SecondsField(std::string_view text) {
    // Nine digits end at 999999999, which fits int32_t, so the sum below cannot overflow.
    if (text.empty() || text.size() > 9)
        return -1;
    int32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The socket non-blocking while it lives, then as it was. A TLS socket told that bytes are there reads their
// whole record: blocking, it would wait inside that read for as long as the peer takes to send the rest.
class tNonBlockingWhile {
public:
    explicit tNonBlockingWhile(tSocketBase &socket) : socket_(socket) {
        // When the flags cannot be read the socket counts as blocking: it is switched here and set
        // to blocking again by the destructor.
        const int flags = ::fcntl(socket.GetHandle(), F_GETFL);
        wasNonBlocking_ = flags >= 0 && (flags & O_NONBLOCK) != 0;
        if (!wasNonBlocking_)
            socket_.SetNonBlocking(true);
    }
    ~tNonBlockingWhile() {
        if (!wasNonBlocking_)
            socket_.SetNonBlocking(false);
    }

private:
    tSocketBase &socket_;
    bool wasNonBlocking_ = false;
};

} // namespace

bool ReceiveExactly(tSocketBase &socket, char *out, int32_t n, tDeadline deadline) {
    // Restores the socket's mode on all the return paths below.
    tNonBlockingWhile nonBlocking(socket);
    int32_t got = 0;
    while (got < n) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        if (left <= 0)
            return false;
        // Whole seconds of wait, never past the deadline by more than the last second.
        int wait = left >= 1000 ? static_cast<int>(left / 1000) : 1;
        // The wait is in whole seconds: 2500 ms left gives 2 s, 400 ms left gives 1 s, so the last
        // receive may end up to a second late.
        int r = socket.Receive(out + got, n - got, kRecvTryFirst, wait);
        if (r < 0)
            return false;
        // Zero bytes on a live connection only means nothing came yet; the deadline test at the
        // loop's head ends the retries.
        if (r == 0) {
            if (!socket.IsConnected())
                return false;
            continue;
        }
        got += r;
    }
    return true;
}

tHelloCheck CheckHelloPrefix(const char *prefix, int32_t &length) {
    length = 0;
    // Compares bytes 4 to 9, the closing NUL included, which is why this is memcmp and not a
    // string compare.
    if (std::memcmp(prefix + 4, kSignature, sizeof kSignature) != 0)
        return tHelloCheck::BadSignature;
    uint8_t b[4];
    // Copied to unsigned bytes because a plain char above 0x7F may be negative and would spill its
    // sign into the higher bits when shifted.
    std::memcpy(b, prefix, 4);
    // Built by shifts, so the host's own order does not matter: 0C 00 00 00 from a little-endian
    // peer and 00 00 00 0C from a big-endian one both give 12.
    uint32_t value = PeerIsLittleEndian(prefix[10])
                         ? uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24
                         : uint32_t(b[3]) | uint32_t(b[2]) << 8 | uint32_t(b[1]) << 16 | uint32_t(b[0]) << 24;
    // Compared unsigned, so a word with its top bit set is too large and not negative. The lower
    // bound keeps length - kHelloPrefixLength in ReceiveHello from going below zero; on failure
    // length stays 0.
    if (value < static_cast<uint32_t>(kHelloPrefixLength) || value > static_cast<uint32_t>(kMaxHelloLength))
        return tHelloCheck::BadLength;
    length = static_cast<int32_t>(value);
    return tHelloCheck::Good;
}

void LoadHello(tCommBuffer &buffer, const char *data, int32_t length, char &kind) {
    // A hello received into the buffer is already in place (and growing the block could move it).
    if (data != buffer.GetMessage()) {
        buffer.Reset();
        buffer.Prepare(static_cast<uint32_t>(length));
        std::memcpy(buffer.GetMessage(), data, static_cast<size_t>(length));
    }
    // Swapping is needed only when peer and host differ. Byte 10 is taken straight from the
    // message because the flag must be right before a number is read through the buffer.
    buffer.SetSwap(PeerIsLittleEndian(buffer.GetMessage()[10]) != IsLittleEndian());
    buffer.SetReceived(length);
    char skipped[7];
    buffer.GetBytes(skipped, 7); // signature and byte order
    kind = buffer.GetChar();
}

tHelloResult ReceiveHello(tSocketBase &socket, tCommBuffer &buffer, char &kind, int waitMs) {
    tDeadline deadline = DeadlineIn(waitMs);
    buffer.Reset();
    // Room for the largest hello is made before the pointer is fetched, so the same pointer serves
    // both reads and LoadHello recognises the data as already in place.
    buffer.Prepare(kMaxHelloLength - 4);
    char *message = buffer.GetMessage();
    if (!ReceiveExactly(socket, message, kHelloPrefixLength, deadline))
        return tHelloResult::Silent;
    int32_t length = 0;
    switch (CheckHelloPrefix(message, length)) {
    case tHelloCheck::BadSignature:
        return tHelloResult::BadSignature;
    case tHelloCheck::BadLength:
        return tHelloResult::BadLength;
    case tHelloCheck::Good:
        break;
    }
    // Runs against the same deadline as the prefix. A hello of exactly 12 bytes asks for 0 more
    // and succeeds at once.
    if (!ReceiveExactly(socket, message + kHelloPrefixLength, length - kHelloPrefixLength, deadline))
        return tHelloResult::Silent;
    LoadHello(buffer, message, length, kind);
    return tHelloResult::Good;
}

tChallengeResult RunChallenge(tSocketBase &socket, tCommBuffer &buffer, const tHandshakeKeys &keys,
                              int waitMs) {
    tChallenge challenge;
    if (!challenge.Make())
        return tChallengeResult::Failed;
    char scrambled[kChallengeLength];
    challenge.Scrambled(keys, scrambled);
    buffer.Reset();
    buffer.PutBytes(scrambled, kChallengeLength);
    if (!buffer.SendMessage(socket))
        return tChallengeResult::Failed;

    // The wait for the answer starts after the challenge has been sent, so sending does not use it
    // up.
    tDeadline deadline = DeadlineIn(waitMs);
    char *message = buffer.GetMessage();
    buffer.Reset();
    if (!ReceiveExactly(socket, message, 4, deadline))
        return tChallengeResult::NoAnswer;
    // Makes the length word readable through the buffer, in its byte order. The length must match
    // exactly before more is read, so the peer's number never decides how many bytes are written
    // to message.
    buffer.SetReceived(4);
    if (buffer.GetMsgLength() != 4 + kChallengeAnswerLength)
        return tChallengeResult::NoAnswer;
    if (!ReceiveExactly(socket, message + 4, kChallengeAnswerLength, deadline))
        return tChallengeResult::NoAnswer;
    buffer.SetReceived(4 + kChallengeAnswerLength);
    return challenge.CheckAnswer(keys, message + 4) ? tChallengeResult::Passed : tChallengeResult::Wrong;
}

// Stops at the first character that is no digit, the NUL included: "12345678-9" gives 12345678 and
// "12a" gives 12. Eight digits cannot overflow int32_t.
int32_t BuildNumber(const char *text) {
    int32_t value = 0;
    for (int i = 0; i < 8 && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10 + (text[i] - '0');
    return value;
}

bool HostAllowed(const tString &allowHosts, const char *address) {
    bool any = false;
    const char *s = allowHosts.c_str();
    while (*s != '\0') {
        const char *comma = std::strchr(s, ',');
        size_t n = comma ? static_cast<size_t>(comma - s) : std::strlen(s);
        tString pattern(std::string(s, n).c_str());
        pattern.Trim();
        // Blank entries do not count as patterns, so a list of only commas and blanks behaves like
        // an empty one.
        if (!pattern.IsEmpty()) {
            any = true;
            if (MatchWildcard(address, pattern.c_str()))
                return true;
        }
        s += n;
        if (*s == ',')
            ++s;
    }
    // Loopback is admitted by default only while the list has no pattern; once there is one,
    // loopback clients need a matching entry too.
    return !any && std::strncmp(address, "127.", 4) == 0;
}

bool ParseDataHello(tCommBuffer &buffer, tDataHello &out) {
    buffer.GetString(out.Environment);
    buffer.GetString(out.User);
    buffer.GetString(out.OSUser);
    buffer.GetString(out.Computer);
    // The flag byte is read only to step over it. From here on a hello may end after any field,
    // and fields not reached keep what out held, so pass a fresh tDataHello.
    if (buffer.GetUnread() > 0)
        buffer.GetChar();
    if (buffer.GetUnread() > 0)
        buffer.GetString(out.BuildText);
    if (buffer.GetUnread() > 0)
        buffer.GetString(out.AppPort);
    if (buffer.GetUnread() > 0)
        buffer.GetString(out.Features);
    // Stays empty when the field is absent, which SecondsField turns into -1.
    std::string_view replyTimeout;
    if (buffer.GetUnread() > 0)
        buffer.GetTextView(replyTimeout);
    // One test covers all the reads above; it must come before the values derived from the texts.
    if (buffer.Overrun())
        return false;
    // Feature letters are capitals: a field with anything else is no list of ours and says nothing.
    for (const char *c = out.Features.c_str(); *c != '\0'; ++c)
        if (*c < 'A' || *c > 'Z') {
            // "KA" is kept, "Ka" empties the whole field. The loop must end here, as c points into
            // the text just cleared.
            out.Features.Clear();
            break;
        }
    out.ReplyTimeout = SecondsField(replyTimeout);
    out.Build = BuildNumber(out.BuildText.c_str());
    return true;
}

} // namespace vandrel
