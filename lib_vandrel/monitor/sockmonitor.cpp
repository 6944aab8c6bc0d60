/*
 * Serves one administration session over a socket: it decides whether the peer may connect, sends
 * a greeting, then reads requests and answers them one at a time. Execute drives the order: Admit,
 * the first reply, then a loop of receive, ExecuteOP and SendReply. Request and reply share one
 * comm buffer, so a request's fields have to be read before the buffer is reset for the answer.
 * The authenticated_ flag, set by the administrative check, opens the handler table and raises the
 * frame limit. EndHook takes back the traces and the diagnostic file when the session ends.
 */
#include "lib_vandrel/monitor/sockmonitor.h"

#include <netdb.h>
#include <openssl/crypto.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib_base/assertexp.h"
#include "lib_base/consolelog.h"
#include "lib_base/misc.h"
#include "lib_base/os/osthread.h"
#include "lib_base/translate.h"
#include "lib_common/configcache.h"
#include "lib_common/errorlog.h"
#include "lib_common/format.h"
#include "lib_common/handshake.h"
#include "lib_common/opcodes.h"
#include "lib_common/statuscodes.h"
#include "lib_vandrel/dbserver/dbserverlist.h"
#include "lib_vandrel/listeners/hello.h"
#include "lib_vandrel/qorglobals/admincheck.h"
#include "lib_vandrel/qorglobals/qorglobals.h"
#include "lib_vandrel/qorglobals/sysinfo.h"

