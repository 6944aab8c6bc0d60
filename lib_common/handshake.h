#pragma once

#include <cstdint>
#include <string>

namespace vandrel {

class tConfigCache;

// The challenge handshake that opens data and monitor sessions of client builds after 20180605. The server
// sends 1024 random printable characters scrambled (tCryptor) with the challenge key, in a frame of 1028
// bytes; the client unscrambles them, digests them (MD5, 32 lower-case hexadecimal characters), scrambles the
// digest with the answer key and sends it in a frame of 36 bytes. It proves only that the peer knows the
// keys: the real protection of a connection is TLS.
inline constexpr int32_t kChallengeLength = 1024;
inline constexpr int32_t kChallengeAnswerLength = 32;
// Client builds after this date run the handshake.
inline constexpr int32_t kHandshakeBuild = 20180605;

// The data hello's feature letter of a client library that reads past keep-alive frames (status -45) before
// the reply of every request, not only of queries and procedures: the server keeps such a session alive
// through any long request.
inline constexpr char kFeatureKeepAlive = 'K';

// The two scrambler keys. Server and client must use the same ones; both come from settings (section
// General on the server, kvapi.ini on the client) whose defaults are the built-in keys below.
struct tHandshakeKeys {
    std::string Challenge; // 6 characters
    std::string Answer;    // 8 characters
};
inline constexpr const char *kChallengeKeySetting = "HandshakeChallengeKey";
inline constexpr const char *kAnswerKeySetting = "HandshakeAnswerKey";
inline constexpr int32_t kChallengeKeyLength = 6;
inline constexpr int32_t kAnswerKeyLength = 8;

const tHandshakeKeys &BuiltInHandshakeKeys();
// The keys of a configuration: General/HandshakeChallengeKey and General/HandshakeAnswerKey; a key that is
// missing or not of its length (6 and 8 characters) gives the built-in one. Null gives the built-in keys.
tHandshakeKeys ReadHandshakeKeys(tConfigCache *config);

// One challenge of the server side, made fresh for each connection and used by its thread only.
class tChallenge {
public:
    tChallenge() = default;
    ~tChallenge();
    tChallenge(const tChallenge &) = delete;
    tChallenge &operator=(const tChallenge &) = delete;

    // Draws the characters from the system's cryptographic random source; false when that fails.
    bool Make();
    // The scrambled challenge as it goes on the wire (kChallengeLength bytes into out).
    void Scrambled(const tHandshakeKeys &keys, char *out) const;
    // True when the answer (kChallengeAnswerLength bytes as received) unscrambles to the digest; the
    // comparison takes the same time whatever the bytes.
    bool CheckAnswer(const tHandshakeKeys &keys, const char *answer) const;

    // The plain characters, for tests.
    const char *Plain() const { return plain_; }

private:
    char plain_[kChallengeLength] = {};
    char digest_[kChallengeAnswerLength + 1] = {};
};

// The client side: the answer (kChallengeAnswerLength bytes into answer) to a scrambled challenge as
// received (kChallengeLength bytes).
void AnswerChallenge(const tHandshakeKeys &keys, const char *scrambled, char *answer);

} // namespace vandrel
