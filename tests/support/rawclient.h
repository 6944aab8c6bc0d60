#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "lib_common/handshake.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace vandrel::test {

// One message of the wire protocol, built or read field by field: a 4-byte total length (added when sent),
// then untagged fields: int16, int32 and doubles in the frame's byte order, single bytes, NUL-ended texts and
// raw bytes. Reading past the end yields zeros and sets Overrun().
class tFrame {
public:
    explicit tFrame(bool bigEndian = false) : bigEndian_(bigEndian) {}

    tFrame &Short(int16_t value) { return Number(&value, 2); }
    tFrame &Int(int32_t value) { return Number(&value, 4); }
    tFrame &Double(double value) { return Number(&value, 8); }
    tFrame &Char(char value) {
        payload_ += value;
        return *this;
    }
    // The text and its NUL.
    tFrame &Text(const std::string &text) {
        payload_ += text;
        payload_ += '\0';
        return *this;
    }
    tFrame &Bytes(const void *data, size_t n) {
        payload_.append(static_cast<const char *>(data), n);
        return *this;
    }

    int16_t GetShort();
    int32_t GetInt();
    double GetDouble();
    char GetChar();
    // The text up to its NUL (consumed too); the rest of the frame when no NUL follows (Overrun set).
    std::string GetText();
    std::string GetBytes(size_t n);
    size_t Remaining() const { return payload_.size() - pos_; }
    bool Overrun() const { return overrun_; }

    // The payload (what follows the length word) and the whole message with its length word.
    const std::string &Payload() const { return payload_; }
    std::string Wire() const;
    void SetPayload(std::string payload) {
        payload_ = std::move(payload);
        pos_ = 0;
        overrun_ = false;
    }
    bool BigEndian() const { return bigEndian_; }

private:
    tFrame &Number(const void *value, size_t n);
    bool Take(void *out, size_t n);

    bool bigEndian_;
    std::string payload_;
    size_t pos_ = 0;
    bool overrun_ = false;
};

// The session fields of a data hello.
struct tDataHelloFields {
    std::string Environment;
    std::string User = "tester";
    std::string OSUser = "osuser";
    std::string Computer = "testhost";
    std::string Build = "20220303";
    std::string AppPort;
    // The feature letters of the library (sent behind the port, empty or not, when not empty).
    std::string Features;
    // The reply time-out text (sent behind the feature letters when not empty).
    std::string ReplyTimeout;
    // With false, nothing follows the computer name (no flag byte, no build, no port).
    bool WithTail = true;
};

// A bare client of the server's protocol for tests: TCP to a loopback port, optional TLS after the switch
// marker (the server certificate is not verified), framed requests and replies, and the steps of a session's
// start: hello, challenge answer, login reply. Every wait is bounded; failures are results. One thread.
class tRawClient {
public:
    tRawClient() = default;
    ~tRawClient();
    tRawClient(const tRawClient &) = delete;
    tRawClient &operator=(const tRawClient &) = delete;

    bool Connect(uint16_t port, const char *host = "127.0.0.1");
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    // The socket of a plain connection, for callers that drive it themselves (benchmarks).
    int Handle() const { return fd_; }
    // Replies are read in this byte order.
    void SetBigEndian(bool bigEndian) { bigEndian_ = bigEndian; }

    bool SendRaw(const void *data, size_t n);
    bool SendRaw(const std::string &bytes) { return SendRaw(bytes.data(), bytes.size()); }
    bool Send(const tFrame &frame) { return SendRaw(frame.Wire()); }
    // Exactly n bytes within the time; false when fewer arrive.
    bool ReceiveRaw(std::string &out, size_t n, int timeoutMs = 10000);
    // One whole message (length word, then the rest); the length word must be 4..64 MiB.
    bool Receive(tFrame &reply, int timeoutMs = 10000);
    // True when the server ends the connection (end of stream or reset) within the time without sending
    // anything more; bytes it does send make it false.
    bool WaitClosed(int timeoutMs = 10000);

    // Hello messages as a client library writes them.
    static tFrame DataHello(const tDataHelloFields &fields, bool bigEndian = false);
    static tFrame MonitorHello(const std::string &build, bool bigEndian = false);
    static std::string EncipherEnvironment(const std::string &environment);

    // After a data hello to a TLS listener: reads the 9-byte switch marker, runs the TLS client handshake and
    // from then on sends and receives through it.
    bool StartTLS(int timeoutMs = 10000);
    bool IsTLS() const { return ssl_ != nullptr; }
    // Reads the 1028-byte challenge and sends the answer.
    bool AnswerChallenge(const tHandshakeKeys &keys = BuiltInHandshakeKeys(), int timeoutMs = 10000);

    // The whole start of a data session with a current client build: hello (and TLS when asked), challenge,
    // login reply. Returns the reply's status (-32768 when the exchange broke) and its text in text.
    int16_t Login(const tDataHelloFields &fields, std::string *text = nullptr, bool tls = false);
    int16_t Login(const std::string &environment, std::string *text = nullptr, bool tls = false);

    // A request and its reply.
    bool Call(const tFrame &request, tFrame &reply, int timeoutMs = 30000);
    // The code alone and the reply's leading status.
    int16_t CallStatus(int16_t code, int timeoutMs = 30000);
    // Ends the session with OP_DISCONNECT (no reply).
    bool Disconnect();

    tFrame Request(int16_t code) const {
        tFrame f(bigEndian_);
        f.Short(code);
        return f;
    }

private:
    int ReadSome(char *out, size_t n, int timeoutMs);
    bool WaitReadable(int timeoutMs);

    int fd_ = -1;
    bool bigEndian_ = false;
    SSL_CTX *ctx_ = nullptr;
    SSL *ssl_ = nullptr;
};

} // namespace vandrel::test
