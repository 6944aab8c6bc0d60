#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "lib_base/threads.h"
#include "lib_vandrel/listeners/hello.h"

namespace vandrel {

class tQORSockServer;
class tSocketBase;

// The one place where a listener's connections wait for their hello: it accepts every connection of the
// listening socket and reads all pending hellos with one epoll set, each bounded by its own 5-second
// deadline from the accept, so that silent or slow peers hold a descriptor and a few bytes but never a
// worker. A complete hello is handed to the listener's ready queue with the socket; a bad one is logged and
// closed, a late or broken one closed without a log. Nothing beyond the hello is read from a socket.
// A self-deleting registry thread, attached to its listener like a worker (the listener outlives it); it ends
// when the listening socket closes, the registry shuts down or it is terminated.
class tHelloGate : public tThread {
public:
    tHelloGate(tQORSockServer *server, int helloWaitMs = kHelloWaitMs);
    ~tHelloGate() override;

    void Execute() override;
    int32_t GetThreadType() override { return 7; }
    const char *GetClassName() override { return "tHelloGate"; }
    bool GetStatusFlag() override { return false; }
    void StatusNotifyA() override {}
    void StatusNotifyB() override {}
    void StatusNotifyC() override {}
    tString GetStatusText() override { return tString("HelloGate"); }
    tString GetStatusText2() override { return tString("THIS"); }

private:
    struct tPending {
        std::unique_ptr<tSocketBase> Socket;
        std::vector<char> Data;
        int32_t Length = 0; // the hello's length once its first 12 bytes are in, else 0
        tDeadline Deadline;
    };
    enum class tRead { More, Complete, Drop };

    void AcceptAll(int epoll);
    tRead ReadSome(tPending &pending);
    void Expire(int epoll);
    void Drop(int epoll, int fd);

    tQORSockServer *server_;
    int helloWaitMs_;
    std::map<int, tPending> pending_;
};

} // namespace vandrel
