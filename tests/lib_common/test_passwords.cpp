/*
 * Covers the way passwords are stored, from plain text to a Base64 payload and back. The tests
 * also assemble payloads by hand, so that each kind of damage can be tried alone. Stored values
 * come in two forms, one marked by two leading backslashes and a scrambled one without the mark.
 * Keys are passed with the call or set for the whole process, and the test that sets them restores
 * the built-in pair.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "lib_base/memstream.h"
#include "lib_common/crypto.h"
#include "lib_common/passwords.h"

using namespace vandrel;

namespace {

// Builds a payload from its parts, with a correct check value unless told otherwise.
tString Payload(int32_t ivLength, const std::string &iv, int32_t cipherLength, const std::string &cipher,
                bool fixCrc = true, const std::string &trailer = "") {
    // The layout is 2 bytes of check value, 4 of IV length, the IV, 4 of cipher length and the
    // cipher text. The stated lengths are independent of the bytes written, so a case can make
    // them disagree.
    TMemoryStream s;
    s.WriteMSUint16(0);
    s.WriteMSInt(ivLength);
    s.Write(iv.data(), int32_t(iv.size()));
    s.WriteMSInt(cipherLength);
    s.Write(cipher.data(), int32_t(cipher.size()));
    s.Write(trailer.data(), int32_t(trailer.size()));
    // The check value covers what follows its own 2 bytes, so it is computed last and written over
    // the zero at offset 0.
    if (fixCrc)
        s.WriteMSUint16(uint16_t(PasswordCRC(s.GetBuffer() + 2, int32_t(s.GetDataLength()) - 2)), 0);
    return tBase64::Encode(s.GetBuffer(), int32_t(s.GetDataLength()));
}

tString Decode(const tString &text) {
    tString out;
    tBase64::Decode(text, out);
    return out;
}

} // namespace

TEST(Passwords, BuiltInKeysHaveTheirFixedShape) {
    const tPasswordKeys &keys = BuiltInPasswordKeys();
    EXPECT_EQ(keys.PassPhrase.size(), 27u);
    for (char c : keys.PassPhrase)
        EXPECT_TRUE(std::isalpha((unsigned char)c));
    EXPECT_EQ(keys.ScramblerKey.size(), 10u);
}

TEST(Passwords, RoundTripAndPayloadSizes) {
    const struct {
        int length;
        int cipher;
    } cases[] = {{1, 16}, {15, 16}, {16, 32}, {17, 32}, {2048, 2064}, {5000, 5008}};
    // Padding adds at least one byte, so a full block grows by another: 16 bytes become 32, and
    // 5000 become 5008. The 26 bytes on top are 2 + 4 + 16 + 4 for check value, IV length, IV and
    // cipher length.
    for (const auto &c : cases) {
        tString password(std::string(size_t(c.length), 'k').c_str());
        tString stored, back;
        ASSERT_TRUE(EncryptPassword(password, stored)) << c.length;
        tString payload = Decode(stored);
        EXPECT_EQ(payload.Length(), 26 + c.cipher) << c.length;
        ASSERT_TRUE(DecryptPassword(stored, back)) << c.length;
        EXPECT_EQ(back, password);
    }
    tString stored;
    ASSERT_TRUE(EncryptPassword(tString("fifteen-bytes!!"), stored));
    // 15 bytes pad to 16, and 26 + 16 = 42 bytes make 14 Base64 groups of 4 characters.
    EXPECT_EQ(stored.Length(), 56);
    EXPECT_EQ(Decode(stored).Length(), 42);
}

TEST(Passwords, SamePasswordTwiceGivesDifferentValues) {
    tString a, b, back;
    ASSERT_TRUE(EncryptPassword(tString("secret"), a));
    ASSERT_TRUE(EncryptPassword(tString("secret"), b));
    // The IV differs from call to call, so stored values cannot be compared to find out whether
    // two passwords are equal.
    EXPECT_NE(a, b);
    ASSERT_TRUE(DecryptPassword(b, back));
    EXPECT_STREQ(back.c_str(), "secret");
}

TEST(Passwords, EmptyPasswordAndEmptyValue) {
    tString out("x");
    EXPECT_TRUE(EncryptPassword(tString(), out));
    EXPECT_TRUE(out.IsEmpty());
    out = "x";
    EXPECT_TRUE(DecryptPassword(tString(), out));
    EXPECT_TRUE(out.IsEmpty());
}

TEST(Passwords, CheckValueIsTheWeightedSumOfSignedBytes) {
    const uint8_t bytes[] = {5, 0xFF, 3};
    // Each byte is multiplied by its index and taken as signed, so 0xFF counts as -1 and the sum
    // is 0 - 1 + 6 = 5.
    EXPECT_EQ(PasswordCRC(bytes, 3), 0 * 5 + 1 * -1 + 2 * 3);
    const uint8_t negative[] = {0, 0x80};
    EXPECT_EQ(PasswordCRC(negative, 2), -128);
    std::string big(300, char(0x7F));
    // sum of i*127 for i < 300 = 5695950, modulo 65536 = 59854, as signed 16-bit -5682
    EXPECT_EQ(PasswordCRC(reinterpret_cast<const uint8_t *>(big.data()), 300), int16_t(-5682));
}

TEST(Passwords, MalformedPayloadsAreRefusedAndNeverGiveAPassword) {
    tString good;
    ASSERT_TRUE(EncryptPassword(tString("secret"), good));
    tString payload = Decode(good);
    // The offsets follow from the layout: the IV starts after 2 + 4 bytes, the cipher text after 6
    // + 16 + 4.
    std::string iv(payload.c_str() + 6, 16);
    std::string cipher(payload.c_str() + 26, 16);
    tString tampered = payload;
    // Byte 30 lies in the cipher text, and the check value stays as it was, so the two no longer
    // agree.
    tampered.Data()[30] ^= 0x01;
    tString unfixedTamper = tBase64::Encode(tampered);

    const struct {
        const char *what;
        tString stored;
    } cases[] = {
        {"not Base64", tString("@@@@")},
        {"Base64 of wrong length", tString("QUJD")},
        {"too short for a payload", tBase64::Encode(tString("0123456789"))},
        {"check value wrong", unfixedTamper},
        {"IV length 15", Payload(15, iv.substr(0, 15), 16, cipher)},
        {"IV length 17", Payload(17, iv + "x", 16, cipher)},
        {"negative IV length", Payload(-16, iv, 16, cipher)},
        {"cipher length 0", Payload(16, iv, 0, "")},
        {"cipher length not a multiple of 16", Payload(16, iv, 15, cipher.substr(0, 15))},
        {"cipher length past the payload", Payload(16, iv, 32, cipher)},
        {"negative cipher length", Payload(16, iv, -16, cipher)},
        {"bytes behind the cipher text", Payload(16, iv, 16, cipher, true, "trailing")},
        // a fixed IV: with the random one the garbage would end in valid padding about once in 256 runs
        {"cipher of another key", Payload(16, std::string(16, 'I'), 16, std::string(16, 'Q'))},
    };
    for (const auto &c : cases) {
        // Old text in the output must not survive a failure, or a caller could take it for the
        // password.
        tString out("previous"), failure;
        EXPECT_FALSE(DecryptPassword(c.stored, out, BuiltInPasswordKeys(), failure)) << c.what;
        EXPECT_TRUE(out.IsEmpty()) << c.what;
        EXPECT_FALSE(failure.IsEmpty()) << c.what;
        EXPECT_EQ(DecodeStoredPassword(tString("\\\\") + c.stored, out, BuiltInPasswordKeys(), failure),
                  tSecretRead::Undecodable)
            << c.what;
    }
    // The same parts with the right structure decrypt, so the table above fails for the stated reason.
    tString out, failure;
    EXPECT_TRUE(DecryptPassword(Payload(16, iv, 16, cipher), out, BuiltInPasswordKeys(), failure));
    EXPECT_STREQ(out.c_str(), "secret");
}

TEST(Passwords, StoredFormsAndConfiguredKeys) {
    tPasswordKeys keys{"AnotherPassPhraseOfEnoughLength", "Keystone12"};
    tString stored, out, failure;
    ASSERT_TRUE(EncodeStoredPassword(tString("pw"), stored, keys));
    EXPECT_EQ(stored.Copy(0, 2), tString("\\\\"));
    EXPECT_EQ(DecodeStoredPassword(stored, out, keys, failure), tSecretRead::Found);
    EXPECT_STREQ(out.c_str(), "pw");
    // The built-in key cannot read it: a padding error, or (about once in 256 tries, when the garbage ends in
    // valid padding) some other text, never the password.
    tSecretRead read = DecodeStoredPassword(stored, out, BuiltInPasswordKeys(), failure);
    if (read == tSecretRead::Undecodable)
        EXPECT_TRUE(out.IsEmpty());
    else
        EXPECT_TRUE(read == tSecretRead::Found && out != tString("pw"));

    // Without the two backslashes a stored value is taken as scrambled. Scrambling works in place,
    // hence the char array.
    char legacy[] = "oldpass";
    ScramblePassword(legacy, 7, keys);
    EXPECT_EQ(DecodeStoredPassword(tString(legacy, 7), out, keys, failure), tSecretRead::Found);
    EXPECT_STREQ(out.c_str(), "oldpass");
    // An empty stored value is reported as Missing, so a caller can tell it from one that is there
    // but cannot be decoded.
    EXPECT_EQ(DecodeStoredPassword(tString(), out, keys, failure), tSecretRead::Missing);

    EXPECT_TRUE(EncodeStoredPassword(tString(), stored, keys));
    EXPECT_TRUE(stored.IsEmpty());
}

TEST(Passwords, ProcessWideKeysRefuseShortPhrases) {
    EXPECT_FALSE(SetPasswordKeys({"too short", "k"}));
    EXPECT_FALSE(SetPasswordKeys({"AnotherPassPhraseOfEnoughLength", ""}));
    // Neither refused call, one with a short phrase and one with an empty scrambler key, has
    // changed the keys in force.
    EXPECT_EQ(GetPasswordKeys().PassPhrase, BuiltInPasswordKeys().PassPhrase);
    tPasswordKeys keys{"AnotherPassPhraseOfEnoughLength", "Keystone12"};
    ASSERT_TRUE(SetPasswordKeys(keys));
    tString stored, out;
    ASSERT_TRUE(EncryptPassword(tString("pw"), stored));
    // Another key gives a padding error, or (about once in 256 tries, when the garbage ends in valid padding)
    // some other text: never the password.
    bool decoded = DecryptPassword(stored, out, BuiltInPasswordKeys());
    EXPECT_FALSE(decoded && out == "pw");
    EXPECT_TRUE(DecryptPassword(stored, out));
    EXPECT_STREQ(out.c_str(), "pw");
    // The keys belong to the process, so leaving them set would alter later tests that rely on the
    // default ones.
    ASSERT_TRUE(SetPasswordKeys(BuiltInPasswordKeys()));
}
