/*
 * Runs tSSLSocket over real loopback connections and checks framed messages, a closing
 * notification from the peer, a connection broken under the session, and use without TLS.
 * TlsContexts supplies the certificate and both OpenSSL contexts; TlsPair connects two sockets,
 * completes the handshake with plain OpenSSL calls and only then attaches the sessions. Captured
 * collects the log lines that the failure tests compare.
 */
#include "lib_base/sslsocket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <string>
#include <thread>

#include "lib_base/consolelog.h"
#include "lib_common/commbuffer.h"

namespace vandrel {
namespace {

// Server and client TLS contexts with a throw-away self-signed certificate made here.
class TlsContexts {
public:
    // The key, dates and names are all set before X509_sign, because the signature covers them; a
    // later change would make it invalid. The certificate is valid for an hour from now.
    TlsContexts() {
        EVP_PKEY *key = EVP_EC_gen("P-256");
        X509 *cert = X509_new();
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_set_pubkey(cert, key);
        X509_NAME *name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char *>("localhost"), -1, -1, 0);
        // Issuer and subject are the same name, which makes the certificate self-signed. The
        // client accepts it because a new client context does not verify its peer by default.
        X509_set_issuer_name(cert, name);
        X509_sign(cert, key, EVP_sha256());
        server = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(server, cert);
        SSL_CTX_use_PrivateKey(server, key);
        client = SSL_CTX_new(TLS_client_method());
        // The server context holds its own references to the certificate and key, so the local
        // ones are released here.
        X509_free(cert);
        EVP_PKEY_free(key);
    }
    ~TlsContexts() {
        SSL_CTX_free(server);
        SSL_CTX_free(client);
    }
    SSL_CTX *server;
    SSL_CTX *client;
};

// A TLS connection over loopback: both ends are tSSLSockets upgraded the way the hello and the client do it.
struct TlsPair {
    explicit TlsPair(TlsContexts &ctx, bool upgrade = true) {
        listener.reset(CreateSSLSocket(kAddrFamilyInet, 0x7F000001u, 0, kSockStream));
        EXPECT_TRUE(listener->Bind());
        // Once the socket listens, the system completes connections into the backlog. Connect can
        // therefore succeed on this thread before AcceptWait is called.
        EXPECT_TRUE(listener->Listen(5));
        client.reset(CreateSSLSocket(kAddrFamilyInet, "127.0.0.1", listener->GetPort(), kSockStream));
        EXPECT_TRUE(client->Connect());
        server.reset(dynamic_cast<tSSLSocket *>(listener->AcceptWait(5)));
        EXPECT_NE(server, nullptr);
        // EXPECT_NE does not stop the constructor, so a missing server must be caught here; the
        // tests check it again.
        if (!upgrade || !server)
            return;
        SSL *ss = SSL_new(ctx.server);
        SSL_set_fd(ss, server->GetHandle());
        // Both sides of the handshake wait for each other's messages, so the accepting side needs
        // its own thread while SSL_connect runs here.
        std::thread t([&] { EXPECT_EQ(SSL_accept(ss), 1); });
        SSL *cs = SSL_new(ctx.client);
        SSL_set_fd(cs, client->GetHandle());
        EXPECT_EQ(SSL_connect(cs), 1);
        t.join();
        // Attached only after both handshakes have ended, and not freed here afterwards.
        server->AttachSession(ss);
        client->AttachSession(cs);
    }
    std::unique_ptr<tSSLSocket> listener, client, server;
};

// Runs fn and returns what it logged, flushing first so that pending lines are part of the
// capture.
std::string Captured(const std::function<void()> &fn) {
    testing::internal::CaptureStdout();
    fn();
    FlushConsoleLog();
    return testing::internal::GetCapturedStdout();
}

TEST(SSLSocket, FramedRoundTripAndPendingRecords) {
    TlsContexts ctx;
    TlsPair p(ctx);
    ASSERT_TRUE(p.server && p.server->IsTLSOn());

    // Two frames in one record: the second is already decrypted when the first has been read, with nothing
    // new on the TCP socket.
    tCommBuffer out;
    out.PutShort(30);
    out.PutPChar("first");
    // Copied out because the same buffer is reset and reused for the second frame.
    std::string both(out.SetLengthPrefix(), out.GetTotalLength());
    out.Reset();
    out.PutShort(31);
    out.PutPChar("second");
    both.append(out.SetLengthPrefix(), out.GetTotalLength());
    ASSERT_EQ(p.client->Send(both.data(), static_cast<int>(both.size()), 0), static_cast<int>(both.size()));

    tCommBuffer in;
    tString text;
    ASSERT_GT(in.ReceiveMessage(*p.server, 8192, 5, 5), 0);
    EXPECT_EQ(in.GetShort(), 30);
    EXPECT_STREQ(in.GetString(text).c_str(), "first");
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_GT(in.ReceiveMessage(*p.server, 8192, 5, 5), 0);
    // The wait allowed is far longer than this, so a read that looked only at the TCP socket,
    // where nothing new arrives, would exceed the limit.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
    EXPECT_EQ(in.GetShort(), 31);
    EXPECT_STREQ(in.GetString(text).c_str(), "second");

    in.SetRetCode(0);
    in.PutPChar("reply");
    ASSERT_TRUE(in.SendMessage(*p.server));
    tCommBuffer reply;
    ASSERT_GT(reply.ReceiveMessage(*p.client, 8192, 5, 5), 0);
    EXPECT_EQ(reply.GetShort(), 0);
    EXPECT_STREQ(reply.GetString(text).c_str(), "reply");

    ASSERT_EQ(p.client->Send("OK\r\n", 4, 0), 4);
    char line[16];
    EXPECT_EQ(p.server->ReadLine(line, sizeof(line), 5), 4);
    EXPECT_STREQ(line, "OK\r\n");
}

TEST(SSLSocket, PeerCloseNotifyEndsTheSession) {
    TlsContexts ctx;
    TlsPair p(ctx);
    ASSERT_TRUE(p.server && p.server->IsTLSOn());
    p.client->ReleaseSession(); // sends the close notification
    char buf[16];
    int result = 0;
    std::string log = Captured([&] { result = p.server->Receive(buf, sizeof(buf), 0, 5); });
    // A close notification is reported as -1, not as the 0 of an orderly close on a plain socket.
    EXPECT_EQ(result, -1);
    EXPECT_NE(log.find("ssl: SSL_ERROR_ZERO_RETURN OpenSSL connection finalized\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("ssl: error in reception from OpenSSL connection in SSL_read\n"), std::string::npos);
    // A clean end still allows our own close notification.
    EXPECT_TRUE(p.server->GetShutdownOnClose());
}

TEST(SSLSocket, ResetDuringWriteIsFatalAndSkipsShutdown) {
    TlsContexts ctx;
    TlsPair p(ctx);
    ASSERT_TRUE(p.server && p.server->IsTLSOn());
    // The qualified call bypasses the tSSLSocket version, so the TCP connection goes without a
    // closing notification.
    p.client->tDBSocket::Close(); // a reset under the session
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::string block(1 << 16, 'x');
    int result = 1;
    std::string log = Captured([&] {
        // The first writes may still fit in the system's buffers and succeed. Up to 20 blocks of
        // 65536 bytes, about 1.3 MB, are sent until one fails.
        for (int i = 0; i < 20 && result > 0; ++i)
            result = p.server->Send(block.data(), static_cast<int>(block.size()), 0);
    });
    EXPECT_LE(result, 0);
    EXPECT_NE(log.find("ssl: error in transmission through the OpenSSL connection\n"), std::string::npos)
        << log;
    // After a fatal error the session can no longer carry a closing notification, so none may be
    // tried on close.
    EXPECT_FALSE(p.server->GetShutdownOnClose());
}

TEST(SSLSocket, PlainUntilUpgraded) {
    TlsContexts ctx;
    TlsPair p(ctx, /*upgrade=*/false);
    ASSERT_NE(p.server, nullptr);
    EXPECT_FALSE(p.server->IsTLSOn());
    // True before any handshake: it tells the kind of socket, while IsTLSOn tells whether a
    // session is attached.
    EXPECT_TRUE(p.server->IsSecure());
    ASSERT_EQ(p.client->Send("plain", 5, 0), 5);
    char buf[8];
    EXPECT_EQ(p.server->Receive(buf, sizeof(buf), 0, 5), 5);
    EXPECT_EQ(std::string(buf, 5), "plain");
}

} // namespace
} // namespace vandrel
