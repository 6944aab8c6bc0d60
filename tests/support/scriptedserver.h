#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace vandrel::test {

// The bytes of one message written field by field in this host's (little-endian) order, as a peer that
// announced byte order '1' writes them.
class tWire {
public:
    tWire &I16(int16_t v) { return Put(&v, 2); }
    tWire &I32(int32_t v) { return Put(&v, 4); }
    tWire &F64(double v) { return Put(&v, 8); }
    tWire &U8(uint8_t v) { return Put(&v, 1); }
    // The text and its NUL.
    tWire &Str(const std::string &text) {
        bytes_.append(text);
        bytes_.push_back('\0');
        return *this;
    }
    tWire &Raw(const std::string &raw) {
        bytes_.append(raw);
        return *this;
    }
    const std::string &Bytes() const { return bytes_; }
    // The bytes behind a length prefix that counts itself.
    std::string Frame() const;

private:
    tWire &Put(const void *p, std::size_t n) {
        bytes_.append(static_cast<const char *>(p), n);
        return *this;
    }
    std::string bytes_;
};

// Reads the fields of a received payload in order; a read past the end sets Failed() and yields zeros.
class tWireReader {
public:
    explicit tWireReader(std::string payload) : bytes_(std::move(payload)) {}
    int16_t I16() { return Get<int16_t>(); }
    int32_t I32() { return Get<int32_t>(); }
    double F64() { return Get<double>(); }
    uint8_t U8() { return Get<uint8_t>(); }
    std::string Str();
    std::string Raw(std::size_t n);
    std::size_t Left() const { return bytes_.size() - pos_; }
    bool Failed() const { return failed_; }

private:
    template <class T> T Get() {
        T v{};
        if (Left() < sizeof(T)) {
            failed_ = true;
            return v;
        }
        std::memcpy(&v, bytes_.data() + pos_, sizeof(T));
        pos_ += sizeof(T);
        return v;
    }
    std::string bytes_;
    std::size_t pos_ = 0;
    bool failed_ = false;
};

// One accepted connection of a tScriptedServer; after StartTLS every send and receive goes through TLS.
class tFakePeer {
public:
    explicit tFakePeer(int fd) : fd_(fd) {}
    ~tFakePeer();
    tFakePeer(const tFakePeer &) = delete;
    tFakePeer &operator=(const tFakePeer &) = delete;

    // The next whole message, its payload without the prefix. False on close, time-out or a bad prefix.
    bool Receive(std::string &payload, int timeoutMs = 10000);
    bool Send(const std::string &bytes);
    bool SendFrame(const std::string &payload);
    // The server side of a TLS handshake on this connection.
    bool StartTLS(SSL_CTX *context);
    void Close();

private:
    int ReadSome(char *buffer, int size, int timeoutMs);
    bool ReadExactly(char *buffer, int size, int timeoutMs);
    int fd_;
    SSL *ssl_ = nullptr;
};

// A TCP server on a free loopback port that runs the test's handler for every accepted connection, each on
// a thread of its own; the connection is closed when the handler returns. The destructor stops accepting,
// closes what is still open and joins the threads.
class tScriptedServer {
public:
    using tHandler = std::function<void(tFakePeer &)>;
    explicit tScriptedServer(tHandler handler);
    ~tScriptedServer();
    tScriptedServer(const tScriptedServer &) = delete;
    tScriptedServer &operator=(const tScriptedServer &) = delete;

    uint16_t Port() const { return port_; }
    int Accepted() const { return accepted_.load(); }

private:
    void AcceptLoop();
    tHandler handler_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::thread acceptor_;
    std::mutex lock_;
    std::vector<std::thread> workers_;
    std::vector<int> open_;
};

// A throw-away self-signed TLS server context for the given host name (an EC key and certificate made in
// memory), with the certificate as PEM text for a client's CA file.
class tTestCertificate {
public:
    explicit tTestCertificate(const std::string &commonName);
    ~tTestCertificate();
    SSL_CTX *ServerContext() const { return context_; }
    const std::string &Pem() const { return pem_; }

private:
    SSL_CTX *context_ = nullptr;
    std::string pem_;
};

} // namespace vandrel::test
