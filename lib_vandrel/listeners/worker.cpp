/*
 * Takes a worker thread from one connection to the next: it waits for one whose hello is complete,
 * prepares the socket, decides on admission and serves the session to its end before it waits
 * again. CreateInstance does this for a single connection and has the session maker of the hello's
 * kind build the session. When a TLS context is set up, a data client is checked first, then goes
 * through the handshake and sends a second hello, which replaces the first. CreateInstance owns
 * the socket until ServeConnection takes it, so a return before that point drops the connection.
 */
#include "lib_vandrel/listeners/worker.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <chrono>

#include "lib_base/consolelog.h"
#include "lib_base/os/osthread.h"
#include "lib_base/sslsocket.h"
#include "lib_base/translate.h"
#include "lib_common/commbuffer.h"
#include "lib_common/configcache.h"
#include "lib_common/deadpeer.h"
#include "lib_common/statuscodes.h"
#include "lib_vandrel/listeners/hello.h"
#include "lib_vandrel/listeners/qorsockserver.h"
#include "lib_vandrel/qorglobals/qorglobals.h"

namespace vandrel {

namespace {

// Execute looks at the listener's state and the idle limit between two such waits, so a worker may
// outstay its idle limit by about this long.
constexpr int kAcceptSliceSeconds = 2;
// The whole TLS handshake, however slowly the peer sends it: a worker is held no longer.
constexpr int kTLSHandshakeTimeoutMs = 2000;
// Time given to CloseOrderly after a refusal. CreateInstance sets a zero linger on its sockets,
// under which a plain close resets the connection and can lose the answer before the peer has read
// it.
constexpr int kRefusalDrainMs = 500;

const char *Tr(const char *text) {
    return Translate("tWThread", text);
}

// Both strings need one %s: format takes the peer and is translated, wrapper takes the finished
// line and is not.
void LogWithPeer(const char *wrapper, const char *format, const char *peer) {
    tString text;
    text.sprintf(Tr(format), peer);
    ConsoleLogPrintf(wrapper, text.c_str());
}

void SetTimeouts(tSocketBase &socket, int ms) {
    // Splits milliseconds into seconds and microseconds: 2000 gives 2 and 0, 500 would give 0 and
    // 500000. A value of 0 means no time limit to the socket.
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    socket.SetSockOpt(SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    socket.SetSockOpt(SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// The server side of the handshake within a deadline: the socket is non-blocking meanwhile, and each wait
// for the peer polls for what is left of the time. 1 on success; 0 or below as SSL_accept answers, with
// timedOut set when the time ran out.
int AcceptWithin(SSL *session, tSocketBase &socket, int ms, bool &timedOut) {
    timedOut = false;
    const int fd = socket.GetHandle();
    if (socket.SetNonBlocking(true) != 0)
        return -1;
    // One deadline for all rounds, so a peer that sends its handshake in small pieces does not
    // gain time with each piece.
    const tDeadline deadline = DeadlineIn(ms);
    int result;
    for (;;) {
        result = SSL_accept(session);
        if (result == 1)
            break;
        const int error = SSL_get_error(session, result);
        // Only the two WANT results mean that the handshake is waiting for the network; anything
        // else is final and goes back to the caller with SSL_accept's own result.
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
            break;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        pollfd p{fd, static_cast<short>(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
        // With no time left the poll is skipped and counts as a time-out. Otherwise it waits only
        // for the rest: after 1500 of 2000 ms, at most 500.
        int ready = left > 0 ? ::poll(&p, 1, static_cast<int>(left)) : 0;
        // A signal is no failure: the next round tries SSL_accept again and works out the
        // remaining time anew.
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            // Tells a time-out (0) from a failed poll (below 0). Both return -1, so only this flag
            // lets the caller name the right reason.
            timedOut = ready == 0;
            result = -1;
            break;
        }
    }
    // Reached after success and failure alike, so the socket is blocking again for whatever the
    // caller does next.
    socket.SetNonBlocking(false);
    return result;
}

// A refusal before the session object exists, with the text the session's own admission would send.
void RefuseWithText(tSocketBase &socket, tCommBuffer &buffer, int16_t status, const char *text) {
    buffer.Reset();
    buffer.SetRetCode(status);
    buffer.PutPChar(text);
    buffer.SendMessage(socket);
    socket.CloseOrderly(kRefusalDrainMs);
}

// Takes the first entry of OpenSSL's error queue, or the SSL_get_error number when the queue is
// empty. The queue belongs to the thread, and a worker serves many connections, so it is cleared
// here to keep old entries out of the next connection's errors.
tString SSLErrorText(SSL *session, int result) {
    char text[257] = {0};
    unsigned long code = ERR_get_error();
    if (code != 0)
        ERR_error_string_n(code, text, sizeof text - 1);
    else
        std::snprintf(text, sizeof text, "SSL error %d", session ? SSL_get_error(session, result) : 0);
    ERR_clear_error();
    return tString(text);
}

} // namespace

// Sends the bare status without a text and closes the connection; the socket object still belongs
// to the caller, who must not go on using the connection.
void RefuseConnection(tSocketBase &socket, tCommBuffer &buffer, int16_t status) {
    buffer.Reset();
    buffer.SetRetCode(status);
    buffer.SendMessage(socket);
    socket.CloseOrderly(kRefusalDrainMs);
}

tWThread::tWThread(tQORSockServer *server, int idleLimitSeconds)
    : tWThreadBase(server->GetRegistry(), server), server_(server), idleLimit_(idleLimitSeconds),
      monitorOnly_(server->IsMonitorServer()) {}

tWThread::~tWThread() = default;

// The order counts: the session being served is told first, then the thread itself, and the
// workers are woken last, because TakeReady tests IsTerminated when it wakes and would go back to
// sleep if it were not set yet.
void tWThread::Terminate(bool force) {
    TerminateServed(force);
    tThread::Terminate(force);
    server_->WakeWorkers();
}

void tWThread::Execute() {
    server_->WorkerStarted();
    // Lowers the running count however Execute is left, by one of its returns or by an exception;
    // a missed call would make the pool look larger than it is.
    struct tEnded {
        tQORSockServer *s;
        ~tEnded() { s->WorkerEnded(); }
    } ended{server_};
    tDBSocket *listener = server_->GetListenSocket();
    tThreadList *registry = server_->GetRegistry();
    auto idleSince = std::chrono::steady_clock::now();
    while (listener != nullptr && !IsTerminated() && !(registry != nullptr && registry->IsShuttingDown())) {
        tReadyConnection ready;
        if (server_->TakeReady(ready, kAcceptSliceSeconds * 1000, *this)) {
            server_->BeginServing();
            {
                // Ends the serving count in the same way, before the idle clock restarts. Without
                // it the worker would count as busy for good and the pool would grow in its place.
                struct tServed {
                    tQORSockServer *s;
                    ~tServed() { s->EndServing(); }
                } served{server_};
                // The raw pointer passes ownership to CreateInstance, which returns only when the
                // connection is done with.
                CreateInstance(ready.Socket.release(), ready.Hello);
            }
            // Back to the pool: the idle limit counts from the end of this connection.
            idleSince = std::chrono::steady_clock::now();
            continue;
        }
        if (listener->IsClosing() || server_->IsStopping())
            return;
        // Only reached after a wait that brought no connection. With a limit of 180 the worker
        // leaves at the first such check at or after 180 seconds; with 0 it stays.
        if (idleLimit_ > 0 &&
            std::chrono::steady_clock::now() - idleSince >= std::chrono::seconds(idleLimit_))
            return;
    }
}

// Sends the marker in the clear, runs the handshake and ties the TLS session to the socket. On
// false no session is attached, and the caller has only to drop the connection.
bool tWThread::AcceptSSL(tSocketBase &socket, tCommBuffer &buffer, const char *peer) {
    auto *tls = dynamic_cast<tSSLSocket *>(&socket);
    SSL_CTX *context = QORGlobals() != nullptr ? QORGlobals()->GetSSLContext() : nullptr;
    if (tls == nullptr || context == nullptr)
        return false;
    static const char kMarker[5] = {'\xAE', 'S', 'S', 'L', '\xAE'};
    buffer.Reset();
    buffer.PutBytes(kMarker, sizeof kMarker);
    if (!buffer.SendMessage(socket)) {
        LogWithPeer("[WARN] %s", "[tWThread::CreateInstance] Error in send to client [%s]. (CLOSED)\n", peer);
        return false;
    }
    SSL *session = SSL_new(context);
    if (session == nullptr) {
        LogWithPeer("[WARN] %s\n", "[ERROR][SSL] error creating SSL object for client %s\n", peer);
        return false;
    }
    if (SSL_set_fd(session, socket.GetHandle()) != 1) {
        tString text;
        text.sprintf(
            Tr("[ERROR][SSL] error, invalid association of socket to SSL object for client %s (%s)\n"), peer,
            SSLErrorText(session, 0).c_str());
        ConsoleLogPrintf("[WARN] %s\n", text.c_str());
        // Until AttachSession the SSL object belongs to this method, so each failure from here on
        // has to free it.
        SSL_free(session);
        return false;
    }
    SetTimeouts(socket, kTLSHandshakeTimeoutMs);
    bool timedOut = false;
    int result = AcceptWithin(session, socket, kTLSHandshakeTimeoutMs, timedOut);
    if (result <= 0) {
        tString reason =
            timedOut ? tString(Tr("handshake not done within 2 seconds")) : SSLErrorText(session, result);
        tString text;
        // A result of 0 is a handshake that was shut down in a controlled way; a negative one,
        // which includes the time-out, is a failure in the communication.
        text.sprintf(
            result == 0
                ? Tr("[tWThread::CreateInstance] error, invalid SSL handshake for client %s (%s)\n")
                : Tr("[tWThread::CreateInstance] error in communication when performing SSL handshake "
                     "for client %s (%s)\n"),
            peer, reason.c_str());
        ConsoleLogPrintf("[WARN] %s\n", text.c_str());
        SSL_free(session);
        return false;
    }
    tls->AttachSession(session);
    // Lifts the handshake's time limits, which would otherwise cut off a session whose client
    // stays quiet for more than two seconds.
    SetTimeouts(socket, 0);
    return true;
}

void tWThread::CreateInstance(tSocketBase *accepted, const std::vector<char> &hello) {
    std::unique_ptr<tSocketBase> socket(accepted);
    ApplySessionStringLimit();
    tQORGlobals *globals = QORGlobals();
    auto buffer = std::make_unique<tCommBuffer>();

    tString peer;
    socket->GetPeerName(peer);
    if (globals != nullptr) {
        tString local;
        socket->GetLocalAddressText(local);
        globals->SetOwnAddress(local.c_str());
    }

    char kind = 0;
    // Reads a hello from the socket into buffer and sets kind. A silent peer is dropped without a
    // log line, a bad length logs the general line, and a bad signature logs its own line as well.
    auto receiveHello = [&] {
        switch (ReceiveHello(*socket, *buffer, kind)) {
        case tHelloResult::Good:
            return true;
        case tHelloResult::Silent:
            return false;
        case tHelloResult::BadSignature:
            ConsoleLogPrintf("[WARN] %s\n",
                             Tr("[tWThread::clientSignatureIsGood] Invalid signature received from client."));
            break;
        case tHelloResult::BadLength:
            break;
        }
        LogWithPeer("[WARN] %s\n",
                    "[tWThread::CreateInstance] Unknown Client Connection from [%s]. (CLOSED)\n",
                    peer.c_str());
        return false;
    };
    // A hello that was already received is loaded from memory; one shorter than the prefix cannot
    // be, so it is read from the socket instead.
    if (hello.size() >= static_cast<size_t>(kHelloPrefixLength))
        LoadHello(*buffer, hello.data(), static_cast<int32_t>(hello.size()), kind);
    else if (!receiveHello())
        return;

    // Linger on with zero seconds: a plain close discards unsent data and resets the connection
    // instead of leaving it in TIME_WAIT.
    linger lg{1, 0};
    socket->SetSockOpt(SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    // Small replies go out at once instead of waiting to be joined with later data.
    int on = 1;
    socket->SetSockOpt(IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // A peer whose host or network vanished sends no FIN: without bounds its session, with its locks and
    // transaction, would wait for the system's two-hour keep-alive.
    SetDeadPeerDetection(socket->GetHandle(),
                         ReadDeadPeerSettings(globals != nullptr ? &globals->Config() : nullptr));

    // The refusals of the hello stage; true when the connection was refused (and is closed).
    auto refused = [&] {
        // Kind '1', the monitor's, gets in even while memory is critical.
        if (globals != nullptr && globals->IsMemoryCritical() && kind != '1') {
            ConsoleLogPrintf(
                "[FATAL] %s",
                Tr("[tWThread::CreateInstance] Connection REFUSED due CRITYCAL MEMORY LIMIT.\n"));
            RefuseConnection(*socket, *buffer, REFUSED_CRITICAL_MEMORY);
            return true;
        }
        if (monitorOnly_ && kind != '1') {
            ConsoleLogPrintf(
                "[FATAL] %s",
                Tr("[tWThread::CreateInstance] Connection REFUSED -- Only QORMONITOR connections "
                   "allowed.\n"));
            RefuseConnection(*socket, *buffer, REFUSED_MONITOR_PORT);
            return true;
        }
        // Disabled connections keep out data sessions only; monitor and lock connections still
        // pass.
        if (kind == '0' && globals != nullptr && !globals->AreConnectionsEnabled()) {
            RefuseConnection(*socket, *buffer, NO_CONN_ALLOWED);
            os::tLocalTime t = os::LocalTimeNow();
            char now[32];
            std::snprintf(now, sizeof now, "%02d/%02d/%04d %02d:%02d:%02d", t.day, t.month, t.year, t.hour,
                          t.minute, t.second);
            tString text;
            text.sprintf(Tr("[%s] Connection REFUSED from %s -- Connections are DISABLED\n"), now,
                         peer.c_str());
            ConsoleLogPrintf("%s", text.c_str());
            return true;
        }
        return false;
    };

    // Only a listener that serves data sessions switches them to TLS; the monitor listener refuses them.
    // Whatever can be refused is refused before the handshake, so that a peer that would not be admitted
    // costs no handshake.
    if (kind == '0' && !monitorOnly_ && globals != nullptr && globals->GetSSLContext() != nullptr) {
        // Run here on the first hello and again below, since the hello inside TLS may name another
        // kind and the server's state may have changed during the handshake.
        if (refused())
            return;
        tString allowHosts;
        globals->Config().GetString("General", "AllowHosts", "", allowHosts);
        if (!HostAllowed(allowHosts, peer.c_str())) {
            tString text;
            text.sprintf(Tr("Connection refused. Unauthorized host [%s] connection.\n"), peer.c_str());
            ConsoleLogTagged("tSockDBServer][ERROR", text.c_str());
            RefuseWithText(*socket, *buffer, CONNECTION_REFUSED, text.c_str());
            return;
        }
        // The second hello overwrites buffer and kind, so what was sent before encryption no
        // longer decides which session is made.
        if (!AcceptSSL(*socket, *buffer, peer.c_str()) || !receiveHello())
            return;
    }
    if (refused())
        return;

    const tSessionMakers &makers = server_->GetSessionMakers();
    const tSessionMaker *maker = nullptr;
    switch (kind) {
    case '0':
        maker = &makers.data;
        break;
    case '1':
        maker = &makers.monitor;
        break;
    case '2':
        maker = &makers.lock;
        break;
    default: {
        tString text;
        // The kind is logged as a character code, so a hello with '5' shows up as 53. The cast to
        // unsigned keeps codes above 127 from appearing negative.
        text.sprintf(
            Tr("[tWThread::CreateInstance] Invalid Client Connection Type [%i] from [%s]. (CLOSED)\n"),
            static_cast<int>(static_cast<unsigned char>(kind)), peer.c_str());
        ConsoleLogPrintf("[WARN] %s\n", text.c_str());
        return;
    }
    }
    // The buffer, with the hello in it, moves into the session, so it must not be used after this
    // line. An empty maker gives null, like a maker that makes nothing.
    std::unique_ptr<tSockConn> connection = *maker ? (*maker)(std::move(buffer)) : nullptr;
    if (connection == nullptr) {
        // A kind whose session is not built into this process.
        tString text;
        text.sprintf(Tr("[tWThread::CreateInstance] No session for Client Connection Type [%i] from [%s]. "
                        "(CLOSED)\n"),
                     static_cast<int>(static_cast<unsigned char>(kind)), peer.c_str());
        ConsoleLogPrintf("[WARN] %s\n", text.c_str());
        return;
    }
    // Both objects are handed over here; this method frees neither of them from now on.
    ServeConnection(connection.release(), socket.release());
}

} // namespace vandrel
