// The data client's object, its connect (hello, TLS switch, challenge, build gates, options, string size,
// SQL-text cipher, server mode, cache link) and the process-wide state that every data client shares.
#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "client/clientcache.h"
#include "client/clientconfig.h"
#include "client/managerclient.h"
#include "client/qorclient.h"
#include "lib_base/assertexp.h"
#include "lib_base/consolelog.h"
#include "lib_base/os/socketsys.h"
#include "lib_base/sslsocket.h"
#include "lib_base/translate.h"
#include "lib_common/crypto.h"
#include "lib_common/format.h"
#include "lib_common/opcodes.h"
#include "lib_common/passwords.h"
#include "lib_common/statuscodes.h"

namespace vandrel {

namespace {

// Turns a host and an environment name into a working session, and holds what the clients of one
// process share. RealConnect drives the work: it drops the old session, sends the hello, repeats
// it through UpgradeToTLS if the server asks, and reads the login status. From then on the
// server's build number decides which requests are sent and how values travel, so it must be known
// before the steps that follow it. The TLS context and the application port text are process-wide
// and guarded by mutexes, while the environment cache is shared through a reference count.
constexpr const char *kSource = "qorconnect";
// Sent with sizeof, so the closing NUL travels too, six bytes in all.
constexpr char kSignature[6] = {'\xAE', 'Q', 'O', 'R', '\xAE', '\0'};
// Holds no NUL, so sizeof gives exactly the five bytes compared in the greeting.
constexpr char kTLSMarker[5] = {'\xAE', 'S', 'S', 'L', '\xAE'};
constexpr int kBuildTextLength = 31;
constexpr int kNameSize = 100;

// Gates compare the leading number of the server's build text. kOldestServerBuild and kBuild2Build
// are the first builds accepted (>=), while the other numeric gates name the last build without
// the feature (>): 20171117 leaves blob2_ false, 20171118 sets it.
constexpr int32_t kOldestServerBuild = 20050901;
constexpr int32_t kBlob2Build = 20171117;
constexpr int32_t kBuild2Build = 20150725;
// Compared with strcmp as text. That orders correctly because the digits have a fixed width:
// "20160402-20170101" passes, "20160401-20170101" does not.
constexpr const char *kSecondBuildText = "20160402-20161125";
constexpr int32_t kDoubleRecnoBuild = 20180221;
constexpr int32_t kSqlCipherBuild = 20180808;
constexpr int32_t kQueuedConfigBuild = 20200606;

// Guards both the context pointer and the flag below, which must change together.
std::mutex gTLSLock;
SSL_CTX *gTLSContext = nullptr;
bool gTLSInitialised = false;

// Guards gAppPortText, which one thread may replace while another is writing its hello.
std::mutex gAppPortLock;
tString gAppPortText;

// The TLS client context, made on first use. Certificates are verified per connection (see UpgradeToTLS):
// the system's trust store and kvapi.ini's TLSCAFile are loaded here.
SSL_CTX *TLSContext() {
    // Held through the whole set-up, so two threads making their first TLS connection cannot both
    // create a context.
    std::lock_guard<std::mutex> guard(gTLSLock);
    if (gTLSInitialised) {
        if (gTLSContext == nullptr)
            ConsoleLogPrintf("%s", Translate("tQORClient", "ssl: error, OpenSSL could not be initialized\n"));
        return gTLSContext;
    }
    // Set before the context exists, so a failed set-up is remembered: later calls log the error
    // and return null without trying again, until ClientShutdown clears the flag.
    gTLSInitialised = true;
    OPENSSL_init_ssl(0, nullptr);
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    gTLSContext = SSL_CTX_new(TLS_client_method());
    if (gTLSContext == nullptr) {
        ConsoleLogPrintf("%s", Translate("tQORClient", "ssl: error initializing OpenSSL\n"));
        return nullptr;
    }
    SSL_CTX_set_default_verify_paths(gTLSContext);
    tClientSettings::tTLS tls = tClientSettings::TLS();
    // A CA file that cannot be loaded is only logged. The context stays in use with the default
    // paths, and with verification on, a certificate that needs this file then fails at the
    // handshake.
    if (!tls.CAFile.IsEmpty() && SSL_CTX_load_verify_locations(gTLSContext, tls.CAFile.c_str(), nullptr) != 1)
        ConsoleLogPrintf(Translate("tQORClient", "ssl: error loading the CA file [%s]\n"),
                         tls.CAFile.c_str());
    // Only failures are the host's business; the rest is written when the client log asks for it.
    if (tClientConfig::ClientLog())
        ConsoleLogPrintf("%s", Translate("tQORClient", "ssl: success initializing OpenSSL\n"));
    return gTLSContext;
}

tString Trimmed(const char *text) {
    tString out(text != nullptr ? text : "");
    out.Trim();
    return out;
}

// Decides how UpgradeToTLS checks the certificate. inet_pton returns 1 only for a complete IPv4
// address in dotted form, so a host name or a null host gives false.
bool IsDottedAddress(const char *host) {
    in_addr address{};
    return host != nullptr && inet_pton(AF_INET, host, &address) == 1;
}

} // namespace

tQORClient::tQORClient(uint16_t port) : tBasicClient(port) {
    // Without a loaded configuration the cache times keep the values the members already have; 600
    // and 60 are the fallbacks for entries missing from a loaded one.
    if (tClientConfig::Get() != nullptr) {
        queryExpires_ = tClientConfig::GetInteger("querycache", "expires", 600);
        queryTimeout_ = tClientConfig::GetInteger("querycache", "timeout", 60);
        isamExpires_ = tClientConfig::GetInteger("isamcache", "expires", 600);
        isamTimeout_ = tClientConfig::GetInteger("isamcache", "timeout", 60);
    }
    tQorClientEnvCacheList::RegisterClient();
    LogClient("tQORClient", "New tQORClient - ADDR %p\n", static_cast<void *>(this));
}

tQORClient::~tQORClient() {
    LogClient("tQORClient", "Delete tQORClient - ADDR %p - BEGIN\n", static_cast<void *>(this));
    // The order matters: the work areas hand their file caches back to envCache_, so they must go
    // before this client gives up its reference to it, and the client is unregistered from the
    // list only after that.
    ReleaseSocket();
    cipher_.reset();
    ReleaseWorkAreas();
    // The list may already be gone when a client is destroyed late; then the pointer is just
    // dropped.
    if (envCache_ != nullptr && tQorClientEnvCacheList::Exists())
        envCache_->Release();
    envCache_ = nullptr;
    pendingConfig_.clear();
    tQorClientEnvCacheList::UnregisterClient();
    LogClient("tQORClient", "Delete tQORClient - ADDR %p - DONE\n", static_cast<void *>(this));
}

void tQORClient::ReleaseWorkAreas() {
    for (auto &area : tables_) {
        // File caches belong to the shared environment cache, so each is returned there before
        // tables_.clear() destroys the area that points to it.
        if (area && area->fileCache != nullptr && envCache_ != nullptr) {
            envCache_->ReleaseIsamFileCache(area->fileCache);
            area->fileCache = nullptr;
        }
    }
    tables_.clear();
    queries_.clear();
    DropBlobReadAhead(0);
}

// Writes the greeting whose fields the server tells apart by position, so an unset value is sent
// as an empty text and never left out. Returns 0 when sent, otherwise the code from
// ConnectionFailure.
int16_t tQORClient::SendHello(const tString &environmentField, const char *user) {
    buffer_->Reset();
    buffer_->PutBytes(kSignature, sizeof kSignature);
    const uint16_t probe = 1;
    // Reports this machine's byte order: the first byte in memory of the 16-bit value 1 is 1 on a
    // little-endian host, which sends '1', and 0 on a big-endian one, which sends '0'.
    buffer_->PutChar(*reinterpret_cast<const char *>(&probe) == 1 ? '1' : '0');
    buffer_->PutChar('0');
    buffer_->PutString(environmentField);
    buffer_->PutPChar(user != nullptr ? user : "");
    char osUser[kNameSize], computer[kNameSize];
    GetProcessUserName(osUser, sizeof osUser);
    GetHostComputerName(computer, sizeof computer);
    buffer_->PutPChar(osUser);
    buffer_->PutPChar(computer);
    buffer_->PutChar('1');
    buffer_->PutString(GetBuildString());
    {
        // The application port stands before the feature letters, empty when none is set.
        std::lock_guard<std::mutex> guard(gAppPortLock);
        buffer_->PutString(gAppPortText);
    }
    // The NUL is needed because PutPChar takes a terminated text.
    const char features[2] = {kFeatureKeepAlive, '\0'};
    buffer_->PutPChar(features);
    // The server paces its keep-alive frames within this connection's wait for a reply.
    buffer_->PutString(tString(replyTimeout_));
    if (!buffer_->SendMessage(*socket_))
        return ConnectionFailure(COMM_PROGRAM_ERROR);
    return 0;
}

// Returns the length of the whole message, which RealConnect compares with
// kChallengeMessageLength, or -1 after the failure has been recorded through ConnectionFailure.
int tQORClient::ReceiveGreeting() {
    buffer_->Reset();
    if (!Transact(true)) {
        ConnectionFailure(COMM_PROGRAM_ERROR);
        return -1;
    }
    return buffer_->GetMsgLength();
}

// Runs the handshake on the socket that is already open, then repeats the hello inside the session
// and returns the length of the new greeting, so RealConnect carries on as if the first exchange
// had not happened. Every failure returns -1.
int tQORClient::UpgradeToTLS(const tString &environmentField, const char *user, const char *host) {
    // Plain bytes already taken after the greeting would be lost to the TLS layer: the server sends
    // nothing before the client's handshake, so any is a broken exchange.
    if (!ahead_.empty()) {
        ConsoleLogPrintf("%s",
                         Translate("tQORClient", "ssl: error, data received before the SSL handshake\n"));
        return -1;
    }
    SSL_CTX *context = TLSContext();
    if (context == nullptr) {
        ConsoleLogPrintf("%s", Translate("tQORClient", "ssl: error in OpenSSLInitialized\n"));
        return -1;
    }
    SSL *session = SSL_new(context);
    if (session == nullptr) {
        ConsoleLogPrintf("%s", Translate("tQORClient", "ssl: error creating SSL object for connection\n"));
        return -1;
    }
    // Until AttachSession below, the session belongs to this method, so each failing path from
    // here frees it.
    if (SSL_set_fd(session, socket_->GetHandle()) != 1) {
        ConsoleLogPrintf(
            "%s",
            Translate("tQORClient", "ssl: error, invalid association of socket to SSL object for client\n"));
        SSL_free(session);
        return -1;
    }
    // The server's certificate is checked against the trust store and the host name the caller connected
    // to, unless kvapi.ini relaxes it for self-signed set-ups.
    const tClientSettings::tTLS tls = tClientSettings::TLS();
    if (tls.VerifyPeer) {
        SSL_set_verify(session, SSL_VERIFY_PEER, nullptr);
        // An address is matched against the certificate's IP entries and a name against its host
        // names. Server name indication is sent only for names, since TLS does not allow literal
        // addresses there.
        if (IsDottedAddress(host)) {
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(session), host);
        } else {
            SSL_set_tlsext_host_name(session, host);
            SSL_set1_host(session, host);
        }
    } else {
        SSL_set_verify(session, SSL_VERIFY_NONE, nullptr);
    }
    int result;
    {
        tNoSigPipe guard; // the TLS library writes to the socket itself
        result = SSL_connect(session);
    }
    if (result <= 0) {
        char text[256];
        ERR_error_string_n(ERR_peek_last_error(), text, sizeof text);
        // A failed certificate check gives a more telling reason than the library's general error,
        // so it replaces the text.
        if (SSL_get_verify_result(session) != X509_V_OK)
            std::snprintf(text, sizeof text, "%s",
                          X509_verify_cert_error_string(SSL_get_verify_result(session)));
        ConsoleLogPrintf(Translate("tQORClient", "ssl: error, invalid SSL handshake [%s]\n"), text);
        // OpenSSL's error queue belongs to the thread; entries left in it could be taken for the
        // failure of a later call.
        ERR_clear_error();
        SSL_free(session);
        return -1;
    }
    // The cast is unchecked: socket_ must already be a tSSLSocket. From here on the socket holds
    // the session, and the failing path below no longer frees it.
    static_cast<tSSLSocket *>(socket_.get())->AttachSession(session);
    if (SendHello(environmentField, user) != 0) {
        ConsoleLogPrintf("%s", Translate("tQORClient", "ssl: error in SendSignatureToServer\n"));
        return -1;
    }
    return ReceiveGreeting();
}

