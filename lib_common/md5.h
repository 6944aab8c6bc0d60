#pragma once

#include <cstddef>
#include <cstdint>

namespace vandrel {

// MD5 digest (RFC 1321) with its lower-case hexadecimal form; used by the connection handshake and the
// client's query cache, never for secrets. One object per digest, used by one thread:
// Init, any number of Update, Final, then HexDigest.
class tMD5 {
public:
    tMD5() { Init(); }

    void Init();
    // No effect once finalized.
    void Update(const void *bytes, size_t length);
    // Pads, appends the bit count and stores the digest; no effect once finalized.
    void Final();
    // Writes 32 lower-case hexadecimal characters and a NUL (33 bytes); writes nothing before Final.
    void HexDigest(char *out) const;

    const uint8_t *Digest() const { return m_digest; }
    bool IsFinalized() const { return m_finalized; }

private:
    void Transform(const uint8_t block[64]);

    uint32_t m_state[4];
    uint32_t m_count[2]; // bit count, low half first
    uint8_t m_block[64];
    uint8_t m_digest[16];
    bool m_finalized;
};

} // namespace vandrel
