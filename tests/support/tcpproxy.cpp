/*
 * Relays TCP connections from a loopback port picked by the kernel to a target port, with one
 * accepting thread and two relay threads per connection, one for each direction. The relays of a
 * connection share an atomic telling which way bytes last went, and the server-to-client one also
 * watches a hold flag. A relayed connection's descriptors stay open until the destructor has
 * joined the threads; before that they are only shut down. mutex_ guards pairs_, relays_ and
 * cutText_.
 */
#include "tests/support/tcpproxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string_view>

namespace vandrel::test {

namespace {

int ConnectLoopback(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

} // namespace

tTcpProxy::tTcpProxy(uint16_t target) : target_(target) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // addr still holds port 0, so bind picks a free port and getsockname writes it back.
    if (::bind(listener_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        throw std::runtime_error("tcp proxy: cannot listen");
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

tTcpProxy::~tTcpProxy() {
    stop_.store(true);
    acceptor_.join();
    ::close(listener_);
    Cut(1);
    std::vector<std::thread> relays;
    {
        // Taken out under the lock but joined without it: a client's relay locks mutex_ in
        // TakeCut, and joining it with the lock held could wait forever.
        std::lock_guard<std::mutex> guard(mutex_);
        relays.swap(relays_);
    }
    for (std::thread &t : relays)
        t.join();
    std::lock_guard<std::mutex> guard(mutex_);
    for (const tPair &pair : pairs_) {
        ::close(pair.client);
        ::close(pair.server);
    }
}

// Closing here could let a descriptor number be reused while a relay still polls it, so the
// sockets are only shut down, which wakes both relays.
void tTcpProxy::Cut(int first) {
    std::lock_guard<std::mutex> guard(mutex_);
    for (const tPair &pair : pairs_) {
        if (pair.number >= first) {
            ::shutdown(pair.client, SHUT_RDWR);
            ::shutdown(pair.server, SHUT_RDWR);
        }
    }
}

void tTcpProxy::Hold(int number, bool held) {
    std::lock_guard<std::mutex> guard(mutex_);
    for (const tPair &pair : pairs_)
        if (pair.number == number)
            pair.held->store(held);
}

void tTcpProxy::CutWhenSent(const std::string &text) {
    std::lock_guard<std::mutex> guard(mutex_);
    cutText_ = text;
}

// Finding and clearing the text under one lock lets just one connection take the cut. The text
// must lie within a single received chunk to match.
bool tTcpProxy::TakeCut(const char *chunk, size_t size) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (cutText_.empty() || std::string_view(chunk, size).find(cutText_) == std::string_view::npos)
        return false;
    cutText_.clear();
    return true;
}

void tTcpProxy::AcceptLoop() {
    while (!stop_.load()) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        // Counted before the target is tried, so a refused connection uses up a number: with the
        // second of three blocked, the relayed ones are 1 and 3.
        const int number = ++accepted_;
        int server = blocked_.load() ? -1 : ConnectLoopback(target_);
        if (server < 0) {
            ::close(client);
            continue;
        }
        // Every piece goes on at once, as its sender wrote it.
        int on = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::lock_guard<std::mutex> guard(mutex_);
        auto held = std::make_shared<std::atomic<bool>>(false);
        pairs_.push_back(tPair{number, client, server, held});
        auto last = std::make_shared<std::atomic<int>>(0);
        relays_.emplace_back([this, client, server, last] { Relay(client, server, true, last, nullptr); });
        relays_.emplace_back(
            [this, client, server, last, held] { Relay(server, client, false, last, held); });
    }
}

// Ends on stop_, end of stream, an error or a taken cut, and then shuts both sockets down, which
// ends the opposite relay too. A client piece counts as a round trip unless the last piece was
// also the client's: client, client, server, client sets last to 1, 1, 2, 1 and counts two.
void tTcpProxy::Relay(int from, int to, bool toServer, std::shared_ptr<std::atomic<int>> last,
                      std::shared_ptr<std::atomic<bool>> held) {
    char chunk[16384];
    while (!stop_.load()) {
        if (held && held->load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        pollfd p{from, POLLIN, 0};
        const int ready = ::poll(&p, 1, 50);
        if (ready == 0)
            continue;
        if (ready < 0)
            break;
        // Held while it waited: what came stays unread.
        if (held && held->load())
            continue;
        const ssize_t n = ::recv(from, chunk, sizeof chunk, 0);
        if (n <= 0 || (toServer && TakeCut(chunk, static_cast<size_t>(n))))
            break;
        // Counted before the bytes go on, so that an answer the client has seen is counted.
        if (last->exchange(toServer ? 1 : 2) != 1 && toServer)
            ++roundTrips_;
        ssize_t sent = 0;
        while (sent < n) {
            // MSG_NOSIGNAL makes a gone peer an error here instead of a SIGPIPE that would end the
            // test program.
            const ssize_t w = ::send(to, chunk + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
            if (w <= 0)
                break;
            sent += w;
        }
        if (sent < n)
            break;
    }
    ::shutdown(to, SHUT_RDWR);
    ::shutdown(from, SHUT_RDWR);
}

} // namespace vandrel::test
