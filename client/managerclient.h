#pragma once

#include <cstdint>

#include "client/basicclient.h"

namespace vandrel {

// The administration connection to a server's monitor side (connection type '1'), on the data port or the
// monitor port, over a plain socket. The data client uses a short-lived one to learn the build of a server it
// has not met before. One thread at a time, like every client connection; results follow tBasicClient.
class tManagerClient : public tBasicClient, public tTrackedObject<MC_tManagerClient> {
public:
    // Port 0 means 7890.
    explicit tManagerClient(uint16_t port);
    ~tManagerClient() override;

    // The monitor hello, the challenge when the server sends one, the build (request 240) and, for servers
    // built after 20190100, the security level (request 249). 0 connected; -99 when the server is older
    // than 20050901 (closed again); the server's refusal status; -2 when the socket, the hello or the
    // challenge answer fails.
    int16_t RealConnect(const char *host);

    // The build text of the last connect whose hello was accepted (also after -99); empty before.
    const tString &GetTargetBuild() const { return targetBuild_; }

private:
    tString targetBuild_;
};

} // namespace vandrel
