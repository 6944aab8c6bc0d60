/*
 * Provides random hexadecimal names, strict Base64, a keyed byte scrambler and AES-192-CBC
 * encryption. Ciphers are obtained through tCrypto::Create, which turns down unusable pass
 * phrases. Encrypt draws a new IV, Decrypt works with the one held in m_iv, and both go through
 * Run. A receiver therefore has to pass the sender's IV to SetIV before it calls Decrypt. A
 * failure sets m_failed, which stays set, so a failed object has to be replaced.
 */
#include "lib_common/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace vandrel {

// The high half of each byte comes first, so 0x3F gives "3F". A count of zero or less gives an
// empty text.
tString RandomHex(int32_t bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::vector<unsigned char> drawn(static_cast<size_t>(bytes > 0 ? bytes : 0));
    if (!drawn.empty() && RAND_bytes(drawn.data(), static_cast<int>(drawn.size())) != 1)
        for (unsigned char &b : drawn)
            b = static_cast<unsigned char>(std::rand());
    tString out;
    for (unsigned char b : drawn) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kKeyLength = 24;

int DecodeChar(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// OPENSSL_cleanse is used because a compiler may drop an ordinary overwrite of memory that is
// about to be freed.
void Wipe(std::string &s) {
    if (!s.empty())
        OPENSSL_cleanse(s.data(), s.size());
}

} // namespace

tString tBase64::Encode(const void *bytes, int32_t length) {
    tString out;
    if (bytes == nullptr || length <= 0)
        return out;
    const uint8_t *in = static_cast<const uint8_t *>(bytes);
    int64_t outLength = (int64_t(length) + 2) / 3 * 4;
    char *p = out.Reserve(int(outLength + 1));
    int32_t i = 0;
    for (; i + 3 <= length; i += 3) {
        // Three bytes form one 24-bit number that is cut into four 6-bit indexes: "Man" is
        // 0x4D616E, the indexes are 19, 22, 5 and 46, and the text is "TWFu".
        uint32_t v = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | in[i + 2];
        *p++ = kAlphabet[v >> 18];
        *p++ = kAlphabet[(v >> 12) & 63];
        *p++ = kAlphabet[(v >> 6) & 63];
        *p++ = kAlphabet[v & 63];
    }
    // A single byte left over fills two characters, the second completed with four zero bits: "M"
    // becomes "TQ==".
    if (length - i == 1) {
        uint32_t v = uint32_t(in[i]) << 16;
        *p++ = kAlphabet[v >> 18];
        *p++ = kAlphabet[(v >> 12) & 63];
        *p++ = '=';
        *p++ = '=';
    } else if (length - i == 2) {
        uint32_t v = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8;
        *p++ = kAlphabet[v >> 18];
        *p++ = kAlphabet[(v >> 12) & 63];
        *p++ = kAlphabet[(v >> 6) & 63];
        *p++ = '=';
    }
    out.SetLength(int(outLength));
    return out;
}

tString tBase64::Encode(const tString &bytes) {
    return Encode(bytes.c_str(), bytes.Length());
}

bool tBase64::Decode(const tString &in, tString &out) {
    // Cleared before in is read, so in and out must be different objects.
    out.Clear();
    int32_t length = in.Length();
    if (length == 0)
        return true;
    if (length % 4 != 0)
        return false;
    const char *s = in.c_str();
    int pad = 0;
    // The length is at least 4 here, so looking two characters back from the end stays inside the
    // text.
    if (s[length - 1] == '=')
        pad = s[length - 2] == '=' ? 2 : 1;
    int32_t outLength = length / 4 * 3 - pad;
    // Decoding goes into a local string, so that out is still empty when a later character is
    // refused.
    tString result;
    uint8_t *p = reinterpret_cast<uint8_t *>(result.Reserve(outLength + 1));
    int32_t written = 0;
    for (int32_t i = 0; i < length; i += 4) {
        bool last = i + 4 == length;
        int v[4];
        for (int j = 0; j < 4; ++j) {
            // Only the padding counted above is skipped. A "=" in any other place reaches
            // DecodeChar, gives -1 and rejects the text.
            if (last && j >= 4 - pad) {
                v[j] = 0;
                continue;
            }
            v[j] = DecodeChar(s[i + j]);
            if (v[j] < 0)
                return false;
        }
        // Padding places count as zero bits: "TQ==" gives 0x4D0000 and so the one byte 0x4D, while
        // "TR==" gives 0x4D1000 and is refused below.
        uint32_t group = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | uint32_t(v[3]);
        int bytes = last ? 3 - pad : 3;
        // Canonical form only: the bits that padding drops must be zero.
        if (last && ((pad == 1 && (group & 0xFF) != 0) || (pad == 2 && (group & 0xFFFF) != 0)))
            return false;
        for (int j = 0; j < bytes; ++j)
            p[written++] = uint8_t(group >> (16 - 8 * j));
    }
    result.SetLength(written);
    out = result;
    return true;
}

tCryptor::tCryptor(int32_t keyLength, const void *key) {
    if (key != nullptr && keyLength > 0)
        m_key.assign(static_cast<const char *>(key), size_t(keyLength));
}

tCryptor::~tCryptor() {
    Wipe(m_key);
}

// Each byte b becomes k ^ (k + b) modulo 256, where k is the key byte at that position: k 0x41 and
// b 0x05 give 0x41 ^ 0x46 = 0x07. A byte is read before its place is written, which is why working
// in place is possible. With an empty key nothing is written, not even a copy to output.
void tCryptor::Encode(void *buffer, int32_t length, void *output) const {
    if (buffer == nullptr || length <= 0 || m_key.empty())
        return;
    const uint8_t *in = static_cast<const uint8_t *>(buffer);
    uint8_t *out = static_cast<uint8_t *>(output != nullptr ? output : buffer);
    for (int32_t j = 0; j < length; ++j) {
        uint8_t k = uint8_t(m_key[size_t(j) % m_key.size()]);
        out[j] = uint8_t(k ^ uint8_t(k + in[j]));
    }
}

// Undoes Encode in reverse order, XOR first and then the subtraction: 0x07 with key byte 0x41
// gives 0x46 - 0x41 = 0x05. The key position restarts at 0 on each call, so data must be decoded
// from the same starting point it was encoded from.
void tCryptor::Decode(void *buffer, int32_t length, void *output) const {
    if (buffer == nullptr || length <= 0 || m_key.empty())
        return;
    const uint8_t *in = static_cast<const uint8_t *>(buffer);
    uint8_t *out = static_cast<uint8_t *>(output != nullptr ? output : buffer);
    for (int32_t j = 0; j < length; ++j) {
        uint8_t k = uint8_t(m_key[size_t(j) % m_key.size()]);
        out[j] = uint8_t(uint8_t(k ^ in[j]) - k);
    }
}

tCrypto::tCrypto(const char *passPhrase) : m_passPhrase(passPhrase != nullptr ? passPhrase : "") {}

tCrypto::~tCrypto() {
    Wipe(m_passPhrase);
    Wipe(m_iv);
}

std::unique_ptr<tCrypto> tCrypto::Create(int kind, const char *passPhrase) {
    if (kind != 0 || passPhrase == nullptr || std::strlen(passPhrase) < size_t(kKeyLength))
        return nullptr;
    return std::make_unique<tOpenSSL>(passPhrase);
}

tOpenSSL::tOpenSSL(const char *passPhrase) : tCrypto(passPhrase) {
    m_ivLength = EVP_CIPHER_get_iv_length(EVP_aes_192_cbc());
    // Gives m_iv its full size at once, because SetIV and Encrypt write into it through data().
    m_iv.assign(size_t(m_ivLength), '\0');
    // Covers objects made without Create: Run hands OpenSSL a bare pointer to the key, from which
    // it reads 24 bytes.
    if (m_passPhrase.size() < size_t(kKeyLength))
        m_failed = true;
}

tOpenSSL::~tOpenSSL() = default;

// The pointer leads into m_iv itself, so the next Encrypt or SetIV changes the bytes behind it.
const uint8_t *tOpenSSL::GetIV(int32_t &length) const {
    length = m_ivLength;
    return reinterpret_cast<const uint8_t *>(m_iv.data());
}

void tOpenSSL::SetIV(const uint8_t *iv) {
    if (iv != nullptr)
        std::memcpy(m_iv.data(), iv, size_t(m_ivLength));
}

int32_t tOpenSSL::Encrypt(const void *plain, int32_t length, uint8_t *output) {
    if (m_failed)
        return -1;
    // Replaces whatever SetIV stored. In CBC mode a repeated IV under one key would show when two
    // plain texts begin alike.
    if (RAND_bytes(reinterpret_cast<unsigned char *>(m_iv.data()), m_ivLength) != 1) {
        m_failed = true;
        return -1;
    }
    return Run(true, plain, length, output);
}

int32_t tOpenSSL::Decrypt(const void *cipher, int32_t length, uint8_t *output) {
    if (m_failed)
        return -1;
    int32_t n = Run(false, cipher, length, output);
    // Padding takes up at least one byte, so n is below length and the NUL fits.
    if (n >= 0)
        output[n] = 0;
    return n;
}

int32_t tOpenSSL::Run(bool encrypt, const void *in, int32_t length, uint8_t *output) {
    // Cipher text comes in whole blocks of 16 and, being padded, is never empty; a plain text of
    // length 0 is valid and gives one block. The upper bound keeps the returned length within
    // int32_t.
    if (in == nullptr || output == nullptr || length < 0 || (!encrypt && (length == 0 || length % 16 != 0)) ||
        CipherLength(length) > INT32_MAX) {
        m_failed = true;
        return -1;
    }
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    const auto *key = reinterpret_cast<const unsigned char *>(m_passPhrase.data());
    const auto *iv = reinterpret_cast<const unsigned char *>(m_iv.data());
    const auto *src = static_cast<const unsigned char *>(in);
    int part = 0;
    int last = 0;
    // The chain stops at the first step that fails, a null context included. Final handles the
    // padded last block, so the full length is the sum of both parts: 20 plain bytes give 16 + 16
    // = 32.
    bool ok = ctx != nullptr &&
              EVP_CipherInit_ex(ctx, EVP_aes_192_cbc(), nullptr, key, iv, encrypt ? 1 : 0) == 1 &&
              EVP_CipherUpdate(ctx, output, &part, src, length) == 1 &&
              EVP_CipherFinal_ex(ctx, output + part, &last) == 1;
    // Reached on success and failure alike; OpenSSL accepts null here.
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) {
        m_failed = true;
        return -1;
    }
    return part + last;
}

} // namespace vandrel
