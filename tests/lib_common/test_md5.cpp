/*
 * Compares tMD5 with known digests and with OpenSSL, feeding the data in one call or in pieces. An
 * object goes through a fixed order: Update as often as needed, then Final, then the digest. The
 * last test shows what calls outside that order do.
 */
#include <openssl/evp.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "lib_common/md5.h"

using vandrel::tMD5;

namespace {

std::string Hex(const std::string &text, size_t chunk = 0) {
    tMD5 md5;
    if (chunk == 0) {
        md5.Update(text.data(), text.size());
    } else {
        // The last piece may be shorter. For an empty text the loop does not run, so Final is
        // called without an Update.
        for (size_t i = 0; i < text.size(); i += chunk)
            md5.Update(text.data() + i, std::min(chunk, text.size() - i));
    }
    md5.Final();
    char out[33];
    md5.HexDigest(out);
    return out;
}

} // namespace

TEST(MD5, Rfc1321Vectors) {
    const struct {
        const char *in;
        const char *digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Hex(c.in), c.digest) << c.in;
        // Pieces of 7 bytes do not line up with the 64-byte block: the tenth covers bytes 63 to
        // 69.
        EXPECT_EQ(Hex(c.in, 7), c.digest) << "in pieces: " << c.in;
    }
}

TEST(MD5, AgreesWithOpenSSLAcrossBlockBoundaries) {
    std::string data;
    // Each pass hashes one byte more, so lengths such as 55, 56 and 64, where the padding changes,
    // are all met.
    for (int n = 0; n < 300; ++n) {
        unsigned char ref[EVP_MAX_MD_SIZE];
        unsigned len = 0;
        ASSERT_EQ(EVP_Digest(data.data(), data.size(), ref, &len, EVP_md5(), nullptr), 1);
        tMD5 md5;
        md5.Update(data.data(), data.size());
        md5.Final();
        ASSERT_EQ(std::memcmp(md5.Digest(), ref, 16), 0) << "length " << n;
        data.push_back(char(n * 37 + 11));
    }
}

TEST(MD5, HexDigestBeforeFinalLeavesBufferAndUpdateAfterFinalIsIgnored) {
    tMD5 md5;
    md5.Update("abc", 3);
    char out[33] = "untouched";
    md5.HexDigest(out);
    EXPECT_STREQ(out, "untouched");
    // From here the digest is fixed: the later Update and the second Final still leave the result
    // for "abc".
    md5.Final();
    md5.Update("more", 4);
    md5.Final();
    md5.HexDigest(out);
    EXPECT_STREQ(out, "900150983cd24fb0d6963f7d28e17f72");
}
