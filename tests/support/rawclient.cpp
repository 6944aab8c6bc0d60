/*
 * Builds and reads length-prefixed messages and carries them over a TCP socket, in plain or
 * through TLS. A frame collects fields in its byte order and gets its length word when sent; a
 * received payload is put into a fresh frame and read from its start. Sending and receiving go
 * through SendRaw and ReadSome, which pick TLS as soon as an SSL object exists. A session runs in
 * a fixed order: connect, hello, optional TLS switch with a second hello, challenge answer, login
 * reply, then requests.
 */
#include "tests/support/rawclient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "lib_base/stringz.h"
#include "lib_common/passwords.h"

namespace vandrel::test {

namespace {

constexpr bool kHostLittle = std::endian::native == std::endian::little;

// Turns a value between host and frame order in place, in either direction; when both orders agree
// the bytes stay as they are.
void Order(void *bytes, size_t n, bool bigEndian) {
    if (bigEndian == !kHostLittle)
        return;
    std::reverse(static_cast<char *>(bytes), static_cast<char *>(bytes) + n);
}

// Never negative, because poll takes a negative time-out as a wait without end.
int RemainingMs(std::chrono::steady_clock::time_point deadline) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

} // namespace

// ---- tFrame

tFrame &tFrame::Number(const void *value, size_t n) {
    // Room for the widest field, a double; n must not exceed 8.
    char bytes[8];
    std::memcpy(bytes, value, n);
    Order(bytes, n, bigEndian_);
    payload_.append(bytes, n);
    return *this;
}

// On a short payload the value becomes zero and the position stays, so with one byte left GetShort
// gives 0 and a following GetChar still reads that byte.
bool tFrame::Take(void *out, size_t n) {
    if (Remaining() < n) {
        overrun_ = true;
        std::memset(out, 0, n);
        return false;
    }
    std::memcpy(out, payload_.data() + pos_, n);
    pos_ += n;
    Order(out, n, bigEndian_);
    return true;
}

int16_t tFrame::GetShort() {
    int16_t v;
    Take(&v, 2);
    return v;
}

int32_t tFrame::GetInt() {
    int32_t v;
    Take(&v, 4);
    return v;
}

double tFrame::GetDouble() {
    double v;
    Take(&v, 8);
    return v;
}

char tFrame::GetChar() {
    if (Remaining() < 1) {
        overrun_ = true;
        return 0;
    }
    return payload_[pos_++];
}

std::string tFrame::GetText() {
    size_t nul = payload_.find('\0', pos_);
    if (nul == std::string::npos) {
        overrun_ = true;
        std::string rest = payload_.substr(pos_);
        pos_ = payload_.size();
        return rest;
    }
    std::string text = payload_.substr(pos_, nul - pos_);
    pos_ = nul + 1;
    return text;
}

std::string tFrame::GetBytes(size_t n) {
    if (Remaining() < n) {
        overrun_ = true;
        n = Remaining();
    }
    std::string out = payload_.substr(pos_, n);
    pos_ += n;
    return out;
}

std::string tFrame::Wire() const {
    // The length counts its own four bytes: a request of a code alone has a payload of 2 and a
    // length of 6.
    uint32_t length = static_cast<uint32_t>(payload_.size() + 4);
    char prefix[4];
    std::memcpy(prefix, &length, 4);
    Order(prefix, 4, bigEndian_);
    return std::string(prefix, 4) + payload_;
}

// ---- tRawClient

tRawClient::~tRawClient() {
    Close();
}

bool tRawClient::Connect(uint16_t port, const char *host) {
    Close();
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    ::inet_pton(AF_INET, host, &addr.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        Close();
        return false;
    }
    // Sends small requests at once instead of holding them back until earlier data is
    // acknowledged.
    int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return true;
}

void tRawClient::Close() {
    // The SSL object does not own the socket, so the descriptor is closed separately below.
    // Resetting each member makes a second Close harmless and lets Connect start afresh.
    if (ssl_ != nullptr) {
        SSL_free(ssl_);
        ssl_ = nullptr;
    }
    if (ctx_ != nullptr) {
        SSL_CTX_free(ctx_);
        ctx_ = nullptr;
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool tRawClient::WaitReadable(int timeoutMs) {
    // Bytes that TLS has already decrypted are no longer in the socket, so poll would not report
    // them.
    if (ssl_ != nullptr && SSL_pending(ssl_) > 0)
        return true;
    pollfd p{fd_, POLLIN, 0};
    for (;;) {
        int r = ::poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        return r > 0;
    }
}

// Gives the number of bytes read, 0 when the connection has ended or failed, and -2 when nothing
// came in time or no socket is open. WaitClosed depends on 0 and -2 staying distinct.
int tRawClient::ReadSome(char *out, size_t n, int timeoutMs) {
    if (fd_ < 0 || !WaitReadable(timeoutMs))
        return -2;
    if (ssl_ != nullptr) {
        int r = SSL_read(ssl_, out, static_cast<int>(n));
        if (r <= 0) {
            int e = SSL_get_error(ssl_, r);
            return e == SSL_ERROR_WANT_READ ? -2 : 0;
        }
        return r;
    }
    ssize_t r = ::recv(fd_, out, n, 0);
    if (r < 0)
        return errno == EAGAIN || errno == EINTR ? -2 : 0;
    return static_cast<int>(r);
}

bool tRawClient::SendRaw(const void *data, size_t n) {
    if (fd_ < 0)
        return false;
    const char *p = static_cast<const char *>(data);
    while (n > 0) {
        if (ssl_ != nullptr) {
            int r = SSL_write(ssl_, p, static_cast<int>(n));
            if (r <= 0)
                return false;
            p += r;
            n -= static_cast<size_t>(r);
            continue;
        }
        // MSG_NOSIGNAL turns a write to a closed connection into an error result; otherwise
        // SIGPIPE could end the test process.
        ssize_t r = ::send(fd_, p, n, MSG_NOSIGNAL);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool tRawClient::ReceiveRaw(std::string &out, size_t n, int timeoutMs) {
    out.clear();
    // One deadline covers all the chunks, so a peer that sends byte by byte cannot renew the
    // time-out.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char chunk[65536];
    while (out.size() < n) {
        // Asks for no more than is still missing: nothing is buffered between calls, so bytes of
        // the next message must stay unread.
        int r = ReadSome(chunk, std::min(sizeof chunk, n - out.size()), RemainingMs(deadline));
        if (r <= 0)
            return false;
        out.append(chunk, static_cast<size_t>(r));
    }
    return true;
}

bool tRawClient::Receive(tFrame &reply, int timeoutMs) {
    reply = tFrame(bigEndian_);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string prefix;
    if (!ReceiveRaw(prefix, 4, timeoutMs))
        return false;
    uint32_t length;
    std::memcpy(&length, prefix.data(), 4);
    Order(&length, 4, bigEndian_);
    // A length below 4 would wrap around in the subtraction below; exactly 4 is a message with an
    // empty payload.
    if (length < 4 || length > 64u * 1048576u)
        return false;
    std::string payload;
    // The payload gets what the prefix left of the time, but at least 1 ms, so that data already
    // there is still read when the prefix took it all.
    if (!ReceiveRaw(payload, length - 4, std::max(1, RemainingMs(deadline))))
        return false;
    reply.SetPayload(std::move(payload));
    return true;
}

bool tRawClient::WaitClosed(int timeoutMs) {
    // A byte that does arrive is consumed here, so the connection can't be read as whole messages
    // afterwards.
    char byte;
    int r = ReadSome(&byte, 1, timeoutMs);
    return r == 0;
}

tFrame tRawClient::DataHello(const tDataHelloFields &fields, bool bigEndian) {
    tFrame hello(bigEndian);
    const char signature[6] = {'\xAE', 'Q', 'O', 'R', '\xAE', '\0'};
    // '1' says that the frame's byte order is the host's own: on a little-endian host a
    // little-endian frame carries '1' and a big-endian one '0'.
    hello.Bytes(signature, 6).Char(kHostLittle == !bigEndian ? '1' : '0');
    hello.Char('0').Text(fields.Environment).Text(fields.User).Text(fields.OSUser).Text(fields.Computer);
    if (fields.WithTail) {
        hello.Char('1').Text(fields.Build);
        // The tail fields are told apart by position alone, so a later one forces the earlier ones
        // out even when empty. With only ReplyTimeout set, port and features each go as a lone
        // NUL.
        const bool behindFeatures = !fields.ReplyTimeout.empty();
        if (!fields.AppPort.empty() || !fields.Features.empty() || behindFeatures)
            hello.Text(fields.AppPort);
        if (!fields.Features.empty() || behindFeatures)
            hello.Text(fields.Features);
        if (behindFeatures)
            hello.Text(fields.ReplyTimeout);
    }
    return hello;
}

tFrame tRawClient::MonitorHello(const std::string &build, bool bigEndian) {
    tFrame hello(bigEndian);
    const char signature[6] = {'\xAE', 'Q', 'O', 'R', '\xAE', '\0'};
    hello.Bytes(signature, 6).Char(kHostLittle == !bigEndian ? '1' : '0').Char('1');
    if (!build.empty())
        hello.Text(build);
    return hello;
}

std::string tRawClient::EncipherEnvironment(const std::string &environment) {
    tString out;
    // A failure gives an empty string, which Login sends on as the environment without a check.
    if (!EncryptPassword(tString(environment.c_str()), out))
        return std::string();
    return out.c_str();
}

bool tRawClient::StartTLS(int timeoutMs) {
    std::string marker;
    if (!ReceiveRaw(marker, 9, timeoutMs))
        return false;
    // The marker is framed like a message: a length word of 9 that counts itself, then five bytes.
    // Only the length word depends on the byte order.
    static const char expected[9] = {9, 0, 0, 0, '\xAE', 'S', 'S', 'L', '\xAE'};
    std::string want(expected, 9);
    if (bigEndian_)
        std::reverse(want.begin(), want.begin() + 4);
    if (marker != want)
        return false;
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (ctx_ == nullptr)
        return false;
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_NONE, nullptr);
    ssl_ = SSL_new(ctx_);
    if (ssl_ == nullptr || SSL_set_fd(ssl_, fd_) != 1)
        return false;
    // SSL_connect reads the socket itself, without WaitReadable, so a receive time-out bounds its
    // waits; 1500 ms becomes 1 s and 500000 µs. It is taken off again afterwards.
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    bool ok = SSL_connect(ssl_) == 1;
    timeval none{0, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
    if (!ok) {
        // Stale entries in the thread's error queue would mislead a later SSL_get_error. Dropping
        // ssl_ makes IsTLS() false again, while the context stays until Close.
        ERR_clear_error();
        SSL_free(ssl_);
        ssl_ = nullptr;
    }
    return ok;
}

bool tRawClient::AnswerChallenge(const tHandshakeKeys &keys, int timeoutMs) {
    tFrame challenge(bigEndian_);
    if (!Receive(challenge, timeoutMs) || challenge.Remaining() != static_cast<size_t>(kChallengeLength))
        return false;
    char answer[kChallengeAnswerLength];
    // Qualified because the member function of the same name hides the free one.
    vandrel::AnswerChallenge(keys, challenge.Payload().data(), answer);
    tFrame reply(bigEndian_);
    reply.Bytes(answer, sizeof answer);
    return Send(reply);
}

int16_t tRawClient::Login(const tDataHelloFields &fields, std::string *text, bool tls) {
    constexpr int16_t kBroken = -32768;
    tFrame hello = DataHello(fields, bigEndian_);
    if (!Send(hello))
        return kBroken;
    // The first hello went out in plain and only brings the switch marker; the session's hello is
    // sent again inside TLS.
    if (tls && (!StartTLS() || !Send(hello)))
        return kBroken;
    // Builds up to kHandshakeBuild go straight to the login reply, without waiting for a
    // challenge.
    if (std::atoi(fields.Build.c_str()) > kHandshakeBuild && !AnswerChallenge())
        return kBroken;
    tFrame reply;
    if (!Receive(reply, 60000))
        return kBroken;
    int16_t status = reply.GetShort();
    std::string message = reply.GetText();
    if (text != nullptr)
        *text = message;
    return status;
}

int16_t tRawClient::Login(const std::string &environment, std::string *text, bool tls) {
    tDataHelloFields fields;
    fields.Environment = EncipherEnvironment(environment);
    return Login(fields, text, tls);
}

// Replies are matched to requests by order alone, so after a time-out a late reply would be taken
// for the answer to the next request.
bool tRawClient::Call(const tFrame &request, tFrame &reply, int timeoutMs) {
    return Send(request) && Receive(reply, timeoutMs);
}

int16_t tRawClient::CallStatus(int16_t code, int timeoutMs) {
    tFrame reply;
    if (!Call(Request(code), reply, timeoutMs))
        return -32768;
    return reply.GetShort();
}

// Leaves the socket open, so that the caller can still wait for the server to close it.
bool tRawClient::Disconnect() {
    return Send(Request(254));
}

} // namespace vandrel::test
