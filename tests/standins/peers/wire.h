#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// The wire as the scripted peers see it: field kinds, decoded values, request layouts and scripted replies.
// Written apart from the library's message buffer on purpose, so that a fault there cannot hide itself in the
// peer that checks it.
namespace vandrel::standin {

enum class tField : uint8_t { Byte, I16, I32, F64, Text, Block };

// One decoded field. Byte, I16 and I32 keep their value in i, F64 in d, Text (without its NUL) and Block
// (the bytes behind the int32 length) in s.
struct tValue {
    tField kind = tField::Byte;
    int64_t i = 0;
    double d = 0;
    std::string s;

    bool operator==(const tValue &other) const;
};
tValue Byte(uint8_t v);
tValue I16(int16_t v);
tValue I32(int32_t v);
tValue F64(double v);
tValue Text(std::string v);
tValue Block(std::string v);
std::ostream &operator<<(std::ostream &out, const tValue &v);
std::ostream &operator<<(std::ostream &out, const std::vector<tValue> &values);

// The fields of one message in order; the last `optional` of them may be left out together from the end.
struct tLayout {
    std::vector<tField> fields;
    size_t optional = 0;
};

// Decodes bytes by a layout. Every field must lie whole inside the bytes (a text up to its NUL, a block's
// length not negative and not past the end) and nothing may be left over; otherwise fault says what is wrong
// and the result is false. swap reverses the numbers (a peer of the other byte order).
bool ParseFields(std::string_view bytes, const tLayout &layout, bool swap, std::vector<tValue> &out,
                 std::string &fault);

// One scripted answer: the payload behind the length prefix, and how it goes out. The defaults send one
// well-formed frame; the framing faults make the malformed replies a client must survive.
class tReply {
public:
    tReply &Short(int16_t v);
    tReply &Int(int32_t v);
    tReply &Double(double v);
    tReply &Byte(uint8_t v);
    tReply &Text(std::string_view v); // the text and its NUL
    tReply &Raw(std::string_view bytes);
    // Bytes the client does not read (the upper half of a wider status than it reads, say).
    tReply &Trailer(std::string_view bytes);
    // Marks the point reached so far as one where the reply may end (an optional field follows).
    tReply &Optional();

    // Sends this value as the length prefix instead of the true total length.
    tReply &Prefix(int64_t value);
    // Sends only the first n bytes of the framed message.
    tReply &Cut(size_t n);
    // Keeps only the first n bytes of the payload, with a length prefix that matches them.
    tReply &Truncate(size_t n);
    // The payload's length.
    size_t PayloadLength() const;
    // True when a reader of this layout can take the first n payload bytes as a whole, shorter reply: n is
    // marked Optional, only texts (which read empty when absent) follow it, or it lies in the trailer.
    bool EndsWholeAt(size_t n) const;
    // Closes the connection once the reply is out (or at once, with Silence).
    tReply &ThenClose();
    // Sends nothing at all.
    tReply &Silence();
    // Waits until the peer's ReleaseHeld before sending.
    tReply &Hold();
    tReply &Delay(int ms);

    // The bytes that go out, numbers reversed when swap is set.
    std::string Frame(bool swap) const;
    bool Silent() const { return silence_; }
    bool Closes() const { return close_; }
    bool Held() const { return hold_; }
    int DelayMs() const { return delayMs_; }

private:
    enum class tKind : uint8_t { Number, Text, Raw, Trailer, Mark };
    struct tPart {
        tKind kind;
        int width; // of a number
        uint64_t bits;
        std::string bytes;
    };
    std::vector<tPart> parts_;
    std::optional<int64_t> prefix_;
    std::optional<size_t> cut_;
    std::optional<size_t> truncate_;
    bool close_ = false;
    bool silence_ = false;
    bool hold_ = false;
    int delayMs_ = 0;
};

// A request as a peer received it.
struct tRequest {
    int connection = 0; // 1 for the first connection the peer accepted, and so on
    int16_t op = 0;     // kHelloOp for the hello, kAnswerOp for a challenge answer
    std::vector<tValue> fields;
    std::string frame; // the whole message as received, prefix included
};
inline constexpr int16_t kHelloOp = -1;
inline constexpr int16_t kAnswerOp = -2;

} // namespace vandrel::standin
