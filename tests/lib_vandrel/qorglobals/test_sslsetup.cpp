// The TLS context of the data port from [sslconfigure], with keys and certificates made by the test.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "lib_base/consolelog.h"
#include "lib_common/configcache.h"
#include "lib_common/errorlog.h"
#include "lib_common/format.h"
#include "lib_common/passwords.h"
#include "lib_vandrel/qorglobals/qorglobals.h"

using namespace vandrel;

namespace {

// ConsoleToFile is passed as a plain function without arguments, so the path reaches it through
// this global. SetUpTestSuite fills it before it registers the function.
std::string gConsoleFile;

tConsoleLogSettings ConsoleToFile() {
    tConsoleLogSettings settings;
    settings.file = gConsoleFile.c_str();
    return settings;
}

// A file that is not there gives an empty text, not an error, so a missing log shows up as a
// failed search in the caller.
std::string ReadAll(const std::string &path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// A 2048-bit RSA key and a self-signed certificate for it, as PEM files.
struct tKeyPair {
    EVP_PKEY *key = nullptr;
    X509 *cert = nullptr;
    tKeyPair() {
        key = EVP_RSA_gen(2048);
        cert = X509_new();
        // X.509 counts versions from zero: 2 stands for version 3.
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        // Valid from now for 3600 seconds, which is enough because the pair is made anew in each
        // run.
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_set_pubkey(cert, key);
        X509_NAME *name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char *>("localhost"), -1, -1, 0);
        // The issuer is the subject itself, which makes the certificate self-signed. All fields
        // have to be set before X509_sign, as the signature covers them.
        X509_set_issuer_name(cert, name);
        X509_sign(cert, key, EVP_sha256());
    }
    // X509_set_pubkey gives the certificate a reference of its own to the key, so both objects are
    // freed here, in either order.
    ~tKeyPair() {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
    void WriteCert(const std::string &path) const {
        FILE *f = std::fopen(path.c_str(), "w");
        PEM_write_X509(f, cert);
        std::fclose(f);
    }
    // With a pass phrase the PEM is encrypted with AES-256-CBC; with nullptr the key is written in
    // the clear.
    void WriteKey(const std::string &path, const char *passPhrase = nullptr) const {
        FILE *f = std::fopen(path.c_str(), "w");
        if (passPhrase != nullptr)
            PEM_write_PrivateKey(f, key, EVP_aes_256_cbc(),
                                 reinterpret_cast<const unsigned char *>(passPhrase),
                                 static_cast<int>(std::strlen(passPhrase)), nullptr, nullptr);
        else
            PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
        std::fclose(f);
    }
};

class SSLSetupTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // mkdtemp writes the name it made over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/vandrel-ssl-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // other is there for its key alone: other.key is a sound key that does not belong to
        // server.crt. locked.key holds the same key as server.key, under a pass phrase.
        tKeyPair server, other;
        server.WriteCert(dir_ + "/server.crt");
        server.WriteKey(dir_ + "/server.key");
        server.WriteKey(dir_ + "/locked.key", "open sesame");
        other.WriteKey(dir_ + "/other.key");
        gConsoleFile = dir_ + "/console.log";
        SetConsoleLogSettingsProvider(&ConsoleToFile);
        SetProgramDir((dir_ + "/vandrel").c_str());
        SetErrorLogPath((dir_ + "/vandrel.log").c_str());
    }
    // The log is closed before its directory is removed, and the provider is unset so that later
    // code does not get a path that is gone.
    static void TearDownTestSuite() {
        CloseConsoleLog();
        SetConsoleLogSettingsProvider(nullptr);
        std::filesystem::remove_all(dir_);
    }
    // Removing the file before the log is opened keeps lines of an earlier test out of what
    // SetUpSsl reads back.
    void SetUp() override {
        std::filesystem::remove(gConsoleFile);
        OpenConsoleLog();
    }
    void TearDown() override { CloseConsoleLog(); }