namespace vandrel {

namespace {

constexpr const char *kTag = "tMonitor";
// Requests that have begun to arrive get this long for the rest.
constexpr int kReceiveWaitSeconds = 30;
// A failed administrative check answers after this pause.
constexpr int kFailedCheckDelayMs = 1000;
// The largest frame before the administrative check: that of request 250 (the code, a user and a password).
constexpr int32_t kPreLoginMaxMessage = 4096;

const char *Tr(const char *text) {
    return Translate("tMonitor", text);
}

// The bytes are overwritten before Clear, while the pointer and length still describe them.
// OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is not read
// again.
void Wipe(tString &text) {
    if (!text.IsEmpty())
        OPENSSL_cleanse(text.Data(), static_cast<size_t>(text.Length()));
    text.Clear();
}

bool IsLoopbackAddress(const char *address) {
    return std::strncmp(address, "127.", 4) == 0;
}

// The configured host names the address (as written, or through name resolution).
bool NamesAddress(const tString &host, const char *address) {
    // A server that is not configured matches no peer.
    if (host.IsEmpty())
        return false;
    // The literal comparison comes first, so a host configured as a numeric address costs no name
    // lookup.
    if (std::strcmp(host.c_str(), address) == 0)
        return true;
    addrinfo hints{};
    // Only IPv4 results are asked for; a host that has IPv6 addresses alone does not match here.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0)
        return false;
    bool found = false;
    // A host name may resolve to several addresses, and one match is enough. Each is turned back
    // into numeric text so that it can be compared with the peer's address. The loop ends by its
    // condition and not by a return, so the list is still freed below.
    for (addrinfo *a = list; a != nullptr && !found; a = a->ai_next) {
        char text[NI_MAXHOST];
        if (::getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0)
            found = std::strcmp(text, address) == 0;
    }
    ::freeaddrinfo(list);
    return found;
}

} // namespace

bool MonitorPeerAllowed(tQORGlobals &globals, const char *address) {
    tString list;
    globals.Config().GetString("General", "MonitorAllowHosts", "", list);
    list.Trim();
    // A list that is set replaces the default rule completely: loopback and the configured servers
    // must then be listed too if they are to connect.
    if (!list.IsEmpty()) {
        std::string all = list.c_str();
        size_t start = 0;
        while (start <= all.size()) {
            size_t comma = all.find(',', start);
            if (comma == std::string::npos)
                comma = all.size();
            tString pattern(all.substr(start, comma - start).c_str());
            pattern.Trim();
            // Empty pieces are skipped, so "a,,b" works as "a,b", while a list of just "," matches
            // nobody.
            if (!pattern.IsEmpty() && MatchWildcard(address, pattern.c_str()))
                return true;
            start = comma + 1;
        }
        return false;
    }
    if (IsLoopbackAddress(address))
        return true;
    // This may resolve names on the session's thread, so a slow name service delays the admission.
    // The mirror is looked up only if the master did not match.
    return NamesAddress(globals.Settings().MasterServer, address) ||
           NamesAddress(globals.Settings().MirrorServer, address);
}

tMonitor::tMonitor(std::unique_ptr<tCommBuffer> buffer) : buffer_(std::move(buffer)) {
    replyText_.Reserve(786448);
    // A first value only: tSockMonitor::Execute replaces it with the id of the thread that runs
    // the session.
    ownThread_ = static_cast<int32_t>(os::GetThreadId());
}

tMonitor::~tMonitor() {
    CloseDiagFile();
}

tQORGlobals &tMonitor::Globals() {
    tQORGlobals *globals = QORGlobals();
    if (globals == nullptr)
        DoAssert(__FILE__, __LINE__, "monitor request without the global state");
    return *globals;
}

// One row of the dispatch table. int32Status lets ExecuteOP write a refusal in the status form of
// that request's reply, without entering the handler.
struct tMonitor::tOp {
    int16_t code;
    void (tMonitor::*handler)();
    bool int32Status; // the reply's status is an int32
};

// Looks the code up in a table built once and shared by all sessions. The build, version, security
// level and authentication codes are not in it because ExecuteOP answers them before the lookup; a
// new row here is reachable only after a successful check.
const tMonitor::tOp *tMonitor::FindOp(int16_t code) {
    static const tOp ops[] = {
        {OP_INFO, &tMonitor::ROP_INFO, true},
        {OP_STARTTRACE, &tMonitor::ROP_STARTTRACE, true},
        {OP_STOPTRACE, &tMonitor::ROP_STOPTRACE, false},
        {OP_TRACECOUNT, &tMonitor::ROP_TRACECOUNT, false},
        {OP_GETTRACE, &tMonitor::ROP_GETTRACE, false},
        {OP_KILLUSER, &tMonitor::ROP_KILLUSER, true},
        {OP_READLOG, &tMonitor::ROP_READLOG, false},
        {OP_CLEARLOG, &tMonitor::ROP_CLEARLOG, false},
        {OP_READINISTR, &tMonitor::ROP_READINISTR, false},
        {OP_WRITEINISTR, &tMonitor::ROP_WRITEINISTR, false},
        {OP_DELSECTION, &tMonitor::ROP_DELSECTION, false},
        {OP_READINIINT, &tMonitor::ROP_READINIINT, false},
        {OP_WRITEINIINT, &tMonitor::ROP_WRITEINIINT, false},
        {OP_LOCKINFO, &tMonitor::ROP_LOCKINFO, false},
        {OP_SET_CONNECTION_ENABLE, &tMonitor::ROP_SET_CONNECTION_ENABLE, false},
        {OP_IS_CONNECTION_ENABLED, &tMonitor::ROP_IS_CONNECTION_ENABLED, false},
        {OP_GETDIAGINFO, &tMonitor::ROP_GETDIAGINFO, false},
        {OP_GETDIAGLOG, &tMonitor::ROP_GETDIAGLOG, false},
        {OP_DIAGMISCINFO, &tMonitor::ROP_DIAGMISCINFO, false},
        {OP_READCONFIGFILE, &tMonitor::ROP_READCONFIGFILE, false},
        {OP_WRITECONFIGFILE, &tMonitor::ROP_WRITECONFIGFILE, false},
        {OP_GETMODE, &tMonitor::ROP_GETMODE, false},
        {OP_KILLUSER2, &tMonitor::ROP_KILLUSER2, true},
        {OP_SETMONITORALL, &tMonitor::ROP_SETMONITORALL, true},
    };
    for (const tOp &op : ops)
        if (op.code == code)
            return &op;
    return nullptr;
}

// A handler calls this after its last field and before it acts on them. On true the reply is
// complete and the handler only has to return. int32Status must agree with the handler's row in
// FindOp.
bool tMonitor::Malformed(bool int32Status) {
    if (!buffer_->Overrun())
        return false;
    buffer_->Reset();
    if (int32Status)
        buffer_->PutInt(COMM_PARAM_ERROR);
    else
        buffer_->SetRetCode(COMM_PARAM_ERROR);
    return true;
}

tString tMonitor::ReadText() {
    tString text;
    buffer_->GetString(text);
    return text;
}

// Accepts a whole decimal number with blanks around it: " 42 " gives 42, while "", "42x" and
// "3000000000" give -1. The text "-1" also gives -1, so a caller cannot tell it from a failure.
int32_t tMonitor::ParseThread(const tString &text) {
    tString t = text;
    t.Trim();
    const char *s = t.c_str();
    if (*s == '\0')
        return -1;
    char *end = nullptr;
    // The value is read in a wider type so that the range test sees the true number before it is
    // narrowed. Input too long even for that type comes back as its limit and fails the same test.
    long long value = std::strtoll(s, &end, 10);
    if (end == s || *end != '\0' || value < INT32_MIN || value > INT32_MAX)
        return -1;
    return static_cast<int32_t>(value);
}

// Runs in three stages: the codes open to everyone, the table lookup, then the authentication test
// in front of the handler. The answer is left in the buffer, and sending it is the caller's part.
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
        // Without the global state both fields are sent as 0, so the reply keeps its shape.
        tQORGlobals *globals = QORGlobals();
        b.Reset();
        b.PutInt(globals ? globals->Settings().SecurityLevel : 0);
        b.PutChar(static_cast<char>(globals ? globals->Settings().SecurePassword : 0));
        return;
    }
    case OP_AUTHENTICATE:
        ROP_AUTHENTICATE();
        return;
    default:
        break;
    }
    const tOp *op = FindOp(code);
    if (op == nullptr && !authenticated_) {
        // A peer that has not logged in gets no line of the error log for what it sends.
        b.Reset();
        b.SetRetCode(UNKNOW_OPERATION);
        return;
    }
    // Only an authenticated session gets here, and its unknown code is written to the error log.
    if (op == nullptr) {
        tString text;
        // The code is made unsigned at 16 bits before it is widened; otherwise a negative code
        // such as -2 would print as FFFFFFFE and not as FFFE.
        text.sprintf(Tr("[tMonitor::ExecuteOP] Unknow Operation 0x(%X) - Thread (%ld)\n"),
                     static_cast<unsigned>(static_cast<uint16_t>(code)), os::GetThreadId());
        LogError(text.c_str(), false, 0, 1);
        b.Reset();
        b.SetRetCode(UNKNOW_OPERATION);
        return;
    }
    if (!authenticated_) {
        b.Reset();
        if (op->int32Status)
            b.PutInt(NO_AUTORIZATION);
        else
            b.SetRetCode(NO_AUTORIZATION);
        return;
    }
    (this->*op->handler)();
}

