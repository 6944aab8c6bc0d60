#pragma once

#include <memory>

#include "lib_base/sockserver.h"
#include "lib_common/commbuffer.h"

namespace vandrel {

// A lock-server connection (hello kind '2') from another server instance or a lock client. This server
// offers no lock service to peers: the connection is ended orderly, without a reply, and logged. Built and
// run by the accepting worker like every connection object.
class tSockLockServer : public tSockConn {
public:
    explicit tSockLockServer(std::unique_ptr<tCommBuffer> buffer);
    ~tSockLockServer() override;

    void Execute() override;
    int32_t GetThreadType() override { return 24; }
    const char *GetClassName() override { return "sockConn"; }
    bool GetStatusFlag() override { return true; }
    void StatusNotifyA() override {}
    void StatusNotifyB() override {}
    void StatusNotifyC() override {}
    tString GetStatusText() override { return tString("(unknown)"); }
    tString GetStatusText2() override { return tString("(unknown)"); }

private:
    std::unique_ptr<tCommBuffer> buffer_;
};

} // namespace vandrel
