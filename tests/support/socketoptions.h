#pragma once

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace vandrel::test {

// The dead-peer options of a TCP socket as the system holds them (the user time-out in milliseconds).
struct tKeepAliveOptions {
    int KeepAlive = -1, Idle = -1, Interval = -1, Count = -1, UserTimeoutMs = -1;
    bool operator==(const tKeepAliveOptions &) const = default;
};

inline tKeepAliveOptions KeepAliveOptionsOf(int fd) {
    tKeepAliveOptions o;
    auto get = [fd](int level, int option, int &value) {
        socklen_t length = sizeof value;
        ::getsockopt(fd, level, option, &value, &length);
    };
    get(SOL_SOCKET, SO_KEEPALIVE, o.KeepAlive);
    get(IPPROTO_TCP, TCP_KEEPIDLE, o.Idle);
    get(IPPROTO_TCP, TCP_KEEPINTVL, o.Interval);
    get(IPPROTO_TCP, TCP_KEEPCNT, o.Count);
    get(IPPROTO_TCP, TCP_USER_TIMEOUT, o.UserTimeoutMs);
    return o;
}

// A TCP socket of this process whose peer has port peerPort and, when localPort is above 0, whose own end has
// that port; waits up to timeoutMs for it to appear. -1 when none does.
inline int FindOwnSocket(int peerPort, int localPort = 0, int timeoutMs = 5000) {
    auto port = [](int fd, bool peer) {
        sockaddr_in a{};
        socklen_t length = sizeof a;
        int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr *>(&a), &length)
                      : ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length);
        return rc == 0 && a.sin_family == AF_INET ? ntohs(a.sin_port) : -1;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        if (DIR *dir = ::opendir("/proc/self/fd")) {
            int found = -1;
            while (dirent *entry = ::readdir(dir)) {
                const int fd = std::atoi(entry->d_name);
                if (entry->d_name[0] != '.' && port(fd, true) == peerPort &&
                    (localPort <= 0 || port(fd, false) == localPort))
                    found = fd;
            }
            ::closedir(dir);
            if (found >= 0)
                return found;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return -1;
}

} // namespace vandrel::test