// Reads user and password, wipes the received bytes, checks the pair and then writes the status.
// The order matters: the overrun flag is taken before Reset, and the fields are copied out before
// the block is overwritten.
void tMonitor::ROP_AUTHENTICATE() {
    tCommBuffer &b = *buffer_;
    tString user = ReadText();
    tString password = ReadText();
    bool malformed = b.Overrun();
    // The request carried the password: its bytes do not stay in the block.
    if (b.GetReceived() > 0)
        OPENSSL_cleanse(b.GetMessage(),
                        static_cast<size_t>(std::min<int64_t>(b.GetReceived(), b.GetCapacity())));
    // Fields that broke off are not passed to the check at all.
    bool ok = !malformed && CheckAdministrator(Globals().Config(), user.c_str(), password.c_str());
    Wipe(password);
    // Assigned on every attempt and not only on success, so a failed or malformed check in a
    // logged-in session also ends its earlier authorization.
    authenticated_ = ok;
    b.Reset();
    if (malformed) {
        b.SetRetCode(COMM_PARAM_ERROR);
        return;
    }
    if (!ok) {
        tString text;
        text.sprintf(Tr("[tMonitor][WARN] Pellscope Thread (%ld) -- administrative check FAILED.\n"),
                     static_cast<long>(ownThread_));
        ConsoleLogPrintf("%s", text.c_str());
        // The pause comes before the reply is written, so the peer waits for the answer. It holds
        // up this session's thread.
        os::SleepMs(kFailedCheckDelayMs);
    }
    b.SetRetCode(ok ? 0 : NO_AUTORIZATION);
}

