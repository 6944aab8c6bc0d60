/*
 * Turns clear passwords into stored text and back, using one process-wide key pair behind a mutex.
 * Encrypting builds a payload of check value, IV and cipher and encodes it as Base64; decrypting
 * verifies that layout before the cipher runs. The overloads without keys fetch a copy of the
 * shared pair and pass it on. The stored-value functions sit on top: they add or strip the marker,
 * and a value without it goes to the scrambler instead.
 */
#include "lib_common/passwords.h"

#include <openssl/crypto.h>

#include <mutex>
#include <vector>

#include "lib_base/consolelog.h"
#include "lib_base/memstream.h"
#include "lib_base/translate.h"
#include "lib_common/crypto.h"

namespace vandrel {

namespace {

// Payload offsets follow from these sizes: check value at 0, IV length at 2, IV at 6, cipher
// length at 22, cipher at 26.
constexpr int32_t kIVLength = 16;
// check value, IV length, IV, cipher length
constexpr int32_t kPayloadOverhead = 2 + 4 + kIVLength + 4;

std::mutex g_keysLock;
tPasswordKeys g_keys = BuiltInPasswordKeys();

const char *Text(const char *text) {
    return Translate("Passwords", text);
}

// A byte buffer that forgets its contents when it goes.
struct tSecretBytes {
    explicit tSecretBytes(size_t n) : bytes(n) {}
    // The optimiser may drop a plain memset on memory about to be freed, which OPENSSL_cleanse
    // prevents. The size is fixed at construction; growing the vector would free the old bytes
    // unwiped.
    ~tSecretBytes() {
        if (!bytes.empty())
            OPENSSL_cleanse(bytes.data(), bytes.size());
    }
    std::vector<uint8_t> bytes;
};

bool Refuse(tString &out, tString &failure, const char *text) {
    out.Clear();
    failure = Text(text);
    return false;
}

} // namespace

// The local static is built on the first call, so it is ready even when the initialiser of g_keys
// asks for it during start-up.
const tPasswordKeys &BuiltInPasswordKeys() {
    static const tPasswordKeys keys{"VandrelGatewayStoredSecrets", "Lanternfly"};
    return keys;
}

// Copies both strings under one lock, so a caller gets a matching pair and can use it while
// another thread installs new keys.
tPasswordKeys GetPasswordKeys() {
    std::lock_guard<std::mutex> guard(g_keysLock);
    return g_keys;
}

bool SetPasswordKeys(const tPasswordKeys &keys) {
    if (keys.PassPhrase.size() < 24 || keys.ScramblerKey.empty())
        return false;
    std::lock_guard<std::mutex> guard(g_keysLock);
    g_keys = keys;
    return true;
}

// Weights a byte by its index, so the one at index 0 adds nothing. Bytes count as signed: 7, 3,
// 0xFE gives 0 + 3 - 4 = -1. The sum is unsigned so that it wraps instead of overflowing. A null
// pointer or a length of 0 or less gives 0.
int16_t PasswordCRC(const uint8_t *bytes, int32_t length) {
    uint32_t sum = 0;
    for (int32_t i = 0; bytes != nullptr && i < length; ++i)
        sum += uint32_t(i) * uint32_t(int32_t(int8_t(bytes[i])));
    return int16_t(uint16_t(sum & 0xFFFF));
}

int16_t PasswordCRC(const tString &bytes) {
    return PasswordCRC(reinterpret_cast<const uint8_t *>(bytes.c_str()), bytes.Length());
}

bool EncryptPassword(const tString &password, tString &out) {
    return EncryptPassword(password, out, GetPasswordKeys());
}

bool EncryptPassword(const tString &password, tString &out, const tPasswordKeys &keys) {
    out.Clear();
    if (password.IsEmpty()) {
        ConsoleLogPrintf("[ERROR] %s", Text("*** Empty Password Error ***\n"));
        return true;
    }
    int64_t cipherLength = tCrypto::CipherLength(password.Length());
    // Base64 makes 4 characters of 3 bytes, rounded up: a 16-byte cipher gives 26 + 16 = 42 bytes
    // and 56 characters. The limit check adds one for the NUL.
    int64_t textLength = (kPayloadOverhead + cipherLength + 2) / 3 * 4;
    std::unique_ptr<tCrypto> crypto = tCrypto::Create(0, keys.PassPhrase.c_str());
    // The stored text is a string like any other: refuse what would not fit the thread's limit.
    if (crypto == nullptr || textLength + 1 > GetStringSizeLimit()) {
        ConsoleLogPrintf("[ERROR] %s", Text("*** Password Encryption Error ***\n"));
        return false;
    }
    tSecretBytes cipher{size_t(cipherLength)};
    int32_t n = crypto->Encrypt(password.c_str(), password.Length(), cipher.bytes.data());
    if (n <= 0) {
        ConsoleLogPrintf("[ERROR] %s", Text("*** Password Encryption Error ***\n"));
        return false;
    }
    int32_t ivLength = 0;
    const uint8_t *iv = crypto->GetIV(ivLength);
    TMemoryStream stream;
    // Reserves the two bytes of the check value. It covers everything after them, so it can be
    // filled in at offset 0 only once the rest is written.
    stream.WriteMSUint16(0);
    stream.WriteMSBuffer(iv, ivLength);
    stream.WriteMSBuffer(cipher.bytes.data(), n);
    int16_t crc = PasswordCRC(stream.GetBuffer() + 2, int32_t(stream.GetDataLength()) - 2);
    stream.WriteMSUint16(uint16_t(crc), 0);
    out = tBase64::Encode(stream.GetBuffer(), int32_t(stream.GetDataLength()));
    return true;
}

bool DecryptPassword(const tString &stored, tString &out, const tPasswordKeys &keys, tString &failure) {
    out.Clear();
    failure.Clear();
    if (stored.IsEmpty())
        return true;
    tString payload;
    if (!tBase64::Decode(stored, payload))
        return Refuse(out, failure, "*** Password Format Error ***\n");
    const int32_t size = payload.Length();
    if (size < kPayloadOverhead + 16)
        return Refuse(out, failure, "*** Password Format Error ***\n");
    TMemoryStream stream;
    stream.Write(payload.c_str(), size);
    const uint8_t *bytes = stream.GetBuffer();
    if (int16_t(stream.ReadMSUint16(0)) != PasswordCRC(bytes + 2, size - 2))
        return Refuse(out, failure, "*** Password CRC Error ***\n");
    // Absolute reads: the lengths are checked against the payload before anything is copied.
    int32_t ivLength = stream.ReadMSInt(2);
    if (ivLength != kIVLength)
        return Refuse(out, failure, "*** Password Format Error ***\n");
    int32_t cipherLength = stream.ReadMSInt(6 + kIVLength);
    // The cipher must fill the rest of the payload exactly, so trailing bytes and a length past
    // the end are both refused: 58 bytes of payload must announce 32.
    if (cipherLength <= 0 || cipherLength % 16 != 0 || cipherLength != size - kPayloadOverhead ||
        cipherLength >= GetStringSizeLimit())
        return Refuse(out, failure, "*** Password Format Error ***\n");
    std::unique_ptr<tCrypto> crypto = tCrypto::Create(0, keys.PassPhrase.c_str());
    if (crypto == nullptr)
        return Refuse(out, failure, "*** Password Decryption Error ***\n");
    crypto->SetIV(bytes + 6);
    // The vector starts zeroed and is one byte longer than the cipher, which leaves a NUL where
    // the string assignment below can stop.
    tSecretBytes plain{size_t(cipherLength) + 1};
    int32_t n = crypto->Decrypt(bytes + kPayloadOverhead, cipherLength, plain.bytes.data());
    if (n <= 0)
        return Refuse(out, failure, "*** Password Decryption Error ***\n");
    out = reinterpret_cast<const char *>(plain.bytes.data());
    return true;
}

bool DecryptPassword(const tString &stored, tString &out, const tPasswordKeys &keys) {
    if (stored.IsEmpty()) {
        out.Clear();
        ConsoleLogPrintf("[ERROR] %s", Text("*** Empty Password Error ***\n"));
        return true;
    }
    tString failure;
    bool ok = DecryptPassword(stored, out, keys, failure);
    if (!ok)
        ConsoleLogPrintf("[ERROR] %s", failure.c_str());
    return ok;
}

bool DecryptPassword(const tString &stored, tString &out) {
    return DecryptPassword(stored, out, GetPasswordKeys());
}

void ScramblePassword(char *buffer, int32_t length, const tPasswordKeys &keys) {
    tCryptor(int32_t(keys.ScramblerKey.size()), keys.ScramblerKey.data()).Encode(buffer, length);
}

void UnscramblePassword(char *buffer, int32_t length, const tPasswordKeys &keys) {
    tCryptor(int32_t(keys.ScramblerKey.size()), keys.ScramblerKey.data()).Decode(buffer, length);
}

tSecretRead DecodeStoredPassword(const tString &stored, tString &out, const tPasswordKeys &keys,
                                 tString &failure) {
    out.Clear();
    failure.Clear();
    if (stored.IsEmpty())
        return tSecretRead::Missing;
    if (stored.Length() >= 2 && stored.c_str()[0] == '\\' && stored.c_str()[1] == '\\') {
        if (!DecryptPassword(stored.Copy(2), out, keys, failure))
            return tSecretRead::Undecodable;
        return tSecretRead::Found;
    }
    // Legacy form: unscrambled over the value up to its first NUL.
    tString copy(stored.c_str());
    // This form has no check value, so a wrong scrambler key goes unnoticed here and still ends as
    // Found.
    UnscramblePassword(copy.Data(), copy.Length(), keys);
    out = copy;
    return tSecretRead::Found;
}

// Encrypts into a local text, so that the marker is added only when something follows it. An empty
// password is thus stored as an empty value, which reads back as Missing.
bool EncodeStoredPassword(const tString &password, tString &out, const tPasswordKeys &keys) {
    tString text;
    if (!EncryptPassword(password, text, keys)) {
        out.Clear();
        return false;
    }
    out.Clear();
    if (!text.IsEmpty()) {
        out = kPasswordMarker;
        out += text;
    }
    return true;
}

} // namespace vandrel
