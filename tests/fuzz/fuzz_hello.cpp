// The first bytes a connection sends: the hello's prefix check, the loading of a whole hello and the data
// session's fields, and the challenge answer. A hello that passes the prefix check is read only inside its
// own length.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lib_common/commbuffer.h"
#include "lib_common/handshake.h"
#include "lib_vandrel/listeners/hello.h"

using namespace vandrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *bytes = reinterpret_cast<const char *>(data);
    if (size >= static_cast<size_t>(kHelloPrefixLength)) {
        int32_t length = 0;
        if (CheckHelloPrefix(bytes, length) == tHelloCheck::Good) {
            if (length < kHelloPrefixLength || length > kMaxHelloLength)
                abort();
            if (static_cast<size_t>(length) <= size) {
                tCommBuffer buffer;
                char kind = 0;
                LoadHello(buffer, bytes, length, kind);
                tDataHello hello;
                if (kind == '0' && ParseDataHello(buffer, hello) && hello.Build < 0)
                    abort();
            }
        }
    }
    // The same bytes as the answer to a challenge: only the right digest passes.
    static tChallenge *challenge = [] {
        auto *c = new tChallenge;
        c->Make();
        return c;
    }();
    char answer[kChallengeAnswerLength] = {};
    std::memcpy(answer, data, size < sizeof answer ? size : sizeof answer);
    char right[kChallengeAnswerLength];
    char scrambled[kChallengeLength];
    challenge->Scrambled(BuiltInHandshakeKeys(), scrambled);
    AnswerChallenge(BuiltInHandshakeKeys(), scrambled, right);
    const bool expected = std::memcmp(answer, right, sizeof right) == 0;
    if (challenge->CheckAnswer(BuiltInHandshakeKeys(), answer) != expected)
        abort();
    return 0;
}
