#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

namespace vandrel::bench {

// Blocking transfers of exactly n bytes; false when the peer ended or the socket failed.
inline bool ReadFully(int fd, char *p, int n) {
    while (n > 0) {
        ssize_t r = ::recv(fd, p, static_cast<size_t>(n), 0);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<int>(r);
    }
    return true;
}

inline bool WriteFully(int fd, const char *p, int n) {
    while (n > 0) {
        ssize_t r = ::send(fd, p, static_cast<size_t>(n), MSG_NOSIGNAL);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<int>(r);
    }
    return true;
}

// A connected loopback TCP pair, TCP_NODELAY on both ends: near is the connecting end, far the accepted one.
inline void LoopbackPair(int &near, int &far) {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
    near = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(near, reinterpret_cast<sockaddr *>(&address), sizeof address);
    far = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    int on = 1;
    ::setsockopt(near, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(far, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// One framed request sent whole and its reply received until its frame (a 4-byte length, then the status
// word) is complete: the reply's status, -32768 when the socket failed or the frame's length is out of range.
inline int16_t FramedExchange(int fd, const std::string &request) {
    char reply[4096];
    if (!WriteFully(fd, request.data(), static_cast<int>(request.size())))
        return -32768;
    int got = 0;
    int32_t length = 0;
    do {
        ssize_t r = ::recv(fd, reply + got, sizeof reply - static_cast<size_t>(got), 0);
        if (r <= 0)
            return -32768;
        got += static_cast<int>(r);
        if (got >= 4) {
            std::memcpy(&length, reply, 4);
            if (length < 6 || length > static_cast<int32_t>(sizeof reply))
                return -32768;
        }
    } while (got < 4 || got < length);
    int16_t status;
    std::memcpy(&status, reply + 4, 2);
    return status;
}

// The raw baseline of network round trips: a loopback TCP connection (TCP_NODELAY on both ends) whose far
// end, a thread of its own, sends back every message of `bytes` bytes as it is. One client thread.
class tRawEcho {
public:
    explicit tRawEcho(int bytes) : bytes_(bytes) {
        int server = -1;
        LoopbackPair(client_, server);
        echo_ = std::thread([server, bytes] {
            char buffer[4096];
            while (ReadFully(server, buffer, bytes) && WriteFully(server, buffer, bytes)) {
            }
            ::close(server);
        });
    }
    ~tRawEcho() {
        ::shutdown(client_, SHUT_RDWR);
        ::close(client_);
        echo_.join();
    }
    tRawEcho(const tRawEcho &) = delete;
    tRawEcho &operator=(const tRawEcho &) = delete;

    // One message there and back.
    bool RoundTrip() {
        char out[4096], in[4096];
        std::memset(out, 7, static_cast<size_t>(bytes_));
        return WriteFully(client_, out, bytes_) && ReadFully(client_, in, bytes_);
    }

private:
    int bytes_;
    int client_ = -1;
    std::thread echo_;
};

} // namespace vandrel::bench
