#include "lib_vandrel/monitor/sockmonitor.h"

#include "lib_base/consolelog.h"
#include "lib_base/os/osthread.h"
#include "lib_base/translate.h"
#include "lib_common/errorlog.h"
#include "lib_common/format.h"
#include "lib_common/handshake.h"
#include "lib_common/opcodes.h"
#include "lib_common/statuscodes.h"
#include "lib_vandrel/listeners/hello.h"
#include "lib_vandrel/qorglobals/qorglobals.h"
#include "lib_vandrel/qorglobals/sysinfo.h"

namespace vandrel {

namespace {

constexpr const char *kTag = "tMonitor";
// Requests that have begun to arrive get this long for the rest.
constexpr int kReceiveWaitSeconds = 30;

const char *Tr(const char *text) {
    return Translate("tMonitor", text);
}

} // namespace

tMonitor::tMonitor(std::unique_ptr<tCommBuffer> buffer) : buffer_(std::move(buffer)) {}

tMonitor::~tMonitor() = default;

void tMonitor::ExecuteOP(int16_t code) {
    tCommBuffer &b = *buffer_;
    switch (code) {
    case OP_BUILD:
        b.Reset();
        b.PutPChar(kProductBuildDate);
        return;
    case OP_BUILD2:
        b.Reset();
        b.PutString(GetBuildString());
        return;
    case OP_VERSION:
        b.Reset();
        b.PutPChar(kProductVersion);
        return;
    case OP_SECLEVEL: {
        tQORGlobals *globals = QORGlobals();
        b.Reset();
        b.PutInt(globals ? globals->Settings().SecurityLevel : 0);
        b.PutChar(static_cast<char>(globals ? globals->Settings().SecurePassword : 0));
        return;
    }
    default: {
        tString text;
        text.sprintf(Tr("[tMonitor::ExecuteOP] Unknow Operation 0x(%X) - Thread (%ld)\n"),
                     static_cast<unsigned>(static_cast<int>(code)), os::GetThreadId());
        LogError(text.c_str(), false, 0, 1);
        b.Reset();
        b.SetRetCode(UNKNOW_OPERATION);
        return;
    }
    }
}

tSockMonitor::tSockMonitor(std::unique_ptr<tCommBuffer> buffer) : tMonitor(std::move(buffer)) {}

tSockMonitor::~tSockMonitor() = default;

bool tSockMonitor::SendReply() {
    int total = Buffer().GetTotalLength();
    int sent = Send(Buffer().SetLengthPrefix(), total, 0);
    if (sent == total)
        return true;
    tString text;
    text.sprintf(Tr("Thread (%ld) communication failure. ( snd : %i, buffer size : %i )"), os::GetThreadId(),
                 sent, total);
    LogError(text.c_str());
    return false;
}

bool tSockMonitor::Admit() {
    tQORGlobals *globals = QORGlobals();
    const long thread = os::GetThreadId();
    tString peer;
    GetPeerName(peer);
    tString build;
    if (Buffer().GetUnread() > 0)
        Buffer().GetString(build);
    if (BuildNumber(build.c_str()) > kHandshakeBuild) {
        switch (
            RunChallenge(*GetSocket(), Buffer(), ReadHandshakeKeys(globals ? &globals->Config() : nullptr))) {
        case tChallengeResult::Passed:
            return true;
        case tChallengeResult::Wrong:
            Buffer().Reset();
            Buffer().SetRetCode(NO_USER_SECURITY);
            SendReply();
            EndOrderly();
            exitCode_ = 252;
            return false;
        case tChallengeResult::NoAnswer:
        case tChallengeResult::Failed:
            exitCode_ = 254;
            return false;
        }
    }
    if (globals != nullptr && globals->Settings().SecurityLevel > 0) {
        tString text;
        text.sprintf(Tr("Pellscope Thread (%ld) -- Connection Refused -- Handshake required -- IP (%s).\n"),
                     thread, peer.c_str());
        ConsoleLogPrintf("%s", text.c_str());
        Buffer().Reset();
        Buffer().SetRetCode(NO_USER_SECURITY);
        SendReply();
        EndOrderly();
        exitCode_ = 252;
        return false;
    }
    return true;
}

void tSockMonitor::Execute() {
    const long thread = os::GetThreadId();
    {
        tString peer;
        GetPeerName(peer);
        tString text;
        text.sprintf(Tr("Begin Pellscope Thread (%ld,%s,%s)\n"), thread, peer.c_str(), GetOSName().c_str());
        ConsoleLogTagged(kTag, text.c_str());
    }
    if (!Admit())
        return;
    tString system;
    QORCheckOS(system);
    Buffer().Reset();
    Buffer().SetRetCode(0);
    Buffer().PutString(GetOSName());
    Buffer().PutString(system);
    if (!SendReply())
        return;

    tThreadList *registry = QORGlobals() != nullptr ? QORGlobals()->GetRegistry() : nullptr;
    while (!IsTerminated() && !(registry != nullptr && registry->IsShuttingDown())) {
        if (!WaitForReceive(1, 0)) {
            if (IsConnected())
                continue;
            tString text;
            text.sprintf(Tr("[tMonitor] Thread (%ld) communication failure (ISCONNECTED)."), thread);
            LogError(text.c_str());
            return;
        }
        int result = Buffer().ReceiveMessage(*GetSocket(), 8192, kReceiveWaitSeconds, kReceiveWaitSeconds);
        if (result <= 0) {
            tString text;
            text.sprintf(Tr("Manager Thread (%ld) disconnected prematurely."), thread);
            LogError(text.c_str());
            break;
        }
        int16_t code = Buffer().GetShort();
        if (code == OP_DISCONNECT) {
            tString text;
            text.sprintf(Tr("End Pellscope Thread (%ld)\n"), thread);
            ConsoleLogTagged(kTag, text.c_str());
            exitCode_ = 1;
            return;
        }
        ExecuteOP(code);
        if (!SendReply())
            return;
    }
    tString text;
    text.sprintf(Tr("Exit Pellscope Thread (%ld) [TERMINATED]\n"), thread);
    ConsoleLogTagged(kTag, text.c_str());
    exitCode_ = 1;
}

} // namespace vandrel
