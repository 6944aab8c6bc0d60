/*
 * Runs a client's connection to its server: it opens the socket, exchanges one request and one
 * reply at a time, and remembers why a transfer failed. BeginRequest clears the message buffer and
 * writes the request code, the caller adds its fields, and Exchange sends the buffer and receives
 * the reply into it. A failed Exchange releases the socket and clears connected_, so BeginRequest
 * refuses further requests until a new connect. Bytes that arrive after a reply are kept in ahead_
 * for the next one and dropped with the socket.
 */
#include "client/basicclient.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include <climits>
#include <cstdio>
#include <cstring>

#include "client/clientconfig.h"
#include "lib_base/assertexp.h"
#include "lib_base/consolelog.h"
#include "lib_base/os/osthread.h"
#include "lib_base/sockets.h"
#include "lib_base/sslsocket.h"
#include "lib_base/translate.h"
#include "lib_common/codenames.h"
#include "lib_common/opcodes.h"
#include "lib_common/statuscodes.h"

namespace vandrel {

namespace {

constexpr const char *kSource = "basicclient";
constexpr int kChunk = 8192;
constexpr int kChunkWait = 10;

// A connect that gives up after seconds: non-blocking, a wait for the outcome, blocking again.
bool ConnectWithin(tDBSocket &socket, int seconds) {
    int fd = socket.GetHandle();
    if (socket.SetNonBlocking(true) != 0)
        return false;
    const tSockAddrIn &address = socket.GetAddress();
    int rc = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    bool ok = rc == 0;
    // EINPROGRESS means the connect goes on in the background. Poll reports only that the attempt
    // has ended, so SO_ERROR is read to learn whether it succeeded. A timeout (0) and a poll error
    // (-1) both count as failure.
    if (!ok && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        ok = ::poll(&p, 1, seconds * 1000) == 1 &&
             ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    socket.SetNonBlocking(false);
    return ok;
}

} // namespace

// Reads blanks, one optional sign and digits up to the first other character: "  -12ab" gives -12,
// while "abc" and null give 0. Larger numbers are clamped before the sign is applied, so
// "-3000000000" gives -2147483647.
int32_t LeadingNumber(const char *text) {
    int64_t value = 0;
    if (text == nullptr)
        return 0;
    while (*text == ' ')
        ++text;
    bool negative = *text == '-';
    if (negative || *text == '+')
        ++text;
    // The loop ends once value passes INT32_MAX. The largest value it can reach is 2147483647 * 10
    // + 9, which fits easily in 64 bits however many digits follow.
    for (; *text >= '0' && *text <= '9' && value <= INT32_MAX; ++text)
        value = value * 10 + (*text - '0');
    if (value > INT32_MAX)
        value = INT32_MAX;
    return static_cast<int32_t>(negative ? -value : value);
}

tBasicClient::tBasicClient(uint16_t port)
    : port_(port == 0 ? 7890 : port), buffer_(std::make_unique<tCommBuffer>()),
      replyTimeout_(tClientSettings::ReplyTimeout()) {
    buffer_->SetMaxMessageSize(tClientSettings::MaxReplySize());
    buffer_->SetMinMessageSize(kMinReplySize);
}

tBasicClient::~tBasicClient() {
    // Use of the connection is only logged here, and the socket is reset without ReleaseSocket,
    // whose check ends in DoAssert: an exception leaving a destructor would end the program.
    if (socket_ && GetRunning() > 0)
        ConsoleLogPrintf(Translate("tBasicClient", "[ERROR] Connection released while in use - Count %d\n"),
                         GetRunning());
    socket_.reset();
}

void tBasicClient::Disconnect() {
    if (!connected_)
        return;
    Msg().Reset();
    Msg().PutShort(OP_DISCONNECT);
    // The result is ignored and no reply is awaited, since the socket is released either way.
    if (socket_)
        Msg().SendMessage(*socket_);
    ReleaseSocket();
    connected_ = false;
}

bool tBasicClient::IsConnected() {
    return connected_ && socket_ && socket_->IsConnected();
}

bool tBasicClient::Transact(bool receiveOnly) {
    if (!socket_)
        DoAssert(kSource, __LINE__, Translate("tBasicClient", "Transact without a socket"));
    // This object lives only until Transact returns, so it is gone when Exchange calls
    // ConnectionFailure. ReleaseSocket asserts while the running count is above 0.
    tAutoRunning running(this);
    // Cleared for each transfer, so TransferFaultText does not describe an earlier failure.
    transferFault_ = tTransferFault::None;
    if (!receiveOnly && !SendWhole(Msg()))
        return false;
    return ReceiveWhole(Msg());
}

bool tBasicClient::SendWhole(tCommBuffer &message) {
    if (message.SendMessage(*socket_))
        return true;
    transferFault_ = tTransferFault::Send;
    return false;
}

bool tBasicClient::ReceiveWhole(tCommBuffer &message) {
    // One receive takes the whole reply when it is there (a second one for the rest of the frame would
    // cost a system call per request); what follows the frame waits in ahead_ for the next reply.
    const int result = message.ReceiveMessage(*socket_, kChunk, replyTimeout_, kChunkWait, ahead_);
    if (result > 0)
        return true;
    // RECV_NOTHING covers both a silent server and a closed connection; the state of the socket
    // tells them apart.
    if (result == tCommBuffer::RECV_NOTHING)
        transferFault_ = socket_->IsConnected() ? tTransferFault::TimedOut : tTransferFault::Closed;
    else
        transferFault_ =
            result == tCommBuffer::RECV_BAD_FRAME ? tTransferFault::BadFrame : tTransferFault::Broken;
    return false;
}

tString tBasicClient::TransferFaultText() const {
    const char *text = nullptr;
    switch (transferFault_) {
    case tTransferFault::None:
        return tString();
    case tTransferFault::Send:
        text = "The request could not be sent: the connection to the server failed.";
        break;
    // This case returns by itself because its text takes a number; the fixed texts share the
    // translation at the end.
    case tTransferFault::TimedOut: {
        tString timedOut;
        timedOut.sprintf(Translate("tBasicClient",
                                   "No reply came within ReplyTimeout (%d s): the outcome of the "
                                   "request is not known. The connection is closed."),
                         replyTimeout_);
        return timedOut;
    }
    case tTransferFault::Closed:
        text = "The server closed the connection before the reply: the outcome of the request is not known.";
        break;
    case tTransferFault::Broken:
        text = "The transfer of the reply failed: the outcome of the request is not known.";
        break;
    case tTransferFault::BadFrame:
        text = "The reply's length is out of bounds: the connection is closed.";
        break;
    case tTransferFault::BadReply:
        text = "The reply holds a number out of its range: the connection is closed.";
        break;
    }
    return tString(Translate("tBasicClient", text));
}

// Hands the code back so that callers can return it directly. It leaves transferFault_ alone, so
// the reason can still be asked for after the socket is gone.
int16_t tBasicClient::ConnectionFailure(int16_t code) {
    LogClient("tBasicClient][ERROR", "ConnectionFailure - Return Code %d, Message (%s)\n", code,
              GetErrorName(code));
    ReleaseSocket();
    connected_ = false;
    return code;
}

void tBasicClient::CheckConnectionInUse(const char *sourceFile, int line) {
    int32_t running = GetRunning();
    if (running <= 0)
        return;
    char text[512];
    std::snprintf(
        text, sizeof text,
        Translate("tBasicClient", "CheckConnectionInUse Error - Count %d - Thread %lu at file %s line %u"),
        running, static_cast<unsigned long>(os::GetThreadId()), sourceFile, static_cast<unsigned>(line));
    DoAssert(kSource, __LINE__, text);
}

void tBasicClient::ReleaseSocket() {
    // Cleared even without a socket: bytes left from an old connection would otherwise be read as
    // the start of the first reply on the next one.
    ahead_.clear();
    if (!socket_)
        return;
    // Checked before the reset, because a transfer still running would lose its socket in the
    // middle.
    CheckConnectionInUse(kSource, __LINE__);
    socket_.reset();
}

bool tBasicClient::OpenSocket(const char *host, bool tlsCapable) {
    ReleaseSocket();
    if (tlsCapable)
        socket_.reset(CreateSSLSocket(kAddrFamilyInet, host != nullptr ? host : "", port_, kSockStream));
    else
        socket_ =
            std::make_unique<tDBSocket>(kAddrFamilyInet, host != nullptr ? host : "", port_, kSockStream, 0);
    // A failure here or in the connect below leaves socket_ set; the next OpenSocket or the
    // destructor releases it.
    if (socket_->GetHandle() == kInvalidSocket)
        return false;
    if (!(connectTimeout_ > 0 ? ConnectWithin(*socket_, connectTimeout_) : socket_->Connect()))
        return false;
    // One message per request: the reply must not wait for an acknowledgement.
    int on = 1;
    socket_->SetSockOpt(IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // A server whose host or network vanished sends no FIN: the connection fails within the bounds instead
    // of the system's two hours.
    SetDeadPeerDetection(socket_->GetHandle(), deadPeer_ ? *deadPeer_ : tClientSettings::DeadPeer());
    return true;
}

bool tBasicClient::BeginRequest(int16_t code) {
    if (!connected_)
        return false;
    Msg().Reset();
    Msg().PutShort(code);
    return true;
}

bool tBasicClient::Exchange() {
    if (Transact(false))
        return true;
    ConnectionFailure(COMM_PROGRAM_ERROR);
    return false;
}

int16_t tBasicClient::BadReply(const char *what) {
    LogClient("tBasicClient][ERROR", "Malformed reply to %s (%d bytes)\n", what, Msg().GetMsgLength());
    // A number out of range costs the connection. Any other malformed reply gives COMM_PARAM_ERROR
    // and leaves the connection open for the next request.
    if (Msg().OutOfRange()) {
        transferFault_ = tTransferFault::BadReply;
        return ConnectionFailure(COMM_PROGRAM_ERROR);
    }
    return COMM_PARAM_ERROR;
}

int16_t tBasicClient::GetBuild(tString &build) {
    build.Clear();
    if (!BeginRequest(OP_BUILD))
        return NO_CONNECTION;
    if (!Exchange())
        return COMM_PROGRAM_ERROR;
    // A session that cannot serve (its DBMS connection failed after the login's reply) answers every request
    // with a status alone. No build text reads so: two bytes of text are a digit and its NUL.
    if (Msg().GetUnread() == 2 && std::memchr(Msg().GetMessage() + Msg().GetReadPos(), '\0', 2) == nullptr) {
        const int16_t status = Msg().GetShort();
        // A status of 0 or above is no error code, and returning 0 would report success with an
        // empty build, so it is treated as a malformed reply.
        return status < 0 ? status : BadReply("OP_BUILD");
    }
    Msg().GetString(build);
    if (Msg().Overrun())
        return BadReply("OP_BUILD");
    return 0;
}

int16_t tBasicClient::GetSecurityLevel(uint32_t &level) {
    if (!BeginRequest(OP_SECLEVEL))
        return NO_CONNECTION;
    if (!Exchange())
        return COMM_PROGRAM_ERROR;
    int32_t value = Msg().GetInt();
    if (Msg().Overrun())
        return BadReply("OP_SECLEVEL");
    level = static_cast<uint32_t>(value);
    // The trailing byte is optional. When the reply ends after the level, passwordForm_ keeps its
    // former value.
    if (Msg().GetUnread() > 0)
        passwordForm_ = Msg().GetChar() != 0;
    return 0;
}

bool tBasicClient::AnswerChallenge(const tHandshakeKeys &keys) {
    char scrambled[kChallengeLength];
    // The challenge is copied out first, because the answer is built in the same buffer and Reset
    // discards what was received.
    if (!Msg().GetBytes(scrambled, kChallengeLength))
        return false;
    char answer[kChallengeAnswerLength];
    // The qualifier is needed: inside the class, the member of the same name hides the namespace's
    // function.
    vandrel::AnswerChallenge(keys, scrambled, answer);
    Msg().Reset();
    Msg().PutBytes(answer, kChallengeAnswerLength);
    // Transact, unlike Exchange, does not release the socket on failure, so that is left to the
    // caller. On success the server's next message is in Msg().
    return Transact(false);
}

} // namespace vandrel