// Returns 0 once the session is usable, otherwise the server's own status or a local error code.
// connected_ turns true only after the login status is 0, and the requests that follow depend on
// it.
int16_t tQORClient::RealConnect(const char *host, const char *environment, const char *user, int portHint,
                                int lockType) {
    LogClient("tQORClient", "Connect to Server %s Environment %s User %s Port %d Lock Type %d\n",
              host != nullptr ? host : "", environment != nullptr ? environment : "",
              user != nullptr ? user : "", portHint, lockType);
    // The trimmed upper-case name is part of the cache key, so "mysql/sales" and " MYSQL/SALES"
    // share one environment cache. The hello still carries the name as the caller wrote it.
    envKey_ = Trimmed(environment);
    envKey_.Upper();
    cacheLocationSent_ = 0;
    cacheTransaction_ = tCacheTransaction{};
    // For "MYSQL/SALES" the slash is at 5 and dbmsName_ becomes "MYSQL"; a slash in first place is
    // not taken as a separator.
    if (int slash = envKey_.FindChar('/'); slash > 0)
        dbmsName_ = envKey_.Copy(0, slash);
    connected_ = false;
    ReleaseSocket();
    ReleaseWorkAreas();
    cipher_.reset();

    tString environmentField(environment != nullptr ? environment : "");
    tString targetBuild;
    // The server's build is not yet known from this connection, so the one recorded by the manager
    // client decides whether the environment name is enciphered. Without a record it goes as it
    // is.
    if (tManagerClient::LookupTargetBuild(host, port_, targetBuild) &&
        LeadingNumber(targetBuild.c_str()) > kQueuedConfigBuild) {
        tString enciphered;
        if (!EncryptPassword(environmentField, enciphered, tClientSettings::PasswordKeys()))
            DoAssert(kSource, __LINE__, Translate("tQORClient", "Internal Error"));
        environmentField = enciphered;
    }
    if (!OpenSocket(host, true)) {
        LogClient("tBasicClient][ERROR", "ConnectionFailure - %d (NO CONNECTION)\n", NO_CONNECTION);
        return NO_CONNECTION;
    }
    // buffer_ outlives a connection, so the formats chosen for an earlier server are reset before
    // the first exchange with this one.
    buffer_->SetSwap(false);
    buffer_->SetRecnoAsDouble(false);
    if (SendHello(environmentField, user) != 0)
        return NO_CONNECTION;
    int length = ReceiveGreeting();
    if (length < 0)
        return NO_CONNECTION;
    // The switch is recognised only when the marker is the entire unread content; a longer message
    // that merely begins with these bytes is treated as an ordinary greeting.
    const bool tlsAsked = buffer_->GetUnread() == static_cast<int32_t>(sizeof kTLSMarker) &&
                          std::memcmp(buffer_->GetMessage() + 4, kTLSMarker, sizeof kTLSMarker) == 0;
    if (tlsAsked) {
        length = UpgradeToTLS(environmentField, user, host != nullptr ? host : "");
        if (length < 0) {
            ConsoleLogPrintf("%s", Translate("tQORClient", "ssl: error in UpgradeConnectionToSSL)\n"));
            // With this code ConnectionFailure stores no text, so an error that ReceiveGreeting
            // recorded during the upgrade is not overwritten by it.
            ConnectionFailure(NO_CONNECTION);
            return NO_CONNECTION;
        }
    } else if (tClientSettings::TLS().Required) {
        // A server refuses what it can before the switch (a host it does not admit, connections disabled):
        // that answer is passed on, since nothing more goes over this connection either way.
        if (length != kChallengeMessageLength) {
            // Taking the status out of the buffer here does no harm to the read further down,
            // because every way out of this branch returns.
            const int16_t refusal = buffer_->GetShort();
            if (refusal != 0 && !buffer_->Overrun()) {
                tString text;
                if (buffer_->GetUnread() > 0)
                    buffer_->GetString(text);
                SetLastError(refusal, text.c_str());
                ReleaseSocket();
                return refusal;
            }
        }
        ConsoleLogPrintf("%s",
                         Translate("tQORClient", "ssl: the server did not switch to TLS (TLSRequired)\n"));
        return ConnectionFailure(NO_CONNECTION);
    }
    // A greeting of any other length carries no challenge and starts directly with the status.
    // After an answered challenge the status is read from the reply, so both cases meet at the
    // next line.
    if (length == kChallengeMessageLength && !AnswerChallenge(tClientSettings::HandshakeKeys()))
        return ConnectionFailure(COMM_PROGRAM_ERROR);

    int16_t status = buffer_->GetShort();
    if (buffer_->Overrun())
        return ConnectionFailure(NO_CONNECTION);
    if (status != 0) {
        if (buffer_->GetUnread() > 0) {
            tString text;
            buffer_->GetString(text);
            SetLastError(status, text.c_str());
        }
        return status;
    }
    connected_ = true;
    buffer_->GetString(serverText1_);
    serverText2_.Clear();

    // A request after the login that lost the connection leaves nothing to serve: an error, never 0, and the
    // environment's cache is not pointed at a lock server that was never learnt.
    auto lost = [this] {
        SetLastError(COMM_PROGRAM_ERROR,
                     Translate("tQORClient", "The connection was lost during the login."));
        return COMM_PROGRAM_ERROR;
    };
    int16_t result = 0;
    // Lost connection and failed request are told apart in that order: connected_ is tested first,
    // and only then does a nonzero buildStatus mean that the server answered with an error.
    const int16_t buildStatus = GetBuild(serverBuild_);
    if (!connected_)
        return lost();
    // A build request that failed is no server too old: a session whose DBMS connection failed after the
    // login's reply answers every request with that status, and OP_GETERROR with the DBMS's text.
    if (buildStatus != 0) {
        // Starts empty because GetError leaves it untouched when the server has no text. The
        // stored error is cleared so that GetError asks the server, and this must happen before
        // Disconnect ends the session.
        char text[1024] = "";
        lastErrorText_.Clear();
        GetError(text, static_cast<int16_t>(sizeof text));
        Disconnect();
        if (text[0] == '\0')
            std::snprintf(text, sizeof text, "%s",
                          Translate("tQORClient", "The server could not serve the session after its login."));
        SetLastError(buildStatus, text);
        return buildStatus;
    }
    if (serverBuild_.Length() > kBuildTextLength)
        serverBuild_ = serverBuild_.Copy(0, kBuildTextLength);
    serverBuildNumber_ = LeadingNumber(serverBuild_.c_str());
    // Build 20050901 is accepted, 20050831 is not. The method does not return here, so result
    // carries the code to the end.
    if (serverBuildNumber_ < kOldestServerBuild) {
        Disconnect();
        result = INVALID_BUILD;
    }
    blob2_ = serverBuildNumber_ > kBlob2Build;
    secondBuild_ = false;
    if (serverBuildNumber_ >= kBuild2Build) {
        tString second;
        if (GetBuild2(second) == 0 && std::strcmp(second.c_str(), kSecondBuildText) >= 0)
            secondBuild_ = true;
    }
    if (serverBuildNumber_ > kDoubleRecnoBuild)
        buffer_->SetRecnoAsDouble(true);
    if (serverBuildNumber_ > kQueuedConfigBuild) {
        // Taken out of the member first, so an option is sent once and not again on a reconnect.
        // The clear gives the moved-from vector a defined, empty state.
        auto pending = std::move(pendingConfig_);
        pendingConfig_.clear();
        for (const auto &[op, value] : pending) {
            // Only the answer 1 counts as accepted. A refused option is logged and the connect
            // goes on.
            int16_t sent = SendConfig(op, value);
            if (sent != 1) {
                tString text;
                text.sprintf(Translate("tQORClient", "SendConfig op %u value %s failed: ret %i"),
                             static_cast<unsigned>(op), value.c_str(), sent);
                ConsoleLogPrintf("[WARN] %s\n", text.c_str());
            }
        }
    }

    // The server session's string-size limit: a lower limit of this thread is raised to it.
    char sizeText[64] = {};
    // A result of 1 means an empty reply, since InternalF counts the NUL.
    if (InternalF(')', sizeText, 64, 64) > 1 && sizeText[0] != '\0') {
        sizeText[63] = '\0';
        int32_t limit = LeadingNumber(sizeText);
        // The limit is only ever raised: with 1000000 set, a server value of 2000000 replaces it
        // and 500000 changes nothing.
        if (limit > GetStringSizeLimit()) {
            if (tClientConfig::ClientLog()) {
                tString text;
                text.sprintf(Translate("tQORClient", "Set MaxStringSize to %i"), limit);
                ConsoleLogPrintf("[INFO] %s\n", text.c_str());
            }
            SetStringSizeLimit(limit);
        }
    }

    // PutSqlText tests the same condition before it writes its flag byte; the two must stay alike.
    // At level 0 cipher_ remains empty and SQL goes out as plain text with flag 0.
    if (serverBuildNumber_ > kSqlCipherBuild && !IsCipherDisabled()) {
        uint32_t level = 0;
        if (GetSecurityLevel(level) == 0 && level != 0) {
            cipher_ = tCrypto::Create(0, tClientSettings::SqlTextPassPhrase().c_str());
            if (!cipher_) {
                Disconnect();
                return COMM_PARAM_ERROR;
            }
        }
    }

    tString notifyHost;
    int32_t notifyPort = 0;
    tString mirrorHost;
    int32_t mirrorPort = 0;
    // An empty reply or one without leading digits gives 0. Servers up to build 20181211 end here
    // too, as InternalF answers them locally with an error text, and the lock server is then the
    // connected host itself.
    const int32_t mode = LeadingNumber(InternalText("GET_QOR_MODE").c_str());
    // Splits a reply at its first comma: "DB1,4466" gives host "db1" and port 4466, while "DB1"
    // gives port 0.
    auto hostAndPort = [&](const char *command, tString &outHost, int32_t &outPort) {
        tString reply = InternalText(command);
        int comma = reply.FindChar(',');
        outHost = comma < 0 ? reply : reply.Copy(0, comma);
        outHost.Lower();
        outHost.Trim();
        outPort = comma < 0 ? 0 : LeadingNumber(reply.c_str() + comma + 1);
    };
    if (mode == 2) {
        hostAndPort("GET_MASTER", notifyHost, notifyPort);
        // A loopback name is true only on the server's own machine, so it is replaced by the host
        // this client used to reach it.
        if (notifyHost == "localhost" || notifyHost == "127.0.0.1")
            notifyHost = host != nullptr ? host : "";
        hostAndPort("GET_MIRROR", mirrorHost, mirrorPort);
    } else if (mode == 0) {
        notifyHost = host != nullptr ? host : "";
        notifyPort = port_;
    }
    // The test on result keeps INVALID_BUILD from being replaced by the general message about a
    // lost connection.
    if (result == 0 && !connected_)
        return lost();
    if (envCache_ == nullptr)
        envCache_ = tQorClientEnvCacheList::GetEnvCache(
            tQorClientEnvCacheList::MakeKey(host, port_, envKey_.c_str()));
    // Only the sole holder of the cache configures its lock server; a client that joins a cache
    // already in use leaves those settings alone.
    if (envCache_ != nullptr && envCache_->GetRefs() == 1) {
        envCache_->ConfigLockServer(notifyHost.c_str(), notifyPort);
        if (mode == 2 && !mirrorHost.IsEmpty() && mirrorPort > 0)
            envCache_->ConfigLockMirror(mirrorHost.c_str(), mirrorPort);
    }
    if (traceOn_) {
        tString detail;
        detail.sprintf("-- DSN %s | Acquire Cache %p", envKey_.c_str(), static_cast<void *>(envCache_));
        AddTrace("tQORClient::RealConnect", detail.c_str());
    }
    return result;
}

