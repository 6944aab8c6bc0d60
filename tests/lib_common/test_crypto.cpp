/*
 * Checks the base64 coder, the keyed byte scrambler and the AES cipher object. The IV is not part
 * of the cipher text: a test reads it with GetIV after Encrypt and hands it to another object with
 * SetIV before Decrypt. The caller supplies the buffers, with room for up to 16 bytes of padding
 * when encrypting and for a closing zero when decrypting.
 */
#include <openssl/evp.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "lib_common/crypto.h"

using namespace vandrel;

namespace {
const char kPhrase[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0"; // 27 characters; the key is the first 24
}

TEST(Base64, Rfc4648Vectors) {
    const struct {
        const char *in;
        const char *out;
    } cases[] = {{"", ""},
                 {"f", "Zg=="},
                 {"fo", "Zm8="},
                 {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="},
                 {"fooba", "Zm9vYmE="},
                 {"foobar", "Zm9vYmFy"}};
    for (const auto &c : cases) {
        EXPECT_STREQ(tBase64::Encode(tString(c.in)).c_str(), c.out) << c.in;
        tString back;
        EXPECT_TRUE(tBase64::Decode(tString(c.out), back)) << c.out;
        EXPECT_STREQ(back.c_str(), c.in);
    }
}

TEST(Base64, BinaryRoundTrip) {
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes.push_back(char(i));
    // The length is passed because the first byte is zero and a C string would end there.
    tString text = tBase64::Encode(bytes.data(), int32_t(bytes.size()));
    tString back;
    ASSERT_TRUE(tBase64::Decode(text, back));
    ASSERT_EQ(back.Length(), 256);
    EXPECT_EQ(std::memcmp(back.c_str(), bytes.data(), 256), 0);
}

TEST(Base64, MalformedTextIsRefused) {
    // Zh== and Zm9= have the right shape but set bits that no byte uses: h is 33, binary 100001,
    // and its last four bits must be zero after a single byte.
    for (const char *bad : {"Zg=", "Zg", "Z===", "Zm9v!A==", "Zg==Zg==", "=Zg=", "Zh==", "Zm9=", " Zg="}) {
        // The old content shows that a refusal empties the output.
        tString out("previous");
        EXPECT_FALSE(tBase64::Decode(tString(bad), out)) << bad;
        EXPECT_TRUE(out.IsEmpty()) << bad;
    }
}

TEST(Cryptor, EveryByteValueRoundTripsAndEqualTextsScrambleEqually) {
    tCryptor cryptor(10, "Lanternfly");
    unsigned char plain[256], scrambled[256], back[256];
    for (int i = 0; i < 256; ++i)
        plain[i] = (unsigned char)i;
    cryptor.Encode(plain, 256, scrambled);
    EXPECT_NE(std::memcmp(plain, scrambled, 256), 0);
    cryptor.Decode(scrambled, 256, back);
    EXPECT_EQ(std::memcmp(plain, back, 256), 0);
    // In place, with the key restarting after its last byte.
    unsigned char a[20], b[20];
    std::memset(a, 'x', 20);
    cryptor.Encode(a, 20);
    // The key is 10 bytes long, so bytes 0 and 10 meet the same key byte and equal input gives two
    // equal halves.
    EXPECT_EQ(std::memcmp(a, a + 10, 10), 0);
    std::memset(b, 'x', 20);
    cryptor.Encode(b, 20);
    // No state carries over from one call to the next.
    EXPECT_EQ(std::memcmp(a, b, 20), 0);
    // output = k XOR (k + p)
    unsigned char one = 'A';
    tCryptor single(1, "B");
    single.Encode(&one, 1);
    // With k = 66 and p = 65 the sum is 131, and 66 XOR 131 is 193. The cast keeps the sum within
    // a byte.
    EXPECT_EQ(one, (unsigned char)('B' ^ (unsigned char)('B' + 'A')));
}

TEST(Cipher, CreateRefusesUnknownKindsAndShortPhrases) {
    EXPECT_NE(tCrypto::Create(0, kPhrase), nullptr);
    EXPECT_EQ(tCrypto::Create(1, kPhrase), nullptr);
    EXPECT_EQ(tCrypto::Create(0, "short phrase"), nullptr);
    EXPECT_EQ(tCrypto::Create(0, nullptr), nullptr);
}

TEST(Cipher, RoundTripSizesFreshIVAndOpenSSLAgreement) {
    auto crypto = tCrypto::Create(0, kPhrase);
    for (int n : {0, 1, 15, 16, 17, 100}) {
        std::string plain(size_t(n), 'p');
        uint8_t cipher[128], back[129];
        int32_t m = crypto->Encrypt(plain.data(), n, cipher);
        // Padding is added even to a full block: 15 bytes give 16, 16 give 32 and 100 give 112,
        // which fits the buffer of 128.
        EXPECT_EQ(m, 16 * (n / 16 + 1)) << n;
        int32_t ivLength = 0;
        const uint8_t *iv = crypto->GetIV(ivLength);
        ASSERT_EQ(ivLength, 16);

        // Independent decryption with the first 24 bytes of the phrase as the key.
        EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
        int a = 0, b = 0;
        ASSERT_EQ(EVP_DecryptInit_ex(ctx, EVP_aes_192_cbc(), nullptr, (const unsigned char *)kPhrase, iv), 1);
        ASSERT_EQ(EVP_DecryptUpdate(ctx, back, &a, cipher, m), 1);
        ASSERT_EQ(EVP_DecryptFinal_ex(ctx, back + a, &b), 1);
        EVP_CIPHER_CTX_free(ctx);
        EXPECT_EQ(std::string((char *)back, size_t(a + b)), plain);

        auto other = tCrypto::Create(0, kPhrase);
        other->SetIV(iv);
        // The filler proves that the zero at back[n] was written by Decrypt and was not there by
        // chance.
        std::memset(back, 'z', sizeof back);
        EXPECT_EQ(other->Decrypt(cipher, m, back), n);
        EXPECT_EQ(back[n], 0);
        EXPECT_EQ(std::string((char *)back, size_t(n)), plain);
    }
    uint8_t first[16], second[16], iv1[16];
    crypto->Encrypt("same", 4, first);
    int32_t len;
    // The IV is copied because the next Encrypt makes a new one, and the two are compared below.
    std::memcpy(iv1, crypto->GetIV(len), 16);
    crypto->Encrypt("same", 4, second);
    EXPECT_NE(std::memcmp(iv1, crypto->GetIV(len), 16), 0);
    EXPECT_NE(std::memcmp(first, second, 16), 0);
}

TEST(Cipher, FailureIsStickyAndWrongKeyFails) {
    auto crypto = tCrypto::Create(0, kPhrase);
    uint8_t cipher[16], back[17];
    ASSERT_EQ(crypto->Encrypt("secret", 6, cipher), 16);
    int32_t len;
    uint8_t iv[16];
    std::memcpy(iv, crypto->GetIV(len), 16);

    auto wrong = tCrypto::Create(0, "ZYXWVUTSRQPONMLKJIHGFEDCBA");
    wrong->SetIV(iv);
    int32_t r = wrong->Decrypt(cipher, 16, back);
    // A wrong key almost always breaks the padding; when it does, the object stays failed.
    if (r < 0) {
        EXPECT_TRUE(wrong->Failed());
        EXPECT_EQ(wrong->Encrypt("x", 1, cipher), -1);
    }
    auto bad = tCrypto::Create(0, kPhrase);
    // 15 bytes are not a whole number of 16-byte blocks, so this failure is certain, unlike the
    // wrong key above.
    EXPECT_EQ(bad->Decrypt(cipher, 15, back), -1);
    EXPECT_TRUE(bad->Failed());
    // The same call succeeded on a fresh object; after a failure a new one has to be created.
    EXPECT_EQ(bad->Encrypt("x", 1, cipher), -1);
}
