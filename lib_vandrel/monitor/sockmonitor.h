#pragma once

#include <cstdint>
#include <memory>

#include "lib_base/sockserver.h"
#include "lib_common/commbuffer.h"

namespace vandrel {

// The request executor of a monitor session (hello kind '1', on the data port or the monitor port): the
// build, version and security requests that a client asks before anything else (240, 241, 246, 249); every
// other code answers -52. Owns the session's comm buffer; used by the session thread only.
class tMonitor {
public:
    explicit tMonitor(std::unique_ptr<tCommBuffer> buffer);
    virtual ~tMonitor();

    tCommBuffer &Buffer() { return *buffer_; }
    // Serves one request whose fields are in the buffer and leaves the reply there.
    void ExecuteOP(int16_t code);

protected:
    std::unique_ptr<tCommBuffer> buffer_;
};

// One monitor session: admission (the challenge for client builds after 20180605, refused without it when
// General/SecurityLevel is above 0), the first reply (status 0, the system name and the system block) and
// the request loop until request 254, a broken connection or the server's shutdown. Runs on the worker that
// accepted the connection; other threads only Terminate it.
class tSockMonitor : public tSockConn, public tMonitor {
public:
    explicit tSockMonitor(std::unique_ptr<tCommBuffer> buffer);
    ~tSockMonitor() override;

    void Execute() override;
    int32_t GetThreadType() override { return 10; }
    const char *GetClassName() override { return "sockConn"; }
    bool GetStatusFlag() override { return true; }
    void StatusNotifyA() override {}
    void StatusNotifyB() override {}
    void StatusNotifyC() override {}
    tString GetStatusText() override { return tString("(unknown)"); }
    tString GetStatusText2() override { return tString("(unknown)"); }

    // 1 after request 254 or a shutdown, 0 after a communication failure, 252 after a refused admission, 254
    // when no handshake answer came.
    int GetExitCode() const { return exitCode_; }

private:
    bool Admit();
    bool SendReply();

    int exitCode_ = 0;
};

} // namespace vandrel
