/*
 * Plays both sides of the challenge exchange in one process: one side makes a challenge and sends
 * it scrambled, the other answers from the scrambled form, and the first checks that answer. Both
 * sides need the same pair of keys, one for the challenge and one for the answer. The last test
 * covers where the keys come from: the settings file or the built-in pair.
 */
#include "lib_common/handshake.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "lib_common/configcache.h"
#include "lib_common/crypto.h"
#include "lib_common/md5.h"

namespace vandrel {
namespace {

TEST(Handshake, ClientAnswerIsAcceptedAndTheChallengeIsScrambledPrintableText) {
    const tHandshakeKeys &keys = BuiltInHandshakeKeys();
    tChallenge challenge;
    ASSERT_TRUE(challenge.Make());
    std::string plain(challenge.Plain(), kChallengeLength);
    for (char c : plain)
        ASSERT_TRUE(c >= 32 && c <= 127) << int(c);

    char wire[kChallengeLength];
    challenge.Scrambled(keys, wire);
    EXPECT_NE(std::string(wire, kChallengeLength), plain);
    // What goes on the wire is the plain challenge scrambled with the 6-character key.
    tCryptor cryptor(6, keys.Challenge.data());
    char back[kChallengeLength];
    cryptor.Decode(wire, kChallengeLength, back);
    EXPECT_EQ(std::string(back, kChallengeLength), plain);

    char answer[kChallengeAnswerLength];
    // Only the scrambled form goes in, so AnswerChallenge has to recover the plain challenge with
    // the keys before it can hash it.
    AnswerChallenge(keys, wire, answer);
    EXPECT_TRUE(challenge.CheckAnswer(keys, answer));
    // The answer is the MD5 hex digest scrambled with the 8-character key.
    tMD5 md5;
    md5.Update(plain.data(), plain.size());
    md5.Final();
    char hex[33];
    md5.HexDigest(hex);
    tCryptor answerCryptor(8, keys.Answer.data());
    char expected[kChallengeAnswerLength];
    answerCryptor.Encode(hex, kChallengeAnswerLength, expected);
    EXPECT_EQ(std::string(answer, sizeof answer), std::string(expected, sizeof expected));

    tChallenge other;
    ASSERT_TRUE(other.Make());
    EXPECT_NE(std::string(other.Plain(), kChallengeLength), plain);
}

TEST(Handshake, WrongAnswersAreRefused) {
    const tHandshakeKeys &keys = BuiltInHandshakeKeys();
    tChallenge challenge;
    ASSERT_TRUE(challenge.Make());
    char wire[kChallengeLength];
    challenge.Scrambled(keys, wire);

    char answer[kChallengeAnswerLength];
    AnswerChallenge(keys, wire, answer);
    // One bit is flipped at the start, inside and at the end, to show that the comparison reaches
    // the whole length of the answer.
    for (int i : {0, 17, kChallengeAnswerLength - 1}) {
        char flipped[kChallengeAnswerLength];
        std::memcpy(flipped, answer, sizeof flipped);
        flipped[i] ^= 1;
        EXPECT_FALSE(challenge.CheckAnswer(keys, flipped)) << i;
    }
    // These keys have the right lengths, 6 and 8, so the refusal comes from their content.
    tHandshakeKeys otherKeys{"abcdef", "abcdefgh"};
    AnswerChallenge(otherKeys, wire, answer);
    EXPECT_FALSE(challenge.CheckAnswer(keys, answer));
}

TEST(Handshake, KeysComeFromTheSettingsWhenTheyHaveTheirLength) {
    auto dir = std::filesystem::temp_directory_path() / ("handshake-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    struct Case {
        const char *lines;
        std::string challenge, answer;
    };
    const tHandshakeKeys &builtIn = BuiltInHandshakeKeys();
    // Without settings, and with keys of 5 and 10 characters instead of 6 and 8, the built-in pair
    // is used; a key of the wrong length is not padded or cut.
    for (const Case &c :
         {Case{"", builtIn.Challenge, builtIn.Answer},
          Case{"HandshakeChallengeKey=zyxwvu\nHandshakeAnswerKey=12345678\n", "zyxwvu", "12345678"},
          Case{"HandshakeChallengeKey=short\nHandshakeAnswerKey=toolongkey\n", builtIn.Challenge,
               builtIn.Answer}}) {
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before tConfigCache opens it.
        std::ofstream(dir / "vandrel.ini") << "[General]\n" << c.lines;
        tConfigCache config((dir / "vandrel.ini").c_str());
        tHandshakeKeys keys = ReadHandshakeKeys(&config);
        EXPECT_EQ(keys.Challenge, c.challenge) << c.lines;
        EXPECT_EQ(keys.Answer, c.answer) << c.lines;
    }
    EXPECT_EQ(ReadHandshakeKeys(nullptr).Challenge, builtIn.Challenge);
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace vandrel
