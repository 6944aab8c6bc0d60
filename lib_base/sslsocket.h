#pragma once

#include <cstdint>

#include "lib_base/sockets.h"

typedef struct ssl_st SSL;

namespace vandrel {

// A tDBSocket that can carry a TLS session. It starts plain and behaves exactly as a tDBSocket until the
// upgrade code (the connection hello on the server, the connect routine of the client) has run the handshake
// on its handle and handed the finished session over with AttachSession; from then on Send, Receive and
// ReadLine go through the session, while waits, accepting and everything else stay on the TCP socket. The
// socket owns the session and frees it on Close, CloseSocket or destruction, sending the TLS close
// notification unless a fatal protocol or system error forbids it. Used by one thread at a time; every
// library failure is logged ("ssl: ").
class tSSLSocket : public tDBSocket {
public:
    tSSLSocket();
    tSSLSocket(int family, uint32_t address, uint16_t port, int type, int protocol);
    tSSLSocket(int family, const char *host, uint16_t port, int type, int protocol);
    ~tSSLSocket() override;

    int Close() override;
    bool CloseSocket() override;
    int CloseOrderly(int drainMs) override;
    // With TLS on: up to 5 attempts; the whole length, 0 or less on a fatal failure, -1 after 5 non-fatal
    // ones.
    int Send(const void *data, int length, int flags) override;
    // With TLS on: decrypted bytes already held are returned at once; otherwise waits on the TCP socket (no
    // limit for a wait of 0) and reads one record's worth. 0 on a non-fatal failure or a time-out, -1 when
    // fatal.
    int Receive(void *buffer, int size, int flags, int wait) override;
    bool IsSecure() override { return true; }

    // Takes ownership of a session whose handshake has succeeded; TLS stays on until the socket is closed.
    void AttachSession(SSL *session);
    // Sends the close notification when allowed and frees the session.
    void ReleaseSession();
    int TLSRead(void *buffer, int size);
    // True when the failure of an SSL_read or SSL_write result is fatal; logs it.
    bool HandleSSLError(int result);

    bool IsTLSOn() const { return tlsOn_; }
    bool GetShutdownOnClose() const { return shutdownOnClose_; }

protected:
    tDBSocket *MakeEmpty() override;

private:
    bool tlsOn_ = false;
    SSL *session_ = nullptr;
    bool shutdownOnClose_ = false;
};

// The three forms of socket creation of a TLS-capable listener or client; each calls CreateHook(1).
tSSLSocket *CreateSSLSocket();
tSSLSocket *CreateSSLSocket(int family, const char *host, uint16_t port, int type);
tSSLSocket *CreateSSLSocket(int family, uint32_t address, uint16_t port, int type);

} // namespace vandrel
