/*
 * Produces and checks the two messages of a challenge exchange. One side calls Make, sends what
 * Scrambled writes and passes the reply to CheckAnswer; the other side turns the first message
 * into the second with AnswerChallenge. Make has to succeed first, because the other two methods
 * read the text and digest it stores.
 */
#include "lib_common/handshake.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstring>

#include "lib_common/configcache.h"
#include "lib_common/crypto.h"
#include "lib_common/md5.h"

namespace vandrel {

namespace {

void Digest(const char *plain, char *hex) {
    tMD5 md5;
    md5.Update(plain, kChallengeLength);
    md5.Final();
    md5.HexDigest(hex);
}

// A value of another length, such as 5 characters where 6 are expected, is replaced whole by the
// default, not padded or cut.
std::string KeyOrDefault(tConfigCache *config, const char *key, const std::string &def, size_t length) {
    if (config == nullptr)
        return def;
    tString value;
    config->GetString("General", key, "", value);
    if (static_cast<size_t>(value.Length()) != length)
        return def;
    return value.c_str();
}

} // namespace

const tHandshakeKeys &BuiltInHandshakeKeys() {
    static const tHandshakeKeys keys{"Vq4#Tn", "r8Kw%Lz2"};
    return keys;
}

tHandshakeKeys ReadHandshakeKeys(tConfigCache *config) {
    const tHandshakeKeys &builtIn = BuiltInHandshakeKeys();
    return {KeyOrDefault(config, kChallengeKeySetting, builtIn.Challenge, kChallengeKeyLength),
            KeyOrDefault(config, kAnswerKeySetting, builtIn.Answer, kAnswerKeyLength)};
}

tChallenge::~tChallenge() {
    // A plain memset on a dying object may be optimised away; OPENSSL_cleanse is not.
    OPENSSL_cleanse(plain_, sizeof plain_);
    OPENSSL_cleanse(digest_, sizeof digest_);
}

bool tChallenge::Make() {
    // Printable characters 32..127, drawn without bias: a byte is used only when it falls below 192 (2 x 96).
    unsigned char pool[256];
    int filled = 0;
    while (filled < kChallengeLength) {
        if (RAND_bytes(pool, sizeof pool) != 1)
            return false;
        for (unsigned char b : pool) {
            if (b >= 192)
                continue;
            // Byte 100 gives 100 % 96 + 32 = 36, and 191 gives 127. Keeping 192 to 255 would make
            // characters 32 to 95 more likely.
            plain_[filled++] = static_cast<char>(b % 96 + 32);
            if (filled == kChallengeLength)
                break;
        }
    }
    OPENSSL_cleanse(pool, sizeof pool);
    Digest(plain_, digest_);
    return true;
}

void tChallenge::Scrambled(const tHandshakeKeys &keys, char *out) const {
    tCryptor cryptor(static_cast<int32_t>(keys.Challenge.size()), keys.Challenge.data());
    cryptor.Encode(const_cast<char *>(plain_), kChallengeLength, out);
}

bool tChallenge::CheckAnswer(const tHandshakeKeys &keys, const char *answer) const {
    char plain[kChallengeAnswerLength];
    tCryptor cryptor(static_cast<int32_t>(keys.Answer.size()), keys.Answer.data());
    cryptor.Decode(const_cast<char *>(answer), kChallengeAnswerLength, plain);
    // Compares 32 bytes only: digest_ also ends in a NUL, which is not sent.
    bool equal = CRYPTO_memcmp(plain, digest_, kChallengeAnswerLength) == 0;
    OPENSSL_cleanse(plain, sizeof plain);
    return equal;
}

void AnswerChallenge(const tHandshakeKeys &keys, const char *scrambled, char *answer) {
    char plain[kChallengeLength];
    tCryptor challenge(static_cast<int32_t>(keys.Challenge.size()), keys.Challenge.data());
    challenge.Decode(const_cast<char *>(scrambled), kChallengeLength, plain);
    // The extra byte takes the NUL that HexDigest writes; it is not encoded.
    char hex[kChallengeAnswerLength + 1];
    Digest(plain, hex);
    tCryptor reply(static_cast<int32_t>(keys.Answer.size()), keys.Answer.data());
    reply.Encode(hex, kChallengeAnswerLength, answer);
    OPENSSL_cleanse(plain, sizeof plain);
    OPENSSL_cleanse(hex, sizeof hex);
}

} // namespace vandrel
