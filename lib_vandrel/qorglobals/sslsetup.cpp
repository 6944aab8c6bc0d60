// The TLS context of the data port, from the [sslconfigure] settings.
#include <openssl/conf.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstring>

#include "lib_base/consolelog.h"
#include "lib_common/configcache.h"
#include "lib_common/passwords.h"
#include "lib_vandrel/qorglobals/qorglobals.h"

namespace vandrel {

namespace {

void LogSSLError(const char *step) {
    char text[256] = {};
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    ConsoleLogPrintf("[ERROR][SSL] error %s in %s\n", text, step);
    ERR_clear_error();
}

// OpenSSL's password callback: the pass phrase given as user data.
int PassPhraseCallback(char *buffer, int size, int /*rwflag*/, void *userdata) {
    const char *phrase = static_cast<const char *>(userdata);
    if (buffer == nullptr || size <= 0 || phrase == nullptr)
        return 0;
    size_t n = std::strlen(phrase);
    if (n > static_cast<size_t>(size - 1))
        n = static_cast<size_t>(size - 1);
    std::memcpy(buffer, phrase, n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

} // namespace

bool tQORGlobals::ReadSSLConfig() {
    tConfigCache &c = *config_;
    if (!c.GetBoolean("sslconfigure", "enable", false)) {
        ConsoleLogPrintf("SSL: Not using secure connections\n");
        return false;
    }
    c.GetString("sslconfigure", "CertificateFile", "", sslCertificateFile_);
    c.GetString("sslconfigure", "KeyFile", "", sslKeyFile_);
    tString stored;
    c.GetString("sslconfigure", "PassPhrase", "", stored);
    if (sslCertificateFile_.IsEmpty()) {
        ConsoleLogPrintf("SSL: Missing certificate file, disabling secure connections\n");
        return false;
    }
    if (sslKeyFile_.IsEmpty()) {
        ConsoleLogPrintf("SSL: Missing private key file, disabling secure connections\n");
        return false;
    }
    // The pass phrase may be kept in the stored-password form; a plain value is taken as it stands.
    sslPassPhrase_.Clear();
    if (stored.Find(kPasswordMarker) == 0) {
        tString failure;
        if (DecodeStoredPassword(stored, sslPassPhrase_, c.GetPasswordKeys(), failure) ==
            tSecretRead::Undecodable) {
            ConsoleLogPrintf("SSL: PassPhrase cannot be deciphered (%s), disabling secure connections\n",
                             failure.c_str());
            return false;
        }
    } else {
        sslPassPhrase_ = stored;
    }
    if (sslPassPhrase_.IsEmpty())
        ConsoleLogPrintf("SSL: Missing passphrase configuration\n");
    ConsoleLogPrintf("SSL: Configured secure connections\n");
    ConsoleLogPrintf("SSL: CertificateFile=%s\n", sslCertificateFile_.c_str());
    ConsoleLogPrintf("SSL: KeyFile=%s\n", sslKeyFile_.c_str());
    return true;
}

void tQORGlobals::SetupSSL() {
    sslEnabled_ = false;
    if (!ReadSSLConfig())
        return;
    OPENSSL_init_ssl(0, nullptr);
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    SSL_CTX *context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr) {
        LogSSLError("SSL_CTX_new");
        return;
    }
    if (!sslPassPhrase_.IsEmpty()) {
        SSL_CTX_set_default_passwd_cb_userdata(context, const_cast<char *>(sslPassPhrase_.c_str()));
        SSL_CTX_set_default_passwd_cb(context, PassPhraseCallback);
    }
    bool ok = false;
    if (SSL_CTX_use_certificate_file(context, sslCertificateFile_.c_str(), SSL_FILETYPE_PEM) != 1)
        LogSSLError("SSL_CTX_use_certificate_file");
    else if (SSL_CTX_use_PrivateKey_file(context, sslKeyFile_.c_str(), SSL_FILETYPE_PEM) != 1)
        LogSSLError("SSL_CTX_use_PrivateKey_file");
    else if (SSL_CTX_check_private_key(context) != 1)
        LogSSLError("SSL_CTX_check_private_key");
    else
        ok = true;
    // The pass phrase has done its work: the key is loaded.
    SSL_CTX_set_default_passwd_cb_userdata(context, nullptr);
    SSL_CTX_set_default_passwd_cb(context, nullptr);
    if (!ok) {
        SSL_CTX_free(context);
        return;
    }
    sslContext_ = context;
    sslEnabled_ = true;
    ConsoleLogPrintf("SSL: Using secure connections from client\n");
}

void tQORGlobals::FreeSSL() {
    sslEnabled_ = false;
    if (sslContext_ != nullptr) {
        SSL_CTX_free(sslContext_);
        sslContext_ = nullptr;
        ERR_clear_error();
        CONF_modules_unload(1);
    }
    sslPassPhrase_.Clear();
}

} // namespace vandrel
