/*
 * Computes, packs and compares the keyed digests by which two peers show that they hold the same
 * secret. Each side calls LockProof with the same nonces and hello fields; the client's result
 * travels through LockProofArgument and ParseLockProofArgument, and LockProofsEqual compares it
 * with the receiver's own.
 */
#include "lib_common/lockproof.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace vandrel {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendHex(std::string &out, const uint8_t *bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        // High half first: 0x3A becomes "3a".
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 0x0F];
    }
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    // Capitals are refused too, so a nonce has just one accepted spelling.
    return -1;
}

} // namespace

bool MakeLockNonce(uint8_t (&nonce)[kLockNonceSize]) {
    return RAND_bytes(nonce, kLockNonceSize) == 1;
}

std::string LockProof(std::string_view secret, char mark, const uint8_t *serverNonce,
                      const uint8_t *clientNonce, const tLockHelloFields &hello) {
    // Fixed layout: mark, both nonces, the build text with its NUL, then port and kind little-endian.
    std::string message;
    message += mark;
    message.append(reinterpret_cast<const char *>(serverNonce), kLockNonceSize);
    message.append(reinterpret_cast<const char *>(clientNonce), kLockNonceSize);
    message.append(hello.Build);
    message += '\0';
    // Unsigned copies and explicit shifts give the same bytes on any machine: port 0x1234 adds
    // 0x34, then 0x12.
    uint16_t port = static_cast<uint16_t>(hello.Port);
    uint32_t kind = static_cast<uint32_t>(hello.Kind);
    for (int i = 0; i < 2; ++i)
        message += static_cast<char>((port >> (8 * i)) & 0xFF);
    for (int i = 0; i < 4; ++i)
        message += static_cast<char>((kind >> (8 * i)) & 0xFF);
    uint8_t mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A failure gives an empty text, which LockProofsEqual never accepts.
    if (HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
             reinterpret_cast<const uint8_t *>(message.data()), message.size(), mac, &length) == nullptr)
        return std::string();
    std::string hex;
    AppendHex(hex, mac, length);
    OPENSSL_cleanse(mac, sizeof mac);
    return hex;
}

std::string LockProofArgument(const uint8_t *clientNonce, std::string_view proof) {
    std::string argument;
    AppendHex(argument, clientNonce, kLockNonceSize);
    argument.append(proof);
    return argument;
}

bool ParseLockProofArgument(std::string_view argument, uint8_t (&clientNonce)[kLockNonceSize],
                            std::string &proof) {
    // 2 x 32 + 64 = 128 characters.
    if (argument.size() != 2 * kLockNonceSize + kLockProofHexSize)
        return false;
    for (int i = 0; i < kLockNonceSize; ++i) {
        int high = HexDigit(argument[2 * i]);
        int low = HexDigit(argument[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        clientNonce[i] = static_cast<uint8_t>(high << 4 | low);
    }
    // The proof is not checked for hexadecimal digits here; a malformed one just fails the
    // comparison.
    proof.assign(argument.substr(2 * kLockNonceSize));
    return true;
}

bool LockProofsEqual(std::string_view a, std::string_view b) {
    // Sizes come first because CRYPTO_memcmp reads the same count from both. Refusing empty texts
    // keeps two failed proofs from matching.
    return a.size() == b.size() && !a.empty() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace vandrel
