#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "lib_base/stringz.h"

namespace vandrel {

// Base64 with the standard alphabet and "=" padding (RFC 4648). Stateless.
class tBase64 {
public:
    static tString Encode(const void *bytes, int32_t length);
    static tString Encode(const tString &bytes);
    // Strict: the length must be a multiple of 4, only alphabet characters, padding only at the end.
    // False (and an empty out) for anything else. The output ends with a NUL behind its length.
    static bool Decode(const tString &in, tString &out);
};

// Upper-case hexadecimal digits of `bytes` random bytes (OpenSSL's generator; the C library's should it
// fail): names and ids no other session draws alike.
tString RandomHex(int32_t bytes);

// Byte scrambler with a repeating key: the legacy form of stored passwords and the handshake's scrambler.
// Reversible by anyone who knows the key; never a protection by itself. One object per user.
class tCryptor {
public:
    tCryptor(int32_t keyLength, const void *key);
    virtual ~tCryptor();
    tCryptor(const tCryptor &) = delete;
    tCryptor &operator=(const tCryptor &) = delete;

    // Scrambles length bytes in place, or into output when given (output holds length bytes).
    void Encode(void *buffer, int32_t length, void *output = nullptr) const;
    void Decode(void *buffer, int32_t length, void *output = nullptr) const;

private:
    std::string m_key;
};

// Symmetric cipher with a fresh random IV per encryption. Belongs to one thread for one operation or
// connection. After any failure it stays failed and refuses every further call (-1).
class tCrypto {
public:
    // Kind 0: AES-192-CBC over OpenSSL; any other kind, or a pass phrase shorter than 24 bytes: null.
    static std::unique_ptr<tCrypto> Create(int kind, const char *passPhrase);

    virtual ~tCrypto();
    tCrypto(const tCrypto &) = delete;
    tCrypto &operator=(const tCrypto &) = delete;

    // The IV of the last encryption (or the IV last set); length gets the IV length.
    virtual const uint8_t *GetIV(int32_t &length) const = 0;
    // Copies IV-length bytes from the caller.
    virtual void SetIV(const uint8_t *iv) = 0;
    // Output must hold CipherLength(length) bytes. Returns the cipher length, or -1.
    virtual int32_t Encrypt(const void *plain, int32_t length, uint8_t *output) = 0;
    // Output must hold length + 1 bytes; a NUL follows the plain bytes. Returns the plain length, or -1.
    virtual int32_t Decrypt(const void *cipher, int32_t length, uint8_t *output) = 0;

    int32_t GetIVLength() const { return m_ivLength; }
    bool Failed() const { return m_failed; }
    // Cipher length of a plain text of n bytes with PKCS#7 padding.
    static int64_t CipherLength(int64_t n) { return 16 * (n / 16 + 1); }

protected:
    explicit tCrypto(const char *passPhrase);

    std::string m_passPhrase;
    std::string m_iv;
    bool m_failed = false;
    int32_t m_ivLength = 0;
};

// AES-192 in CBC mode with PKCS#7 padding; the key is the pass phrase's first 24 bytes.
class tOpenSSL : public tCrypto {
public:
    explicit tOpenSSL(const char *passPhrase);
    ~tOpenSSL() override;

    const uint8_t *GetIV(int32_t &length) const override;
    void SetIV(const uint8_t *iv) override;
    int32_t Encrypt(const void *plain, int32_t length, uint8_t *output) override;
    int32_t Decrypt(const void *cipher, int32_t length, uint8_t *output) override;

private:
    int32_t Run(bool encrypt, const void *in, int32_t length, uint8_t *output);
};

} // namespace vandrel
