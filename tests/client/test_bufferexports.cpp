// The exports that fill a caller's buffer from a server's text, for every size from 0 to the text's length
// + 1: each writes at most the size it was given, the NUL included, and under AddressSanitizer the bytes
// behind the buffer are poisoned, so a write past it stops the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client/include/kvapi.h"
#include "lib_common/opcodes.h"
#include "tests/client/kvapidir.h"
#include "tests/support/fakevandrel.h"

#if defined(__SANITIZE_ADDRESS__)
#define VANDREL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VANDREL_ASAN 1
#endif
#endif
#ifdef VANDREL_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace vandrel {
namespace {

using test::tFakePeer;
using test::tFakeVandrel;
using test::tWire;
using test::tWireReader;

constexpr char kFill = '~';
constexpr size_t kGuard = 32;

// A heap buffer of exactly size usable bytes, filled, with guard bytes behind it that ASan poisons.
class tExactBuffer {
public:
    explicit tExactBuffer(size_t size) : size_(size), bytes_(size + kGuard, kFill) {
#ifdef VANDREL_ASAN
        ASAN_POISON_MEMORY_REGION(bytes_.data() + size_, kGuard);
#endif
    }
    ~tExactBuffer() {
        Unpoison();
    }
    char *Data() {
        return bytes_.data();
    }
    // The guard bytes unchanged (checked once the call is over).
    bool GuardsIntact() {
        Unpoison();
        for (size_t k = size_; k < bytes_.size(); ++k)
            if (bytes_[k] != kFill)
                return false;
        return true;
    }
    // The buffer's bytes as the caller sees them.
    std::string Contents() const {
        return std::string(bytes_.data(), size_);
    }

private:
    void Unpoison() {
#ifdef VANDREL_ASAN
        ASAN_UNPOISON_MEMORY_REGION(bytes_.data() + size_, kGuard);
#endif
    }
    size_t size_;
    std::vector<char> bytes_;
};

struct tExport {
    const char *name;
    int16_t code;
    std::function<std::string(const std::string &text)> reply;
    std::function<int(void *handle, char *buffer, int size)> call;
    // The result for a text of this length in a buffer of this size.
    std::function<int(int length, int size)> expected;
    // Checkup copies nothing unless at least one character fits.
    bool untouchedBelowOneCharacter;
};

TEST(BufferExports, EverySizeGetsAtMostItsBytesNulIncluded) {
    const std::string text = "the text of the server 0123456789";
    const int length = static_cast<int>(text.size());
    auto textPlusOne = [](int n, int) { return n + 1; };
    const tExport exports[] = {
        {"ZQ_Checkup", OP_CHECKUP,
         [](const std::string &t) { return tWire().I16(int16_t(t.size())).Str(t).Bytes(); },
         [](void *h, char *b, int s) { return ZQ_Checkup(h, b, static_cast<int16_t>(s)); },
         [](int n, int s) { return std::max(0, std::min(n, s - 1)); }, true},
        {"ZQ_Config", OP_CONFIG, [](const std::string &t) { return tWire().I16(0).Str(t).Bytes(); },
         [](void *h, char *b, int s) { return ZQ_Config(h, "SHOW", b, static_cast<int16_t>(s)); },
         [](int, int) { return 0; }, false},
        {"ZQ_GetError", OP_GETERROR, [](const std::string &t) { return tWire().I16(-5).Str(t).Bytes(); },
         [](void *h, char *b, int s) { return ZQ_GetError(h, b, static_cast<int16_t>(s)); },
         [](int, int) { return -5; }, false},
        {"ZQ_InternalF", OP_INTERNALF, [](const std::string &t) { return tWire().Str(t).Bytes(); },
         [](void *h, char *b, int s) { return ZQ_InternalF(h, 'x', b, 0, static_cast<int16_t>(s)); },
         textPlusOne, false},
        {"ZQ_GetInfo", OP_GETINFO, [](const std::string &t) { return tWire().Str(t).Bytes(); },
         [](void *h, char *b, int s) { return ZQ_GetInfo(h, 'x', b, 0, static_cast<int16_t>(s)); },
         textPlusOne, false},
        {"ZQ_SqlReplay", OP_SQLREPLAY, [](const std::string &t) { return tWire().Str(t).Bytes(); },
         [](void *h, char *b, int s) { return ZQ_SqlReplay(h, 'x', b, 0, s); }, textPlusOne, false},
    };
    test::tKvapiDir dir;
    const tExport *current = nullptr;
    tFakeVandrel server({}, [&](int16_t code, tWireReader &, tFakePeer &peer) {
        if (current == nullptr || code != current->code)
            return false;
        return peer.SendFrame(current->reply(text));
    });
    void *handle = ZQ_GetQorConn(0, static_cast<int16_t>(server.Port()));
    ASSERT_EQ(ZQ_Connect(handle, "127.0.0.1", "POSTGRES/X", "u"), 0);
    for (const tExport &e : exports) {
        current = &e;
        for (int size = 0; size <= length + 1; ++size) {
            SCOPED_TRACE(std::string(e.name) + " size " + std::to_string(size));
            tExactBuffer buffer(static_cast<size_t>(size));
            EXPECT_EQ(e.call(handle, buffer.Data(), size), e.expected(length, size));
            EXPECT_TRUE(buffer.GuardsIntact());
            const int copied = std::max(0, std::min(length, size - 1));
            std::string want(static_cast<size_t>(size), kFill);
            if (size > 0 && !(e.untouchedBelowOneCharacter && copied == 0)) {
                want.replace(0, static_cast<size_t>(copied), text, 0, static_cast<size_t>(copied));
                want[static_cast<size_t>(copied)] = '\0';
            }
            EXPECT_EQ(buffer.Contents(), want);
        }
    }
    EXPECT_EQ(ZQ_IsConnected(handle), 1);
    EXPECT_EQ(ZQ_Release(handle), 0);
}

// A record number that no int64 holds is a broken reply: the connection goes (-88), nothing is undefined.
TEST(BufferExports, RecordNumbersBeyondInt64AreBrokenReplies) {
    test::tKvapiDir dir;
    double last = 3;
    tFakeVandrel server({}, [&](int16_t code, tWireReader &, tFakePeer &peer) {
        if (code == OP_OPEN) {
            tWire w;
            w.I16(0).I16(1).I32(4).I16(1).Str("A").U8('C').I16(4).I16(0);
            w.U8(1).U8(0).U8(0).F64(last).Str("IDX1").Str("A");
            return peer.SendFrame(w.Bytes());
        }
        if (code == OP_FIRST)
            return peer.SendFrame(tWire().I16(0).F64(last).Raw("AAAA").U8(0).U8(0).U8(1).F64(3).Bytes());
        return false;
    });
    for (double bad : {1e300, -1e300, 9223372036854775808.0, std::nan("")}) {
        SCOPED_TRACE(bad);
        void *handle = ZQ_GetQorConn(0, static_cast<int16_t>(server.Port()));
        ASSERT_EQ(ZQ_Connect(handle, "127.0.0.1", "POSTGRES/X", "u"), 0);
        last = bad;
        EXPECT_LT(ZQ_Open(handle, "T1", 0, 0), 0);
        EXPECT_EQ(ZQ_IsConnected(handle), 0);
        last = 3;
        ASSERT_EQ(ZQ_Connect(handle, "127.0.0.1", "POSTGRES/X", "u"), 0);
        const int16_t wa = ZQ_Open(handle, "T1", 0, 0);
        ASSERT_EQ(wa, 1);
        last = bad;
        EXPECT_EQ(ZQ_First(handle, wa), -88);
        EXPECT_EQ(ZQ_IsConnected(handle), 0);
        EXPECT_EQ(ZQ_Release(handle), 0);
    }
}

} // namespace
} // namespace vandrel