// Sends a command with op 'a' and returns the reply. The vector serves as both request and reply,
// is zero-filled, and has one byte beyond capacity for a final NUL. Errors and empty replies both
// yield an empty text.
tString tQORClient::InternalText(const char *command, int capacity) {
    std::vector<char> text(static_cast<std::size_t>(capacity) + 1, '\0');
    std::strncpy(text.data(), command, static_cast<std::size_t>(capacity) - 1);
    if (InternalF('a', text.data(), static_cast<int16_t>(capacity), capacity) <= 1)
        return tString();
    text[static_cast<std::size_t>(capacity)] = '\0';
    return tString(text.data());
}

int16_t tQORClient::SendConfig(uint8_t op, const tString &value) {
    if (!BeginRequest(OP_SETCONFIG))
        return NO_CONNECTION;
    buffer_->PutChar(static_cast<char>(op));
    buffer_->PutString(value);
    if (!Send())
        return COMM_PROGRAM_ERROR;
    // Read as unsigned so that an answer of 128 or more does not turn into a negative status.
    uint8_t answer = static_cast<uint8_t>(buffer_->GetChar());
    if (buffer_->Overrun())
        return BadReply("OP_SETCONFIG");
    return answer;
}

// Queues an option for the next connect, which sends the queue in order, repeated ops included.
// Returns 1 when queued and 0 for op 0 or an empty value.
int16_t tQORClient::AddConfig(uint8_t op, const char *value) {
    if (op == 0 || value == nullptr || *value == '\0')
        return 0;
    pendingConfig_.emplace_back(op, tString(value));
    return 1;
}

