#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vandrel::test {

// A TCP relay on a free loopback port to a loopback target, for tests that cut connections under a client,
// silence its server or count its round trips. Connections are numbered from 1 in the order accepted. Cut
// closes those from a number on; while blocked, new connections are accepted and closed at once; while a
// connection is held, what its server sends waits in the relay, unread, and the connection stays open.
// Thread-safe.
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
    // Holds (or passes again) the server's bytes of the connection with that number.
    void Hold(int number, bool held);
    // Closes the next connection whose client sends a piece holding the text, instead of relaying that
    // piece: its client's statement meets a link lost under it. Once.
    void CutWhenSent(const std::string &text);
    int Accepted() const { return accepted_.load(); }
    // The round trips relayed, over every connection: each time a client sent bytes first or after its server
    // had sent some. Read it once the client has its answer (the relay has sent it on by then).
    int RoundTrips() const { return roundTrips_.load(); }
    void ResetRoundTrips() { roundTrips_.store(0); }

private:
    struct tPair {
        int number;
        int client;
        int server;
        std::shared_ptr<std::atomic<bool>> held;
    };
    void AcceptLoop();
    // Relays from one end to the other; `last` is the connection's direction of the last bytes relayed
    // (0 none, 1 to the server, 2 to the client), shared by its two relays; nothing is read while `held`.
    void Relay(int from, int to, bool toServer, std::shared_ptr<std::atomic<int>> last,
               std::shared_ptr<std::atomic<bool>> held);
    // Whether the piece a client sent holds the text of CutWhenSent (then no longer wanted).
    bool TakeCut(const char *chunk, size_t size);

    uint16_t target_;
    uint16_t port_ = 0;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<bool> blocked_{false};
    std::atomic<int> accepted_{0};
    std::atomic<int> roundTrips_{0};
    std::thread acceptor_;
    std::mutex mutex_;
    std::string cutText_; // CutWhenSent, under mutex_
    std::vector<tPair> pairs_;
    std::vector<std::thread> relays_;
};

} // namespace vandrel::test