// Can be called more than once: the set is emptied and the flag cleared, so a second call finds no
// traces left to stop. Both OnAutoDelete and the destructor rely on this.
void tMonitor::EndHook() {
    if (!traced_.empty()) {
        if (tQORGlobals *globals = QORGlobals()) {
            for (int32_t thread : traced_) {
                tString statistics;
                // A session whose trace cannot be switched off is passed over, and the others are
                // still handled. Its id leaves the set as well, because the whole set is cleared
                // after the loop.
                if (!DbSessions(*globals).SetThreadTrace(thread, ownThread_, false, statistics))
                    continue;
                tString text;
                text.sprintf(Tr("Trace Operation Finished\n%s\n"), statistics.c_str());
                ConsoleLogTagged(kTag, text.c_str());
            }
        }
        traced_.clear();
    }
    traceActive_ = false;
    CloseDiagFile();
}

// ---- tSockMonitor ----

tSockMonitor::tSockMonitor(std::unique_ptr<tCommBuffer> buffer) : tMonitor(std::move(buffer)) {}

tSockMonitor::~tSockMonitor() {
    EndHook();
}

bool tSockMonitor::OnAutoDelete() {
    EndHook();
    return tSockConn::OnAutoDelete();
}

// Sends what the buffer holds. A failure is logged here, so callers just stop on false.
bool tSockMonitor::SendReply() {
    int total = Buffer().GetTotalLength();
    if (Buffer().SendMessage(*GetSocket()))
        return true;
    tString text;
    text.sprintf(Tr("Thread (%ld) communication failure. ( snd : %i, buffer size : %i )"), os::GetThreadId(),
                 -1, total);
    LogError(text.c_str());
    return false;
}

// The status is sent before the orderly end of the connection, so that the peer can read why it
// was turned away. The exit code is 252 even if that send fails.
void tSockMonitor::Refuse(int16_t status) {
    Buffer().Reset();
    Buffer().SetRetCode(status);
    SendReply();
    EndOrderly();
    exitCode_ = 252;
}

// Checks the peer's address first, then the build text from the first message. On false the exit
// code is already set and any refusal has been sent, so Execute returns at once.
bool tSockMonitor::Admit() {
    tQORGlobals *globals = QORGlobals();
    const long thread = os::GetThreadId();
    tString peer;
    GetPeerName(peer);
    if (globals != nullptr && !MonitorPeerAllowed(*globals, peer.c_str())) {
        tString text;
        text.sprintf(Tr("Pellscope Thread (%ld) -- Connection Refused -- Unauthorized host -- IP (%s).\n"),
                     thread, peer.c_str());
        ConsoleLogPrintf("%s", text.c_str());
        Refuse(CONNECTION_REFUSED);
        return false;
    }
    tString build;
    if (Buffer().GetUnread() > 0)
        Buffer().GetString(build);
    // A newer client has to pass the challenge whatever the security level is. An older one, or
    // one that sent no build, goes on to the security level test below.
    if (BuildNumber(build.c_str()) > kHandshakeBuild) {
        switch (
            RunChallenge(*GetSocket(), Buffer(), ReadHandshakeKeys(globals ? &globals->Config() : nullptr))) {
        case tChallengeResult::Passed:
            return true;
        case tChallengeResult::Wrong:
            Refuse(NO_USER_SECURITY);
            return false;
        case tChallengeResult::NoAnswer:
        case tChallengeResult::Failed:
            // No status is sent here; the session just ends with its own exit code.
            exitCode_ = 254;
            return false;
        }
    }
    if (globals != nullptr && globals->Settings().SecurityLevel > 0) {
        tString text;
        text.sprintf(Tr("Pellscope Thread (%ld) -- Connection Refused -- Handshake required -- IP (%s).\n"),
                     thread, peer.c_str());
        ConsoleLogPrintf("%s", text.c_str());
        Refuse(NO_USER_SECURITY);
        return false;
    }
    return true;
}

