#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vandrel {

// The mutual proof of a lock-protocol hello when the peers share a lock secret (General/LockSecret of
// vandrel.ini, GENERAL/LockSecret of kvapi.ini). The server's hello reply 0 carries a random nonce behind its
// status; the client's first request is lock command 14 whose argument is the client's nonce and its proof,
// and whose result is the server's proof. A proof is HMAC-SHA256 keyed by the secret over a direction mark,
// both nonces and the hello fields, so that neither side's proof can be replayed for the other direction or
// another hello. Texts on the wire are lower-case hexadecimal. Thread-safe; never logs.

inline constexpr int kLockNonceSize = 32;
inline constexpr int kLockProofHexSize = 64;
inline constexpr int16_t kLockProofCommand = 14;
// Direction marks: the client proves first, the server answers.
inline constexpr char kLockProofFromClient = 'C';
inline constexpr char kLockProofFromServer = 'S';

// The hello fields a proof covers, as the server read them.
struct tLockHelloFields {
    std::string_view Build;
    int16_t Port = 0;
    int32_t Kind = 3;
};

// Fills the nonce from the system's random source; false when it fails.
bool MakeLockNonce(uint8_t (&nonce)[kLockNonceSize]);

// The proof of one direction as kLockProofHexSize hexadecimal characters.
std::string LockProof(std::string_view secret, char mark, const uint8_t *serverNonce,
                      const uint8_t *clientNonce, const tLockHelloFields &hello);

// The argument of lock command 14: the client's nonce in hexadecimal, then its proof.
std::string LockProofArgument(const uint8_t *clientNonce, std::string_view proof);
// Splits that argument; false when it has not exactly that form.
bool ParseLockProofArgument(std::string_view argument, uint8_t (&clientNonce)[kLockNonceSize],
                            std::string &proof);

// Compares two proofs in time that does not depend on where they differ.
bool LockProofsEqual(std::string_view a, std::string_view b);

} // namespace vandrel
