// The TLS context of the data port, from the [sslconfigure] settings.
#include <openssl/conf.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstring>

#include "lib_base/consolelog.h"
#include "lib_common/configcache.h"
#include "lib_common/errorlog.h"
#include "lib_common/passwords.h"
#include "lib_vandrel/qorglobals/qorglobals.h"

namespace vandrel {

namespace {

// Logs the library's error of a failed step and answers its text.
tString LogSSLError(const char *step) {
    // ERR_get_error takes the oldest entry of this thread's error queue, and the rest is cleared
    // below so that a later step does not report errors left over from this one.
    char text[256] = {};
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    ConsoleLogPrintf("[ERROR][SSL] error %s in %s\n", text, step);
    ERR_clear_error();
    return tString(text);
}

// TLS was asked for and cannot be had: the start ends rather than serve in clear.
void RefuseStart(const char *reason) {
    tString line;
    line.sprintf("[FATAL] SSL: [sslconfigure] enable=1, but %s: Vandrel does not start without TLS.\n",
                 reason);
    LogError(line.c_str(), false, 0, 1);
}

// OpenSSL's password callback: the pass phrase given as user data.
int PassPhraseCallback(char *buffer, int size, int /*rwflag*/, void *userdata) {
    const char *phrase = static_cast<const char *>(userdata);
    if (buffer == nullptr || size <= 0 || phrase == nullptr)
        return 0;
    // Cut to leave room for the terminator, which the returned length does not count: with a size
    // of 5 and a phrase of 8 characters, 4 are copied and 4 is returned.
    size_t n = std::strlen(phrase);
    if (n > static_cast<size_t>(size - 1))
        n = static_cast<size_t>(size - 1);
    std::memcpy(buffer, phrase, n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

} // namespace

// Reads the settings into the ssl members and opens no file. False means either that TLS is
// switched off or that the settings cannot be used; SetupSSL tells the two apart.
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
    // Only a marker at the very start selects decoding; a plain phrase that contains it further on
    // is used unchanged.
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
    // Not an error, since a key file without encryption needs no phrase.
    if (sslPassPhrase_.IsEmpty())
        ConsoleLogPrintf("SSL: Missing passphrase configuration\n");
    ConsoleLogPrintf("SSL: Configured secure connections\n");
    ConsoleLogPrintf("SSL: CertificateFile=%s\n", sslCertificateFile_.c_str());
    ConsoleLogPrintf("SSL: KeyFile=%s\n", sslKeyFile_.c_str());
    return true;
}

// Answers whether the start may go on, not whether TLS is in use: with TLS switched off it returns
// true and sslEnabled_ stays false. sslContext_ and sslEnabled_ are set only after the certificate
// and key have been loaded and matched.
bool tQORGlobals::SetupSSL() {
    sslEnabled_ = false;
    if (!ReadSSLConfig()) {
        if (!config_->GetBoolean("sslconfigure", "enable", false))
            return true;
        // The reason is worked out from the members, in the order ReadSSLConfig tests them: the
        // pass phrase is what remains once both file names are set. A new way to fail there needs
        // its own reason here.
        RefuseStart(sslCertificateFile_.IsEmpty() ? "no CertificateFile is set"
                    : sslKeyFile_.IsEmpty()       ? "no KeyFile is set"
                                                  : "its PassPhrase cannot be deciphered");
        return false;
    }
    OPENSSL_init_ssl(0, nullptr);
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    SSL_CTX *context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr) {
        tString error = LogSSLError("SSL_CTX_new");
        tString reason;
        reason.sprintf("no TLS context can be made (%s)", error.c_str());
        RefuseStart(reason.c_str());
        return false;
    }
    // OpenSSL keeps the bare pointer into sslPassPhrase_, so the string must not change until the
    // key is loaded. The callback has to be in place before the key file is read.
    if (!sslPassPhrase_.IsEmpty()) {
        SSL_CTX_set_default_passwd_cb_userdata(context, const_cast<char *>(sslPassPhrase_.c_str()));
        SSL_CTX_set_default_passwd_cb(context, PassPhraseCallback);
    }
    tString reason;
    // The chain stops at the first failing step, so reason names one cause, and it stays empty
    // when all three succeed. The certificate is loaded before the key because the last step
    // compares the two.
    if (SSL_CTX_use_certificate_file(context, sslCertificateFile_.c_str(), SSL_FILETYPE_PEM) != 1)
        reason.sprintf("the certificate file %s cannot be loaded (%s)", sslCertificateFile_.c_str(),
                       LogSSLError("SSL_CTX_use_certificate_file").c_str());
    else if (SSL_CTX_use_PrivateKey_file(context, sslKeyFile_.c_str(), SSL_FILETYPE_PEM) != 1)
        reason.sprintf("the key file %s cannot be loaded (%s)", sslKeyFile_.c_str(),
                       LogSSLError("SSL_CTX_use_PrivateKey_file").c_str());
    else if (SSL_CTX_check_private_key(context) != 1)
        reason.sprintf("the key file %s does not belong to the certificate file %s (%s)", sslKeyFile_.c_str(),
                       sslCertificateFile_.c_str(), LogSSLError("SSL_CTX_check_private_key").c_str());
    // The pass phrase has done its work: the key is loaded.
    SSL_CTX_set_default_passwd_cb_userdata(context, nullptr);
    SSL_CTX_set_default_passwd_cb(context, nullptr);
    if (!reason.IsEmpty()) {
        // sslContext_ has not taken over the context yet, so FreeSSL would not find it and it must
        // be released here.
        SSL_CTX_free(context);
        RefuseStart(reason.c_str());
        return false;
    }
    sslContext_ = context;
    sslEnabled_ = true;
    ConsoleLogPrintf("SSL: Using secure connections from client\n");
    return true;
}

// May be called more than once or without a context, because the pointer is tested and then set to
// null. The pass phrase is cleared outside that test, since ReadSSLConfig can fill it even when no
// context comes of it.
void tQORGlobals::FreeSSL() {
    sslEnabled_ = false;
    if (sslContext_ != nullptr) {
        SSL_CTX_free(sslContext_);
        sslContext_ = nullptr;
        ERR_clear_error();
        // The argument 1 unloads the built-in configuration modules as well, which affects OpenSSL
        // in the whole process.
        CONF_modules_unload(1);
    }
    sslPassPhrase_.Clear();
}

} // namespace vandrel
