/*
 * Carries a socket's traffic through an OpenSSL session once AttachSession has supplied one, and
 * leaves it to tDBSocket otherwise. Receive and Send turn to OpenSSL only while a session is held,
 * and both have HandleSSLError decide whether a failed call ends the connection or may be tried
 * again. That verdict also sets shutdownOnClose_, which ReleaseSession reads later. The close
 * paths and the destructor release the session before the base class closes the socket.
 */
#include "lib_base/sslsocket.h"

#include <cerrno>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "lib_base/consolelog.h"
#include "lib_base/translate.h"

namespace vandrel {

namespace {

void LogSSL(const char *text) {
    ConsoleLogPrintf("%s", Translate("tSSLSocket", text));
}

} // namespace

tSSLSocket::tSSLSocket() = default;

tSSLSocket::tSSLSocket(int family, uint32_t address, uint16_t port, int type, int protocol)
    : tDBSocket(family, address, port, type, protocol) {}

tSSLSocket::tSSLSocket(int family, const char *host, uint16_t port, int type, int protocol)
    : tDBSocket(family, host, port, type, protocol) {}

tSSLSocket::~tSSLSocket() {
    ReleaseSession();
}

tDBSocket *tSSLSocket::MakeEmpty() {
    return new tSSLSocket();
}

// Takes ownership of the session: ReleaseSession frees it.
void tSSLSocket::AttachSession(SSL *session) {
    session_ = session;
    shutdownOnClose_ = true;
    tlsOn_ = true;
}

void tSSLSocket::ReleaseSession() {
    if (session_ == nullptr)
        return;
    // SSL_shutdown writes its closing alert to the socket, so this must run while the descriptor
    // is still open. The peer's answer is not awaited.
    if (shutdownOnClose_) {
        tNoSigPipe guard;
        ERR_clear_error();
        SSL_shutdown(session_);
    }
    SSL_free(session_);
    // The null pointer makes a second release harmless, as when Close is followed by the
    // destructor.
    session_ = nullptr;
}

int tSSLSocket::Close() {
    ReleaseSession();
    return tDBSocket::Close();
}

bool tSSLSocket::CloseSocket() {
    ReleaseSession();
    return tDBSocket::CloseSocket();
}

int tSSLSocket::CloseOrderly(int drainMs) {
    ReleaseSession();
    return tDBSocket::CloseOrderly(drainMs);
}

// Answers true when the connection is finished and false when the caller may try again. Call it
// straight after the failed operation, since SSL_get_error also looks at the thread's error queue.
bool tSSLSocket::HandleSSLError(int result) {
    int kind = SSL_get_error(session_, result);
    switch (kind) {
    case SSL_ERROR_NONE:
        LogSSL("ssl: SSL_ERROR_NONE unexpected!\n");
        return false;
    case SSL_ERROR_SSL: {
        char text[256];
        text[0] = '\0';
        unsigned long code = ERR_get_error();
        if (code != 0)
            ERR_error_string_n(code, text, sizeof(text));
        ConsoleLogPrintf(Translate("tSSLSocket", "ssl: SSL_ERROR_SSL error in OpenSSL connection [%s]\n"),
                         text);
        // The library forbids a shutdown after a protocol error.
        shutdownOnClose_ = false;
        return true;
    }
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
        return false;
    case SSL_ERROR_WANT_X509_LOOKUP:
        LogSSL("ssl: SSL_ERROR_WANT_X509_LOOKUP certificate callback pending\n");
        return false;
    case SSL_ERROR_SYSCALL:
        ConsoleLogPrintf(
            Translate("tSSLSocket", "ssl: SSL_ERROR_SYSCALL system error %d in OpenSSL connection\n"),
            static_cast<int>(LastSocketError()));
        shutdownOnClose_ = false;
        return true;
    case SSL_ERROR_ZERO_RETURN:
        LogSSL("ssl: SSL_ERROR_ZERO_RETURN OpenSSL connection finalized\n");
        return true;
    default:
        ConsoleLogPrintf(Translate("tSSLSocket", "ssl: unexpected error %d in OpenSSL connection\n"), kind);
        return true;
    }
}

int tSSLSocket::TLSRead(void *buffer, int size) {
    tNoSigPipe guard;
    // An entry left in the queue by an earlier call would make SSL_get_error misjudge this one.
    ERR_clear_error();
    errno = 0;
    int n = SSL_read(session_, buffer, size);
    if (n > 0)
        return n;
    // Saved first, because the logging in HandleSSLError may change errno.
    int saved = errno;
    if (HandleSSLError(n)) {
        LogSSL("ssl: error in reception from OpenSSL connection in SSL_read\n");
        RecordError(SocketErrorFromErrno(saved));
        return -1;
    }
    LogSSL("ssl: non fatal error in SSL_read\n");
    // A readable socket may hold only part of a TLS record; the caller then gets 0, as after a
    // time-out. An orderly end by the peer gives -1 instead.
    return 0;
}

int tSSLSocket::Receive(void *buffer, int size, int flags, int wait) {
    if (!tlsOn_ || session_ == nullptr)
        return tDBSocket::Receive(buffer, size, flags, wait);
    if (size <= 0)
        return 0;
    // A plain receive with a wait may have left its own time-out on the socket.
    RestoreRecvTimeout();
    // Bytes already decrypted inside OpenSSL no longer make the socket readable, so waiting first
    // could stall with data at hand.
    if (SSL_pending(session_) > 0)
        return TLSRead(buffer, size);
    bool failed = false;
    // A wait of 5 lasts up to 5 seconds; 0 or less becomes INT32_MAX seconds, in effect no limit.
    if (WaitForReceive(wait > 0 ? wait : INT32_MAX, 0, &failed))
        return TLSRead(buffer, size);
    if (failed) {
        LogSSL("ssl: error in WaitForReceive in blocking tSSLSocket::Receive\n");
        return -1;
    }
    return 0;
}

int tSSLSocket::Send(const void *data, int length, int flags) {
    if (!tlsOn_ || session_ == nullptr)
        return tDBSocket::Send(data, length, flags);
    if (length <= 0)
        return length < 0 ? -1 : 0;
    tNoSigPipe guard;
    // Each retry passes the same buffer and length, as SSL_write requires. Five fruitless attempts
    // with one-second waits give up after about 5 seconds.
    for (int attempt = 0; attempt < 5; ++attempt) {
        ERR_clear_error();
        errno = 0;
        int n = SSL_write(session_, data, length);
        if (n > 0)
            return n;
        int saved = errno;
        // Read before HandleSSLError, which may take the entry off the error queue.
        int kind = SSL_get_error(session_, n);
        if (HandleSSLError(n)) {
            LogSSL("ssl: error in transmission through the OpenSSL connection\n");
            RecordError(SocketErrorFromErrno(saved));
            return n;
        }
        if (kind == SSL_ERROR_WANT_WRITE)
            WaitForSend(1, 0);
        else
            WaitForReceive(1, 0);
    }
    LogSSL("ssl: timeout in transmission through the OpenSSL connection\n");
    RecordError(kSockErrTimedOut);
    return -1;
}

tSSLSocket *CreateSSLSocket() {
    tSSLSocket *s = new tSSLSocket();
    s->CreateHook(1);
    return s;
}

tSSLSocket *CreateSSLSocket(int family, const char *host, uint16_t port, int type) {
    tSSLSocket *s = new tSSLSocket(family, host, port, type, 0);
    s->CreateHook(1);
    return s;
}

tSSLSocket *CreateSSLSocket(int family, uint32_t address, uint16_t port, int type) {
    tSSLSocket *s = new tSSLSocket(family, address, port, type, 0);
    s->CreateHook(1);
    return s;
}

} // namespace vandrel
