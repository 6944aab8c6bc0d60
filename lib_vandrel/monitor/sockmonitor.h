#pragma once

#include <cstdint>
#include <memory>
#include <set>

#include "lib_base/sockserver.h"
#include "lib_common/commbuffer.h"

namespace vandrel {

class tQORGlobals;

// The request executor of one monitor session (hello kind '1', on the data port or the monitor port): the
// session list, traces of data sessions, ending sessions, the error log, the ini file, lock information,
// switching new connections on and off, diagnostics. Before a successful administrative check (request 250)
// only the build, version and security requests and the check itself are served; every other request of the
// protocol is refused with -33 in its status position and changes nothing. A request whose fields break off
// gets -86 there. Unknown codes get -52. Owns the session's comm buffer; used by the session thread only.
class tMonitor {
public:
    explicit tMonitor(std::unique_ptr<tCommBuffer> buffer);
    virtual ~tMonitor();

    tCommBuffer &Buffer() { return *buffer_; }
    // Serves one request whose fields are in the buffer and leaves the reply there.
    void ExecuteOP(int16_t code);

    // Session settings read at admission.
    void SetMaxTraceCount(int32_t count) { maxTraceCount_ = count; }
    void SetVMAMemory(bool on) { vmaMemory_ = on; }
    void SetOwnThreadId(int32_t id) { ownThread_ = id; }
    bool IsAuthenticated() const { return authenticated_; }

    // What the end of a session undoes: the traces this session started, an open diagnostic file.
    void EndHook();

protected:
    tQORGlobals &Globals();

private:
    struct tOp;
    static const tOp *FindOp(int16_t code);
    // After the fields have been read: true (and the -86 reply written) when they broke off.
    bool Malformed(bool int32Status);
    tString ReadText();
    static int32_t ParseThread(const tString &text);

    void ROP_INFO();
    void ROP_STARTTRACE();
    void ROP_STOPTRACE();
    void ROP_TRACECOUNT();
    void ROP_GETTRACE();
    void ROP_KILLUSER();
    void ROP_KILLUSER2();
    void ROP_READLOG();
    void ROP_CLEARLOG();
    void ROP_READINISTR();
    void ROP_WRITEINISTR();
    void ROP_DELSECTION();
    void ROP_READINIINT();
    void ROP_WRITEINIINT();
    void ROP_LOCKINFO();
    void ROP_SET_CONNECTION_ENABLE();
    void ROP_IS_CONNECTION_ENABLED();
    void ROP_GETDIAGINFO();
    void ROP_GETDIAGLOG();
    void ROP_DIAGMISCINFO();
    void ROP_READCONFIGFILE();
    void ROP_WRITECONFIGFILE();
    void ROP_GETMODE();
    void ROP_SETMONITORALL();
    void ROP_AUTHENTICATE();

    void CloseDiagFile();
    // Reads the next part of the open diagnostic file into the reply text; false when nothing came.
    bool ReadDiagPart();

    std::unique_ptr<tCommBuffer> buffer_;
    bool vmaMemory_ = false;
    bool monitorAll_ = true;
    int diagFile_ = -1;
    int64_t diagRemaining_ = 0;
    tString replyText_;
    int32_t maxTraceCount_ = 1024;
    bool traceActive_ = false;
    int32_t tracedThread_ = 0;
    // Every session whose trace this monitor started and has not stopped.
    std::set<int32_t> traced_;
    int32_t ownThread_ = 0;
    bool authenticated_ = false;
};

// Whether a monitor peer may connect: the hosts of General/MonitorAllowHosts (comma-separated wildcard
// patterns) when it is set, else loopback and the configured MasterServer and MirrorServer.
bool MonitorPeerAllowed(tQORGlobals &globals, const char *address);

// One monitor session: admission (the peer check, the challenge for client builds after 20180605, refused
// without it when General/SecurityLevel is above 0), the first reply (status 0, the system name and the
// system block) and the request loop until request 254, a broken connection or the server's shutdown. Frames
// are bounded as on the data port. Runs on the worker that accepted the connection; other threads only
// Terminate it.
class tSockMonitor : public tSockConn, public tMonitor {
public:
    explicit tSockMonitor(std::unique_ptr<tCommBuffer> buffer);
    ~tSockMonitor() override;

    void Execute() override;
    bool OnAutoDelete() override;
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
    void Refuse(int16_t status);

    int exitCode_ = 0;
};

} // namespace vandrel
