#pragma once

#include <chrono>
#include <cstdint>

#include "lib_base/stringz.h"

namespace vandrel {

class tCommBuffer;
class tSocketBase;
struct tHandshakeKeys;

// The first message of every connection, and the exact reads of the session start. A hello is the length
// word, the 6-byte signature 0xAE 'Q' 'O' 'R' 0xAE 0x00, the peer's byte order ('1' little-endian, any
// other byte big-endian), the connection kind ('0' data, '1' monitor, '2' lock server) and the kind's
// fields. Everything here is bounded: a hello is 12 to 65536 bytes and must arrive whole within its wait,
// split over any number of segments; nothing beyond the message is taken from the socket, and every field
// is read inside the message.

inline constexpr int32_t kHelloPrefixLength = 12;
inline constexpr int32_t kMaxHelloLength = 65536;
inline constexpr int kHelloWaitMs = 5000;

using tDeadline = std::chrono::steady_clock::time_point;
inline tDeadline DeadlineIn(int ms) {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

// Receives exactly n bytes before the deadline (any number of receives, through TLS too, however the peer
// splits its records). False on time-out, end of stream or failure.
bool ReceiveExactly(tSocketBase &socket, char *out, int32_t n, tDeadline deadline);

enum class tHelloCheck {
    Good,
    BadSignature, // the six signature bytes differ
    BadLength,    // the length word is below 12 or above 65536
};

// Checks the first 12 bytes of a hello and decodes its length in the peer's byte order.
tHelloCheck CheckHelloPrefix(const char *prefix, int32_t &length);

// How receiving a hello ended.
enum class tHelloResult {
    Good,
    Silent,       // nothing, or not all of it, arrived in time, or the connection failed: close, no log
    BadSignature, // close after the signature warnings
    BadLength,    // close after the unknown-connection warning
};

// Receives one hello into the buffer: on Good the buffer holds the whole message, its swap flag is set from
// the byte-order byte and its read position stands behind the kind byte, which kind receives.
tHelloResult ReceiveHello(tSocketBase &socket, tCommBuffer &buffer, char &kind, int waitMs = kHelloWaitMs);

// Loads a hello that is already in memory (length bytes at data, prefix checked) as ReceiveHello leaves it.
void LoadHello(tCommBuffer &buffer, const char *data, int32_t length, char &kind);

// The session fields of a data hello (kind '0'), in their order.
struct tDataHello {
    tString Environment;
    tString User;
    tString OSUser;
    tString Computer;
    tString BuildText; // "YYYYMMDD", possibly followed by "-" and a second date; empty when absent
    tString AppPort;   // empty when absent
    // Letters of what the client library can take; 'K': keep-alive frames before the reply of any request.
    // Empty when the field holds anything but capitals.
    tString Features;
    // The seconds the client waits for the first bytes of a reply (its ReplyTimeout; 0: no limit), from the
    // text behind the feature letters: 1 to 9 decimal digits. -1 when the field is absent or holds anything
    // else. Bytes behind it are not read.
    int32_t ReplyTimeout = -1;
    int32_t Build = 0; // the leading digits of BuildText, 0 when there are none
};

// Reads the session fields behind the kind byte. The flag byte, the build, the application port, the
// feature letters and the reply time-out are read only when bytes remain. False when a text has no NUL
// inside the message.
bool ParseDataHello(tCommBuffer &buffer, tDataHello &out);

// How the challenge handshake of a session start ended.
enum class tChallengeResult {
    Passed,
    Wrong,    // a 36-byte answer with the wrong digest: the peer gets -4 and its text
    NoAnswer, // nothing, a frame of another length or not all of it within the wait: close without a reply
    Failed,   // the challenge could not be made or sent
};
inline constexpr int kChallengeWaitMs = 5000;

// Sends a fresh challenge (1028 bytes) and reads the answer: exactly 4 + 32 bytes within the wait, numbers
// in the buffer's byte order. Uses the buffer for both messages.
tChallengeResult RunChallenge(tSocketBase &socket, tCommBuffer &buffer, const tHandshakeKeys &keys,
                              int waitMs = kChallengeWaitMs);

// The value of the leading digits of a build text (at most 8), 0 when it starts otherwise.
int32_t BuildNumber(const char *text);

// Whether General/AllowHosts (comma-separated address patterns with * and ?, blanks trimmed) admits a data
// client at address; an empty list admits loopback clients only.
bool HostAllowed(const tString &allowHosts, const char *address);

} // namespace vandrel
