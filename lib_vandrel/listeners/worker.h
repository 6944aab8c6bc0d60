#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "lib_base/sockserver.h"

namespace vandrel {

class tCommBuffer;
class tQORSockServer;

// One pooled worker of a listening server: it waits on the server's ready queue (connections whose hello has
// arrived whole) in slices of 2 seconds, serves each connection it takes on its own thread (CreateInstance)
// and goes back to waiting; a worker with an idle limit ends after that many seconds without a connection,
// and every worker ends when it is told to stop. Self-deleting; the server outlives it. The served
// connection is reached by other threads only under the worker's lock (thread lists, Terminate).
class tWThread : public tWThreadBase {
public:
    // idleLimitSeconds 0: waits until shutdown.
    tWThread(tQORSockServer *server, int idleLimitSeconds);
    ~tWThread() override;

    void Execute() override;
    const char *GetClassName() override { return "TWThread"; }
    // Stops the served connection, then the worker.
    void Terminate(bool force = false) override;

    // Serves one accepted connection until it ends: the hello (already read when given, else received
    // here), the TLS switch of a data connection on a TLS listener, admission by kind and the session object
    // that serves it. Owns the socket from here on.
    void CreateInstance(tSocketBase *socket, const std::vector<char> &hello = {});

private:
    // Sends the switch marker and runs the server side of the TLS handshake on the socket.
    bool AcceptSSL(tSocketBase &socket, tCommBuffer &buffer, const char *peer);

    tQORSockServer *server_;
    int idleLimit_;
    bool monitorOnly_;
};

// The refusal of the hello stage: a 6-byte message (length and status in the peer's byte order), then an
// orderly end so that it reaches the peer.
void RefuseConnection(tSocketBase &socket, tCommBuffer &buffer, int16_t status);

} // namespace vandrel