    // Sets up TLS from the [sslconfigure] lines; the console text it logged goes to log, and whether the
    // server may start to starts.
    bool SetUpSsl(const std::string &lines, std::string &log, bool *starts = nullptr) {
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // tQORGlobals reads the file. Opening it also empties the ini of the previous call.
        std::ofstream(dir_ + "/vandrel.ini") << "[General]\n[sslconfigure]\n" << lines;
        tQORGlobals globals((dir_ + "/vandrel.ini").c_str(), nullptr);
        const bool mayStart = globals.SetupSSL();
        if (starts != nullptr)
            *starts = mayStart;
        // Starting and having TLS are separate answers: with enable=0 SetupSSL returns true while
        // this stays false. It is worked out here because globals, and the context with it, end
        // with this function.
        bool enabled = globals.IsSSLEnabled() && globals.GetSSLContext() != nullptr;
        // Flushed first, so that ReadAll finds the lines SetupSSL has just logged.
        FlushConsoleLog();
        log = ReadAll(gConsoleFile);
        return enabled;
    }

    static std::string dir_;
};

std::string SSLSetupTest::dir_;

// TLS asked for is TLS or no start: every failure with enable=1 ends the start with a line that names what
// failed (the setting, the file, OpenSSL's error).
TEST_F(SSLSetupTest, Outcomes) {
    std::string cert = "CertificateFile=" + dir_ + "/server.crt\n";
    const std::string refused = "Vandrel does not start without TLS.";
    // enabled is whether a TLS context exists afterwards, logged a part of the console text that
    // has to appear. The key cases pair server.crt with its own key, a foreign key, and the locked
    // key under the right and a wrong pass phrase.
    struct {
        std::string lines;
        bool enabled;
        std::string logged;
    } cases[] = {
        {"enable=0\n", false, "SSL: Not using secure connections"},
        {"enable=1\n" + cert, false, "[FATAL] SSL: [sslconfigure] enable=1, but no KeyFile is set"},
        {"enable=1\nKeyFile=" + dir_ + "/server.key\n", false, "but no CertificateFile is set"},
        {"enable=1\nCertificateFile=" + dir_ + "/missing.crt\nKeyFile=" + dir_ + "/server.key\n", false,
         "the certificate file " + dir_ + "/missing.crt cannot be loaded (error:"},
        {"enable=1\n" + cert + "KeyFile=" + dir_ + "/server.key\n", true,
         "SSL: Using secure connections from client"},
        // OpenSSL already compares the key with the certificate when it loads the key.
        {"enable=1\n" + cert + "KeyFile=" + dir_ + "/other.key\n", false,
         "the key file " + dir_ + "/other.key cannot be loaded (error:"},
        {"enable=1\n" + cert + "KeyFile=" + dir_ + "/locked.key\nPassPhrase=open sesame\n", true,
         "SSL: Using secure connections from client"},
        {"enable=1\n" + cert + "KeyFile=" + dir_ + "/locked.key\nPassPhrase=wrong words\n", false,
         "in SSL_CTX_use_PrivateKey_file"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.lines);
        std::string log;
        bool starts = false;
        EXPECT_EQ(SetUpSsl(c.lines, log, &starts), c.enabled) << log;
        // enable=0 is the one case that starts without TLS; in the others starting and having TLS
        // go together.
        EXPECT_EQ(starts, c.enabled || c.lines == "enable=0\n");
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        // The refusal line has to be there exactly when the start is refused, so a stray one in a
        // good case fails too.
        EXPECT_EQ(log.find(refused) != std::string::npos, !starts) << log;
        // Neither the right nor the wrong pass phrase may reach the log, whatever the outcome.
        EXPECT_EQ(log.find("open sesame"), std::string::npos);
        EXPECT_EQ(log.find("wrong words"), std::string::npos);
        // A new log for the next case; otherwise its searches could match lines this case left.
        std::filesystem::remove(gConsoleFile);
        OpenConsoleLog();
    }
}

TEST_F(SSLSetupTest, PassPhraseInStoredForm) {
    tString stored;
    // The ini gets the encoded form instead of the plain words. locked.key opens only with the
    // plain ones, so TLS being enabled below proves that SetupSSL decoded the setting.
    ASSERT_TRUE(EncodeStoredPassword("open sesame", stored, BuiltInPasswordKeys()));
    std::string log;
    EXPECT_TRUE(SetUpSsl("enable=1\nCertificateFile=" + dir_ + "/server.crt\nKeyFile=" + dir_ +
                          "/locked.key\nPassPhrase=" + stored.c_str() + "\n",
                      log))
        << log;
    EXPECT_EQ(log.find("open sesame"), std::string::npos);
}

} // namespace