int16_t tQORClient::ConnectionFailure(int16_t code) {
    // The server rolls back what the session left open; a commit on its way may have been done first.
    CacheUnitEnded();
    cacheTransaction_.on = false;
    // Other codes leave the stored error as it is, so a more exact message recorded earlier
    // survives.
    if (code == COMM_PROGRAM_ERROR) {
        const tString fault = TransferFaultText();
        SetLastError(code, fault.IsEmpty() ? Translate("tQORClient", "The connection to the server failed.")
                                           : fault.c_str());
    }
    return tBasicClient::ConnectionFailure(code);
}

// GetError hands this out without asking the server, but only if the text is not empty.
void tQORClient::SetLastError(int16_t code, const char *text) {
    lastErrorCode_ = code;
    lastErrorText_ = text != nullptr ? text : "";
}

// Writes SQL in one of two forms: flag 1, IV length, IV, cipher length and cipher bytes, or flag 0
// and the plain text. Servers up to the gate build get the text without a flag.
void tQORClient::PutSqlText(const char *sql) {
    const char *text = sql != nullptr ? sql : "";
    const int32_t length = static_cast<int32_t>(std::strlen(text));
    std::vector<uint8_t> cipherText;
    int32_t cipherLength = 0;
    if (cipher_) {
        cipherText.resize(static_cast<std::size_t>(tCrypto::CipherLength(length)));
        cipherLength = cipher_->Encrypt(text, length, cipherText.data());
    }
    const bool enciphered = cipherLength > 0;
    if (serverBuildNumber_ > kSqlCipherBuild && !IsCipherDisabled())
        buffer_->PutChar(enciphered ? 1 : 0);
    if (enciphered) {
        int32_t ivLength = 0;
        const uint8_t *iv = cipher_->GetIV(ivLength);
        buffer_->PutInt(ivLength);
        buffer_->PutBytes(iv, static_cast<uint32_t>(ivLength));
        // The explicit length is needed because enciphered bytes may contain NULs.
        buffer_->PutInt(cipherLength);
        buffer_->PutBytes(cipherText.data(), static_cast<uint32_t>(cipherLength));
    } else {
        buffer_->PutPChar(text);
    }
}

