/*
 * Plays a scripted network peer over loopback TCP, optionally with TLS. The server's accept thread
 * hands each connection to a worker thread, which wraps the descriptor in a tFakePeer and passes
 * it to the handler; the handler exchanges length-prefixed messages that tWire builds and
 * tWireReader takes apart. The worker owns the descriptor and closes it, while the peer and the
 * server's destructor only shut it down. The list of open descriptors is shared under lock_.
 * tTestCertificate supplies the context that StartTLS needs.
 */
#include "tests/support/scriptedserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "lib_base/os/socketsys.h"

namespace vandrel::test {

// The prefix counts its own 4 bytes: a payload of 3 bytes gets the prefix 7 and makes a frame of 7
// bytes.
std::string tWire::Frame() const {
    int32_t total = static_cast<int32_t>(bytes_.size() + 4);
    std::string out(reinterpret_cast<const char *>(&total), 4);
    return out + bytes_;
}

// With "ab", a NUL and "cd" left from position 0, this returns "ab" and moves to position 3.
// Without a NUL the rest is skipped, so later reads of fields fail too.
std::string tWireReader::Str() {
    std::size_t nul = bytes_.find('\0', pos_);
    if (nul == std::string::npos) {
        failed_ = true;
        pos_ = bytes_.size();
        return {};
    }
    std::string text = bytes_.substr(pos_, nul - pos_);
    pos_ = nul + 1;
    return text;
}

// A request for too many bytes leaves the position where it was.
std::string tWireReader::Raw(std::size_t n) {
    if (Left() < n) {
        failed_ = true;
        return {};
    }
    std::string raw = bytes_.substr(pos_, n);
    pos_ += n;
    return raw;
}

tFakePeer::~tFakePeer() {
    Close();
}

// The TLS close notification needs a working socket, so it goes out before the shutdown. A second
// call does nothing, and reads and sends fail from then on.
void tFakePeer::Close() {
    if (ssl_ != nullptr) {
        vandrel::tNoSigPipe guard; // the close notification may meet a client that is gone
        SSL_shutdown(ssl_);
        SSL_free(ssl_);
        ssl_ = nullptr;
    }
    // The descriptor itself stays allocated until the server's worker closes it, so that its number cannot
    // be reused while the server may still shut it down.
    if (fd_ >= 0) {
        ::shutdown(fd_, SHUT_RDWR);
        fd_ = -1;
    }
}

// Returns the number of bytes read, which may be fewer than asked for, or -1 for a time-out, a
// close and an error alike.
int tFakePeer::ReadSome(char *buffer, int size, int timeoutMs) {
    if (fd_ < 0)
        return -1;
    // Bytes that TLS has already decrypted sit in its own buffer, where poll cannot see them;
    // waiting then could time out with data at hand.
    if (ssl_ == nullptr || SSL_pending(ssl_) == 0) {
        pollfd p{fd_, POLLIN, 0};
        int r = ::poll(&p, 1, timeoutMs);
        if (r <= 0)
            return -1;
    }
    if (ssl_ != nullptr) {
        vandrel::tNoSigPipe guard;
        int n = SSL_read(ssl_, buffer, size);
        return n > 0 ? n : -1;
    }
    ssize_t n = ::recv(fd_, buffer, static_cast<std::size_t>(size), 0);
    return n > 0 ? static_cast<int>(n) : -1;
}

// The time-out applies to each wait, not to the whole read, so a peer that trickles bytes can
// stretch the total.
bool tFakePeer::ReadExactly(char *buffer, int size, int timeoutMs) {
    int got = 0;
    while (got < size) {
        int n = ReadSome(buffer + got, size - got, timeoutMs);
        if (n <= 0)
            return false;
        got += n;
    }
    return true;
}

bool tFakePeer::Receive(std::string &payload, int timeoutMs) {
    payload.clear();
    int32_t total = 0;
    // A prefix of 4 is a valid empty message. The upper limit of 64 MiB keeps a garbled prefix
    // from causing a huge allocation.
    if (!ReadExactly(reinterpret_cast<char *>(&total), 4, timeoutMs) || total < 4 || total > (64 << 20))
        return false;
    payload.resize(static_cast<std::size_t>(total - 4));
    return ReadExactly(payload.data(), total - 4, timeoutMs);
}

bool tFakePeer::Send(const std::string &bytes) {
    if (fd_ < 0)
        return false;
    if (ssl_ != nullptr) {
        vandrel::tNoSigPipe guard; // the TLS library writes to the socket itself
        return SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) ==
               static_cast<int>(bytes.size());
    }
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take only part of the bytes, so the loop carries on from where it stopped.
        ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

bool tFakePeer::SendFrame(const std::string &payload) {
    return Send(tWire().Raw(payload).Frame());
}

bool tFakePeer::StartTLS(SSL_CTX *context) {
    ssl_ = SSL_new(context);
    if (ssl_ == nullptr)
        return false;
    // SSL_set_fd does not make the SSL object owner of the descriptor, so SSL_free leaves it open
    // for the worker to close.
    SSL_set_fd(ssl_, fd_);
    vandrel::tNoSigPipe guard; // a client that gives up on the certificate is gone before the tickets
    if (SSL_accept(ssl_) <= 0) {
        SSL_free(ssl_);
        ssl_ = nullptr;
        return false;
    }
    return true;
}

tScriptedServer::tScriptedServer(tHandler handler) : handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname reads it back below.
    addr.sin_port = 0;
    ::bind(listener_, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    ::listen(listener_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr *>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, when the listener is ready and the members the loop uses are set.
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

tScriptedServer::~tScriptedServer() {
    stopping_.store(true);
    ::shutdown(listener_, SHUT_RDWR);
    // Once the acceptor has ended, no worker can be added, so workers_ can be walked without the
    // lock.
    acceptor_.join();
    ::close(listener_);
    {
        // Shutting the sockets down wakes handlers blocked on them. The lock must be released
        // before the joins, because each worker takes it to finish.
        std::lock_guard<std::mutex> guard(lock_);
        for (int fd : open_)
            ::shutdown(fd, SHUT_RDWR);
    }
    for (std::thread &t : workers_)
        t.join();
}

void tScriptedServer::AcceptLoop() {
    while (!stopping_.load()) {
        pollfd p{listener_, POLLIN, 0};
        // The 100 ms limit makes the loop look at stopping_ regularly even when no client comes.
        if (::poll(&p, 1, 100) <= 0)
            continue;
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        accepted_.fetch_add(1);
        std::lock_guard<std::mutex> guard(lock_);
        open_.push_back(fd);
        workers_.emplace_back([this, fd] {
            {
                tFakePeer peer(fd);
                handler_(peer);
            }
            // Closing and removing under one lock keeps the destructor from shutting down a number
            // that the system has already given to something else.
            std::lock_guard<std::mutex> closing(lock_);
            ::close(fd);
            std::erase(open_, fd);
        });
    }
}

tTestCertificate::tTestCertificate(const std::string &commonName) {
    EVP_PKEY *key = EVP_EC_gen("P-256");
    X509 *cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME *name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>(commonName.c_str()), -1, -1, 0);
    // Issuer equal to subject, together with signing by its own key, makes the certificate
    // self-signed.
    X509_set_issuer_name(cert, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
    // For "localhost" this gives "DNS:localhost", the entry that clients match the host name
    // against.
    std::string san = "DNS:" + commonName;
    if (X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, san.c_str())) {
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
    if (X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &v3, NID_basic_constraints, "critical,CA:TRUE")) {
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
    // Signed after the extensions are added, because the signature covers them.
    X509_sign(cert, key, EVP_sha256());
    context_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(context_, cert);
    SSL_CTX_use_PrivateKey(context_, key);
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char *data = nullptr;
    // The pointer leads into the BIO's own memory, so the text is copied before BIO_free.
    long n = BIO_get_mem_data(bio, &data);
    pem_.assign(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    // The context holds its own references to the certificate and key, so these can be released
    // here.
    X509_free(cert);
    EVP_PKEY_free(key);
}

tTestCertificate::~tTestCertificate() {
    SSL_CTX_free(context_);
}

} // namespace vandrel::test