void tSockMonitor::Execute() {
    const long thread = os::GetThreadId();
    SetOwnThreadId(static_cast<int32_t>(thread));
    {
        tString peer;
        GetPeerName(peer);
        tString text;
        text.sprintf(Tr("Begin Pellscope Thread (%ld,%s,%s)\n"), thread, peer.c_str(), GetOSName().c_str());
        ConsoleLogTagged(kTag, text.c_str());
    }
    if (!Admit())
        return;
    tQORGlobals *globals = QORGlobals();
    int32_t loggedInFrame = kDefaultMaxMessageSize;
    if (globals != nullptr) {
        tConfigCache &config = globals->Config();
        tString count;
        config.GetString("General", "MonitorMaxTraceCount", "1024", count);
        count.Trim();
        // A blank setting keeps the member's default of 1024. Otherwise the number is held to 0 to
        // 32767: "40000" gives 32767, "-5" gives 0, and text that is no number also gives 0.
        if (!count.IsEmpty()) {
            long value = std::strtol(count.c_str(), nullptr, 10);
            SetMaxTraceCount(static_cast<int32_t>(std::max(0L, std::min(value, 32767L))));
        }
        SetVMAMemory(config.GetBoolean("General", "MonitorVMAMemory", false));
        // The setting counts units of 1048576 bytes, with 65536 added on top. A clamped value of
        // 50 gives 50 * 1048576 + 65536 = 52494336 bytes.
        loggedInFrame =
            ClampMaxStringSize(config.GetInteger("General", "MaxStringSize", 50)) * 1048576 + 65536;
    }
    tString system;
    QORCheckOS(system);
    Buffer().Reset();
    Buffer().SetRetCode(0);
    Buffer().PutString(GetOSName());
    Buffer().PutString(system);
    if (!SendReply())
        return;

    tThreadList *registry = globals != nullptr ? globals->GetRegistry() : nullptr;
    while (!IsTerminated() && !(registry != nullptr && registry->IsShuttingDown())) {
        // A short wait that ends without data returns to the loop condition, so an idle session
        // still notices Terminate or a shutdown. Only a lost connection makes it an error.
        if (!WaitForReceive(1, 0)) {
            if (IsConnected())
                continue;
            tString text;
            text.sprintf(Tr("[tMonitor] Thread (%ld) communication failure (ISCONNECTED)."), thread);
            LogError(text.c_str());
            return;
        }
        // Set again before each frame because the previous request may have changed the
        // authentication: the larger limit applies from the first frame after a successful check.
        Buffer().SetMaxMessageSize(IsAuthenticated() ? loggedInFrame : kPreLoginMaxMessage);
        int result = Buffer().ReceiveMessage(*GetSocket(), 8192, kReceiveWaitSeconds, kReceiveWaitSeconds);
        if (result == tCommBuffer::RECV_BAD_FRAME) {
            tString text;
            text.sprintf(Tr("Manager Thread (%ld) closed -- invalid message length %d."), thread,
                         static_cast<int>(Buffer().GetMsgLength()));
            LogError(text.c_str(), false, 0, 1);
            return;
        }
        if (result <= 0) {
            tString text;
            text.sprintf(Tr("Manager Thread (%ld) disconnected prematurely."), thread);
            LogError(text.c_str());
            break;
        }
        int16_t code = Buffer().GetShort();
        // Handled here and not in ExecuteOP because it ends the loop and gets no reply.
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