// Affects hellos sent after the call; sessions already open have told the server the earlier
// value.
void tQORClient::SetAppPortText(int32_t port) {
    std::lock_guard<std::mutex> guard(gAppPortLock);
    gAppPortText = tString(static_cast<int>(port));
}

void tQORClient::ClientShutdown() {
    {
        std::lock_guard<std::mutex> guard(gTLSLock);
        if (gTLSInitialised) {
            // OpenSSL counts references, so sessions still open keep the context alive until they
            // are freed. With the flag cleared, a later connect builds a new context.
            SSL_CTX_free(gTLSContext);
            gTLSContext = nullptr;
            gTLSInitialised = false;
        }
    }
    tManagerClient::ClearTargetBuilds();
}

// Does nothing unless SqlReplay has switched tracing on. Entries gather in trace_ until a GETBLOCK
// request collects them.
void tQORClient::AddTrace(const char *method, const char *detail) {
    if (!traceOn_)
        return;
    auto entry = std::make_unique<tClientTrace>();
    entry->time.FormatTimestampMs();
    entry->elapsed = 0;
    entry->detail = detail != nullptr ? detail : "";
    entry->method = method != nullptr ? method : "";
    entry->extra = "-";
    trace_.push_back(std::move(entry));
}

} // namespace vandrel
