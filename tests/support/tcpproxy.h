#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace vandrel::test {

// A TCP relay on a free loopback port to a loopback target, for tests that cut connections under a client.
// Connections are numbered from 1 in the order accepted. Cut closes those from a number on; while blocked,
// new connections are accepted and closed at once. Thread-safe.
class tTcpProxy {
public:
    explicit tTcpProxy(uint16_t target);
    ~tTcpProxy();
    tTcpProxy(const tTcpProxy &) = delete;
    tTcpProxy &operator=(const tTcpProxy &) = delete;

    uint16_t Port() const { return port_; }
    // Closes every relayed connection numbered first or later.
    void Cut(int first);
    void Block(bool blocked) { blocked_.store(blocked); }
    int Accepted() const { return accepted_.load(); }

private:
    struct tPair {
        int number;
        int client;
        int server;
    };
    void AcceptLoop();
    void Relay(int from, int to);

    uint16_t target_;
    uint16_t port_ = 0;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<bool> blocked_{false};
    std::atomic<int> accepted_{0};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<tPair> pairs_;
    std::vector<std::thread> relays_;
};

} // namespace vandrel::test
